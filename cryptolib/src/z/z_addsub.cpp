// Addition, subtraction and the one-row multiply-accumulate core.
#include "z/z.h"

uint32_t z_add(uint32_t sizeA, const uint32_t* a, uint32_t sizeB, const uint32_t* b, uint32_t* c)
{
    uint64_t carry = 0;
    for (uint32_t i = 0; i < sizeA; ++i) {
        carry += (uint64_t)a[i] + (i < sizeB ? b[i] : 0);
        c[i] = (uint32_t)carry;
        carry >>= 32;
    }
    return (uint32_t)carry;
}

uint32_t z_subtract(uint32_t sizeA, const uint32_t* a, uint32_t sizeB, const uint32_t* b,
                    uint32_t* c)
{
    uint32_t borrow = 0;
    for (uint32_t i = 0; i < sizeA; ++i) {
        uint64_t d = (uint64_t)a[i] - (i < sizeB ? b[i] : 0) - borrow;
        c[i] = (uint32_t)d;
        borrow = (uint32_t)(d >> 63);
    }
    return borrow;
}

void z_dmult(uint32_t x, uint32_t y, uint32_t* high, uint32_t* low)
{
    uint64_t p = (uint64_t)x * y;
    *high = (uint32_t)(p >> 32);
    *low = (uint32_t)p;
}

uint32_t z_scaleAccum(uint32_t n, const uint32_t* a, uint32_t s, uint32_t* c)
{
    uint64_t carry = 0;
    for (uint32_t j = 0; j < n; ++j) {
        carry += (uint64_t)a[j] * s + c[j];
        c[j] = (uint32_t)carry;
        carry >>= 32;
    }
    uint64_t top = (uint64_t)c[n] + carry;
    c[n] = (uint32_t)top;
    return (uint32_t)(top >> 32);
}
