#ifndef CORVANE_MGSECURITY_HALVERNAES_H
#define CORVANE_MGSECURITY_HALVERNAES_H

#include "HalvernKeyExchange.h"

// AES-CBC under the session key, for messages, pipe data and one-off keys:
// AES-256 from the key's first 32 bytes when strong, else AES-128 from its
// first 16, with the IV the first 16 bytes of SHA-1(session key). A session
// key shorter than the cipher's key is 0xE10C.
class CHalvernAES : public CHalvernKeyExchange {
public:
    CHalvernAES();
    ~CHalvernAES() override;

    int32_t Encrypt(const unsigned char* in, uint32_t inLen, unsigned char*& out, uint32_t& outLen,
                    bool strong) override
    {
        return AesEncrypt(in, inLen, out, outLen, strong);
    }
    int32_t Decrypt(const unsigned char* in, uint32_t inLen, unsigned char*& out, uint32_t& outLen,
                    bool strong) override;
    int32_t Seed(const unsigned char* seed, uint32_t length) override;

    // The output is the input rounded down to whole blocks plus one block.
    int32_t AesEncrypt(const unsigned char* in, uint32_t inLen, unsigned char*& out,
                       uint32_t& outLen, bool strong);

private:
    int32_t PrepareParams();
    // A key object and the IV from the session key.
    int32_t MakeKey(bool strong, CryptoKey& key, unsigned char iv[16]);

    CryptoParams m_AesParams;
};

#endif
