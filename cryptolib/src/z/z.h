// Multi-precision integers: arrays of 32-bit words, least significant word
// first, with the word count passed beside every array. No sign, no stored
// length; leading zero words are allowed everywhere.
//
// "CT" below marks routines whose timing and memory access depend only on
// the lengths passed, never on the values; "VT" routines may branch on
// values and must not be given secrets where timing matters.
#ifndef CORVANE_CRYPTOLIB_Z_H
#define CORVANE_CRYPTOLIB_Z_H

#include <stdint.h>

#include <wrx57/wrx57_status.h>
#include <wrx57/wrx57_types.h>

// Calls the yield callback when the record is present and carries the tag.
void z_yield(const CryptoYieldContext* yield);

// Word arrays taken from the context: allocated cleared (null when the
// context has no memory), cleared again before they are freed.
uint32_t* z_allocWords(uint32_t words, CryptoGlobalContext* ctx);
void z_freeWords(uint32_t* p, uint32_t words, CryptoGlobalContext* ctx);

// Routine types chosen per length by iwx_z_multselect / iwx_z_sqrselect.
typedef CryptoStatus (*ZMultFn)(uint32_t n, const uint32_t* a, const uint32_t* b, uint32_t sizeC,
                                uint32_t* c);
typedef CryptoStatus (*ZSqrFn)(uint32_t n, const uint32_t* a, uint32_t sizeC, uint32_t* c);

// ---- Conversions and bit helpers -------------------------------------------

// Big-endian octets to words (CT in the octets' values; only whether they
// fit becomes public). 0xE12A when the significant octets do not fit in
// wordLen words.
CryptoStatus octet2wxword(uint32_t octetLen, const uint8_t* octets, uint32_t wordLen,
                          uint32_t* words);
// Words to big-endian octets; returns the number of octets written (VT).
uint32_t wxword2octet(uint32_t pad, uint32_t wordLen, const uint32_t* words, uint32_t capacity,
                      uint8_t* out);
// Bit length; *topBits (may be null) gets the 32 most significant bits (CT:
// every word is read; the result itself is as secret as a).
uint32_t cmn_bitlengthGet(uint32_t len, const uint32_t* a, uint32_t* topBits);
// Forces the bit length of the top word: sets bit (bits-1) mod 32, clears above.
void cmn_bitlengthSet(uint32_t len, uint32_t bits, uint32_t* a);
uint32_t cmn_wordReverse(uint32_t w);
void cmn_reverseBits(uint32_t n, uint32_t* a);
// Number of trailing zero bits (0 for zero), VT.
uint32_t cmn_trailingZeros(uint32_t len, const uint32_t* a);
// In-place shifts by any bit count over n words (CT in the values).
void cmn_shiftLeftBits(uint32_t n, uint32_t count, uint32_t* a);
void cmn_shiftRightBits(uint32_t n, uint32_t count, uint32_t* a);
// In-place shifts by 1..31 bits (CT); 0 or >= 32 leave the words unchanged.
void cmn_shiftLeft(uint32_t n, uint32_t bits, uint32_t* a);
void cmn_shiftRight(uint32_t n, uint32_t bits, uint32_t* a);

// ---- Comparison and small operations ---------------------------------------

// 1, 0 or -1 as a >, ==, < b. Either operand may be the longer one. CT: all
// words are read; a caller that branches on the answer makes it public.
int husw_ZCompare(uint32_t lenA, const uint32_t* a, uint32_t lenB, const uint32_t* b);
void z_copy(uint32_t len, const uint32_t* src, uint32_t* dst);
void z_setToZero(uint32_t len, uint32_t* a);
void z_setToUnity(uint32_t len, uint32_t* a);
int z_isZero(uint32_t len, const uint32_t* a);
int z_isUnity(uint32_t len, const uint32_t* a);
// z_isZero, z_isUnity, z_inc, z_dec and z_negate are CT over len words.
// 1 when a + 1 == b without overflowing len words (VT).
int z_isOneLess(uint32_t len, const uint32_t* a, const uint32_t* b);
// Add / subtract 1 in place; 1 when the value wrapped around (len 0: 1).
uint32_t z_inc(uint32_t len, uint32_t* a);
uint32_t z_dec(uint32_t len, uint32_t* a);
// Two's complement modulo 2^(32 len), in place.
void z_negate(uint32_t len, uint32_t* a);
// *out = a mod d for any nonzero one-word d (0xFB01 for d = 0); the scratch
// the callers reserve is not needed.
CryptoStatus z_reduceShort(uint32_t len, const uint32_t* a, uint32_t d, uint32_t* out,
                           uint32_t* scratch);
// *out = a^-1 mod m for one-word values; 0xFB02 and *out = 0 when none exists.
CryptoStatus z_invertShort(uint32_t a, uint32_t m, uint32_t* out);
// out = a^-1 mod 2^t in ceil(t/32) words (a has at least that many words);
// even a: out zeroed, 0xFB02. CT in an odd a: a fixed number of rounds. scratch: 2*ceil(t/32)+1 words, or null to
// have it allocated (0xF001).
CryptoStatus z_inv2pow(const uint32_t* a, uint32_t t, uint32_t* scratch, uint32_t* out,
                       CryptoGlobalContext* ctx);
// out (lenM words) = x mod m for a nonzero m of lenM words, odd or even,
// and at least 2^(mBits - 1): mBits is a public bound, its bit length where
// that is public, or 1 (CT in both x and m: the work and the addresses
// follow lenX, lenM and mBits alone). out may be x. Work area from the
// context (0xF001).
CryptoStatus z_ctReduce(uint32_t lenX, const uint32_t* x, uint32_t lenM, const uint32_t* m,
                        uint32_t mBits, uint32_t* out, CryptoGlobalContext* ctx);
// The same with the quotient floor(x / m) in quotient (lenX words, or null
// for none).
CryptoStatus z_ctDivide(uint32_t lenX, const uint32_t* x, uint32_t lenM, const uint32_t* m,
                        uint32_t mBits, uint32_t* quotient, uint32_t* out,
                        CryptoGlobalContext* ctx);
// m = gcd(x, m) for x below the odd m, len words each, m below 2^mBits
// (mBits a public bound): the binary gcd by masks, 2 mBits steps, CT in x
// and m. x ends 0; t is len words of scratch.
void z_ctGcdOdd(uint32_t len, uint32_t* x, uint32_t* m, uint32_t* t, uint32_t mBits);
// Exact division q = a / b (VT). q receives floor(a / b) in all cases but the
// ones below; 0 only when b divides a, else 0xE11E (also for a shorter in
// bits than b, q zeroed); b zero: q zeroed, 0xFB01; lenQ too small: 0xE123.
CryptoStatus z_divide(uint32_t lenA, const uint32_t* a, uint32_t lenB, const uint32_t* b,
                      uint32_t lenQ, uint32_t* q, const CryptoYieldContext* yield,
                      CryptoGlobalContext* ctx);
// Greatest common divisor (VT). With g and the gcd fitting lenG words: g =
// gcd, 0. Otherwise 0 when the gcd is 1, 0xE123 when it is not. A zero
// operand gives the other operand as the gcd.
CryptoStatus z_gcd(uint32_t lenA, const uint32_t* a, uint32_t lenB, const uint32_t* b,
                   uint32_t lenG, uint32_t* g, const CryptoYieldContext* yield,
                   CryptoGlobalContext* ctx);

// ---- Word-level cores (CT) ---------------------------------------------------

// c = a + b over sizeA >= sizeB words; returns the carry. c may be a or b.
uint32_t z_add(uint32_t sizeA, const uint32_t* a, uint32_t sizeB, const uint32_t* b, uint32_t* c);
// c = a - b over sizeA >= sizeB words; returns the borrow. c may be a or b.
uint32_t z_subtract(uint32_t sizeA, const uint32_t* a, uint32_t sizeB, const uint32_t* b,
                    uint32_t* c);
void z_dmult(uint32_t x, uint32_t y, uint32_t* high, uint32_t* low);
// c[0..n] += a[0..n-1] * s; returns the carry out of word n.
uint32_t z_scaleAccum(uint32_t n, const uint32_t* a, uint32_t s, uint32_t* c);
// c = a * b truncated to sizeC words; any sizes; c may overlap a or b (then a
// temporary is taken from the stack, or from the context when large: 0xF001).
CryptoStatus z_multiply(uint32_t sizeA, const uint32_t* a, uint32_t sizeB, const uint32_t* b,
                        uint32_t sizeC, uint32_t* c, CryptoGlobalContext* ctx);
// c = a * b of two n-word operands truncated to sizeC words; no overlap.
CryptoStatus z_multSameSize(uint32_t n, const uint32_t* a, const uint32_t* b, uint32_t sizeC,
                            uint32_t* c);
// Even n: the full 2n-word product; no overlap. sizeC is ignored.
CryptoStatus z_multUnrolled(uint32_t n, const uint32_t* a, const uint32_t* b, uint32_t sizeC,
                            uint32_t* c);
// Even n: the low n words of a * b; no overlap. sizeC is ignored.
CryptoStatus z_multUnrolledHalf1(uint32_t n, const uint32_t* a, const uint32_t* b, uint32_t sizeC,
                                 uint32_t* c);
// c = a^2 truncated to sizeC words; no overlap.
CryptoStatus z_square(uint32_t n, const uint32_t* a, uint32_t sizeC, uint32_t* c);
// Even n: the full 2n-word square; no overlap. sizeC is ignored.
CryptoStatus z_squareUnrolled(uint32_t n, const uint32_t* a, uint32_t sizeC, uint32_t* c);
ZMultFn iwx_z_multselect(uint32_t n);
ZSqrFn iwx_z_sqrselect(uint32_t n);

// Montgomery reduction of t (2k+2 words: a value below m * 2^(32k) in the
// low 2k words, the two words above zero; destroyed) by the odd k-word
// modulus m: r = t * 2^(-32k) mod m, fully reduced, k words. mInv holds
// -m^-1 mod 2^64 (two words; k >= 2). CT.
void z_montReduce(uint32_t k, uint32_t* t, const uint32_t* m, const uint32_t* mInv, uint32_t* r);

#endif
