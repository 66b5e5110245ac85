/*
 * Makes, checks and applies the key material of an implicit certificate, in five operations that
 * keep no state between calls. Each clears its output, finds the parameters, tests its key handles
 * for null and then for kind, and only then computes. The two that make private keys end in
 * PrivateValue, which forms e a + b mod n; the three on points use a WorkPoints set, whose
 * destructor frees it on every way out. Whoever takes a hash turns it into e through HashToOrder,
 * so both parties reach the same e. New keys leave through NewPrivate or NewPublic, which turn
 * down zero and infinity.
 */
#include "ecqv/ecqv.h"

#include <wrx57/wrx57_status.h>
#include <wrx57/wrx57_tags.h>

#include "common/ct.h"
#include "common/husw_mem.h"
#include "common/object.h"
#include "ecc/ecc.h"
#include "z/z.h"

namespace {

enum : CryptoStatus {
    // The two ephemeral-private codes also serve the requester's private key in
    // husw_ECQVPriKeyDerive; key arguments without a code here use the library's shared ones.
    E_NULL_EPHEMERAL_PRIVATE = 0xE201,
    E_EPHEMERAL_PRIVATE_KIND = 0xE202,
    E_NULL_REQUESTER_PUBLIC = 0xE203,
    E_REQUESTER_PUBLIC_KIND = 0xE204,
    E_NULL_CA_PUBLIC = 0xE207,
    E_CA_PUBLIC_KIND = 0xE208,
};

// A key argument with its codes: checked for null first (all arguments),
// then for its kind (all arguments).
struct KeyArg {
    CryptoKey handle;
    // Returned by CheckNulls, and passed on once more with kindCode to iecc_PrivateKey or
    // iecc_PublicKey.
    CryptoStatus nullCode;
    CryptoStatus kindCode;
};

// The first null in array order decides the code, so the order of an operation's args array is
// part of its behaviour.
CryptoStatus CheckNulls(const KeyArg* args, uint32_t count)
{
    for (uint32_t i = 0; i < count; i++) {
        if (args[i].handle == nullptr)
            return args[i].nullCode;
    }
    return WRX57_OK;
}

// The length is tested before the pointer: a null hash of length 0 yields WRX57_E_INPUT_TOO_SHORT,
// not WRX57_E_NULL_INPUT.
CryptoStatus HashFront(uint32_t hashLen, const uint8_t* hash, CryptoParams handle,
                       EccParams** params)
{
    if (hashLen == 0)
        return WRX57_E_INPUT_TOO_SHORT;
    if (hash == nullptr)
        return WRX57_E_NULL_INPUT;
    return iecc_Params(handle, params);
}

// e: the hash as a number cut to its leftmost (order bits - 1) bits, so it
// always lies below n.
void HashToOrder(const FieldParams* order, uint32_t hashLen, const uint8_t* hash, uint32_t* e,
                 CryptoGlobalContext* ctx)
{
    // The top bit of n is bit order->bits - 1, so a number one bit shorter is below n. For a
    // 163-bit order, bits = 162 and need = 169 / 8 = 21 octets, or 168 bits, of which osLSTruncate
    // has 6 to take off.
    const uint32_t bits = order->bits - 1;
    const uint32_t need = (bits + 7) / 8;
    uint8_t octets[4 * FF_MAX_WORDS];
    // A longer hash gives only its leading octets; a shorter one is taken whole, and nothing past
    // hashLen is read.
    uint32_t length = hashLen < need ? hashLen : need;
    husw_memcpy(octets, hash, length, ctx);
    // length goes by pointer, so the conversion below uses whatever count the cut leaves.
    osLSTruncate(bits, &length, octets);
    for (uint32_t i = 0; i < order->words; i++)
        e[i] = 0;
    octet2wxword(length, octets, order->words, e);
    order->ops.FinalRed(order, e);
    husw_memset(octets, 0, sizeof(octets), ctx);
}

// A new private key holding `scalar` (below n); a zero scalar is no key.
CryptoStatus NewPrivate(const EccParams* params, const uint32_t* scalar, CryptoKey* out,
                        CryptoGlobalContext* ctx)
{
    // The zero test looks at plain words, so the scalar has to come in fully reduced: n itself is
    // zero mod n but would pass as nonzero. PrivateValue runs FinalRed before it calls.
    const FieldParams* order = params->curve->order;
    const uint32_t W = order->words;
    // Whether the value is zero is the status the caller gets.
    if (ct_declassify_word(ct_words_zero(scalar, W)) != 0)
        return WRX57_E_KEY_OBJECT;
    EccPrivateKey* key = nullptr;
    const CryptoStatus status = iecc_NewPrivateKey(params, scalar, &key, ctx);
    // out is written only on success; otherwise it keeps the null that the operation stored at its
    // start.
    if (status == WRX57_OK)
        *out = reinterpret_cast<CryptoKey>(key);
    return status;
}

// A new public key at the affine point P, both coordinates fully reduced;
// the point at infinity is no key.
CryptoStatus NewPublic(const EccParams* params, const EcaPoint* P, CryptoKey* out,
                       CryptoGlobalContext* ctx)
{
    const EcaParams* curve = params->curve;
    const FieldParams* field = curve->field;
    // Tested before anything is allocated, so this refusal has nothing to free.
    if (curve->isInfinity(curve, P))
        return WRX57_E_VALUE;
    EccPublicKey* key = ihusw_New<EccPublicKey>(WRX57_TAG_ECC_PUBLIC_KEY, ctx);
    if (key == nullptr)
        return WRX57_E_OUT_OF_MEMORY;
    key->curveId = params->curveId;
    const CryptoStatus status = husw_EcaPointCreate(curve, &key->point, ctx);
    if (status != WRX57_OK) {
        // The key exists but got no point, so it is given back here and never reaches out.
        ihusw_Delete(&key, ctx);
        return status;
    }
    // The reduction works on copies because P is const and its coordinates may stand unreduced.
    // Stored reduced, a given point has one representation in a key.
    uint32_t x[ECA_SLOT_WORDS] = {0}, y[ECA_SLOT_WORDS] = {0};
    field->ops.Copy(field, P->x, x);
    field->ops.Copy(field, P->y, y);
    field->ops.FinalRed(field, x);
    field->ops.FinalRed(field, y);
    husw_EcaPointSet(curve, key->point, x, y);
    *out = reinterpret_cast<CryptoKey>(key);
    return WRX57_OK;
}

// Work points of one operation, destroyed together.
struct WorkPoints {
    // Kept for the destructor, which needs both to give the points back.
    const EcaParams* curve;
    CryptoGlobalContext* ctx;
    // Starts all null, so the destructor can tell the slots Make filled from those it never
    // reached.
    EcaPoint* p[4];
    explicit WorkPoints(const EcaParams* c, CryptoGlobalContext* x) : curve(c), ctx(x), p{} {}
    ~WorkPoints()
    {
        // By reference, since husw_EcaPointDestroy takes the address of the slot itself.
        for (EcaPoint*& point : p) {
            if (point != nullptr)
                husw_EcaPointDestroy(curve, &point, ctx);
        }
    }
    // count is at most 4, the size of p. After a failure midway the points already made stay in p
    // for the destructor, so callers can simply return.
    CryptoStatus Make(uint32_t count)
    {
        for (uint32_t i = 0; i < count; i++) {
            const CryptoStatus status = husw_EcaPointCreate(curve, &p[i], ctx);
            if (status != WRX57_OK)
                return status;
        }
        return WRX57_OK;
    }
};

// R = kP; a product at infinity is a result, not a failure.
CryptoStatus Multiply(const EcaParams* curve, const uint32_t* k, const EcaPoint* P, EcaPoint* R,
                      CryptoGlobalContext* ctx)
{
    // Arises in husw_ECQVPriKeyValidate when PU = RU, which puts RU - PU at infinity. R must be
    // untouched since Make, because this path does not write it.
    if (curve->isInfinity(curve, P)) {
        // A fresh work point stands at infinity; keep it there.
        return WRX57_OK;
    }
    const CryptoStatus status = husw_EcaMultiply(curve, k, P, R, ctx);
    return status == WRX57_S_POINT_AT_INFINITY ? WRX57_OK : status;
}

// R = P + Q, with infinity folded into WRX57_OK as in Multiply. The status no longer tells, so
// whoever uses R has to ask isInfinity.
CryptoStatus Add(const EcaParams* curve, const EcaPoint* P, const EcaPoint* Q, EcaPoint* R,
                 CryptoGlobalContext* ctx)
{
    const CryptoStatus status = husw_EcaAdd(curve, P, Q, R, ctx);
    return status == WRX57_S_POINT_AT_INFINITY ? WRX57_OK : status;
}

// out = e a + b mod n, as a new private key.
CryptoStatus PrivateValue(const EccParams* params, uint32_t hashLen, const uint8_t* hash,
                          const uint32_t* a, const uint32_t* b, CryptoKey* out,
                          CryptoGlobalContext* ctx)
{
    // a is the factor and b the summand: the authority passes k and dCA, the requester kU and r.
    // With n = 13, e = 3, k = 5 and dCA = 6, r = 15 + 6 = 21 mod 13 = 8; with kU = 2, dU = 6 + 8 =
    // 14 mod 13 = 1.
    const FieldParams* order = params->curve->order;
    uint32_t e[FF_MAX_WORDS] = {0}, t[FF_MAX_WORDS] = {0};
    HashToOrder(order, hashLen, hash, e, ctx);
    order->ops.Mul(order, e, a, t);
    order->ops.Add(order, t, b, t);
    order->ops.FinalRed(order, t);
    const CryptoStatus status = NewPrivate(params, t, out, ctx);
    // t is the new private key itself, so it is cleared whether or not NewPrivate succeeded; the
    // status is held until then.
    husw_memset(e, 0, sizeof(e), ctx);
    husw_memset(t, 0, sizeof(t), ctx);
    return status;
}

}  // namespace

CryptoStatus husw_ECQVPubKeyReconstGen(CryptoParams handle, CryptoKey requesterPublic,
                                       CryptoKey caEphemeralPublic, CryptoKey* out,
                                       CryptoGlobalContext* ctx)
{
    if (out == nullptr)
        return WRX57_E_NULL_VERIFY_RESULT;
    *out = nullptr;
    EccParams* params = nullptr;
    CryptoStatus status = iecc_Params(handle, &params);
    const KeyArg args[] = {{requesterPublic, E_NULL_REQUESTER_PUBLIC, E_REQUESTER_PUBLIC_KIND},
                           {caEphemeralPublic, WRX57_E_NULL_PUBLIC_KEY, WRX57_E_PUBLIC_KEY_KIND}};
    // Nulls are looked for across all arguments before the first kind: a requesterPublic of the
    // wrong kind beside a null caEphemeralPublic gives WRX57_E_NULL_PUBLIC_KEY.
    if (status == WRX57_OK)
        status = CheckNulls(args, 2);
    EccPublicKey *ru = nullptr, *kg = nullptr;
    if (status == WRX57_OK)
        status = iecc_PublicKey(params, args[0].handle, args[0].nullCode, args[0].kindCode, &ru);
    if (status == WRX57_OK)
        status = iecc_PublicKey(params, args[1].handle, args[1].nullCode, args[1].kindCode, &kg);
    if (status != WRX57_OK)
        return status;
    const EcaParams* curve = params->curve;
    WorkPoints work(curve, ctx);
    status = work.Make(1);
    if (status == WRX57_OK)
        status = Add(curve, ru->point, kg->point, work.p[0], ctx);
    // RU = -kG gets through Add with status OK and is refused here. NewPublic copies the
    // coordinates, so the key outlives the work point.
    if (status == WRX57_OK)
        status = NewPublic(params, work.p[0], out, ctx);
    return status;
}

CryptoStatus husw_ECQVPriKeyReconstGen(CryptoParams handle, CryptoKey caPrivate,
                                       CryptoKey caEphemeralPrivate, uint32_t hashLen,
                                       const uint8_t* hash, CryptoKey* out,
                                       CryptoGlobalContext* ctx)
{
    if (out == nullptr)
        return WRX57_E_NULL_VERIFY_RESULT;
    *out = nullptr;
    EccParams* params = nullptr;
    CryptoStatus status = HashFront(hashLen, hash, handle, &params);
    const KeyArg args[] = {{caPrivate, WRX57_E_NULL_PRIVATE_KEY, WRX57_E_PRIVATE_KEY_KIND},
                           {caEphemeralPrivate, E_NULL_EPHEMERAL_PRIVATE, E_EPHEMERAL_PRIVATE_KIND}};
    if (status == WRX57_OK)
        status = CheckNulls(args, 2);
    EccPrivateKey *dca = nullptr, *k = nullptr;
    if (status == WRX57_OK)
        status = iecc_PrivateKey(params, args[0].handle, args[0].nullCode, args[0].kindCode, &dca);
    if (status == WRX57_OK)
        status = iecc_PrivateKey(params, args[1].handle, args[1].nullCode, args[1].kindCode, &k);
    if (status != WRX57_OK)
        return status;
    // The hash multiplies k and dCA is added, the reverse of the args order. Exchanged, they would
    // give an r that does not satisfy the equation in husw_ECQVPriKeyValidate.
    return PrivateValue(params, hashLen, hash, k->scalar, dca->scalar, out, ctx);
}

CryptoStatus husw_ECQVPriKeyDerive(CryptoParams handle, CryptoKey requesterPrivate,
                                   CryptoKey reconstPrivate, uint32_t hashLen,
                                   const uint8_t* hash, CryptoKey* out, CryptoGlobalContext* ctx)
{
    if (out == nullptr)
        return WRX57_E_NULL_VERIFY_RESULT;
    *out = nullptr;
    EccParams* params = nullptr;
    CryptoStatus status = HashFront(hashLen, hash, handle, &params);
    const KeyArg args[] = {{requesterPrivate, E_NULL_EPHEMERAL_PRIVATE, E_EPHEMERAL_PRIVATE_KIND},
                           {reconstPrivate, WRX57_E_NULL_PRIVATE_KEY, WRX57_E_PRIVATE_KEY_KIND}};
    if (status == WRX57_OK)
        status = CheckNulls(args, 2);
    EccPrivateKey *ku = nullptr, *r = nullptr;
    if (status == WRX57_OK)
        status = iecc_PrivateKey(params, args[0].handle, args[0].nullCode, args[0].kindCode, &ku);
    if (status == WRX57_OK)
        status = iecc_PrivateKey(params, args[1].handle, args[1].nullCode, args[1].kindCode, &r);
    if (status != WRX57_OK)
        return status;
    // r already holds e k + dCA, so dU = e (kU + k) + dCA, which is the private key to the QU that
    // husw_ECQVPubKeyConv computes.
    return PrivateValue(params, hashLen, hash, ku->scalar, r->scalar, out, ctx);
}

CryptoStatus husw_ECQVPriKeyValidate(CryptoParams handle, CryptoKey reconstPrivate,
                                     CryptoKey reconstPublic, CryptoKey requesterPublic,
                                     CryptoKey caPublic, uint32_t hashLen, const uint8_t* hash,
                                     uint32_t* result, CryptoGlobalContext* ctx)
{
    if (result == nullptr)
        return WRX57_E_NULL_VERIFY_RESULT;
    *result = 0;
    // From here each failure leaves result at 0. A mismatch gives 0 as well, but with WRX57_OK, so
    // a caller has to read both the status and the result.
    EccParams* params = nullptr;
    CryptoStatus status = HashFront(hashLen, hash, handle, &params);
    const KeyArg args[] = {{reconstPrivate, WRX57_E_NULL_PRIVATE_KEY, WRX57_E_PRIVATE_KEY_KIND},
                           {reconstPublic, WRX57_E_NULL_PUBLIC_KEY, WRX57_E_PUBLIC_KEY_KIND},
                           {requesterPublic, E_NULL_REQUESTER_PUBLIC, E_REQUESTER_PUBLIC_KIND},
                           {caPublic, E_NULL_CA_PUBLIC, E_CA_PUBLIC_KIND}};
    if (status == WRX57_OK)
        status = CheckNulls(args, 4);
    EccPrivateKey* r = nullptr;
    EccPublicKey *pu = nullptr, *ru = nullptr, *qca = nullptr;
    if (status == WRX57_OK)
        status = iecc_PrivateKey(params, args[0].handle, args[0].nullCode, args[0].kindCode, &r);
    if (status == WRX57_OK)
        status = iecc_PublicKey(params, args[1].handle, args[1].nullCode, args[1].kindCode, &pu);
    if (status == WRX57_OK)
        status = iecc_PublicKey(params, args[2].handle, args[2].nullCode, args[2].kindCode, &ru);
    if (status == WRX57_OK)
        status = iecc_PublicKey(params, args[3].handle, args[3].nullCode, args[3].kindCode, &qca);
    if (status != WRX57_OK)
        return status;

    // PU = RU + kG makes RU - PU = -kG, so the sum is (-e k + e k + dCA) G = QCA. With n = 13, e =
    // 3, k = 5 and r = 8, that is -15 + 8 = -7 mod 13 = 6 = dCA.
    const EcaParams* curve = params->curve;
    const FieldParams* field = curve->field;
    uint32_t e[FF_MAX_WORDS] = {0};
    HashToOrder(curve->order, hashLen, hash, e, ctx);
    // p[0] = -PU, p[1] = RU - PU, p[2] = e (RU - PU), p[3] = r G; then
    // p[1] = e (RU - PU) + r G.
    WorkPoints work(curve, ctx);
    status = work.Make(4);
    if (status == WRX57_OK) {
        // The negative goes into a work point, so the caller's PU key stays as it was.
        curve->negate(curve, pu->point, work.p[0]);
        status = Add(curve, ru->point, work.p[0], work.p[1], ctx);
    }
    if (status == WRX57_OK)
        status = Multiply(curve, e, work.p[1], work.p[2], ctx);
    if (status == WRX57_OK)
        status = Multiply(curve, r->scalar, curve->G, work.p[3], ctx);
    // r G is r's public key: handed out by every key set from r, public
    // from here.
    if (status == WRX57_OK) {
        ct_declassify(work.p[3]->x, 4 * field->words);
        ct_declassify(work.p[3]->y, 4 * field->words);
    }
    // p[1] may be overwritten now, as RU - PU was last needed for p[2].
    if (status == WRX57_OK)
        status = Add(curve, work.p[2], work.p[3], work.p[1], ctx);
    // Cleared before the status is looked at, so failed runs pass through here too.
    husw_memset(e, 0, sizeof(e), ctx);
    if (status != WRX57_OK)
        return status;
    const EcaPoint* T = work.p[1];
    // Infinity has no affine coordinates to compare, so it is ruled out first. Both coordinates
    // count: -QCA shares its x with QCA and would pass on x alone.
    if (!curve->isInfinity(curve, T) && field->ops.IsEqual(field, T->x, qca->point->x) &&
        field->ops.IsEqual(field, T->y, qca->point->y))
        *result = 1;
    return WRX57_OK;
}

CryptoStatus husw_ECQVPubKeyConv(CryptoParams handle, CryptoKey reconstPublic, CryptoKey caPublic,
                                 uint32_t hashLen, const uint8_t* hash, CryptoKey* out,
                                 CryptoGlobalContext* ctx)
{
    if (out == nullptr)
        return WRX57_E_NULL_VERIFY_RESULT;
    *out = nullptr;
    EccParams* params = nullptr;
    CryptoStatus status = HashFront(hashLen, hash, handle, &params);
    const KeyArg args[] = {{reconstPublic, WRX57_E_NULL_PUBLIC_KEY, WRX57_E_PUBLIC_KEY_KIND},
                           {caPublic, E_NULL_CA_PUBLIC, E_CA_PUBLIC_KIND}};
    if (status == WRX57_OK)
        status = CheckNulls(args, 2);
    EccPublicKey *pu = nullptr, *qca = nullptr;
    if (status == WRX57_OK)
        status = iecc_PublicKey(params, args[0].handle, args[0].nullCode, args[0].kindCode, &pu);
    if (status == WRX57_OK)
        status = iecc_PublicKey(params, args[1].handle, args[1].nullCode, args[1].kindCode, &qca);
    if (status != WRX57_OK)
        return status;
    const EcaParams* curve = params->curve;
    uint32_t e[FF_MAX_WORDS] = {0};
    HashToOrder(curve->order, hashLen, hash, e, ctx);
    WorkPoints work(curve, ctx);
    status = work.Make(2);
    // Only public values take part, so no declassifying is needed. With n = 13, e = 3, PU = (2 +
    // 5) G = 7 G and QCA = 6 G, QU = (21 + 6) G = 27 G = 1 G, which matches dU = 1.
    if (status == WRX57_OK)
        status = Multiply(curve, e, pu->point, work.p[0], ctx);
    if (status == WRX57_OK)
        status = Add(curve, work.p[0], qca->point, work.p[1], ctx);
    // A sum at infinity is refused only at this step, with out still null.
    if (status == WRX57_OK)
        status = NewPublic(params, work.p[1], out, ctx);
    husw_memset(e, 0, sizeof(e), ctx);
    return status;
}
