#ifndef CORVANE_MGSECURITY_HALVERNKEYEXCHANGE_H
#define CORVANE_MGSECURITY_HALVERNKEYEXCHANGE_H

#include <wrx57/wrx57_types.h>

#include "KeyExchangeBase.h"

// Elliptic-curve Diffie-Hellman through the crypto library: sect163k1 for the
// standard mode, secp256r1 for the strong mode, with a random generator
// seeded by the owner. The cipher classes built on it encrypt under the
// session key.
class CHalvernKeyExchange : public CKeyExchangeBase {
public:
    static const uint32_t kDigestLength = 20;

    CHalvernKeyExchange();
    ~CHalvernKeyExchange() override;
    CHalvernKeyExchange(const CHalvernKeyExchange&) = delete;
    CHalvernKeyExchange& operator=(const CHalvernKeyExchange&) = delete;

    int32_t GenerateKeyPair(bool strong) override;
    int32_t DeriveSharedSecret(bool strong) override;

    // Makes the random generator from the seed and the parameters of both
    // curves on it.
    virtual int32_t Seed(const unsigned char* seed, uint32_t length);

    // Turns the raw shared secret S (the session key) into the session key:
    // SHA-1(S | t) in the standard mode (20 bytes), and in the strong mode the
    // first 16 bytes of SHA-1(S | t) and SHA-1(t | S) interleaved (32 bytes).
    // On failure the session key stays as it was.
    virtual int32_t TransformSecret(const unsigned char* t, uint32_t tLength, bool strong);

    // SHA-1 of a followed by b, through the crypto library.
    static int32_t Digest(const unsigned char* a, uint32_t aLength, const unsigned char* b,
                          uint32_t bLength, unsigned char out[kDigestLength]);

    // One block-cipher family's calls (the AES and DES dispatchers share
    // their forms).
    struct BlockCipherCalls {
        uint32_t blockLength;
        CryptoStatus (*begin)(CryptoParams, CryptoKey, uint32_t, const uint8_t*, CryptoAlgContext*,
                              CryptoGlobalContext*);
        CryptoStatus (*encrypt)(CryptoAlgContext, uint32_t, const uint8_t*, uint8_t*,
                                CryptoGlobalContext*);
        CryptoStatus (*decrypt)(CryptoAlgContext, uint32_t, const uint8_t*, uint8_t*,
                                CryptoGlobalContext*);
        CryptoStatus (*end)(CryptoAlgContext*, CryptoGlobalContext*);
        CryptoStatus (*keyDestroy)(CryptoParams, CryptoKey*, CryptoGlobalContext*);
    };

protected:
    // CBC over the input padded with 1 to blockLength bytes that each hold
    // the pad length. Destroys the key in every case.
    static int32_t EncryptBlocks(const BlockCipherCalls& calls, CryptoParams params, CryptoKey key,
                                 const unsigned char* iv, const unsigned char* in, uint32_t inLen,
                                 unsigned char*& out, uint32_t& outLen);
    // The reverse; anything but whole blocks ending in a well-formed pad is
    // 0xF701. Destroys the key in every case.
    static int32_t DecryptBlocks(const BlockCipherCalls& calls, CryptoParams params, CryptoKey key,
                                 const unsigned char* iv, const unsigned char* in, uint32_t inLen,
                                 unsigned char*& out, uint32_t& outLen);

    CustomRng m_Rng;
    CryptoParams m_Sect163k1;
    CryptoParams m_Secp256r1;

private:
    CryptoParams CurveParams(bool strong) const { return strong ? m_Secp256r1 : m_Sect163k1; }
    void ReleaseCurves();
};

#endif
