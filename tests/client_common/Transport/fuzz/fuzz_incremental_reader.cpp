// The reader that gathers a frame or a head from whatever the socket has
// delivered: deliveries of any size, a source that claims more than it was
// asked for, one that fails midway. The unit never grows past what was
// wanted, holds exactly the bytes delivered, in order, and starts afresh
// after Clear.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "IncrementalReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const uint32_t wanted = (static_cast<uint32_t>(data[0]) << 8 | data[1]) + 1;
    size_t offset = 2;
    std::vector<unsigned char> delivered;
    CIncrementalReader reader;
    for (int round = 0; round < 64 && offset < size; ++round) {
        // Each delivery: a control byte (its size, and now and then a lie or
        // a failure), then that many bytes of the input.
        const uint8_t control = data[offset++];
        const bool lie = (control & 0xC0) == 0xC0;
        const bool fail = (control & 0xC0) == 0x80;
        size_t pieceBytes = control & 0x3F;
        CIncrementalReader::Source source = [&](unsigned char* buffer, uint32_t length, uint32_t& count) -> DSRESULT {
            count = 0;
            if (lie) {
                count = length + 1;
                return 0;
            }
            size_t take = pieceBytes < length ? pieceBytes : length;
            if (take > size - offset)
                take = size - offset;
            memcpy(buffer, data + offset, take);
            delivered.insert(delivered.end(), data + offset, data + offset + take);
            offset += take;
            pieceBytes -= take;
            count = static_cast<uint32_t>(take);
            return fail ? SOCKET_SERVERCLOSED : 0;
        };
        reader.Take(source, wanted);
        if (reader.Size() > wanted || reader.Size() != delivered.size() ||
            (reader.Size() > 0 && memcmp(reader.Data(), delivered.data(), delivered.size()) != 0))
            abort();
        if (reader.Size() == wanted || fail) {
            reader.Clear();
            delivered.clear();
            if (reader.IsStarted() || reader.Size() != 0)
                abort();
        }
    }
    return 0;
}
