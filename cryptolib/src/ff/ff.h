// Finite fields of the elliptic-curve code: the field record, its table of
// operations and the element operations shared by every field.
//
// An element is an array of `words` 32-bit words, least significant word
// first. Elements are redundant: every operation except FinalRed leaves a
// value that fits in `words` words and is congruent to the true result; only
// FinalRed makes it canonical (below the prime, or of degree below m).
//
// Timing: the routines of this layer are not constant-time unless their
// comment says so; carries, borrows and final reductions branch on values.
#ifndef CORVANE_CRYPTOLIB_FF_FF_H
#define CORVANE_CRYPTOLIB_FF_FF_H

#include <stddef.h>
#include <stdint.h>

#include <wrx57/wrx57_status.h>
#include <wrx57/wrx57_types.h>

enum : uint32_t {
    FF_TAG_PRIME = 0xA001,
    FF_TAG_BINARY = 0xA002,
    // Largest element of the library's fields (P-384).
    FF_MAX_WORDS = 12,
    // What Trace answers for a field that has none (neither 0 nor 1).
    FF_NO_TRACE = 0xFFFFFFFF,
};

struct FieldParams;

// Reductions in place: CarryRed, BorrowRed, WordRed (words + 1 words in; the
// result is the low `words` words, the top word is left undefined), FinalRed.
typedef void (*FfReduceFn)(const FieldParams* field, uint32_t* a);
// SizeRed: a holds 2 * words words and may be overwritten; r gets the result.
typedef void (*FfSizeReduceFn)(const FieldParams* field, uint32_t* a, uint32_t* r);
// SqrRoot (prime fields): r^2 = a. SolveQuad (binary fields): r^2 + r = a.
typedef CryptoStatus (*FfRootFn)(const FieldParams* field, const uint32_t* a, uint32_t* r,
                                 const CryptoYieldContext* yield);
typedef CryptoStatus (*FfInvFn)(const FieldParams* field, const uint32_t* a, uint32_t* r);
typedef void (*FfBinaryFn)(const FieldParams* field, const uint32_t* a, const uint32_t* b,
                           uint32_t* r);
typedef void (*FfScaleFn)(const FieldParams* field, const uint32_t* a, uint32_t k, uint32_t* r);
// Neg, Sqr, and Copy (source, destination).
typedef void (*FfUnaryFn)(const FieldParams* field, const uint32_t* a, uint32_t* r);
// IsZero, IsUnity: canonicalise a in place, then answer 1 or 0.
typedef int (*FfTestFn)(const FieldParams* field, uint32_t* a);
typedef void (*FfSetFn)(const FieldParams* field, uint32_t* r);
typedef int (*FfEqualFn)(const FieldParams* field, const uint32_t* a, const uint32_t* b);
// Trace: canonicalises a in place, then answers 0 or 1 (FF_NO_TRACE in a
// prime field).
typedef uint32_t (*FfTraceFn)(const FieldParams* field, uint32_t* a);
typedef CryptoStatus (*FfConvertFn)(const FieldParams* field, uint32_t* a, uint32_t pad,
                                    uint32_t* length, uint8_t* octets);

// Every slot holds a routine, so generic code never calls through a null
// slot. Where a field has no routine of its own the slot holds the
// operation's plain meaning in that field (binary fields: no carries or
// borrows, -a = a, k a by the parity of k; order fields: the generic
// negation, scaling and squaring) or a clean refusal (order fields: SqrRoot
// gives 0xFFFE; prime fields: Trace gives FF_NO_TRACE).
// Results may share the array of an input for Add, Sub, Scl, Mul, Neg, Sqr,
// Copy, Inv and SqrRoot / SolveQuad.
struct FieldOps {
    FfConvertFn ConvertToOS;
    FfReduceFn CarryRed;
    FfReduceFn BorrowRed;
    FfReduceFn WordRed;
    FfSizeReduceFn SizeRed;
    FfReduceFn FinalRed;
    FfRootFn SqrRoot;  // SolveQuad in a binary field
    FfInvFn Inv;
    FfBinaryFn Add;
    FfBinaryFn Sub;  // r = a - b
    FfScaleFn Scl;
    FfBinaryFn Mul;
    FfUnaryFn Neg;
    FfUnaryFn Sqr;
    FfTestFn IsZero;
    FfTestFn IsUnity;
    FfSetFn SetToZero;
    FfSetFn SetToUnity;
    FfEqualFn IsEqual;
    FfUnaryFn Copy;
    FfTraceFn Trace;
};

struct FieldParams {
    uint32_t tag;    // FF_TAG_PRIME or FF_TAG_BINARY
    uint32_t words;  // 6, 8, 9 or 12
    uint32_t bits;   // bit length of the prime, or degree m of the polynomial
    const uint32_t* modulus;  // constant data, never copied or freed
    uint32_t reserved;
    FieldOps ops;
    uint32_t allocated;  // 1: ff_paramsDestroy frees the record
};

// The eight fields. Each create function allocates a record through the
// context and stores it in *handle; 0xF001 leaves the handle untouched.
CryptoStatus ff_f2m163aParamsCreate(FieldParams** handle, CryptoGlobalContext* ctx);
CryptoStatus ff_f2m283aParamsCreate(FieldParams** handle, CryptoGlobalContext* ctx);
CryptoStatus ff_fp256aParamsCreate(FieldParams** handle, CryptoGlobalContext* ctx);
CryptoStatus ff_fp384aParamsCreate(FieldParams** handle, CryptoGlobalContext* ctx);
CryptoStatus ff_fp163k1OrderParamsCreate(FieldParams** handle, CryptoGlobalContext* ctx);
CryptoStatus ff_fp256r1OrderParamsCreate(FieldParams** handle, CryptoGlobalContext* ctx);
CryptoStatus ff_fp283k1OrderParamsCreate(FieldParams** handle, CryptoGlobalContext* ctx);
CryptoStatus ff_fp384r1OrderParamsCreate(FieldParams** handle, CryptoGlobalContext* ctx);
// Clears and frees an allocated record, nulls the handle; returns 0.
CryptoStatus ff_paramsDestroy(FieldParams** handle, CryptoGlobalContext* ctx);

// The records the create functions copy (allocated flag 0).
extern const FieldParams ff_f2m163aField;
extern const FieldParams ff_f2m283aField;
extern const FieldParams ff_fp256aField;
extern const FieldParams ff_fp384aField;
extern const FieldParams ff_fp163k1OrderField;
extern const FieldParams ff_fp256r1OrderField;
extern const FieldParams ff_fp283k1OrderField;
extern const FieldParams ff_fp384r1OrderField;

// Moduli, least significant word first.
extern const uint32_t ff_f2m163Poly[6];
extern const uint32_t ff_f2m283Poly[9];
extern const uint32_t ff_p256[8];
extern const uint32_t ff_p384[12];
extern const uint32_t ff_sect163k1Order[6];
extern const uint32_t ff_secp256r1Order[8];
extern const uint32_t ff_sect283k1Order[9];
extern const uint32_t ff_secp384r1Order[12];

// Plain unsigned comparison of two count-word arrays: 1, -1 or 0.
int ff_Compare(uint32_t count, const uint32_t* a, const uint32_t* b);

// Element to big-endian octets (canonicalises the element in place). A null
// buffer asks for the size (4 * words).
CryptoStatus ff_ConvertToOS(const FieldParams* field, uint32_t* a, uint32_t pad,
                            uint32_t* length, uint8_t* octets);

// Keeps the leftmost `bits` bits of an octet string (digest truncation).
void osLSTruncate(uint32_t bits, uint32_t* length, uint8_t* octets);

// Moves that copy correctly between overlapping arrays.
void ff_Copy6(const FieldParams* field, const uint32_t* a, uint32_t* r);
void ff_Copy8(const FieldParams* field, const uint32_t* a, uint32_t* r);
void ff_Copy9(const FieldParams* field, const uint32_t* a, uint32_t* r);
void ff_Copy12(const FieldParams* field, const uint32_t* a, uint32_t* r);
// FinalRed in place, then the test: never pass constant data.
int ff_IsZero6(const FieldParams* field, uint32_t* a);
int ff_IsZero8(const FieldParams* field, uint32_t* a);
int ff_IsZero9(const FieldParams* field, uint32_t* a);
int ff_IsZero12(const FieldParams* field, uint32_t* a);
int ff_IsUnity6(const FieldParams* field, uint32_t* a);
int ff_IsUnity8(const FieldParams* field, uint32_t* a);
int ff_IsUnity9(const FieldParams* field, uint32_t* a);
int ff_IsUnity12(const FieldParams* field, uint32_t* a);
// Sub into a scratch element and test that; the arguments stay unchanged.
int ff_IsEqual6(const FieldParams* field, const uint32_t* a, const uint32_t* b);
int ff_IsEqual8(const FieldParams* field, const uint32_t* a, const uint32_t* b);
int ff_IsEqual9(const FieldParams* field, const uint32_t* a, const uint32_t* b);
int ff_IsEqual12(const FieldParams* field, const uint32_t* a, const uint32_t* b);
void ff_SetToZero6(const FieldParams* field, uint32_t* r);
void ff_SetToZero8(const FieldParams* field, uint32_t* r);
void ff_SetToZero9(const FieldParams* field, uint32_t* r);
void ff_SetToZero12(const FieldParams* field, uint32_t* r);
void ff_SetToUnity6(const FieldParams* field, uint32_t* r);
void ff_SetToUnity8(const FieldParams* field, uint32_t* r);
void ff_SetToUnity9(const FieldParams* field, uint32_t* r);
void ff_SetToUnity12(const FieldParams* field, uint32_t* r);

// Slot fillers for operations a field does not have.
CryptoStatus ff_NoSqrRoot(const FieldParams* field, const uint32_t* a, uint32_t* r,
                          const CryptoYieldContext* yield);
uint32_t ff_NoTrace(const FieldParams* field, uint32_t* a);

#endif
