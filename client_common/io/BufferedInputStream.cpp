#include "BufferedInputStream.h"

#include <string.h>

namespace {

const char kFile[] = "io/BufferedInputStream";

bool IsSocketFamily(DSRESULT code)
{
    return code >= 0x100 && code <= 0x1FF;
}

}  // namespace

CBufferedInputStream::CBufferedInputStream(long bufferSize, CInputStream* in)
    : CBufferedInputStream(bufferSize, in, false)
{
}

CBufferedInputStream::CBufferedInputStream(long bufferSize, CInputStream* in, bool takeOwnership)
    : CFilterInputStream(in, takeOwnership), m_Buffer(bufferSize > 0 ? bufferSize : 1), m_ReadPosition(0), m_Filled(0)
{
}

DSRESULT CBufferedInputStream::Refill()
{
    m_ReadPosition = 0;
    m_Filled = 0;
    if (m_In == nullptr)
        return NoStream(kFile, __LINE__);
    long got = 0;
    DSRESULT result = m_In->Read(m_Buffer.GetWritableData(), m_Buffer.GetLength(), &got);
    m_Filled = got > 0 ? got : 0;
    return result;
}

DSRESULT CBufferedInputStream::ReadByte(long* byte)
{
    if (byte == nullptr)
        return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    unsigned char value = 0;
    long got = 0;
    DSRESULT result = Read(&value, 1, &got);
    *byte = got == 1 ? value : -1;
    return result;
}

DSRESULT CBufferedInputStream::Read(unsigned char* buffer, long len, long* got)
{
    if (got)
        *got = 0;
    if (len == 0)
        return 0;
    if (buffer == nullptr)
        return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    if (len < 0)
        return DSREPORT(kFile, __LINE__, SYSTEM_INDEXOUTOFRANGE);
    if (m_In == nullptr)
        return NoStream(kFile, __LINE__);
    long delivered = Buffered() < len ? Buffered() : len;
    memcpy(buffer, m_Buffer.GetData() + m_ReadPosition, static_cast<size_t>(delivered));
    m_ReadPosition += delivered;
    DSRESULT result = 0;
    while (delivered < len) {
        long rest = len - delivered;
        if (rest < m_Buffer.GetLength()) {
            result = Refill();
            long n = m_Filled < rest ? m_Filled : rest;
            memcpy(buffer + delivered, m_Buffer.GetData(), static_cast<size_t>(n));
            m_ReadPosition = n;
            delivered += n;
            break;
        }
        long direct = 0;
        result = m_In->Read(buffer + delivered, rest, &direct);
        delivered += direct > 0 ? direct : 0;
        if (result != 0 || direct < 1)
            break;
    }
    if (result != 0) {
        DSReport(kFile, __LINE__, "ds", result);
        if (!IsSocketFamily(result))
            return result;
    }
    if (got)
        *got = delivered;
    return result;
}

DSRESULT CBufferedInputStream::Skip(long n, long* skipped)
{
    long done = n > 0 ? (Buffered() < n ? Buffered() : n) : 0;
    m_ReadPosition += done;
    DSRESULT result = 0;
    if (done < n) {
        long more = 0;
        result = CFilterInputStream::Skip(n - done, &more);
        done += more > 0 ? more : 0;
    }
    if (skipped)
        *skipped = done;
    return result;
}

DSRESULT CBufferedInputStream::Available(long* count, long hint)
{
    long wrapped = 0;
    DSRESULT result = CFilterInputStream::Available(&wrapped, hint);
    if (count)
        *count = result == 0 ? wrapped + Buffered() : 0;
    return result;
}

bool CBufferedInputStream::IsAtEnd()
{
    return CInputStream::IsAtEnd();
}

DSRESULT CBufferedInputStream::Peek(long* byte)
{
    if (byte == nullptr)
        return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    if (Buffered() == 0) {
        DSRESULT result = Refill();
        if (result != 0)
            return result;
    }
    *byte = Buffered() > 0 ? m_Buffer.GetAt(m_ReadPosition) : -1;
    return 0;
}

DSRESULT CBufferedInputStream::GetPosition(long* position)
{
    long wrapped = 0;
    DSRESULT result = CFilterInputStream::GetPosition(&wrapped);
    if (result == 0 && position)
        *position = wrapped - Buffered();
    return result;
}
