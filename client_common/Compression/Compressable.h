#ifndef CORVANE_COMPRESSION_COMPRESSABLE_H
#define CORVANE_COMPRESSION_COMPRESSABLE_H

#include "ByteArray.h"
#include "Results.h"

// The largest body a decompression gives by default: the gateway's largest
// cargo. A caller that knows the announced size passes that instead.
constexpr long kMaxDecompressedSize = 16L * 1024 * 1024;

// What a message owner compresses its bodies with. The caller owns every
// array handed out and frees it with the matching Free operation.
class CCompressable {
public:
    CCompressable() {}
    CCompressable(const CCompressable&) = delete;
    CCompressable& operator=(const CCompressable&) = delete;
    virtual ~CCompressable() {}

    virtual DSRESULT Compress(CByteArray* src, CByteArray*& out) = 0;
    virtual DSRESULT Compress(unsigned char* src, long srcLen, CByteArray*& out) = 0;
    virtual DSRESULT FreeCompressed(CByteArray*& array)
    {
        delete array;
        array = nullptr;
        return 0;
    }
    virtual DSRESULT FreeDecompressed(CByteArray*& array)
    {
        delete array;
        array = nullptr;
        return 0;
    }
    // A body that would grow past maxSize bytes is refused (a small input
    // may inflate without bound).
    virtual DSRESULT Decompress(CByteArray* src, CByteArray*& out, long maxSize = kMaxDecompressedSize) = 0;
    virtual bool IsCompressing() = 0;
};

#endif
