#include "InputStream.h"

#include <string.h>

#include "ByteArrayOutputStream.h"

namespace {

const char kFile[] = "io/InputStream";
const long kSkipChunk = 2048;
const long kStringChunk = 4096;

bool IsStreamFamily(DSRESULT code)
{
    return (code & 0xFF00) == 0x300;
}

bool IsSocketFamily(DSRESULT code)
{
    return code >= 0x100 && code <= 0x1FF;
}

}  // namespace

long CMarkStack::PopMark()
{
    long mark = -1;
    if (!IsEmpty()) {
        GetAt(GetCount() - 1, mark);
        RemoveAt(GetCount() - 1);
    }
    return mark;
}

long CMarkStack::TopMark() const
{
    long mark = -1;
    if (!IsEmpty())
        GetAt(GetCount() - 1, mark);
    return mark;
}

DSRESULT CInputStream::Read(CByteArray* array, long n, long* got)
{
    if (array == nullptr)
        return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    if (n < 0)
        return DSREPORT(kFile, __LINE__, SYSTEM_INDEXOUTOFRANGE);
    if (n == 0) {
        array->Clear();
        if (got)
            *got = 0;
        return 0;
    }
    if (!array->SetSize(n, false))
        return DSREPORT(kFile, __LINE__, SYSTEM_MEMORYLOW);
    long count = 0;
    DSRESULT result = Read(array->GetWritableData(), n, &count);
    // The array keeps only what arrived, never stale bytes past it.
    array->Trim(count > 0 ? count : 0);
    if (got)
        *got = count;
    return result;
}

DSRESULT CInputStream::Read(unsigned char* buffer, long len, long* got)
{
    if (buffer == nullptr)
        return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    if (len < 0)
        return DSREPORT(kFile, __LINE__, SYSTEM_INDEXOUTOFRANGE);
    long count = 0;
    if (got)
        *got = 0;
    if (len == 0)
        return 0;
    long byte = -1;
    DSRESULT result = ReadByte(&byte);
    if (result != 0)
        return result;
    if (byte < 0) {
        if (got)
            *got = -1;
        return 0;
    }
    buffer[count++] = static_cast<unsigned char>(byte);
    while (count < len) {
        result = ReadByte(&byte);
        if (result != 0) {
            // What came before a failure stays delivered.
            if (got)
                *got = count;
            if (!IsStreamFamily(result))
                return result;
            break;
        }
        if (byte < 0)
            break;
        buffer[count++] = static_cast<unsigned char>(byte);
    }
    if (got)
        *got = count;
    return 0;
}

DSRESULT CInputStream::Skip(long n, long* skipped)
{
    unsigned char chunk[kSkipChunk];
    long left = n > 0 ? n : 0;
    DSRESULT result = 0;
    while (left > 0) {
        long got = 0;
        result = Read(chunk, left < kSkipChunk ? left : kSkipChunk, &got);
        if (result != 0 || got < 1)
            break;
        left -= got;
    }
    if (skipped)
        *skipped = (n > 0 ? n : 0) - left;
    return result;
}

DSRESULT CInputStream::Available(long* count, long)
{
    if (count)
        *count = 0;
    return 0;
}

DSRESULT CInputStream::Mark()
{
    return DSREPORT(kFile, __LINE__, STREAM_MARKNOTSUPPORTED);
}

DSRESULT CInputStream::Reset()
{
    return DSREPORT(kFile, __LINE__, STREAM_MARKNOTSUPPORTED);
}

bool CInputStream::IsAtEnd()
{
    long count = 0;
    return Available(&count) == 0 && count == 0;
}

DSRESULT CInputStream::Peek(long*)
{
    return DSREPORT(kFile, __LINE__, SYSTEM_NOT_IMPLEMENTED);
}

DSRESULT CInputStream::GetMarked(void*, long, long)
{
    return DSREPORT(kFile, __LINE__, STREAM_MARKNOTSUPPORTED);
}

DSRESULT CInputStream::GetMarkedLength(long*)
{
    return DSREPORT(kFile, __LINE__, STREAM_MARKNOTSUPPORTED);
}

DSRESULT CInputStream::DropMark()
{
    return DSREPORT(kFile, __LINE__, SYSTEM_NOT_IMPLEMENTED);
}

DSRESULT CInputStream::GetPosition(long*)
{
    return DSREPORT(kFile, __LINE__, SYSTEM_NOT_IMPLEMENTED);
}

DSRESULT CInputStream::ReadInto(CByteArray* array, long offset, long len, long* got)
{
    if (got)
        *got = 0;
    if (array == nullptr)
        return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    long length = array->GetLength();
    if (offset < 0 || len < 0 || offset > length)
        return DSREPORT(kFile, __LINE__, SYSTEM_INDEXOUTOFRANGE);
    if (len > length - offset)
        len = length - offset;
    if (len == 0)
        return 0;
    return Read(array->GetWritableData() + offset, len, got);
}

DSRESULT CInputStream::ReadAll(CByteArray** out)
{
    if (out == nullptr)
        return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    *out = nullptr;
    long n = 0;
    DSRESULT result = Available(&n);
    if (result != 0)
        return result;
    if (n < 1)
        return 0;
    CByteArray* array = new CByteArray(n);
    long got = 0;
    result = ReadInto(array, 0, n, &got);
    if (result == 0 || IsSocketFamily(result)) {
        array->Trim(got > 0 ? got : 0);
        *out = array;
    } else {
        delete array;
    }
    return result;
}

DSRESULT CInputStream::SkipAvailable()
{
    long n = 0;
    DSRESULT result = Available(&n);
    if (result != 0)
        return result;
    return Skip(n, nullptr);
}

DSRESULT CInputStream::ReadString(long len, CMGString<char>** out)
{
    if (out == nullptr)
        return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    *out = nullptr;
    CByteArrayOutputStream text(0L);
    unsigned char chunk[kStringChunk];
    DSRESULT result = 0;
    for (long left = len; left > 0;) {
        long got = 0;
        result = Read(chunk, left < kStringChunk ? left : kStringChunk, &got);
        if (result != 0 || got < 1)
            break;
        text.Write(static_cast<const void*>(chunk), got);
        left -= got;
    }
    if (result != 0)
        return result;
    long length = 0;
    text.GetPosition(&length);
    CMGString<char>* string = new CMGString<char>();
    string->Set(reinterpret_cast<const char*>(text.GetData()), static_cast<int>(length));
    *out = string;
    return 0;
}

DSRESULT CInputStream::GetMarkedBytes(CByteArray** out, long* length)
{
    if (out == nullptr)
        return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    *out = nullptr;
    long n = 0;
    DSRESULT result = GetMarkedLength(&n);
    if (result != 0)
        return result;
    if (n < 0)
        return DSREPORT(kFile, __LINE__, SYSTEM_INDEXOUTOFRANGE);
    CByteArray* bytes = new CByteArray(n + 1);
    unsigned char* data = bytes->GetWritableData();
    if (n > 0)
        result = GetMarked(data, n + 1, 0);
    if (result != 0) {
        delete bytes;
        return result;
    }
    data[n] = 0;
    *out = bytes;
    if (length)
        *length = n;
    return 0;
}

DSRESULT CInputStream::GetMarkedString(CMGString<char>** out)
{
    if (out == nullptr)
        return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    *out = nullptr;
    CByteArray* bytes = nullptr;
    long n = 0;
    DSRESULT result = GetMarkedBytes(&bytes, &n);
    if (result != 0)
        return result;
    CMGString<char>* string = new CMGString<char>();
    string->Set(reinterpret_cast<const char*>(bytes->GetData()), static_cast<int>(n));
    delete bytes;
    *out = string;
    return 0;
}

DSRESULT CInputStream::MatchString(const char* text, long len, bool* matched)
{
    if (matched)
        *matched = false;
    if (text == nullptr)
        return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    long i = 0;
    for (; i < len && !IsAtEnd(); ++i) {
        long byte = -1;
        DSRESULT result = Peek(&byte);
        if (result != 0)
            return result;
        if (byte != static_cast<unsigned char>(text[i]))
            break;
        result = Skip(1, nullptr);
        if (result != 0)
            return result;
    }
    if (matched)
        *matched = i == len;
    return 0;
}

DSRESULT CInputStream::SkipWhitespace()
{
    while (!IsAtEnd()) {
        long byte = -1;
        DSRESULT result = Peek(&byte);
        if (result != 0)
            return result;
        if (!IsWhitespace(byte))
            return 0;
        result = Skip(1, nullptr);
        if (result != 0)
            return result;
    }
    return 0;
}

DSRESULT CInputStream::CheckSupply(long length, const char* file, int line)
{
    if (length < 0)
        return DSReport(file, line, "STREAM_ERROR", STREAM_ERROR);
    long available = 0;
    DSRESULT result = Available(&available);
    if (result != 0)
        return result;
    if (length > available)
        return DSReport(file, line, "STREAM_ERROR", STREAM_ERROR);
    return 0;
}
