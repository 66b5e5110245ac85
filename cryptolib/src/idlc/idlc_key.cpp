// Discrete-log keys: x drawn or given, y = g^x mod p computed or given.
#include "idlc/idlc.h"

#include <wrx57/wrx57_status.h>
#include <wrx57/wrx57_tags.h>

#include "common/ct.h"
#include "common/husw_mem.h"
#include "common/object.h"
#include "rng/rng.h"

namespace {

// A working generator yields a zero value once in 2^160 draws or fewer;
// one that keeps doing so is broken.
const uint32_t kDraws = 64;

size_t KeySize(uint32_t words)
{
    return sizeof(IdlcKey) + 4 * idlc_evenWords(words);
}

IdlcKey* NewKey(uint32_t tag, uint32_t words, const uint32_t* value, CryptoGlobalContext* ctx)
{
    IdlcKey* key = static_cast<IdlcKey*>(ihusw_ObjectAlloc(KeySize(words), tag, ctx));
    if (key) {
        key->words = words;
        key->value = reinterpret_cast<uint32_t*>(key + 1);
        z_copy(words, value, key->value);
    }
    return key;
}

void FreeKey(IdlcKey* key, CryptoGlobalContext* ctx)
{
    if (key)
        ihusw_ObjectFree(key, KeySize(key->words), ctx);
}

// Working memory of one key creation.
class KeyWork {
public:
    explicit KeyWork(CryptoGlobalContext* ctx) : ctx_(ctx) {}
    ~KeyWork()
    {
        if (zp)
            zmod_paramsDestroy(&zp, ctx_);
        if (zq)
            zmod_paramsDestroy(&zq, ctx_);
        z_freeWords(words_, count_, ctx_);
        FreeKey(privKey, ctx_);
        FreeKey(pubKey, ctx_);
    }
    bool Alloc(uint32_t xWords, uint32_t yWords)
    {
        count_ = xWords + yWords;
        words_ = z_allocWords(count_, ctx_);
        x = words_;
        y = words_ + xWords;
        return words_ != nullptr;
    }

    ZmodParams* zp = nullptr;
    ZmodParams* zq = nullptr;
    uint32_t* x = nullptr;
    uint32_t* y = nullptr;
    IdlcKey* privKey = nullptr;
    IdlcKey* pubKey = nullptr;

private:
    CryptoGlobalContext* ctx_;
    uint32_t* words_ = nullptr;
    uint32_t count_ = 0;
};

// 1 <= x < q for a given x of qw words (without q, x != 0); `scratch`
// holds qw words. The borrow of x - q says x < q.
bool InRange(const IdlcParams* pr, uint32_t qw, const uint32_t* x, uint32_t* scratch)
{
    uint32_t below = 1;
    if (pr->q)
        below = z_subtract(qw, x, pr->qWords, pr->q, scratch) & 1;
    const uint32_t valid = ct_not(ct_words_zero(x, qw)) & below;
    z_setToZero(qw, scratch);
    return ct_declassify_word(valid) != 0;
}

}  // namespace

IdlcKey* ihusw_IDLCKey(CryptoKey key, uint32_t tag)
{
    if (hu_KeyTag(key) != tag)
        return nullptr;
    IdlcKey* k = reinterpret_cast<IdlcKey*>(key);
    return k->words != 0 && k->value != nullptr ? k : nullptr;
}

CryptoStatus ihusw_IDLCPowerOfG(const IdlcParams* params, const ZmodParams* zp, uint32_t expLen,
                                const uint32_t* exp, uint32_t* result, CryptoGlobalContext* ctx)
{
    if (params->fixedBase)
        return params->fixedBase(zp, params->comb, params->pWords, params->g, expLen, exp, result,
                                 params->yield, ctx);
    return zmod_expoMont(zp, params->pWords, params->g, expLen, exp, result, params->yield, ctx);
}

CryptoStatus ihusw_IDLCSecretPowerOfG(const IdlcParams* params, const ZmodParams* zp,
                                      uint32_t expLen, const uint32_t* exp, uint32_t* result,
                                      CryptoGlobalContext* ctx)
{
    if (params->fixedBaseSecret)
        return params->fixedBaseSecret(zp, params->comb, params->pWords, params->g, expLen, exp,
                                       result, params->yield, ctx);
    return zmod_expoMontSecret(zp, params->pWords, params->g, expLen, exp, result, params->yield,
                               ctx);
}

CryptoStatus ihusw_IDLCPublicValueCheck(const IdlcParams* params, const ZmodParams* zp,
                                        const uint32_t* y, CryptoGlobalContext* ctx)
{
    const uint32_t pw = params->pWords, kk = zmod_words(zp);
    uint32_t* work = z_allocWords(pw + kk, ctx);
    if (!work)
        return WRX57_E_OUT_OF_MEMORY;
    uint32_t* pMinus1 = work;
    uint32_t* power = work + pw;
    z_copy(pw, params->p, pMinus1);
    z_dec(pw, pMinus1);
    CryptoStatus status = WRX57_OK;
    if (z_isZero(pw, y) || z_isUnity(pw, y) || husw_ZCompare(pw, y, pw, pMinus1) >= 0)
        status = WRX57_E_VALUE;
    if (status == WRX57_OK && params->q) {
        status = zmod_expoMont(zp, pw, y, params->qWords, params->q, power, params->yield, ctx);
        if (status == WRX57_OK && !z_isUnity(kk, power))
            status = WRX57_E_VALUE;
    }
    z_freeWords(work, pw + kk, ctx);
    return status;
}

CryptoStatus ihusw_IDLCPrivateDraw(const IdlcParams* params, const ZmodParams* zq, uint32_t* x,
                                   CryptoGlobalContext* ctx)
{
    if (params->rng == nullptr)
        return WRX57_E_NO_RNG;
    const uint32_t qw = idlc_subprimeWords(params);
    const uint32_t drawBytes = 8 * qw;
    uint32_t* work = z_allocWords(4 * qw, ctx);  // the draw's words, then its bytes
    if (!work)
        return WRX57_E_OUT_OF_MEMORY;
    uint32_t* value = work;
    uint8_t* bytes = reinterpret_cast<uint8_t*>(work + 2 * qw);
    CryptoStatus status = WRX57_OK;
    bool found = false;
    for (uint32_t draw = 0; draw < kDraws && status == WRX57_OK && !found; ++draw) {
        status = hu_RngGetBytes(params->rng, drawBytes, bytes, ctx);
        if (status != WRX57_OK)
            break;
        if (zq) {
            // Twice q's size, reduced: the bias is below 2^-(32 qw).
            status = octet2wxword(drawBytes, bytes, 2 * qw, value);
            if (status == WRX57_OK)
                status = zmod_reduce(zq, 2 * qw, value, nullptr, ctx);
        } else {
            status = octet2wxword(idlc_subprimeBytes(params), bytes, 2 * qw, value);
            if (params->subprimeBits % 32)
                value[qw - 1] &= (1u << (params->subprimeBits % 32)) - 1;
        }
        // A zero draw is thrown away: that it was zero tells nothing of the
        // value kept.
        found = status == WRX57_OK && ct_declassify_word(ct_words_zero(value, qw)) == 0;
    }
    if (status == WRX57_OK && !found)
        status = WRX57_E_KEY_OBJECT;
    if (status == WRX57_OK)
        z_copy(qw, value, x);
    z_freeWords(work, 4 * qw, ctx);
    return status;
}

CryptoStatus husw_IDLCKeyCreate(CryptoParams params, uint32_t privLen, const uint8_t* priv,
                                uint32_t pubLen, const uint8_t* pub, CryptoKey* privKey,
                                CryptoKey* pubKey, CryptoGlobalContext* ctx)
{
    if (privKey)
        *privKey = nullptr;
    if (pubKey)
        *pubKey = nullptr;
    if (params == nullptr)
        return WRX57_E_NULL_PARAMS;
    if (privLen != 0 && priv == nullptr)
        return WRX57_E_PRIVATE_VALUE_MISSING;
    if (pubLen != 0 && pub == nullptr)
        return WRX57_E_PUBLIC_VALUE_MISSING;
    const IdlcParams* pr = ihusw_IDLCParams(params);
    if (pr == nullptr)
        return WRX57_E_PARAMS_KIND;
    if (privKey == nullptr && pubKey == nullptr)
        return WRX57_E_NULL_KEY_PTR;
    if (privLen > idlc_subprimeBytes(pr))
        return WRX57_E_PRIVATE_LENGTH;
    if (pubLen > idlc_primeBytes(pr))
        return WRX57_E_PUBLIC_LENGTH;
    // A public key alone has no private value to raise g to.
    if (pubKey && pubLen == 0 && privKey == nullptr && privLen == 0)
        return WRX57_E_PRIVATE_VALUE_MISSING;

    const uint32_t qw = idlc_subprimeWords(pr), pw = pr->pWords;
    KeyWork work(ctx);
    if (!work.Alloc(idlc_evenWords(qw), idlc_evenWords(pw)))
        return WRX57_E_OUT_OF_MEMORY;
    CryptoStatus status = ihusw_IDLCModulusP(pr, &work.zp, ctx);
    if (status == WRX57_OK)
        status = ihusw_IDLCModulusQ(pr, &work.zq, ctx);

    // x: 1 <= x < q (a given x outside is refused, not reduced). The check
    // looks at every word; only the verdict, the caller's status, shows.
    const bool haveX = privLen != 0 || privKey != nullptr;
    if (status == WRX57_OK && privLen != 0) {
        status = octet2wxword(privLen, priv, qw, work.x);
        if (status == WRX57_OK && !InRange(pr, qw, work.x, work.y))
            status = WRX57_E_KEY_OBJECT;
    } else if (status == WRX57_OK && privKey != nullptr) {
        status = ihusw_IDLCPrivateDraw(pr, work.zq, work.x, ctx);
    }
    if (status == WRX57_OK && privKey != nullptr) {
        work.privKey = NewKey(WRX57_TAG_IDLC_PRIVATE_KEY, qw, work.x, ctx);
        if (!work.privKey)
            status = WRX57_E_OUT_OF_MEMORY;
    }

    if (status == WRX57_OK && pubKey != nullptr) {
        if (pubLen != 0) {
            status = octet2wxword(pubLen, pub, pw, work.y);
            if (status == WRX57_OK)
                status = ihusw_IDLCPublicValueCheck(pr, work.zp, work.y, ctx);
        } else if (haveX) {
            status = ihusw_IDLCSecretPowerOfG(pr, work.zp, qw, work.x, work.y, ctx);
            // The public value is what the caller hands out: public from here.
            ct_declassify(work.y, 4 * pw);
        }
        if (status == WRX57_OK) {
            work.pubKey = NewKey(WRX57_TAG_IDLC_PUBLIC_KEY, pw, work.y, ctx);
            if (!work.pubKey)
                status = WRX57_E_OUT_OF_MEMORY;
        }
    }

    if (status == WRX57_OK) {
        if (privKey) {
            *privKey = reinterpret_cast<CryptoKey>(work.privKey);
            work.privKey = nullptr;
        }
        if (pubKey) {
            *pubKey = reinterpret_cast<CryptoKey>(work.pubKey);
            work.pubKey = nullptr;
        }
    }
    return status;
}

CryptoStatus husw_IDLCKeyGen(CryptoParams params, CryptoKey* privKey, CryptoKey* pubKey,
                             CryptoGlobalContext* ctx)
{
    return husw_IDLCKeyCreate(params, 0, nullptr, 0, nullptr, privKey, pubKey, ctx);
}

CryptoStatus husw_IDLCKeySet(CryptoParams params, uint32_t privLen, const uint8_t* priv,
                             uint32_t pubLen, const uint8_t* pub, CryptoKey* privKey,
                             CryptoKey* pubKey, CryptoGlobalContext* ctx)
{
    if (privKey)
        *privKey = nullptr;
    if (pubKey)
        *pubKey = nullptr;
    const bool privBytes = privLen != 0 && priv != nullptr;
    const bool pubBytes = pubLen != 0 && pub != nullptr;
    if (privKey != nullptr && !privBytes)
        return WRX57_E_PRIVATE_VALUE_MISSING;
    if (pubKey != nullptr && !privBytes && !pubBytes)
        return WRX57_E_PUBLIC_VALUE_MISSING;
    return husw_IDLCKeyCreate(params, privLen, priv, pubLen, pub, privKey, pubKey, ctx);
}

CryptoStatus husw_IDLCKeyGet(CryptoParams params, CryptoKey privKey, CryptoKey pubKey,
                             uint32_t* privLen, uint8_t* priv, uint32_t* pubLen, uint8_t* pub,
                             CryptoGlobalContext*)
{
    if (params == nullptr)
        return WRX57_E_NULL_PARAMS;
    if (privKey == nullptr && pubKey == nullptr)
        return WRX57_E_NULL_POINTER;
    const IdlcParams* pr = ihusw_IDLCParams(params);
    if (pr == nullptr)
        return WRX57_E_PARAMS_KIND;
    if (privKey) {
        if (privLen == nullptr)
            return WRX57_E_NULL_KEY_LENGTH_PTR;
        const IdlcKey* key = ihusw_IDLCKey(privKey, WRX57_TAG_IDLC_PRIVATE_KEY);
        if (key == nullptr)
            return WRX57_E_PRIVATE_KEY_KIND;
        const uint32_t bytes = idlc_subprimeBytes(pr);
        if (priv != nullptr) {
            if (*privLen < bytes)
                return WRX57_E_PRIVATE_LENGTH;
            wxword2octet(1, key->words, key->value, bytes, priv);
        }
        *privLen = bytes;
    }
    if (pubKey) {
        if (pubLen == nullptr)
            return WRX57_E_NULL_KEY_LENGTH_PTR;
        const IdlcKey* key = ihusw_IDLCKey(pubKey, WRX57_TAG_IDLC_PUBLIC_KEY);
        if (key == nullptr)
            return WRX57_E_PUBLIC_KEY_KIND;
        const uint32_t bytes = idlc_primeBytes(pr);
        if (pub != nullptr) {
            if (*pubLen < bytes)
                return WRX57_E_PUBLIC_LENGTH;
            wxword2octet(1, key->words, key->value, bytes, pub);
        }
        *pubLen = bytes;
    }
    return WRX57_OK;
}

CryptoStatus husw_IDLCKeyDestroy(CryptoParams params, CryptoKey* privKey, CryptoKey* pubKey,
                                 CryptoGlobalContext* ctx)
{
    if (params == nullptr)
        return WRX57_E_NULL_PARAMS;
    if (hu_ParamsTag(params) != WRX57_TAG_IDLC_PARAMS)
        return WRX57_E_PARAMS_KIND;
    // Every check before anything is freed, so a refused call frees nothing.
    if (privKey) {
        if (*privKey == nullptr)
            return WRX57_E_NULL_PRIVATE_KEY;
        if (hu_KeyTag(*privKey) != WRX57_TAG_IDLC_PRIVATE_KEY)
            return WRX57_E_PRIVATE_KEY_KIND;
    }
    if (pubKey) {
        if (*pubKey == nullptr)
            return WRX57_E_NULL_PUBLIC_KEY;
        if (hu_KeyTag(*pubKey) != WRX57_TAG_IDLC_PUBLIC_KEY)
            return WRX57_E_PUBLIC_KEY_KIND;
    }
    if (privKey) {
        FreeKey(reinterpret_cast<IdlcKey*>(*privKey), ctx);
        *privKey = nullptr;
    }
    if (pubKey) {
        FreeKey(reinterpret_cast<IdlcKey*>(*pubKey), ctx);
        *pubKey = nullptr;
    }
    return WRX57_OK;
}
