// Stand-in for the integer layer until they are merged.
#include "ff/ff_deps.h"

#include <string.h>

uint32_t z_add(uint32_t sizeA, const uint32_t* a, uint32_t sizeB, const uint32_t* b, uint32_t* c)
{
    uint64_t carry = 0;
    for (uint32_t i = 0; i < sizeA; i++) {
        carry += a[i];
        if (i < sizeB)
            carry += b[i];
        c[i] = (uint32_t)carry;
        carry >>= 32;
    }
    return (uint32_t)carry;
}

uint32_t z_subtract(uint32_t sizeA, const uint32_t* a, uint32_t sizeB, const uint32_t* b,
                    uint32_t* c)
{
    uint32_t borrow = 0;
    for (uint32_t i = 0; i < sizeA; i++) {
        uint64_t d = (uint64_t)a[i] - (i < sizeB ? b[i] : 0) - borrow;
        c[i] = (uint32_t)d;
        borrow = (uint32_t)(d >> 63);
    }
    return borrow;
}

uint32_t z_scaleAccum(uint32_t n, const uint32_t* a, uint32_t s, uint32_t* c)
{
    uint64_t carry = 0;
    for (uint32_t i = 0; i < n; i++) {
        carry += (uint64_t)a[i] * s + c[i];
        c[i] = (uint32_t)carry;
        carry >>= 32;
    }
    carry += c[n];
    c[n] = (uint32_t)carry;
    return (uint32_t)(carry >> 32);
}

CryptoStatus z_multSameSize(uint32_t n, const uint32_t* a, const uint32_t* b, uint32_t sizeC,
                            uint32_t* c)
{
    uint32_t t[64] = {0};
    for (uint32_t i = 0; i < n; i++)
        z_scaleAccum(n, b, a[i], t + i);
    memcpy(c, t, sizeC * 4);
    return 0;
}

CryptoStatus z_square(uint32_t n, const uint32_t* a, uint32_t sizeC, uint32_t* c)
{
    return z_multSameSize(n, a, a, sizeC, c);
}

void cmn_shiftLeft(uint32_t n, uint32_t bits, uint32_t* w)
{
    if (bits == 0 || bits >= 32)
        return;
    for (uint32_t i = n; i-- > 0;)
        w[i] = (w[i] << bits) | (i ? w[i - 1] >> (32 - bits) : 0);
}

void cmn_shiftRight(uint32_t n, uint32_t bits, uint32_t* w)
{
    if (bits == 0 || bits >= 32)
        return;
    for (uint32_t i = 0; i < n; i++)
        w[i] = (w[i] >> bits) | (i + 1 < n ? w[i + 1] << (32 - bits) : 0);
}

uint32_t wxword2octet(uint32_t pad, uint32_t count, const uint32_t* w, uint32_t capacity,
                      uint8_t* out)
{
    uint32_t sig = count * 4;
    while (sig > 0 && ((w[(sig - 1) / 4] >> (8 * ((sig - 1) % 4))) & 0xFF) == 0)
        sig--;
    uint32_t n = 0;
    if (pad && capacity > sig)
        while (n < capacity - sig)
            out[n++] = 0;
    for (uint32_t i = sig; i-- > 0 && n < capacity;)
        out[n++] = (uint8_t)(w[i / 4] >> (8 * (i % 4)));
    if (count != 0 && n == 0)
        out[n++] = 0;
    return n;
}
