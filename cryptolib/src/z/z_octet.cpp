// Conversions between big-endian octet strings and word arrays.
#include "z/z.h"

CryptoStatus octet2wxword(uint32_t octetLen, const uint8_t* octets, uint32_t wordLen,
                          uint32_t* words)
{
    uint32_t skip = 0;
    while (skip < octetLen && octets[skip] == 0)
        ++skip;
    uint32_t significant = octetLen - skip;
    uint32_t needed = significant / 4 + (significant % 4 != 0);
    if (needed > wordLen)
        return WRX57_E_OCTETS_TOO_LONG;

    for (uint32_t i = needed; i < wordLen; ++i)
        words[i] = 0;
    const uint8_t* p = octets + skip;
    uint32_t acc = 0;
    uint32_t index = needed;
    for (uint32_t i = 0; i < significant; ++i) {
        acc = (acc << 8) | p[i];
        uint32_t remaining = significant - i - 1;
        if (remaining % 4 == 0) {
            words[--index] = acc;
            acc = 0;
        }
    }
    return WRX57_OK;
}

uint32_t wxword2octet(uint32_t pad, uint32_t wordLen, const uint32_t* words, uint32_t capacity,
                      uint8_t* out)
{
    uint32_t bits = cmn_bitlengthGet(wordLen, words, nullptr);
    uint32_t significant = (bits + 7) / 8;
    uint32_t written = 0;

    if (pad && capacity > significant) {
        for (; written < capacity - significant; ++written)
            out[written] = 0;
    }
    // Only the most significant octets that fit when the capacity is short.
    uint32_t count = significant;
    if (count > capacity - written)
        count = capacity - written;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t octet = significant - 1 - i;  // octet index from the least significant end
        out[written++] = (uint8_t)(words[octet / 4] >> (8 * (octet % 4)));
    }
    // A zero value is written as one zero octet, but never past the capacity.
    if (written == 0 && wordLen != 0 && capacity != 0)
        out[written++] = 0;
    return written;
}
