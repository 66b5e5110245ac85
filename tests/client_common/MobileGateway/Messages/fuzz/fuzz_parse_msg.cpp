// Header blocks from the gateway: every input ends in a result code, and a
// message is made only when the code is 0.
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "MessageSystem.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CByteArray block(const_cast<unsigned char*>(data), static_cast<long>(size), true);
    CByteArray cargo(const_cast<unsigned char*>(data), static_cast<long>(size / 2), true);
    CMessage* msg = nullptr;
    DSRESULT result = CMessageSystem::ParseMSG(&block, &cargo, static_cast<uint32_t>(size), &msg);
    std::unique_ptr<CMessage> owned(msg);
    if ((result == 0) != (msg != nullptr))
        abort();
    // What was read can be written again.
    if (msg) {
        CByteArray* header = nullptr;
        CByteArray* bytes = nullptr;
        if (CMessageSystem::SendMSG(*msg, &header, &bytes) != 0)
            abort();
        delete header;
        delete bytes;
    }
    return 0;
}
