/*
 * Turns the pipe calls of CTransport into byte streams for one destination. The output side keeps
 * no state between writes. The input side opens its read lazily and counts the announced length
 * down, so every later read, Available and the end test rely on that one counter.
 */
#include "PipeStreams.h"

#include "Transport.h"

namespace {
const char kFile[] = "client_common/Transport/PipeStreams";
}

CPipeOutputStream::CPipeOutputStream(const CMGString<char>& destination, uint32_t totalLength)
    : m_Destination(destination), m_TotalLength(totalLength)
{
}

DSRESULT CPipeOutputStream::Write(unsigned char byte)
{
    return Write(&byte, 1);
}

DSRESULT CPipeOutputStream::Write(const void* data, long length)
{
    if (data == nullptr)
        return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    // A negative length also ends here, so the cast to uint32_t below cannot turn it into a huge
    // count.
    if (length < 1)
        return 0;
    DSRESULT result = CTransport::BeginWrite(m_Destination, m_TotalLength);
    if (result != 0)
        return result;
    result = CTransport::Write(m_Destination, static_cast<const unsigned char*>(data),
                               static_cast<uint32_t>(length));
    // The exchange is ended whatever the write did, so the pipe is not left
    // inside a write.
    DSRESULT ended = CTransport::EndWrite(m_Destination);
    // The write's error comes first; an error from ending shows only after a good write.
    return result == 0 ? ended : result;
}

CPipeInputStream::CPipeInputStream(const CMGString<char>& destination)
    : m_Destination(destination), m_ReadBegun(false), m_ContentLen(-1)
{
}

CPipeInputStream::~CPipeInputStream()
{
    if (m_ReadBegun)
        CTransport::EndRead(m_Destination);
}

DSRESULT CPipeInputStream::BeginRead()
{
    if (m_ReadBegun)
        return 0;
    DSRESULT result = CTransport::BeginRead(m_Destination);
    if (result != 0)
        return result;
    // Set before the length is asked for, so the destructor ends the read even if that query
    // fails.
    m_ReadBegun = true;
    if (CTransport::GetContentLength(m_Destination, 0, m_ContentLen) == 0)
        return DSREPORT(kFile, __LINE__, STREAM_ERROR);
    // Any negative length from the peer means only that it is unknown.
    if (m_ContentLen < 0)
        m_ContentLen = -1;
    return 0;
}

DSRESULT CPipeInputStream::Read(unsigned char* buffer, long n, long* got)
{
    if (got)
        *got = 0;
    if (n < 0)
        return DSREPORT(kFile, __LINE__, SYSTEM_INDEXOUTOFRANGE);
    if (buffer == nullptr && n > 0)
        return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    DSRESULT result = BeginRead();
    if (result != 0)
        return result;
    // With 10 bytes left, asking for 64 reads 10 and asking for 4 reads 4; at 0 left, *got is 0.
    long len = (m_ContentLen == -1 || n < m_ContentLen) ? n : m_ContentLen;
    result = CTransport::Read(m_Destination, buffer, static_cast<uint32_t>(len));
    if (result != 0)
        return result;
    if (got)
        *got = len;
    // Counted whether or not the caller asked how much came, so the bound
    // stays true for the next read.
    if (m_ContentLen != -1)
        m_ContentLen -= static_cast<int32_t>(len);
    return 0;
}

DSRESULT CPipeInputStream::ReadByte(long* byte)
{
    unsigned char one = 0;
    long got = 0;
    DSRESULT result = Read(&one, 1, &got);
    // The byte is unsigned, so 0xFF gives 255 and -1 is left to mean that no byte came.
    if (byte)
        *byte = got == 1 ? one : -1;
    return result;
}

DSRESULT CPipeInputStream::Available(long* count, long)
{
    if (count)
        *count = m_ContentLen;
    return 0;
}
