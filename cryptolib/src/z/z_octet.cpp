// Conversions between big-endian octet strings and word arrays.
#include "common/ct.h"
#include "z/z.h"

// Every octet is read and placed by its position alone, so the count of
// leading zero octets of a key steers nothing; octets beyond the words must
// all be zero, and only that answer is public.
CryptoStatus octet2wxword(uint32_t octetLen, const uint8_t* octets, uint32_t wordLen,
                          uint32_t* words)
{
    const uint32_t fit = octetLen < 4 * wordLen ? octetLen : 4 * wordLen;
    uint32_t beyond = 0;
    for (uint32_t i = 0; i + fit < octetLen; ++i)
        beyond |= octets[i];
    if (ct_declassify_word(beyond) != 0)
        return WRX57_E_OCTETS_TOO_LONG;
    for (uint32_t i = 0; i < wordLen; ++i)
        words[i] = 0;
    for (uint32_t pos = 0; pos < fit; ++pos)
        words[pos / 4] |= (uint32_t)octets[octetLen - 1 - pos] << (8 * (pos % 4));
    return WRX57_OK;
}

// A padded value that fits is written octet by octet from its position
// alone, so the value's length shows nowhere (shared secrets and results
// leave this way); otherwise the octet count written is the caller's answer
// and public.
uint32_t wxword2octet(uint32_t pad, uint32_t wordLen, const uint32_t* words, uint32_t capacity,
                      uint8_t* out)
{
    uint32_t bits = cmn_bitlengthGet(wordLen, words, nullptr);
    if (pad && capacity != 0 && ct_declassify_word((bits + 7) / 8 <= capacity)) {
        for (uint32_t j = 0; j < capacity; ++j) {
            const uint32_t octet = capacity - 1 - j;  // from the least significant end
            out[j] = octet / 4 < wordLen ? (uint8_t)(words[octet / 4] >> (8 * (octet % 4))) : 0;
        }
        return capacity;
    }
    uint32_t significant = ct_declassify_word((bits + 7) / 8);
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
