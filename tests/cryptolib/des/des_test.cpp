// DES, triple DES and DESX: the NIST known-answer tables at the block level
// and through the providers and exports, the published mode examples, the
// weak-key and parity checks, the refusals, and out of memory.
#include "CryptoTestContext.h"
#include "des_vectors.h"
#include "test_rng.h"

#include <wrx57/wrx57_des.h>

#include <algorithm>
#include <ostream>
#include <random>

#include "des/des.h"
#include "sym/sym.h"

namespace {

const Bytes kZeroIv(8, 0);

// ---- Known answers ----

enum class Way { kBlock, kSingleDes, kTripleDesOneKey, kExports };

void PrintTo(Way w, std::ostream* os)
{
    *os << (w == Way::kBlock ? "Block" : w == Way::kSingleDes ? "SingleDes"
                                     : w == Way::kTripleDesOneKey ? "TripleDesOneKey" : "Exports");
}

class DesKnownAnswerTest : public CryptoModuleTest, public testing::WithParamInterface<Way> {
protected:
    // ECB of one block in the given direction.
    Bytes Run(const DesKat& v, bool encrypt)
    {
        const Bytes key = FromHex(v.key);
        const Bytes in = FromHex(encrypt ? v.plaintext : v.ciphertext);
        Bytes out(8);
        if (GetParam() == Way::kBlock) {
            DesKeyObject k{};
            k.tag = WRX57_TAG_DES_KEY_1;
            des_expandKey(key.data(), &k.schedules[0]);
            uint32_t block[2] = {(uint32_t)in[0] << 24 | (uint32_t)in[1] << 16 | (uint32_t)in[2] << 8 | in[3],
                                 (uint32_t)in[4] << 24 | (uint32_t)in[5] << 16 | (uint32_t)in[6] << 8 | in[7]};
            if (encrypt)
                des_blockEncrypt(&k, block);
            else
                des_blockDecrypt(&k, block);
            for (int i = 0; i < 8; i++)
                out[i] = (uint8_t)(block[i / 4] >> (24 - 8 * (i % 4)));
            return out;
        }
        const bool exports = GetParam() == Way::kExports;
        const uint32_t kind = GetParam() == Way::kTripleDesOneKey ? WRX57_DES_KIND_TRIPLE : WRX57_DES_KIND_SINGLE;
        auto paramsCreate = exports ? wrx57_DESParamsCreate : husw_DESParamsCreate;
        auto keySet = exports ? wrx57_DESKeySet : husw_DESKeySet;
        auto begin = exports ? wrx57_DESBegin : husw_DESBegin;
        auto crypt = encrypt ? (exports ? wrx57_DESEncrypt : husw_DESEncrypt)
                             : (exports ? wrx57_DESDecrypt : husw_DESDecrypt);
        CryptoParams params = nullptr;
        CryptoKey k = nullptr;
        CryptoAlgContext c = nullptr;
        EXPECT_EQ(paramsCreate(kind, WRX57_DES_MODE_ECB, 0, 0, nullptr, 0, &params, ctx()), WRX57_OK);
        EXPECT_EQ(keySet(params, 8, key.data(), 8, key.data(), 8, key.data(), &k, ctx()), WRX57_OK);
        EXPECT_EQ(begin(params, k, 0, nullptr, &c, ctx()), WRX57_OK);
        EXPECT_EQ(crypt(c, 8, in.data(), out.data(), ctx()), WRX57_OK);
        EXPECT_EQ(wrx57_DESEnd(&c, ctx()), WRX57_OK);
        EXPECT_EQ(wrx57_DESKeyDestroy(params, &k, ctx()), WRX57_OK);
        EXPECT_EQ(wrx57_DESParamsDestroy(&params, ctx()), WRX57_OK);
        return out;
    }
};

TEST_P(DesKnownAnswerTest, NistTablesBothWays)
{
    for (const DesKat& v : NistDesKats()) {
        EXPECT_EQ(Hex(Run(v, true)), v.ciphertext) << v.source;
        EXPECT_EQ(Hex(Run(v, false)), v.plaintext) << v.source;
    }
}

// The initial permutation and its inverse against the standard's table, bit
// by bit, over random blocks.
TEST(DesPermutationTest, InitialPermutationFollowsItsTable)
{
    std::mt19937 gen(46);
    for (int trial = 0; trial < 1000; trial++) {
        const uint64_t in = (uint64_t)gen() << 32 | gen();
        uint64_t expected = 0;
        for (int i = 0; i < 64; i++)
            expected |= ((in >> (64 - des_IPTable[i])) & 1) << (63 - i);
        uint32_t l = (uint32_t)(in >> 32), r = (uint32_t)in;
        des_IP(&l, &r);
        ASSERT_EQ((uint64_t)l << 32 | r, expected);
        des_IPInverse(&l, &r);
        ASSERT_EQ((uint64_t)l << 32 | r, in);
    }
}

INSTANTIATE_TEST_SUITE_P(All, DesKnownAnswerTest,
                         testing::Values(Way::kBlock, Way::kSingleDes, Way::kTripleDesOneKey, Way::kExports));

// ---- Modes ----

struct ModeVector {
    const char* name;
    uint32_t kind, mode;
    const char *keys, *iv, *plaintext, *ciphertext;
};

void PrintTo(const ModeVector& v, std::ostream* os)
{
    *os << v.name;
}

const char kNowIsTheTime[] = "4e6f77206973207468652074696d6520666f7220616c6c20";  // "Now is the time for all "
const char kFipsKey[] = "0123456789abcdef";
const char kTripleKeys[] = "0123456789abcdef23456789abcdef01456789abcdef0123";

const ModeVector kModeVectors[] = {
    // FIPS 81, Appendix B: the "Now is the time for all " examples.
    {"Fips81Ecb", 1, 1, kFipsKey, "", kNowIsTheTime, "3fa40e8a984d48156a271787ab8883f9893d51ec4b563b53"},
    {"Fips81Cbc", 1, 2, kFipsKey, "1234567890abcdef", kNowIsTheTime,
     "e5c7cdde872bf27c43e934008c389c0f683788499a7c05f6"},
    {"Fips81Cfb64", 1, 3, kFipsKey, "1234567890abcdef", kNowIsTheTime,
     "f3096249c7f46e51a69e839b1a92f78403467133898ea622"},
    {"Fips81Ofb64", 1, 4, kFipsKey, "1234567890abcdef", kNowIsTheTime,
     "f3096249c7f46e5135f24a242eeb3d3f3d6d5be3255af8c3"},
    // SP 800-67: the triple-DES example with three distinct keys.
    {"Sp80067Ecb", 2, 1, kTripleKeys, "", "54686520717566636b2062726f776e20666f78206a756d70",
     "a826fd8ce53b855fcce21c8112256fe668d5c05dd9b6b900"},
    // Computed with OpenSSL 3 (des-ede3-cbc, -cfb, -ofb and desx-cbc with key
    // 1, key 2, key 3 in that order), so that the cross build checks the
    // chained modes of the other kinds too.
    {"TripleCbc", 2, 2, kTripleKeys, "1234567890abcdef", kNowIsTheTime,
     "f3c0ff026c023089656fbb169def7edb30ba36075d6f0176"},
    {"TripleCfb64", 2, 3, kTripleKeys, "1234567890abcdef", kNowIsTheTime,
     "ee7ec75c1a101301c4ab2f10462e5dd417400b445b5f2a72"},
    {"TripleOfb64", 2, 4, kTripleKeys, "1234567890abcdef", kNowIsTheTime,
     "ee7ec75c1a1013019a8a610002668e0787e28af9ec26b889"},
    {"DesxCbc", 3, 2, kTripleKeys, "1234567890abcdef", kNowIsTheTime,
     "c74a62d61fb4e8b0a1f465e0ea0e20d9d0c96d20605d91bb"},
};

class DesModeTest : public CryptoModuleTest, public testing::WithParamInterface<ModeVector> {
protected:
    void SetUp() override
    {
        CryptoModuleTest::SetUp();
        const ModeVector& v = GetParam();
        const Bytes keys = FromHex(v.keys);
        // The mode is given at Begin; the parameters carry none.
        ASSERT_EQ(wrx57_DESParamsCreate(v.kind, 0, 1, 1, nullptr, 0, &params_, ctx()), WRX57_OK);
        // A single key serves all three slots.
        const bool three = keys.size() == 24;
        ASSERT_EQ(wrx57_DESKeySet(params_, 8, keys.data(), 8, keys.data() + (three ? 8 : 0), 8,
                                  keys.data() + (three ? 16 : 0), &key_, ctx()),
                  WRX57_OK);
        iv_ = FromHex(v.iv);
    }
    void TearDown() override
    {
        EXPECT_EQ(wrx57_DESKeyDestroy(params_, &key_, ctx()), WRX57_OK);
        EXPECT_EQ(wrx57_DESParamsDestroy(&params_, ctx()), WRX57_OK);
        CryptoModuleTest::TearDown();
    }

    // The whole input through one context, in pieces of `piece` bytes.
    Bytes Stream(const Bytes& in, bool encrypt, size_t piece)
    {
        CryptoAlgContext c = nullptr;
        EXPECT_EQ(wrx57_DESBeginV2(params_, key_, GetParam().mode, (uint32_t)iv_.size(),
                                   iv_.empty() ? nullptr : iv_.data(), &c, ctx()),
                  WRX57_OK);
        Bytes out(in.size());
        for (size_t at = 0; at < in.size(); at += piece) {
            const size_t n = std::min(piece, in.size() - at);
            EXPECT_EQ((encrypt ? wrx57_DESEncrypt : wrx57_DESDecrypt)(c, (uint32_t)n, in.data() + at,
                                                                      out.data() + at, ctx()),
                      WRX57_OK);
        }
        EXPECT_EQ(wrx57_DESEnd(&c, ctx()), WRX57_OK);
        EXPECT_EQ(c, nullptr);
        return out;
    }

    CryptoParams params_ = nullptr;
    CryptoKey key_ = nullptr;
    Bytes iv_;
};

TEST_P(DesModeTest, PublishedAnswerInOneCallAndBlockByBlock)
{
    const Bytes pt = FromHex(GetParam().plaintext);
    const Bytes ct = FromHex(GetParam().ciphertext);
    EXPECT_EQ(Hex(Stream(pt, true, pt.size())), Hex(ct));
    EXPECT_EQ(Hex(Stream(pt, true, 8)), Hex(ct));
    EXPECT_EQ(Hex(Stream(ct, false, ct.size())), Hex(pt));
    EXPECT_EQ(Hex(Stream(ct, false, 16)), Hex(pt));
}

// The chaining block is read before the output is written, so a buffer can
// be encrypted and decrypted where it lies.
TEST_P(DesModeTest, InPlace)
{
    Bytes buf = FromHex(GetParam().plaintext);
    for (bool encrypt : {true, false}) {
        CryptoAlgContext c = nullptr;
        ASSERT_EQ(wrx57_DESBeginV2(params_, key_, GetParam().mode, (uint32_t)iv_.size(),
                                   iv_.empty() ? nullptr : iv_.data(), &c, ctx()),
                  WRX57_OK);
        EXPECT_EQ((encrypt ? wrx57_DESEncrypt : wrx57_DESDecrypt)(c, (uint32_t)buf.size(), buf.data(), buf.data(),
                                                                  ctx()),
                  WRX57_OK);
        EXPECT_EQ(wrx57_DESEnd(&c, ctx()), WRX57_OK);
        EXPECT_EQ(Hex(buf), encrypt ? GetParam().ciphertext : GetParam().plaintext);
    }
}

// The one-shot forms begin with the parameters' own mode.
TEST_P(DesModeTest, MessageCalls)
{
    const ModeVector& v = GetParam();
    const Bytes pt = FromHex(v.plaintext);
    CryptoParams withMode = nullptr;
    ASSERT_EQ(wrx57_DESParamsCreate(v.kind, v.mode, 0, 0, nullptr, 0, &withMode, ctx()), WRX57_OK);
    Bytes out(pt.size());
    EXPECT_EQ(wrx57_DESEncryptMsg(withMode, key_, (uint32_t)iv_.size(), iv_.empty() ? nullptr : iv_.data(),
                                  (uint32_t)pt.size(), pt.data(), out.data(), ctx()),
              WRX57_OK);
    EXPECT_EQ(Hex(out), v.ciphertext);
    EXPECT_EQ(wrx57_DESDecryptMsg(withMode, key_, (uint32_t)iv_.size(), iv_.empty() ? nullptr : iv_.data(),
                                  (uint32_t)out.size(), out.data(), out.data(), ctx()),
              WRX57_OK);
    EXPECT_EQ(out, pt);
    // A refused update still releases the context (the fixture checks
    // that nothing is left allocated).
    EXPECT_EQ(wrx57_DESEncryptMsg(withMode, key_, 8, FromHex("0001020304050607").data(), 12, pt.data(),
                                  out.data(), ctx()),
              WRX57_E_LENGTH);
    EXPECT_EQ(wrx57_DESEncryptMsg(params_, key_, 8, FromHex("0001020304050607").data(), 8, pt.data(), out.data(),
                                  ctx()),
              WRX57_E_NO_MODE);
    EXPECT_EQ(wrx57_DESParamsDestroy(&withMode, ctx()), WRX57_OK);
}

// The symmetric-cipher dispatcher finds DES objects by their tags and runs
// them through the context's DES slots.
TEST_P(DesModeTest, ThroughTheDispatcher)
{
    const ModeVector& v = GetParam();
    const Bytes pt = FromHex(v.plaintext);
    Bytes out(pt.size());
    CryptoAlgContext c = nullptr;
    ASSERT_EQ(hu_SymCipherBeginV2(params_, key_, v.mode, (uint32_t)iv_.size(), iv_.empty() ? nullptr : iv_.data(),
                                  &c, ctx()),
              WRX57_OK);
    EXPECT_EQ(hu_SymCipherEncrypt(c, (uint32_t)pt.size(), pt.data(), out.data(), ctx()), WRX57_OK);
    EXPECT_EQ(hu_SymCipherEnd(&c, ctx()), WRX57_OK);
    EXPECT_EQ(Hex(out), v.ciphertext);

    CryptoSlotFn saved = ctx()->providers.des.BeginV2;
    ctx()->providers.des.BeginV2 = nullptr;
    EXPECT_EQ(hu_SymCipherBeginV2(params_, key_, v.mode, 8, FromHex("0001020304050607").data(), &c, ctx()),
              WRX57_E_DES_SLOT_EMPTY);
    ctx()->providers.des.BeginV2 = saved;
}

INSTANTIATE_TEST_SUITE_P(All, DesModeTest, testing::ValuesIn(kModeVectors),
                         [](const testing::TestParamInfo<ModeVector>& i) { return std::string(i.param.name); });

// ---- Key checks ----

class DesKeyTest : public CryptoModuleTest {
protected:
    CryptoParams Params(uint32_t kind, uint32_t parity, uint32_t weak, CustomRng rng = nullptr)
    {
        CryptoParams p = nullptr;
        EXPECT_EQ(wrx57_DESParamsCreate(kind, 1, parity, weak, rng, 0, &p, ctx()), WRX57_OK);
        params_.push_back(p);
        return p;
    }
    void TearDown() override
    {
        for (CryptoParams& p : params_)
            EXPECT_EQ(wrx57_DESParamsDestroy(&p, ctx()), WRX57_OK);
        CryptoModuleTest::TearDown();
    }
    CryptoStatus Set(CryptoParams p, const Bytes& k1, const Bytes& k2, const Bytes& k3)
    {
        CryptoKey key = nullptr;
        const CryptoStatus status = wrx57_DESKeySet(p, 8, k1.data(), 8, k2.data(), 8, k3.data(), &key, ctx());
        if (status == WRX57_OK)
            EXPECT_EQ(wrx57_DESKeyDestroy(p, &key, ctx()), WRX57_OK);
        else
            EXPECT_EQ(key, nullptr);
        return status;
    }
    std::vector<CryptoParams> params_;
};

// The four weak keys and twelve semi-weak keys of FIPS 74, with their parity
// bits as published and with them flipped (they take no part in the cipher).
const char* const kWeakKeys[] = {
    "0101010101010101", "fefefefefefefefe", "e0e0e0e0f1f1f1f1", "1f1f1f1f0e0e0e0e",
    "01fe01fe01fe01fe", "fe01fe01fe01fe01", "1fe01fe00ef10ef1", "e01fe01ff10ef10e",
    "01e001e001f101f1", "e001e001f101f101", "1ffe1ffe0efe0efe", "fe1ffe1ffe0efe0e",
    "011f011f010e010e", "1f011f010e010e01", "e0fee0fef1fef1fe", "fee0fee0fef1fef1",
};

TEST_F(DesKeyTest, WeakKeysAreRefusedOnlyWhenAsked)
{
    CryptoParams checked = Params(1, 0, 1);
    CryptoParams unchecked = Params(1, 0, 0);
    for (const char* hex : kWeakKeys) {
        Bytes k = FromHex(hex);
        EXPECT_TRUE(des_IsWeakKey(k.data())) << hex;
        EXPECT_EQ(Set(checked, k, k, k), WRX57_E_DES_WEAK_KEY) << hex;
        EXPECT_EQ(Set(unchecked, k, k, k), WRX57_OK) << hex;
        for (uint8_t& b : k)
            b ^= 1;
        EXPECT_EQ(Set(checked, k, k, k), WRX57_E_DES_WEAK_KEY) << hex << " parity flipped";
    }
    // Near misses are fine.
    for (const char* hex : {"0101010101010104", "1f1f1f1f0e0e0e1e", "0123456789abcdef"}) {
        const Bytes k = FromHex(hex);
        EXPECT_FALSE(des_IsWeakKey(k.data())) << hex;
        EXPECT_EQ(Set(checked, k, k, k), WRX57_OK) << hex;
    }
}

// Triple DES checks every slot; DESX only the DES key, not the whitening.
TEST_F(DesKeyTest, WeakKeySlotsByKind)
{
    const Bytes good = FromHex("0123456789abcdef");
    const Bytes weak = FromHex("01fe01fe01fe01fe");
    CryptoParams triple = Params(2, 0, 1);
    EXPECT_EQ(Set(triple, good, weak, good), WRX57_E_DES_WEAK_KEY);
    EXPECT_EQ(Set(triple, good, good, weak), WRX57_E_DES_WEAK_KEY);
    CryptoParams x = Params(3, 1, 1);
    EXPECT_EQ(Set(x, weak, good, good), WRX57_E_DES_WEAK_KEY);
    EXPECT_EQ(Set(x, good, weak, FromHex("0000000000000000")), WRX57_OK);
}

TEST_F(DesKeyTest, ParityIsCheckedOnlyWhenAsked)
{
    const Bytes odd = FromHex("0123456789abcdef");
    const Bytes even = FromHex("0123456789abcdee");
    EXPECT_EQ(Set(Params(1, 1, 0), even, odd, odd), WRX57_E_DES_PARITY);
    EXPECT_EQ(Set(Params(1, 0, 0), even, odd, odd), WRX57_OK);
    EXPECT_EQ(Set(Params(2, 1, 0), odd, odd, even), WRX57_E_DES_PARITY);
    EXPECT_EQ(Set(Params(1, 1, 0), odd, odd, odd), WRX57_OK);
    // A weak key with bad parity: the weak-key check comes first.
    const Bytes weakEven = FromHex("0001010101010101");
    EXPECT_EQ(Set(Params(1, 1, 1), weakEven, odd, odd), WRX57_E_DES_WEAK_KEY);
}

// Generation draws again while the key is weak and sets odd parity; DESX
// whitening keys are kept as drawn.
TEST_F(DesKeyTest, GeneratedKeysHonourTheFlags)
{
    // The first draw is the weak key 00..00 (01..01 once its parity is set).
    TestRng rng(7, TestRng::kStream, Bytes(8, 0x00));
    CryptoParams p = Params(3, 1, 1, rng.handle());
    CryptoKey key = nullptr;
    ASSERT_EQ(wrx57_DESKeyGen(p, &key, ctx()), WRX57_OK);
    EXPECT_EQ(rng.BytesDrawn(), 32u);
    uint8_t k[3][8];
    uint32_t lengths[3] = {8, 8, 8};
    ASSERT_EQ(wrx57_DESKeyGet(p, key, &lengths[0], k[0], &lengths[1], k[1], &lengths[2], k[2], ctx()), WRX57_OK);
    EXPECT_TRUE(des_HasOddParity(k[0]));
    EXPECT_FALSE(des_IsWeakKey(k[0]));
    // Whitening bytes come straight from the stream: some byte has even
    // parity in 16 random bytes almost surely; the stream is fixed, so this
    // is deterministic.
    EXPECT_FALSE(des_HasOddParity(k[1]) && des_HasOddParity(k[2]));
    EXPECT_EQ(wrx57_DESKeyDestroy(p, &key, ctx()), WRX57_OK);

    // KeySet generates the slots it is not given; without a generator it
    // cannot.
    const Bytes given = FromHex("0123456789abcdef");
    rng.Reset();
    CryptoParams triple = Params(2, 1, 1, rng.handle());
    ASSERT_EQ(wrx57_DESKeySet(triple, 8, given.data(), 0, nullptr, 8, given.data(), &key, ctx()), WRX57_OK);
    ASSERT_EQ(wrx57_DESKeyGet(triple, key, &lengths[0], k[0], &lengths[1], k[1], &lengths[2], k[2], ctx()),
              WRX57_OK);
    EXPECT_EQ(Bytes(k[0], k[0] + 8), given);
    EXPECT_TRUE(des_HasOddParity(k[1]));
    EXPECT_EQ(Bytes(k[2], k[2] + 8), given);
    EXPECT_EQ(wrx57_DESKeyDestroy(triple, &key, ctx()), WRX57_OK);
    EXPECT_EQ(wrx57_DESKeySet(Params(2, 0, 0), 8, given.data(), 0, nullptr, 8, given.data(), &key, ctx()),
              WRX57_E_NO_RNG);
    EXPECT_EQ(key, nullptr);

    TestRng failing(1, TestRng::kFailing);
    EXPECT_EQ(wrx57_DESKeyGen(Params(1, 0, 0, failing.handle()), &key, ctx()), TestRng::kFailure);
    EXPECT_EQ(key, nullptr);
}

TEST_F(DesKeyTest, KeyGetSizesAndRefusals)
{
    const Bytes k1 = FromHex("0123456789abcdef"), k2 = FromHex("23456789abcdef01"), k3 = FromHex("456789abcdef0123");
    CryptoParams single = Params(1, 0, 0);
    CryptoKey key = nullptr;
    ASSERT_EQ(wrx57_DESKeySet(single, 8, k1.data(), 8, k2.data(), 8, k3.data(), &key, ctx()), WRX57_OK);
    uint32_t len = 0;
    EXPECT_EQ(wrx57_DESKeyGet(single, key, &len, nullptr, nullptr, nullptr, nullptr, nullptr, ctx()), WRX57_OK);
    EXPECT_EQ(len, 8u);
    Bytes out(8, 0xAA);
    len = 7;
    EXPECT_EQ(wrx57_DESKeyGet(single, key, &len, out.data(), nullptr, nullptr, nullptr, nullptr, ctx()),
              WRX57_E_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, 8u);
    EXPECT_EQ(out, Bytes(8, 0xAA));
    EXPECT_EQ(wrx57_DESKeyGet(single, key, nullptr, out.data(), nullptr, nullptr, nullptr, nullptr, ctx()),
              WRX57_E_NULL_KEY_LENGTH_PTR);
    EXPECT_EQ(wrx57_DESKeyGet(single, key, &len, out.data(), nullptr, nullptr, nullptr, nullptr, ctx()), WRX57_OK);
    EXPECT_EQ(out, k1);
    EXPECT_EQ(wrx57_DESKeyGet(nullptr, nullptr, &len, out.data(), nullptr, nullptr, nullptr, nullptr, ctx()),
              WRX57_E_NULL_KEY);
    EXPECT_EQ(wrx57_DESKeyGet(nullptr, reinterpret_cast<CryptoKey>(single), &len, out.data(), nullptr, nullptr,
                              nullptr, nullptr, ctx()),
              WRX57_E_KEY_KIND);
    EXPECT_EQ(wrx57_DESKeyDestroy(single, &key, ctx()), WRX57_OK);
    EXPECT_EQ(wrx57_DESKeyDestroy(single, &key, ctx()), WRX57_E_NULL_KEY);

    // DESX hands back all three slots as given.
    CryptoParams x = Params(3, 0, 0);
    ASSERT_EQ(wrx57_DESKeySet(x, 8, k1.data(), 8, k2.data(), 8, k3.data(), &key, ctx()), WRX57_OK);
    Bytes o1(8), o2(8), o3(8);
    uint32_t l1 = 8, l2 = 8, l3 = 8;
    EXPECT_EQ(wrx57_DESKeyGet(x, key, &l1, o1.data(), &l2, o2.data(), &l3, o3.data(), ctx()), WRX57_OK);
    EXPECT_EQ(o1, k1);
    EXPECT_EQ(o2, k2);
    EXPECT_EQ(o3, k3);
    EXPECT_EQ(wrx57_DESKeyDestroy(x, &key, ctx()), WRX57_OK);
}

// ---- Refusals ----

class DesRefusalTest : public CryptoModuleTest {
protected:
    void SetUp() override
    {
        CryptoModuleTest::SetUp();
        ASSERT_EQ(wrx57_DESParamsCreate(1, 0, 0, 0, nullptr, 0, &single_, ctx()), WRX57_OK);
        ASSERT_EQ(wrx57_DESParamsCreate(2, 3, 0, 0, nullptr, 0, &triple_, ctx()), WRX57_OK);
        ASSERT_EQ(wrx57_DESKeySet(single_, 8, key_, 0, nullptr, 0, nullptr, &singleKey_, ctx()), WRX57_OK);
        ASSERT_EQ(wrx57_DESKeySet(triple_, 8, key_, 8, key_, 8, key_, &tripleKey_, ctx()), WRX57_OK);
    }
    void TearDown() override
    {
        EXPECT_EQ(wrx57_DESKeyDestroy(single_, &singleKey_, ctx()), WRX57_OK);
        EXPECT_EQ(wrx57_DESKeyDestroy(triple_, &tripleKey_, ctx()), WRX57_OK);
        EXPECT_EQ(wrx57_DESParamsDestroy(&single_, ctx()), WRX57_OK);
        EXPECT_EQ(wrx57_DESParamsDestroy(&triple_, ctx()), WRX57_OK);
        CryptoModuleTest::TearDown();
    }
    const uint8_t key_[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    const uint8_t iv_[8] = {};
    CryptoParams single_ = nullptr, triple_ = nullptr;
    CryptoKey singleKey_ = nullptr, tripleKey_ = nullptr;
};

TEST_F(DesRefusalTest, Parameters)
{
    CryptoParams p = reinterpret_cast<CryptoParams>(1);
    EXPECT_EQ(wrx57_DESParamsCreate(1, 1, 0, 0, nullptr, 0, nullptr, ctx()), WRX57_E_NULL_PARAMS_PTR);
    EXPECT_EQ(wrx57_DESParamsCreate(0, 1, 0, 0, nullptr, 0, &p, ctx()), WRX57_E_DES_KIND);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(wrx57_DESParamsCreate(4, 1, 0, 0, nullptr, 0, &p, ctx()), WRX57_E_DES_KIND);
    EXPECT_EQ(wrx57_DESParamsCreate(1, 5, 0, 0, nullptr, 0, &p, ctx()), WRX57_E_MODE);

    // Flags are stored as 0 or 1, CFB read back as 3.
    ASSERT_EQ(wrx57_DESParamsCreate(3, 3, 7, 9, nullptr, 0, &p, ctx()), WRX57_OK);
    uint32_t kind = 0, mode = 0, parity = 0, weak = 0;
    EXPECT_EQ(wrx57_DESParamsGet(p, &kind, &mode, &parity, &weak, ctx()), WRX57_OK);
    EXPECT_EQ(kind, 3u);
    EXPECT_EQ(mode, 3u);
    EXPECT_EQ(parity, 1u);
    EXPECT_EQ(weak, 1u);
    EXPECT_EQ(wrx57_DESParamsGet(p, nullptr, &mode, nullptr, nullptr, ctx()), WRX57_OK);
    EXPECT_EQ(wrx57_DESParamsGet(p, nullptr, nullptr, nullptr, nullptr, ctx()), WRX57_E_NULL_OUTPUT);
    EXPECT_EQ(wrx57_DESParamsGet(nullptr, &kind, nullptr, nullptr, nullptr, ctx()), WRX57_E_NULL_PARAMS);
    EXPECT_EQ(wrx57_DESParamsGet(reinterpret_cast<CryptoParams>(singleKey_), &kind, nullptr, nullptr, nullptr,
                                 ctx()),
              WRX57_E_PARAMS_KIND);
    EXPECT_EQ(wrx57_DESParamsDestroy(&p, ctx()), WRX57_OK);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(wrx57_DESParamsDestroy(&p, ctx()), WRX57_E_NULL_PARAMS);
    EXPECT_EQ(wrx57_DESParamsDestroy(nullptr, ctx()), WRX57_E_NULL_PARAMS_PTR);
}

TEST_F(DesRefusalTest, Keys)
{
    CryptoKey k = reinterpret_cast<CryptoKey>(1);
    EXPECT_EQ(wrx57_DESKeySet(nullptr, 8, key_, 0, nullptr, 0, nullptr, &k, ctx()), WRX57_E_NULL_PARAMS);
    EXPECT_EQ(wrx57_DESKeySet(single_, 8, key_, 0, nullptr, 0, nullptr, nullptr, ctx()), WRX57_E_NULL_KEY_PTR);
    EXPECT_EQ(wrx57_DESKeySet(reinterpret_cast<CryptoParams>(singleKey_), 8, key_, 0, nullptr, 0, nullptr, &k,
                              ctx()),
              WRX57_E_PARAMS_KIND);
    EXPECT_EQ(k, nullptr);
    EXPECT_EQ(wrx57_DESKeySet(single_, 8, nullptr, 0, nullptr, 0, nullptr, &k, ctx()), WRX57_E_NULL_INPUT);
    EXPECT_EQ(wrx57_DESKeySet(single_, 7, key_, 0, nullptr, 0, nullptr, &k, ctx()), WRX57_E_KEY_LENGTH);
    EXPECT_EQ(wrx57_DESKeySet(triple_, 8, key_, 16, key_, 8, key_, &k, ctx()), WRX57_E_KEY_LENGTH);
    EXPECT_EQ(k, nullptr);
    EXPECT_EQ(wrx57_DESKeyDestroy(nullptr, &k, ctx()), WRX57_E_NULL_PARAMS);
    EXPECT_EQ(wrx57_DESKeyDestroy(single_, nullptr, ctx()), WRX57_E_NULL_KEY_PTR);
    CryptoKey wrong = reinterpret_cast<CryptoKey>(single_);
    EXPECT_EQ(wrx57_DESKeyDestroy(single_, &wrong, ctx()), WRX57_E_KEY_KIND);
    EXPECT_EQ(wrx57_DESKeyDestroy(reinterpret_cast<CryptoParams>(singleKey_), &singleKey_, ctx()),
              WRX57_E_PARAMS_KIND);
}

TEST_F(DesRefusalTest, Begin)
{
    CryptoAlgContext c = reinterpret_cast<CryptoAlgContext>(1);
    EXPECT_EQ(wrx57_DESBegin(nullptr, singleKey_, 8, iv_, &c, ctx()), WRX57_E_NULL_PARAMS);
    EXPECT_EQ(wrx57_DESBegin(single_, nullptr, 8, iv_, &c, ctx()), WRX57_E_NULL_KEY);
    EXPECT_EQ(wrx57_DESBegin(single_, singleKey_, 8, iv_, nullptr, ctx()), WRX57_E_NULL_ALGCTX_PTR);
    EXPECT_EQ(wrx57_DESBegin(single_, singleKey_, 8, iv_, &c, ctx()), WRX57_E_NO_MODE);
    EXPECT_EQ(c, nullptr);
    EXPECT_EQ(wrx57_DESBeginV2(single_, singleKey_, 5, 8, iv_, &c, ctx()), WRX57_E_MODE);
    EXPECT_EQ(wrx57_DESBeginV2(single_, singleKey_, 2, 8, nullptr, &c, ctx()), WRX57_E_IV_MISSING);
    EXPECT_EQ(wrx57_DESBeginV2(single_, singleKey_, 4, 16, iv_, &c, ctx()), WRX57_E_IV_LENGTH);
    EXPECT_EQ(wrx57_DESBegin(triple_, singleKey_, 8, iv_, &c, ctx()),
              WRX57_E_KEY_KIND);
    EXPECT_EQ(wrx57_DESBeginV2(single_, tripleKey_, 1, 0, nullptr, &c, ctx()), WRX57_E_KEY_KIND);
    EXPECT_EQ(wrx57_DESBeginV2(reinterpret_cast<CryptoParams>(singleKey_), singleKey_, 1, 0, nullptr, &c, ctx()),
              WRX57_E_PARAMS_KIND);
    EXPECT_EQ(c, nullptr);
    // ECB needs no IV; the triple parameters' own mode (CFB) needs one.
    EXPECT_EQ(wrx57_DESBeginV2(single_, singleKey_, 1, 0, nullptr, &c, ctx()), WRX57_OK);
    EXPECT_EQ(wrx57_DESEnd(&c, ctx()), WRX57_OK);
    EXPECT_EQ(wrx57_DESBegin(triple_, tripleKey_, 0, nullptr, &c, ctx()), WRX57_E_IV_MISSING);
}

TEST_F(DesRefusalTest, EncryptDecryptAndEnd)
{
    for (uint32_t mode : {1u, 2u, 3u, 4u}) {
        CryptoAlgContext c = nullptr;
        ASSERT_EQ(wrx57_DESBeginV2(single_, singleKey_, mode, 8, iv_, &c, ctx()), WRX57_OK);
        uint8_t buf[16] = {};
        for (auto crypt : {wrx57_DESEncrypt, wrx57_DESDecrypt}) {
            EXPECT_EQ(crypt(nullptr, 8, buf, buf, ctx()), WRX57_E_NULL_ALGCTX) << mode;
            EXPECT_EQ(crypt(c, 12, buf, buf, ctx()), WRX57_E_LENGTH) << mode;
            EXPECT_EQ(crypt(c, 8, nullptr, buf, ctx()), WRX57_E_NULL_INPUT) << mode;
            EXPECT_EQ(crypt(c, 8, buf, nullptr, ctx()), WRX57_E_NULL_OUTPUT) << mode;
            EXPECT_EQ(crypt(c, 0, nullptr, nullptr, ctx()), WRX57_OK) << mode;
            EXPECT_EQ(crypt(reinterpret_cast<CryptoAlgContext>(single_), 8, buf, buf, ctx()), WRX57_E_ALGCTX_KIND);
        }
        EXPECT_EQ(wrx57_DESEnd(&c, ctx()), WRX57_OK);
        EXPECT_EQ(c, nullptr);
        EXPECT_EQ(wrx57_DESEnd(&c, ctx()), WRX57_E_NULL_ALGCTX);
    }
    EXPECT_EQ(wrx57_DESEnd(nullptr, ctx()), WRX57_E_NULL_ALGCTX_PTR);
    CryptoAlgContext wrong = reinterpret_cast<CryptoAlgContext>(single_);
    EXPECT_EQ(wrx57_DESEnd(&wrong, ctx()), WRX57_E_ALGCTX_KIND);
}

// ---- Out of memory and the power-up test ----

using DesMemoryTest = CryptoModuleTest;

TEST_F(DesMemoryTest, EveryCreatorSurvivesEachFailedAllocation)
{
    const Bytes k = FromHex("0123456789abcdef");
    CryptoParams p = nullptr;
    EXPECT_EQ(RunOutOfMemorySweep([&] { return wrx57_DESParamsCreate(2, 2, 1, 1, nullptr, 0, &p, ctx()); },
                                  [&] { EXPECT_EQ(p, nullptr); }),
              WRX57_OK);
    CryptoKey key = nullptr;
    EXPECT_EQ(RunOutOfMemorySweep([&] { return wrx57_DESKeySet(p, 8, k.data(), 8, k.data(), 8, k.data(), &key, ctx()); },
                                  [&] { EXPECT_EQ(key, nullptr); }),
              WRX57_OK);
    CryptoAlgContext c = nullptr;
    EXPECT_EQ(RunOutOfMemorySweep([&] { return wrx57_DESBegin(p, key, 8, k.data(), &c, ctx()); },
                                  [&] { EXPECT_EQ(c, nullptr); }),
              WRX57_OK);
    EXPECT_EQ(wrx57_DESEnd(&c, ctx()), WRX57_OK);
    EXPECT_EQ(wrx57_DESKeyDestroy(p, &key, ctx()), WRX57_OK);
    EXPECT_EQ(wrx57_DESParamsDestroy(&p, ctx()), WRX57_OK);
    EXPECT_EQ(RunOutOfMemorySweep([&] { return wx_DESKAT(ctx()); }), WRX57_OK);
}

}  // namespace
