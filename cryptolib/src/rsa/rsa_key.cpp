// RSA key objects: their buffers, the public exponent, and destroying them.
#include <wrx57/wrx57_status.h>
#include <wrx57/wrx57_tags.h>

#include "common/object.h"
#include "rsa/rsa.h"
#include "z/z.h"
#include "zmod/zmod.h"

RsaPublicKey* irsa_PublicKeyNew(uint32_t modulusBits, uint32_t eLen, CryptoGlobalContext* ctx)
{
    RsaPublicKey* key = ihusw_New<RsaPublicKey>(WRX57_TAG_RSA_PUBLIC_KEY, ctx);
    if (!key)
        return nullptr;
    key->eLen = eLen;
    key->eWords = (eLen + 3) / 4;
    const uint32_t words = key->eWords + rsa_evenWords(modulusBits);
    key->buffer = z_allocWords(words, ctx);
    if (!key->buffer) {
        ihusw_Delete(&key, ctx);
        return nullptr;
    }
    key->bufferBytes = 4 * words;
    return key;
}

RsaPrivateKey* irsa_PrivateKeyNew(uint32_t modulusBits, uint32_t pBits, uint32_t qBits,
                                  uint32_t eLen, CryptoGlobalContext* ctx)
{
    RsaPrivateKey* key = ihusw_New<RsaPrivateKey>(WRX57_TAG_RSA_PRIVATE_KEY, ctx);
    if (!key)
        return nullptr;
    key->pBits = pBits;
    key->qBits = qBits;
    key->nWords = rsa_words(modulusBits);
    key->eLen = eLen;
    key->eWords = (eLen + 3) / 4;
    const uint32_t nw = rsa_evenWords(modulusBits), pw = rsa_evenWords(pBits),
                   qw = rsa_evenWords(qBits);
    const uint32_t words = nw + key->eWords + nw + 3 * pw + 2 * qw + 2 * nw;
    key->buffer = z_allocWords(words, ctx);
    if (!key->buffer) {
        ihusw_Delete(&key, ctx);
        return nullptr;
    }
    key->bufferBytes = 4 * words;
    key->n = key->buffer;
    key->e = key->n + nw;
    key->d = key->e + key->eWords;
    key->p = key->d + nw;
    key->q = key->p + pw;
    key->dP = key->q + qw;
    key->dQ = key->dP + pw;
    key->qInv = key->dQ + qw;
    key->blinding = key->qInv + pw;
    key->blindingUses = 0;
    return key;
}

CryptoStatus irsa_PublicKeyModuli(RsaPublicKey* key, uint32_t modulusBits, CryptoGlobalContext* ctx)
{
    return zmod_paramsCreateOdd(modulusBits, irsa_PublicN(key), &key->nMod, ctx);
}

CryptoStatus irsa_PrivateKeyModuli(RsaPrivateKey* key, uint32_t modulusBits, CryptoGlobalContext* ctx)
{
    CryptoStatus status = zmod_paramsCreateOdd(modulusBits, key->n, &key->nMod, ctx);
    if (status == WRX57_OK)
        status = zmod_paramsCreateOdd(key->pBits, key->p, &key->pMod, ctx);
    if (status == WRX57_OK)
        status = zmod_paramsCreateOdd(key->qBits, key->q, &key->qMod, ctx);
    return status;
}

static void DropModulus(ZmodParams** slot, CryptoGlobalContext* ctx)
{
    if (*slot)
        zmod_paramsDestroy(slot, ctx);
}

void irsa_PublicKeyFree(RsaPublicKey** key, CryptoGlobalContext* ctx)
{
    if (!*key)
        return;
    DropModulus(&(*key)->nMod, ctx);
    z_freeWords((*key)->buffer, (*key)->bufferBytes / 4, ctx);
    ihusw_Delete(key, ctx);
}

void irsa_PrivateKeyFree(RsaPrivateKey** key, CryptoGlobalContext* ctx)
{
    if (!*key)
        return;
    DropModulus(&(*key)->nMod, ctx);
    DropModulus(&(*key)->pMod, ctx);
    DropModulus(&(*key)->qMod, ctx);
    z_freeWords((*key)->buffer, (*key)->bufferBytes / 4, ctx);
    ihusw_Delete(key, ctx);
}

bool irsa_IsF4(uint32_t eLen, const uint8_t* e)
{
    return eLen == 3 && e && e[0] == 1 && e[1] == 0 && e[2] == 1;
}

CryptoStatus irsa_ReadExponent(uint32_t eLen, const uint8_t* e, uint32_t eWords, uint32_t* out)
{
    static const uint8_t kF4[3] = {1, 0, 1};
    if (eLen == 0 || !e) {
        e = kF4;
        eLen = 3;
    }
    if (octet2wxword(eLen, e, eWords, out) != WRX57_OK)
        return WRX57_E_RSA_KEY_COMPONENT;
    if ((out[0] & 1) == 0 || z_isUnity(eWords, out))
        return WRX57_E_RSA_KEY_COMPONENT;
    return WRX57_OK;
}

CryptoStatus husw_RSAKeyDestroy(CryptoParams params, CryptoKey* privateKey, CryptoKey* publicKey,
                                CryptoGlobalContext* ctx)
{
    RsaParams* rsaParams = nullptr;
    CryptoStatus status = irsa_Params(params, &rsaParams);
    if (status != WRX57_OK)
        return status;
    // Every check before anything is freed, so a refused call changes nothing.
    if (privateKey) {
        if (!*privateKey)
            return WRX57_E_NULL_PRIVATE_KEY;
        if (hu_KeyTag(*privateKey) != WRX57_TAG_RSA_PRIVATE_KEY)
            return WRX57_E_PRIVATE_KEY_KIND;
    }
    if (publicKey) {
        if (!*publicKey)
            return WRX57_E_NULL_PUBLIC_KEY;
        if (hu_KeyTag(*publicKey) != WRX57_TAG_RSA_PUBLIC_KEY)
            return WRX57_E_PUBLIC_KEY_KIND;
    }
    if (privateKey) {
        RsaPrivateKey* key = reinterpret_cast<RsaPrivateKey*>(*privateKey);
        irsa_PrivateKeyFree(&key, ctx);
        *privateKey = nullptr;
    }
    if (publicKey) {
        RsaPublicKey* key = reinterpret_cast<RsaPublicKey*>(*publicKey);
        irsa_PublicKeyFree(&key, ctx);
        *publicKey = nullptr;
    }
    return WRX57_OK;
}
