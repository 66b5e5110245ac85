// AES-CMAC against OpenSSL's CMAC over random keys of every size and random
// messages fed in random pieces.
#include "CryptoTestContext.h"

#include <wrx57/wrx57_aesmac.h>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <stdint.h>

#include <random>
#include <vector>

namespace {

typedef std::vector<uint8_t> Bytes;

Bytes PeerCmac(const Bytes& key, const Bytes& message)
{
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "CMAC", nullptr);
    EVP_MAC_CTX* x = EVP_MAC_CTX_new(mac);
    const char* cipher = key.size() == 16 ? "AES-128-CBC" : key.size() == 24 ? "AES-192-CBC" : "AES-256-CBC";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_CIPHER, const_cast<char*>(cipher), 0),
                           OSSL_PARAM_construct_end()};
    EXPECT_EQ(EVP_MAC_init(x, key.data(), key.size(), params), 1);
    EXPECT_EQ(EVP_MAC_update(x, message.data(), message.size()), 1);
    Bytes tag(16);
    size_t n = 0;
    EXPECT_EQ(EVP_MAC_final(x, tag.data(), &n, tag.size()), 1);
    EVP_MAC_CTX_free(x);
    EVP_MAC_free(mac);
    return tag;
}

class AesMacOpenSslTest : public CryptoModuleTest {};

TEST_F(AesMacOpenSslTest, CmacMatchesOnRandomMessages)
{
    std::mt19937 gen(4493);
    for (int round = 0; round < 60; round++) {
        Bytes key(16 + 8 * (round % 3)), message(gen() % 100);
        for (uint8_t& b : key)
            b = (uint8_t)gen();
        for (uint8_t& b : message)
            b = (uint8_t)gen();
        CryptoKey k = nullptr;
        ASSERT_EQ(wrx57_AESCMACKeySet((uint32_t)key.size(), key.data(), &k, ctx()), WRX57_OK);
        CryptoAlgContext ac = nullptr;
        ASSERT_EQ(wrx57_AESCMACBeginV2(k, &ac, ctx()), WRX57_OK);
        for (size_t off = 0; off < message.size();) {
            const size_t n = std::min<size_t>(1 + gen() % 33, message.size() - off);
            ASSERT_EQ(wrx57_AESCMACUpdateV2(ac, message.data() + off, (uint32_t)n, ctx()), WRX57_OK);
            off += n;
        }
        Bytes tag(16);
        uint32_t len = 16;
        ASSERT_EQ(wrx57_AESCMACEndV2(&ac, &len, tag.data(), ctx()), WRX57_OK);
        EXPECT_EQ(tag, PeerCmac(key, message)) << "round " << round;
        EXPECT_EQ(wrx57_AESCMACKeyDestroy(&k, ctx()), WRX57_OK);
    }
}

}  // namespace
