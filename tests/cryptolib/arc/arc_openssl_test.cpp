// RC2 in every mode and RC4 against OpenSSL's legacy provider over random
// keys, effective key lengths and messages, including the 128-byte key under
// 1024 effective bits.
#include "CryptoTestContext.h"

#include <wrx57/wrx57_arc.h>

#include <openssl/evp.h>
#include <openssl/provider.h>

#include <stdint.h>

#include <random>
#include <vector>

namespace {

typedef std::vector<uint8_t> Bytes;

class ArcOpenSslTest : public CryptoModuleTest {
protected:
    void SetUp() override
    {
        CryptoModuleTest::SetUp();
        legacy_ = OSSL_PROVIDER_load(nullptr, "legacy");
        default_ = OSSL_PROVIDER_load(nullptr, "default");
        ASSERT_NE(legacy_, nullptr) << "OpenSSL's legacy provider is needed for RC2 and RC4";
    }
    void TearDown() override
    {
        if (legacy_ != nullptr)
            OSSL_PROVIDER_unload(legacy_);
        if (default_ != nullptr)
            OSSL_PROVIDER_unload(default_);
        CryptoModuleTest::TearDown();
    }

    // effectiveBits 0: RC4.
    static Bytes Peer(const char* cipher, bool encrypt, const Bytes& key, uint32_t effectiveBits, const Bytes& iv,
                      const Bytes& in)
    {
        EVP_CIPHER* c = EVP_CIPHER_fetch(nullptr, cipher, nullptr);
        EXPECT_NE(c, nullptr) << cipher;
        EVP_CIPHER_CTX* x = EVP_CIPHER_CTX_new();
        EXPECT_EQ(EVP_CipherInit_ex(x, c, nullptr, nullptr, nullptr, encrypt), 1);
        EXPECT_EQ(EVP_CIPHER_CTX_set_key_length(x, (int)key.size()), 1);
        if (effectiveBits != 0) {
            EXPECT_EQ(EVP_CIPHER_CTX_ctrl(x, EVP_CTRL_SET_RC2_KEY_BITS, (int)effectiveBits, nullptr), 1);
        }
        EVP_CIPHER_CTX_set_padding(x, 0);
        EXPECT_EQ(EVP_CipherInit_ex(x, nullptr, nullptr, key.data(), iv.empty() ? nullptr : iv.data(), encrypt), 1);
        Bytes out(in.size() + 16);
        int n = 0, m = 0;
        EXPECT_EQ(EVP_CipherUpdate(x, out.data(), &n, in.data(), (int)in.size()), 1);
        EXPECT_EQ(EVP_CipherFinal_ex(x, out.data() + n, &m), 1);
        out.resize((size_t)(n + m));
        EVP_CIPHER_CTX_free(x);
        EVP_CIPHER_free(c);
        return out;
    }

    OSSL_PROVIDER* legacy_ = nullptr;
    OSSL_PROVIDER* default_ = nullptr;
};

Bytes Random(std::mt19937& gen, size_t n)
{
    Bytes b(n);
    for (uint8_t& v : b)
        v = (uint8_t)gen();
    return b;
}

TEST_F(ArcOpenSslTest, Rc2EveryModeMatches)
{
    struct Mode {
        uint32_t mode;
        const char* peer;
    } const modes[] = {{1, "RC2-ECB"}, {2, "RC2-CBC"}, {3, "RC2-CFB"}, {4, "RC2-OFB"}};
    std::mt19937 gen(2268);
    for (int round = 0; round < 64; round++) {
        const Mode& m = modes[round % 4];
        // The first round of each mode takes the longest key under the
        // largest effective length.
        const size_t keyLen = round < 4 ? 128 : 1 + gen() % 128;
        const uint32_t bits = round < 4 ? 1024 : 1 + gen() % 1024;
        const Bytes key = Random(gen, keyLen);
        const Bytes iv = m.mode == 1 ? Bytes() : Random(gen, 8);
        const Bytes plain = Random(gen, 8 * (gen() % 9));
        SCOPED_TRACE(std::string(m.peer) + " key " + std::to_string(keyLen) + " bits " + std::to_string(bits));

        CryptoParams params = nullptr;
        CryptoKey k = nullptr;
        ASSERT_EQ(wrx57_ARC2ParamsCreate(m.mode, bits, nullptr, 0, &params, ctx()), WRX57_OK);
        ASSERT_EQ(wrx57_ARC2KeySet(params, (uint32_t)keyLen, key.data(), &k, ctx()), WRX57_OK);
        for (bool encrypt : {true, false}) {
            CryptoAlgContext ac = nullptr;
            ASSERT_EQ(wrx57_ARC2Begin(params, k, (uint32_t)iv.size(), iv.empty() ? nullptr : iv.data(), &ac,
                                      ctx()),
                      WRX57_OK);
            Bytes out(plain.size());
            // Two calls, split at a block boundary.
            const uint32_t first = (uint32_t)(8 * (plain.size() / 16));
            ASSERT_EQ((encrypt ? wrx57_ARC2Encrypt : wrx57_ARC2Decrypt)(ac, first, plain.data(), out.data(), ctx()),
                      WRX57_OK);
            ASSERT_EQ((encrypt ? wrx57_ARC2Encrypt : wrx57_ARC2Decrypt)(
                          ac, (uint32_t)plain.size() - first, plain.data() + first, out.data() + first, ctx()),
                      WRX57_OK);
            ASSERT_EQ(wrx57_ARC2End(&ac, ctx()), WRX57_OK);
            EXPECT_EQ(out, Peer(m.peer, encrypt, key, bits, iv, plain)) << (encrypt ? "encrypt" : "decrypt");
        }
        EXPECT_EQ(wrx57_ARC2KeyDestroy(params, &k, ctx()), WRX57_OK);
        EXPECT_EQ(wrx57_ARC2ParamsDestroy(&params, ctx()), WRX57_OK);
    }
}

TEST_F(ArcOpenSslTest, Rc4MatchesInRandomPieces)
{
    std::mt19937 gen(6229);
    for (int round = 0; round < 32; round++) {
        const size_t keyLen = round == 0 ? 256 : 1 + gen() % 256;
        const Bytes key = Random(gen, keyLen);
        const Bytes plain = Random(gen, gen() % 700);
        CryptoParams params = nullptr;
        CryptoKey k = nullptr;
        CryptoAlgContext ac = nullptr;
        ASSERT_EQ(wrx57_ARC4ParamsCreate(nullptr, 0, &params, ctx()), WRX57_OK);
        ASSERT_EQ(wrx57_ARC4KeySet(params, (uint32_t)keyLen, key.data(), &k, ctx()), WRX57_OK);
        ASSERT_EQ(wrx57_ARC4Begin(params, k, &ac, ctx()), WRX57_OK);
        Bytes out(plain.size());
        size_t done = 0;
        while (done < plain.size()) {
            const size_t n = std::min<size_t>(1 + gen() % 97, plain.size() - done);
            ASSERT_EQ(wrx57_ARC4Encrypt(ac, (uint32_t)n, plain.data() + done, out.data() + done, ctx()), WRX57_OK);
            done += n;
        }
        ASSERT_EQ(wrx57_ARC4End(&ac, ctx()), WRX57_OK);
        EXPECT_EQ(out, Peer("RC4", true, key, 0, {}, plain)) << "key " << keyLen;
        EXPECT_EQ(wrx57_ARC4KeyDestroy(params, &k, ctx()), WRX57_OK);
        EXPECT_EQ(wrx57_ARC4ParamsDestroy(&params, ctx()), WRX57_OK);
    }
}

}  // namespace
