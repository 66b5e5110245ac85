#include "DataOutputStream.h"

#include <string.h>

#include "StringPtr.h"

namespace {

const char kFile[] = "io/DataOutputStream";
const long kMaxStringLength = 0xFFFF;
const long kCopyChunk = 500;

bool IsSocketFamily(DSRESULT code)
{
    return code >= 0x100 && code <= 0x1FF;
}

}  // namespace

void CDataOutputStream::Count(long n)
{
    // A 32-bit count that wraps rather than overflows.
    m_Written = static_cast<int32_t>(static_cast<uint32_t>(m_Written) + static_cast<uint32_t>(n));
}

DSRESULT CDataOutputStream::Write(unsigned char byte)
{
    if (m_Out == nullptr)
        return NoStream(kFile, __LINE__);
    DSRESULT result = m_Out->Write(byte);
    if (result == 0)
        Count(1);
    return result;
}

DSRESULT CDataOutputStream::Write(const void* data, long len)
{
    if (m_Out == nullptr)
        return NoStream(kFile, __LINE__);
    DSRESULT result = m_Out->Write(data, len);
    if (result == 0)
        Count(len);
    return result;
}

DSRESULT CDataOutputStream::GetPosition(long* position)
{
    if (position)
        *position = m_Written;
    return 0;
}

DSRESULT CDataOutputStream::WriteChar(long value)
{
    return WriteShort(value);
}

DSRESULT CDataOutputStream::WriteShort(long value)
{
    uint32_t bits = static_cast<uint32_t>(value);
    unsigned char bytes[2] = {static_cast<unsigned char>(bits >> 8), static_cast<unsigned char>(bits)};
    return Write(static_cast<const void*>(bytes), 2);
}

DSRESULT CDataOutputStream::WriteInt(long value)
{
    uint32_t bits = static_cast<uint32_t>(value);
    unsigned char bytes[4] = {static_cast<unsigned char>(bits >> 24), static_cast<unsigned char>(bits >> 16),
                              static_cast<unsigned char>(bits >> 8), static_cast<unsigned char>(bits)};
    return Write(static_cast<const void*>(bytes), 4);
}

DSRESULT CDataOutputStream::WriteByte(long value)
{
    return Write(static_cast<unsigned char>(value));
}

DSRESULT CDataOutputStream::WriteBool(bool value)
{
    return Write(static_cast<unsigned char>(value ? 1 : 0));
}

DSRESULT CDataOutputStream::WriteString(const char* text)
{
    size_t length = text ? strlen(text) : 0;
    if (length > static_cast<size_t>(kMaxStringLength))
        return DSREPORT(kFile, __LINE__, STREAM_ERROR);
    DSRESULT result = WriteShort(static_cast<long>(length));
    if (result != 0 || length == 0)
        return result;
    return Write(static_cast<const void*>(text), static_cast<long>(length));
}

DSRESULT CDataOutputStream::WriteString(const CMGString<char>* string)
{
    if (string == nullptr || string->IsEmpty())
        return WriteShort(0);
    return WriteString(CMGStringPtr<char>(*string).GetPointer());
}

DSRESULT CDataOutputStream::WriteByteArray(const CByteArray* array)
{
    long length = array ? array->GetLength() : 0;
    DSRESULT result = WriteInt(length);
    if (result != 0 || length < 1)
        return result;
    return Write(static_cast<const void*>(array->GetData()), length);
}

long CDataOutputStream::GetStringSize(const char* text)
{
    return (text ? static_cast<long>(strlen(text)) : 0) + 2;
}

long CDataOutputStream::GetStringSize(const CMGString<char>* string)
{
    return (string ? string->GetLength() : 0) + 2;
}

long CDataOutputStream::GetByteArraySize(const CByteArray* array)
{
    return (array ? array->GetLength() : 0) + 4;
}

DSRESULT CDataOutputStream::GetCopySize(CInputStream* in, long* size)
{
    long available = 0;
    if (in) {
        DSRESULT result = in->Available(&available);
        if (result != 0)
            return result;
    }
    if (size)
        *size = available + 4;
    return 0;
}

DSRESULT CDataOutputStream::CopyFrom(CInputStream* in, long* copied)
{
    if (copied)
        *copied = 0;
    if (in == nullptr)
        return 0;
    long n = 0;
    DSRESULT result = in->Available(&n);
    if (result != 0)
        return result;
    result = WriteInt(n);
    if (result != 0)
        return result;
    long done = 0, remaining = n;
    if (n >= 1) {
        unsigned char chunk[kCopyChunk];
        while (remaining > 0 && !in->IsAtEnd()) {
            long got = 0;
            result = in->Read(chunk, remaining < kCopyChunk ? remaining : kCopyChunk, &got);
            if (result != 0 && !IsSocketFamily(result))
                return result;
            if (got > 0) {
                DSRESULT written = Write(static_cast<const void*>(chunk), got);
                if (written != 0)
                    return written;
                done += got;
                remaining -= got;
            }
            if (result != 0) {
                if (copied)
                    *copied = done;
                return result;
            }
            // A stream that delivers nothing while not at its end would
            // otherwise hold the loop forever.
            if (got < 1)
                break;
        }
    }
    if (remaining != 0)
        return DSREPORT(kFile, __LINE__, MESSAGE_MISMATCHEDFILTER);
    if (copied)
        *copied = done;
    return 0;
}
