// Diffie-Hellman over discrete-log parameters: z = y_peer^x mod p, as it is
// or through the ANSI X9.63 key derivation over SHA-1.
#include "idlc/idlc.h"

#include <wrx57/wrx57_status.h>
#include <wrx57/wrx57_tags.h>

#include "common/husw_mem.h"
#include "common/object.h"
#include "kdf/kdf.h"

CryptoStatus husw_IDLCDHRawSharedGen(CryptoParams params, CryptoKey privKey, CryptoKey peerKey,
                                     uint32_t* secretLen, uint8_t* secret,
                                     CryptoGlobalContext* ctx)
{
    if (params == nullptr)
        return WRX57_E_NULL_PARAMS;
    if (privKey == nullptr)
        return WRX57_E_NULL_PRIVATE_KEY;
    if (peerKey == nullptr)
        return WRX57_E_NULL_PUBLIC_KEY;
    if (secretLen == nullptr)
        return WRX57_E_NULL_SHARED_SECRET;
    const IdlcParams* pr = ihusw_IDLCParams(params);
    if (pr == nullptr)
        return WRX57_E_PARAMS_KIND;
    const IdlcKey* x = ihusw_IDLCKey(privKey, WRX57_TAG_IDLC_PRIVATE_KEY);
    if (x == nullptr)
        return WRX57_E_PRIVATE_KEY_KIND;
    const IdlcKey* y = ihusw_IDLCKey(peerKey, WRX57_TAG_IDLC_PUBLIC_KEY);
    if (y == nullptr || y->words != pr->pWords)
        return WRX57_E_PUBLIC_KEY_KIND;
    const uint32_t bytes = idlc_primeBytes(pr);
    if (secret == nullptr) {
        *secretLen = bytes;
        return WRX57_OK;
    }
    if (*secretLen < bytes)
        return WRX57_E_BUFFER_TOO_SMALL;

    ZmodParams* zp = nullptr;
    CryptoStatus status = ihusw_IDLCModulusP(pr, &zp, ctx);
    if (status != WRX57_OK)
        return status;
    const uint32_t kk = zmod_words(zp);
    uint32_t* z = z_allocWords(kk, ctx);
    if (!z)
        status = WRX57_E_OUT_OF_MEMORY;
    // A peer value outside the subgroup would pin the secret to a few values
    // or leak x bit by bit: it is refused before x is used.
    if (status == WRX57_OK)
        status = ihusw_IDLCPublicValueCheck(pr, zp, y->value, ctx);
    if (status == WRX57_OK)
        status = zmod_expoMontSecret(zp, y->words, y->value, x->words, x->value, z, pr->yield,
                                     ctx);
    if (status == WRX57_OK) {
        wxword2octet(1, kk, z, bytes, secret);
        *secretLen = bytes;
    }
    z_freeWords(z, kk, ctx);
    zmod_paramsDestroy(&zp, ctx);
    return status;
}

CryptoStatus husw_IDLCDHSharedGen(CryptoParams params, CryptoKey privKey, CryptoKey peerKey,
                                  uint32_t sharedInfoLen, const uint8_t* sharedInfo,
                                  uint32_t keyLen, uint8_t* key, CryptoGlobalContext* ctx)
{
    uint32_t secretLen = 0;
    CryptoStatus status =
        husw_IDLCDHRawSharedGen(params, privKey, peerKey, &secretLen, nullptr, ctx);
    if (status != WRX57_OK)
        return status;
    uint8_t* secret = static_cast<uint8_t*>(husw_malloc(secretLen, ctx));
    if (!secret)
        return WRX57_E_OUT_OF_MEMORY;
    husw_memset(secret, 0, secretLen, ctx);
    status = husw_IDLCDHRawSharedGen(params, privKey, peerKey, &secretLen, secret, ctx);
    if (status == WRX57_OK)
        status = husw_KDFANSISHA1Derive(secretLen, secret, sharedInfoLen, sharedInfo, keyLen, key,
                                        ctx);
    husw_memset(secret, 0, secretLen, ctx);
    husw_free(secret, ctx);
    return status;
}
