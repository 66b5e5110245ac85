// The frame shared by the ECC signature schemes.
#ifndef WRX57_ECC_ECC_SIGNATURE_H
#define WRX57_ECC_ECC_SIGNATURE_H

#include "ecc/ecc.h"

struct EccSignWork {
    EccParams* params;
    EccPrivateKey* priv;
    uint32_t L;       // octets of r and of s
    bool sizeOnly;    // a buffer was missing: the lengths are set, nothing to sign
    uint32_t e[FF_MAX_WORDS];  // the digest modulo n
};

struct EccVerifyWork {
    EccParams* params;
    EccPublicKey* pub;
    uint32_t e[FF_MAX_WORDS];
    uint32_t s[FF_MAX_WORDS];
    uint32_t r[FF_MAX_WORDS];
};

// The scheme's part of one signing attempt: with the nonce k and r holding
// x(k G) mod n, finish r and compute s; *again asks for a fresh nonce.
typedef CryptoStatus (*EccSignStep)(const EccSignWork* work, const uint32_t* k, uint32_t* r,
                                    uint32_t* s, bool* again, CryptoGlobalContext* ctx);

// The signing checks in their order; afterwards either work->sizeOnly (the
// lengths are set) or everything is ready for iecc_SignLoop.
CryptoStatus iecc_SignBegin(CryptoParams params, CryptoKey privateKey, uint32_t digestLen,
                            const uint8_t* digest, uint32_t* sLen, uint8_t* s, uint32_t* rLen,
                            uint8_t* r, EccSignWork* work);
// Draws nonces until the step accepts one, then writes r and s.
CryptoStatus iecc_SignLoop(EccSignWork* work, EccSignStep step, uint32_t* sLen, uint8_t* s,
                           uint32_t* rLen, uint8_t* r, CryptoGlobalContext* ctx);
// The verification checks in their order, including 0 < r, s < n (0xF503).
CryptoStatus iecc_VerifyBegin(CryptoParams params, CryptoKey publicKey, uint32_t digestLen,
                              const uint8_t* digest, uint32_t sLen, const uint8_t* s,
                              uint32_t rLen, const uint8_t* r, uint32_t* result,
                              EccVerifyWork* work);

#endif
