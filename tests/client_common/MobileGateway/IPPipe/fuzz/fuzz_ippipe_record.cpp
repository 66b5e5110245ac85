// Frames from the gateway interpreted into the pipe's record, with the
// marking security double deciphering and the in-memory settings taking
// what the frames store: every input ends in a result code, nothing leaks
// or is freed twice, and a whole message never holds a cut value.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "FramePipe.h"
#include "IPPipeImplementor.h"
#include "IPPipeParser.h"
#include "MarkingSecurity.h"
#include "TestSettings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    // The first byte picks the security mode and which operation fails.
    static const char* const kFailing[] = {nullptr, "DecryptMG", "DecryptPipeData", "SetServerKey", "SetClientNonce"};
    CMarkingSecurity security(data[0] % 3);
    const char* failing = kFailing[(data[0] / 3) % 5];
    if (failing)
        security.m_Failures[failing] = SECURITY_KEYERROR;
    CIPPipeTags tags;
    CTestSettings settings;
    CTestSettings system;
    CIPPipeImplementor implementor(&tags, &security, &settings, &system);

    CFramePipe pipe(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
    CIPPipeInputStream in(&pipe);
    for (size_t frames = 0;; ++frames) {
        if (frames > size)
            abort();
        CStringBuffer<char> log;
        DSRESULT result = CIPPipeParser::Parse(in, implementor, (frames & 1) ? &log : nullptr);
        const IPPipeReceivedMessage& msg = implementor.m_Msg;
        if (result == 0 && msg.m_kind == IPPIPETAG_MSG && msg.m_msgdata.m_Message.m_data &&
            msg.m_msgdata.m_Message.m_data->GetLength() != static_cast<long>(msg.m_msgdata.m_Message.m_dataLength))
            abort();
        if (result == 0 && msg.m_inner)
            abort();
        if (result != 0)
            break;
    }
    return 0;
}
