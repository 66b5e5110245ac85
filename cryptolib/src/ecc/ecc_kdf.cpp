// Key agreement followed by key derivation: the raw secret lives in a
// buffer of its own for the derivation and is cleared before it is freed.
#include <wrx57/wrx57_status.h>

#include "common/husw_mem.h"
#include "ecc/ecc.h"
#include "kdf/kdf.h"

namespace {

typedef CryptoStatus (*KdfFn)(uint32_t secretLen, const uint8_t* secret, uint32_t sharedInfoLen,
                              const uint8_t* sharedInfo, uint32_t keyLen, uint8_t* key,
                              CryptoGlobalContext* ctx);

// The raw agreement's arguments, asked once for the secret's length and
// once for the secret.
struct RawAgreement {
    enum Kind { kEcdh, kEcdhCofactor, kMqv } kind;
    CryptoParams params;
    CryptoKey d, r, R, Q, Rpeer;  // ECDH: d and Q

    CryptoStatus Run(uint32_t* secretLen, uint8_t* secret, CryptoGlobalContext* ctx) const
    {
        switch (kind) {
        case kEcdh:
            return husw_ECDHRawSharedGen(params, d, Q, secretLen, secret, ctx);
        case kEcdhCofactor:
            return husw_ECDHCofacRawSharedGen(params, d, Q, secretLen, secret, ctx);
        default:
            return husw_ECMQVRawSharedGen(params, d, r, R, Q, Rpeer, secretLen, secret, ctx);
        }
    }
};

CryptoStatus Derive(const RawAgreement& raw, KdfFn kdf, uint32_t sharedInfoLen,
                    const uint8_t* sharedInfo, uint32_t keyLen, uint8_t* key,
                    CryptoGlobalContext* ctx)
{
    uint32_t length = 0;
    CryptoStatus status = raw.Run(&length, nullptr, ctx);
    if (status != WRX57_OK)
        return status;
    uint8_t* secret = static_cast<uint8_t*>(husw_malloc(length, ctx));
    if (secret == nullptr)
        return WRX57_E_OUT_OF_MEMORY;
    husw_memset(secret, 0, length, ctx);
    status = raw.Run(&length, secret, ctx);
    if (status == WRX57_OK)
        status = kdf(length, secret, sharedInfoLen, sharedInfo, keyLen, key, ctx);
    husw_memset(secret, 0, length, ctx);
    husw_free(secret, ctx);
    return status;
}

}  // namespace

CryptoStatus husw_ECDHSharedGen(CryptoParams params, CryptoKey privateKey, CryptoKey publicKey,
                                uint32_t sharedInfoLen, const uint8_t* sharedInfo, uint32_t keyLen,
                                uint8_t* key, CryptoGlobalContext* ctx)
{
    return Derive({RawAgreement::kEcdh, params, privateKey, nullptr, nullptr, publicKey, nullptr},
                  husw_KDFANSISHA1Derive,
                  sharedInfoLen, sharedInfo, keyLen, key, ctx);
}

CryptoStatus husw_ECDHCofacSharedGen(CryptoParams params, CryptoKey privateKey,
                                     CryptoKey publicKey, uint32_t sharedInfoLen,
                                     const uint8_t* sharedInfo, uint32_t keyLen, uint8_t* key,
                                     CryptoGlobalContext* ctx)
{
    return Derive({RawAgreement::kEcdhCofactor, params, privateKey, nullptr, nullptr, publicKey,
                   nullptr},
                  husw_KDFANSISHA1Derive,
                  sharedInfoLen, sharedInfo, keyLen, key, ctx);
}

CryptoStatus husw_ECDHKDFIEEESharedGen(CryptoParams params, CryptoKey privateKey,
                                       CryptoKey publicKey, uint32_t sharedInfoLen,
                                       const uint8_t* sharedInfo, uint32_t keyLen, uint8_t* key,
                                       CryptoGlobalContext* ctx)
{
    return Derive({RawAgreement::kEcdh, params, privateKey, nullptr, nullptr, publicKey, nullptr},
                  husw_KDFIEEEDerive, sharedInfoLen, sharedInfo, keyLen, key, ctx);
}

CryptoStatus husw_ECMQVSharedGen(CryptoParams params, CryptoKey staticPrivate,
                                 CryptoKey ephemeralPrivate, CryptoKey ephemeralPublic,
                                 CryptoKey peerStaticPublic, CryptoKey peerEphemeralPublic,
                                 uint32_t sharedInfoLen, const uint8_t* sharedInfo,
                                 uint32_t keyLen, uint8_t* key, CryptoGlobalContext* ctx)
{
    return Derive({RawAgreement::kMqv, params, staticPrivate, ephemeralPrivate, ephemeralPublic,
                   peerStaticPublic, peerEphemeralPublic},
                  husw_KDFANSISHA1Derive, sharedInfoLen, sharedInfo, keyLen, key, ctx);
}
