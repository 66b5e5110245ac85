// The big-endian data stream under every mix of reads: lengths taken from
// the input must never reach an allocation or a read the input cannot back.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "../../io/SourceStream.h"
#include "../MixedReads.h"
#include "DataInputStream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    // The first byte chooses the order of reads, the rest is the stream.
    const unsigned pattern = data[0];
    const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    CSourceStream source(bytes);
    CDataInputStream in(&source);
    DSRESULT result = 0;
    for (unsigned step = 0; result == 0 && !in.IsAtEnd(); ++step) {
        if (step > size)
            abort();
        result = ReadOneOfEachKind(in, pattern + step);
    }
    return 0;
}
