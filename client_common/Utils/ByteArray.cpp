#include "ByteArray.h"

#include <string.h>

namespace {

const char kFile[] = "client_common/Utils/ByteArray";

// A new handle of size zero-filled bytes; without buffer for size 0.
CMGHandle<unsigned char>* NewHandle(long size)
{
    CORVANE_CHECK(size >= 0 && size <= INT32_MAX);
    unsigned char* buffer = size > 0 ? new unsigned char[size]() : nullptr;
    return new CMGHandle<unsigned char>(buffer, static_cast<uint32_t>(size));
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace

CByteArray::CByteArray() : m_Offset(0), m_Length(-1) {}

CByteArray::CByteArray(const CByteArray& other)
    : m_Handle(other.m_Handle), m_Offset(other.m_Offset), m_Length(other.m_Length)
{
}

CByteArray::CByteArray(long len) : CByteArray()
{
    if (len > 0)
        m_Handle = NewHandle(len);
    else
        CORVANE_ASSERT(len == 0, kFile, 47);
}

CByteArray::CByteArray(unsigned char* bytes, long len, bool copy) : CByteArray()
{
    if (len < 0)
        CORVANE_ASSERT(len == 0, kFile, 32);
    if (copy)
        ReplaceAndCopyBytes(bytes, len);
    else if (bytes)
        ReplaceAndAttachBytes(bytes, len);
}

CByteArray::CByteArray(const CMGString<char>* string, long len) : CByteArray()
{
    if (len < -1)
        CORVANE_ASSERT(0, kFile, 82);
    if (string == nullptr || !string->m_Handle)
        return;
    // A string's buffer holds chars, ours bytes: the bytes are copied once
    // here, which no holder of either can tell from sharing.
    const CMGHandle<char>* characters = string->m_Handle.Get();
    ReplaceAndCopyBytes(reinterpret_cast<const unsigned char*>(characters->GetPointer()),
                        characters->GetPointer() ? static_cast<long>(characters->GetSize()) : 0);
    if (len >= 0 && len < GetLength())
        Trim(len);
}

CByteArray::CByteArray(CMGHandle<unsigned char>* handle, long len) : CByteArray()
{
    if (len < -1)
        CORVANE_ASSERT(0, kFile, 96);
    m_Handle = handle;
    if (len >= 0 && len < GetLength())
        Trim(len);
}

CByteArray::~CByteArray() {}

CByteArray& CByteArray::operator=(const CByteArray& other)
{
    Assign(other);
    return *this;
}

void CByteArray::Assign(const CByteArray& other)
{
    m_Handle = other.m_Handle;
    m_Offset = other.m_Offset;
    m_Length = other.m_Length;
}

DSRESULT CByteArray::AssignRange(const CByteArray& source, long start, long length)
{
    long available = source.GetLength();
    if (start < 0 || length < 0 || start > available || length > available - start)
        return DSREPORT(kFile, __LINE__, SYSTEM_INDEXOUTOFRANGE);
    if (length == 0) {
        Clear();
        return 0;
    }
    // Read the source before this array changes: they may be one object.
    CRefPtr<CMGHandle<unsigned char>> handle = source.m_Handle;
    int32_t offset = source.m_Offset + static_cast<int32_t>(start);
    m_Handle = handle;
    m_Offset = offset;
    m_Length = static_cast<int32_t>(length);
    return 0;
}

void CByteArray::Clear()
{
    m_Handle.Release();
    m_Offset = 0;
    m_Length = -1;
}

void CByteArray::ReplaceAndCopyBytes(const unsigned char* bytes, long len)
{
    // The bytes may be our own: they are copied before the old buffer goes.
    CMGHandle<unsigned char>* handle = nullptr;
    if (bytes && len >= 1) {
        handle = NewHandle(len);
        memcpy(handle->GetPointer(), bytes, static_cast<size_t>(len));
    }
    Clear();
    m_Handle = handle;
}

void CByteArray::ReplaceAndAttachBytes(unsigned char* bytes, long len)
{
    CORVANE_ASSERT(len >= 0, kFile, 346);
    CORVANE_CHECK(len <= INT32_MAX);
    Clear();
    m_Handle = new CMGHandle<unsigned char>(bytes, bytes ? static_cast<uint32_t>(len) : 0);
}

DSRESULT CByteArray::Trim(long newSize)
{
    CORVANE_ASSERT(newSize >= 0, kFile, 198);
    long length = GetLength();
    if (newSize == length)
        return 0;
    if (newSize > length)
        return DSREPORT(kFile, __LINE__, SYSTEM_INDEXOUTOFRANGE);
    if (newSize == 0)
        Clear();
    else
        m_Length = static_cast<int32_t>(newSize);
    return 0;
}

void CByteArray::MakePrivate()
{
    if (!m_Handle)
        return;
    long length = GetLength();
    if (m_Handle->GetReferenceCount() > 1) {
        // Only the array's own bytes are copied: a view must not grow into
        // the bytes beyond it when it is written.
        m_Handle = m_Handle->Clone(static_cast<uint32_t>(m_Offset), static_cast<uint32_t>(length));
    } else if (m_Offset != 0 || length != static_cast<long>(m_Handle->GetSize())) {
        unsigned char* buffer = m_Handle->GetPointer();
        if (buffer && m_Offset != 0)
            memmove(buffer, buffer + m_Offset, static_cast<size_t>(length));
        m_Handle->Realloc(static_cast<size_t>(length));
    }
    m_Offset = 0;
    m_Length = -1;
}

bool CByteArray::SetSize(long size, bool zeroFill)
{
    if (size < 0 || size > INT32_MAX)
        return false;
    if (m_Handle && m_Handle->GetPointer()) {
        MakePrivate();
        if (!m_Handle->Realloc(static_cast<size_t>(size)))
            return false;
    } else {
        if (size < 1 && !m_Handle)
            return false;
        // Sizes come from the network: memory that is not there is refused.
        unsigned char* buffer = size > 0 ? CMGHandle<unsigned char>::AllocateElements(static_cast<size_t>(size))
                                         : nullptr;
        if (size > 0 && buffer == nullptr)
            return false;
        m_Handle = new CMGHandle<unsigned char>(buffer, static_cast<uint32_t>(size));
        m_Offset = 0;
        m_Length = -1;
    }
    if (zeroFill && m_Handle->GetPointer())
        memset(m_Handle->GetPointer(), 0, m_Handle->GetSize());
    return true;
}

long CByteArray::GetLength() const
{
    if (!m_Handle || m_Handle->GetPointer() == nullptr)
        return 0;
    if (m_Length != -1)
        return m_Length;
    return static_cast<long>(m_Handle->GetSize()) - m_Offset;
}

const unsigned char* CByteArray::GetData() const
{
    if (!m_Handle || m_Handle->GetPointer() == nullptr)
        return nullptr;
    return m_Handle->GetPointer() + m_Offset;
}

unsigned char* CByteArray::GetWritableData()
{
    MakePrivate();
    return m_Handle ? m_Handle->GetPointer() : nullptr;
}

unsigned char CByteArray::GetAt(long index) const
{
    if (index < 0 || index >= GetLength())
        return 0;
    return GetData()[index];
}

unsigned char CByteArray::SetAt(long index, unsigned char value)
{
    if (index < 0 || index >= GetLength())
        return 255;
    unsigned char* bytes = GetWritableData();
    unsigned char old = bytes[index];
    bytes[index] = value;
    return old;
}

DSRESULT CByteArray::MoveBytes(long destination, long source, long n)
{
    if (destination == source)
        return 0;
    long length = GetLength();
    if (destination < 0 || source < 0 || n < 0 || destination > length || source > length)
        return DSREPORT(kFile, __LINE__, SYSTEM_INDEXOUTOFRANGE);
    if (n > length - source)
        n = length - source;
    if (n > length - destination)
        n = length - destination;
    if (n == 0)
        return 0;
    unsigned char* bytes = GetWritableData();
    memmove(bytes + destination, bytes + source, static_cast<size_t>(n));
    // Zero the source bytes that the destination did not cover.
    long from = source, to = source + n;
    if (destination < source && destination + n > from)
        from = destination + n;
    else if (destination > source && destination < to)
        to = destination;
    memset(bytes + from, 0, static_cast<size_t>(to - from));
    return 0;
}

bool CByteArray::Equals(const unsigned char* bytes, long index, long len) const
{
    if (index < 0 || len < 0 || (bytes == nullptr && len > 0))
        return false;
    long length = GetLength();
    if (index > length || len > length - index)
        return false;
    return len == 0 || memcmp(GetData() + index, bytes, static_cast<size_t>(len)) == 0;
}

bool CByteArray::IsEqual(const CByteArray& other) const
{
    long length = GetLength();
    return length == other.GetLength() && other.Equals(GetData(), 0, length);
}

DSRESULT CByteArray::CopyOut(unsigned char*& bytes, long& size) const
{
    size = GetLength();
    bytes = nullptr;
    if (size == 0)
        return 0;
    bytes = new unsigned char[size];
    memcpy(bytes, GetData(), static_cast<size_t>(size));
    return 0;
}

long CByteArray::ToInteger() const
{
    const unsigned char* bytes = GetData();
    long length = GetLength();
    int64_t value = 0;
    for (long i = 0; i < length; ++i) {
        unsigned char c = bytes[i];
        if (c == 0)
            break;
        if (c < '0' || c > '9')
            return -1;
        value = value * 10 + (c - '0');
        // Held to 32 bits, so the device and a 64-bit host read one number.
        if (value > INT32_MAX)
            return -1;
    }
    return static_cast<long>(value);
}

CMGString<char>* CByteArray::ToString() const
{
    return CMGString<char>::FromByteArray(this);
}

void CByteArray::XorWithKey(const unsigned char* key, long keyLen)
{
    long length = GetLength();
    if (key == nullptr || keyLen <= 0 || length == 0)
        return;
    unsigned char* bytes = GetWritableData();
    for (long i = 0; i < length; ++i)
        bytes[i] ^= key[i % keyLen];
}

CByteArray* CByteArray::FromHexText(const char* text, long textLen)
{
    if (text == nullptr || textLen < 0 || textLen % 2 != 0)
        return nullptr;
    CByteArray* array = new CByteArray(textLen / 2);
    unsigned char* bytes = array->GetWritableData();
    for (long i = 0; i < textLen / 2; ++i) {
        int high = HexValue(text[2 * i]);
        int low = HexValue(text[2 * i + 1]);
        if (high < 0 || low < 0) {
            delete array;
            return nullptr;
        }
        bytes[i] = static_cast<unsigned char>(high << 4 | low);
    }
    return array;
}

unsigned char* CByteArray::EncodeMultiByteInteger(uint32_t value, long& used)
{
    unsigned char groups[8];
    long count = 0;
    do {
        groups[count++] = static_cast<unsigned char>(value & 0x7F);
        value >>= 7;
    } while (value != 0);
    unsigned char* bytes = new unsigned char[8]();
    for (long i = 0; i < count; ++i)
        bytes[i] = static_cast<unsigned char>(groups[count - 1 - i] | (i + 1 < count ? 0x80 : 0));
    used = count;
    return bytes;
}
