#include "DataInputStream.h"

#include <string.h>

namespace {

const char kFile[] = "io/DataInputStream";
// The first block of a byte array over a stream that cannot tell how many
// bytes it still holds.
const long kByteArrayChunk = 4096;

}  // namespace

DSRESULT CDataInputStream::ReadBigEndian(int size, uint32_t* value)
{
    uint32_t bits = 0;
    for (int i = 0; i < size; ++i) {
        long byte = -1;
        DSRESULT result = ReadByte(&byte);
        if (result != 0)
            return result;
        if (byte < 0)
            return DSREPORT(kFile, __LINE__, STREAM_EOF);
        bits = (bits << 8) | static_cast<uint32_t>(byte);
    }
    *value = bits;
    return 0;
}

DSRESULT CDataInputStream::ReadByte(char* value)
{
    uint32_t bits = 0;
    DSRESULT result = ReadBigEndian(1, &bits);
    if (result == 0 && value)
        *value = static_cast<char>(static_cast<int8_t>(bits));
    return result;
}

DSRESULT CDataInputStream::ReadByte(unsigned char* value)
{
    uint32_t bits = 0;
    DSRESULT result = ReadBigEndian(1, &bits);
    if (result == 0 && value)
        *value = static_cast<unsigned char>(bits);
    return result;
}

DSRESULT CDataInputStream::ReadBool(bool* value)
{
    uint32_t bits = 0;
    DSRESULT result = ReadBigEndian(1, &bits);
    if (result == 0 && value)
        *value = bits != 0;
    return result;
}

DSRESULT CDataInputStream::ReadShort(short* value)
{
    uint32_t bits = 0;
    DSRESULT result = ReadBigEndian(2, &bits);
    if (result == 0 && value)
        *value = static_cast<short>(static_cast<int16_t>(bits));
    return result;
}

DSRESULT CDataInputStream::ReadShort(long* value)
{
    short shortValue = 0;
    DSRESULT result = ReadShort(&shortValue);
    if (result == 0 && value)
        *value = shortValue;
    return result;
}

DSRESULT CDataInputStream::ReadUnsignedShort(long* value)
{
    uint32_t bits = 0;
    DSRESULT result = ReadBigEndian(2, &bits);
    if (result == 0 && value)
        *value = static_cast<long>(bits);
    return result;
}

DSRESULT CDataInputStream::ReadUnsignedShort(unsigned short* value)
{
    uint32_t bits = 0;
    DSRESULT result = ReadBigEndian(2, &bits);
    if (result == 0 && value)
        *value = static_cast<unsigned short>(bits);
    return result;
}

DSRESULT CDataInputStream::ReadInt(long* value)
{
    uint32_t bits = 0;
    DSRESULT result = ReadBigEndian(4, &bits);
    if (result == 0 && value)
        *value = static_cast<int32_t>(bits);
    return result;
}

DSRESULT CDataInputStream::ReadInt(uint32_t* value)
{
    uint32_t bits = 0;
    DSRESULT result = ReadBigEndian(4, &bits);
    if (result == 0 && value)
        *value = bits;
    return result;
}

DSRESULT CDataInputStream::ReadString(char** text, long* length)
{
    if (text == nullptr)
        return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    *text = nullptr;
    if (length)
        *length = 0;
    long n = 0;
    DSRESULT result = ReadUnsignedShort(&n);
    if (result != 0 || n == 0)
        return result;
    // At most 65535 bytes: a bounded allocation whatever the data says.
    char* chars = new char[n + 1];
    long got = 0;
    result = Read(reinterpret_cast<unsigned char*>(chars), n, &got);
    if (result == 0 && got != n)
        result = DSREPORT(kFile, __LINE__, STREAM_EOF);
    if (result != 0) {
        delete[] chars;
        return result;
    }
    chars[n] = '\0';
    *text = chars;
    if (length)
        *length = n;
    return 0;
}

DSRESULT CDataInputStream::ReadString(CMGString<char>** string, bool emptyForZero)
{
    if (string == nullptr)
        return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    delete *string;
    *string = nullptr;
    char* text = nullptr;
    long length = 0;
    DSRESULT result = ReadString(&text, &length);
    if (result != 0)
        return result;
    if (text || emptyForZero) {
        *string = new CMGString<char>();
        (*string)->Set(text ? text : "", static_cast<int>(length));
    }
    delete[] text;
    return 0;
}

DSRESULT CDataInputStream::ReadByteArray(CByteArray** array, long maxLength)
{
    if (array == nullptr)
        return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    delete *array;
    *array = nullptr;
    long n = 0;
    DSRESULT result = ReadInt(&n);
    if (result != 0 || n == 0)
        return result;
    if (n < 0 || n > maxLength)
        return DSREPORT(kFile, __LINE__, STREAM_ERROR);
    // A stream that knows what it holds refuses a length it cannot back
    // before anything is allocated. Over any other stream the array grows
    // with what arrives, so a length that lies costs no more than the bytes
    // actually sent.
    long capacity = n < kByteArrayChunk ? n : kByteArrayChunk;
    if (IsAvailableExact()) {
        result = CheckSupply(n, kFile, __LINE__);
        if (result != 0)
            return result;
        capacity = n;
    }
    CByteArray* bytes = new CByteArray();
    long filled = 0;
    while (result == 0 && filled < n) {
        if (filled == bytes->GetLength()) {
            long grown = filled == 0 ? capacity : (filled > n / 2 ? n : 2 * filled);
            if (!bytes->SetSize(grown, false)) {
                result = DSREPORT(kFile, __LINE__, SYSTEM_MEMORYLOW);
                break;
            }
        }
        long got = 0;
        result = ReadInto(bytes, filled, bytes->GetLength() - filled, &got);
        if (result == 0 && got < 1)
            result = DSREPORT(kFile, __LINE__, STREAM_EOF);
        if (result == 0)
            filled += got;
    }
    if (result != 0) {
        delete bytes;
        return result;
    }
    *array = bytes;
    return 0;
}

DSRESULT CDataInputStream::ReadFully(CByteArray* array)
{
    if (array == nullptr)
        return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    return ReadFully(array, 0, array->GetLength());
}

DSRESULT CDataInputStream::ReadFully(CByteArray* array, long offset, long len)
{
    if (array == nullptr)
        return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    if (offset < 0 || len < 0 || offset > array->GetLength() || len > array->GetLength() - offset)
        return DSREPORT(kFile, __LINE__, SYSTEM_INDEXOUTOFRANGE);
    while (len > 0) {
        long got = 0;
        DSRESULT result = ReadInto(array, offset, len, &got);
        if (result != 0)
            return result;
        if (got < 1)
            return DSREPORT(kFile, __LINE__, STREAM_EOF);
        offset += got;
        len -= got;
    }
    return 0;
}
