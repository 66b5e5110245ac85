// Copies, constants, comparison, increments and the yield call.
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

int husw_ZCompare(uint32_t lenA, const uint32_t* a, uint32_t lenB, const uint32_t* b)
{
    for (uint32_t i = lenA; i > lenB; --i) {
        if (a[i - 1] != 0)
            return 1;
    }
    for (uint32_t i = lenB; i > lenA; --i) {
        if (b[i - 1] != 0)
            return -1;
    }
    for (uint32_t i = lenA < lenB ? lenA : lenB; i > 0; --i) {
        if (a[i - 1] != b[i - 1])
            return a[i - 1] > b[i - 1] ? 1 : -1;
    }
    return 0;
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
    for (uint32_t i = 0; i < len; ++i) {
        if (a[i] != 0)
            return 0;
    }
    return 1;
}

int z_isUnity(uint32_t len, const uint32_t* a)
{
    return len > 0 && a[0] == 1 && z_isZero(len - 1, a + 1);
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

uint32_t z_inc(uint32_t len, uint32_t* a)
{
    for (uint32_t i = 0; i < len; ++i) {
        if (++a[i] != 0)
            return 0;
    }
    return 1;
}

uint32_t z_dec(uint32_t len, uint32_t* a)
{
    for (uint32_t i = 0; i < len; ++i) {
        if (a[i]-- != 0)
            return 0;
    }
    return 1;
}

void z_negate(uint32_t len, uint32_t* a)
{
    for (uint32_t i = 0; i < len; ++i)
        a[i] = ~a[i];
    z_inc(len, a);
}
