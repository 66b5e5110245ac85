#include "OutputStream.h"

#include <string.h>

#include "StringPtr.h"

namespace {

const char kFile[] = "io/OutputStream";

}  // namespace

DSRESULT COutputStream::Write(const char* data, long len)
{
    return Write(static_cast<const void*>(data), len);
}

DSRESULT COutputStream::Write(const void* data, long len)
{
    if (data == nullptr)
        return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    if (len < 0)
        return DSREPORT(kFile, __LINE__, SYSTEM_INDEXOUTOFRANGE);
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    for (long i = 0; i < len; ++i) {
        DSRESULT result = Write(bytes[i]);
        if (result != 0)
            return result;
    }
    return 0;
}

DSRESULT COutputStream::Write(CByteArray* array)
{
    return Write(array, 0, array ? array->GetLength() : 0);
}

DSRESULT COutputStream::Write(CByteArrayVector* vector, long first, long offset)
{
    if (vector == nullptr)
        return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    if (first < 0 || first > static_cast<long>(vector->GetCount()))
        return DSREPORT(kFile, __LINE__, SYSTEM_INDEXOUTOFRANGE);
    // The offset resumes a write inside the first array; the arrays after it
    // are written whole.
    for (uint32_t i = static_cast<uint32_t>(first); i < vector->GetCount(); ++i) {
        CByteArray* array = nullptr;
        vector->GetAt(i, array);
        long from = i == static_cast<uint32_t>(first) ? offset : 0;
        long length = array ? array->GetLength() : 0;
        DSRESULT result = Write(array, from, length - from);
        if (result != 0)
            return result;
    }
    Flush();
    return 0;
}

DSRESULT COutputStream::Write(CByteArray* array, long offset, long len)
{
    if (array == nullptr && len > 0)
        return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    if (array == nullptr || array->IsEmpty())
        return 0;
    long length = array->GetLength();
    if (offset < 0 || len < 0 || offset > length || len > length - offset)
        return DSREPORT(kFile, __LINE__, SYSTEM_INDEXOUTOFRANGE);
    if (len == 0)
        return 0;
    return Write(static_cast<const void*>(array->GetData() + offset), len);
}

DSRESULT COutputStream::GetPosition(long* position)
{
    if (position)
        *position = -1;
    return 0;
}

DSRESULT COutputStream::ResetToMark()
{
    return DSREPORT(kFile, __LINE__, SYSTEM_NOT_IMPLEMENTED);
}

DSRESULT COutputStream::Mark()
{
    return DSREPORT(kFile, __LINE__, SYSTEM_NOT_IMPLEMENTED);
}

DSRESULT COutputStream::Reserved()
{
    return DSREPORT(kFile, __LINE__, SYSTEM_NOT_IMPLEMENTED);
}

DSRESULT COutputStream::Reset()
{
    return DSREPORT(kFile, __LINE__, SYSTEM_NOT_IMPLEMENTED);
}

DSRESULT COutputStream::SetFlag(bool flag)
{
    m_Flag = flag;
    return 0;
}

DSRESULT COutputStream::AddToCount(long n)
{
    // A 32-bit counter that wraps rather than overflows.
    m_Count = static_cast<int32_t>(static_cast<uint32_t>(m_Count) + static_cast<uint32_t>(n));
    return 0;
}

DSRESULT COutputStream::WriteString(const CMGString<char>* string)
{
    if (string == nullptr || string->IsEmpty())
        return 0;
    CMGStringPtr<char> text(*string);
    return Write(static_cast<const void*>(text.GetPointer()), text.GetLength());
}

DSRESULT COutputStream::WriteString(const char* text)
{
    if (text == nullptr)
        return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    return Write(static_cast<const void*>(text), static_cast<long>(strlen(text)));
}

DSRESULT COutputStream::WriteNumber(long value, long* written, unsigned long base)
{
    if (written)
        *written = 0;
    if (base < 2 || base > 36)
        return DSREPORT(kFile, __LINE__, SYSTEM_INDEXOUTOFRANGE);
    // Widest case: a sign and 64 binary digits.
    char digits[66];
    int end = sizeof digits, start = end;
    // The magnitude is taken unsigned, so the most negative value has one too.
    unsigned long magnitude = value < 0 ? 0UL - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
    do {
        digits[--start] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"[magnitude % base];
        magnitude /= base;
    } while (magnitude != 0);
    if (value < 0)
        digits[--start] = '-';
    DSRESULT result = Write(static_cast<const void*>(digits + start), end - start);
    if (result == 0 && written)
        *written = end - start;
    return result;
}
