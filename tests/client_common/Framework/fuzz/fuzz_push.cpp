// Push texts as the gateway sends them, through the whole processing:
// nested pushes decode to the input's own tail, so nesting is reached.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "PushProcessor.h"

namespace {

class TailDecoder : public CPushDecoder {
public:
    bool DecodePush(const char* text, std::string& decoded) override
    {
        decoded = std::string("J1/J") + text;
        return true;
    }
};

class MemoryStore : public CPushSequenceStore {
public:
    bool Load(std::string& text) override
    {
        text = m_Text;
        return true;
    }
    bool Save(const std::string& text) override
    {
        m_Text = text;
        return true;
    }
    std::string m_Text = "1,2;;x,;,5;100,7";
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    TailDecoder decoder;
    MemoryStore store;
    CPushProcessor processor(&decoder, &store);
    std::string commandLine;
    bool hasCommandLine = false;
    processor.PreprocessPush(0x4800, text.c_str(), commandLine, hasCommandLine);
    std::string core;
    CPushProcessor::ParseCoreCommandLine(text.c_str(), core);
    CPushSequenceList list;
    list.Parse(text);
    list.Format();
    return 0;
}
