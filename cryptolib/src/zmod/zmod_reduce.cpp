// Reduction modulo the record's modulus.
#include "common/ct.h"
#include "zmod/zmod.h"
#include "zmod/zmod_arith.h"
#include "zmod/zmod_hooks.h"

namespace {

// x (len words) -= (q m) << shift, the shifted product formed word by word
// as it is subtracted, so no scratch is needed. The caller guarantees the
// shifted product is not above x.
void SubtractShiftedMultiple(uint32_t len, uint32_t* x, const uint32_t* m, uint32_t k, uint32_t q,
                             uint32_t shift)
{
    uint32_t ws = shift / 32, bs = shift % 32;
    uint32_t carry = 0, prev = 0, borrow = 0;
    for (uint32_t j = 0; ws + j < len && j <= k + 1; ++j) {
        uint32_t word = 0;
        if (j < k) {
            uint64_t t = (uint64_t)q * m[j] + carry;
            word = (uint32_t)t;
            carry = (uint32_t)(t >> 32);
        } else if (j == k) {
            word = carry;
        }
        uint32_t shifted = bs ? (word << bs) | (prev >> (32 - bs)) : word;
        prev = word;
        uint64_t d = (uint64_t)x[ws + j] - shifted - borrow;
        x[ws + j] = (uint32_t)d;
        borrow = (uint32_t)(d >> 63);
    }
    for (uint32_t i = ws + k + 2; borrow && i < len; ++i)
        borrow = x[i]-- == 0;
}

}  // namespace

// Each round estimates a quotient from the top 32 bits of x and the top 16
// bits of m plus one, which never overshoots, and subtracts that multiple of
// m aligned under x's top: about 15 leading bits of x vanish per round, with
// no multi-word division.
CryptoStatus husw_ZmodWordReduce(const ZmodParams* p, uint32_t len, uint32_t* x, uint32_t*,
                                 CryptoGlobalContext*)
{
    const uint32_t k = p->k, bitsM = p->bits;
    const uint32_t* m = p->modulus;
    uint32_t z = 32 * k - bitsM;
    uint32_t top16 = z <= 16 ? m[k - 1] >> (16 - z)
                             : (m[k - 1] << (z - 16)) | (m[k - 2] >> (48 - z));
    uint32_t divisor = top16 + 1;  // at most 0x10000

    for (;;) {
        uint32_t t;
        uint32_t bitsX = cmn_bitlengthGet(len, x, &t);
        if (bitsX < bitsM || (bitsX == bitsM && husw_ZCompare(len, x, k, m) < 0))
            break;
        uint32_t delta = bitsX - bitsM;
        if (delta == 0) {
            z_subtract(len, x, k, m, x);
            break;
        }
        uint32_t q = divisor == 0x10000 ? t >> 16 : t / divisor;
        if (delta <= 15)
            q >>= 16 - delta;
        if (q == 0)
            q = 1;
        SubtractShiftedMultiple(len, x, m, k, q, delta > 16 ? delta - 16 : 0);
    }
    for (uint32_t i = k; i < len; ++i)
        x[i] = 0;
    return WRX57_OK;
}

CryptoStatus zmod_reduce(const ZmodParams* p, uint32_t len, uint32_t* x, uint32_t* scratch,
                         CryptoGlobalContext* ctx)
{
    if (auto hook = ZMOD_HOOK(ctx, ZmodReduceHook, zmodReduce))
        return hook(p, len, x, scratch, ctx);
    return zmod_sw_reduce(p, len, x, scratch, ctx);
}

uint32_t zmod_ctReduceWords(const ZmodParams* p)
{
    return zmod_montScratchWords(p) + 3 * zmod_words(p);
}

// r = a + b mod m for a, b below m (k words each; r may be a or b): the sum,
// then m subtracted, the difference kept when the sum reached m.
void zmod_addMod(const ZmodParams* p, const uint32_t* a, const uint32_t* b, uint32_t* r)
{
    const uint32_t k = p->k;
    uint32_t carry = z_add(k, a, k, b, r);
    uint32_t borrow = 0;
    for (uint32_t i = 0; i < k; ++i) {
        const uint64_t d = (uint64_t)r[i] - p->modulus[i] - borrow;
        borrow = (uint32_t)(d >> 63);
    }
    const uint32_t take = carry | ct_not(borrow);
    borrow = 0;
    for (uint32_t i = 0; i < k; ++i) {
        const uint64_t d = (uint64_t)r[i] - p->modulus[i] - borrow;
        borrow = (uint32_t)(d >> 63);
        r[i] = ct_mux(take, (uint32_t)d, r[i]);
    }
}

// Horner's rule over k-word chunks from the top, in Montgomery form:
// acc <- acc R + c R, with c R = c * R^2 / R and acc R = acc * R^2 / R as
// Montgomery products (a chunk is below R, so each product is in range),
// then one product by 1 leaves Montgomery form. Only lengths steer the work.
void zmod_ctReduce(const ZmodParams* p, uint32_t len, uint32_t* x, uint32_t* work)
{
    const uint32_t k = p->k, kk = zmod_words(p);
    if (len <= k && p->bits == 32 * k) {
        // Below 2^(32k) < 2m when m fills its top word (RSA moduli and
        // factors): one masked subtraction.
        uint32_t* v = work;
        z_setToZero(kk, v);
        z_copy(len, x, v);
        const uint32_t borrow = z_subtract(k, v, k, p->modulus, v);
        for (uint32_t i = 0; i < len; ++i)
            x[i] = ct_mux(borrow, x[i], v[i]);
        z_setToZero(kk, work);
        return;
    }
    uint32_t* acc = work;
    uint32_t* chunk = acc + kk;
    uint32_t* unity = chunk + kk;
    uint32_t* mont = unity + kk;
    z_setToZero(kk, acc);
    z_setToUnity(kk, unity);
    const uint32_t chunks = len == 0 ? 0 : (len + k - 1) / k;
    for (uint32_t c = chunks; c-- > 0;) {
        z_setToZero(kk, chunk);
        const uint32_t from = c * k, count = len - from < k ? len - from : k;
        z_copy(count, x + from, chunk);
        zmod_sw_multiplyMont(p, chunk, p->rSquared, chunk, mont, nullptr);
        if (c + 1 != chunks)
            zmod_sw_multiplyMont(p, acc, p->rSquared, acc, mont, nullptr);
        zmod_addMod(p, acc, chunk, acc);
    }
    zmod_sw_multiplyMont(p, acc, unity, acc, mont, nullptr);
    z_setToZero(len, x);
    z_copy(len < k ? len : k, acc, x);
    z_setToZero(zmod_ctReduceWords(p), work);
}

// Words above k+1 are folded down from the top with P = 2^(32(k+1)) mod m:
// word i is worth x[i] P 2^(32(i-k-1)). What is left takes the word
// reduction. Odd moduli take the constant-time reduction instead.
CryptoStatus zmod_sw_reduce(const ZmodParams* p, uint32_t len, uint32_t* x, uint32_t* scratch,
                            CryptoGlobalContext* ctx)
{
    if (p->mPrime) {
        return zmod_withWork(zmod_ctReduceWords(p), ctx, [&](uint32_t* work) {
            zmod_ctReduce(p, len, x, work);
            return WRX57_OK;
        });
    }
    const uint32_t k = p->k;
    for (uint32_t i = len; i-- > k + 1;) {
        uint32_t t = x[i];
        x[i] = 0;
        if (t == 0)
            continue;
        uint32_t* window = x + i - k - 1;  // words i-k-1 .. i-1
        uint32_t carry = z_scaleAccum(k, p->fold, t, window);
        // A carry out of word i-1 is worth 2^(32 i), which is P one fold lower.
        while (carry)
            carry = z_add(k + 1, window, k, p->fold, window);
    }
    return husw_ZmodWordReduce(p, len < k + 1 ? len : k + 1, x, scratch, ctx);
}
