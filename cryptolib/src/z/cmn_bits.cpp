// Bit lengths, bit reversal and in-place shifts of word arrays.
#include "z/z.h"

namespace {

const uint8_t byterev[256] = {
#define R2(n) n, n + 2 * 64, n + 1 * 64, n + 3 * 64
#define R4(n) R2(n), R2(n + 2 * 16), R2(n + 1 * 16), R2(n + 3 * 16)
#define R6(n) R4(n), R4(n + 2 * 4), R4(n + 1 * 4), R4(n + 3 * 4)
    R6(0), R6(2), R6(1), R6(3)
#undef R6
#undef R4
#undef R2
};

uint32_t LeadingZeros(uint32_t w)
{
    return w == 0 ? 32 : (uint32_t)__builtin_clz(w);
}

}  // namespace

uint32_t cmn_bitlengthGet(uint32_t len, const uint32_t* a, uint32_t* topBits)
{
    uint32_t i = len;
    while (i > 0 && a[i - 1] == 0)
        --i;
    if (i == 0) {
        if (topBits)
            *topBits = 0;
        return 0;
    }
    uint32_t top = a[i - 1];
    uint32_t z = LeadingZeros(top);
    if (topBits)
        *topBits = (i == 1 || z == 0) ? top : (top << z) | (a[i - 2] >> (32 - z));
    return 32 * (i - 1) + (32 - z);
}

void cmn_bitlengthSet(uint32_t len, uint32_t bits, uint32_t* a)
{
    if (len == 0 || bits == 0)
        return;
    uint32_t bit = (bits - 1) % 32;
    uint32_t& top = a[len - 1];
    uint32_t below = bit == 0 ? 0 : top & ((1u << bit) - 1);
    top = below | (1u << bit);
}

uint32_t cmn_wordReverse(uint32_t w)
{
    return ((uint32_t)byterev[w & 0xFF] << 24) | ((uint32_t)byterev[(w >> 8) & 0xFF] << 16) |
           ((uint32_t)byterev[(w >> 16) & 0xFF] << 8) | byterev[w >> 24];
}

void cmn_reverseBits(uint32_t n, uint32_t* a)
{
    for (uint32_t i = 0; i < n / 2; ++i) {
        uint32_t low = a[i];
        a[i] = cmn_wordReverse(a[n - 1 - i]);
        a[n - 1 - i] = cmn_wordReverse(low);
    }
    if (n % 2 == 1)
        a[n / 2] = cmn_wordReverse(a[n / 2]);
}

// A count of 0 or of 32 and more leaves the words alone: a 32-bit value
// shifted by 32 is undefined in C++, and the two targets disagree on it.
void cmn_shiftLeft(uint32_t n, uint32_t bits, uint32_t* a)
{
    if (bits == 0 || bits >= 32 || n == 0)
        return;
    for (uint32_t i = n - 1; i > 0; --i)
        a[i] = (a[i] << bits) | (a[i - 1] >> (32 - bits));
    a[0] <<= bits;
}

void cmn_shiftRight(uint32_t n, uint32_t bits, uint32_t* a)
{
    if (bits == 0 || bits >= 32 || n == 0)
        return;
    for (uint32_t i = 0; i + 1 < n; ++i)
        a[i] = (a[i] >> bits) | (a[i + 1] << (32 - bits));
    a[n - 1] >>= bits;
}

uint32_t cmn_trailingZeros(uint32_t len, const uint32_t* a)
{
    uint32_t i = 0;
    while (i < len && a[i] == 0)
        ++i;
    return i == len ? 0 : 32 * i + (uint32_t)__builtin_ctz(a[i]);
}

void cmn_shiftLeftBits(uint32_t n, uint32_t count, uint32_t* a)
{
    uint32_t words = count / 32 < n ? count / 32 : n;
    for (uint32_t i = n; i-- > words;)
        a[i] = a[i - words];
    z_setToZero(words, a);
    cmn_shiftLeft(n, count % 32, a);
}

void cmn_shiftRightBits(uint32_t n, uint32_t count, uint32_t* a)
{
    uint32_t words = count / 32 < n ? count / 32 : n;
    for (uint32_t i = 0; i + words < n; ++i)
        a[i] = a[i + words];
    z_setToZero(words, a + n - words);
    cmn_shiftRight(n, count % 32, a);
}
