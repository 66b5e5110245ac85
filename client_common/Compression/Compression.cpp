#include "Compression.h"

#include <stdint.h>

#include "Assert.h"

namespace {

const char kFile[] = "Compression/Compression";
// The compressed form is rarely much longer than the input: a small step.
const long kCompressStep = 1024;
const long kFirstDecompressCapacity = 128;
const long kMaxCapacity = INT32_MAX;
// Deflate never inflates a byte to more than this many.
const long kMaxInflateRatio = 1032;

}  // namespace

CCompression::CCompression(long initialSize)
    : m_InitialSize(initialSize > 0 ? initialSize : 0), m_Deflater(3)
{
}

CCompression::~CCompression()
{
    m_Inflater.End();
    m_Deflater.End();
}

DSRESULT CCompression::Compress(CByteArray* src, CByteArray*& out)
{
    long len = src ? src->GetLength() : 0;
    return Compress(len > 0 ? const_cast<unsigned char*>(src->GetData()) : nullptr, len, out);
}

DSRESULT CCompression::Compress(unsigned char* src, long srcLen, CByteArray*& out)
{
    CORVANE_ASSERT(srcLen >= 0, kFile, __LINE__);
    CORVANE_ASSERT(src || srcLen == 0, kFile, __LINE__);
    out = new CByteArray(srcLen);
    long capacity = srcLen;
    long total = 0;

    DSRESULT result = m_Deflater.Restart();
    if (result == 0)
        m_Deflater.SetInput(src, srcLen);
    bool done = false;
    while (result == 0 && !done) {
        while (result == 0 && !done && total < capacity) {
            long produced = 0;
            result = m_Deflater.Deflate(out->GetWritableData() + total, capacity - total, &produced);
            if (result != 0)
                break;
            if (produced > 0)
                total += produced;
            else if (m_Deflater.IsFinishing())
                done = true;
            else
                m_Deflater.Finish();
        }
        if (result == 0 && !done) {
            capacity += kCompressStep;
            if (capacity > kMaxCapacity || !out->SetSize(capacity, false))
                result = DSREPORT(kFile, __LINE__, COMPRESSION_MEMORYFAILURE);
        }
    }

    m_Deflater.End();
    if (result != 0) {
        FreeCompressed(out);
        return result;
    }
    out->Trim(total);
    return 0;
}

DSRESULT CCompression::Decompress(CByteArray* src, CByteArray*& out, long maxSize)
{
    out = nullptr;
    long len = src ? src->GetLength() : 0;
    if (len <= 0)
        return DSREPORT(kFile, __LINE__, COMPRESSION_FAILURE);
    // One byte beyond the limit is room enough to tell that the body is
    // larger than allowed.
    const long limit = (maxSize < 0 ? 0 : maxSize < kMaxCapacity ? maxSize : kMaxCapacity - 1) + 1;

    // A caller that knows the body's size gets it in one block, though never
    // more than the input can inflate to, so a false announcement costs no
    // more than the data itself could.
    long capacity = m_InitialSize;
    if (maxSize < kMaxDecompressedSize) {
        const long inflatable = len < (kMaxCapacity - kFirstDecompressCapacity) / kMaxInflateRatio
                                    ? len * kMaxInflateRatio + kFirstDecompressCapacity
                                    : kMaxCapacity;
        const long known = limit - 1 < inflatable ? limit - 1 : inflatable;
        if (known > capacity)
            capacity = known;
    }
    if (capacity > limit)
        capacity = limit;
    // The first block is written before it is read: no clearing.
    out = new CByteArray();
    if (capacity > 0 && !out->SetSize(capacity, false)) {
        delete out;
        out = nullptr;
        return DSREPORT(kFile, __LINE__, COMPRESSION_MEMORYFAILURE);
    }
    long total = 0;

    DSRESULT result = m_Inflater.Restart();
    if (result == 0)
        m_Inflater.SetInput(src->GetData(), len);
    while (result == 0 && !m_Inflater.IsFinished()) {
        if (total == capacity) {
            if (capacity == limit) {
                result = DSREPORT(kFile, __LINE__, COMPRESSION_FAILURE);
                break;
            }
            // Doubling keeps the copies linear in the size of the result.
            long grown = capacity == 0 ? kFirstDecompressCapacity : (capacity >= limit / 2 ? limit : capacity * 2);
            if (grown > limit)
                grown = limit;
            if (!out->SetSize(grown, false)) {
                result = DSREPORT(kFile, __LINE__, COMPRESSION_MEMORYFAILURE);
                break;
            }
            capacity = grown;
        }
        // Every call either makes progress or fails: zlib answers a call
        // that can do nothing with an error.
        long produced = 0;
        result = m_Inflater.Inflate(out->GetWritableData() + total, capacity - total, &produced);
        total += produced;
    }
    if (result == 0 && total > limit - 1)
        result = DSREPORT(kFile, __LINE__, COMPRESSION_FAILURE);

    m_Inflater.End();
    if (result != 0) {
        FreeDecompressed(out);
        return result;
    }
    out->Trim(total);
    return 0;
}

DSRESULT CNullCompression::Compress(CByteArray* src, CByteArray*& out)
{
    out = src ? new CByteArray(*src) : new CByteArray();
    return 0;
}

DSRESULT CNullCompression::Compress(unsigned char* src, long srcLen, CByteArray*& out)
{
    out = new CByteArray(src, srcLen, true);
    return 0;
}

DSRESULT CNullCompression::Decompress(CByteArray* src, CByteArray*& out, long maxSize)
{
    out = nullptr;
    if (src && src->GetLength() > maxSize)
        return DSREPORT(kFile, __LINE__, COMPRESSION_FAILURE);
    out = src ? new CByteArray(*src) : new CByteArray();
    return 0;
}
