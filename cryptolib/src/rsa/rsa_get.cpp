// Reading the components of RSA keys back as octet strings.
#include <wrx57/wrx57_status.h>
#include <wrx57/wrx57_tags.h>

#include "common/object.h"
#include "rsa/rsa.h"
#include "z/z.h"

namespace {

// One component of `octets` octets (big-endian, left-padded) from `words`
// words. The first refusal of a call is kept in *status; every length is
// still written, so one call tells the caller all the sizes.
void Put(const uint32_t* value, uint32_t words, uint32_t octets, uint32_t* len, uint8_t* buffer,
         CryptoStatus* status)
{
    if (len) {
        const bool fits = *len >= octets;
        *len = octets;
        if (buffer && !fits) {
            if (*status == WRX57_OK)
                *status = WRX57_E_BUFFER_TOO_SMALL;
            return;
        }
    }
    if (buffer && octets != 0)
        wxword2octet(1, words, value, octets, buffer);
}

}  // namespace

CryptoStatus husw_RSAKeyGetV2(CryptoParams params, CryptoKey privateKey, CryptoKey publicKey,
                              uint32_t* eLen, uint8_t* e, uint32_t* nLen, uint8_t* n,
                              uint32_t* dLen, uint8_t* d, uint32_t* pLen, uint8_t* p,
                              uint32_t* qLen, uint8_t* q, uint32_t* dPLen, uint8_t* dP,
                              uint32_t* dQLen, uint8_t* dQ, uint32_t* qInvLen, uint8_t* qInv,
                              CryptoGlobalContext*)
{
    if (!params)
        return WRX57_E_NULL_PARAMS;
    if (!privateKey && !publicKey)
        return WRX57_E_NULL_POINTER;
    RsaParams* rsa = nullptr;
    CryptoStatus status = irsa_Params(params, &rsa);
    if (status != WRX57_OK)
        return status;
    const RsaPrivateKey* priv = reinterpret_cast<const RsaPrivateKey*>(privateKey);
    const RsaPublicKey* pub = reinterpret_cast<const RsaPublicKey*>(publicKey);
    const uint32_t nw = rsa_evenWords(rsa->bits), k = rsa_bytes(rsa->bits);
    if (priv && (hu_KeyTag(privateKey) != WRX57_TAG_RSA_PRIVATE_KEY || !priv->buffer ||
                 priv->nWords != rsa_words(rsa->bits)))
        return WRX57_E_PRIVATE_KEY_KIND;
    if (pub && (hu_KeyTag(publicKey) != WRX57_TAG_RSA_PUBLIC_KEY || !pub->buffer ||
                irsa_PublicNWords(pub) != nw))
        return WRX57_E_PUBLIC_KEY_KIND;

    if (pub) {
        Put(pub->buffer, pub->eWords, pub->eLen, eLen, e, &status);
        Put(irsa_PublicN(pub), nw, k, nLen, n, &status);
    } else {
        Put(priv->e, priv->eWords, priv->eLen, eLen, e, &status);
        Put(priv->n, nw, k, nLen, n, &status);
    }
    // Without a private key there are no private components: their lengths
    // are 0 and nothing is written.
    const uint32_t pOctets = priv ? rsa_bytes(priv->pBits) : 0;
    const uint32_t qOctets = priv ? rsa_bytes(priv->qBits) : 0;
    const uint32_t pw = priv ? rsa_evenWords(priv->pBits) : 0;
    const uint32_t qw = priv ? rsa_evenWords(priv->qBits) : 0;
    const bool hasD = priv && priv->d;
    Put(hasD ? priv->d : nullptr, nw, hasD ? k : 0, dLen, d, &status);
    Put(priv ? priv->p : nullptr, pw, pOctets, pLen, p, &status);
    Put(priv ? priv->q : nullptr, qw, qOctets, qLen, q, &status);
    Put(priv ? priv->dP : nullptr, pw, pOctets, dPLen, dP, &status);
    Put(priv ? priv->dQ : nullptr, qw, qOctets, dQLen, dQ, &status);
    Put(priv ? priv->qInv : nullptr, pw, pOctets, qInvLen, qInv, &status);
    return status;
}

CryptoStatus husw_RSAKeyGet(CryptoParams params, CryptoKey privateKey, CryptoKey publicKey,
                            uint32_t* eLen, uint8_t* e, uint8_t* n, uint8_t* d, uint8_t* p,
                            uint8_t* q, uint8_t* dP, uint8_t* dQ, uint8_t* qInv,
                            CryptoGlobalContext* ctx)
{
    return husw_RSAKeyGetV2(params, privateKey, publicKey, eLen, e, nullptr, n, nullptr, d,
                            nullptr, p, nullptr, q, nullptr, dP, nullptr, dQ, nullptr, qInv, ctx);
}
