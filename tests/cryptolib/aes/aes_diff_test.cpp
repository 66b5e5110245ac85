// AES against OpenSSL's EVP ciphers: random keys, IVs and message lengths in
// every mode, the library's stream fed in random pieces (whole blocks where
// the mode needs them), then decrypted in place.
#include "CryptoTestContext.h"
#include "aes_test_support.h"

#include <wrx57/wrx57_aes.h>

#include <openssl/evp.h>

#include <random>

namespace {

struct Mode {
    const char* name;
    uint32_t word;
    bool anyLength;
    const EVP_CIPHER* (*cipher)(size_t keyBits);
};

const EVP_CIPHER* Ecb(size_t b) { return b == 128 ? EVP_aes_128_ecb() : b == 192 ? EVP_aes_192_ecb() : EVP_aes_256_ecb(); }
const EVP_CIPHER* Cbc(size_t b) { return b == 128 ? EVP_aes_128_cbc() : b == 192 ? EVP_aes_192_cbc() : EVP_aes_256_cbc(); }
const EVP_CIPHER* Cfb(size_t b) { return b == 128 ? EVP_aes_128_cfb128() : b == 192 ? EVP_aes_192_cfb128() : EVP_aes_256_cfb128(); }
const EVP_CIPHER* Ofb(size_t b) { return b == 128 ? EVP_aes_128_ofb() : b == 192 ? EVP_aes_192_ofb() : EVP_aes_256_ofb(); }
const EVP_CIPHER* Ctr(size_t b) { return b == 128 ? EVP_aes_128_ctr() : b == 192 ? EVP_aes_192_ctr() : EVP_aes_256_ctr(); }

const Mode kModes[] = {
    {"ECB", 1, false, Ecb}, {"CBC", 2, false, Cbc}, {"CFB", 3, false, Cfb},
    {"OFB", 4, true, Ofb},  {"CTR", 7 | (128 << 8), true, Ctr},
};

Bytes Peer(const Mode& m, const Bytes& key, const Bytes& iv, const Bytes& in)
{
    EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
    EXPECT_EQ(EVP_EncryptInit_ex(c, m.cipher(key.size() * 8), nullptr, key.data(), iv.data()), 1);
    EVP_CIPHER_CTX_set_padding(c, 0);
    Bytes out(in.size() + 16);
    int n = 0, tail = 0;
    EXPECT_EQ(EVP_EncryptUpdate(c, out.data(), &n, in.data(), (int)in.size()), 1);
    EXPECT_EQ(EVP_EncryptFinal_ex(c, out.data() + n, &tail), 1);
    EVP_CIPHER_CTX_free(c);
    out.resize(n + tail);
    return out;
}

class AesDiffTest : public CryptoModuleTest {};

TEST_F(AesDiffTest, AgreesWithOpenSslInEveryModeFedInRandomPieces)
{
    std::mt19937 gen(20261212);
    for (const Mode& m : kModes) {
        for (int round = 0; round < 40; round++) {
            const size_t keyBits = 128 + 64 * (gen() % 3);
            Bytes key(keyBits / 8), iv(16);
            for (auto& b : key)
                b = (uint8_t)gen();
            for (auto& b : iv)
                b = (uint8_t)gen();
            size_t length = gen() % 600;
            if (!m.anyLength)
                length -= length % 16;
            Bytes plain(length);
            for (auto& b : plain)
                b = (uint8_t)gen();
            const Bytes expected = Peer(m, key, iv, plain);

            AesObjects o(ctx(), m.word, key);
            CryptoAlgContext c = nullptr;
            ASSERT_EQ(wrx57_AESBegin(o.params(), o.key(), 16, iv.data(), &c, ctx()), WRX57_OK);
            Bytes buf = plain;
            std::vector<size_t> pieces;
            for (size_t at = 0; at < length;) {
                size_t n = std::min<size_t>(length - at, gen() % 100);
                if (!m.anyLength)
                    n -= n % 16;
                ASSERT_EQ(wrx57_AESEncrypt(c, (uint32_t)n, buf.data() + at, buf.data() + at, ctx()), WRX57_OK);
                pieces.push_back(n);
                at += n;
            }
            ASSERT_EQ(wrx57_AESEnd(&c, ctx()), WRX57_OK);
            EXPECT_EQ(Hex(buf), Hex(expected)) << m.name << " round " << round;

            // Back in place, in the same pieces.
            ASSERT_EQ(wrx57_AESBegin(o.params(), o.key(), 16, iv.data(), &c, ctx()), WRX57_OK);
            size_t at = 0;
            for (size_t n : pieces) {
                ASSERT_EQ(wrx57_AESDecrypt(c, (uint32_t)n, buf.data() + at, buf.data() + at, ctx()), WRX57_OK);
                at += n;
            }
            ASSERT_EQ(wrx57_AESEnd(&c, ctx()), WRX57_OK);
            EXPECT_EQ(buf, plain) << m.name << " round " << round;
        }
    }
}

}  // namespace
