// Discrete-log parameters, keys, Diffie-Hellman and DSA on the published
// FIPS 186-2 appendix 5 example (parameters from its seed, its key pair, its
// signature with its k), the refusals of every operation, the checks of
// given values, and out of memory. Generation sizes stay small: these run
// under qemu-arm too.
#include "CryptoTestContext.h"
#include "DlExample.h"
#include "HexBytes.h"
#include "test_rng.h"

#include <wrx57/wrx57_idlc.h>
#include <wrx57/wrx57_kdf.h>

#include <stdint.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "idlc/idlc.h"

namespace {

// Parts are joined in the order given, which matters where the result feeds a TestRng stream: the
// draws have to lie in the order the library asks for them.
Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// FIPS 186-2, appendix 5 (the parameters and key pair of DlExample.h): the
// seed with counter 105 that makes the parameters, and the signature of
// "abc" (SHA-1 digest below) with the nonce k.
const char* const kSeed = "d5014e4b60ef2ba8b6211b4062ba3224e0427dd3";
const char* const kK = "358dad571462710f50e254cf1a376b2bdeaadfbf";
const char* const kDigest = "a9993e364706816aba3e25717850c26c9cd0d89d";
const char* const kR = "8bac1ab66410435cb7181f95b16ab97c92b341c0";
const char* const kS = "41e2345f1f56df2458f426d155b4ba2db6dcd8c8";

// A draw of private-value bytes (twice q's size) whose value modulo q is v.
Bytes DrawOf(const char* v)
{
    // Twenty zero bytes in front of a 20-byte big-endian value make a 40-byte number equal to v
    // itself. With v below q, reduction modulo q leaves it unchanged, so the test chooses exactly
    // the x or k the library ends up with. It takes v to be 40 hex digits.
    return Concat({Bytes(20, 0), FromHex(v)});
}

// The arguments run prime bits, subprime bits, then length and pointer for p, g and q in that
// order. g comes before q, unlike in Numbers, and all three are byte pointers, so the compiler
// would not notice a swap.
typedef CryptoStatus (*NoGenCreator)(uint32_t, uint32_t, uint32_t, const uint8_t*, uint32_t,
                                     const uint8_t*, uint32_t, const uint8_t*, CustomRng,
                                     const CryptoYieldContext*, CryptoParams*,
                                     CryptoGlobalContext*);
// The generating creators take the two sizes and a generator but no numbers, so what they produce
// depends on what the generator hands out.
typedef CryptoStatus (*GenCreator)(uint32_t, uint32_t, CustomRng, const CryptoYieldContext*,
                                   CryptoParams*, CryptoGlobalContext*);

// The index into this table is the form that Example takes and that IdlcFormTest receives as its
// parameter.
const NoGenCreator kNoGen[3] = {wrx57_IDLC_0ParamsCreateNoGen, wrx57_IDLC_1ParamsCreateNoGen,
                                wrx57_IDLC_2ParamsCreateNoGen};

// The order here is p, q, g, while wrx57_IDLCParamsGet reports p, g, q. The brace initializer in
// Get follows this order and its call follows the other, so a change to either has to keep the two
// apart.
struct Numbers {
    Bytes p, q, g;
};

// The helpers report failures through EXPECT and carry on, except Example and Sign, which hand the
// status back so that tests can also expect refusals from them.
class IdlcTest : public CryptoModuleTest {
protected:
    // Parameters of the example from its numbers, in the given form.
    CryptoStatus Example(uint32_t form, CustomRng rng, CryptoParams* out, const Bytes& g = {})
    {
        const Bytes p = FromHex(kP), q = FromHex(kQ);
        // An empty g stands for the example's own generator, so Example cannot pass a missing g.
        // The value zero is given as one zero byte, which is not empty and does reach the creator.
        // Tests of a missing g call a creator directly.
        const Bytes gg = g.empty() ? FromHex(kG) : g;
        // The declared sizes are fixed at 512 and 160 bits, matching the 64-byte p and 20-byte q
        // of the example. A null rng is accepted here and shows up later, when an operation needs
        // to draw.
        return kNoGen[form](512, 160, (uint32_t)p.size(), p.data(), (uint32_t)gg.size(),
                            gg.data(), (uint32_t)q.size(), q.data(), rng, nullptr, out, ctx());
    }

    // Fetches in two calls: the first passes null buffers to learn the lengths, the second fills
    // buffers of just those lengths. Params without q report a length of 0, which leaves n.q
    // empty.
    Numbers Get(CryptoParams params, uint32_t* primeBits = nullptr,
                uint32_t* subprimeBits = nullptr)
    {
        uint32_t pLen = 0, gLen = 0, qLen = 0;
        EXPECT_EQ(0u, wrx57_IDLCParamsGet(params, primeBits, subprimeBits, &pLen, nullptr, &gLen,
                                          nullptr, &qLen, nullptr, ctx()));
        Numbers n{Bytes(pLen), Bytes(qLen), Bytes(gLen)};
        EXPECT_EQ(0u, wrx57_IDLCParamsGet(params, nullptr, nullptr, &pLen, n.p.data(), &gLen,
                                          n.g.data(), &qLen, n.q.data(), ctx()));
        return n;
    }

    // Reads both halves of a pair. The lengths go in as capacities, 64 and 512 bytes, and come
    // back as the sizes used. For the example that is 20 bytes of x and 64 of y, and the vectors
    // are cut to fit.
    std::pair<Bytes, Bytes> KeyBytes(CryptoParams params, CryptoKey priv, CryptoKey pub)
    {
        uint32_t xLen = 64, yLen = 512;
        Bytes x(xLen), y(yLen);
        EXPECT_EQ(0u, wrx57_IDLCKeyGet(params, priv, pub, &xLen, x.data(), &yLen, y.data(), ctx()));
        x.resize(xLen);
        y.resize(yLen);
        return {x, y};
    }

    // s comes before r, in this helper as in the library call, although signatures are usually
    // written (r, s). Verify keeps the same order.
    CryptoStatus Sign(CryptoParams params, CryptoKey priv, const Bytes& digest, Bytes* s, Bytes* r)
    {
        uint32_t sLen = 64, rLen = 64;
        // Assigning afresh lets a caller reuse the same two vectors in a loop: the previous
        // signature is cleared and the size is back to 64 before the call shortens it.
        s->assign(sLen, 0);
        r->assign(rLen, 0);
        CryptoStatus status = wrx57_IDLCDSANoHashSign(params, priv, (uint32_t)digest.size(),
                                                      digest.data(), &sLen, s->data(), &rLen,
                                                      r->data(), ctx());
        s->resize(sLen);
        r->resize(rLen);
        return status;
    }

    // The verification result, or 2 when the call failed.
    uint32_t Verify(CryptoParams params, CryptoKey pub, const Bytes& digest, const Bytes& s,
                    const Bytes& r)
    {
        // The start value 7 is neither a valid nor an invalid verdict. A call that returned 0
        // without writing its result would therefore fail a comparison with 0 or 1.
        uint32_t result = 7;
        CryptoStatus status = wrx57_IDLCDSANoHashVerify(params, pub, (uint32_t)digest.size(),
                                                        digest.data(), (uint32_t)s.size(),
                                                        s.data(), (uint32_t)r.size(), r.data(),
                                                        &result, ctx());
        // A signature that does not match is still status 0 with result 0. A nonzero status means
        // the call itself was refused, and it fails the test here even where the caller expects an
        // invalid signature.
        EXPECT_EQ(0u, status);
        return status == 0 ? result : 2;
    }

    // Takes the addresses of the handles, as the library sets them to null on success.
    // KeyGetAndDestroyRefusals relies on that when it destroys the same pair a second time.
    void DestroyKeys(CryptoParams params, CryptoKey* priv, CryptoKey* pub)
    {
        EXPECT_EQ(0u, wrx57_IDLCKeyDestroy(params, priv, pub, ctx()));
    }
};

// ---- Parameters ------------------------------------------------------------------

// The FIPS generator reproduces the published example when the generator
// hands out its seed; it makes no module check, so it runs before
// initialization too.
TEST_F(IdlcTest, FipsGeneratorReproducesThePublishedExample)
{
    const GenCreator forms[] = {wrx57_IDLCFIPS_0ParamsGen, wrx57_IDLCFIPS_2ParamsGen};
    for (GenCreator create : forms) {
        // Built anew for each form, so that each generation is handed the seed from its first byte
        // and not what an earlier run left of the stream.
        TestRng seeded(1, TestRng::kStream, FromHex(kSeed));
        CryptoParams params = nullptr;
        ASSERT_EQ(0u, create(512, 160, seeded.handle(), nullptr, &params, ctx()));
        uint32_t primeBits = 0, subprimeBits = 0;
        Numbers n = Get(params, &primeBits, &subprimeBits);
        EXPECT_EQ(512u, primeBits);
        EXPECT_EQ(160u, subprimeBits);
        EXPECT_EQ(kP, Hex(n.p));
        EXPECT_EQ(kQ, Hex(n.q));
        EXPECT_EQ(kG, Hex(n.g));
        // The getter has no arguments for the seed and the counter, so the test reads them from
        // the internal structure.
        const IdlcParams* pr = ihusw_IDLCParams(params);
        EXPECT_EQ(105u, pr->counter);
        // The 20-byte seed is kept as five 32-bit words, least significant first. The leading
        // bytes d5014e4b are therefore in seed[4] and the trailing e0427dd3 in seed[0].
        ASSERT_EQ(5u, pr->seedWords);
        EXPECT_EQ(0xd5014e4bu, pr->seed[4]);
        EXPECT_EQ(0xe0427dd3u, pr->seed[0]);
        EXPECT_EQ(0u, wrx57_IDLCParamsDestroy(&params, ctx()));
        // A successful destroy clears the handle, so the repeated call below sees null params and
        // reports that instead of freeing twice.
        EXPECT_EQ(nullptr, params);
        EXPECT_EQ(WRX57_E_NULL_PARAMS, wrx57_IDLCParamsDestroy(&params, ctx()));
    }
}

TEST_F(IdlcTest, SeedGeneratorsMakeNoModuleCheck)
{
    // With the module disabled, a function that checks its state first answers
    // WRX57_E_MODULE_DISABLED. The parameter errors expected in the loop therefore show that these
    // two generators do not make that check.
    wrx57_FIPS140Disable(ctx());
    const GenCreator creators[] = {wrx57_IDLCANSI_1ParamsGen, wrx57_IDLCFIPS_1ParamsGen};
    for (GenCreator create : creators) {
        // The null output pointer is reported although the context is null too, so it is looked at
        // before the context is needed.
        EXPECT_EQ(WRX57_E_NULL_PARAMS_PTR, create(512, 160, nullptr, nullptr, nullptr, nullptr));
        CryptoParams params = nullptr;
        // The size is refused even though no generator is given, so sizes are checked before
        // anything is drawn.
        EXPECT_EQ(WRX57_E_VALUE, create(448, 160, nullptr, nullptr, &params, ctx()));
        // A null context reaches the provider, which cannot allocate.
        TestRng rng(3);
        EXPECT_EQ(WRX57_E_OUT_OF_MEMORY, create(512, 160, rng.handle(), nullptr, &params, nullptr));
    }
    // The plain generator follows the rule.
    EXPECT_EQ(WRX57_E_MODULE_DISABLED,
              wrx57_IDLC_0ParamsGen(512, 160, nullptr, nullptr, nullptr, ctx()));
}

// Plain generation at the smallest size makes a set whose g has order q.
TEST_F(IdlcTest, PlainGeneratorMakesAUsableSet)
{
    TestRng rng(11);
    CryptoParams params = nullptr;
    // Generated through form 1 and loaded back through form 0, so the numbers are shown to hold
    // outside the form that made them.
    ASSERT_EQ(0u, wrx57_IDLC_1ParamsGen(512, 160, rng.handle(), nullptr, &params, ctx()));
    Numbers n = Get(params);
    EXPECT_EQ(64u, n.p.size());
    EXPECT_EQ(20u, n.q.size());
    // Its own numbers load again through the checking creator.
    CryptoParams again = nullptr;
    // The no-gen creator refuses a g outside the order-q subgroup, as GivenGeneratorMustHaveOrderQ
    // shows. Status 0 is thus the proof that the generated g fits q. No generator is passed, since
    // loading given numbers works without one.
    EXPECT_EQ(0u, wrx57_IDLC_0ParamsCreateNoGen(512, 160, 64, n.p.data(), 64, n.g.data(), 20,
                                                n.q.data(), nullptr, nullptr, &again, ctx()));
    EXPECT_EQ(0u, wrx57_IDLCParamsDestroy(&again, ctx()));
    EXPECT_EQ(0u, wrx57_IDLCParamsDestroy(&params, ctx()));
}

TEST_F(IdlcTest, CreatorRefusals)
{
    const Bytes p = FromHex(kP), q = FromHex(kQ), g = FromHex(kG);
    // The same number as p with a zero byte in front, 65 bytes in all. Its value would be
    // acceptable, so a refusal must come from the length. It also serves as a g that is longer
    // than p.
    const Bytes p65 = Concat({Bytes(1, 0), p});
    // The call gets the address of the handle from the loop. Each case changes one thing in an
    // otherwise plausible request, so that the status can be put down to that change.
    struct Case {
        const char* what;
        std::function<CryptoStatus(CryptoParams*)> call;
        CryptoStatus expected;
    };
    // The lambdas capture by reference. A local copy of the context pointer keeps their bodies
    // short, and it outlives them because the table is used up within this test.
    CryptoGlobalContext* c = ctx();
    const Case cases[] = {
        {"no-gen: null out",
         [&](CryptoParams*) {
             return wrx57_IDLC_0ParamsCreateNoGen(512, 160, 64, p.data(), 64, g.data(), 20,
                                                  q.data(), nullptr, nullptr, nullptr, c);
         },
         WRX57_E_NULL_PARAMS_PTR},
        {"no-gen: prime bits 448",
         [&](CryptoParams* out) {
             // p is a full 64 bytes, which does not match 448 bits either. The expected status is
             // the one for the size, so the size is judged before the length is compared with it.
             return wrx57_IDLC_0ParamsCreateNoGen(448, 160, 64, p.data(), 64, g.data(), 20,
                                                  q.data(), nullptr, nullptr, out, c);
         },
         WRX57_E_VALUE},
        {"no-gen: p and q without g",
         [&](CryptoParams* out) {
             // q without g is refused as a set here. The ANSI creator below is given the same
             // numbers and answers with the null-input status, so the two must not be merged.
             return wrx57_IDLC_0ParamsCreateNoGen(512, 160, 64, p.data(), 0, nullptr, 20,
                                                  q.data(), nullptr, nullptr, out, c);
         },
         WRX57_E_DL_PARAMS_REJECTED},
        {"no-gen: p one byte long",
         [&](CryptoParams* out) {
             return wrx57_IDLC_0ParamsCreateNoGen(512, 160, 65, p65.data(), 64, g.data(), 20,
                                                  q.data(), nullptr, nullptr, out, c);
         },
         WRX57_E_LENGTH},
        {"no-gen: g longer than p",
         [&](CryptoParams* out) {
             return wrx57_IDLC_0ParamsCreateNoGen(512, 160, 64, p.data(), 65, p65.data(), 20,
                                                  q.data(), nullptr, nullptr, out, c);
         },
         WRX57_E_LENGTH},
        {"no-gen: subprime bits 512 with q",
         [&](CryptoParams* out) {
             // The 20-byte q does not match 512 bits, yet the size itself is what gets reported.
             // The next case, 192 bits, passes the size check and fails on the length.
             return wrx57_IDLC_0ParamsCreateNoGen(512, 512, 64, p.data(), 64, g.data(), 20,
                                                  q.data(), nullptr, nullptr, out, c);
         },
         WRX57_E_VALUE},
        {"no-gen: q length against 192 bits",
         [&](CryptoParams* out) {
             // 192 bits call for 24 bytes and q has 20.
             return wrx57_IDLC_0ParamsCreateNoGen(512, 192, 64, p.data(), 64, g.data(), 20,
                                                  q.data(), nullptr, nullptr, out, c);
         },
         WRX57_E_LENGTH},
        {"no-gen: subprime size 128 without q",
         [&](CryptoParams* out) {
             // A subprime size that is not 0 is checked even when no q comes with it. The size 0
             // is accepted in that situation, as ParamsWithoutSubprimeReportTheDefaultSize shows.
             return wrx57_IDLC_0ParamsCreateNoGen(512, 128, 64, p.data(), 64, g.data(), 0,
                                                  nullptr, nullptr, nullptr, out, c);
         },
         WRX57_E_VALUE},
        {"plain: subprime bits 0",
         [&](CryptoParams* out) {
             // Generation has to know how large a q to make, so 0 is refused here although the
             // no-gen creators accept it for a set without q.
             return wrx57_IDLC_2ParamsGen(512, 0, nullptr, nullptr, out, c);
         },
         WRX57_E_VALUE},
        {"ansi: p and q without g",
         [&](CryptoParams* out) {
             return husw_IDLCANSI_0ParamsCreate(512, 160, 64, p.data(), 0, nullptr, 20, q.data(),
                                                nullptr, nullptr, out, c);
         },
         WRX57_E_NULL_INPUT},
        {"ansi: subprime bits 512",
         [&](CryptoParams* out) {
             return wrx57_IDLCANSI_0ParamsGen(512, 512, nullptr, nullptr, out, c);
         },
         WRX57_E_VALUE},
        {"ansi: given g empty",
         [&](CryptoParams* out) {
             // The pointer is valid and only the length is 0, which gives the length status. The
             // null pointer two cases earlier gives the null-input status instead.
             return husw_IDLCANSI_0ParamsCreate(512, 160, 64, p.data(), 0, g.data(), 20, q.data(),
                                                nullptr, nullptr, out, c);
         },
         WRX57_E_LENGTH},
        {"fips: prime bits 600",
         [&](CryptoParams* out) {
             // 600 lies between 512 and 1024 but is not a multiple of 64: 9 * 64 is 576, with 24
             // left over. FIPS 186-2 allows prime sizes in steps of 64 within that range.
             return wrx57_IDLCFIPS_0ParamsGen(600, 160, nullptr, nullptr, out, c);
         },
         WRX57_E_VALUE},
        {"fips: prime bits 1088",
         [&](CryptoParams* out) {
             // 1088 is 17 * 64, so the step is right and the upper limit of 1024 is what refuses
             // it.
             return wrx57_IDLCFIPS_0ParamsGen(1088, 160, nullptr, nullptr, out, c);
         },
         WRX57_E_VALUE},
        {"fips: subprime bits 192",
         [&](CryptoParams* out) {
             // FIPS 186-2 fixes q at 160 bits, whatever the size of p.
             return wrx57_IDLCFIPS_0ParamsGen(1024, 192, nullptr, nullptr, out, c);
         },
         WRX57_E_VALUE},
        {"fips: a generator without numbers",
         [&](CryptoParams* out) {
             // 576 is 9 * 64 and a legal size, so this request passes the size checks and fails on
             // the missing generator. The three cases before it lack a generator too but stop
             // earlier, at their sizes.
             return wrx57_IDLCFIPS_0ParamsGen(576, 160, nullptr, nullptr, out, c);
         },
         WRX57_E_NULL_ALGCTX},
    };
    for (const Case& t : cases) {
        // The handle starts as its own address, a value that is not null. Finding null after a
        // refusal then proves that the call cleared it.
        CryptoParams params = reinterpret_cast<CryptoParams>(&params);
        EXPECT_EQ(t.expected, t.call(&params)) << t.what;
        // The case with a null output pointer never hands this handle to the library, so it keeps
        // its start value and cannot be checked.
        if (t.expected != WRX57_E_NULL_PARAMS_PTR) {
            EXPECT_EQ(nullptr, params) << t.what;
        }
    }
}

// Given numbers are not tested for primality, but a g that fixes every
// public value to a few numbers, or lies outside the order-q subgroup, is
// refused.
TEST_F(IdlcTest, GivenGeneratorMustHaveOrderQ)
{
    const Bytes p = FromHex(kP);
    // Changing just the last byte is enough. p is odd, so its last byte is at least 1 and the
    // subtraction borrows nothing. The addition relies on that byte not being 0xff.
    Bytes pMinus1 = p, pPlus1 = p;
    pMinus1.back() -= 1;
    pPlus1.back() += 1;
    // Modulo p these are few distinct values: 0 and p give 0, 1 and p + 1 give 1, and the powers
    // of p - 1 alternate between p - 1 and 1. The value 2 is in range and has many powers, so only
    // the test of g to the power q can refuse it.
    const struct {
        const char* what;
        Bytes g;
    } cases[] = {
        {"0", Bytes(1, 0)}, {"1", Bytes(1, 1)}, {"p - 1", pMinus1},
        {"p", p},           {"p + 1", pPlus1},  {"2, outside the subgroup", Bytes(1, 2)},
    };
    // The three forms go through different entry points, and each has to refuse the same
    // generators.
    for (uint32_t form = 0; form < 3; ++form) {
        for (const auto& t : cases) {
            CryptoParams params = nullptr;
            EXPECT_EQ(WRX57_E_VALUE, Example(form, nullptr, &params, t.g)) << t.what;
            EXPECT_EQ(nullptr, params);
        }
    }
    // An even p is no prime.
    Bytes even = p;
    // Flipping the lowest bit of the odd p clears it and gives p - 1. No q is passed below, so the
    // subgroup test cannot be what refuses the set.
    even.back() ^= 1;
    const Bytes g = FromHex(kG);
    CryptoParams params = nullptr;
    EXPECT_EQ(WRX57_E_VALUE, wrx57_IDLC_0ParamsCreateNoGen(512, 0, 64, even.data(), 64, g.data(), 0,
                                                           nullptr, nullptr, nullptr, &params,
                                                           ctx()));
}

TEST_F(IdlcTest, ParamsWithoutSubprimeReportTheDefaultSize)
{
    const Bytes p = FromHex(kP), g = FromHex(kG);
    CryptoParams params = nullptr;
    // A subprime size of 0 with no q is the accepted way to make a set from p and g alone.
    ASSERT_EQ(0u, wrx57_IDLC_2ParamsCreateNoGen(512, 0, 64, p.data(), 64, g.data(), 0, nullptr,
                                                nullptr, nullptr, &params, ctx()));
    uint32_t primeBits = 0, subprimeBits = 0;
    Numbers n = Get(params, &primeBits, &subprimeBits);
    // The reported size is 160 although there is no q, so a caller has to look at the length of q
    // to learn whether one is present.
    EXPECT_EQ(160u, subprimeBits);
    EXPECT_EQ(0u, n.q.size());
    EXPECT_EQ(kG, Hex(n.g));

    // A short buffer is refused; a null params or another object likewise.
    uint32_t pLen = 63;
    Bytes buf(64);
    // p needs 64 bytes and the stated room is 63. The buffer really holds 64, so even a call that
    // ignored the length would stay within it.
    EXPECT_EQ(WRX57_E_BUFFER_TOO_SMALL, wrx57_IDLCParamsGet(params, nullptr, nullptr, &pLen,
                                                            buf.data(), nullptr, nullptr, nullptr,
                                                            nullptr, ctx()));
    EXPECT_EQ(WRX57_E_NULL_PARAMS, wrx57_IDLCParamsGet(nullptr, nullptr, nullptr, nullptr, nullptr,
                                                       nullptr, nullptr, nullptr, nullptr, ctx()));
    // An object that carries the tag of a public key in its first word. The library tells objects
    // apart by such tags, and this one must be refused as params.
    uint32_t notParams[8] = {WRX57_TAG_IDLC_PUBLIC_KEY};
    CryptoParams wrong = reinterpret_cast<CryptoParams>(notParams);
    EXPECT_EQ(WRX57_E_PARAMS_KIND, wrx57_IDLCParamsGet(wrong, nullptr, nullptr, nullptr, nullptr,
                                                       nullptr, nullptr, nullptr, nullptr, ctx()));
    // The refusal must come before anything is freed, because the array lives on the stack.
    EXPECT_EQ(WRX57_E_PARAMS_KIND, wrx57_IDLCParamsDestroy(&wrong, ctx()));

    // Without q, Diffie-Hellman works and signing is refused.
    TestRng rng(5);
    // The set was created without a generator. Storing one in the internal structure lets key
    // generation draw without building the params again.
    ihusw_IDLCParams(params)->rng = rng.handle();
    CryptoKey priv = nullptr, pub = nullptr;
    ASSERT_EQ(0u, wrx57_IDLCKeyGen(params, &priv, &pub, ctx()));
    uint32_t zLen = 64;
    Bytes z(64);
    // The pair serves as its own peer. This is enough to show that the operation runs without q;
    // that two parties agree is tested further down.
    EXPECT_EQ(0u, wrx57_IDLCDHRawSharedGen(params, priv, pub, &zLen, z.data(), ctx()));
    Bytes s, r;
    EXPECT_EQ(WRX57_E_PARAMS_KIND, Sign(params, priv, FromHex(kDigest), &s, &r));
    DestroyKeys(params, &priv, &pub);
    EXPECT_EQ(0u, wrx57_IDLCParamsDestroy(&params, ctx()));
}

// ---- Forms, keys and signatures --------------------------------------------------

// Every form, from the example's numbers: key generation draws the
// example's x and gives its y; signing with its k gives its (r, s), which
// verifies, and fails to once the digest changes.
class IdlcFormTest : public IdlcTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(IdlcFormTest, ExampleKeyAndSignature)
{
    // Draws: x, then k and the factor that blinds its inversion for the
    // pairwise test of the new pair, then k and a factor again. The factor
    // leaves the signature as it is.
    const Bytes blind = DrawOf("0123456789abcdef0123456789abcdef01234567");
    // Five draws of 40 bytes, 200 in all, used strictly front to back. If the library drew more,
    // fewer or in another order, each later value would shift and the published numbers would no
    // longer come out.
    TestRng rng(1, TestRng::kStream,
                Concat({DrawOf(kX), DrawOf(kK), blind, DrawOf(kK), blind}));
    CryptoParams params = nullptr;
    ASSERT_EQ(0u, Example(GetParam(), rng.handle(), &params));

    CryptoKey priv = nullptr, pub = nullptr;
    // Uses the first three draws: x for the pair, then k and the blinding factor for the pairwise
    // test. The next draw is therefore k again when Sign runs.
    ASSERT_EQ(0u, wrx57_IDLCKeyGen(params, &priv, &pub, ctx()));
    auto keys = KeyBytes(params, priv, pub);
    EXPECT_EQ(kX, Hex(keys.first));
    EXPECT_EQ(kY, Hex(keys.second));

    Bytes digest = FromHex(kDigest), s, r;
    ASSERT_EQ(0u, Sign(params, priv, digest, &s, &r));
    EXPECT_EQ(kR, Hex(r));
    EXPECT_EQ(kS, Hex(s));
    EXPECT_EQ(1u, Verify(params, pub, digest, s, r));
    // One flipped bit in the digest is enough to make the signature invalid. The call still
    // succeeds and reports 0 as its result.
    digest[7] ^= 0x40;
    EXPECT_EQ(0u, Verify(params, pub, digest, s, r));

    // The same pair set from bytes: x alone gives the same y.
    CryptoKey priv2 = nullptr, pub2 = nullptr;
    const Bytes x = FromHex(kX);
    // The length 0 and null pointer for y ask the library to compute it from x as g to the power x
    // modulo p.
    ASSERT_EQ(0u, wrx57_IDLCKeySet(params, 20, x.data(), 0, nullptr, &priv2, &pub2, ctx()));
    EXPECT_EQ(kY, Hex(KeyBytes(params, priv2, pub2).second));
    DestroyKeys(params, &priv2, &pub2);
    DestroyKeys(params, &priv, &pub);
    EXPECT_EQ(nullptr, priv);
    EXPECT_EQ(nullptr, pub);
    EXPECT_EQ(0u, wrx57_IDLCParamsDestroy(&params, ctx()));
}

// The values are the indexes of kNoGen, so a form added there needs its number here as well.
INSTANTIATE_TEST_SUITE_P(Forms, IdlcFormTest, ::testing::Values(0u, 1u, 2u));

TEST_F(IdlcTest, PrivateValues)
{
    TestRng rng(21);
    CryptoParams params = nullptr;
    ASSERT_EQ(0u, Example(1, rng.handle(), &params));
    const Bytes q = FromHex(kQ);
    Bytes qPlus1 = q;
    qPlus1.back() += 1;
    // Starts with a value that is not null, so that the first refusal shows the handle being
    // cleared. On later rounds it is null already.
    CryptoKey priv = reinterpret_cast<CryptoKey>(&priv), pub = nullptr;
    // A private value must satisfy 0 < x < q. Zero is tried in full length and as a single byte,
    // and q and q + 1 sit at the upper edge. None is reduced modulo q: q + 1 would become the
    // acceptable value 1.
    for (const Bytes& x : {Bytes(20, 0), Bytes(1, 0), q, qPlus1}) {
        EXPECT_EQ(WRX57_E_KEY_OBJECT, wrx57_IDLCKeySet(params, (uint32_t)x.size(), x.data(), 0,
                                                       nullptr, &priv, &pub, ctx()));
        EXPECT_EQ(nullptr, priv);
    }
    // One byte longer than q, which has 20. This is a length error with its own status, apart from
    // the out-of-range values above.
    const Bytes x21(21, 1);
    EXPECT_EQ(WRX57_E_PRIVATE_LENGTH,
              wrx57_IDLCKeySet(params, 21, x21.data(), 0, nullptr, &priv, &pub, ctx()));
    // Requests that leave a key without its value.
    EXPECT_EQ(WRX57_E_PRIVATE_VALUE_MISSING,
              wrx57_IDLCKeySet(params, 0, nullptr, 0, nullptr, &priv, &pub, ctx()));
    // Here no private handle is requested, so the missing value reported is the public one. In the
    // request before, both are asked for and the private one is named.
    EXPECT_EQ(WRX57_E_PUBLIC_VALUE_MISSING,
              wrx57_IDLCKeySet(params, 0, nullptr, 0, nullptr, nullptr, &pub, ctx()));
    EXPECT_EQ(WRX57_E_PRIVATE_VALUE_MISSING, wrx57_IDLCKeyGen(params, nullptr, &pub, ctx()));
    EXPECT_EQ(WRX57_E_NULL_PARAMS, wrx57_IDLCKeyGen(nullptr, &priv, &pub, ctx()));
    EXPECT_EQ(nullptr, pub);

    // A generator that only yields zeros never gives a private value.
    TestRng zeros(0, TestRng::kZeros);
    // Zero draws reduce to x = 0, which is out of range. Key generation has to give up with an
    // error after a while and not keep drawing for ever.
    ihusw_IDLCParams(params)->rng = zeros.handle();
    EXPECT_EQ(WRX57_E_KEY_OBJECT, wrx57_IDLCKeyGen(params, &priv, &pub, ctx()));
    // Removing the generator afterwards gives a different status from a generator that yields
    // nothing usable.
    ihusw_IDLCParams(params)->rng = nullptr;
    EXPECT_EQ(WRX57_E_NO_RNG, wrx57_IDLCKeyGen(params, &priv, &pub, ctx()));
    EXPECT_EQ(0u, wrx57_IDLCParamsDestroy(&params, ctx()));
}

// A public value that pins the shared secret to a few numbers, or lies
// outside the subgroup, is refused when a key is set from it and when a
// peer's key reaches Diffie-Hellman.
TEST_F(IdlcTest, PublicValuesOutsideTheSubgroupAreRefused)
{
    TestRng rng(31);
    CryptoParams params = nullptr;
    ASSERT_EQ(0u, Example(0, rng.handle(), &params));
    CryptoKey priv = nullptr, pub = nullptr;
    ASSERT_EQ(0u, wrx57_IDLCKeyGen(params, &priv, &pub, ctx()));
    CryptoKey peerPriv = nullptr, peer = nullptr;
    ASSERT_EQ(0u, wrx57_IDLCKeyGen(params, &peerPriv, &peer, ctx()));

    const Bytes p = FromHex(kP);
    // As with the generators above, the last byte alone is changed, which works as long as it
    // neither borrows nor carries.
    Bytes pMinus1 = p, pPlus1 = p;
    pMinus1.back() -= 1;
    pPlus1.back() += 1;
    // With such a y the secret y to the power x would be predictable: 0 for 0 and p, 1 for 1 and p
    // + 1, and either 1 or p - 1 for p - 1, depending on whether x is even. The value 2 is in
    // range but outside the subgroup.
    const struct {
        const char* what;
        Bytes y;
    } cases[] = {
        {"0", Bytes(64, 0)}, {"1", Bytes(1, 1)}, {"p - 1", pMinus1},
        {"p", p},            {"p + 1", pPlus1},  {"2", Bytes(1, 2)},
    };
    // The handle is a pointer to the internal key, which lets the test overwrite the public value
    // in place.
    IdlcKey* peerKey = reinterpret_cast<IdlcKey*>(peer);
    // Sixteen 32-bit words are the 64 bytes of a 512-bit value. The true value is kept so that the
    // peer can be repaired after the loop.
    const Bytes saved(reinterpret_cast<uint8_t*>(peerKey->value),
                      reinterpret_cast<uint8_t*>(peerKey->value + 16));
    for (const auto& t : cases) {
        CryptoKey bad = reinterpret_cast<CryptoKey>(&bad);
        EXPECT_EQ(WRX57_E_VALUE, wrx57_IDLCKeySet(params, 0, nullptr, (uint32_t)t.y.size(),
                                                  t.y.data(), nullptr, &bad, ctx()))
            << t.what;
        EXPECT_EQ(nullptr, bad);
        // The same value in a peer key that came by another road.
        ASSERT_EQ(0u, octet2wxword((uint32_t)t.y.size(), t.y.data(), 16, peerKey->value));
        uint32_t zLen = 64;
        Bytes z(64, 0xAA);
        EXPECT_EQ(WRX57_E_VALUE,
                  wrx57_IDLCDHRawSharedGen(params, priv, peer, &zLen, z.data(), ctx()))
            << t.what;
    }
    // The peer gets its real public value back. Without this the agreement below would still run
    // with the last bad value and be refused.
    memcpy(peerKey->value, saved.data(), saved.size());

    // Both parties reach the same 64-byte secret.
    uint32_t zLen = 0;
    // A null buffer turns the call into a length query: zLen goes in as 0 and comes back as 64,
    // the size of p. That length is then the capacity for the calls that follow.
    EXPECT_EQ(0u, wrx57_IDLCDHRawSharedGen(params, priv, peer, &zLen, nullptr, ctx()));
    EXPECT_EQ(64u, zLen);
    Bytes z1(64), z2(64);
    EXPECT_EQ(0u, wrx57_IDLCDHRawSharedGen(params, priv, peer, &zLen, z1.data(), ctx()));
    EXPECT_EQ(0u, wrx57_IDLCDHRawSharedGen(params, peerPriv, pub, &zLen, z2.data(), ctx()));
    // One side computes from its own private key and the peer's public key, the other the reverse.
    // Both reach g to the power of the product of the two private values.
    EXPECT_EQ(Hex(z1), Hex(z2));
    // Through the key derivation, the same key for both, that of the raw
    // secret.
    const Bytes info = {1, 2, 3};
    // SHA-1 yields 20 bytes at a time, so 33 bytes take two rounds of the derivation: 20 from the
    // first and 13 from the second. A single-round length would not exercise the step between
    // them.
    Bytes k1(33), k2(33), expected(33);
    EXPECT_EQ(0u, wrx57_IDLCDHSharedGen(params, priv, peer, 3, info.data(), 33, k1.data(), ctx()));
    EXPECT_EQ(0u, wrx57_IDLCDHSharedGen(params, peerPriv, pub, 3, info.data(), 33, k2.data(),
                                        ctx()));
    // Derives the key by hand from the raw secret, so that the combined call is compared with an
    // independent result and not just with the other party's.
    EXPECT_EQ(0u, wrx57_KDFANSISHA1Derive(64, z1.data(), 3, info.data(), 33, expected.data(),
                                          ctx()));
    EXPECT_EQ(Hex(expected), Hex(k1));
    EXPECT_EQ(Hex(expected), Hex(k2));
    EXPECT_EQ(WRX57_E_BUFFER_TOO_SMALL,
              wrx57_IDLCDHSharedGen(params, priv, peer, 3, info.data(), 0, k1.data(), ctx()));
    EXPECT_EQ(WRX57_E_NULL_PRIVATE_KEY,
              wrx57_IDLCDHSharedGen(params, nullptr, peer, 3, info.data(), 33, k1.data(), ctx()));
    zLen = 63;
    EXPECT_EQ(WRX57_E_BUFFER_TOO_SMALL,
              wrx57_IDLCDHRawSharedGen(params, priv, peer, &zLen, z1.data(), ctx()));
    EXPECT_EQ(WRX57_E_NULL_SHARED_SECRET,
              wrx57_IDLCDHRawSharedGen(params, priv, peer, nullptr, z1.data(), ctx()));
    // Both keys have values and are merely in the wrong slots. The tag of the object decides here,
    // and the next check does the same for the public slot.
    EXPECT_EQ(WRX57_E_PRIVATE_KEY_KIND,
              wrx57_IDLCDHRawSharedGen(params, pub, peer, &zLen, z1.data(), ctx()));
    EXPECT_EQ(WRX57_E_PUBLIC_KEY_KIND,
              wrx57_IDLCDHRawSharedGen(params, priv, peerPriv, &zLen, z1.data(), ctx()));
    DestroyKeys(params, &priv, &pub);
    DestroyKeys(params, &peerPriv, &peer);
    EXPECT_EQ(0u, wrx57_IDLCParamsDestroy(&params, ctx()));
}

// Only 0 < r < q and 0 < s < q can verify: zero, q, and s + q (the same s
// once more) are invalid with status 0.
TEST_F(IdlcTest, SignatureComponentsOutOfRangeAreInvalid)
{
    TestRng rng(41);
    CryptoParams params = nullptr;
    ASSERT_EQ(0u, Example(2, rng.handle(), &params));
    CryptoKey priv = nullptr, pub = nullptr;
    const Bytes x = FromHex(kX), digest = FromHex(kDigest), q = FromHex(kQ);
    ASSERT_EQ(0u, wrx57_IDLCKeySet(params, 20, x.data(), 0, nullptr, &priv, &pub, ctx()));

    // A signature whose s + q still fits in 20 bytes.
    Bytes s, r, sPlusQ;
    // A 20-byte sum needs s + q below 2 to the power 160, which not each s allows. Signing again
    // draws a new nonce and so a new s, and the loop stops at the first that fits, or after 64
    // tries.
    for (int tries = 0; tries < 64 && sPlusQ.empty(); ++tries) {
        ASSERT_EQ(0u, Sign(params, priv, digest, &s, &r));
        unsigned carry = 0;
        Bytes sum(20);
        // Adds the big-endian numbers from the last byte to the first. For example, 0xf0 + 0x20 is
        // 0x110: the sum byte is 0x10 and the carry into the next byte is 1.
        for (int i = 19; i >= 0; --i) {
            carry += s[i] + q[i];
            sum[i] = (uint8_t)carry;
            carry >>= 8;
        }
        // No carry out of the first byte means that the sum fits. With a carry, the cut-off bytes
        // would stand for a different number and the case would prove nothing.
        if (!carry)
            sPlusQ = sum;
    }
    ASSERT_FALSE(sPlusQ.empty());
    // The loop ends right after finding the sum, so s and r still belong to it. This shows that
    // they verify as they stand, and the cases below fail because of the changed component.
    EXPECT_EQ(1u, Verify(params, pub, digest, s, r));
    const Bytes zero(20, 0);
    // The fields are s then r, the order of Verify, so the row for r = 0 has its zero in the
    // second place.
    const struct {
        const char* what;
        Bytes s, r;
    } cases[] = {
        {"r = 0", s, zero}, {"r = q", s, q}, {"s = 0", zero, r}, {"s = q", q, r},
        {"s + q", sPlusQ, r},
    };
    for (const auto& t : cases)
        EXPECT_EQ(0u, Verify(params, pub, digest, t.s, t.r)) << t.what;

    DestroyKeys(params, &priv, &pub);
    EXPECT_EQ(0u, wrx57_IDLCParamsDestroy(&params, ctx()));
}

TEST_F(IdlcTest, SignAndVerifyRefusals)
{
    TestRng rng(51);
    CryptoParams params = nullptr;
    ASSERT_EQ(0u, Example(0, rng.handle(), &params));
    CryptoKey priv = nullptr, pub = nullptr;
    ASSERT_EQ(0u, wrx57_IDLCKeyGen(params, &priv, &pub, ctx()));
    // The second digest is one byte longer than a SHA-1 digest, the longest length the calls below
    // accept.
    const Bytes d20 = FromHex(kDigest), d21(21, 1);
    Bytes s(20), r(20);
    uint32_t sLen = 20, rLen = 20, result = 9;
    CryptoGlobalContext* c = ctx();

    // Length queries: a null s buffer reports both lengths, a null r buffer
    // its own; nothing is signed.
    sLen = rLen = 0;
    EXPECT_EQ(0u, wrx57_IDLCDSANoHashSign(params, priv, 20, d20.data(), &sLen, nullptr, &rLen,
                                          nullptr, c));
    EXPECT_EQ(20u, sLen);
    EXPECT_EQ(20u, rLen);
    // Cleared so that the 20 found afterwards must come from the next call and not from the query
    // before.
    rLen = 0;
    // The s buffer is present here. The missing r buffer alone makes this a query too, so a caller
    // cannot get half a signature this way.
    EXPECT_EQ(0u, wrx57_IDLCDSANoHashSign(params, priv, 20, d20.data(), &sLen, s.data(), &rLen,
                                          nullptr, c));
    EXPECT_EQ(20u, rLen);

    struct Case {
        const char* what;
        std::function<CryptoStatus()> call;
        CryptoStatus expected;
    };
    // The calls run in table order and share sLen and rLen by reference. The first sign cases rely
    // on the 20 that the queries left in both. The two short-buffer cases set both lengths
    // themselves, so that just one is wrong at a time. Verification answers a wrong length of s or
    // r with the same status as signing does a short buffer.
    const Case cases[] = {
        {"sign: null key", [&] { return wrx57_IDLCDSANoHashSign(params, nullptr, 20, d20.data(), &sLen, s.data(), &rLen, r.data(), c); }, WRX57_E_NULL_PRIVATE_KEY},
        {"sign: null r length", [&] { return wrx57_IDLCDSANoHashSign(params, priv, 20, d20.data(), &sLen, s.data(), nullptr, r.data(), c); }, 0xE309u},
        {"sign: null s length", [&] { return wrx57_IDLCDSANoHashSign(params, priv, 20, d20.data(), nullptr, s.data(), &rLen, r.data(), c); }, 0xE306u},
        {"sign: null digest", [&] { return wrx57_IDLCDSANoHashSign(params, priv, 20, nullptr, &sLen, s.data(), &rLen, r.data(), c); }, WRX57_E_NULL_INPUT},
        {"sign: 21-byte digest", [&] { return wrx57_IDLCDSANoHashSign(params, priv, 21, d21.data(), &sLen, s.data(), &rLen, r.data(), c); }, WRX57_E_LENGTH},
        {"sign: empty digest", [&] { return wrx57_IDLCDSANoHashSign(params, priv, 0, d20.data(), &sLen, s.data(), &rLen, r.data(), c); }, WRX57_E_LENGTH},
        {"sign: null params", [&] { return wrx57_IDLCDSANoHashSign(nullptr, priv, 20, d20.data(), &sLen, s.data(), &rLen, r.data(), c); }, WRX57_E_NULL_PARAMS},
        {"sign: public key", [&] { return wrx57_IDLCDSANoHashSign(params, pub, 20, d20.data(), &sLen, s.data(), &rLen, r.data(), c); }, WRX57_E_PRIVATE_KEY_KIND},
        {"sign: short s", [&] { sLen = 19; rLen = 20; return wrx57_IDLCDSANoHashSign(params, priv, 20, d20.data(), &sLen, s.data(), &rLen, r.data(), c); }, 0xE307u},
        {"sign: short r", [&] { sLen = 20; rLen = 19; return wrx57_IDLCDSANoHashSign(params, priv, 20, d20.data(), &sLen, s.data(), &rLen, r.data(), c); }, 0xE30Au},
        {"verify: null result", [&] { return wrx57_IDLCDSANoHashVerify(params, pub, 20, d20.data(), 20, s.data(), 20, r.data(), nullptr, c); }, WRX57_E_NULL_VERIFY_RESULT},
        {"verify: null r", [&] { return wrx57_IDLCDSANoHashVerify(params, pub, 20, d20.data(), 20, s.data(), 20, nullptr, &result, c); }, 0xE308u},
        {"verify: null s", [&] { return wrx57_IDLCDSANoHashVerify(params, pub, 20, d20.data(), 20, nullptr, 20, r.data(), &result, c); }, 0xE305u},
        {"verify: 21-byte digest", [&] { return wrx57_IDLCDSANoHashVerify(params, pub, 21, d21.data(), 20, s.data(), 20, r.data(), &result, c); }, WRX57_E_LENGTH},
        {"verify: empty digest", [&] { return wrx57_IDLCDSANoHashVerify(params, pub, 0, d20.data(), 20, s.data(), 20, r.data(), &result, c); }, WRX57_E_LENGTH},
        {"verify: null key", [&] { return wrx57_IDLCDSANoHashVerify(params, nullptr, 20, d20.data(), 20, s.data(), 20, r.data(), &result, c); }, WRX57_E_NULL_PUBLIC_KEY},
        {"verify: private key", [&] { return wrx57_IDLCDSANoHashVerify(params, priv, 20, d20.data(), 20, s.data(), 20, r.data(), &result, c); }, WRX57_E_PUBLIC_KEY_KIND},
        {"verify: s of 19 bytes", [&] { return wrx57_IDLCDSANoHashVerify(params, pub, 20, d20.data(), 19, s.data(), 20, r.data(), &result, c); }, 0xE307u},
        {"verify: r of 19 bytes", [&] { return wrx57_IDLCDSANoHashVerify(params, pub, 20, d20.data(), 20, s.data(), 19, r.data(), &result, c); }, 0xE30Au},
    };
    // Each call is made at this point and not while the table is built, so it sees the lengths as
    // the cases before it left them.
    for (const Case& t : cases)
        EXPECT_EQ(t.expected, t.call()) << t.what;

    // Signing needs the params' generator.
    ihusw_IDLCParams(params)->rng = nullptr;
    // The short-buffer cases changed these lengths. Both are restored, so that the missing
    // generator is the one remaining reason to refuse.
    sLen = rLen = 20;
    EXPECT_EQ(WRX57_E_NO_RNG, wrx57_IDLCDSANoHashSign(params, priv, 20, d20.data(), &sLen,
                                                      s.data(), &rLen, r.data(), c));
    DestroyKeys(params, &priv, &pub);
    EXPECT_EQ(0u, wrx57_IDLCParamsDestroy(&params, ctx()));
}

TEST_F(IdlcTest, KeyGetAndDestroyRefusals)
{
    TestRng rng(61);
    CryptoParams params = nullptr;
    ASSERT_EQ(0u, Example(0, rng.handle(), &params));
    CryptoKey priv = nullptr, pub = nullptr;
    ASSERT_EQ(0u, wrx57_IDLCKeyGen(params, &priv, &pub, ctx()));
    uint32_t xLen = 0, yLen = 0;
    Bytes buf(64);
    CryptoGlobalContext* c = ctx();
    // With null buffers the lengths are answered and no key bytes are copied: 20 for x, the size
    // of q, and 64 for y, the size of p.
    EXPECT_EQ(0u, wrx57_IDLCKeyGet(params, priv, pub, &xLen, nullptr, &yLen, nullptr, c));
    EXPECT_EQ(20u, xLen);
    EXPECT_EQ(64u, yLen);
    // One byte less than x needs. The private and the public side have separate statuses for this,
    // so each is asked for alone.
    xLen = 19;
    EXPECT_EQ(WRX57_E_PRIVATE_LENGTH,
              wrx57_IDLCKeyGet(params, priv, nullptr, &xLen, buf.data(), nullptr, nullptr, c));
    yLen = 63;
    EXPECT_EQ(WRX57_E_PUBLIC_LENGTH,
              wrx57_IDLCKeyGet(params, nullptr, pub, nullptr, nullptr, &yLen, buf.data(), c));
    EXPECT_EQ(WRX57_E_NULL_POINTER,
              wrx57_IDLCKeyGet(params, nullptr, nullptr, &xLen, nullptr, &yLen, nullptr, c));
    // The key is given but there is nowhere to put its length, which is an error even though no
    // bytes are asked for.
    EXPECT_EQ(WRX57_E_NULL_KEY_LENGTH_PTR,
              wrx57_IDLCKeyGet(params, priv, nullptr, nullptr, nullptr, nullptr, nullptr, c));
    EXPECT_EQ(WRX57_E_PRIVATE_KEY_KIND,
              wrx57_IDLCKeyGet(params, pub, nullptr, &xLen, nullptr, nullptr, nullptr, c));
    EXPECT_EQ(WRX57_E_PUBLIC_KEY_KIND,
              wrx57_IDLCKeyGet(params, nullptr, priv, nullptr, nullptr, &yLen, nullptr, c));

    // A refused destroy frees nothing; the second destroy finds null handles.
    EXPECT_EQ(WRX57_E_PUBLIC_KEY_KIND, wrx57_IDLCKeyDestroy(params, &priv, &priv, c));
    // The private handle was acceptable and the second one was of the wrong kind. That the first
    // is still there shows both being checked before either is freed; otherwise the next destroy
    // would work on freed memory.
    EXPECT_NE(nullptr, priv);
    DestroyKeys(params, &priv, &pub);
    EXPECT_EQ(WRX57_E_NULL_PRIVATE_KEY, wrx57_IDLCKeyDestroy(params, &priv, nullptr, c));
    EXPECT_EQ(WRX57_E_NULL_PUBLIC_KEY, wrx57_IDLCKeyDestroy(params, nullptr, &pub, c));
    // The key handles are null as well by now, and the params are the ones reported, so they are
    // checked first.
    EXPECT_EQ(WRX57_E_NULL_PARAMS, wrx57_IDLCKeyDestroy(nullptr, &priv, &pub, c));
    EXPECT_EQ(0u, wrx57_IDLCParamsDestroy(&params, ctx()));
}

// Every allocation of parameter creation, key generation, signing,
// verification and Diffie-Hellman may fail: the call reports it and leaves
// nothing behind.
TEST_F(IdlcTest, OutOfMemory)
{
    for (uint32_t form = 0; form < 3; ++form) {
        TestRng rng(71);
        CryptoParams params = nullptr;
        ASSERT_EQ(0u, RunOutOfMemorySweep([&] {
                      // Starts the draws over, so that each attempt works with the same values and
                      // a failure at one allocation is not mixed up with a different course of the
                      // calculation.
                      rng.Reset();
                      return Example(form, rng.handle(), &params);
                  }));
        CryptoKey priv = nullptr, pub = nullptr;
        // The second function holds the checks on what a failed attempt leaves: no half-made pair,
        // so neither handle may be set. The sweep has to end in success, because the pair it makes
        // is used by the steps below.
        ASSERT_EQ(0u, RunOutOfMemorySweep(
                          [&] {
                              rng.Reset();
                              return wrx57_IDLCKeyGen(params, &priv, &pub, ctx());
                          },
                          [&] {
                              EXPECT_EQ(nullptr, priv);
                              EXPECT_EQ(nullptr, pub);
                          }));
        const Bytes digest = FromHex(kDigest);
        Bytes s(20), r(20);
        ASSERT_EQ(0u, RunOutOfMemorySweep([&] {
                      // Declared inside the function because the call writes to them. Each attempt
                      // has to start from the full capacity of 20 again.
                      uint32_t sLen = 20, rLen = 20;
                      return wrx57_IDLCDSANoHashSign(params, priv, 20, digest.data(), &sLen,
                                                     s.data(), &rLen, r.data(), ctx());
                  }));
        uint32_t result = 0;
        ASSERT_EQ(0u, RunOutOfMemorySweep([&] {
                      return wrx57_IDLCDSANoHashVerify(params, pub, 20, digest.data(), 20,
                                                       s.data(), 20, r.data(), &result, ctx());
                  }));
        // The verdict comes from the attempt that had enough memory, on the signature that the
        // sweep before it left in s and r.
        EXPECT_EQ(1u, result);
        Bytes z(64);
        // The pair again acts as its own peer, since what matters here is the allocations and not
        // an agreement between two parties.
        ASSERT_EQ(0u, RunOutOfMemorySweep([&] {
                      uint32_t zLen = 64;
                      return wrx57_IDLCDHRawSharedGen(params, priv, pub, &zLen, z.data(), ctx());
                  }));
        // Derives 20 bytes with no shared info, given as length 0 and a null pointer, into the
        // 64-byte z, which has room to spare.
        ASSERT_EQ(0u, RunOutOfMemorySweep([&] {
                      return wrx57_IDLCDHSharedGen(params, priv, pub, 0, nullptr, 20, z.data(),
                                                   ctx());
                  }));
        DestroyKeys(params, &priv, &pub);
        EXPECT_EQ(0u, wrx57_IDLCParamsDestroy(&params, ctx()));
    }
}

// The power-up test signs with a fixed pair; the pairwise test of a new pair
// runs without a generator in the params too, and leaves none behind.
TEST_F(IdlcTest, PairwiseTestBorrowsAGenerator)
{
    CryptoParams params = nullptr;
    ASSERT_EQ(0u, Example(1, nullptr, &params));
    CryptoKey priv = nullptr, pub = nullptr;
    const Bytes x = FromHex(kX);
    // Giving x alone makes the library compute y and then test the pair by signing. Signing needs
    // a nonce, and these params have no generator to draw it from.
    ASSERT_EQ(0u, wrx57_IDLCKeySet(params, 20, x.data(), 0, nullptr, &priv, &pub, ctx()));
    // A borrowed generator left in the params would let later calls sign or make keys on a set
    // that was created without one, where WRX57_E_NO_RNG is the expected answer.
    EXPECT_EQ(nullptr, ihusw_IDLCParams(params)->rng);
    DestroyKeys(params, &priv, &pub);
    EXPECT_EQ(0u, wx_DSAPCT(ctx()));
    EXPECT_EQ(0u, wrx57_IDLCParamsDestroy(&params, ctx()));
}

// Every exponent the modular exponentiation is handed while it is hooked.
struct ExponentLog {
    // The hook has the plain signature of the exponentiation, with no argument for test data, so
    // the place to record is static. It has to point at a vector before the hook can run.
    static std::vector<std::vector<uint32_t>>* log;
    // Records the exponent and passes the call on unchanged to the software exponentiation, so the
    // key and the pairwise test come out as they would without the hook.
    static CryptoStatus Expo(const ZmodParams* p, uint32_t baseLen, const uint32_t* base,
                             uint32_t expLen, const uint32_t* exp, uint32_t* result,
                             const CryptoYieldContext* yield, CryptoGlobalContext* ctx)
    {
        std::vector<uint32_t> e(exp, exp + expLen);
        // Words are stored least significant first, so zeros at the end are leading zeros of the
        // number. Dropping them makes equal exponents compare equal at different lengths: {5, 0,
        // 0} and {5} both become {5}.
        while (!e.empty() && e.back() == 0)
            e.pop_back();
        log->push_back(e);
        return zmod_sw_expoMont(p, baseLen, base, expLen, exp, result, yield, ctx);
    }
};
std::vector<std::vector<uint32_t>>* ExponentLog::log = nullptr;

// Without a generator of the params, the pairwise test's signature must not
// come from a nonce anyone can repeat: two new pairs share no exponent (the
// same nonce would raise g to it for both).
TEST_F(IdlcTest, PairwiseNonceIsNotTheSameForEveryKey)
{
    CryptoParams params = nullptr;
    ASSERT_EQ(0u, Example(0, nullptr, &params));
    std::vector<std::vector<uint32_t>> exponents[2];
    // Two different private values, so that the exponents x in g to the power x differ by
    // themselves. The example's nonce serves here merely as a second number below q.
    const Bytes keys[2] = {FromHex(kX), FromHex(kK)};
    // The cast takes away the compiler's check of the signature, so Expo has to keep the exact
    // parameter list of the exponentiation it replaces.
    ctx()->hooks.zmodExpMont = reinterpret_cast<CryptoSlotFn>(ExponentLog::Expo);
    for (int i = 0; i < 2; i++) {
        // Directed to this key's own list before the key is set, so that the exponents of the two
        // pairs stay apart.
        ExponentLog::log = &exponents[i];
        CryptoKey priv = nullptr, pub = nullptr;
        ASSERT_EQ(0u, wrx57_IDLCKeySet(params, 20, keys[i].data(), 0, nullptr, &priv, &pub,
                                       ctx()));
        DestroyKeys(params, &priv, &pub);
    }
    // Unhooked before the test ends, because the log still points into the local exponents array.
    ctx()->hooks.zmodExpMont = nullptr;
    // Without this the comparison below would pass on an empty first list, for instance if the
    // exponentiation no longer went through the hook.
    ASSERT_FALSE(exponents[0].empty());
    for (const std::vector<uint32_t>& e : exponents[0])
        for (const std::vector<uint32_t>& f : exponents[1])
            EXPECT_NE(e, f);
    EXPECT_EQ(0u, wrx57_IDLCParamsDestroy(&params, ctx()));
}

// A pair whose signatures do not verify (here: g no longer of order q) is
// destroyed and shuts the module off; a pair given whole is not tested.
TEST_F(IdlcTest, FailedPairwiseTestDisablesTheModule)
{
    TestRng rng(81);
    CryptoParams params = nullptr;
    ASSERT_EQ(0u, Example(0, rng.handle(), &params));
    IdlcParams* pr = ihusw_IDLCParams(params);
    // Clears the whole generator and sets its lowest word, which makes g = 2. The creators refuse
    // that value, so it can only be put in place once the params exist.
    z_setToZero(pr->pWords, pr->g);
    pr->g[0] = 2;
    const Bytes x = FromHex(kX), y = FromHex(kY);
    CryptoKey priv = nullptr, pub = nullptr;
    // With x and y both given, y is the published value and still lies in the subgroup, so the
    // pair is accepted. No signature is made, and the bad g goes unnoticed.
    ASSERT_EQ(0u, wrx57_IDLCKeySet(params, 20, x.data(), 64, y.data(), &priv, &pub, ctx()));
    DestroyKeys(params, &priv, &pub);
    // Confirms that the module is still on, so the disabled state seen later is due to the next
    // call.
    EXPECT_EQ(WRX57_MODULE_ENABLED, ModuleState());

    // With x alone, y is computed as 2 to the power x and the pair is tested. DSA reduces its
    // exponents modulo q, which keeps the result the same only for a g of order q, so the
    // signature does not verify.
    EXPECT_EQ(WRX57_E_PAIRWISE_TEST,
              wrx57_IDLCKeySet(params, 20, x.data(), 0, nullptr, &priv, &pub, ctx()));
    EXPECT_EQ(nullptr, priv);
    EXPECT_EQ(nullptr, pub);
    EXPECT_EQ(WRX57_MODULE_DISABLED, ModuleState());
    // The module stays off after the failure: the next request is refused for the state of the
    // module, before its own arguments matter.
    EXPECT_EQ(WRX57_E_MODULE_DISABLED, wrx57_IDLCKeyGen(params, &priv, &pub, ctx()));
    // The module is disabled at this point, and this destroy still has to succeed so that the
    // params are not left behind.
    EXPECT_EQ(0u, husw_IDLCParamsDestroy(&params, ctx()));
}

}  // namespace
