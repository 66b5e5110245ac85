// Copies, constants, comparison, increments and the yield call.
#include "common/ct.h"
#include "common/husw_mem.h"
#include "z/z.h"

void z_yield(const CryptoYieldContext* yield)
{
    if (yield && yield->tag == WRX57_YIELD_TAG && yield->callback)
        yield->callback(yield->userValue);
}

uint32_t* z_allocWords(uint32_t words, CryptoGlobalContext* ctx)
{
    uint32_t* p = (uint32_t*)husw_malloc((size_t)words * 4, ctx);
    if (p)
        husw_memset(p, 0, (size_t)words * 4, ctx);
    return p;
}

void z_freeWords(uint32_t* p, uint32_t words, CryptoGlobalContext* ctx)
{
    if (!p)
        return;
    husw_memset(p, 0, (size_t)words * 4, ctx);
    husw_free(p, ctx);
}

// From the top word down; the first word that differs decides, and the
// words below it are read all the same.
int husw_ZCompare(uint32_t lenA, const uint32_t* a, uint32_t lenB, const uint32_t* b)
{
    uint32_t greater = 0, less = 0;
    for (uint32_t i = lenA > lenB ? lenA : lenB; i-- > 0;) {
        const uint32_t x = i < lenA ? a[i] : 0, y = i < lenB ? b[i] : 0;
        const uint32_t open = ct_not(greater | less);
        greater |= open & ct_gt(x, y);
        less |= open & ct_lt(x, y);
    }
    return (int)greater - (int)less;
}

void z_copy(uint32_t len, const uint32_t* src, uint32_t* dst)
{
    for (uint32_t i = 0; i < len; ++i)
        dst[i] = src[i];
}

void z_setToZero(uint32_t len, uint32_t* a)
{
    for (uint32_t i = 0; i < len; ++i)
        a[i] = 0;
}

void z_setToUnity(uint32_t len, uint32_t* a)
{
    z_setToZero(len, a);
    if (len > 0)
        a[0] = 1;
}

int z_isZero(uint32_t len, const uint32_t* a)
{
    uint32_t any = 0;
    for (uint32_t i = 0; i < len; ++i)
        any |= a[i];
    return (int)ct_eq0(any);
}

int z_isUnity(uint32_t len, const uint32_t* a)
{
    if (len == 0)
        return 0;
    return (int)(ct_eq(a[0], 1) & (uint32_t)z_isZero(len - 1, a + 1));
}

// Forms a + 1 word by word instead of incrementing a in place, so a may be
// read-only.
int z_isOneLess(uint32_t len, const uint32_t* a, const uint32_t* b)
{
    uint32_t carry = 1;
    for (uint32_t i = 0; i < len; ++i) {
        uint32_t s = a[i] + carry;
        carry = s < carry;
        if (s != b[i])
            return 0;
    }
    return carry == 0;
}

// The carry (borrow) runs through every word, so the time is the length's.
uint32_t z_inc(uint32_t len, uint32_t* a)
{
    uint32_t carry = 1;
    for (uint32_t i = 0; i < len; ++i) {
        a[i] += carry;
        carry &= ct_eq0(a[i]);
    }
    return carry;
}

uint32_t z_dec(uint32_t len, uint32_t* a)
{
    uint32_t borrow = 1;
    for (uint32_t i = 0; i < len; ++i) {
        const uint32_t was = a[i];
        a[i] -= borrow;
        borrow &= ct_eq0(was);
    }
    return borrow;
}

void z_negate(uint32_t len, uint32_t* a)
{
    for (uint32_t i = 0; i < len; ++i)
        a[i] = ~a[i];
    z_inc(len, a);
}
