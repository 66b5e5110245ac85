// The big-endian data stream under every mix of reads: lengths taken from
// the input must never reach an allocation or a read the input cannot back.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "../../io/SourceStream.h"
#include "ByteArray.h"
#include "DataInputStream.h"
#include "String.h"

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
        switch ((pattern + step) % 5) {
            case 0: {
                CByteArray* array = nullptr;
                result = in.ReadByteArray(&array);
                delete array;
                break;
            }
            case 1: {
                CMGString<char>* string = nullptr;
                result = in.ReadString(&string);
                delete string;
                break;
            }
            case 2: {
                long value = 0;
                result = in.ReadInt(&value);
                break;
            }
            case 3: {
                short value = 0;
                result = in.ReadShort(&value);
                break;
            }
            default: {
                CByteArray array(3L);
                result = in.ReadFully(&array);
                break;
            }
        }
    }
    return 0;
}
