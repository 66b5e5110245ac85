// Key derivation against independent peers over random inputs: the ANSI
// X9.63 function against python3-cryptography's X963KDF over all five
// hashes; PBKDF2 against OpenSSL's PKCS5_PBKDF2_HMAC; the PKCS #12
// derivation against OpenSSL's PKCS12_key_gen_uni; PBKDF1 over MD5 and SHA-1
// against OpenSSL's EVP_BytesToKey (which is PBKDF1 for an 8-byte salt).
#include "CryptoTestContext.h"
#include "HexBytes.h"

#include <wrx57/wrx57_kdf.h>

#include <openssl/evp.h>
#include <openssl/pkcs12.h>

#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using KdfDifferentialTest = CryptoModuleTest;

TEST_F(KdfDifferentialTest, AnsiAgainstPythonCryptography)
{
    const std::string command = std::string(CORVANE_PYTHON) + " " + CORVANE_X963_REFERENCE + " 2024 100";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), pipe)) > 0)
        text.append(buf, n);
    ASSERT_EQ(pclose(pipe), 0) << "the reference script failed";
    std::istringstream lines(text);
    std::string hash, secretHex, sharedHex, keyHex;
    uint32_t length;
    int cases = 0;
    while (lines >> hash >> secretHex >> sharedHex >> length >> keyHex) {
        auto derive = hash == "SHA1"     ? wrx57_KDFANSISHA1Derive
                      : hash == "SHA224" ? wrx57_KDFANSISHA224Derive
                      : hash == "SHA256" ? wrx57_KDFANSISHA256Derive
                      : hash == "SHA384" ? wrx57_KDFANSISHA384Derive
                                         : wrx57_KDFANSISHA512Derive;
        const Bytes secret = FromHex(secretHex);
        const Bytes shared = sharedHex == "-" ? Bytes() : FromHex(sharedHex);
        Bytes key(length);
        ASSERT_EQ(derive((uint32_t)secret.size(), secret.data(), (uint32_t)shared.size(),
                         shared.empty() ? nullptr : shared.data(), length, key.data(), ctx()),
                  WRX57_OK);
        EXPECT_EQ(key, FromHex(keyHex)) << hash << " case " << cases;
        cases++;
    }
    EXPECT_EQ(cases, 100);
}

class RandomInputs {
public:
    explicit RandomInputs(uint32_t seed) : gen_(seed) {}
    uint32_t Below(uint32_t n) { return gen_() % n; }
    Bytes Data(size_t n)
    {
        Bytes b(n);
        for (uint8_t& v : b)
            v = (uint8_t)gen_();
        return b;
    }
    // Printable characters: the PKCS #12 password is taken as characters.
    Bytes Text(size_t n)
    {
        Bytes b(n);
        for (uint8_t& v : b)
            v = (uint8_t)(0x20 + gen_() % 95);
        return b;
    }

private:
    std::mt19937 gen_;
};

TEST_F(KdfDifferentialTest, Pbkdf2AgainstOpenSsl)
{
    RandomInputs r(6070);
    for (int trial = 0; trial < 60; trial++) {
        const bool sha1 = trial % 2 == 0;
        const Bytes password = r.Data(1 + r.Below(100));
        const Bytes salt = r.Data(1 + r.Below(40));
        const uint32_t iterations = 1 + r.Below(40);
        const uint32_t length = 1 + r.Below(100);
        Bytes expected(length), key(length);
        ASSERT_EQ(PKCS5_PBKDF2_HMAC((const char*)password.data(), (int)password.size(), salt.data(), (int)salt.size(),
                                    (int)iterations, sha1 ? EVP_sha1() : EVP_sha256(), (int)length, expected.data()),
                  1);
        ASSERT_EQ((sha1 ? wrx57_Pkcs5Kdf2Sha1 : wrx57_Pkcs5Kdf2Sha256)(
                      (uint32_t)password.size(), password.data(), (uint32_t)salt.size(), salt.data(), iterations,
                      length, key.data(), 0, ctx()),
                  WRX57_OK);
        EXPECT_EQ(key, expected) << "trial " << trial;
    }
}

TEST_F(KdfDifferentialTest, Pkcs12AgainstOpenSsl)
{
    RandomInputs r(7292);
    for (int trial = 0; trial < 60; trial++) {
        const bool sha1 = trial % 2 == 0;
        const Bytes password = r.Text(r.Below(40));
        const Bytes salt = r.Data(1 + r.Below(80));
        const uint32_t id = 1 + r.Below(3);
        const uint32_t iterations = 1 + r.Below(20);
        const uint32_t length = 1 + r.Below(120);
        // The same password as big-endian two-byte characters with the
        // terminating zero pair; an empty password stays empty.
        Bytes unicode;
        for (uint8_t c : password) {
            unicode.push_back(0);
            unicode.push_back(c);
        }
        if (!password.empty()) {
            unicode.push_back(0);
            unicode.push_back(0);
        }
        Bytes expected(length), key(length);
        ASSERT_EQ(PKCS12_key_gen_uni(unicode.empty() ? nullptr : unicode.data(), (int)unicode.size(),
                                     const_cast<uint8_t*>(salt.data()), (int)salt.size(), (int)id, (int)iterations,
                                     (int)length, expected.data(), sha1 ? EVP_sha1() : EVP_sha256()),
                  1);
        const uint8_t none = 0;
        ASSERT_EQ((sha1 ? wrx57_Pkcs12KdfSha1 : wrx57_Pkcs12KdfSha256)(
                      id, (uint32_t)password.size(), password.empty() ? &none : password.data(), (uint32_t)salt.size(),
                      salt.data(), iterations, length, key.data(), 0, ctx()),
                  WRX57_OK);
        EXPECT_EQ(key, expected) << "trial " << trial;
    }
}

TEST_F(KdfDifferentialTest, Pbkdf1AgainstOpenSsl)
{
    RandomInputs r(8018);
    for (int trial = 0; trial < 40; trial++) {
        const bool sha1 = trial % 2 == 0;
        const uint32_t digestLen = sha1 ? 20 : 16;
        const Bytes password = r.Data(1 + r.Below(60));
        const Bytes salt = r.Data(8);
        const uint32_t iterations = 1 + r.Below(50);
        const uint32_t length = 1 + r.Below(digestLen);
        // Key and IV of AES-128-CBC together take the first digest whole.
        uint8_t keyIv[32];
        ASSERT_GT(EVP_BytesToKey(EVP_aes_128_cbc(), sha1 ? EVP_sha1() : EVP_md5(), salt.data(), password.data(),
                                 (int)password.size(), (int)iterations, keyIv, keyIv + 16),
                  0);
        Bytes key(length);
        ASSERT_EQ((sha1 ? wrx57_Pkcs5Kdf1Sha1 : wrx57_Pkcs5Kdf1Md5)((uint32_t)password.size(), password.data(), 8,
                                                                     salt.data(), iterations, length, key.data(), 0,
                                                                     ctx()),
                  WRX57_OK);
        EXPECT_EQ(key, Bytes(keyIv, keyIv + length)) << "trial " << trial;
    }
}

}  // namespace
