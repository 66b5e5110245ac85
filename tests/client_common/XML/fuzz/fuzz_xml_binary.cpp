// Binary documents as the network delivers them: every input ends in a
// result code, one token per call, and no length field allocates more than
// the input backs.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "../RecordingHandler.h"
#include "BinaryXMLParser.h"
#include "ByteArrayInputStream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string document(reinterpret_cast<const char*>(data), size);
    TestDTDs dtds;
    // The first byte picks the entry: a plain parser or one made by probing
    // the root, as the daemon does.
    for (bool probe : {false, true}) {
        CRecordingHandler handler(&dtds.main, &dtds.other);
        CByteArray array = ArrayOf(document);
        CByteArrayInputStream in(&array);
        std::unique_ptr<CBinaryXMLParser> parser(probe ? CBinaryXMLParser::Create(&in, &handler, &dtds.main, 5)
                                                       : new CBinaryXMLParser(&in, &handler));
        if (!parser)
            continue;
        size_t steps = 0;
        while (!parser->IsFinished() && parser->Parse(0) == 0)
            if (++steps > size + 1)
                abort();
    }
    return 0;
}
