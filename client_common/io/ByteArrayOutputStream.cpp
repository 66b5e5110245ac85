#include "ByteArrayOutputStream.h"

#include <string.h>

namespace {

const char kFile[] = "io/ByteArrayOutputStream";

}  // namespace

CByteArrayOutputStream::CByteArrayOutputStream() : CByteArrayOutputStream(32L) {}

CByteArrayOutputStream::CByteArrayOutputStream(long capacity)
    : m_Closed(false), m_Buffer(new CByteArray(capacity > 0 ? capacity : 0)), m_Written(0), m_Mark(0)
{
}

CByteArrayOutputStream::CByteArrayOutputStream(CByteArray* array)
    : m_Closed(false), m_Buffer(array ? array : new CByteArray(256L)), m_Written(0), m_Mark(0)
{
    if (array)
        m_Written = static_cast<int32_t>(array->GetLength());
}

CByteArrayOutputStream::~CByteArrayOutputStream()
{
    delete m_Buffer;
}

DSRESULT CByteArrayOutputStream::Write(unsigned char byte)
{
    return Write(static_cast<const void*>(&byte), 1);
}

DSRESULT CByteArrayOutputStream::Write(const void* data, long len)
{
    if (m_Closed)
        return DSREPORT(kFile, __LINE__, STREAM_STREAMCLOSED);
    if (len == 0)
        return 0;
    if (data == nullptr)
        return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    if (len < 0)
        return DSREPORT(kFile, __LINE__, SYSTEM_INDEXOUTOFRANGE);
    int64_t needed = static_cast<int64_t>(m_Written) + len;
    if (needed > INT32_MAX)
        return DSREPORT(kFile, __LINE__, SYSTEM_OUTOFMEMORY);

    int64_t capacity = GetCapacity();
    if (capacity < needed) {
        int64_t grown = 2 * capacity > needed ? 2 * capacity : needed;
        if (grown > INT32_MAX)
            grown = INT32_MAX;
        if (m_Buffer == nullptr)
            m_Buffer = new CByteArray();
        if (!m_Buffer->SetSize(static_cast<long>(grown), false))
            return DSREPORT(kFile, __LINE__, SYSTEM_OUTOFMEMORY);
    }
    // A buffer still shared with another holder is copied before the write.
    unsigned char* bytes = m_Buffer->GetWritableData();
    memcpy(bytes + m_Written, data, static_cast<size_t>(len));
    m_Written = static_cast<int32_t>(needed);
    return 0;
}

DSRESULT CByteArrayOutputStream::Close()
{
    m_Closed = true;
    return 0;
}

DSRESULT CByteArrayOutputStream::GetPosition(long* position)
{
    if (position)
        *position = m_Written;
    return 0;
}

DSRESULT CByteArrayOutputStream::ResetToMark()
{
    m_Written = m_Mark;
    return 0;
}

DSRESULT CByteArrayOutputStream::Mark()
{
    m_Mark = m_Written;
    return 0;
}

DSRESULT CByteArrayOutputStream::Reset()
{
    m_Written = 0;
    return 0;
}

CByteArray* CByteArrayOutputStream::ToByteArray()
{
    CByteArray* result = m_Buffer ? m_Buffer : new CByteArray();
    if (m_Buffer)
        result->Trim(m_Written);
    m_Buffer = nullptr;
    m_Closed = false;
    m_Mark = 0;
    m_Written = 0;
    return result;
}

CByteArray* CByteArrayOutputStream::GetBytes() const
{
    CByteArray* copy = new CByteArray();
    if (m_Buffer)
        copy->ReplaceAndCopyBytes(m_Buffer->GetData(), m_Written);
    return copy;
}

CMGString<char>* CByteArrayOutputStream::ToString() const
{
    if (m_Buffer == nullptr)
        return new CMGString<char>();
    return new CMGString<char>(reinterpret_cast<const char*>(m_Buffer->GetData()), m_Written);
}

DSRESULT CByteArrayOutputStream::WriteTo(COutputStream* out) const
{
    if (out == nullptr)
        return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    if (m_Buffer == nullptr || m_Written == 0)
        return 0;
    return out->Write(static_cast<const void*>(m_Buffer->GetData()), m_Written);
}

DSRESULT CByteArrayOutputStream::Remove(long to, long from, long count)
{
    if (to == from)
        return 0;
    if (to < 0 || from < 0 || count < 0 || to > m_Written || from > m_Written)
        return DSREPORT(kFile, __LINE__, SYSTEM_INDEXOUTOFRANGE);
    long moved = count;
    if (moved > m_Written - from)
        moved = m_Written - from;
    if (moved > GetCapacity() - to)
        moved = GetCapacity() - to;
    if (moved > 0) {
        DSRESULT result = m_Buffer->MoveBytes(to, from, moved);
        if (result != 0)
            return result;
    }
    m_Written = static_cast<int32_t>(to + moved);
    return 0;
}

DSRESULT CByteArrayOutputStream::CheckAllocated() const
{
    if (GetCapacity() == 0)
        return DSREPORT(kFile, __LINE__, SYSTEM_OUTOFMEMORY);
    return 0;
}
