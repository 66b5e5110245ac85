// Key derivation: published vectors of the ANSI X9.63 function, PBKDF1 and
// the PKCS #12 derivation, the argument checks in their order, failures of
// the hash calls (reported, no key bytes left behind) and out of memory.
#include "CryptoTestContext.h"
#include "HexBytes.h"

#include <wrx57/wrx57_hash.h>
#include <wrx57/wrx57_kdf.h>

#include <string>
#include <vector>

#include "hash/hash.h"
#include "hmac/hmac.h"
#include "kdf/kdf.h"

namespace {

Bytes Text(const char* s)
{
    return Bytes(s, s + strlen(s));
}

typedef CryptoStatus (*SecretKdf)(uint32_t, const uint8_t*, uint32_t, const uint8_t*, uint32_t, uint8_t*,
                                  CryptoGlobalContext*);

struct AnsiKdf {
    const char* name;
    SecretKdf derive;
    uint32_t digestLen;
};

const AnsiKdf kAnsi[] = {
    {"SHA1", wrx57_KDFANSISHA1Derive, 20},     {"SHA224", wrx57_KDFANSISHA224Derive, 28},
    {"SHA256", wrx57_KDFANSISHA256Derive, 32}, {"SHA384", wrx57_KDFANSISHA384Derive, 48},
    {"SHA512", wrx57_KDFANSISHA512Derive, 64},
};

using KdfTest = CryptoModuleTest;

// ---- ANSI X9.63 and IEEE 1363 ----

// The ANSI X9.63 vectors of the NIST CAVS test files for SP 800-135.
TEST_F(KdfTest, AnsiPublishedVectors)
{
    struct Vector {
        SecretKdf derive;
        const char *z, *sharedInfo, *key;
    };
    const Vector vectors[] = {
        {wrx57_KDFANSISHA1Derive, "1c7d7b5f0597b03d06a018466ed1a93e30ed4b04dc64ccdd", "",
         "bf71dffd8f4d99223936beb46fee8ccc60439b7e"},
        {wrx57_KDFANSISHA256Derive, "96c05619d56c328ab95fe84b18264b08725b85e33fd34f08", "",
         "443024c3dae66b95e6f5670601558f71"},
        {wrx57_KDFANSISHA256Derive, "22518b10e70f2a3f243810ae3254139efbee04aa57c7af7d",
         "75eef81aa3041e33b80971203d2c0c52",
         "c498af77161cc59f2962b9a713e2b215152d139766ce34a776df11866a69bf2e52a13d9c7c6fc878c50c5ea0bc7b00e0"
         "da2447cfd874f6cf92f30d0097111485500c90c3af8b487872d04685d14c8d1dc8d7fa08beb0ce0ababc11f0bd496269"
         "142d43525a78e5bc79a17f59676a5706dc54d54d4d1f0bd7e386128ec26afc21"},
    };
    for (const Vector& v : vectors) {
        const Bytes z = FromHex(v.z), si = FromHex(v.sharedInfo), expected = FromHex(v.key);
        Bytes key(expected.size());
        EXPECT_EQ(v.derive((uint32_t)z.size(), z.data(), (uint32_t)si.size(), si.empty() ? nullptr : si.data(),
                           (uint32_t)key.size(), key.data(), ctx()),
                  WRX57_OK);
        EXPECT_EQ(Hex(key), v.key);
    }
}

// Output is the run of Hash(Z || counter || SharedInfo) blocks: 21 bytes are
// the 20 of counter 1 and the first of counter 2.
TEST_F(KdfTest, AnsiCounterBlocks)
{
    const Bytes z = Text("shared secret"), si = Text("info");
    for (const AnsiKdf& k : kAnsi) {
        Bytes longKey(3 * k.digestLen);
        ASSERT_EQ(k.derive((uint32_t)z.size(), z.data(), (uint32_t)si.size(), si.data(), (uint32_t)longKey.size(),
                           longKey.data(), ctx()),
                  WRX57_OK);
        for (uint32_t n : {1u, k.digestLen - 1, k.digestLen, k.digestLen + 1, 2 * k.digestLen + 3}) {
            Bytes key(n);
            ASSERT_EQ(k.derive((uint32_t)z.size(), z.data(), (uint32_t)si.size(), si.data(), n, key.data(), ctx()),
                      WRX57_OK);
            EXPECT_EQ(key, Bytes(longKey.begin(), longKey.begin() + n)) << k.name << " " << n;
        }
        // Block 1 by hand: Hash(Z || 00000001 || SharedInfo).
        Bytes input = z;
        input.insert(input.end(), {0, 0, 0, 1});
        input.insert(input.end(), si.begin(), si.end());
        const HashDescriptor* d = k.digestLen == 20   ? &ihusw_SHA1Descriptor
                                  : k.digestLen == 28 ? &ihusw_SHA224Descriptor
                                  : k.digestLen == 32 ? &ihusw_SHA256Descriptor
                                  : k.digestLen == 48 ? &ihusw_SHA384Descriptor
                                                      : &ihusw_SHA512Descriptor;
        Bytes block(k.digestLen);
        ASSERT_EQ(d->Msg(k.digestLen, 0, (uint32_t)input.size(), input.data(), block.data(), ctx()), WRX57_OK);
        EXPECT_EQ(block, Bytes(longKey.begin(), longKey.begin() + k.digestLen)) << k.name;

        // No shared info: a null pointer is fine with length 0.
        Bytes a(40), b(40);
        EXPECT_EQ(k.derive((uint32_t)z.size(), z.data(), 0, nullptr, 40, a.data(), ctx()), WRX57_OK);
        EXPECT_EQ(k.derive((uint32_t)z.size(), z.data(), 0, si.data(), 40, b.data(), ctx()), WRX57_OK);
        EXPECT_EQ(a, b);
        EXPECT_NE(a, Bytes(longKey.begin(), longKey.begin() + 40));
    }
}

TEST_F(KdfTest, IeeeIsSha1OfSecretAndSharedInfo)
{
    const Bytes z = FromHex("00112233445566778899"), si = Text("other info");
    Bytes key(20), expected(20);
    ASSERT_EQ(wrx57_KDFIEEEDerive((uint32_t)z.size(), z.data(), (uint32_t)si.size(), si.data(), 20, key.data(),
                                  ctx()),
              WRX57_OK);
    Bytes input = z;
    input.insert(input.end(), si.begin(), si.end());
    ASSERT_EQ(wrx57_SHA1Msg(20, 0, (uint32_t)input.size(), input.data(), expected.data(), ctx()), WRX57_OK);
    EXPECT_EQ(key, expected);
    ASSERT_EQ(wrx57_KDFIEEEDerive((uint32_t)z.size(), z.data(), 0, nullptr, 20, key.data(), ctx()), WRX57_OK);
    ASSERT_EQ(wrx57_SHA1Msg(20, 0, (uint32_t)z.size(), z.data(), expected.data(), ctx()), WRX57_OK);
    EXPECT_EQ(key, expected);
    EXPECT_EQ(wrx57_KDFIEEEDerive((uint32_t)z.size(), z.data(), 0, nullptr, 16, key.data(), ctx()),
              WRX57_E_BUFFER_TOO_SMALL);
}

// Each check in its order: the call fails with the first one it breaks.
TEST_F(KdfTest, SecretKdfRefusals)
{
    const uint8_t z[4] = {1, 2, 3, 4};
    uint8_t key[20];
    std::vector<SecretKdf> all;
    for (const AnsiKdf& k : kAnsi)
        all.push_back(k.derive);
    all.push_back(wrx57_KDFIEEEDerive);
    for (SecretKdf derive : all) {
        EXPECT_EQ(derive(0, nullptr, 1, nullptr, 0, nullptr, ctx()), WRX57_E_NULL_OUTPUT);
        EXPECT_EQ(derive(0, nullptr, 1, nullptr, 0, key, ctx()), WRX57_E_BUFFER_TOO_SMALL);
        EXPECT_EQ(derive(0, nullptr, 1, nullptr, 20, key, ctx()), WRX57_E_KDF_ADDITIONAL_INPUT);
        EXPECT_EQ(derive(0, nullptr, 0, nullptr, 20, key, ctx()), WRX57_E_NULL_INPUT);
        EXPECT_EQ(derive(0, z, 0, nullptr, 20, key, ctx()), WRX57_E_LENGTH);
        EXPECT_EQ(derive(4, z, 0, nullptr, 20, key, nullptr), WRX57_E_NULL_GLOBAL_CONTEXT);
    }
}

// ---- A hash that fails on a chosen call ----

int g_hashCallsBeforeFailure = -1;  // -1: never fails
const CryptoStatus kHashFailure = 0xE106;

CryptoStatus FlakySha1Hash(CryptoAlgContext hc, uint32_t length, const uint8_t* data, CryptoGlobalContext* ctx)
{
    if (g_hashCallsBeforeFailure == 0)
        return kHashFailure;
    if (g_hashCallsBeforeFailure > 0)
        g_hashCallsBeforeFailure--;
    return husw_SHA1Hash(hc, length, data, ctx);
}

HashDescriptor FlakySha1()
{
    HashDescriptor d = ihusw_SHA1Descriptor;
    d.Hash = FlakySha1Hash;
    return d;
}

// A hash call that fails part-way must not pass for derived key bytes.
TEST_F(KdfTest, AnsiHashFailureIsReportedAndClearsTheKey)
{
    const HashDescriptor flaky = FlakySha1();
    const Bytes z = Text("secret"), si = Text("info");
    // Three hash calls per block, three blocks (the last one partial): fail
    // in the second block and twice in the last.
    for (int calls : {4, 6, 8}) {
        Bytes key(50, 0xAA);
        g_hashCallsBeforeFailure = calls;
        EXPECT_EQ(ANSIKDFCore(&flaky, (uint32_t)z.size(), z.data(), (uint32_t)si.size(), si.data(), 1, 50, key.data(),
                              ctx()),
                  kHashFailure)
            << calls;
        EXPECT_EQ(key, Bytes(50, 0)) << calls;
    }
    g_hashCallsBeforeFailure = -1;
}

// ---- PBKDF1 ----

typedef CryptoStatus (*PasswordKdf)(uint32_t, const uint8_t*, uint32_t, const uint8_t*, uint32_t, uint32_t, uint8_t*,
                                    uintptr_t, CryptoGlobalContext*);

// T1 = Hash(P || S), Ti = Hash(Ti-1), with the library's own digests.
Bytes Pbkdf1ByHand(const HashDescriptor& d, const Bytes& p, const Bytes& s, uint32_t count, uint32_t n,
                   CryptoGlobalContext* ctx)
{
    Bytes t = p;
    t.insert(t.end(), s.begin(), s.end());
    for (uint32_t i = 0; i < count; i++) {
        Bytes next(d.digestLen);
        EXPECT_EQ(d.Msg(d.digestLen, 0, (uint32_t)t.size(), t.data(), next.data(), ctx), WRX57_OK);
        t = next;
    }
    t.resize(n);
    return t;
}

TEST_F(KdfTest, Pbkdf1)
{
    // The PBKDF1-SHA-1 example used across PKCS #5 implementations, checked
    // with Python's hashlib.
    const Bytes p = Text("password"), s = FromHex("78578e5a5d63cb06");
    Bytes key(16);
    ASSERT_EQ(wrx57_Pkcs5Kdf1Sha1((uint32_t)p.size(), p.data(), 8, s.data(), 1000, 16, key.data(), 0, ctx()),
              WRX57_OK);
    EXPECT_EQ(Hex(key), "dc19847e05c64d2faf10ebfb4a3d2a20");

    struct Case {
        PasswordKdf derive;
        const HashDescriptor* hash;
    };
    const Case cases[] = {{wrx57_Pkcs5Kdf1Md2, &ihusw_MD2Descriptor},
                          {wrx57_Pkcs5Kdf1Md5, &ihusw_MD5Descriptor},
                          {wrx57_Pkcs5Kdf1Sha1, &ihusw_SHA1Descriptor}};
    for (const Case& c : cases) {
        for (uint32_t count : {1u, 2u, 17u}) {
            const uint32_t n = c.hash->digestLen - count % 3;
            Bytes out(n);
            ASSERT_EQ(c.derive(3, p.data(), 5, s.data(), count, n, out.data(), 0, ctx()), WRX57_OK);
            EXPECT_EQ(out, Pbkdf1ByHand(*c.hash, Bytes(p.begin(), p.begin() + 3), Bytes(s.begin(), s.begin() + 5),
                                        count, n, ctx()));
            // A fresh context per step gives the same.
            Bytes plain(n);
            ASSERT_EQ(hu_UtilPkcs5Kdf1(3, p.data(), 5, s.data(), count, n, plain.data(), c.hash->digestLen,
                                       c.hash->Begin, c.hash->Hash, c.hash->End, ctx()),
                      WRX57_OK);
            EXPECT_EQ(plain, out);
        }
        Bytes out(c.hash->digestLen + 1);
        EXPECT_EQ(c.derive(8, p.data(), 8, s.data(), 1, c.hash->digestLen + 1, out.data(), 0, ctx()),
                  WRX57_E_BUFFER_TOO_SMALL);
    }
}

TEST_F(KdfTest, Pbkdf1Refusals)
{
    const uint8_t b[8] = {};
    uint8_t out[20];
    EXPECT_EQ(hu_UtilPkcs5Kdf1(8, b, 8, b, 1, 20, out, 20, husw_SHA1Begin, husw_SHA1Hash, husw_SHA1End, nullptr),
              WRX57_E_NULL_GLOBAL_CONTEXT);
    for (uint32_t count : {0u, 0xFFFFFFFFu, 0x80000000u})
        EXPECT_EQ(wrx57_Pkcs5Kdf1Sha1(8, b, 8, b, count, 20, out, 0, ctx()), WRX57_E_ITERATION_COUNT) << count;
    EXPECT_EQ(wrx57_Pkcs5Kdf1Sha1(0, b, 8, b, 1, 20, out, 0, ctx()), WRX57_E_LENGTH);
    EXPECT_EQ(wrx57_Pkcs5Kdf1Sha1(8, b, 0, b, 1, 20, out, 0, ctx()), WRX57_E_LENGTH);
    EXPECT_EQ(wrx57_Pkcs5Kdf1Sha1(8, nullptr, 8, b, 1, 20, out, 0, ctx()), WRX57_E_NULL_INPUT);
    EXPECT_EQ(wrx57_Pkcs5Kdf1Sha1(8, b, 8, nullptr, 1, 20, out, 0, ctx()), WRX57_E_NULL_INPUT);
    EXPECT_EQ(wrx57_Pkcs5Kdf1Sha1(8, b, 8, b, 1, 0, out, 0, ctx()), WRX57_E_BUFFER_TOO_SMALL);
    EXPECT_EQ(wrx57_Pkcs5Kdf1Sha1(8, b, 8, b, 1, 21, out, 0, ctx()), WRX57_E_BUFFER_TOO_SMALL);
    EXPECT_EQ(wrx57_Pkcs5Kdf1Sha1(8, b, 8, b, 1, 20, nullptr, 0, ctx()), WRX57_E_NULL_OUTPUT);
}

// ---- PKCS #12 ----

typedef CryptoStatus (*Pkcs12Kdf)(uint32_t, uint32_t, const uint8_t*, uint32_t, const uint8_t*, uint32_t, uint32_t,
                                  uint8_t*, uintptr_t, CryptoGlobalContext*);

// The SHA-1 vectors that PKCS #12 implementations share (passwords "smeg"
// and "queeg"); the random differential test checks the rest against
// OpenSSL.
TEST_F(KdfTest, Pkcs12PublishedVectors)
{
    struct Vector {
        const char *password, *salt;
        uint32_t id, iterations;
        const char* key;
    };
    const Vector vectors[] = {
        {"smeg", "0a58cf64530d823f", 1, 1, "8aaae6297b6cb04642ab5b077851284eb7128f1a2a7fbca3"},
        {"smeg", "0a58cf64530d823f", 2, 1, "79993dfe048d3b76"},
        {"queeg", "05dec959acff72f7", 1, 1000, "ed2034e36328830ff09df1e1a07dd357185dac0d4f9eb3d4"},
        {"queeg", "05dec959acff72f7", 2, 1000, "11dedad7758d4860"},
    };
    for (const Vector& v : vectors) {
        const Bytes p = Text(v.password), s = FromHex(v.salt), expected = FromHex(v.key);
        Bytes key(expected.size());
        EXPECT_EQ(wrx57_Pkcs12KdfSha1(v.id, (uint32_t)p.size(), p.data(), (uint32_t)s.size(), s.data(), v.iterations,
                                      (uint32_t)key.size(), key.data(), 0, ctx()),
                  WRX57_OK);
        EXPECT_EQ(Hex(key), v.key);
    }
}

TEST_F(KdfTest, Pkcs12FormsAndEmptyPassword)
{
    const Bytes p = Text("secret"), s = Text("a salt longer than one block of sixty-four bytes, to need two....");
    for (auto derive : {wrx57_Pkcs12KdfSha1, wrx57_Pkcs12KdfSha256}) {
        const bool sha1 = derive == wrx57_Pkcs12KdfSha1;
        const HashDescriptor& h = sha1 ? ihusw_SHA1Descriptor : ihusw_SHA256Descriptor;
        // Several blocks, so I is updated between them.
        Bytes v2(150), plain(150);
        ASSERT_EQ(derive(3, (uint32_t)p.size(), p.data(), (uint32_t)s.size(), s.data(), 3, 150, v2.data(), 0, ctx()),
                  WRX57_OK);
        ASSERT_EQ(hu_UtilPkcs12Kdf(3, (uint32_t)p.size(), p.data(), (uint32_t)s.size(), s.data(), 3, 150,
                                   plain.data(), h.digestLen, h.Begin, h.Hash, h.End, ctx()),
                  WRX57_OK);
        EXPECT_EQ(v2, plain);
        // A shorter request is a prefix.
        Bytes shorter(h.digestLen + 1);
        ASSERT_EQ(derive(3, (uint32_t)p.size(), p.data(), (uint32_t)s.size(), s.data(), 3, (uint32_t)shorter.size(),
                         shorter.data(), 0, ctx()),
                  WRX57_OK);
        EXPECT_EQ(shorter, Bytes(v2.begin(), v2.begin() + shorter.size()));

        // An empty password derives from the salt alone; a null one is refused.
        Bytes empty(20), single(20);
        EXPECT_EQ(derive(1, 0, p.data(), (uint32_t)s.size(), s.data(), 1, 20, empty.data(), 0, ctx()), WRX57_OK);
        const uint8_t zero = 0;
        EXPECT_EQ(derive(1, 0, &zero, (uint32_t)s.size(), s.data(), 1, 20, single.data(), 0, ctx()), WRX57_OK);
        EXPECT_EQ(empty, single);
        EXPECT_EQ(derive(1, 0, nullptr, (uint32_t)s.size(), s.data(), 1, 20, empty.data(), 0, ctx()),
                  WRX57_E_NULL_INPUT);
    }
}

TEST_F(KdfTest, Pkcs12Refusals)
{
    const uint8_t b[8] = {};
    uint8_t out[20];
    EXPECT_EQ(hu_UtilPkcs12Kdf(1, 8, b, 8, b, 1, 20, out, 20, husw_SHA1Begin, husw_SHA1Hash, husw_SHA1End, nullptr),
              WRX57_E_NULL_GLOBAL_CONTEXT);
    // Zero and (read as signed) negative counts alike.
    for (uint32_t count : {0u, 0xFFFFFFFFu})
        EXPECT_EQ(wrx57_Pkcs12KdfSha1(1, 8, b, 8, b, count, 20, out, 0, ctx()), WRX57_E_ITERATION_COUNT);
    EXPECT_EQ(wrx57_Pkcs12KdfSha1(1, 8, b, 0, b, 1, 20, out, 0, ctx()), WRX57_E_LENGTH);
    EXPECT_EQ(wrx57_Pkcs12KdfSha1(1, 8, b, 8, nullptr, 1, 20, out, 0, ctx()), WRX57_E_NULL_INPUT);
    EXPECT_EQ(wrx57_Pkcs12KdfSha1(1, 8, nullptr, 8, b, 1, 20, out, 0, ctx()), WRX57_E_NULL_INPUT);
    EXPECT_EQ(wrx57_Pkcs12KdfSha1(1, 8, b, 8, b, 1, 0, out, 0, ctx()), WRX57_E_BUFFER_TOO_SMALL);
    EXPECT_EQ(wrx57_Pkcs12KdfSha1(1, 8, b, 8, b, 1, 20, nullptr, 0, ctx()), WRX57_E_NULL_OUTPUT);
    // A password whose two-byte form cannot be held in a length word is
    // refused before anything is allocated.
    EXPECT_EQ(wrx57_Pkcs12KdfSha1(1, 0x80000000u, b, 8, b, 1, 20, out, 0, ctx()), WRX57_E_LENGTH);
}

// A failure in a later block leaves no derived bytes in the output; PBKDF1
// writes its output only on success.
TEST_F(KdfTest, PasswordKdfHashFailureLeavesNoKey)
{
    const Bytes p = Text("pw"), s = Text("salt");
    Bytes key(45, 0xAA);
    // Two hash calls per block at one iteration: fail in the third block.
    g_hashCallsBeforeFailure = 4;
    EXPECT_EQ(hu_Utilv2_Pkcs12Kdf(1, 2, p.data(), 4, s.data(), 1, 45, key.data(), 20, husw_SHA1Begin,
                                  FlakySha1Hash, husw_SHA1End, husw_SHA1CtxReset, husw_SHA1DigestGet, ctx()),
              kHashFailure);
    EXPECT_EQ(key, Bytes(45, 0));
    Bytes key1(20, 0xAA);
    g_hashCallsBeforeFailure = 5;
    EXPECT_EQ(hu_Utilv2_Pkcs5Kdf1(2, p.data(), 4, s.data(), 10, 20, key1.data(), 20, husw_SHA1Begin, FlakySha1Hash,
                                  husw_SHA1End, husw_SHA1CtxReset, husw_SHA1DigestGet, ctx()),
              kHashFailure);
    EXPECT_EQ(key1, Bytes(20, 0xAA));
    g_hashCallsBeforeFailure = -1;
}

// ---- PBKDF2 ----

TEST_F(KdfTest, Pbkdf2PublishedVectors)
{
    struct Vector {
        PasswordKdf derive;
        std::string password, salt;
        uint32_t iterations;
        const char* key;
        const char* source;
    };
    const Vector vectors[] = {
        {wrx57_Pkcs5Kdf2Sha1, "password", "salt", 1, "0c60c80f961f0e71f3a9b524af6012062fe037a6", "RFC 6070 #1"},
        {wrx57_Pkcs5Kdf2Sha1, "password", "salt", 2, "ea6c014dc72d6f8ccd1ed92ace1d41f0d8de8957", "RFC 6070 #2"},
        {wrx57_Pkcs5Kdf2Sha1, "password", "salt", 4096, "4b007901b765489abead49d926f721d065a429c1", "RFC 6070 #3"},
        {wrx57_Pkcs5Kdf2Sha1, "passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096,
         "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038", "RFC 6070 #5"},
        {wrx57_Pkcs5Kdf2Sha1, std::string("pass\0word", 9), std::string("sa\0lt", 5), 4096,
         "56fa6aa75548099dcc37d7f03425e0c3", "RFC 6070 #6"},
        {wrx57_Pkcs5Kdf2Sha256, "passwd", "salt", 1,
         "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
         "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783",
         "RFC 7914 section 11 #1"},
        {wrx57_Pkcs5Kdf2Sha256, "Password", "NaCl", 80000,
         "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"
         "a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d",
         "RFC 7914 section 11 #2"},
    };
    for (const Vector& v : vectors) {
        Bytes key(strlen(v.key) / 2);
        EXPECT_EQ(v.derive((uint32_t)v.password.size(), (const uint8_t*)v.password.data(), (uint32_t)v.salt.size(),
                           (const uint8_t*)v.salt.data(), v.iterations, (uint32_t)key.size(), key.data(), 0, ctx()),
                  WRX57_OK)
            << v.source;
        EXPECT_EQ(Hex(key), v.key) << v.source;
    }
}

// 33 bytes over SHA-1 are two blocks, cut; a fresh HMAC context per step
// gives the same as one context reset between steps.
TEST_F(KdfTest, Pbkdf2BlocksAndForms)
{
    const Bytes p = Text("password"), s = Text("salt");
    Bytes two(40), cut(33), plain(33);
    ASSERT_EQ(wrx57_Pkcs5Kdf2Sha1(8, p.data(), 4, s.data(), 3, 40, two.data(), 0, ctx()), WRX57_OK);
    ASSERT_EQ(wrx57_Pkcs5Kdf2Sha1(8, p.data(), 4, s.data(), 3, 33, cut.data(), 0, ctx()), WRX57_OK);
    EXPECT_EQ(cut, Bytes(two.begin(), two.begin() + 33));
    ASSERT_EQ(hu_UtilPkcs5Kdf2(8, p.data(), 4, s.data(), 3, 33, plain.data(), 20, husw_HMACSHA1Begin,
                               husw_HMACSHA1Hash, husw_HMACSHA1End, nullptr, nullptr, ctx()),
              WRX57_OK);
    EXPECT_EQ(plain, cut);
}

TEST_F(KdfTest, Pbkdf2Refusals)
{
    const uint8_t b[8] = {};
    uint8_t out[20];
    EXPECT_EQ(hu_UtilPkcs5Kdf2(8, b, 8, b, 1, 20, out, 20, husw_HMACSHA1Begin, husw_HMACSHA1Hash, husw_HMACSHA1End,
                               nullptr, nullptr, nullptr),
              WRX57_E_NULL_GLOBAL_CONTEXT);
    for (auto derive : {wrx57_Pkcs5Kdf2Sha1, wrx57_Pkcs5Kdf2Sha256}) {
        for (uint32_t count : {0u, 0xFFFFFFFFu})
            EXPECT_EQ(derive(8, b, 8, b, count, 20, out, 0, ctx()), WRX57_E_ITERATION_COUNT);
        EXPECT_EQ(derive(0, b, 8, b, 1, 20, out, 0, ctx()), WRX57_E_LENGTH);
        EXPECT_EQ(derive(8, b, 0, b, 1, 20, out, 0, ctx()), WRX57_E_LENGTH);
        EXPECT_EQ(derive(8, nullptr, 8, b, 1, 20, out, 0, ctx()), WRX57_E_NULL_INPUT);
        EXPECT_EQ(derive(8, b, 8, nullptr, 1, 20, out, 0, ctx()), WRX57_E_NULL_INPUT);
        EXPECT_EQ(derive(8, b, 8, b, 1, 0, out, 0, ctx()), WRX57_E_BUFFER_TOO_SMALL);
        EXPECT_EQ(derive(8, b, 8, b, 1, 20, nullptr, 0, ctx()), WRX57_E_NULL_OUTPUT);
        // Whole blocks for an output near the top of the length word would
        // not fit the allocator's size: refused before anything is
        // allocated, never a small buffer and a long copy.
        const size_t before = allocator().Allocations();
        EXPECT_EQ(derive(8, b, 8, b, 1, 0xFFFFFFFFu, out, 0, ctx()), WRX57_E_LENGTH);
        EXPECT_EQ(allocator().Allocations(), before);
    }
}

int g_hmacCallsBeforeFailure = -1;

CryptoStatus FlakyHmacSha1Hash(CryptoAlgContext hc, uint32_t length, const uint8_t* data, CryptoGlobalContext* ctx)
{
    if (g_hmacCallsBeforeFailure == 0)
        return kHashFailure;
    if (g_hmacCallsBeforeFailure > 0)
        g_hmacCallsBeforeFailure--;
    return husw_HMACSHA1Hash(hc, length, data, ctx);
}

// The output is written only when every block succeeded.
TEST_F(KdfTest, Pbkdf2HmacFailureLeavesTheOutputAlone)
{
    const Bytes p = Text("pw"), s = Text("salt");
    Bytes key(45, 0xAA);
    g_hmacCallsBeforeFailure = 7;
    EXPECT_EQ(hu_UtilPkcs5Kdf2(2, p.data(), 4, s.data(), 2, 45, key.data(), 20, husw_HMACSHA1Begin,
                               FlakyHmacSha1Hash, husw_HMACSHA1End, husw_HMACSHA1CtxReset, husw_HMACSHA1TagGet, ctx()),
              kHashFailure);
    EXPECT_EQ(key, Bytes(45, 0xAA));
    g_hmacCallsBeforeFailure = -1;
}

// ---- Out of memory ----

TEST_F(KdfTest, EveryDerivationSurvivesEachFailedAllocation)
{
    const Bytes z = Text("secret"), si = Text("info");
    Bytes key(150);
    for (const AnsiKdf& k : kAnsi) {
        // 150 is never a whole number of blocks: the last one takes a buffer.
        EXPECT_EQ(RunOutOfMemorySweep([&] {
                      return k.derive((uint32_t)z.size(), z.data(), (uint32_t)si.size(), si.data(), 150, key.data(),
                                      ctx());
                  }),
                  WRX57_OK)
            << k.name;
    }
    EXPECT_EQ(RunOutOfMemorySweep([&] { return wrx57_KDFIEEEDerive(6, z.data(), 4, si.data(), 20, key.data(), ctx()); }),
              WRX57_OK);
    EXPECT_EQ(RunOutOfMemorySweep(
                  [&] { return wrx57_Pkcs5Kdf1Md5(6, z.data(), 4, si.data(), 5, 16, key.data(), 0, ctx()); }),
              WRX57_OK);
    EXPECT_EQ(RunOutOfMemorySweep(
                  [&] { return wrx57_Pkcs5Kdf2Sha256(6, z.data(), 4, si.data(), 3, 70, key.data(), 0, ctx()); }),
              WRX57_OK);
    EXPECT_EQ(RunOutOfMemorySweep([&] {
                  return wrx57_Pkcs12KdfSha256(2, 6, z.data(), 4, si.data(), 5, 150, key.data(), 0, ctx());
              }),
              WRX57_OK);
}

}  // namespace
