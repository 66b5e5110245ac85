#ifndef CORVANE_UTILS_SETTINGSCIPHER_H
#define CORVANE_UTILS_SETTINGSCIPHER_H

#include <stdint.h>

// Turns the values of settings that are stored encrypted into text of
// upper-case hexadecimal digits and back: XTEA on 64-bit blocks, each block
// by itself, under a key fixed in the code. Stored values can only be read
// with that same key, so it must never change.
//
// Stateless; every returned array is allocated with new[] and belongs to the
// caller.
class CSettingsCipher {
public:
    // The cipher text of `length` bytes: the bytes are padded with zeros to
    // whole blocks (always at least one zero byte). Null for a negative or
    // oversized length, or no data for a positive one.
    char* Encrypt(const char* data, int length) const;
    char* Encrypt(const char* text) const;

    // The deciphered bytes followed by one zero byte, their number in
    // *outLength when outLength is not null. Null (and *outLength untouched)
    // for null text, text shorter than 2 digits or of odd length. Characters
    // that are no hexadecimal digit read as 0. Only whole 8-byte blocks are
    // deciphered; bytes beyond the last whole block come back as decoded.
    char* Decrypt(const char* text, int length, int* outLength = nullptr) const;
    char* Decrypt(const char* text, int* outLength = nullptr) const;

    // One XTEA encryption or decryption (32 cycles) of the block {left, right}.
    static void XteaEncryptBlock(const uint32_t in[2], uint32_t out[2], const uint32_t key[4]);
    static void XteaDecryptBlock(const uint32_t in[2], uint32_t out[2], const uint32_t key[4]);

    // 2 * count upper-case digits and a terminating zero; null for a negative
    // count or no bytes for a positive one.
    static char* BytesToHex(const unsigned char* bytes, int count);
    // length / 2 bytes; null for null text, or text shorter than 2 characters
    // or of odd length.
    static unsigned char* HexToBytes(const char* text, int length);
    // '0'-'9', 'A'-'F', 'a'-'f' give 0-15, every other character 0.
    static int HexDigitValue(char c);
    // 0-15 give '0'-'9', 'A'-'F' (only the low four bits count).
    static char HexDigit(int value);
};

#endif
