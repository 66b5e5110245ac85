// Bodies as they arrive: the input decoded as Base64 text and decompressed,
// and the input decompressed as it is. Every success must give exactly what
// zlib's own uncompress gives, and every stream that uncompress reads within
// the limit must succeed.
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Base64.h"
#include "Compression.h"

namespace {

// Small enough that a bomb costs little per run.
const long kLimit = 64 * 1024;

void CheckAgainstZlib(CCompression& compression, CByteArray* body)
{
    if (body == nullptr || body->GetLength() == 0)
        return;
    CByteArray* out = nullptr;
    DSRESULT result = compression.Decompress(body, out, kLimit);

    std::vector<unsigned char> peer(kLimit);
    uLongf peerLength = kLimit;
    int code = uncompress(peer.data(), &peerLength, body->GetData(), static_cast<uLong>(body->GetLength()));
    if (result == 0) {
        long length = out->GetLength();
        if (code != Z_OK || peerLength != static_cast<uLongf>(length) ||
            (length > 0 && memcmp(out->GetData(), peer.data(), static_cast<size_t>(length)) != 0))
            abort();
    } else {
        if (out != nullptr || code == Z_OK)
            abort();
    }
    compression.FreeDecompressed(out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    CCompression compression(256);
    CByteArray raw(const_cast<unsigned char*>(data), static_cast<long>(size), true);
    CheckAgainstZlib(compression, &raw);

    CByteArray text(const_cast<unsigned char*>(data), static_cast<long>(size), true);
    CByteArray* decoded = nullptr;
    long length = CBase64::Decode(&text, &decoded);
    if (length < 0 || length > static_cast<long>(size) || (decoded && decoded->GetLength() != length))
        abort();
    CheckAgainstZlib(compression, decoded);
    delete decoded;
    return 0;
}
