// DES, triple DES and DESX against OpenSSL's ciphers over random keys, IVs,
// lengths and streaming pieces, in every mode and both directions. Single
// DES and DESX live in OpenSSL's legacy provider, which the test loads.
// OpenSSL offers DESX in CBC only; its other modes are built here from
// OpenSSL's DESX block (one CBC block under a zero IV).
#include "CryptoTestContext.h"
#include "des_vectors.h"

#include <wrx57/wrx57_des.h>

#include <openssl/evp.h>
#include <openssl/provider.h>

#include <random>

namespace {

struct Case {
    const char* name;
    uint32_t kind, mode;
    const char* openssl;  // null: DESX built from its block
};

const Case kCases[] = {
    {"DesEcb", 1, 1, "DES-ECB"},        {"DesCbc", 1, 2, "DES-CBC"},
    {"DesCfb64", 1, 3, "DES-CFB"},      {"DesOfb", 1, 4, "DES-OFB"},
    {"TripleEcb", 2, 1, "DES-EDE3-ECB"}, {"TripleCbc", 2, 2, "DES-EDE3-CBC"},
    {"TripleCfb64", 2, 3, "DES-EDE3-CFB"}, {"TripleOfb", 2, 4, "DES-EDE3-OFB"},
    {"DesxEcb", 3, 1, nullptr},         {"DesxCbc", 3, 2, "DESX-CBC"},
    {"DesxCfb64", 3, 3, nullptr},       {"DesxOfb", 3, 4, nullptr},
};

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

class OpenSslPeer {
public:
    OpenSslPeer()
    {
        legacy_ = OSSL_PROVIDER_load(nullptr, "legacy");
        default_ = OSSL_PROVIDER_load(nullptr, "default");
    }
    ~OpenSslPeer()
    {
        if (legacy_ != nullptr)
            OSSL_PROVIDER_unload(legacy_);
        if (default_ != nullptr)
            OSSL_PROVIDER_unload(default_);
    }
    bool Ready() const { return legacy_ != nullptr && default_ != nullptr; }

    // The whole input through one cipher call sequence.
    static Bytes Run(const char* name, bool encrypt, const Bytes& key, const Bytes& iv, const Bytes& in)
    {
        EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, name, nullptr);
        EXPECT_NE(cipher, nullptr) << name;
        if (cipher == nullptr)
            return {};
        EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
        Bytes out(in.size() + 16);
        int n = 0, total = 0;
        EXPECT_EQ(EVP_CipherInit_ex2(c, cipher, key.data(), iv.empty() ? nullptr : iv.data(), encrypt ? 1 : 0,
                                     nullptr),
                  1);
        EVP_CIPHER_CTX_set_padding(c, 0);
        EXPECT_EQ(EVP_CipherUpdate(c, out.data(), &n, in.data(), (int)in.size()), 1);
        total = n;
        EXPECT_EQ(EVP_CipherFinal_ex(c, out.data() + total, &n), 1);
        total += n;
        out.resize(total);
        EVP_CIPHER_CTX_free(c);
        EVP_CIPHER_free(cipher);
        return out;
    }

    // DESX in ECB, CFB or OFB from OpenSSL's DESX block.
    static Bytes DesxMode(uint32_t mode, bool encrypt, const Bytes& key, const Bytes& iv, const Bytes& in)
    {
        const Bytes zero(8, 0);
        auto block = [&](bool enc, const Bytes& b) { return Run("DESX-CBC", enc, key, zero, b); };
        Bytes out;
        Bytes chain = iv;
        for (size_t at = 0; at < in.size(); at += 8) {
            const Bytes x(in.begin() + at, in.begin() + at + 8);
            Bytes y(8);
            if (mode == 1) {
                y = block(encrypt, x);
            } else {
                const Bytes e = block(true, chain);
                for (int i = 0; i < 8; i++)
                    y[i] = x[i] ^ e[i];
                chain = mode == 4 ? e : (encrypt ? y : x);
            }
            out.insert(out.end(), y.begin(), y.end());
        }
        return out;
    }

private:
    OSSL_PROVIDER* legacy_ = nullptr;
    OSSL_PROVIDER* default_ = nullptr;
};

class DesDifferentialTest : public CryptoModuleTest, public testing::WithParamInterface<Case> {
protected:
    OpenSslPeer peer_;
};

TEST_P(DesDifferentialTest, RandomKeysIvsLengthsAndPieces)
{
    ASSERT_TRUE(peer_.Ready()) << "OpenSSL's legacy provider could not be loaded";
    const Case& tc = GetParam();
    std::mt19937 gen(0xDE5 + tc.kind * 16 + tc.mode);
    auto randomBytes = [&](size_t n) {
        Bytes b(n);
        for (uint8_t& v : b)
            v = (uint8_t)gen();
        return b;
    };
    CryptoParams params = nullptr;
    ASSERT_EQ(wrx57_DESParamsCreate(tc.kind, tc.mode, 0, 0, nullptr, 0, &params, ctx()), WRX57_OK);
    for (int trial = 0; trial < 40; trial++) {
        const Bytes keys = randomBytes(24);
        const Bytes iv = tc.mode == 1 ? Bytes() : randomBytes(8);
        const Bytes pt = randomBytes(8 * (gen() % 65));
        // OpenSSL's single DES takes the first key, triple DES all three in
        // order, DESX the DES key, then the input and output whitening.
        const Bytes peerKey = tc.kind == 1 ? Bytes(keys.begin(), keys.begin() + 8) : keys;
        Bytes expected;
        if (tc.openssl != nullptr)
            expected = OpenSslPeer::Run(tc.openssl, true, peerKey, iv, pt);
        else
            expected = OpenSslPeer::DesxMode(tc.mode, true, peerKey, iv, pt);
        ASSERT_EQ(expected.size(), pt.size());
        if (tc.openssl == nullptr) {
            // The hand-built peer decrypts too.
            ASSERT_EQ(OpenSslPeer::DesxMode(tc.mode, false, peerKey, iv, expected), pt);
        }

        CryptoKey key = nullptr;
        ASSERT_EQ(wrx57_DESKeySet(params, 8, keys.data(), 8, keys.data() + 8, 8, keys.data() + 16, &key, ctx()),
                  WRX57_OK);
        for (bool encrypt : {true, false}) {
            const Bytes& in = encrypt ? pt : expected;
            CryptoAlgContext c = nullptr;
            // Begin takes the parameters' mode, or the same mode given again.
            if (trial % 2 == 0)
                ASSERT_EQ(wrx57_DESBegin(params, key, (uint32_t)iv.size(), iv.data(), &c, ctx()), WRX57_OK);
            else
                ASSERT_EQ(wrx57_DESBeginV2(params, key, tc.mode, (uint32_t)iv.size(), iv.data(), &c, ctx()),
                          WRX57_OK);
            Bytes out(in.size());
            for (size_t at = 0; at < in.size();) {
                const size_t n = std::min<size_t>(8 * (gen() % 5), in.size() - at);
                ASSERT_EQ((encrypt ? wrx57_DESEncrypt : wrx57_DESDecrypt)(c, (uint32_t)n, in.data() + at,
                                                                          out.data() + at, ctx()),
                          WRX57_OK);
                at += n;
            }
            ASSERT_EQ(wrx57_DESEnd(&c, ctx()), WRX57_OK);
            EXPECT_EQ(Hex(out), Hex(encrypt ? expected : pt)) << tc.name << " trial " << trial
                                                                  << (encrypt ? " encrypt" : " decrypt");
        }
        ASSERT_EQ(wrx57_DESKeyDestroy(params, &key, ctx()), WRX57_OK);
    }
    EXPECT_EQ(wrx57_DESParamsDestroy(&params, ctx()), WRX57_OK);
}

INSTANTIATE_TEST_SUITE_P(All, DesDifferentialTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace
