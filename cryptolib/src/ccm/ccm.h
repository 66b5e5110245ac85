// CCM (NIST SP 800-38C) and CCM*, which also allows a tag length of 0
// (counter-mode encryption only). One engine serves both; a variant record
// names the tags and whether tag length 0 is allowed.
#ifndef WRX57_CCM_CCM_H
#define WRX57_CCM_CCM_H

#include <stdint.h>

#include <wrx57/wrx57_types.h>

#include "sym/sym.h"

struct ihusw_CcmKey {
    uint32_t tag;  // 0x6000 CCM, 0x6001 CCM*
    CryptoKey cipherKey;  // not owned
};

enum : uint32_t {
    CCM_PHASE_AD = 1,
    CCM_PHASE_PAYLOAD = 2,
};

struct ihusw_CcmContext {
    uint32_t tag;  // 0x6003 CCM, 0x6004 CCM*
    CryptoParams params;
    CryptoAlgContext mac;  // CBC with a zero IV: the CBC-MAC
    CryptoAlgContext ctr;  // counter mode from A0
    CryptoKey ccmKey;
    uint32_t adFed;
    uint32_t payloadDone;
    uint32_t adLen;  // announced at Begin
    uint32_t payloadLen;  // announced at Begin
    uint32_t tagLen;
    uint32_t phase;
    uint32_t waiting;  // bytes in block
    uint8_t block[16];  // MAC input waiting for a whole block
    uint8_t macValue[16];
    uint8_t s0[16];  // the encryption of counter block 0
};

struct ihusw_CcmVariant {
    uint32_t keyTag;
    uint32_t contextTag;
    bool star;  // tag length 0 allowed
};

extern const ihusw_CcmVariant ihusw_CcmPlain;
extern const ihusw_CcmVariant ihusw_CcmStar;

CryptoStatus ihusw_CcmKeySet(const ihusw_CcmVariant& v, CryptoKey cipherKey, CryptoKey* out,
                             CryptoGlobalContext* ctx);
CryptoStatus ihusw_CcmKeyDestroy(const ihusw_CcmVariant& v, CryptoKey* key, CryptoGlobalContext* ctx);
CryptoStatus ihusw_CcmBegin(const ihusw_CcmVariant& v, CryptoParams params, CryptoKey key, uint32_t nonceLen,
                            const uint8_t* nonce, uint32_t adLen, uint32_t payloadLen, uint32_t tagLen,
                            CryptoAlgContext* out, CryptoGlobalContext* ctx);
CryptoStatus ihusw_CcmAuthenticate(const ihusw_CcmVariant& v, CryptoAlgContext ac, uint32_t length,
                                   const uint8_t* data, CryptoGlobalContext* ctx);
CryptoStatus ihusw_CcmEncrypt(const ihusw_CcmVariant& v, CryptoAlgContext ac, uint32_t length, const uint8_t* input,
                              uint8_t* output, CryptoGlobalContext* ctx);
CryptoStatus ihusw_CcmDecrypt(const ihusw_CcmVariant& v, CryptoAlgContext ac, uint32_t length, const uint8_t* input,
                              uint8_t* output, CryptoGlobalContext* ctx);
// Both End forms release a context of the variant whatever they report; the
// tag comparison is constant-time.
CryptoStatus ihusw_CcmEncryptEnd(const ihusw_CcmVariant& v, CryptoAlgContext* ac, uint32_t tagLen, uint8_t* tag,
                                 CryptoGlobalContext* ctx);
CryptoStatus ihusw_CcmDecryptEnd(const ihusw_CcmVariant& v, CryptoAlgContext* ac, uint32_t tagLen,
                                 const uint8_t* tag, CryptoGlobalContext* ctx);

#define IHUSW_DECLARE_CCM(NAME)                                                                              \
    CryptoStatus husw_AuthEnc##NAME##KeySet(CryptoParams reserved, CryptoKey cipherKey, CryptoKey* out,     \
                                            CryptoGlobalContext* ctx);                                      \
    CryptoStatus husw_AuthEnc##NAME##KeyDestroy(CryptoKey* key, CryptoGlobalContext* ctx);                  \
    CryptoStatus husw_AuthEnc##NAME##Begin(CryptoParams params, CryptoKey key, uint32_t nonceLen,           \
                                           const uint8_t* nonce, uint32_t adLen, uint32_t payloadLen,       \
                                           uint32_t tagLen, CryptoAlgContext* out, CryptoGlobalContext* ctx); \
    CryptoStatus husw_AuthEnc##NAME##Authenticate(CryptoAlgContext ac, uint32_t length, const uint8_t* data, \
                                                  CryptoGlobalContext* ctx);                                \
    CryptoStatus husw_AuthEnc##NAME##Encrypt(CryptoAlgContext ac, uint32_t length, const uint8_t* input,    \
                                             uint8_t* output, CryptoGlobalContext* ctx);                    \
    CryptoStatus husw_AuthEnc##NAME##Decrypt(CryptoAlgContext ac, uint32_t length, const uint8_t* input,    \
                                             uint8_t* output, CryptoGlobalContext* ctx);                    \
    CryptoStatus husw_AuthEnc##NAME##EncryptEnd(CryptoAlgContext* ac, uint32_t tagLen, uint8_t* tag,        \
                                                CryptoGlobalContext* ctx);                                  \
    CryptoStatus husw_AuthEnc##NAME##DecryptEnd(CryptoAlgContext* ac, uint32_t tagLen, const uint8_t* tag,  \
                                                CryptoGlobalContext* ctx);                                  \
    CryptoStatus husw_AuthEnc##NAME##EncryptMsg(                                                            \
        CryptoParams params, CryptoKey key, uint32_t nonceLen, const uint8_t* nonce, uint32_t adLen,        \
        const uint8_t* ad, uint32_t length, const uint8_t* input, uint8_t* output, uint32_t tagLen,         \
        uint8_t* tag, uint32_t reserved, CryptoGlobalContext* ctx);                                         \
    CryptoStatus husw_AuthEnc##NAME##DecryptMsg(                                                            \
        CryptoParams params, CryptoKey key, uint32_t nonceLen, const uint8_t* nonce, uint32_t adLen,        \
        const uint8_t* ad, uint32_t length, const uint8_t* input, uint8_t* output, uint32_t tagLen,         \
        const uint8_t* tag, uint32_t reserved, CryptoGlobalContext* ctx);

IHUSW_DECLARE_CCM(Ccm)
IHUSW_DECLARE_CCM(CcmStar)

#undef IHUSW_DECLARE_CCM

// The streaming entry points of each variant, for the one-shot routines.
extern const AuthEncEntryPoints ihusw_CcmEntryPoints;
extern const AuthEncEntryPoints ihusw_CcmStarEntryPoints;

// One-shot CCM* over 16 raw AES key bytes: the output is the ciphertext
// followed by the tag; decryption takes that form back and writes the
// payload only when the tag matches.
CryptoStatus husw_AESCCMStarAuthEncrypt(CryptoParams params, const uint8_t* keyBytes, uint32_t nonceLen,
                                        const uint8_t* nonce, uint32_t adLen, const uint8_t* ad, uint32_t payloadLen,
                                        const uint8_t* payload, uint32_t tagLen, uint8_t* output,
                                        CryptoGlobalContext* ctx);
CryptoStatus husw_AESCCMStarAuthDecrypt(CryptoParams params, const uint8_t* keyBytes, uint32_t nonceLen,
                                        const uint8_t* nonce, uint32_t adLen, const uint8_t* ad, uint32_t inputLen,
                                        const uint8_t* input, uint32_t tagLen, uint8_t* output,
                                        CryptoGlobalContext* ctx);

#endif
