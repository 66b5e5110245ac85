// GCM of both flavours against OpenSSL over random keys of every size, IVs
// of 1 to 64 bytes, tag lengths, additional data and payloads fed in random
// pieces.
#include "CryptoTestContext.h"

#include <wrx57/wrx57_aes.h>
#include <wrx57/wrx57_gcm.h>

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

void Peer(const Bytes& key, const Bytes& iv, const Bytes& ad, const Bytes& plain, size_t tagLen, Bytes& cipher,
          Bytes& tag)
{
    const EVP_CIPHER* c = key.size() == 16 ? EVP_aes_128_gcm() : key.size() == 24 ? EVP_aes_192_gcm() : EVP_aes_256_gcm();
    EVP_CIPHER_CTX* x = EVP_CIPHER_CTX_new();
    ASSERT_EQ(EVP_EncryptInit_ex(x, c, nullptr, nullptr, nullptr), 1);
    ASSERT_EQ(EVP_CIPHER_CTX_ctrl(x, EVP_CTRL_GCM_SET_IVLEN, (int)iv.size(), nullptr), 1);
    ASSERT_EQ(EVP_EncryptInit_ex(x, nullptr, nullptr, key.data(), iv.data()), 1);
    int n = 0;
    if (!ad.empty()) {
        ASSERT_EQ(EVP_EncryptUpdate(x, nullptr, &n, ad.data(), (int)ad.size()), 1);
    }
    cipher.assign(plain.size(), 0);
    if (!plain.empty()) {
        ASSERT_EQ(EVP_EncryptUpdate(x, cipher.data(), &n, plain.data(), (int)plain.size()), 1);
    }
    uint8_t end[16];
    ASSERT_EQ(EVP_EncryptFinal_ex(x, end, &n), 1);
    tag.assign(tagLen, 0);
    ASSERT_EQ(EVP_CIPHER_CTX_ctrl(x, EVP_CTRL_GCM_GET_TAG, (int)tagLen, tag.data()), 1);
    EVP_CIPHER_CTX_free(x);
}

struct Flavour {
    decltype(&wrx57_AuthEncGcmKeySet) KeySet;
    decltype(&wrx57_AuthEncGcmBegin) Begin;
    decltype(&wrx57_AuthEncGcmAuthenticate) Authenticate;
    decltype(&wrx57_AuthEncGcmEncrypt) Encrypt;
    decltype(&wrx57_AuthEncGcmEncryptEnd) EncryptEnd;
    decltype(&wrx57_AuthEncGcmDecryptMsg) DecryptMsg;
};

const Flavour kFlavours[] = {
    {wrx57_AuthEncGcmKeySet, wrx57_AuthEncGcmBegin, wrx57_AuthEncGcmAuthenticate, wrx57_AuthEncGcmEncrypt,
     wrx57_AuthEncGcmEncryptEnd, wrx57_AuthEncGcmDecryptMsg},
    {wrx57_AuthEncGcmKeySet8k, wrx57_AuthEncGcmBegin8k, wrx57_AuthEncGcmAuthenticate8k, wrx57_AuthEncGcmEncrypt8k,
     wrx57_AuthEncGcmEncryptEnd8k, wrx57_AuthEncGcmDecryptMsg8k},
};

class GcmOpenSslTest : public CryptoModuleTest {};

TEST_F(GcmOpenSslTest, RandomMessagesMatch)
{
    std::mt19937 gen(3800);
    for (int round = 0; round < 120; round++) {
        const Flavour& f = kFlavours[round % 2];
        const Bytes key = Random(gen, 16 + 8 * (gen() % 3));
        const Bytes iv = Random(gen, round % 3 == 0 ? 12 : 1 + gen() % 64);
        const uint32_t tagLen = iv.size() == 12 ? 8 + gen() % 9 : 16;
        const Bytes ad = Random(gen, gen() % 70);
        const Bytes plain = Random(gen, gen() % 150);
        SCOPED_TRACE("round " + std::to_string(round));

        CryptoParams params = nullptr;
        CryptoKey aesKey = nullptr, gcmKey = nullptr;
        ASSERT_EQ(wrx57_AESParamsCreate(0, 128, nullptr, 0, &params, ctx()), WRX57_OK);
        ASSERT_EQ(wrx57_AESKeySet(params, (uint32_t)key.size() * 8, key.data(), &aesKey, ctx()), WRX57_OK);
        ASSERT_EQ(f.KeySet(params, aesKey, &gcmKey, ctx()), WRX57_OK);

        CryptoAlgContext ac = nullptr;
        ASSERT_EQ(f.Begin(params, gcmKey, (uint32_t)iv.size(), iv.data(), 0, 0, tagLen, &ac, ctx()), WRX57_OK);
        for (size_t off = 0; off < ad.size();) {
            const size_t n = std::min<size_t>(1 + gen() % 40, ad.size() - off);
            ASSERT_EQ(f.Authenticate(ac, (uint32_t)n, ad.data() + off, ctx()), WRX57_OK);
            off += n;
        }
        Bytes cipher(plain.size()), tag(tagLen);
        for (size_t off = 0; off < plain.size();) {
            const size_t n = std::min<size_t>(1 + gen() % 40, plain.size() - off);
            ASSERT_EQ(f.Encrypt(ac, (uint32_t)n, plain.data() + off, cipher.data() + off, ctx()), WRX57_OK);
            off += n;
        }
        ASSERT_EQ(f.EncryptEnd(&ac, tagLen, tag.data(), ctx()), WRX57_OK);

        Bytes peerCipher, peerTag;
        Peer(key, iv, ad, plain, tagLen, peerCipher, peerTag);
        EXPECT_EQ(cipher, peerCipher);
        EXPECT_EQ(tag, peerTag);

        Bytes back(plain.size());
        EXPECT_EQ(f.DecryptMsg(params, gcmKey, (uint32_t)iv.size(), iv.data(), (uint32_t)ad.size(), ad.data(),
                               (uint32_t)cipher.size(), cipher.data(), back.data(), tagLen, peerTag.data(), 0, ctx()),
                  WRX57_OK);
        EXPECT_EQ(back, plain);

        EXPECT_EQ(wrx57_AuthEncGcmKeyDestroy(&gcmKey, ctx()), WRX57_OK);
        EXPECT_EQ(wrx57_AESKeyDestroy(params, &aesKey, ctx()), WRX57_OK);
        EXPECT_EQ(wrx57_AESParamsDestroy(&params, ctx()), WRX57_OK);
    }
}

}  // namespace
