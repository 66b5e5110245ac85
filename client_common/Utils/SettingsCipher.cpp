#include "SettingsCipher.h"

#include <limits.h>
#include <string.h>

namespace {

const uint32_t kDelta = 0x9E3779B9u;
const int kCycles = 32;
const uint32_t kFinalSum = kDelta * kCycles;  // 0xC6EF3720
const int kBlockSize = 8;

// Every stored encrypted setting depends on these four words: never change
// them. They are written into the caller's block at run time so that no key
// table sits in the data of the program.
void LoadKey(uint32_t key[4])
{
    key[0] = 0x7C4E91A3u;
    key[1] = 0x2DB86F05u;
    key[2] = 0xE1935C7Au;
    key[3] = 0x4A0F26D8u;
}

uint32_t ReadBigEndian(const unsigned char* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

void WriteBigEndian(uint32_t word, unsigned char* p)
{
    p[0] = static_cast<unsigned char>(word >> 24);
    p[1] = static_cast<unsigned char>(word >> 16);
    p[2] = static_cast<unsigned char>(word >> 8);
    p[3] = static_cast<unsigned char>(word);
}

// Enciphers or deciphers the whole 8-byte blocks of buffer in place; a tail
// shorter than a block is left as it is.
void TransformBlocks(unsigned char* buffer, int length, bool encrypt)
{
    uint32_t key[4];
    LoadKey(key);
    for (int offset = 0; length - offset >= kBlockSize; offset += kBlockSize) {
        uint32_t in[2] = {ReadBigEndian(buffer + offset), ReadBigEndian(buffer + offset + 4)};
        uint32_t out[2];
        if (encrypt)
            CSettingsCipher::XteaEncryptBlock(in, out, key);
        else
            CSettingsCipher::XteaDecryptBlock(in, out, key);
        WriteBigEndian(out[0], buffer + offset);
        WriteBigEndian(out[1], buffer + offset + 4);
    }
    memset(key, 0, sizeof key);
}

}  // namespace

void CSettingsCipher::XteaEncryptBlock(const uint32_t in[2], uint32_t out[2], const uint32_t key[4])
{
    uint32_t v0 = in[0], v1 = in[1], sum = 0;
    for (int i = 0; i < kCycles; ++i) {
        v0 += (((v1 << 4) ^ (v1 >> 5)) + v1) ^ (sum + key[sum & 3]);
        sum += kDelta;
        v1 += (((v0 << 4) ^ (v0 >> 5)) + v0) ^ (sum + key[(sum >> 11) & 3]);
    }
    out[0] = v0;
    out[1] = v1;
}

void CSettingsCipher::XteaDecryptBlock(const uint32_t in[2], uint32_t out[2], const uint32_t key[4])
{
    uint32_t v0 = in[0], v1 = in[1], sum = kFinalSum;
    for (int i = 0; i < kCycles; ++i) {
        v1 -= (((v0 << 4) ^ (v0 >> 5)) + v0) ^ (sum + key[(sum >> 11) & 3]);
        sum -= kDelta;
        v0 -= (((v1 << 4) ^ (v1 >> 5)) + v1) ^ (sum + key[sum & 3]);
    }
    out[0] = v0;
    out[1] = v1;
}

char* CSettingsCipher::Encrypt(const char* data, int length) const
{
    // The padded length and its text (two digits a byte) must fit an int.
    if (length < 0 || length > INT_MAX / 2 - 4 * kBlockSize || (data == nullptr && length > 0))
        return nullptr;

    int blocks = (length / 4 + 1) / 2 + 1;
    int padded = blocks * kBlockSize;
    unsigned char* buffer = new unsigned char[padded]();
    if (length > 0)
        memcpy(buffer, data, length);
    TransformBlocks(buffer, padded, true);
    char* text = BytesToHex(buffer, padded);
    delete[] buffer;
    return text;
}

char* CSettingsCipher::Encrypt(const char* text) const
{
    if (text == nullptr)
        return nullptr;
    size_t length = strlen(text);
    return length > INT_MAX ? nullptr : Encrypt(text, static_cast<int>(length));
}

char* CSettingsCipher::Decrypt(const char* text, int length, int* outLength) const
{
    unsigned char* bytes = HexToBytes(text, length);
    if (bytes == nullptr)
        return nullptr;

    int count = length / 2;
    TransformBlocks(bytes, count, false);
    char* result = new char[count + 1];
    memcpy(result, bytes, count);
    result[count] = '\0';
    delete[] bytes;
    if (outLength != nullptr)
        *outLength = count;
    return result;
}

char* CSettingsCipher::Decrypt(const char* text, int* outLength) const
{
    if (text == nullptr)
        return nullptr;
    size_t length = strlen(text);
    return length > INT_MAX ? nullptr : Decrypt(text, static_cast<int>(length), outLength);
}

char* CSettingsCipher::BytesToHex(const unsigned char* bytes, int count)
{
    if (count < 0 || count > (INT_MAX - 1) / 2 || (bytes == nullptr && count > 0))
        return nullptr;
    char* text = new char[2 * count + 1];
    for (int i = 0; i < count; ++i) {
        text[2 * i] = HexDigit(bytes[i] >> 4);
        text[2 * i + 1] = HexDigit(bytes[i]);
    }
    text[2 * count] = '\0';
    return text;
}

unsigned char* CSettingsCipher::HexToBytes(const char* text, int length)
{
    if (text == nullptr || length < 2 || length % 2 != 0)
        return nullptr;
    int count = length / 2;
    unsigned char* bytes = new unsigned char[count];
    for (int i = 0; i < count; ++i)
        bytes[i] = static_cast<unsigned char>((HexDigitValue(text[2 * i]) << 4) | HexDigitValue(text[2 * i + 1]));
    return bytes;
}

int CSettingsCipher::HexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return 0;
}

char CSettingsCipher::HexDigit(int value)
{
    return "0123456789ABCDEF"[value & 0xF];
}
