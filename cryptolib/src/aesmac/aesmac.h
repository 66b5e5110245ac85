// The AES-CMAC (NIST SP 800-38B) and AES-XCBC-MAC (RFC 3566) providers over
// the symmetric utility layer's CBC-MAC engine and MAC key objects.
#ifndef WRX57_AESMAC_AESMAC_H
#define WRX57_AESMAC_AESMAC_H

#include <stdint.h>

#include <wrx57/wrx57_types.h>

#include "sym/sym.h"

#define IHUSW_DECLARE_AESMAC(NAME)                                                                          \
    CryptoStatus husw_##NAME##KeySet(uint32_t keyLen, const uint8_t* keyBytes, CryptoKey* out,              \
                                     CryptoGlobalContext* ctx);                                             \
    CryptoStatus husw_##NAME##KeyGet(CryptoKey key, uint32_t* algorithm, uint32_t* keyLen, uint8_t* keyBytes, \
                                     CryptoGlobalContext* ctx);                                             \
    CryptoStatus husw_##NAME##KeyDestroy(CryptoKey* key, CryptoGlobalContext* ctx);                         \
    CryptoStatus husw_##NAME##BeginV2(CryptoKey key, CryptoAlgContext* out, CryptoGlobalContext* ctx);      \
    CryptoStatus husw_##NAME##UpdateV2(CryptoAlgContext ac, const uint8_t* data, uint32_t length,           \
                                       CryptoGlobalContext* ctx);                                           \
    CryptoStatus husw_##NAME##EndV2(CryptoAlgContext* ac, uint32_t* tagLen, uint8_t* tag,                   \
                                    CryptoGlobalContext* ctx);                                              \
    CryptoStatus husw_##NAME##MsgV2(CryptoKey key, const uint8_t* data, uint32_t length, uint32_t* tagLen,  \
                                    uint8_t* tag, CryptoGlobalContext* ctx);

IHUSW_DECLARE_AESMAC(AESCMAC)
IHUSW_DECLARE_AESMAC(AESXCBCMAC)

#undef IHUSW_DECLARE_AESMAC

CryptoStatus husw_AES128CMACKeyGen(CustomRng rng, CryptoKey* out, CryptoGlobalContext* ctx);
CryptoStatus husw_AES192CMACKeyGen(CustomRng rng, CryptoKey* out, CryptoGlobalContext* ctx);
CryptoStatus husw_AES256CMACKeyGen(CustomRng rng, CryptoKey* out, CryptoGlobalContext* ctx);
CryptoStatus husw_AESXCBCMACKeyGen(CustomRng rng, CryptoKey* out, CryptoGlobalContext* ctx);

#endif
