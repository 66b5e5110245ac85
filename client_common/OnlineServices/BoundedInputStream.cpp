#include "BoundedInputStream.h"

namespace {
const char kFile[] = "OnlineServices/BoundedInputStream";
}

DSRESULT CBoundedInputStream::CheckBeyond()
{
    // Reading the byte is fine: the stream is failing from here on anyway.
    if (m_Overflowed)
        return STREAM_ERROR;
    long byte = -1;
    DSRESULT result = CFilterInputStream::ReadByte(&byte);
    if (result == 0 && byte >= 0) {
        m_Overflowed = true;
        return DSREPORT(kFile, __LINE__, STREAM_ERROR);
    }
    return result;
}

DSRESULT CBoundedInputStream::ReadByte(long* byte)
{
    if (byte == nullptr)
        return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    if (m_Left <= 0) {
        *byte = -1;
        return CheckBeyond();
    }
    DSRESULT result = CFilterInputStream::ReadByte(byte);
    if (result == 0 && *byte >= 0)
        --m_Left;
    return result;
}

DSRESULT CBoundedInputStream::Read(unsigned char* buffer, long len, long* got)
{
    if (got == nullptr)
        return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    *got = 0;
    if (len <= 0)
        return 0;
    if (m_Left <= 0) {
        *got = -1;
        return CheckBeyond();
    }
    DSRESULT result = CFilterInputStream::Read(buffer, len < m_Left ? len : m_Left, got);
    if (*got > 0)
        m_Left -= *got;
    return result;
}

DSRESULT CBoundedInputStream::Skip(long n, long* skipped)
{
    return CInputStream::Skip(n, skipped);
}

DSRESULT CBoundedInputStream::Available(long* count, long hint)
{
    // At the bound the wrapped stream's own count stands, so a reader that
    // asks first still reaches the read that fails.
    DSRESULT result = CFilterInputStream::Available(count, hint);
    if (result == 0 && count && m_Left > 0 && *count > m_Left)
        *count = m_Left;
    return result;
}

bool CBoundedInputStream::IsAtEnd()
{
    // At the bound only the wrapped stream's own end is an end; anything
    // more must reach a read and fail there.
    return CFilterInputStream::IsAtEnd();
}

DSRESULT CBoundedInputStream::Peek(long* byte)
{
    if (byte == nullptr)
        return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    if (m_Left <= 0) {
        *byte = -1;
        return CheckBeyond();
    }
    return CFilterInputStream::Peek(byte);
}
