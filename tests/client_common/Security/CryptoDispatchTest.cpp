// The dispatchers: the null-context and empty-slot statuses of every one of
// them, the choice between setting and generating keys, the curve
// identifiers, and the component lengths of the sized RSA key set-up.
#include <gtest/gtest.h>

#include <string.h>

#include <functional>
#include <vector>

#include <wrx57/wrx57.h>
#include <wrx57/wrx57_context.h>

#include "CryptoDispatch.h"
#include "FreshCryptoModule.h"
#include "HalvernGlobalContext.h"

namespace {

// Every output a dispatcher could write, filled with a pattern that a
// refused call must leave as it is.
struct Outputs {
    // Fills the object byte by byte, so the handles start as a non-null pattern. A dispatcher that
    // merely cleared a handle before refusing the call would therefore fail the later comparison.
    Outputs() { memset(this, 0xA5, sizeof *this); }
    CryptoParams params;
    CryptoKey key, key2;
    CryptoAlgContext alg;
    CustomRng rng;
    uint32_t len, len2;
    uint8_t bytes[16];
};

// One dispatcher call with its arguments fixed, except for the context and the outputs. Leaving
// the context open lets the same row serve both the null-context test and the empty-slot test;
// emptyStatus matters to the second alone.
struct DispatchCase {
    const char* name;
    CryptoStatus emptyStatus;
    std::function<CryptoStatus(CryptoGlobalContext*, Outputs&)> call;
};

// GoogleTest finds this by argument-dependent lookup and prints the dispatcher's name for a
// parameter, where it would otherwise dump the raw bytes of the struct.
void PrintTo(const DispatchCase& c, std::ostream* os) { *os << c.name; }

// Sixteen bytes are given and the last eight are zero. The array serves as key, IV, seed or
// message, so a case that reaches a real provider must not ask for more than 24 bytes of it.
const uint8_t kBytes[24] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
// The three handles are made-up addresses that are non-null and point at nothing usable. They suit
// calls that end before a provider is reached, or that reach a fake which ignores them; they must
// not go to a real provider.
const CryptoParams kParams = reinterpret_cast<CryptoParams>(0x1000);
const CryptoKey kKey = reinterpret_cast<CryptoKey>(0x2000);
const CryptoAlgContext kAlg = reinterpret_cast<CryptoAlgContext>(0x3000);

// Appends the context as the last argument, where the dispatchers take it, and turns the
// function's name into the case name. The cast to void covers rows that use no output, such as
// hu_SHA1Hash.
#define CASE(name, status, ...) \
    DispatchCase{#name, status, [](CryptoGlobalContext* ctx, Outputs& o) { (void)o; return name(__VA_ARGS__, ctx); }}

// The status belongs to the algorithm family: 0x3032 for AES, 0x3033 for DES, 0x3030 for RSA.
// Creating curve parameters is different, as each curve has a slot of its own: the status is
// 0x3015 plus the identifier, so curve 15 gives 0x3024, while the other curve calls give 0x3015.
// The set-or-generate dispatchers appear with and without key bytes, because the two branches use
// different slots and both must report an empty one.
const std::vector<DispatchCase> kCases = {
    CASE(hu_AESParamsCreate, 0x3032, 2, 128, nullptr, 0, &o.params),
    CASE(hu_AESParamsDestroy, 0x3032, &o.params),
    CASE(hu_AESKeySetOrGen, 0x3032, kParams, 128, kBytes, &o.key),
    CASE(hu_AESKeySetOrGen, 0x3032, kParams, 128, nullptr, &o.key),
    CASE(hu_AESKeyDestroy, 0x3032, kParams, &o.key),
    CASE(hu_AESBegin, 0x3032, kParams, kKey, 16, kBytes, &o.alg),
    CASE(hu_AESBeginV2, 0x3032, kParams, kKey, 2, 16, kBytes, &o.alg),
    CASE(hu_AESEncrypt, 0x3032, kAlg, 16, kBytes, o.bytes),
    CASE(hu_AESDecrypt, 0x3032, kAlg, 16, kBytes, o.bytes),
    CASE(hu_AESEnd, 0x3032, &o.alg),
    CASE(hu_DESParamsCreate, 0x3033, 2, 2, 0, 1, nullptr, 0, &o.params),
    CASE(hu_DESParamsDestroy, 0x3033, &o.params),
    CASE(hu_DESKeySetOrGen, 0x3033, kParams, 8, kBytes, 8, kBytes, 8, kBytes, &o.key),
    CASE(hu_DESKeySetOrGen, 0x3033, kParams, 0, nullptr, 0, nullptr, 0, nullptr, &o.key),
    CASE(hu_DESKeyDestroy, 0x3033, kParams, &o.key),
    CASE(hu_DESBegin, 0x3033, kParams, kKey, 8, kBytes, &o.alg),
    CASE(hu_DESBeginV2, 0x3033, kParams, kKey, 2, 8, kBytes, &o.alg),
    CASE(hu_DESEncrypt, 0x3033, kAlg, 8, kBytes, o.bytes),
    CASE(hu_DESDecrypt, 0x3033, kAlg, 8, kBytes, o.bytes),
    CASE(hu_DESEnd, 0x3033, &o.alg),
    CASE(hu_ECCParamsCreate, 0x3016, 1, nullptr, nullptr, &o.params),
    CASE(hu_ECCParamsCreate, 0x3024, 15, nullptr, nullptr, &o.params),
    CASE(hu_ECCParamsCreate, 0x3027, 18, nullptr, nullptr, &o.params),
    CASE(hu_ECCParamsDestroy, 0x3015, &o.params),
    CASE(hu_ECCParamsModeSet, 0x3015, 1, 2, kParams),
    CASE(hu_ECCKeySetOrGen, 0x3015, kParams, 0, nullptr, 0, nullptr, &o.key, &o.key2),
    CASE(hu_ECCKeySetOrGen, 0x3015, kParams, 0, nullptr, 3, kBytes, &o.key, &o.key2),
    CASE(hu_ECCKeyGet, 0x3015, kParams, kKey, kKey, &o.len, o.bytes, &o.len2, o.bytes),
    CASE(hu_ECCKeyDestroy, 0x3015, kParams, &o.key, &o.key2),
    CASE(hu_ECDHRawSharedGen, 0x3015, kParams, kKey, kKey, &o.len, o.bytes),
    CASE(hu_RSAParamsCreate, 0x3030, 512, nullptr, 0, &o.params),
    CASE(hu_RSAParamsGet, 0x3030, kParams, &o.len),
    CASE(hu_RSAParamsDestroy, 0x3030, &o.params),
    CASE(hu_RSAKeySetSized, 0x3030, kParams, 1, kBytes, kBytes, kBytes, kBytes, kBytes, nullptr,
         nullptr, nullptr, &o.key, &o.key2),
    CASE(hu_RSAKeySetOrGen, 0x3030, kParams, 1, kBytes, nullptr, nullptr, nullptr, nullptr,
         nullptr, nullptr, nullptr, &o.key, &o.key2),
    CASE(hu_RSAKeyGet, 0x3030, kParams, kKey, kKey, &o.len, o.bytes, &o.len2, o.bytes, nullptr,
         nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
         nullptr),
    CASE(hu_RSAKeyDestroy, 0x3030, kParams, &o.key, &o.key2),
    CASE(hu_RSAPKCS1v15Enc, 0x3030, kParams, kKey, 4, kBytes, &o.len, o.bytes),
    CASE(hu_RSAPKCS1v15Dec, 0x3030, kParams, kKey, 4, kBytes, &o.len, o.bytes),
    CASE(hu_SHA1Begin, 0x3043, 20, 0, &o.alg),
    CASE(hu_SHA1Hash, 0x3043, kAlg, 4, kBytes),
    CASE(hu_SHA1End, 0x3043, &o.alg, o.bytes),
    CASE(hu_FIPS140ANSIRngCreate, 0x3060, 16, kBytes, 0, 0, 0, &o.rng),
    CASE(hu_FIPS140ANSIRngDestroy, 0x3060, &o.rng),
    CASE(hu_UtilMD2BeginNativeGet, 0x3040, 0, 16, 0, &o.alg),
    CASE(hu_UtilMD4BeginNativeGet, 0x3041, 0, 16, 0, &o.alg),
    CASE(hu_UtilMD5BeginNativeGet, 0x3042, 0, 16, 0, &o.alg),
    CASE(hu_UtilSHA1BeginNativeGet, 0x3043, 0, 20, 0, &o.alg),
    CASE(hu_UtilSHA224BeginNativeGet, 0x3044, 0, 28, 0, &o.alg),
    CASE(hu_UtilSHA256BeginNativeGet, 0x3045, 0, 32, 0, &o.alg),
    CASE(hu_UtilSHA384BeginNativeGet, 0x3046, 0, 48, 0, &o.alg),
    CASE(hu_UtilSHA512BeginNativeGet, 0x3047, 0, 64, 0, &o.alg),
};

// Gives each case a context of its own in which no provider has been registered, so a dispatcher
// finds its slot empty. The shared context of the later tests would not do, since it has providers
// installed.
class DispatchTest : public testing::TestWithParam<DispatchCase> {
protected:
    void SetUp() override
    {
        ASSERT_EQ(CryptoContextCreate(MallocFunc, FreeFunc, MemCpyFunc, MemCmpFunc, MemSetFunc,
                                      TimeFunc, nullptr, &zeroed_),
                  WRX57_OK);
    }
    void TearDown() override { CryptoContextDestroy(&zeroed_); }

    CryptoGlobalContext* zeroed_ = nullptr;
};

// The context has to be checked before any output is written. The copy taken before the call shows
// a stray write to any output, including those the row does not pass.
TEST_P(DispatchTest, NullContextTouchesNothing)
{
    Outputs outputs;
    const Outputs before = outputs;
    EXPECT_EQ(GetParam().call(nullptr, outputs), WRX57_E_NULL_GLOBAL_CONTEXT);
    EXPECT_EQ(memcmp(&outputs, &before, sizeof outputs), 0);
}

// Here the context is valid and the slot is not, so the dispatcher must name the missing family
// and still leave the outputs as they were.
TEST_P(DispatchTest, EmptySlotGivesTheFamilyStatus)
{
    Outputs outputs;
    const Outputs before = outputs;
    EXPECT_EQ(GetParam().call(zeroed_, outputs), GetParam().emptyStatus);
    EXPECT_EQ(memcmp(&outputs, &before, sizeof outputs), 0);
}

INSTANTIATE_TEST_SUITE_P(Dispatchers, DispatchTest, testing::ValuesIn(kCases));

// Tells three results apart. Identifiers 0 and 19 lie just outside the range 1 to 18 and are
// refused as such. Curve 2 is in range but has no provider in the shared context, which gives
// 0x3015 + 2 = 0x3017. Curve 15 is installed and succeeds.
TEST(DispatchCurveTest, CurveIdentifiers)
{
    CryptoGlobalContext* ctx = CHalvernGlobalContext::GetContext();
    CryptoParams params = nullptr;
    EXPECT_EQ(hu_ECCParamsCreate(0, nullptr, nullptr, &params, ctx), WRX57_E_CURVE_ID);
    EXPECT_EQ(hu_ECCParamsCreate(19, nullptr, nullptr, &params, ctx), WRX57_E_CURVE_ID);
    EXPECT_EQ(hu_ECCParamsCreate(2, nullptr, nullptr, &params, ctx), 0x3017u);
    // Checked before the successful call, so it covers all three refusals above.
    EXPECT_EQ(params, nullptr);
    ASSERT_EQ(hu_ECCParamsCreate(15, nullptr, nullptr, &params, ctx), WRX57_OK);
    EXPECT_NE(params, nullptr);
    EXPECT_EQ(hu_ECCParamsDestroy(&params, ctx), WRX57_OK);
}

// Generating needs a random source, which reaches the key through the parameters: the generator is
// created first and handed to hu_AESParamsCreate. Destruction runs in the reverse order, because
// destroying the key still takes the parameters and those were made with the generator.
TEST(DispatchKeyTest, AesKeyWithoutBytesIsGenerated)
{
    CryptoGlobalContext* ctx = CHalvernGlobalContext::GetContext();
    CustomRng rng = nullptr;
    ASSERT_EQ(hu_FIPS140ANSIRngCreate(16, kBytes, 0, 0, 0, &rng, ctx), WRX57_OK);
    CryptoParams params = nullptr;
    ASSERT_EQ(hu_AESParamsCreate(2, 128, rng, 0, &params, ctx), WRX57_OK);
    CryptoKey key = nullptr;
    EXPECT_EQ(hu_AESKeySetOrGen(params, 128, nullptr, &key, ctx), WRX57_OK);
    EXPECT_NE(key, nullptr);
    EXPECT_EQ(hu_AESKeyDestroy(params, &key, ctx), WRX57_OK);
    EXPECT_EQ(hu_AESParamsDestroy(&params, ctx), WRX57_OK);
    EXPECT_EQ(hu_FIPS140ANSIRngDestroy(&rng, ctx), WRX57_OK);
}

// The module ends disabled or not initialised: no later case of the process
// may find it so.
class DispatchModuleTest : public testing::Test {
protected:
    // Runs after a failed ASSERT as well, so a test that stops between disabling and
    // deinitialising the module still gets here.
    void TearDown() override { ForgetCryptoContext(); }
};

// Takes the shared module from enabled to disabled to deinitialised. The null-context calls come
// first, while the module is still untouched.
TEST_F(DispatchModuleTest, ModuleStateWrappers)
{
    // A marker that the refused call must leave in place.
    uint32_t state = 7;
    EXPECT_EQ(hu_FIPS140GetState(&state, nullptr), WRX57_E_NULL_GLOBAL_CONTEXT);
    EXPECT_EQ(state, 7u);
    EXPECT_EQ(hu_FIPS140Disable(nullptr), WRX57_E_NULL_GLOBAL_CONTEXT);
    EXPECT_EQ(hu_FIPS140Deinitialize(nullptr), WRX57_E_NULL_GLOBAL_CONTEXT);
    CryptoGlobalContext* ctx = CHalvernGlobalContext::GetContext();
    ASSERT_EQ(hu_FIPS140GetState(&state, ctx), WRX57_OK);
    EXPECT_EQ(state, WRX57_MODULE_ENABLED);
    ASSERT_EQ(hu_FIPS140Disable(ctx), WRX57_OK);
    // The state must stay readable after the module is disabled.
    ASSERT_EQ(hu_FIPS140GetState(&state, ctx), WRX57_OK);
    EXPECT_EQ(state, WRX57_MODULE_DISABLED);
    EXPECT_EQ(hu_FIPS140Deinitialize(ctx), WRX57_OK);
}

// Hashing follows directly, with no hu_SHA1Begin between, so the native call must itself leave a
// started hash. The first argument is 12345 here, unlike the 0 of the table, and the digest must
// still be the plain one.
TEST(DispatchHashTest, NativeBeginStartsTheHash)
{
    CryptoGlobalContext* ctx = CHalvernGlobalContext::GetContext();
    CryptoAlgContext hash = nullptr;
    ASSERT_EQ(hu_UtilSHA1BeginNativeGet(12345, 20, 0, &hash, ctx), WRX57_OK);
    uint8_t digest[20];
    // The length 3 leaves out the string's terminating zero.
    ASSERT_EQ(hu_SHA1Hash(hash, 3, reinterpret_cast<const uint8_t*>("abc"), ctx), WRX57_OK);
    ASSERT_EQ(hu_SHA1End(&hash, digest, ctx), WRX57_OK);
    // FIPS 180-2, appendix A.1.
    const uint8_t expected[20] = {0xa9, 0x99, 0x3e, 0x36, 0x47, 0x06, 0x81, 0x6a, 0xba, 0x3e,
                                  0x25, 0x71, 0x78, 0x50, 0xc2, 0x6c, 0x9c, 0xd0, 0xd8, 0x9d};
    EXPECT_EQ(memcmp(digest, expected, 20), 0);
}

// A stand-in RSA provider that records what the sized key set-up passes.
struct RsaRecord {
    // Set by the test and reported by FakeParamsGet; the fields below are what the fakes write.
    uint32_t bits = 0;
    bool keySetCalled = false, keyGenCalled = false;
    uint32_t e = 0, n = 0, d = 0, p = 0, q = 0, dP = 0, dQ = 0, qInv = 0;
    // Kept to compare the address; the bytes are not read.
    const uint8_t* nBytes = nullptr;
};
// Global because the fakes are plain functions with no argument that could carry a test's own
// record. The fixture's SetUp resets it.
RsaRecord g_rsa;

CryptoStatus FakeParamsGet(CryptoParams, uint32_t* bits, CryptoGlobalContext*)
{
    *bits = g_rsa.bits;
    return WRX57_OK;
}

// Takes length and pointer pairs in the order e, n, d, p, q, dP, dQ, qInv. It reads none of the
// bytes and leaves both key handles unwritten, so callers may pass short buffers with large
// lengths.
CryptoStatus FakeKeySet(CryptoParams, uint32_t eLen, const uint8_t*, uint32_t nLen,
                        const uint8_t* n, uint32_t dLen, const uint8_t*, uint32_t pLen,
                        const uint8_t*, uint32_t qLen, const uint8_t*, uint32_t dPLen,
                        const uint8_t*, uint32_t dQLen, const uint8_t*, uint32_t qInvLen,
                        const uint8_t*, CryptoKey*, CryptoKey*, CryptoGlobalContext*)
{
    g_rsa.keySetCalled = true;
    g_rsa.e = eLen;
    g_rsa.n = nLen;
    g_rsa.nBytes = n;
    g_rsa.d = dLen;
    g_rsa.p = pLen;
    g_rsa.q = qLen;
    g_rsa.dP = dPLen;
    g_rsa.dQ = dQLen;
    g_rsa.qInv = qInvLen;
    return WRX57_OK;
}

CryptoStatus FakeKeyGen(CryptoParams, uint32_t eLen, const uint8_t*, CryptoKey*, CryptoKey*,
                        CryptoGlobalContext*)
{
    g_rsa.keyGenCalled = true;
    g_rsa.e = eLen;
    return WRX57_OK;
}

// A modulus size in bits and the byte lengths expected from it. For 1025 bits the modulus takes
// 129 bytes, split into 65 for the first factor and 64 for the second.
struct SizedCase {
    uint32_t bits, modulus, firstFactor, secondFactor;
};

// Puts the three fakes into an otherwise unregistered context, so the real dispatcher logic runs
// while its provider calls end in g_rsa.
class RsaKeySetSizedTest : public testing::TestWithParam<SizedCase> {
protected:
    void SetUp() override
    {
        g_rsa = RsaRecord();
        ASSERT_EQ(CryptoContextCreate(MallocFunc, FreeFunc, MemCpyFunc, MemCmpFunc, MemSetFunc,
                                      TimeFunc, nullptr, &ctx_),
                  WRX57_OK);
        // The slot type hides the signature. Each fake must match the type the dispatcher calls
        // through, since a mismatch compiles and is undefined behaviour when called.
        ctx_->providers.rsa.ParamsGet = reinterpret_cast<CryptoSlotFn>(&FakeParamsGet);
        ctx_->providers.rsa.KeySet = reinterpret_cast<CryptoSlotFn>(&FakeKeySet);
        ctx_->providers.rsa.KeyGen = reinterpret_cast<CryptoSlotFn>(&FakeKeyGen);
    }
    void TearDown() override { CryptoContextDestroy(&ctx_); }

    CryptoGlobalContext* ctx_ = nullptr;
};

TEST_P(RsaKeySetSizedTest, LengthsComeFromTheModulusBits)
{
    g_rsa.bits = GetParam().bits;
    CryptoKey priv = nullptr, pub = nullptr;
    // Every component is the same 24-byte array although the lengths go up to 256; that works
    // because the fake reads none of it.
    ASSERT_EQ(hu_RSAKeySetSized(kParams, 3, kBytes, kBytes, kBytes, kBytes, kBytes, kBytes, kBytes,
                                kBytes, &priv, &pub, ctx_),
              WRX57_OK);
    EXPECT_TRUE(g_rsa.keySetCalled);
    EXPECT_EQ(g_rsa.e, 3u);
    EXPECT_EQ(g_rsa.nBytes, kBytes);
    EXPECT_EQ(g_rsa.n, GetParam().modulus);
    EXPECT_EQ(g_rsa.d, GetParam().modulus);
    // p, dP and qInv share a length because dP and qInv are both smaller than p; dQ goes with q in
    // the same way.
    EXPECT_EQ(g_rsa.p, GetParam().firstFactor);
    EXPECT_EQ(g_rsa.dP, GetParam().firstFactor);
    EXPECT_EQ(g_rsa.qInv, GetParam().firstFactor);
    EXPECT_EQ(g_rsa.q, GetParam().secondFactor);
    EXPECT_EQ(g_rsa.dQ, GetParam().secondFactor);
}

// The 1025-bit case is the telling one: it shows the rounding up to whole bytes and which factor
// gets the extra byte. The even sizes have equal halves and would hide a swap.
INSTANTIATE_TEST_SUITE_P(ModulusSizes, RsaKeySetSizedTest,
                         testing::Values(SizedCase{512, 64, 32, 32}, SizedCase{1025, 129, 65, 64},
                                         SizedCase{2048, 256, 128, 128}));

// Written with TEST_F on a parameterised fixture, so it runs once and must not call GetParam; the
// modulus size is set by hand.
TEST_F(RsaKeySetSizedTest, KeySetOnlyWithAllOfNDPAndQ)
{
    g_rsa.bits = 512;
    CryptoKey priv = nullptr, pub = nullptr;
    // Has e, n, d and p but no q, so a new key is generated from the length of e.
    ASSERT_EQ(hu_RSAKeySetOrGen(kParams, 1, kBytes, kBytes, kBytes, kBytes, nullptr, nullptr,
                                nullptr, nullptr, &priv, &pub, ctx_),
              WRX57_OK);
    EXPECT_TRUE(g_rsa.keyGenCalled);
    EXPECT_FALSE(g_rsa.keySetCalled);
    EXPECT_EQ(g_rsa.e, 1u);

    // Cleared so that the check below speaks of the second call alone.
    g_rsa.keyGenCalled = false;
    // With q added the key is set, although dP, dQ and qInv are still null. The modulus length
    // again comes from the bits: 512 / 8 = 64.
    ASSERT_EQ(hu_RSAKeySetOrGen(kParams, 1, kBytes, kBytes, kBytes, kBytes, kBytes, nullptr,
                                nullptr, nullptr, &priv, &pub, ctx_),
              WRX57_OK);
    EXPECT_TRUE(g_rsa.keySetCalled);
    EXPECT_FALSE(g_rsa.keyGenCalled);
    EXPECT_EQ(g_rsa.n, 64u);
}

}  // namespace
