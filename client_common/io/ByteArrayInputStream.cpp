#include "ByteArrayInputStream.h"

#include <string.h>

namespace {

const char kFile[] = "io/ByteArrayInputStream";

}  // namespace

CByteArrayInputStream::CByteArrayInputStream(const CByteArray* array)
    : CByteArrayInputStream(array, 0, array ? array->GetLength() : 0)
{
}

CByteArrayInputStream::CByteArrayInputStream(const CByteArray* array, long offset, long length)
    : m_Closed(false), m_Position(0), m_End(0)
{
    if (array)
        m_Array.Assign(*array);
    long size = m_Array.GetLength();
    m_Position = offset < 0 ? 0 : (offset > size ? size : offset);
    m_End = length < 0 ? m_Position : (length > size - m_Position ? size : m_Position + length);
}

DSRESULT CByteArrayInputStream::Closed(int line) const
{
    return DSReport(kFile, line, "STREAM_STREAMCLOSED", STREAM_STREAMCLOSED);
}

DSRESULT CByteArrayInputStream::ReadByte(long* byte)
{
    if (m_Closed)
        return Closed(__LINE__);
    if (byte == nullptr)
        return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    *byte = m_Position < m_End ? m_Array.GetData()[m_Position++] : -1;
    return 0;
}

DSRESULT CByteArrayInputStream::Read(CByteArray* array, long n, long* got)
{
    if (m_Closed)
        return Closed(__LINE__);
    if (array == nullptr)
        return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    if (n < 0)
        return DSREPORT(kFile, __LINE__, SYSTEM_INDEXOUTOFRANGE);
    long count = m_End - m_Position < n ? m_End - m_Position : n;
    if (count > 0)
        array->AssignRange(m_Array, m_Position, count);
    else
        array->Clear();
    m_Position += count;
    if (got)
        *got = count;
    return 0;
}

DSRESULT CByteArrayInputStream::Read(unsigned char* buffer, long len, long* got)
{
    if (m_Closed)
        return Closed(__LINE__);
    if (buffer == nullptr)
        return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    if (len < 0)
        return DSREPORT(kFile, __LINE__, SYSTEM_INDEXOUTOFRANGE);
    long count = m_End - m_Position < len ? m_End - m_Position : len;
    if (count > 0)
        memcpy(buffer, m_Array.GetData() + m_Position, static_cast<size_t>(count));
    m_Position += count;
    if (got)
        *got = count;
    return 0;
}

DSRESULT CByteArrayInputStream::Skip(long n, long* skipped)
{
    if (m_Closed)
        return Closed(__LINE__);
    long count = n < 0 ? 0 : (m_End - m_Position < n ? m_End - m_Position : n);
    m_Position += count;
    if (skipped)
        *skipped = count;
    return 0;
}

DSRESULT CByteArrayInputStream::Available(long* count, long)
{
    if (m_Closed)
        return Closed(__LINE__);
    if (count)
        *count = m_End - m_Position;
    return 0;
}

DSRESULT CByteArrayInputStream::Close()
{
    m_Closed = true;
    return 0;
}

DSRESULT CByteArrayInputStream::Mark()
{
    if (m_Closed)
        return Closed(__LINE__);
    m_Marks.Push(m_Position);
    return 0;
}

DSRESULT CByteArrayInputStream::Reset()
{
    if (m_Marks.IsEmpty())
        return 0;
    if (m_Closed)
        return Closed(__LINE__);
    m_Position = m_Marks.PopMark();
    return 0;
}

bool CByteArrayInputStream::IsAtEnd()
{
    return !m_Closed && m_Position >= m_End;
}

DSRESULT CByteArrayInputStream::Peek(long* byte)
{
    if (m_Closed)
        return Closed(__LINE__);
    if (byte == nullptr)
        return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    *byte = m_Position < m_End ? m_Array.GetData()[m_Position] : -1;
    return 0;
}

DSRESULT CByteArrayInputStream::GetMarked(void* buffer, long size, long offset)
{
    if (m_Closed)
        return Closed(__LINE__);
    long n = 0;
    GetMarkedLength(&n);
    if (offset < 0 || offset > size || n < 0 || n > size - offset)
        return DSREPORT(kFile, __LINE__, SYSTEM_INDEXOUTOFRANGE);
    if (n == 0)
        return 0;
    if (buffer == nullptr)
        return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    memcpy(static_cast<unsigned char*>(buffer) + offset, m_Array.GetData() + m_Marks.TopMark(), static_cast<size_t>(n));
    return 0;
}

DSRESULT CByteArrayInputStream::GetMarkedLength(long* length)
{
    if (length == nullptr)
        return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    *length = m_Marks.IsEmpty() ? 0 : m_Position - m_Marks.TopMark();
    return 0;
}

DSRESULT CByteArrayInputStream::DropMark()
{
    m_Marks.PopMark();
    return 0;
}

DSRESULT CByteArrayInputStream::GetPosition(long* position)
{
    if (position)
        *position = m_Position;
    return 0;
}

CByteArray* CByteArrayInputStream::TakeArray()
{
    m_Closed = true;
    CByteArray* array = new CByteArray(m_Array);
    m_Array.Clear();
    m_Marks.RemoveAll();
    m_Position = 0;
    m_End = 0;
    return array;
}
