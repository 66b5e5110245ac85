#ifndef CORVANE_MGSECURITY_HALVERNDES_H
#define CORVANE_MGSECURITY_HALVERNDES_H

#include "HalvernKeyExchange.h"

// Three-key triple DES in CBC mode under the session key K, for
// notifications: keys K[0..7], the last 8 bytes of K and H[0..7], IV
// H[12..19], where H = SHA-1(K). A session key shorter than 8 bytes is
// 0xE10C. The strong flag has no meaning here.
class CHalvernDES : public CHalvernKeyExchange {
public:
    CHalvernDES();
    ~CHalvernDES() override;

    int32_t Encrypt(const unsigned char* in, uint32_t inLen, unsigned char*& out, uint32_t& outLen,
                    bool strong) override;
    int32_t Decrypt(const unsigned char* in, uint32_t inLen, unsigned char*& out, uint32_t& outLen,
                    bool strong) override;
    int32_t Seed(const unsigned char* seed, uint32_t length) override;

    // Makes the cipher parameters once; enough for an object that only
    // decrypts under a given session key.
    int32_t PrepareDESParams();

private:
    int32_t MakeKey(CryptoKey& key, unsigned char iv[8]);

    CryptoParams m_DesParams;
};

#endif
