// DSA over discrete-log parameters with q, on a digest the caller made:
// r = (g^k mod p) mod q, s = k^-1 (H + x r) mod q; s travels first, r second.
#include "idlc/idlc.h"

#include <wrx57/wrx57_status.h>
#include <wrx57/wrx57_tags.h>

#include "common/ct.h"
#include "common/object.h"

namespace {

// The signature-component codes, in the order of their table.
const CryptoStatus kNullSBuffer = WRX57_E_SIGNATURE_PART_FIRST;       // 0xE305
const CryptoStatus kNullSLength = WRX57_E_SIGNATURE_PART_FIRST + 1;   // 0xE306
const CryptoStatus kSLength = WRX57_E_SIGNATURE_PART_FIRST + 2;       // 0xE307
const CryptoStatus kNullRBuffer = WRX57_E_SIGNATURE_PART_FIRST + 3;   // 0xE308
const CryptoStatus kNullRLength = WRX57_E_SIGNATURE_PART_FIRST + 4;   // 0xE309
const CryptoStatus kRLength = WRX57_E_SIGNATURE_PART_FIRST + 5;       // 0xE30A

const uint32_t kMaxDigest = 20;
// A nonce that gives r = 0 or s = 0 comes once in about q tries.
const uint32_t kNonceTries = 64;

// Modulus records for p and q and `count` values of qk words (q's size
// rounded up to even) and of pk words, all freed (cleared) together.
class DsaWork {
public:
    explicit DsaWork(CryptoGlobalContext* ctx) : ctx_(ctx) {}
    ~DsaWork()
    {
        z_freeWords(words_, total_, ctx_);
        if (zp)
            zmod_paramsDestroy(&zp, ctx_);
        if (zq)
            zmod_paramsDestroy(&zq, ctx_);
    }
    CryptoStatus Init(const IdlcParams* pr, uint32_t qValues, uint32_t pValues)
    {
        CryptoStatus status = ihusw_IDLCModulusP(pr, &zp, ctx_);
        if (status == WRX57_OK)
            status = ihusw_IDLCModulusQ(pr, &zq, ctx_);
        if (status != WRX57_OK)
            return status;
        qk = idlc_evenWords(idlc_subprimeWords(pr));
        pk = zmod_words(zp);
        total_ = qValues * qk + pValues * pk + 1;
        words_ = z_allocWords(total_, ctx_);
        return words_ ? WRX57_OK : WRX57_E_OUT_OF_MEMORY;
    }
    uint32_t* Q(uint32_t i) { return words_ + i * qk; }
    // The p-sized values lie after `qValues` q-sized ones.
    uint32_t* P(uint32_t qValues, uint32_t i) { return words_ + qValues * qk + i * pk; }

    ZmodParams* zp = nullptr;
    ZmodParams* zq = nullptr;
    uint32_t qk = 0, pk = 0;

private:
    CryptoGlobalContext* ctx_;
    uint32_t* words_ = nullptr;
    uint32_t total_ = 0;
};

// H (a digest of up to 20 bytes) mod q in qk words.
CryptoStatus ReducedDigest(const ZmodParams* zq, uint32_t qk, uint32_t digestLen,
                           const uint8_t* digest, uint32_t* h, CryptoGlobalContext* ctx)
{
    CryptoStatus status = octet2wxword(digestLen, digest, qk, h);
    return status != WRX57_OK ? status : zmod_reduce(zq, qk, h, nullptr, ctx);
}

// k^-1 mod q as b (k b)^-1 with a fresh random b: k b is uniform whatever k
// is, so it may be made public and inverted by the variable-time inversion;
// the products are Montgomery products. `b` and `kb` are qk-word work areas.
CryptoStatus BlindedInverse(const IdlcParams* pr, const ZmodParams* zq, uint32_t qk,
                            const uint32_t* k, uint32_t* b, uint32_t* kb, uint32_t* kInv,
                            CryptoGlobalContext* ctx)
{
    CryptoStatus status = ihusw_IDLCPrivateDraw(pr, zq, b, ctx);
    if (status == WRX57_OK)
        status = zmod_multiply(zq, k, b, kb, nullptr, ctx);
    if (status == WRX57_OK) {
        ct_declassify(kb, 4 * qk);
        status = zmod_invert(zq, qk, kb, kb, pr->yield, ctx);
    }
    if (status == WRX57_OK)
        status = zmod_multiply(zq, b, kb, kInv, nullptr, ctx);
    z_setToZero(qk, b);
    z_setToZero(qk, kb);
    return status;
}

}  // namespace

CryptoStatus husw_IDLCDSANoHashSign(CryptoParams params, CryptoKey privKey, uint32_t digestLen,
                                    const uint8_t* digest, uint32_t* sLen, uint8_t* s,
                                    uint32_t* rLen, uint8_t* r, CryptoGlobalContext* ctx)
{
    if (privKey == nullptr)
        return WRX57_E_NULL_PRIVATE_KEY;
    if (rLen == nullptr)
        return kNullRLength;
    if (sLen == nullptr)
        return kNullSLength;
    if (digest == nullptr)
        return WRX57_E_NULL_INPUT;
    if (digestLen < 1 || digestLen > kMaxDigest)
        return WRX57_E_LENGTH;
    if (params == nullptr)
        return WRX57_E_NULL_PARAMS;
    const IdlcParams* pr = ihusw_IDLCParams(params);
    if (pr == nullptr)
        return WRX57_E_PARAMS_KIND;
    const IdlcKey* x = ihusw_IDLCKey(privKey, WRX57_TAG_IDLC_PRIVATE_KEY);
    if (x == nullptr)
        return WRX57_E_PRIVATE_KEY_KIND;
    if (pr->rng == nullptr)
        return WRX57_E_NO_RNG;
    if (pr->q == nullptr)
        return WRX57_E_PARAMS_KIND;
    if (x->words != pr->qWords)
        return WRX57_E_PRIVATE_KEY_KIND;
    const uint32_t bytes = idlc_subprimeBytes(pr);
    if (s == nullptr || r == nullptr) {
        if (s != nullptr || r == nullptr)
            *rLen = bytes;
        if (s == nullptr)
            *sLen = bytes;
        return WRX57_OK;
    }
    if (*sLen < bytes)
        return kSLength;
    if (*rLen < bytes)
        return kRLength;

    // q-sized: k, r, k^-1, H, x, x r, s, the blinding factor and k times it,
    // and last the sum with room for its carry word; p-sized: g^k.
    enum { kK, kR, kInv, kH, kX, kXr, kS, kB, kKb, kSum, kQValues };
    DsaWork w(ctx);
    CryptoStatus status = w.Init(pr, kQValues + 1, 1);
    if (status != WRX57_OK)
        return status;
    const ZmodParams* zq = w.zq;
    const uint32_t qk = w.qk, kq = zmod_words(zq);
    uint32_t* gk = w.P(kQValues + 1, 0);
    z_copy(x->words, x->value, w.Q(kX));
    status = ReducedDigest(zq, qk, digestLen, digest, w.Q(kH), ctx);

    bool done = false;
    for (uint32_t tries = 0; tries < kNonceTries && status == WRX57_OK && !done; ++tries) {
        status = ihusw_IDLCPrivateDraw(pr, zq, w.Q(kK), ctx);
        if (status == WRX57_OK)
            status = ihusw_IDLCSecretPowerOfG(pr, w.zp, pr->qWords, w.Q(kK), gk, ctx);
        if (status == WRX57_OK)
            status = zmod_reduce(zq, w.pk, gk, nullptr, ctx);
        if (status != WRX57_OK)
            break;
        z_copy(qk, gk, w.Q(kR));
        // r and s are the signature: public once made.
        ct_declassify(w.Q(kR), 4 * qk);
        if (z_isZero(qk, w.Q(kR)))
            continue;
        status = BlindedInverse(pr, zq, qk, w.Q(kK), w.Q(kB), w.Q(kKb), w.Q(kInv), ctx);
        if (status == WRX57_OK)
            status = zmod_multiply(zq, w.Q(kX), w.Q(kR), w.Q(kXr), nullptr, ctx);
        if (status != WRX57_OK)
            break;
        // H + x r, both below q: one carry word at most.
        uint32_t* sum = w.Q(kSum);
        sum[kq] = z_add(kq, w.Q(kXr), kq, w.Q(kH), sum);
        status = zmod_reduce(zq, kq + 1, sum, nullptr, ctx);
        if (status == WRX57_OK)
            status = zmod_multiply(zq, w.Q(kInv), sum, w.Q(kS), nullptr, ctx);
        ct_declassify(w.Q(kS), 4 * qk);
        done = status == WRX57_OK && !z_isZero(qk, w.Q(kS));
    }
    if (status == WRX57_OK && !done)
        status = WRX57_E_KEY_OBJECT;
    if (status == WRX57_OK) {
        wxword2octet(1, qk, w.Q(kR), bytes, r);
        *rLen = bytes;
        wxword2octet(1, qk, w.Q(kS), bytes, s);
        *sLen = bytes;
    }
    return status;
}

CryptoStatus husw_IDLCDSANoHashVerify(CryptoParams params, CryptoKey pubKey, uint32_t digestLen,
                                      const uint8_t* digest, uint32_t sLen, const uint8_t* s,
                                      uint32_t rLen, const uint8_t* r, uint32_t* result,
                                      CryptoGlobalContext* ctx)
{
    if (result == nullptr)
        return WRX57_E_NULL_VERIFY_RESULT;
    *result = 0;
    if (r == nullptr)
        return kNullRBuffer;
    if (s == nullptr)
        return kNullSBuffer;
    if (digest == nullptr)
        return WRX57_E_NULL_INPUT;
    if (digestLen < 1 || digestLen > kMaxDigest)
        return WRX57_E_LENGTH;
    if (pubKey == nullptr)
        return WRX57_E_NULL_PUBLIC_KEY;
    if (params == nullptr)
        return WRX57_E_NULL_PARAMS;
    const IdlcParams* pr = ihusw_IDLCParams(params);
    if (pr == nullptr)
        return WRX57_E_PARAMS_KIND;
    const IdlcKey* y = ihusw_IDLCKey(pubKey, WRX57_TAG_IDLC_PUBLIC_KEY);
    if (y == nullptr || y->words != pr->pWords)
        return WRX57_E_PUBLIC_KEY_KIND;
    if (pr->q == nullptr)
        return WRX57_E_PARAMS_KIND;
    const uint32_t bytes = idlc_subprimeBytes(pr);
    if (sLen != bytes)
        return kSLength;
    if (rLen != sLen)
        return kRLength;

    // q-sized: r, s, w, H, u1, u2; p-sized: g^u1, y^u2, their product.
    enum { kR, kS, kW, kH, kU1, kU2, kQValues };
    DsaWork w(ctx);
    CryptoStatus status = w.Init(pr, kQValues, 3);
    if (status != WRX57_OK)
        return status;
    const ZmodParams* zq = w.zq;
    const uint32_t qk = w.qk;
    status = octet2wxword(bytes, r, qk, w.Q(kR));
    if (status == WRX57_OK)
        status = octet2wxword(bytes, s, qk, w.Q(kS));
    if (status != WRX57_OK)
        return status;
    // Only 0 < r < q and 0 < s < q can be a signature: s + q or r + q would
    // otherwise pass as a second encoding of the same one.
    const uint32_t qw = pr->qWords;
    if (z_isZero(qk, w.Q(kR)) || z_isZero(qk, w.Q(kS)) ||
        husw_ZCompare(qk, w.Q(kR), qw, pr->q) >= 0 || husw_ZCompare(qk, w.Q(kS), qw, pr->q) >= 0)
        return WRX57_OK;

    uint32_t* a = w.P(kQValues, 0);
    uint32_t* b = w.P(kQValues, 1);
    uint32_t* v = w.P(kQValues, 2);
    status = zmod_invert(zq, qk, w.Q(kS), w.Q(kW), pr->yield, ctx);
    if (status == WRX57_OK)
        status = ReducedDigest(zq, qk, digestLen, digest, w.Q(kH), ctx);
    if (status == WRX57_OK)
        status = zmod_multiply(zq, w.Q(kH), w.Q(kW), w.Q(kU1), nullptr, ctx);
    if (status == WRX57_OK)
        status = zmod_multiply(zq, w.Q(kR), w.Q(kW), w.Q(kU2), nullptr, ctx);
    if (status == WRX57_OK)
        status = ihusw_IDLCPowerOfG(pr, w.zp, qk, w.Q(kU1), a, ctx);
    if (status == WRX57_OK)
        status = zmod_expoMont(w.zp, y->words, y->value, qk, w.Q(kU2), b, pr->yield, ctx);
    if (status == WRX57_OK)
        status = zmod_multiply(w.zp, a, b, v, nullptr, ctx);
    if (status == WRX57_OK)
        status = zmod_reduce(zq, w.pk, v, nullptr, ctx);
    if (status == WRX57_OK)
        *result = husw_ZCompare(qk, v, qk, w.Q(kR)) == 0 ? 1 : 0;
    return status;
}
