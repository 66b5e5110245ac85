// The RSA schemes against two independent peers, OpenSSL's libcrypto and
// python3-cryptography, on fixed keys of 1024, 2048 and 3072 bits made once
// with `openssl genrsa`: what is signed here verifies there and the reverse,
// what is encrypted there decrypts here and the reverse, for PKCS #1 v1.5
// signatures over every hash of the DigestInfo table that the peers offer,
// PSS over five hashes with and without salt, PKCS #1 v1.5 encryption and
// OAEP with SHA-1.
#include <wrx57/wrx57.h>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "CryptoTestContext.h"
#include "rsa_test_keys.h"
#include "test_rng.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct PeerKey {
    const char* file;
    uint32_t bits;
};

std::ostream& operator<<(std::ostream& os, const PeerKey& k)
{
    return os << k.bits;
}

struct HashCase {
    const char* name;  // python3-cryptography's
    uint32_t digestId;
    const EVP_MD* (*md)();
};

const HashCase kPkcs1Hashes[] = {
    {"SHA1", 0, EVP_sha1},     {"MD5", 1, EVP_md5},       {"SHA224", 3, EVP_sha224},
    {"SHA256", 4, EVP_sha256}, {"SHA384", 5, EVP_sha384}, {"SHA512", 6, EVP_sha512},
};

typedef CryptoStatus (*PssSignFn)(CryptoParams, CryptoKey, const uint8_t*, uint32_t, uint32_t*,
                                  uint8_t*, CryptoGlobalContext*);
typedef CryptoStatus (*PssVerifyFn)(CryptoParams, CryptoKey, const uint8_t*, uint32_t, uint32_t,
                                    const uint8_t*, uint32_t*, CryptoGlobalContext*);
struct PssCase {
    const char* name;
    const EVP_MD* (*md)();
    PssSignFn sign;
    PssVerifyFn verify;
};

const PssCase kPssHashes[] = {
    {"SHA1", EVP_sha1, wrx57_RSAPSSSha1NoHashSign, wrx57_RSAPSSSha1NoHashVerify},
    {"SHA224", EVP_sha224, wrx57_RSAPSSSha224NoHashSign, wrx57_RSAPSSSha224NoHashVerify},
    {"SHA256", EVP_sha256, wrx57_RSAPSSSha256NoHashSign, wrx57_RSAPSSSha256NoHashVerify},
    {"SHA384", EVP_sha384, wrx57_RSAPSSSha384NoHashSign, wrx57_RSAPSSSha384NoHashVerify},
    {"SHA512", EVP_sha512, wrx57_RSAPSSSha512NoHashSign, wrx57_RSAPSSSha512NoHashVerify},
};

std::string Hex(const Bytes& b)
{
    return b.empty() ? "-" : RsaBytesHexPadded(b.data(), b.size());
}

Bytes Unhex(const std::string& s)
{
    return s == "-" ? Bytes() : RsaHexBytes(s, s.size() / 2);
}

Bytes Digest(const EVP_MD* md, const Bytes& msg)
{
    Bytes out(EVP_MD_get_size(md));
    unsigned len = 0;
    EXPECT_EQ(1, EVP_Digest(msg.data(), msg.size(), out.data(), &len, md, nullptr));
    return out;
}

// Runs the python peer over the requests, one answer line per request.
std::vector<std::string> RunPython(const std::string& pem, const std::vector<std::string>& requests)
{
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0)
        return {};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        close(in[1]);
        close(out[0]);
        execl(CORVANE_PYTHON, CORVANE_PYTHON, RSA_PEER_SCRIPT, pem.c_str(), (char*)nullptr);
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    std::string all;
    for (const std::string& r : requests)
        all += r + "\n";
    // The requests and answers of a test fit the pipe buffers; write all,
    // then read all.
    size_t off = 0;
    while (off < all.size()) {
        const ssize_t n = write(in[1], all.data() + off, all.size() - off);
        if (n <= 0)
            break;
        off += static_cast<size_t>(n);
    }
    close(in[1]);
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0)
        text.append(buf, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "python peer failed";
    std::vector<std::string> lines;
    std::istringstream is(text);
    std::string line;
    while (std::getline(is, line))
        lines.push_back(line);
    EXPECT_EQ(lines.size(), requests.size());
    lines.resize(requests.size());
    return lines;
}

struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;

class RsaPeerTest : public CryptoModuleTest, public ::testing::WithParamInterface<PeerKey> {
protected:
    void SetUp() override
    {
        CryptoModuleTest::SetUp();
        pem_ = std::string(RSA_PEER_DATA) + "/" + GetParam().file;
        FILE* f = fopen(pem_.c_str(), "r");
        ASSERT_NE(f, nullptr) << pem_;
        pkey_.reset(PEM_read_PrivateKey(f, nullptr, nullptr, nullptr));
        fclose(f);
        ASSERT_NE(pkey_, nullptr);
        const char* names[5] = {OSSL_PKEY_PARAM_RSA_E, OSSL_PKEY_PARAM_RSA_N,
                                OSSL_PKEY_PARAM_RSA_D, OSSL_PKEY_PARAM_RSA_FACTOR1,
                                OSSL_PKEY_PARAM_RSA_FACTOR2};
        Bytes parts[5];
        for (int i = 0; i < 5; ++i) {
            BIGNUM* bn = nullptr;
            ASSERT_EQ(1, EVP_PKEY_get_bn_param(pkey_.get(), names[i], &bn));
            parts[i].resize(BN_num_bytes(bn));
            BN_bn2bin(bn, parts[i].data());
            BN_free(bn);
        }
        k_ = (GetParam().bits + 7) / 8;
        ASSERT_EQ(0u, wrx57_RSAParamsCreate(GetParam().bits, rng_.handle(), 0, &params_, ctx()));
        ASSERT_EQ(0u, wrx57_RSAKeySet(params_, (uint32_t)parts[0].size(), parts[0].data(),
                                      (uint32_t)parts[1].size(), parts[1].data(),
                                      (uint32_t)parts[2].size(), parts[2].data(),
                                      (uint32_t)parts[3].size(), parts[3].data(),
                                      (uint32_t)parts[4].size(), parts[4].data(), 0, nullptr, 0,
                                      nullptr, 0, nullptr, &priv_, &pub_, ctx()));
    }

    void TearDown() override
    {
        if (priv_ || pub_) {
            EXPECT_EQ(0u, wrx57_RSAKeyDestroy(params_, &priv_, &pub_, ctx()));
        }
        if (params_) {
            EXPECT_EQ(0u, wrx57_RSAParamsDestroy(&params_, ctx()));
        }
        CryptoModuleTest::TearDown();
    }

    PkeyCtx NewCtx()
    {
        return PkeyCtx(EVP_PKEY_CTX_new(pkey_.get(), nullptr));
    }

    // OpenSSL's signature over a digest: PKCS #1 v1.5, or PSS with saltLen.
    Bytes OpensslSign(const EVP_MD* md, const Bytes& digest, int saltLen = -100)
    {
        PkeyCtx c = NewCtx();
        EXPECT_EQ(1, EVP_PKEY_sign_init(c.get()));
        SetSignPadding(c.get(), md, saltLen);
        size_t len = 0;
        EXPECT_EQ(1, EVP_PKEY_sign(c.get(), nullptr, &len, digest.data(), digest.size()));
        Bytes sig(len);
        EXPECT_EQ(1, EVP_PKEY_sign(c.get(), sig.data(), &len, digest.data(), digest.size()));
        sig.resize(len);
        return sig;
    }
    bool OpensslVerify(const EVP_MD* md, const Bytes& digest, const Bytes& sig, int saltLen = -100)
    {
        PkeyCtx c = NewCtx();
        EXPECT_EQ(1, EVP_PKEY_verify_init(c.get()));
        SetSignPadding(c.get(), md, saltLen);
        return EVP_PKEY_verify(c.get(), sig.data(), sig.size(), digest.data(), digest.size()) == 1;
    }
    static void SetSignPadding(EVP_PKEY_CTX* c, const EVP_MD* md, int saltLen)
    {
        if (saltLen == -100) {
            EXPECT_EQ(1, EVP_PKEY_CTX_set_rsa_padding(c, RSA_PKCS1_PADDING));
        } else {
            EXPECT_EQ(1, EVP_PKEY_CTX_set_rsa_padding(c, RSA_PKCS1_PSS_PADDING));
            EXPECT_EQ(1, EVP_PKEY_CTX_set_rsa_pss_saltlen(c, saltLen));
            EXPECT_EQ(1, EVP_PKEY_CTX_set_rsa_mgf1_md(c, md));
        }
        EXPECT_EQ(1, EVP_PKEY_CTX_set_signature_md(c, md));
    }

    // OAEP when `oaep`, with SHA-1 and the label; else PKCS #1 v1.5.
    static void SetCryptPadding(EVP_PKEY_CTX* c, bool oaep, const Bytes& label)
    {
        if (!oaep) {
            EXPECT_EQ(1, EVP_PKEY_CTX_set_rsa_padding(c, RSA_PKCS1_PADDING));
            return;
        }
        EXPECT_EQ(1, EVP_PKEY_CTX_set_rsa_padding(c, RSA_PKCS1_OAEP_PADDING));
        EXPECT_EQ(1, EVP_PKEY_CTX_set_rsa_oaep_md(c, EVP_sha1()));
        EXPECT_EQ(1, EVP_PKEY_CTX_set_rsa_mgf1_md(c, EVP_sha1()));
        if (!label.empty()) {
            void* copy = OPENSSL_memdup(label.data(), label.size());
            EXPECT_EQ(1, EVP_PKEY_CTX_set0_rsa_oaep_label(c, copy, (int)label.size()));
        }
    }
    Bytes OpensslEncrypt(bool oaep, const Bytes& msg, const Bytes& label = {})
    {
        PkeyCtx c = NewCtx();
        EXPECT_EQ(1, EVP_PKEY_encrypt_init(c.get()));
        SetCryptPadding(c.get(), oaep, label);
        size_t len = 0;
        EXPECT_EQ(1, EVP_PKEY_encrypt(c.get(), nullptr, &len, msg.data(), msg.size()));
        Bytes out(len);
        EXPECT_EQ(1, EVP_PKEY_encrypt(c.get(), out.data(), &len, msg.data(), msg.size()));
        out.resize(len);
        return out;
    }
    bool OpensslDecrypt(bool oaep, const Bytes& ct, Bytes* msg, const Bytes& label = {})
    {
        PkeyCtx c = NewCtx();
        EXPECT_EQ(1, EVP_PKEY_decrypt_init(c.get()));
        SetCryptPadding(c.get(), oaep, label);
        size_t len = k_;
        msg->assign(k_, 0);
        if (EVP_PKEY_decrypt(c.get(), msg->data(), &len, ct.data(), ct.size()) != 1)
            return false;
        msg->resize(len);
        return true;
    }

    // Ours.
    Bytes Pkcs1Sign(uint32_t digestId, const Bytes& digest)
    {
        Bytes sig(k_);
        uint32_t len = k_;
        EXPECT_EQ(0u, wrx57_RSAPKCS1v15NoHashSign(params_, priv_, digestId, (uint32_t)digest.size(),
                                                   digest.data(), &len, sig.data(), ctx()));
        EXPECT_EQ(len, k_);
        return sig;
    }
    uint32_t Pkcs1Verify(uint32_t digestId, const Bytes& digest, const Bytes& sig)
    {
        uint32_t result = 2;
        EXPECT_EQ(0u, wrx57_RSAPKCS1v15NoHashVerify(params_, pub_, digestId, (uint32_t)digest.size(),
                                                     digest.data(), (uint32_t)sig.size(),
                                                     sig.data(), &result, ctx()));
        return result;
    }
    Bytes PssSign(const PssCase& h, const Bytes& digest, uint32_t saltLen)
    {
        Bytes sig(k_);
        uint32_t len = k_;
        EXPECT_EQ(0u, h.sign(params_, priv_, digest.data(), saltLen, &len, sig.data(), ctx()));
        return sig;
    }
    uint32_t PssVerify(const PssCase& h, const Bytes& digest, uint32_t saltLen, const Bytes& sig)
    {
        uint32_t result = 2;
        EXPECT_EQ(0u, h.verify(params_, pub_, digest.data(), saltLen, (uint32_t)sig.size(),
                               sig.data(), &result, ctx()));
        return result;
    }
    Bytes Encrypt(bool oaep, const Bytes& msg, const Bytes& label = {})
    {
        Bytes ct(k_);
        uint32_t len = k_;
        EXPECT_EQ(0u, oaep ? wrx57_RSAPKCS1v21SHA1Encrypt(params_, pub_, (uint32_t)label.size(),
                                                           label.data(), (uint32_t)msg.size(),
                                                           msg.data(), &len, ct.data(), ctx())
                           : wrx57_RSAPKCS1v15Enc(params_, pub_, (uint32_t)msg.size(), msg.data(),
                                                  &len, ct.data(), ctx()));
        return ct;
    }
    Bytes Decrypt(bool oaep, const Bytes& ct, const Bytes& label = {})
    {
        Bytes msg(k_);
        uint32_t len = k_;
        EXPECT_EQ(0u, oaep ? wrx57_RSAPKCS1v21SHA1Decrypt(params_, priv_, (uint32_t)label.size(),
                                                           label.data(), (uint32_t)ct.size(),
                                                           ct.data(), &len, msg.data(), ctx())
                           : wrx57_RSAPKCS1v15Dec(params_, priv_, (uint32_t)ct.size(), ct.data(),
                                                  &len, msg.data(), ctx()));
        msg.resize(len);
        return msg;
    }

    // Salt lengths tried for PSS: none, and one digest long where the
    // modulus has room for it.
    std::vector<uint32_t> Salts(const PssCase& h)
    {
        const uint32_t hLen = (uint32_t)EVP_MD_get_size(h.md());
        std::vector<uint32_t> salts = {0u};
        if (GetParam().bits - 1 >= 8 * (2 * hLen) + 9)
            salts.push_back(hLen);
        return salts;
    }
    // The longest messages each encryption takes, and short ones.
    std::vector<Bytes> Messages(bool oaep)
    {
        const uint32_t longest = oaep ? k_ - 42 : k_ - 11;
        std::vector<Bytes> m = {Bytes(), Bytes{0x00}, Bytes(48, 0x5a), Bytes(longest)};
        for (uint32_t i = 0; i < longest; ++i)
            m.back()[i] = (uint8_t)(i * 7 + 1);
        return m;
    }

    TestRng rng_{0x5eed};
    std::string pem_;
    std::unique_ptr<EVP_PKEY, PkeyFree> pkey_;
    uint32_t k_ = 0;
    CryptoParams params_ = nullptr;
    CryptoKey priv_ = nullptr, pub_ = nullptr;
};

const Bytes kMessage = {'a', 'b', 'c', ' ', 'p', 'e', 'e', 'r'};

TEST_P(RsaPeerTest, Pkcs1SignaturesMadeHereVerifyThere)
{
    std::vector<std::string> requests;
    for (const HashCase& h : kPkcs1Hashes) {
        const Bytes sig = Pkcs1Sign(h.digestId, Digest(h.md(), kMessage));
        EXPECT_TRUE(OpensslVerify(h.md(), Digest(h.md(), kMessage), sig)) << h.name;
        requests.push_back(std::string("verify-pkcs1 ") + h.name + " " + Hex(kMessage) + " " +
                           Hex(sig));
    }
    const std::vector<std::string> answers = RunPython(pem_, requests);
    for (size_t i = 0; i < answers.size(); ++i)
        EXPECT_EQ(answers[i], "1") << kPkcs1Hashes[i].name;
}

TEST_P(RsaPeerTest, Pkcs1SignaturesMadeThereVerifyHere)
{
    std::vector<std::string> requests;
    for (const HashCase& h : kPkcs1Hashes)
        requests.push_back(std::string("sign-pkcs1 ") + h.name + " " + Hex(kMessage));
    const std::vector<std::string> answers = RunPython(pem_, requests);
    for (size_t i = 0; i < answers.size(); ++i) {
        const HashCase& h = kPkcs1Hashes[i];
        const Bytes digest = Digest(h.md(), kMessage);
        Bytes fromPython = Unhex(answers[i]);
        Bytes fromOpenssl = OpensslSign(h.md(), digest);
        EXPECT_EQ(1u, Pkcs1Verify(h.digestId, digest, fromPython)) << h.name;
        EXPECT_EQ(1u, Pkcs1Verify(h.digestId, digest, fromOpenssl)) << h.name;
        // Deterministic: all three agree to the byte.
        EXPECT_EQ(Hex(fromPython), Hex(Pkcs1Sign(h.digestId, digest))) << h.name;
        // Another message under the same signature: a result, not an error.
        Bytes other = digest;
        other[0] ^= 1;
        EXPECT_EQ(0u, Pkcs1Verify(h.digestId, other, fromOpenssl)) << h.name;
    }
}

TEST_P(RsaPeerTest, PssSignaturesMadeHereVerifyThere)
{
    std::vector<std::string> requests;
    for (const PssCase& h : kPssHashes) {
        const Bytes digest = Digest(h.md(), kMessage);
        for (uint32_t salt : Salts(h)) {
            const Bytes sig = PssSign(h, digest, salt);
            EXPECT_TRUE(OpensslVerify(h.md(), digest, sig, (int)salt)) << h.name << " salt " << salt;
            requests.push_back(std::string("verify-pss ") + h.name + " " + Hex(kMessage) + " " +
                               Hex(sig) + " " + std::to_string(salt));
        }
    }
    for (const std::string& answer : RunPython(pem_, requests))
        EXPECT_EQ(answer, "1");
}

TEST_P(RsaPeerTest, PssSignaturesMadeThereVerifyHere)
{
    std::vector<std::string> requests;
    for (const PssCase& h : kPssHashes) {
        for (uint32_t salt : Salts(h))
            requests.push_back(std::string("sign-pss ") + h.name + " " + Hex(kMessage) + " " +
                               std::to_string(salt));
    }
    const std::vector<std::string> answers = RunPython(pem_, requests);
    size_t i = 0;
    for (const PssCase& h : kPssHashes) {
        const Bytes digest = Digest(h.md(), kMessage);
        for (uint32_t salt : Salts(h)) {
            const Bytes fromPython = Unhex(answers[i++]);
            const Bytes fromOpenssl = OpensslSign(h.md(), digest, (int)salt);
            EXPECT_EQ(1u, PssVerify(h, digest, salt, fromPython)) << h.name << " salt " << salt;
            EXPECT_EQ(1u, PssVerify(h, digest, salt, fromOpenssl)) << h.name << " salt " << salt;
            Bytes tampered = fromOpenssl;
            tampered[k_ / 2] ^= 0x40;
            EXPECT_EQ(0u, PssVerify(h, digest, salt, tampered)) << h.name << " salt " << salt;
        }
    }
}

TEST_P(RsaPeerTest, EncryptedThereDecryptsHere)
{
    const Bytes label = {'l', 'a', 'b', 'e', 'l'};
    for (bool oaep : {false, true}) {
        std::vector<std::string> requests;
        const std::vector<Bytes> messages = Messages(oaep);
        for (const Bytes& m : messages)
            requests.push_back(oaep ? "encrypt-oaep " + Hex(m) + " " + Hex(label)
                                    : "encrypt-pkcs1 " + Hex(m));
        const std::vector<std::string> answers = RunPython(pem_, requests);
        for (size_t i = 0; i < messages.size(); ++i) {
            const Bytes& m = messages[i];
            EXPECT_EQ(Hex(m), Hex(Decrypt(oaep, Unhex(answers[i]), label))) << oaep << " " << i;
            EXPECT_EQ(Hex(m), Hex(Decrypt(oaep, OpensslEncrypt(oaep, m, label), label)))
                << oaep << " " << i;
        }
    }
}

TEST_P(RsaPeerTest, EncryptedHereDecryptsThere)
{
    const Bytes label = {'l', 'a', 'b', 'e', 'l'};
    for (bool oaep : {false, true}) {
        std::vector<std::string> requests;
        const std::vector<Bytes> messages = Messages(oaep);
        for (const Bytes& m : messages) {
            const Bytes ct = Encrypt(oaep, m, label);
            Bytes back;
            ASSERT_TRUE(OpensslDecrypt(oaep, ct, &back, label)) << oaep;
            EXPECT_EQ(Hex(m), Hex(back));
            requests.push_back(oaep ? "decrypt-oaep " + Hex(ct) + " " + Hex(label)
                                    : "decrypt-pkcs1 " + Hex(ct));
        }
        const std::vector<std::string> answers = RunPython(pem_, requests);
        for (size_t i = 0; i < messages.size(); ++i)
            EXPECT_EQ(Hex(messages[i]), answers[i]) << oaep << " " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Keys, RsaPeerTest,
                         ::testing::Values(PeerKey{"rsa1024.pem", 1024}, PeerKey{"rsa2048.pem", 2048},
                                           PeerKey{"rsa3072.pem", 3072}));

}  // namespace
