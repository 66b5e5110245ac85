// Elliptic curves: the curve record, points, their octet encodings, and the
// generic entry points through which the schemes reach the arithmetic.
//
// A curve record carries a table of methods chosen by its family (prime
// curves with a = -3, Koblitz curves over F(2^m)), so the code above it is
// written once for every curve. Points are affine; the point at infinity is
// (0, 0) on a prime curve and any point with x = 0 on a binary curve.
// Results at infinity are not failures: they come back as
// WRX57_S_POINT_AT_INFINITY (0xFF00) with the output at infinity.
//
// Timing: nothing here is constant-time unless its comment says so.
#ifndef CORVANE_CRYPTOLIB_ECA_ECA_H
#define CORVANE_CRYPTOLIB_ECA_ECA_H

#include <stddef.h>
#include <stdint.h>

#include <wrx57/wrx57_status.h>
#include <wrx57/wrx57_types.h>

#include "ff/ff.h"

enum : uint32_t {
    ECA_PARAMS_TAG = 0xD000,
    // Every element inside points and work areas takes a slot of this many
    // words, whatever the field; only the field's own word count is used.
    ECA_SLOT_WORDS = 18,
    // Point forms of the octet encoding.
    ECA_FORM_UNCOMPRESSED = 0,
    ECA_FORM_COMPRESSED = 1,
    ECA_FORM_HYBRID = 2,
    // Comb table types: 1 small, 2 large (the named curves' base points).
    ECA_COMB_SMALL = 1,
    ECA_COMB_LARGE = 2,
};

struct EcaParams;

// Affine point object.
struct EcaPoint {
    uint32_t x[ECA_SLOT_WORDS];
    uint32_t y[ECA_SLOT_WORDS];
    // Nonzero when the point owns its comb table (released with the point);
    // 0 for the base point, whose table is static data.
    uint32_t tableOwned;
    // Comb table: word 0 the type, then affine entries (x, y); or null.
    const uint32_t* table;
    // Multiplies this point: the comb multiply when it carries a table, the
    // curve's general multiply otherwise.
    CryptoStatus (*multiply)(const EcaParams* curve, const uint32_t* k, const EcaPoint* P,
                             EcaPoint* R, CryptoGlobalContext* ctx);
};

// Jacobian (prime curves: (X/Z^2, Y/Z^3)) or Lopez-Dahab (binary curves:
// (X/Z, Y/Z^2)) work form.
struct EcaProjective {
    uint32_t X[ECA_SLOT_WORDS];
    uint32_t Y[ECA_SLOT_WORDS];
    uint32_t Z[ECA_SLOT_WORDS];
};

// A signed integer of the Koblitz partial reduction: magnitude (order field
// word count) and sign (0 positive, 1 negative).
struct EcaSigned {
    const uint32_t* magnitude;
    uint32_t sign;
};

// The constants of the tau-adic partial reduction of a Koblitz curve.
struct EcaKoblitzConstants {
    EcaSigned aValue, bValue, AValue, BValue;
};

// Comb columns of a scalar: tooth count, column count (0 for a zero
// scalar) and the caller's cleared array of column words.
struct EcaExponentArray {
    uint32_t teeth;
    uint32_t count;
    uint32_t* columns;
};

typedef CryptoStatus (*EcaAddFn)(const EcaParams* curve, const EcaPoint* P, const EcaPoint* Q,
                                 EcaPoint* R, CryptoGlobalContext* ctx);
typedef CryptoStatus (*EcaLinMultXFn)(const EcaParams* curve, const uint32_t* k,
                                      const EcaPoint* P, const uint32_t* l, const EcaPoint* Q,
                                      uint32_t* x, CryptoGlobalContext* ctx);
typedef void (*EcaNegateFn)(const EcaParams* curve, const EcaPoint* P, EcaPoint* R);
typedef int (*EcaIsInfinityFn)(const EcaParams* curve, const EcaPoint* P);
typedef CryptoStatus (*EcaTableSizeFn)(const EcaParams* curve, uint32_t type, uint32_t* size);
typedef CryptoStatus (*EcaTableCreateFn)(const EcaParams* curve, uint32_t type, EcaPoint* P,
                                         CryptoGlobalContext* ctx);
typedef CryptoStatus (*EcaTableDestroyFn)(const EcaParams* curve, EcaPoint* P,
                                          CryptoGlobalContext* ctx);
typedef CryptoStatus (*EcaMultiplyFn)(const EcaParams* curve, const uint32_t* k,
                                      const EcaPoint* P, EcaPoint* R, CryptoGlobalContext* ctx);
typedef CryptoStatus (*EcaLinMultFn)(const EcaParams* curve, const uint32_t* k,
                                     const EcaPoint* P, const uint32_t* l, const EcaPoint* Q,
                                     EcaPoint* R, CryptoGlobalContext* ctx);
typedef void (*EcaDoubleProjFn)(const EcaParams* curve, const EcaProjective* P,
                                EcaProjective* R);

// The curve record; immutable after creation.
struct EcaParams {
    uint32_t tag;        // ECA_PARAMS_TAG
    uint32_t combType;   // type of the base point's table and of tables given to keys
    uint32_t oidLength;  // whole DER encoding, tag and length byte included
    const uint8_t* oid;
    const uint8_t* seed;  // 20 bytes; null on the Koblitz curves
    const CryptoYieldContext* yield;
    FieldParams* field;  // coordinate field
    FieldParams* order;  // integers modulo the group order n
    EcaPoint* G;
    uint32_t cofactor[ECA_SLOT_WORDS];
    uint32_t a[ECA_SLOT_WORDS];
    uint32_t b[ECA_SLOT_WORDS];
    EcaKoblitzConstants* koblitz;  // private copy; null on prime curves
    EcaAddFn add;
    EcaLinMultXFn linMultX;
    EcaNegateFn negate;
    EcaIsInfinityFn isInfinity;
    EcaTableSizeFn combTableSize;
    EcaTableCreateFn combTableCreate;
    EcaTableDestroyFn combTableDestroy;
    EcaMultiplyFn mult;
    EcaMultiplyFn combMult;
    EcaLinMultFn linMult;       // null on Koblitz curves
    EcaLinMultFn combLinMult;   // null on Koblitz curves
    EcaDoubleProjFn doubleJacobian;  // null on Koblitz curves
};

// ---- The named curves ---------------------------------------------------------

// Build one named curve (yield record or null). Null handle 0xE102; the
// handle is nulled first and set only on success.
CryptoStatus wx_ECAsecp256r1_2ParamsCreate(const CryptoYieldContext* yield, EcaParams** handle,
                                           CryptoGlobalContext* ctx);
CryptoStatus wx_ECAsecp384r1_2ParamsCreate(const CryptoYieldContext* yield, EcaParams** handle,
                                           CryptoGlobalContext* ctx);
CryptoStatus wx_ECAsect163k1_2ParamsCreate(const CryptoYieldContext* yield, EcaParams** handle,
                                           CryptoGlobalContext* ctx);
CryptoStatus wx_ECAsect283k1_2ParamsCreate(const CryptoYieldContext* yield, EcaParams** handle,
                                           CryptoGlobalContext* ctx);
// Destroys the record and both field records it refers to.
CryptoStatus wx_ECAParamsDestroy(EcaParams** handle, CryptoGlobalContext* ctx);

// Family creators. G is the x element followed directly by the y element
// (field word count apart); `table` is the base point's static comb table.
CryptoStatus eca_fppm3CombParamsCreate(FieldParams* field, FieldParams* order, const uint32_t* a,
                                       const uint32_t* b, const uint32_t* G,
                                       const uint32_t* cofactor, const uint32_t* table,
                                       uint32_t oidLength, const uint8_t* oid,
                                       const uint8_t* seed, EcaParams** handle,
                                       CryptoGlobalContext* ctx);
CryptoStatus eca_f2mkobCombParamsCreate(FieldParams* field, FieldParams* order,
                                        const uint32_t* a, const uint32_t* b, const uint32_t* G,
                                        const uint32_t* cofactor, const uint32_t* table,
                                        uint32_t oidLength, const uint8_t* oid,
                                        const EcaKoblitzConstants* koblitz, EcaParams** handle,
                                        CryptoGlobalContext* ctx);
// Destroys G and the record, not the field records.
CryptoStatus eca_ParamsDestroy(EcaParams** handle, CryptoGlobalContext* ctx);

// Published constants, least significant word first in the field's word
// count; G is x then y.
extern const uint32_t SECP256R1_A[8], SECP256R1_B[8], SECP256R1_G[16], SECP256R1_CF[8];
extern const uint8_t SECP256R1_OID[10], SECP256R1_SEED[20];
extern const uint32_t SECP384R1_A[12], SECP384R1_B[12], SECP384R1_G[24], SECP384R1_CF[12];
extern const uint8_t SECP384R1_OID[7], SECP384R1_SEED[20];
extern const uint32_t SECT163K1_A[6], SECT163K1_B[6], SECT163K1_G[12], SECT163K1_CF[6];
extern const uint8_t SECT163K1_OID[7];
extern const uint32_t SECT163K1_avalue[6], SECT163K1_bvalue[6], SECT163K1_Avalue[6],
    SECT163K1_Bvalue[6];
extern const uint32_t SECT283K1_A[9], SECT283K1_B[9], SECT283K1_G[18], SECT283K1_CF[9];
extern const uint8_t SECT283K1_OID[7];
extern const uint32_t SECT283K1_avalue[9], SECT283K1_bvalue[9], SECT283K1_Avalue[9],
    SECT283K1_Bvalue[9];
extern const EcaKoblitzConstants SECT163K1_KOBLITZ, SECT283K1_KOBLITZ;

// Static comb tables of the base points (type 2), generated from the curve
// data by the table construction; see eca_tables_*.cpp.
extern const uint32_t TABLE_secp256r1_2[8 * 1008 + 1];
extern const uint32_t TABLE_secp384r1_2[12 * 1008 + 1];
extern const uint32_t TABLE_sect163k1_2[6 * 510 + 1];
extern const uint32_t TABLE_sect283k1_2[9 * 510 + 1];

// ---- Points ---------------------------------------------------------------------

// A new point at (0, 0), owning no table, with the curve's multiply method.
// Null curve 0xE101, null handle 0xF005, 0xF001.
CryptoStatus husw_EcaPointCreate(const EcaParams* curve, EcaPoint** handle,
                                 CryptoGlobalContext* ctx);
// Releases an owned table, clears and frees the point, nulls the handle.
CryptoStatus husw_EcaPointDestroy(const EcaParams* curve, EcaPoint** handle,
                                  CryptoGlobalContext* ctx);
CryptoStatus eca_pointSet(const FieldParams* field, const uint32_t* x, const uint32_t* y,
                          EcaPoint* point, CryptoGlobalContext* ctx);
// Each coordinate given (non-null) is copied in or out.
void husw_EcaPointSet(const EcaParams* curve, EcaPoint* point, const uint32_t* x,
                      const uint32_t* y);
void husw_EcaPointGet(const EcaParams* curve, const EcaPoint* point, uint32_t* x, uint32_t* y);
// Every output optional. kind: 3 prime field, 2 binary field.
void husw_EcaParamsGet(const EcaParams* curve, uint32_t* kind, uint32_t* a, uint32_t* b,
                       void* ignored, FieldParams** field, FieldParams** order);
int husw_EcaIsInfinity(const EcaParams* curve, const EcaPoint* point);
// Forgets the point's comb table (releasing it when owned) and gives the
// point the curve's general multiply: what every routine does to a point
// whose coordinates it overwrites.
void eca_pointDropTable(const EcaParams* curve, EcaPoint* point, CryptoGlobalContext* ctx);
// to = from when ctl is 1, the first `words` words of each coordinate; every
// word of `to` is written either way. Constant-time in ctl.
void eca_selectProjective(uint32_t ctl, uint32_t words, const EcaProjective* from,
                          EcaProjective* to);

// ---- Generic arithmetic (context hooks first) ---------------------------------

// R = P + Q.
CryptoStatus husw_EcaAdd(const EcaParams* curve, const EcaPoint* P, const EcaPoint* Q,
                         EcaPoint* R, CryptoGlobalContext* ctx);
// R = kP, k in the order field's word count: 0, 0xFF00 (R at infinity), 0xF001.
CryptoStatus husw_EcaMultiply(const EcaParams* curve, const uint32_t* k, const EcaPoint* P,
                              EcaPoint* R, CryptoGlobalContext* ctx);
// x = the x coordinate of kP + lQ: 0, 0xFF00 (x = 0), 0xF001.
CryptoStatus husw_EcaMultiplyLinearX(const EcaParams* curve, const uint32_t* k,
                                     const EcaPoint* P, const uint32_t* l, const EcaPoint* Q,
                                     uint32_t* x, CryptoGlobalContext* ctx);
// The curves' linear-combination entry.
CryptoStatus eca_linMultX(const EcaParams* curve, const uint32_t* k, const EcaPoint* P,
                          const uint32_t* l, const EcaPoint* Q, uint32_t* x,
                          CryptoGlobalContext* ctx);

// ---- Octet encodings ---------------------------------------------------------------

// Field length L in octets.
uint32_t eca_fieldOctets(const EcaParams* curve);
// Encodes a point in a form (anything other than 1 or 2 is uncompressed)
// into length octets of buffer: 0xE127 null buffer, 0xE129 too short, 0xE11E
// for the point at infinity, which has no encoding.
CryptoStatus eca_point2Octet(const EcaParams* curve, const EcaPoint* point, uint32_t form,
                             uint32_t length, uint8_t* buffer, CryptoGlobalContext* ctx);
// Decodes and validates an encoding; the point is written only when every
// check passes. 0xE11E bad first octet, a coordinate out of range, no root,
// off the curve or outside the subgroup; 0xE129 wrong length; 0xFFFE a
// cofactor the checks do not cover.
CryptoStatus eca_octet2Point(const EcaParams* curve, uint32_t length, const uint8_t* octets,
                             EcaPoint* point, CryptoGlobalContext* ctx);

// Fills count words from a 32-bit linear feedback generator; the state word
// is updated in place (0 is first replaced by all ones).
void cmn_randElement(uint32_t count, uint32_t* out, uint32_t* state);

// ---- Internal helpers of the arithmetic ---------------------------------------------

// Calls the curve's yield record when it has one with the right tag.
void eca_yield(const EcaParams* curve);
// Work areas from the context, cleared; released cleared.
void* eca_alloc(size_t bytes, CryptoGlobalContext* ctx);
void eca_free(void* p, size_t bytes, CryptoGlobalContext* ctx);

#endif
