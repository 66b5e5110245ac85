// The implicit-certificate exports: the rule, then the provider.
#include <wrx57/wrx57_ecqv.h>

#include "common/module.h"
#include "ecqv/ecqv.h"

WRX57_EXPORT(ECQVPubKeyReconstGen,
             (CryptoParams params, CryptoKey requesterPublic, CryptoKey caEphemeralPublic,
              CryptoKey* reconstPublic, CryptoGlobalContext* ctx),
             (params, requesterPublic, caEphemeralPublic, reconstPublic, ctx))
WRX57_EXPORT(ECQVPriKeyReconstGen,
             (CryptoParams params, CryptoKey caPrivate, CryptoKey caEphemeralPrivate,
              uint32_t hashLen, const uint8_t* hash, CryptoKey* reconstPrivate,
              CryptoGlobalContext* ctx),
             (params, caPrivate, caEphemeralPrivate, hashLen, hash, reconstPrivate, ctx))
WRX57_EXPORT(ECQVPriKeyValidate,
             (CryptoParams params, CryptoKey reconstPrivate, CryptoKey reconstPublic,
              CryptoKey requesterPublic, CryptoKey caPublic, uint32_t hashLen,
              const uint8_t* hash, uint32_t* result, CryptoGlobalContext* ctx),
             (params, reconstPrivate, reconstPublic, requesterPublic, caPublic, hashLen, hash,
              result, ctx))
WRX57_EXPORT(ECQVPriKeyDerive,
             (CryptoParams params, CryptoKey requesterPrivate, CryptoKey reconstPrivate,
              uint32_t hashLen, const uint8_t* hash, CryptoKey* privateKey,
              CryptoGlobalContext* ctx),
             (params, requesterPrivate, reconstPrivate, hashLen, hash, privateKey, ctx))
WRX57_EXPORT(ECQVPubKeyConv,
             (CryptoParams params, CryptoKey reconstPublic, CryptoKey caPublic, uint32_t hashLen,
              const uint8_t* hash, CryptoKey* publicKey, CryptoGlobalContext* ctx),
             (params, reconstPublic, caPublic, hashLen, hash, publicKey, ctx))
