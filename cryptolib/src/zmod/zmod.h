// Arithmetic modulo one fixed modulus m, on the integers of z.h, and modular
// exponentiation. A ZmodParams record is built once per modulus; every
// operation takes it. Operands and results are k'-word arrays (k' = the
// modulus word count k rounded up to even), values below m zero-padded,
// unless a declaration says otherwise.
//
// Each public entry point first offers its work to the matching arithmetic
// hook of the context, when one is set, and otherwise runs the library's own
// routine (the zmod_sw_ functions).
#ifndef CORVANE_CRYPTOLIB_ZMOD_H
#define CORVANE_CRYPTOLIB_ZMOD_H

#include <stdint.h>

#include "z/z.h"

enum : uint32_t { ZMOD_PARAMS_TAG = 0x8102 };

// The per-modulus record, one allocation through the context, never changed
// after creation. Nothing outside the library sees its bytes.
struct ZmodParams {
    uint32_t tag;         // ZMOD_PARAMS_TAG
    uint32_t k;           // significant words of m
    uint32_t bits;        // exact bit length of m
    uint32_t* modulus;    // m in k' words
    uint32_t* fold;       // P = 2^(32(k+1)) mod m, k'+1 words
    uint32_t* mPrime;     // -m^-1 mod 2^(32k) in k' words; null for even m
    uint32_t* rSquared;   // R^2 mod m with R = 2^(32k), k' words; null for even m
    ZMultFn multiply;     // k'-word product routine
    ZSqrFn square;        // k'-word square routine
    void* hookState;      // owned by the context's arithmetic hooks; null if unused
};

// k rounded up to even: the working length of every operand.
inline uint32_t zmod_words(const ZmodParams* p)
{
    return p->k + (p->k & 1);
}

// ---- Records ----------------------------------------------------------------

// Record with Montgomery constants for an odd modulus of ceil(bitSize/32)
// words. 0xE129 when bitSize or the true bit length is below 128 (*out left
// alone); otherwise *out is nulled first: 0xFB02 for an even m, 0xF001.
CryptoStatus zmod_paramsCreateOdd(uint32_t bitSize, const uint32_t* m, ZmodParams** out,
                                  CryptoGlobalContext* ctx);
// Record for any modulus, even ones included (odd ones get the Montgomery
// constants too, so every method works on every record). Same size rule;
// then the params-created hook, whose failure undoes the record.
CryptoStatus zmod_paramsCreateGen(uint32_t bitSize, const uint32_t* m, ZmodParams** out,
                                  CryptoGlobalContext* ctx);
// Releases the hook state, clears and frees the record, nulls *pp. 0xE101
// when pp or *pp is null.
CryptoStatus zmod_paramsDestroy(ZmodParams** pp, CryptoGlobalContext* ctx);

// ---- Reduction ------------------------------------------------------------------

// x (len <= k+1 words) = x mod m in place; words from k up are zeroed. The
// scratch is not needed and may be null. VT.
CryptoStatus husw_ZmodWordReduce(const ZmodParams* p, uint32_t len, uint32_t* x,
                                 uint32_t* scratch, CryptoGlobalContext* ctx);
// x (any length) = x mod m in place; words from k up are zeroed. CT for a
// record with Montgomery constants (odd moduli, the modulus itself may be
// secret), VT for an even modulus. The scratch is not needed and may be
// null; 0xF001 only for moduli above 4096 bits, whose work area is taken
// from the context.
CryptoStatus zmod_reduce(const ZmodParams* p, uint32_t len, uint32_t* x, uint32_t* scratch,
                         CryptoGlobalContext* ctx);
CryptoStatus zmod_sw_reduce(const ZmodParams* p, uint32_t len, uint32_t* x, uint32_t* scratch,
                            CryptoGlobalContext* ctx);

// ---- Products -------------------------------------------------------------------

// result = a b mod m for a and b below 2^(32k), fully reduced. CT for a
// record with Montgomery constants (two Montgomery products), VT for an even
// modulus. scratch: 2k' words, or null to have it allocated (0xF001).
// result may be a or b.
CryptoStatus zmod_multiply(const ZmodParams* p, const uint32_t* a, const uint32_t* b,
                           uint32_t* result, uint32_t* scratch, CryptoGlobalContext* ctx);
CryptoStatus zmod_sw_multiply(const ZmodParams* p, const uint32_t* a, const uint32_t* b,
                              uint32_t* result, uint32_t* scratch, CryptoGlobalContext* ctx);
CryptoStatus zmod_square(const ZmodParams* p, const uint32_t* a, uint32_t* result,
                         uint32_t* scratch, CryptoGlobalContext* ctx);
// Montgomery products, result = a b R^-1 mod m (CT). scratch:
// zmod_montScratchWords(p) words, or null to have it allocated. result may
// be a or b. 0xFB02 for a record without Montgomery constants.
CryptoStatus zmod_multiplyMont(const ZmodParams* p, const uint32_t* a, const uint32_t* b,
                               uint32_t* result, uint32_t* scratch, CryptoGlobalContext* ctx);
CryptoStatus zmod_sw_multiplyMont(const ZmodParams* p, const uint32_t* a, const uint32_t* b,
                                  uint32_t* result, uint32_t* scratch, CryptoGlobalContext* ctx);
CryptoStatus zmod_squareMont(const ZmodParams* p, const uint32_t* a, uint32_t* result,
                             uint32_t* scratch, CryptoGlobalContext* ctx);
// Scratch words of one Montgomery product.
inline uint32_t zmod_montScratchWords(const ZmodParams* p)
{
    return 2 * zmod_words(p) + 7;
}

// ---- Inversion (VT) -------------------------------------------------------------

// result (k' words) = a^-1 mod m for any a (lenA words) and any m.
// 0xFB02 with result zero when a is 0 mod m or shares a factor with m.
CryptoStatus zmod_invert(const ZmodParams* p, uint32_t lenA, const uint32_t* a,
                         uint32_t* result, const CryptoYieldContext* yield,
                         CryptoGlobalContext* ctx);
CryptoStatus zmod_sw_invert(const ZmodParams* p, uint32_t lenA, const uint32_t* a,
                            uint32_t* result, const CryptoYieldContext* yield,
                            CryptoGlobalContext* ctx);
// result (k words) = a^-1 mod m for an odd m of k words (zero words above
// its top allowed) and a of lenA <= k words (a may exceed m). scratch: 4k+2 words or null (allocated). 0xFB02, result zero,
// when gcd(a, m) != 1.
CryptoStatus izmod_invWrapper(uint32_t lenA, const uint32_t* a, uint32_t k, const uint32_t* m,
                              uint32_t* result, uint32_t* scratch,
                              const CryptoYieldContext* yield, CryptoGlobalContext* ctx);
// Almost inverse: with v (k words, the operand, below m) and s (three k-word
// areas), returns j >= 0 and leaves a^-1 2^j mod m in v; -1 when a has no
// inverse.
int32_t izmod_invCore(uint32_t k, uint32_t* v, const uint32_t* m, uint32_t* s,
                      const CryptoYieldContext* yield);
// result (k' words) = 65537^-1 mod m for any m; 0xFB02, result zero, when
// 65537 divides m.
CryptoStatus zmod_F4Inverse(const ZmodParams* p, uint32_t* result, CryptoGlobalContext* ctx);

// ---- Exponentiation -------------------------------------------------------------

// result = base^exp mod m, normal form. The base may have any length; the
// exponent is treated as secret (fixed 4-bit windows, constant-time table
// reads, Montgomery products) unless it has at most 32 significant bits,
// when it goes to zmod_expoShort. The context's Montgomery-exponentiation
// hook runs instead when set.
CryptoStatus zmod_expoMont(const ZmodParams* p, uint32_t baseLen, const uint32_t* base,
                           uint32_t expLen, const uint32_t* exp, uint32_t* result,
                           const CryptoYieldContext* yield, CryptoGlobalContext* ctx);
CryptoStatus zmod_sw_expoMont(const ZmodParams* p, uint32_t baseLen, const uint32_t* base,
                              uint32_t expLen, const uint32_t* exp, uint32_t* result,
                              const CryptoYieldContext* yield, CryptoGlobalContext* ctx);
// The same for an exponent that is secret down to its length (private
// keys): the windows run over all expLen words, with no short-exponent
// path, so nothing but expLen shows. The same hook runs when set.
CryptoStatus zmod_expoMontSecret(const ZmodParams* p, uint32_t baseLen, const uint32_t* base,
                                 uint32_t expLen, const uint32_t* exp, uint32_t* result,
                                 const CryptoYieldContext* yield, CryptoGlobalContext* ctx);
// result = base^e mod m for a public one-word exponent (VT); e = 0 gives 1.
CryptoStatus zmod_expoShort(const ZmodParams* p, uint32_t baseLen, const uint32_t* base,
                            uint32_t e, uint32_t* result, CryptoGlobalContext* ctx);
// result = 2^exp mod m for a public exponent (VT); exp = 0 gives 1.
CryptoStatus zmod_expoBase2(const ZmodParams* p, uint32_t expLen, const uint32_t* exp,
                            uint32_t* result, const CryptoYieldContext* yield,
                            CryptoGlobalContext* ctx);

// Fixed-base comb tables, owned by the caller: word 0 is the exponent bit
// capacity t' (t rounded up to even, or to a multiple of four for the
// two-dimensional table), then the entries in normal form.
inline uint32_t zmod_combTableWords(const ZmodParams* p)
{
    return 1 + 2 * zmod_words(p);
}
inline uint32_t zmod_comb2DTableWords(const ZmodParams* p)
{
    return 1 + 5 * zmod_words(p);
}
CryptoStatus zmod_combTableSet(const ZmodParams* p, uint32_t baseLen, const uint32_t* g,
                               uint32_t t, uint32_t* table, const CryptoYieldContext* yield,
                               CryptoGlobalContext* ctx);
CryptoStatus zmod_comb2DTableSet(const ZmodParams* p, uint32_t baseLen, const uint32_t* g,
                                 uint32_t t, uint32_t* table, const CryptoYieldContext* yield,
                                 CryptoGlobalContext* ctx);
// result = g^exp mod m with the table (the exponent is secret: every round
// multiplies by an entry read in constant time). Exponents longer than t'
// bits, or of at most ceil(t'/64) significant words, go to zmod_expoMont.
CryptoStatus zmod_expoComb(const ZmodParams* p, const uint32_t* table, uint32_t baseLen,
                           const uint32_t* g, uint32_t expLen, const uint32_t* exp,
                           uint32_t* result, const CryptoYieldContext* yield,
                           CryptoGlobalContext* ctx);
CryptoStatus zmod_expoComb2D(const ZmodParams* p, const uint32_t* table, uint32_t baseLen,
                             const uint32_t* g, uint32_t expLen, const uint32_t* exp,
                             uint32_t* result, const CryptoYieldContext* yield,
                             CryptoGlobalContext* ctx);
// The same for an exponent secret down to its length (private values,
// nonces): every round runs whatever the exponent, and only expLen, when it
// has more words than t' bits hold, sends it to zmod_expoMontSecret.
CryptoStatus zmod_expoCombSecret(const ZmodParams* p, const uint32_t* table, uint32_t baseLen,
                                 const uint32_t* g, uint32_t expLen, const uint32_t* exp,
                                 uint32_t* result, const CryptoYieldContext* yield,
                                 CryptoGlobalContext* ctx);
CryptoStatus zmod_expoComb2DSecret(const ZmodParams* p, const uint32_t* table, uint32_t baseLen,
                                   const uint32_t* g, uint32_t expLen, const uint32_t* exp,
                                   uint32_t* result, const CryptoYieldContext* yield,
                                   CryptoGlobalContext* ctx);

#endif
