// What ECDSA and the Nyberg-Rueppel scheme share: the argument checks of
// signing and verification in their fixed order, the signing loop around a
// fresh ephemeral pair, and the range checks of a signature.
#include "ecc/ecc_signature.h"

#include <wrx57/wrx57_status.h>

#include "common/husw_mem.h"
#include "z/z.h"

namespace {

// A signature that keeps coming out zero means a generator that repeats
// itself; stop instead of looping.
const uint32_t kSignTries = 16;

// Inside 1 ... n - 1.
bool InRange(const FieldParams* order, const uint32_t* v)
{
    uint32_t any = 0;
    for (uint32_t i = 0; i < order->words; i++)
        any |= v[i];
    return any != 0 && ff_Compare(order->words, v, order->modulus) < 0;
}

// The curve's field may be at most one word wider than the order, so that
// an x coordinate fits the order field's double-length reduction.
bool FieldFitsOrder(const EccParams* params)
{
    return params->curve->field->words <= params->curve->order->words + 1;
}

}  // namespace

CryptoStatus iecc_SignBegin(CryptoParams handle, CryptoKey privateKey, uint32_t digestLen,
                            const uint8_t* digest, uint32_t* sLen, uint8_t* s, uint32_t* rLen,
                            uint8_t* r, EccSignWork* work)
{
    if (digest == nullptr)
        return WRX57_E_NULL_INPUT;
    if (digestLen == 0)
        return WRX57_E_LENGTH;
    if (rLen == nullptr)
        return ECC_E_NULL_R_LENGTH;
    if (sLen == nullptr)
        return ECC_E_NULL_S_LENGTH;
    if (privateKey == nullptr)
        return WRX57_E_NULL_PRIVATE_KEY;
    if (handle == nullptr)
        return WRX57_E_NULL_PARAMS;
    CryptoStatus status = iecc_Params(handle, &work->params);
    if (status != WRX57_OK)
        return status;
    status = iecc_PrivateKey(work->params, privateKey, WRX57_E_NULL_PRIVATE_KEY,
                             WRX57_E_PRIVATE_KEY_KIND, &work->priv);
    if (status != WRX57_OK)
        return status;
    if (!FieldFitsOrder(work->params))
        return WRX57_E_PARAMS_KIND;
    work->L = iecc_OrderOctets(work->params);
    work->sizeOnly = s == nullptr || r == nullptr;
    if (work->sizeOnly) {
        if (s == nullptr)
            *sLen = work->L;
        if (r == nullptr)
            *rLen = work->L;
        return WRX57_OK;
    }
    if (*sLen < work->L)
        return ECC_E_S_LENGTH;
    if (*rLen < work->L)
        return ECC_E_R_LENGTH;
    iecc_DigestToOrder(work->params->curve->order, digestLen, digest, work->e);
    return WRX57_OK;
}

CryptoStatus iecc_SignLoop(EccSignWork* work, EccSignStep step, uint32_t* sLen, uint8_t* s,
                           uint32_t* rLen, uint8_t* r, CryptoGlobalContext* ctx)
{
    const EccParams* params = work->params;
    const EcaParams* curve = params->curve;
    const FieldParams* order = curve->order;
    EcaPoint* kG = nullptr;
    CryptoStatus status = husw_EcaPointCreate(curve, &kG, ctx);
    if (status != WRX57_OK)
        return status;
    uint32_t k[FF_MAX_WORDS], rv[FF_MAX_WORDS], sv[FF_MAX_WORDS];
    status = WRX57_E_KEY_OBJECT;
    for (uint32_t tries = 0; tries < kSignTries; tries++) {
        CryptoStatus stepStatus = iecc_RandomScalar(params, params->rng, k, ctx);
        if (stepStatus == WRX57_OK) {
            stepStatus = husw_EcaMultiply(curve, k, curve->G, kG, ctx);
            if (stepStatus == WRX57_S_POINT_AT_INFINITY)
                stepStatus = WRX57_E_KEY_OBJECT;
        }
        if (stepStatus != WRX57_OK) {
            status = stepStatus;
            break;
        }
        iecc_XToOrder(params, kG->x, rv);
        bool again = false;
        stepStatus = step(work, k, rv, sv, &again, ctx);
        if (stepStatus != WRX57_OK) {
            status = stepStatus;
            break;
        }
        if (again)
            continue;
        iecc_WriteOrderElement(order, rv, work->L, r);
        *rLen = work->L;
        iecc_WriteOrderElement(order, sv, work->L, s);
        *sLen = work->L;
        status = WRX57_OK;
        break;
    }
    husw_memset(k, 0, sizeof(k), ctx);
    husw_memset(sv, 0, sizeof(sv), ctx);
    husw_EcaPointDestroy(curve, &kG, ctx);
    return status;
}

CryptoStatus iecc_VerifyBegin(CryptoParams handle, CryptoKey publicKey, uint32_t digestLen,
                              const uint8_t* digest, uint32_t sLen, const uint8_t* s,
                              uint32_t rLen, const uint8_t* r, uint32_t* result,
                              EccVerifyWork* work)
{
    if (digest == nullptr)
        return WRX57_E_NULL_INPUT;
    if (digestLen == 0)
        return WRX57_E_LENGTH;
    if (result == nullptr)
        return WRX57_E_NULL_VERIFY_RESULT;
    if (r == nullptr)
        return ECC_E_NULL_R;
    if (s == nullptr)
        return ECC_E_NULL_S;
    if (publicKey == nullptr)
        return WRX57_E_NULL_PUBLIC_KEY;
    if (handle == nullptr)
        return WRX57_E_NULL_PARAMS;
    CryptoStatus status = iecc_Params(handle, &work->params);
    if (status != WRX57_OK)
        return status;
    status = iecc_PublicKey(work->params, publicKey, WRX57_E_NULL_PUBLIC_KEY,
                            WRX57_E_PUBLIC_KEY_KIND, &work->pub);
    if (status != WRX57_OK)
        return status;
    if (!FieldFitsOrder(work->params))
        return WRX57_E_PARAMS_KIND;
    const uint32_t L = iecc_OrderOctets(work->params);
    if (sLen != L)
        return ECC_E_S_LENGTH;
    if (rLen != sLen)
        return ECC_E_R_LENGTH;
    const FieldParams* order = work->params->curve->order;
    if (octet2wxword(L, s, order->words, work->s) != WRX57_OK ||
        octet2wxword(L, r, order->words, work->r) != WRX57_OK)
        return WRX57_E_EC_VERIFY_REJECTED;
    if (!InRange(order, work->s) || !InRange(order, work->r))
        return WRX57_E_EC_VERIFY_REJECTED;
    iecc_DigestToOrder(order, digestLen, digest, work->e);
    return WRX57_OK;
}
