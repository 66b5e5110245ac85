// Bit lengths, bit reversal and in-place shifts of word arrays.
#include "common/ct.h"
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

// Bit length of one word (0 for 0) by halving with masks: no branch and no
// table on the value.
uint32_t WordBits(uint32_t w)
{
    uint32_t n = 0;
    for (uint32_t step = 16; step > 0; step /= 2) {
        const uint32_t up = ct_neq0(w >> step) * step;
        n += up;
        w >>= up;
    }
    return n + w;
}

}  // namespace

// Every word is read; the top nonzero word is picked by masks as the scan
// passes it.
uint32_t cmn_bitlengthGet(uint32_t len, const uint32_t* a, uint32_t* topBits)
{
    uint32_t found = 0, bits = 0, top = 0;
    for (uint32_t i = len; i-- > 0;) {
        const uint32_t w = a[i];
        const uint32_t here = ct_neq0(w) & ct_not(found);
        const uint32_t wb = WordBits(w);
        const uint32_t z = 32 - wb;  // 0..31 wherever it is used
        const uint32_t below = i > 0 ? a[i - 1] : 0;
        // below >> (32 - z) without the undefined shift by 32 when z is 0.
        const uint32_t aligned = i == 0 ? w : (w << (z & 31)) | ((below >> 1) >> (31 - (z & 31)));
        bits = ct_mux(here, 32 * i + wb, bits);
        top = ct_mux(here, aligned, top);
        found |= here;
    }
    if (topBits)
        *topBits = top;
    return bits;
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
