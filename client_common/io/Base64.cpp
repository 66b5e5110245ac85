#include "Base64.h"

#include <glib.h>
#include <stdint.h>
#include <string.h>

#include "ByteArrayOutputStream.h"

namespace {

const char kFile[] = "io/Base64";
// Input bytes per run: 57 bytes give 76 characters.
const long kRunLength = 57;

// The 6-bit value of a character, -1 for the pad, 0 for anything outside the
// alphabet.
int CharacterValue(unsigned char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '-')
        return 63;
    if (c == '=')
        return -1;
    return 0;
}

}  // namespace

const char CBase64::pem_array[64] = {
    'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M', 'N', 'O', 'P',
    'Q', 'R', 'S', 'T', 'U', 'V', 'W', 'X', 'Y', 'Z', 'a', 'b', 'c', 'd', 'e', 'f',
    'g', 'h', 'i', 'j', 'k', 'l', 'm', 'n', 'o', 'p', 'q', 'r', 's', 't', 'u', 'v',
    'w', 'x', 'y', 'z', '0', '1', '2', '3', '4', '5', '6', '7', '8', '9', '+', '-'};

const char CBase64::standard_array[64] = {
    'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M', 'N', 'O', 'P',
    'Q', 'R', 'S', 'T', 'U', 'V', 'W', 'X', 'Y', 'Z', 'a', 'b', 'c', 'd', 'e', 'f',
    'g', 'h', 'i', 'j', 'k', 'l', 'm', 'n', 'o', 'p', 'q', 'r', 's', 't', 'u', 'v',
    'w', 'x', 'y', 'z', '0', '1', '2', '3', '4', '5', '6', '7', '8', '9', '+', '/'};

CBase64Encoder* CBase64Encoder::m_Instance = nullptr;

long CBase64::Decode(CByteArray* in, CByteArray** out)
{
    if (out)
        *out = nullptr;
    if (in == nullptr)
        return 0;

    long length = in->GetLength();
    unsigned char* text = in->GetWritableData();
    long decoded = 0;
    // Groups start before the last character, so a lone trailing character
    // is never a group of its own.
    for (long start = 0; start < length - 1; start += 4) {
        long present = length - start < 4 ? length - start : 4;
        uint32_t bits = 0;
        long pads = 4 - present;  // missing characters count as pads
        for (long i = 0; i < 4; ++i) {
            int value = i < present ? CharacterValue(text[start + i]) : -1;
            if (value < 0) {
                if (i < present)
                    ++pads;
                value = 0;
            }
            bits = (bits << 6) | static_cast<uint32_t>(value);
        }
        // A group of pads alone gives nothing rather than taking bytes back.
        long count = pads < 3 ? 3 - pads : 0;
        // Only the bytes that count are stored: a short trailing group must
        // not be written past the end of the text it was read from. The
        // decoded bytes never overtake the group being read.
        const unsigned char bytes[3] = {static_cast<unsigned char>(bits >> 16),
                                        static_cast<unsigned char>(bits >> 8),
                                        static_cast<unsigned char>(bits)};
        for (long i = 0; i < count; ++i)
            text[decoded + i] = bytes[i];
        decoded += count;
    }

    if (out) {
        *out = new CByteArray();
        (*out)->ReplaceAndCopyBytes(text, decoded);
    }
    return decoded;
}

void CBase64::Debug(const char* text)
{
    if (text && *text)
        g_debug("%s", text);
}

DSRESULT CBase64Encoder::CreateInstance()
{
    if (m_Instance == nullptr)
        m_Instance = new CBase64Encoder();
    return 0;
}

void CBase64Encoder::DestroyInstance()
{
    delete m_Instance;
    m_Instance = nullptr;
}

DSRESULT CBase64Encoder::Encode(CByteArray* in, CByteArray** out)
{
    if (out == nullptr)
        return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    *out = nullptr;
    long length = in ? in->GetLength() : 0;
    // Only a first capacity: the buffer grows when the text needs more.
    int64_t capacity = length > 0 ? static_cast<int64_t>(length) * 4 / 3 + 4 : 4;
    CByteArrayOutputStream buffer(static_cast<long>(capacity < INT32_MAX ? capacity : INT32_MAX));
    DSRESULT result = length > 0 ? EncodeTo(in->GetData(), length, &buffer) : 0;
    if (result != 0)
        return result;
    *out = buffer.ToByteArray();
    return 0;
}

DSRESULT CBase64Encoder::EncodeTo(const unsigned char* data, long len, COutputStream* out,
                                  CBase64::Alphabet alphabet)
{
    if (len <= 0)
        return 0;
    if (data == nullptr || out == nullptr)
        return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);

    const char* table =
        alphabet == CBase64::Alphabet::Standard ? CBase64::standard_array : CBase64::pem_array;
    for (long run = 0; run < len; run += kRunLength) {
        long runEnd = run + kRunLength < len ? run + kRunLength : len;
        for (long i = run; i < runEnd; i += 3) {
            long n = runEnd - i < 3 ? runEnd - i : 3;
            unsigned b0 = data[i];
            unsigned b1 = n > 1 ? data[i + 1] : 0;
            unsigned b2 = n > 2 ? data[i + 2] : 0;
            char group[4] = {
                table[b0 >> 2],
                table[((b0 & 3) << 4) | (b1 >> 4)],
                n > 1 ? table[((b1 & 15) << 2) | (b2 >> 6)] : '=',
                n > 2 ? table[b2 & 63] : '=',
            };
            DSRESULT result = out->Write(group, 4);
            if (result != 0)
                return result;
            out->AddToCount(n);
        }
    }
    return 0;
}
