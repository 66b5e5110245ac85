// ECMQV: each side combines its static and ephemeral keys with the peer's,
// P = h s (R' + avf(R') Q') with s = r + avf(R) d mod n.
#include <wrx57/wrx57_status.h>

#include "common/ct.h"
#include "common/husw_mem.h"
#include "eca/eca_f2m.h"
#include "eca/eca_fp.h"
#include "ecc/ecc.h"

namespace {

// x of t P + u Q for secret t and u: two constant-time multiplications and
// a masked addition (of the prime curve's or the Koblitz curve's kind),
// where the linear combination would recode the scalars with branches.
// x = 0 stands for infinity, as the linear combination has it.
CryptoStatus SecretLinearX(const EcaParams* curve, const uint32_t* t, const EcaPoint* P,
                           const uint32_t* u, const EcaPoint* Q, uint32_t* x,
                           CryptoGlobalContext* ctx)
{
    EcaPoint* A = nullptr;
    EcaPoint* B = nullptr;
    CryptoStatus status = husw_EcaPointCreate(curve, &A, ctx);
    if (status == WRX57_OK)
        status = husw_EcaPointCreate(curve, &B, ctx);
    if (status == WRX57_OK)
        status = husw_EcaMultiply(curve, t, P, A, ctx);
    if (status == WRX57_OK || status == WRX57_S_POINT_AT_INFINITY)
        status = husw_EcaMultiply(curve, u, Q, B, ctx);
    // A product at infinity is (0, 0), which the masked sums take as such.
    if (status == WRX57_S_POINT_AT_INFINITY)
        status = WRX57_OK;
    if (status == WRX57_OK) {
        if (curve->field->tag == FF_TAG_BINARY)
            status = eca_f2mkobAddMasked(curve, A, B, x, nullptr);
        else
            eca_fpAddMasked(curve, A, B, x, nullptr);
    }
    if (status == WRX57_OK) {
        // Whether the sum is infinity is the status the caller gets.
        status = ct_declassify_word(ct_words_zero(x, curve->field->words)) != 0
                     ? WRX57_S_POINT_AT_INFINITY
                     : WRX57_OK;
    }
    if (B != nullptr)
        husw_EcaPointDestroy(curve, &B, ctx);
    if (A != nullptr)
        husw_EcaPointDestroy(curve, &A, ctx);
    return status;
}

// The associate value of a point: x mod 2^ceil(f/2) + 2^ceil(f/2), f the bit
// length of n; well below n, so it is an order-field value as it stands.
void Avf(const EccParams* params, const EcaPoint* R, uint32_t* out)
{
    const FieldParams* field = params->curve->field;
    const FieldParams* order = params->curve->order;
    uint32_t x[ECA_SLOT_WORDS];
    field->ops.Copy(field, R->x, x);
    field->ops.FinalRed(field, x);
    const uint32_t half = (order->bits + 1) / 2;
    for (uint32_t i = 0; i < order->words; i++) {
        const uint32_t word = i < field->words ? x[i] : 0;
        uint32_t keep;
        if (32 * (i + 1) <= half)
            keep = 0xFFFFFFFFu;
        else if (32 * i >= half)
            keep = 0;
        else
            keep = (1u << (half % 32)) - 1;
        out[i] = word & keep;
    }
    out[half / 32] |= 1u << (half % 32);
}

}  // namespace

CryptoStatus husw_ECMQVRawSharedGen(CryptoParams handle, CryptoKey staticPrivate,
                                    CryptoKey ephemeralPrivate, CryptoKey ephemeralPublic,
                                    CryptoKey peerStaticPublic, CryptoKey peerEphemeralPublic,
                                    uint32_t* secretLen, uint8_t* secret, CryptoGlobalContext* ctx)
{
    if (secretLen == nullptr)
        return WRX57_E_NULL_SHARED_SECRET;
    if (peerEphemeralPublic == nullptr)
        return ECC_E_NULL_PEER_EPHEMERAL;
    if (peerStaticPublic == nullptr)
        return ECC_E_NULL_PEER_STATIC;
    if (ephemeralPublic == nullptr)
        return ECC_E_NULL_EPHEMERAL_PUBLIC;
    if (ephemeralPrivate == nullptr)
        return ECC_E_NULL_EPHEMERAL_PRIVATE;
    if (staticPrivate == nullptr)
        return WRX57_E_NULL_PRIVATE_KEY;
    if (handle == nullptr)
        return WRX57_E_NULL_PARAMS;
    EccParams* params = nullptr;
    CryptoStatus status = iecc_Params(handle, &params);
    if (status != WRX57_OK)
        return status;
    EccPrivateKey* d = nullptr;
    EccPrivateKey* r = nullptr;
    EccPublicKey* R = nullptr;
    EccPublicKey* Qpeer = nullptr;
    EccPublicKey* Rpeer = nullptr;
    status = iecc_PrivateKey(params, staticPrivate, WRX57_E_NULL_PRIVATE_KEY,
                             WRX57_E_PRIVATE_KEY_KIND, &d);
    if (status == WRX57_OK)
        status = iecc_PrivateKey(params, ephemeralPrivate, ECC_E_NULL_EPHEMERAL_PRIVATE,
                                 ECC_E_EPHEMERAL_PRIVATE_KIND, &r);
    if (status == WRX57_OK)
        status = iecc_PublicKey(params, ephemeralPublic, ECC_E_NULL_EPHEMERAL_PUBLIC,
                                ECC_E_EPHEMERAL_PUBLIC_KIND, &R);
    if (status == WRX57_OK)
        status = iecc_PublicKey(params, peerStaticPublic, ECC_E_NULL_PEER_STATIC,
                                ECC_E_PEER_STATIC_KIND, &Qpeer);
    if (status == WRX57_OK)
        status = iecc_PublicKey(params, peerEphemeralPublic, ECC_E_NULL_PEER_EPHEMERAL,
                                ECC_E_PEER_EPHEMERAL_KIND, &Rpeer);
    if (status != WRX57_OK)
        return status;
    const uint32_t fl = iecc_FieldOctets(params);
    if (secret == nullptr) {
        *secretLen = fl;
        return WRX57_OK;
    }
    if (*secretLen < fl)
        return WRX57_E_BUFFER_TOO_SMALL;
    *secretLen = fl;

    const EcaParams* curve = params->curve;
    const FieldParams* order = curve->order;
    const FieldOps& op = order->ops;
    uint32_t s[FF_MAX_WORDS], t[FF_MAX_WORDS], u[FF_MAX_WORDS], avf[FF_MAX_WORDS];
    uint32_t h[FF_MAX_WORDS] = {0};
    h[0] = curve->cofactor[0];
    Avf(params, R->point, avf);
    op.Mul(order, avf, d->scalar, s);
    op.Add(order, s, r->scalar, s);
    op.FinalRed(order, s);
    op.Mul(order, h, s, t);
    op.FinalRed(order, t);
    Avf(params, Rpeer->point, avf);
    op.Mul(order, t, avf, u);
    op.FinalRed(order, u);

    uint32_t x[ECA_SLOT_WORDS] = {0};
    // A linear-combination hook of the context still takes the call.
    if (ctx == nullptr || ctx->hooks.pointMultiplyLinear == nullptr)
        status = SecretLinearX(curve, t, Rpeer->point, u, Qpeer->point, x, ctx);
    else
        status = husw_EcaMultiplyLinearX(curve, t, Rpeer->point, u, Qpeer->point, x, ctx);
    if (status == WRX57_S_POINT_AT_INFINITY)
        status = WRX57_E_SHARED_POINT_INFINITY;
    if (status == WRX57_OK)
        iecc_WriteX(params, x, secret);
    husw_memset(s, 0, sizeof(s), ctx);
    husw_memset(t, 0, sizeof(t), ctx);
    husw_memset(u, 0, sizeof(u), ctx);
    return status;
}
