// CCM and CCM* against OpenSSL: random keys of every size, nonces of 7 to 13
// bytes, every tag length, additional data around the 65280-byte switch of
// its length encoding, payloads fed in random pieces; CCM* without a tag
// against OpenSSL's counter mode from counter block 1.
#include "CryptoTestContext.h"

#include <wrx57/wrx57_aes.h>
#include <wrx57/wrx57_ccm.h>

#include <openssl/evp.h>

#include <stdint.h>

#include <random>
#include <vector>

namespace {

typedef std::vector<uint8_t> Bytes;

Bytes Random(std::mt19937& gen, size_t n)
{
    Bytes b(n);
    for (uint8_t& v : b)
        v = (uint8_t)gen();
    return b;
}

const EVP_CIPHER* Ccm(size_t keyLen)
{
    return keyLen == 16 ? EVP_aes_128_ccm() : keyLen == 24 ? EVP_aes_192_ccm() : EVP_aes_256_ccm();
}

// ciphertext || tag.
Bytes PeerCcm(const Bytes& key, const Bytes& nonce, const Bytes& ad, const Bytes& plain, int tagLen)
{
    EVP_CIPHER_CTX* x = EVP_CIPHER_CTX_new();
    Bytes out(plain.size() + tagLen);
    int n = 0;
    EXPECT_EQ(EVP_EncryptInit_ex(x, Ccm(key.size()), nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(EVP_CIPHER_CTX_ctrl(x, EVP_CTRL_AEAD_SET_IVLEN, (int)nonce.size(), nullptr), 1);
    EXPECT_EQ(EVP_CIPHER_CTX_ctrl(x, EVP_CTRL_AEAD_SET_TAG, tagLen, nullptr), 1);
    EXPECT_EQ(EVP_EncryptInit_ex(x, nullptr, nullptr, key.data(), nonce.data()), 1);
    EXPECT_EQ(EVP_EncryptUpdate(x, nullptr, &n, nullptr, (int)plain.size()), 1);
    if (!ad.empty()) {
        EXPECT_EQ(EVP_EncryptUpdate(x, nullptr, &n, ad.data(), (int)ad.size()), 1);
    }
    EXPECT_EQ(EVP_EncryptUpdate(x, out.data(), &n, plain.data(), (int)plain.size()), 1);
    EXPECT_EQ(EVP_EncryptFinal_ex(x, out.data(), &n), 1);
    EXPECT_EQ(EVP_CIPHER_CTX_ctrl(x, EVP_CTRL_AEAD_GET_TAG, tagLen, out.data() + plain.size()), 1);
    EVP_CIPHER_CTX_free(x);
    return out;
}

Bytes PeerCtr(const Bytes& key, const Bytes& nonce, const Bytes& plain)
{
    Bytes a1(16);
    a1[0] = (uint8_t)(14 - nonce.size());
    std::copy(nonce.begin(), nonce.end(), a1.begin() + 1);
    a1[15] = 1;
    const EVP_CIPHER* c =
        key.size() == 16 ? EVP_aes_128_ctr() : key.size() == 24 ? EVP_aes_192_ctr() : EVP_aes_256_ctr();
    EVP_CIPHER_CTX* x = EVP_CIPHER_CTX_new();
    Bytes out(plain.size());
    int n = 0;
    EXPECT_EQ(EVP_EncryptInit_ex(x, c, nullptr, key.data(), a1.data()), 1);
    EXPECT_EQ(EVP_EncryptUpdate(x, out.data(), &n, plain.data(), (int)plain.size()), 1);
    EVP_CIPHER_CTX_free(x);
    return out;
}

class CcmOpenSslTest : public CryptoModuleTest {};

TEST_F(CcmOpenSslTest, RandomMessagesMatch)
{
    std::mt19937 gen(3610);
    const size_t adSizes[] = {65279, 65280, 65281};
    for (int round = 0; round < 90; round++) {
        const bool star = round % 3 == 2;
        const Bytes key = Random(gen, 16 + 8 * (gen() % 3));
        const Bytes nonce = Random(gen, 7 + gen() % 7);
        const uint32_t tagLen = star && round % 2 ? 0 : 4 + 2 * (gen() % 7);
        const Bytes ad = tagLen == 0 ? Bytes() : Random(gen, round < 3 ? adSizes[round] : gen() % 90);
        const Bytes plain = Random(gen, gen() % 200);
        SCOPED_TRACE("round " + std::to_string(round));

        CryptoParams params = nullptr;
        CryptoKey aesKey = nullptr, ccmKey = nullptr;
        ASSERT_EQ(wrx57_AESParamsCreate(0, 128, nullptr, 0, &params, ctx()), WRX57_OK);
        ASSERT_EQ(wrx57_AESKeySet(params, (uint32_t)key.size() * 8, key.data(), &aesKey, ctx()), WRX57_OK);
        ASSERT_EQ((star ? wrx57_AuthEncCcmStarKeySet : wrx57_AuthEncCcmKeySet)(params, aesKey, &ccmKey, ctx()),
                  WRX57_OK);
        auto begin = star ? wrx57_AuthEncCcmStarBegin : wrx57_AuthEncCcmBegin;
        auto authenticate = star ? wrx57_AuthEncCcmStarAuthenticate : wrx57_AuthEncCcmAuthenticate;
        auto encrypt = star ? wrx57_AuthEncCcmStarEncrypt : wrx57_AuthEncCcmEncrypt;
        auto end = star ? wrx57_AuthEncCcmStarEncryptEnd : wrx57_AuthEncCcmEncryptEnd;

        CryptoAlgContext ac = nullptr;
        ASSERT_EQ(begin(params, ccmKey, (uint32_t)nonce.size(), nonce.data(), (uint32_t)ad.size(),
                        (uint32_t)plain.size(), tagLen, &ac, ctx()),
                  WRX57_OK);
        for (size_t off = 0; off < ad.size();) {
            const size_t n = std::min<size_t>(1 + gen() % 5000, ad.size() - off);
            ASSERT_EQ(authenticate(ac, (uint32_t)n, ad.data() + off, ctx()), WRX57_OK);
            off += n;
        }
        Bytes out(plain.size() + tagLen);
        for (size_t off = 0; off < plain.size();) {
            const size_t n = std::min<size_t>(1 + gen() % 40, plain.size() - off);
            ASSERT_EQ(encrypt(ac, (uint32_t)n, plain.data() + off, out.data() + off, ctx()), WRX57_OK);
            off += n;
        }
        ASSERT_EQ(end(&ac, tagLen, out.data() + plain.size(), ctx()), WRX57_OK);
        EXPECT_EQ(out, tagLen == 0 ? PeerCtr(key, nonce, plain) : PeerCcm(key, nonce, ad, plain, (int)tagLen));

        EXPECT_EQ((star ? wrx57_AuthEncCcmStarKeyDestroy : wrx57_AuthEncCcmKeyDestroy)(&ccmKey, ctx()), WRX57_OK);
        EXPECT_EQ(wrx57_AESKeyDestroy(params, &aesKey, ctx()), WRX57_OK);
        EXPECT_EQ(wrx57_AESParamsDestroy(&params, ctx()), WRX57_OK);
    }
}

}  // namespace
