// Frames as the gateway delivers them: every input ends in a result code,
// no partial value is handed on, every value is descended into, and no
// length allocates more than the frame limit.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ByteArrayInputStream.h"
#include "FramePipe.h"
#include "IPPipeParser.h"
#include "RecordingImplementor.h"

namespace {

void CheckWhole(const CRecordingImplementor& record)
{
    for (const auto& item : record.Items())
        if (item.readLength != item.valueLength || static_cast<long>(item.value.size()) != item.valueLength)
            abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    // Frames back to back on one pipe until one fails.
    CFramePipe pipe(bytes);
    CIPPipeInputStream in(&pipe);
    for (size_t frames = 0;; ++frames) {
        if (frames > size)
            abort();
        CRecordingImplementor record(CRecordingImplementor::EVERY_VALUE);
        DSRESULT result = CIPPipeParser::Parse(in, record, nullptr);
        CheckWhole(record);
        if (result != 0)
            break;
    }
    // The same bytes as a container value, read with a log.
    CByteArray array(reinterpret_cast<unsigned char*>(const_cast<uint8_t*>(data)), static_cast<long>(size), true);
    CByteArrayInputStream value(&array);
    CRecordingImplementor record(CRecordingImplementor::EVERY_VALUE);
    CStringBuffer<char> log;
    CIPPipeParser::ReadTags(value, record, &log);
    CheckWhole(record);
    return 0;
}
