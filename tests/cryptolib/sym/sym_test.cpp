// The symmetric utility layer: the cipher dispatcher's routing by object tag
// and its refusals, the AES mode renumbering, the counter increment of the
// mode engine, and the one-shot routine's result rules.
#include "CryptoTestContext.h"
#include "../aes/aes_test_support.h"

#include <wrx57/wrx57_aes.h>

#include "sym/sym.h"

namespace {

const char kKey[] = "2b7e151628aed2a6abf7158809cf4f3c";
const char kIv[] = "000102030405060708090a0b0c0d0e0f";

class SymDispatchTest : public CryptoModuleTest {
protected:
    Bytes Direct(const AesObjects& o, uint32_t mode, const Bytes& in)
    {
        const Bytes iv = FromHex(kIv);
        CryptoAlgContext c = nullptr;
        EXPECT_EQ(wrx57_AESBeginV2(o.params(), o.key(), mode, 16, iv.data(), &c, ctx()), WRX57_OK);
        Bytes out(in.size());
        EXPECT_EQ(wrx57_AESEncrypt(c, (uint32_t)in.size(), in.data(), out.data(), ctx()), WRX57_OK);
        EXPECT_EQ(wrx57_AESEnd(&c, ctx()), WRX57_OK);
        return out;
    }
};

TEST_F(SymDispatchTest, RoutesAesObjectsToTheAesSlotsAndRenumbersModesFiveAndSix)
{
    AesObjects o(ctx(), 2, FromHex(kKey));
    const Bytes iv = FromHex(kIv), plain(48, 0x5C);
    struct Case {
        uint32_t dispatcherMode, aesMode;
    };
    for (const Case& m : {Case{6, 3}, Case{5, 4}, Case{2, 2}, Case{7 | (32 << 8), 7 | (32 << 8)}}) {
        CryptoAlgContext c = nullptr;
        ASSERT_EQ(hu_SymCipherBeginV2(o.params(), o.key(), m.dispatcherMode, 16, iv.data(), &c, ctx()), WRX57_OK);
        Bytes cipher(plain.size()), back(plain.size());
        EXPECT_EQ(hu_SymCipherEncrypt(c, (uint32_t)plain.size(), plain.data(), cipher.data(), ctx()), WRX57_OK);
        EXPECT_EQ(hu_SymCipherEnd(&c, ctx()), WRX57_OK);
        EXPECT_EQ(c, nullptr);
        EXPECT_EQ(Hex(cipher), Hex(Direct(o, m.aesMode, plain))) << "mode " << m.dispatcherMode;

        ASSERT_EQ(hu_SymCipherBeginV2(o.params(), o.key(), m.dispatcherMode, 16, iv.data(), &c, ctx()), WRX57_OK);
        EXPECT_EQ(hu_SymCipherDecrypt(c, (uint32_t)cipher.size(), cipher.data(), back.data(), ctx()), WRX57_OK);
        EXPECT_EQ(hu_SymCipherEnd(&c, ctx()), WRX57_OK);
        EXPECT_EQ(back, plain);
    }
    // Begin takes the parameters' mode.
    CryptoAlgContext c = nullptr;
    ASSERT_EQ(hu_SymCipherBegin(o.params(), o.key(), 16, iv.data(), &c, ctx()), WRX57_OK);
    Bytes cipher(plain.size());
    EXPECT_EQ(hu_SymCipherEncrypt(c, (uint32_t)plain.size(), plain.data(), cipher.data(), ctx()), WRX57_OK);
    EXPECT_EQ(hu_SymCipherEnd(&c, ctx()), WRX57_OK);
    EXPECT_EQ(Hex(cipher), Hex(Direct(o, 2, plain)));
}

TEST_F(SymDispatchTest, RefusesObjectsOfNoSymmetricFamilyAndReportsEmptySlots)
{
    AesObjects o(ctx(), 2, FromHex(kKey));
    const Bytes iv = FromHex(kIv);
    uint8_t buf[16] = {0};
    CryptoAlgContext c = nullptr;

    // Null parameters are refused before the context is looked at.
    EXPECT_EQ(hu_SymCipherBegin(nullptr, o.key(), 16, iv.data(), &c, nullptr), WRX57_E_NULL_PARAMS);
    EXPECT_EQ(hu_SymCipherBegin(o.params(), o.key(), 16, iv.data(), &c, nullptr), WRX57_E_NULL_GLOBAL_CONTEXT);
    EXPECT_EQ(hu_SymCipherEncrypt(nullptr, 16, buf, buf, ctx()), WRX57_E_NULL_ALGCTX);
    EXPECT_EQ(hu_SymCipherEnd(nullptr, ctx()), WRX57_E_NULL_ALGCTX_PTR);
    EXPECT_EQ(hu_SymCipherEnd(&c, ctx()), WRX57_E_NULL_ALGCTX);

    // A key where parameters belong, objects of other kinds (a hash context,
    // an HMAC context whose bits 8-11 look like RC4's): 0xE103, no call.
    CryptoAlgContext hash = nullptr;
    ASSERT_EQ(wrx57_SHA1Begin(20, 0, &hash, ctx()), WRX57_OK);
    uint32_t hmacLike[8] = {WRX57_TAG_HMAC_SHA1_CTX};
    EXPECT_EQ(hu_SymCipherBegin(reinterpret_cast<CryptoParams>(o.key()), o.key(), 16, iv.data(), &c, ctx()),
              WRX57_E_PARAMS_KIND);
    EXPECT_EQ(hu_SymCipherBegin(reinterpret_cast<CryptoParams>(hash), o.key(), 16, iv.data(), &c, ctx()),
              WRX57_E_PARAMS_KIND);
    EXPECT_EQ(hu_SymCipherBeginV2(reinterpret_cast<CryptoParams>(hmacLike), o.key(), 2, 16, iv.data(), &c, ctx()),
              WRX57_E_PARAMS_KIND);
    EXPECT_EQ(hu_SymCipherEncrypt(hash, 16, buf, buf, ctx()), WRX57_E_PARAMS_KIND);
    EXPECT_EQ(hu_SymCipherDecrypt(reinterpret_cast<CryptoAlgContext>(hmacLike), 16, buf, buf, ctx()),
              WRX57_E_PARAMS_KIND);
    EXPECT_EQ(hu_SymCipherEnd(&hash, ctx()), WRX57_E_PARAMS_KIND);
    EXPECT_NE(hash, nullptr);
    uint8_t digest[20];
    EXPECT_EQ(wrx57_SHA1End(&hash, digest, ctx()), WRX57_OK);

    // Empty slots give the family's code.
    struct Case {
        uint32_t tag;
        CryptoSlotFn* begin;
        CryptoStatus code;
    };
    CryptoProviderSlots& p = ctx()->providers;
    for (const Case& k : {Case{WRX57_TAG_DES_PARAMS, &p.des.Begin, WRX57_E_DES_SLOT_EMPTY},
                          Case{WRX57_TAG_AES_PARAMS, &p.aes.Begin, WRX57_E_AES_SLOT_EMPTY},
                          Case{WRX57_TAG_RC2_PARAMS, &p.rc2.Begin, WRX57_E_RC2_SLOT_EMPTY},
                          Case{WRX57_TAG_RC4_PARAMS, &p.rc4.Begin, WRX57_E_RC4_SLOT_EMPTY}}) {
        const CryptoSlotFn saved = *k.begin;
        *k.begin = nullptr;
        uint32_t object[8] = {k.tag};
        EXPECT_EQ(hu_SymCipherBegin(reinterpret_cast<CryptoParams>(object), o.key(), 16, iv.data(), &c, ctx()),
                  k.code);
        *k.begin = saved;
    }
    const CryptoSlotFn savedEncrypt = p.aes.Encrypt;
    p.aes.Encrypt = nullptr;
    ASSERT_EQ(hu_SymCipherBegin(o.params(), o.key(), 16, iv.data(), &c, ctx()), WRX57_OK);
    EXPECT_EQ(hu_SymCipherEncrypt(c, 16, buf, buf, ctx()), WRX57_E_AES_SLOT_EMPTY);
    EXPECT_EQ(hu_AESEncrypt(c, 16, buf, buf, ctx()), WRX57_E_AES_SLOT_EMPTY);
    p.aes.Encrypt = savedEncrypt;
    EXPECT_EQ(hu_SymCipherEnd(&c, ctx()), WRX57_OK);
}

TEST_F(SymDispatchTest, BlockMessageReportsBeginsFailureElseTheUpdatesAndAlwaysReleases)
{
    AesObjects o(ctx(), 2, FromHex(kKey));
    const Bytes iv = FromHex(kIv);
    uint8_t buf[32] = {0};
    EXPECT_EQ(hu_UtilBlockMsg(wrx57_AESBegin, wrx57_AESEncrypt, wrx57_AESEnd, o.params(), o.key(), 8, iv.data(), 32,
                              buf, buf, ctx()),
              WRX57_E_IV_LENGTH);
    EXPECT_EQ(hu_UtilBlockMsg(wrx57_AESBegin, wrx57_AESEncrypt, wrx57_AESEnd, o.params(), o.key(), 16, iv.data(),
                              17, buf, buf, ctx()),
              WRX57_E_LENGTH);
    EXPECT_EQ(hu_UtilBlockMsg(wrx57_AESBegin, wrx57_AESEncrypt, wrx57_AESEnd, o.params(), o.key(), 16, iv.data(),
                              32, buf, buf, ctx()),
              WRX57_OK);
    // Nothing stays live: the fixture's teardown checks the allocator.
}

TEST(SymCounterTest, CountsTheLowBitsOnly)
{
    struct Case {
        uint32_t blockLen, bits;
        const char* before;
        const char* after;
    };
    const Case cases[] = {
        {16, 8, "000000000000000000000000000001ff", "00000000000000000000000000000100"},
        {16, 12, "00000000000000000000000000a5ffff", "00000000000000000000000000a5f000"},
        {16, 12, "00000000000000000000000000a50eff", "00000000000000000000000000a50f00"},
        {16, 0, "0000000000000000000000000000ffff", "0000000000000000000000000000ffff"},
        {16, 128, "ffffffffffffffffffffffffffffffff", "00000000000000000000000000000000"},
        {16, 1, "000000000000000000000000000000fe", "000000000000000000000000000000ff"},
        {16, 1, "000000000000000000000000000000ff", "000000000000000000000000000000fe"},
        {8, 64, "00000000000000ff", "0000000000000100"},
        {8, 20, "ffffffffff0fffff", "ffffffffff000000"},
    };
    for (const Case& c : cases) {
        Bytes block = FromHex(c.before);
        hu_SymCounterIncrement(block.data(), c.blockLen, c.bits);
        EXPECT_EQ(Hex(block), c.after) << c.bits << " bits of " << c.before;
    }
}

}  // namespace
