#ifndef CORVANE_COMPRESSION_COMPRESSION_H
#define CORVANE_COMPRESSION_COMPRESSION_H

#include "Compressable.h"
#include "Deflater.h"
#include "Inflater.h"

// Message bodies over zlib. Every Compress gives one complete zlib stream:
// all input deflated at the fastest level with a 2 KB window, a sync-flush
// point, then the final block and the Adler-32 trailer. One object serves
// every message of its owner, one call at a time.
class CCompression : public CCompressable {
public:
    // initialSize: the first capacity of a decompression result.
    explicit CCompression(long initialSize);
    ~CCompression() override;

    DSRESULT Compress(CByteArray* src, CByteArray*& out) override;
    // src must not be null unless srcLen is 0; no input gives the stream of
    // an empty message.
    DSRESULT Compress(unsigned char* src, long srcLen, CByteArray*& out) override;
    // Input comes from the network: a null, empty, corrupt or truncated
    // stream, or one that inflates past maxSize bytes, gives
    // COMPRESSION_FAILURE and no array; memory that is not there gives
    // COMPRESSION_MEMORYFAILURE. The result grows geometrically, so a large
    // body costs few copies, and never past maxSize + 1 bytes; a maxSize
    // below the default is the body's known size, and the result starts
    // that large (at most what the input can inflate to).
    DSRESULT Decompress(CByteArray* src, CByteArray*& out, long maxSize = kMaxDecompressedSize) override;
    bool IsCompressing() override { return true; }

private:
    long m_InitialSize;
    CDeflater m_Deflater;
    CInflater m_Inflater;
};

// Passes data through unchanged.
class CNullCompression : public CCompressable {
public:
    // A new array sharing the input's storage.
    DSRESULT Compress(CByteArray* src, CByteArray*& out) override;
    // A new array with a copy of the bytes.
    DSRESULT Compress(unsigned char* src, long srcLen, CByteArray*& out) override;
    // A new array sharing the input's storage; an input longer than
    // maxSize gives COMPRESSION_FAILURE and no array.
    DSRESULT Decompress(CByteArray* src, CByteArray*& out, long maxSize = kMaxDecompressedSize) override;
    bool IsCompressing() override { return false; }
};

#endif
