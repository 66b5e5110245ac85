#ifndef CORVANE_MGSECURITY_HALVERNRSA_H
#define CORVANE_MGSECURITY_HALVERNRSA_H

#include <wrx57/wrx57_types.h>

#include "RSABase.h"

// RSA with PKCS #1 v1.5 encryption padding through the crypto library, for
// the wrapped one-off keys. Any modulus size the library takes works.
// Encrypt needs e and n, decrypt p, q and d (and the key's e and n unless e
// is 65537); a missing part or an input that does not fit the modulus gives
// -1 and no output.
class CHalvernRSA : public CRSABase {
public:
    CHalvernRSA();
    ~CHalvernRSA() override;
    CHalvernRSA(const CHalvernRSA&) = delete;
    CHalvernRSA& operator=(const CHalvernRSA&) = delete;

    // Makes the random generator from the seed and installs the gateway's
    // public key.
    int32_t Seed(const unsigned char* seed, uint32_t length);

    int32_t Encrypt(const unsigned char* in, uint32_t inLen, unsigned char*& out, uint32_t& outLen,
                    bool strong) override;
    int32_t Decrypt(const unsigned char* in, uint32_t inLen, unsigned char*& out, uint32_t& outLen,
                    bool strong) override;
    // Public exponent 3.
    int32_t GenerateKeyPair(uint32_t bits) override;

private:
    CustomRng m_Rng;
};

#endif
