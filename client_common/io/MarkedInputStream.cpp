#include "MarkedInputStream.h"

#include <string.h>

namespace {

const char kFile[] = "io/MarkedInputStream";

}  // namespace

CMarkedInputStream::CMarkedInputStream(CInputStream* in) : CFilterInputStream(in), m_Replay(32L), m_Position(0) {}

CMarkedInputStream::CMarkedInputStream(CInputStream* in, bool takeOwnership)
    : CFilterInputStream(in, takeOwnership), m_Replay(32L), m_Position(0)
{
}

long CMarkedInputStream::Recorded() const
{
    long recorded = 0;
    const_cast<CByteArrayOutputStream&>(m_Replay).GetPosition(&recorded);
    return recorded;
}

long CMarkedInputStream::Pending() const
{
    long pending = Recorded() - m_Position;
    return pending > 0 ? pending : 0;
}

DSRESULT CMarkedInputStream::ReadByte(long* byte)
{
    if (byte == nullptr)
        return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    if (Pending() > 0) {
        *byte = m_Replay.GetData()[m_Position++];
        // Without marks a delivered byte is needed no more.
        if (m_Marks.IsEmpty() && Pending() == 0)
            Compact();
        return 0;
    }
    if (m_In == nullptr)
        return NoStream(kFile, __LINE__);
    DSRESULT result = m_In->ReadByte(byte);
    if (result != 0 || *byte < 0 || m_Marks.IsEmpty())
        return result;
    unsigned char value = static_cast<unsigned char>(*byte);
    result = m_Replay.Write(value);
    if (result == 0)
        m_Position = Recorded();
    return result;
}

DSRESULT CMarkedInputStream::Read(unsigned char* buffer, long len, long* got)
{
    if (!m_Marks.IsEmpty() || Pending() > 0)
        return CInputStream::Read(buffer, len, got);
    return CFilterInputStream::Read(buffer, len, got);
}

DSRESULT CMarkedInputStream::Skip(long n, long* skipped)
{
    long done = 0;
    if (n > 0 && Pending() > 0) {
        done = n < Pending() ? n : Pending();
        m_Position += done;
        if (m_Marks.IsEmpty() && Pending() == 0)
            Compact();
    }
    DSRESULT result = 0;
    if (done < n) {
        if (!m_Marks.IsEmpty()) {
            // Recorded byte by byte, so Reset can give them again.
            while (done < n) {
                long byte = -1;
                result = ReadByte(&byte);
                if (result != 0 || byte < 0)
                    break;
                ++done;
            }
        } else {
            long more = 0;
            result = CFilterInputStream::Skip(n - done, &more);
            done += more > 0 ? more : 0;
        }
    }
    if (skipped)
        *skipped = done;
    return result;
}

DSRESULT CMarkedInputStream::Available(long* count, long hint)
{
    long wrapped = 0;
    DSRESULT result = CFilterInputStream::Available(&wrapped, hint);
    if (count)
        *count = result == 0 ? wrapped + Pending() : 0;
    return result;
}

DSRESULT CMarkedInputStream::Mark()
{
    long recorded = Recorded();
    m_Marks.Push(m_Position < recorded ? m_Position : recorded);
    return 0;
}

DSRESULT CMarkedInputStream::Reset()
{
    if (!m_Marks.IsEmpty())
        m_Position = m_Marks.PopMark();
    Compact();
    return 0;
}

bool CMarkedInputStream::IsAtEnd()
{
    return Pending() == 0 && CFilterInputStream::IsAtEnd();
}

DSRESULT CMarkedInputStream::Peek(long* byte)
{
    if (byte == nullptr)
        return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    if (Pending() > 0) {
        *byte = m_Replay.GetData()[m_Position];
        return 0;
    }
    if (m_In == nullptr)
        return NoStream(kFile, __LINE__);
    DSRESULT result = m_In->ReadByte(byte);
    if (result != 0 || *byte < 0)
        return result;
    // Kept as a pending byte, so the next read delivers it.
    if (Recorded() == 0)
        m_Position = 0;
    return m_Replay.Write(static_cast<unsigned char>(*byte));
}

DSRESULT CMarkedInputStream::GetMarked(void* buffer, long size, long offset)
{
    long n = 0;
    GetMarkedLength(&n);
    if (offset < 0 || offset > size || n < 0 || n > size - offset)
        return DSREPORT(kFile, __LINE__, SYSTEM_INDEXOUTOFRANGE);
    if (n == 0)
        return 0;
    if (buffer == nullptr)
        return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    memcpy(static_cast<unsigned char*>(buffer) + offset, m_Replay.GetData() + m_Marks.TopMark(), static_cast<size_t>(n));
    return 0;
}

DSRESULT CMarkedInputStream::GetMarkedLength(long* length)
{
    if (length == nullptr)
        return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    // Up to the delivered position: pending bytes have not been read again.
    *length = m_Marks.IsEmpty() ? 0 : m_Position - m_Marks.TopMark();
    return 0;
}

DSRESULT CMarkedInputStream::DropMark()
{
    m_Marks.PopMark();
    Compact();
    return 0;
}

DSRESULT CMarkedInputStream::GetPosition(long* position)
{
    long wrapped = 0;
    DSRESULT result = CFilterInputStream::GetPosition(&wrapped);
    if (result == 0 && position)
        *position = wrapped - Pending();
    return result;
}

void CMarkedInputStream::Compact()
{
    if (!m_Marks.IsEmpty())
        return;
    long pending = Pending();
    if (pending > 0)
        m_Replay.Remove(0, m_Position, pending);
    else
        m_Replay.Reset();
    m_Position = 0;
}
