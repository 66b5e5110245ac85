// Modular layer: fixed cases that run on every target, including 32-bit ARM.
// Expected values were computed with Python's integers.
#include <gtest/gtest.h>

#include "CryptoTestContext.h"

#include <functional>
#include "z_words.h"
#include "zmod/zmod.h"

namespace {

const char* const kM160 = "cdc2a627940eee3cba6f875c2e84496e7857dd87";  // odd, five words
const char* const kA = "60ec7d6068fb90d7b938451ee325faa633406bc4";
const char* const kB = "3ec33dd6887e840043e58844c2354e2bb7740a63";

// A record for a hex modulus, destroyed with the test.
class Record {
public:
    Record(CryptoGlobalContext* ctx, const char* hex, bool odd = true)
        : m_(HexWords(hex)), ctx_(ctx)
    {
        uint32_t bits = (uint32_t)m_.size() * 32;
        status_ = odd ? zmod_paramsCreateOdd(bits, m_.data(), &p_, ctx)
                      : zmod_paramsCreateGen(bits, m_.data(), &p_, ctx);
    }
    ~Record()
    {
        if (p_)
            zmod_paramsDestroy(&p_, ctx_);
    }
    const ZmodParams* get() const { return p_; }
    CryptoStatus status() const { return status_; }
    uint32_t words() const { return zmod_words(p_); }
    Words Value(const char* hex) const { return HexWords(hex, words()); }

private:
    Words m_;
    CryptoGlobalContext* ctx_;
    ZmodParams* p_ = nullptr;
    CryptoStatus status_;
};

// Every suite runs on the counting allocator: blocks come back cleared and
// none is left live.
class ZmodRecord : public CryptoContextTest {};
class ZmodProducts : public CryptoContextTest {};
class ZmodReduce : public CryptoContextTest {};
class ZmodInvert : public CryptoContextTest {};
class ZmodExpo : public CryptoContextTest {};
class ZmodComb : public CryptoContextTest {};
class ZmodYield : public CryptoContextTest {};

struct YieldCounter {
    static int Count(void* user)
    {
        ++*(int*)user;
        return 0;
    }
    int calls = 0;
    CryptoYieldContext record{0xE000, &calls, Count};
};

TEST_F(ZmodRecord, SizeRuleEvenModuliAndDestroy)
{
    Words m127 = HexWords("7fffffffffffffffffffffffffffffff");
    Words m128 = HexWords("ffffffffffffffffffffffffffffff61");
    ZmodParams* p = (ZmodParams*)&m127;  // any non-null value: must stay as it was
    ZmodParams* const before = p;
    EXPECT_EQ(0xE129u, zmod_paramsCreateOdd(128, m127.data(), &p, ctx()));
    EXPECT_EQ(before, p);
    EXPECT_EQ(0xE129u, zmod_paramsCreateGen(127, m128.data(), &p, ctx()));
    EXPECT_EQ(before, p);
    ASSERT_EQ(0u, zmod_paramsCreateOdd(128, m128.data(), &p, ctx()));
    EXPECT_EQ(0x8102u, p->tag);
    EXPECT_EQ(4u, p->k);
    EXPECT_EQ(128u, p->bits);
    EXPECT_EQ(0u, zmod_paramsDestroy(&p, ctx()));
    EXPECT_EQ(nullptr, p);
    EXPECT_EQ(0xE101u, zmod_paramsDestroy(&p, ctx()));
    EXPECT_EQ(0xE101u, zmod_paramsDestroy(nullptr, ctx()));

    Words even = HexWords("ffffffffffffffffffffffffffffff60");
    p = before;
    EXPECT_EQ(0xFB02u, zmod_paramsCreateOdd(128, even.data(), &p, ctx()));
    EXPECT_EQ(nullptr, p);
    ASSERT_EQ(0u, zmod_paramsCreateGen(128, even.data(), &p, ctx()));
    EXPECT_EQ(nullptr, p->mPrime);
    EXPECT_EQ(0u, zmod_paramsDestroy(&p, ctx()));
}

// R = 2^160 for the five-word modulus: the odd word count runs the
// Montgomery steps at six words with a zero word above.
TEST_F(ZmodProducts, OddWordCountAgreesWithExactArithmetic)
{
    Record r(ctx(), kM160);
    ASSERT_EQ(0u, r.status());
    EXPECT_EQ(6u, r.words());
    Words a = r.Value(kA), b = r.Value(kB), out(6, 0xAAAAAAAA);
    Words scratch(zmod_montScratchWords(r.get()));
    struct Case {
        const char* name;
        CryptoStatus (*run)(const ZmodParams*, const Words&, const Words&, Words&, uint32_t*,
                            CryptoGlobalContext*);
        const char* expect;
    } const cases[] = {
        {"mont",
         [](const ZmodParams* p, const Words& x, const Words& y, Words& o, uint32_t* s,
            CryptoGlobalContext* c) {
             return zmod_multiplyMont(p, x.data(), y.data(), o.data(), s, c);
         },
         "3b15830a5952a6536ecf71f7906a720f2327f84"},
        {"mul",
         [](const ZmodParams* p, const Words& x, const Words& y, Words& o, uint32_t* s,
            CryptoGlobalContext* c) {
             return zmod_multiply(p, x.data(), y.data(), o.data(), s, c);
         },
         "b94e5ae4bc1e8833d6dc37ca4742066a5503ed73"},
        {"sqr",
         [](const ZmodParams* p, const Words& x, const Words&, Words& o, uint32_t* s,
            CryptoGlobalContext* c) {
             return zmod_square(p, x.data(), o.data(), s, c);
         },
         "a9800dcf06ee04c50b0ffe3936dc4d3183685f05"},
        {"sqrmont",
         [](const ZmodParams* p, const Words& x, const Words&, Words& o, uint32_t* s,
            CryptoGlobalContext* c) {
             return zmod_squareMont(p, x.data(), o.data(), s, c);
         },
         "acca6978c1c36bdfde8d390a3bf5e5ef1c9ebec3"},
    };
    for (const Case& c : cases) {
        for (uint32_t* s : {scratch.data(), (uint32_t*)nullptr}) {
            out.assign(6, 0xAAAAAAAA);
            EXPECT_EQ(0u, c.run(r.get(), a, b, out, s, ctx())) << c.name;
            EXPECT_EQ(c.expect, WordsHex(out)) << c.name;
        }
        // In place over the first operand.
        Words inPlace = a;
        EXPECT_EQ(0u, c.run(r.get(), inPlace, b, inPlace, scratch.data(), ctx())) << c.name;
        EXPECT_EQ(c.expect, WordsHex(inPlace)) << c.name;
    }
}

TEST_F(ZmodReduce, LongValueAndWordReduction)
{
    Record r(ctx(), kM160);
    Words x = HexWords("548a84a5b43d43188b3890644f3d4e7b37d72e4af69787709d9b532aba4e6c3686ff0de26a7698065aab0a377f90ade7bc38d756d0055979a2da95a8", 15);
    ASSERT_EQ(0u, zmod_reduce(r.get(), 15, x.data(), nullptr, ctx()));
    EXPECT_EQ("32545db4a321259a06942e6cd346e80df35ee16a", WordsHex(x));

    // (m + 5) over k+1 words reduces to 5; m itself to 0.
    Words m = HexWords(kM160, 6);
    Words y = m;
    y[0] += 5;
    ASSERT_EQ(0u, husw_ZmodWordReduce(r.get(), 6, y.data(), nullptr, ctx()));
    EXPECT_EQ("5", WordsHex(y));
    ASSERT_EQ(0u, husw_ZmodWordReduce(r.get(), 6, m.data(), nullptr, ctx()));
    EXPECT_EQ("0", WordsHex(m));
}

TEST_F(ZmodInvert, OddAndEvenModuli)
{
    Record odd(ctx(), kM160);
    Words a = odd.Value(kA), inv(6), check(6);
    ASSERT_EQ(0u, zmod_invert(odd.get(), 6, a.data(), inv.data(), nullptr, ctx()));
    ASSERT_EQ(0u, zmod_multiply(odd.get(), a.data(), inv.data(), check.data(), nullptr, ctx()));
    EXPECT_EQ("1", WordsHex(check));
    Words zero(6, 0);
    inv.assign(6, 7);
    EXPECT_EQ(0xFB02u, zmod_invert(odd.get(), 6, zero.data(), inv.data(), nullptr, ctx()));
    EXPECT_EQ("0", WordsHex(inv));

    // m = 2^10 m1
    Record even(ctx(), "ffe9ef18f57ddeece9a8184c76d86213d0ad2c00", false);
    ASSERT_EQ(0u, even.status());
    Words ai = even.Value("ba4c0a9c8beb070e38434d57084ddfa7fa5");
    ASSERT_EQ(0u, zmod_invert(even.get(), 6, ai.data(), inv.data(), nullptr, ctx()));
    EXPECT_EQ("53f0e24daeed9a88a58d571b24e4a3cf8431382d", WordsHex(inv));
    ai[0] ^= 1;
    inv.assign(6, 7);
    EXPECT_EQ(0xFB02u, zmod_invert(even.get(), 6, ai.data(), inv.data(), nullptr, ctx()));
    EXPECT_EQ("0", WordsHex(inv));
}

TEST_F(ZmodInvert, InverseOf65537)
{
    struct Case {
        const char* m;
        const char* inverse;
    } const cases[] = {
        {kM160, "b3a9f83d6ce9d09a944c584c648dbc34cabe2640"},
        {"ffe9ef18f57ddeece9a8184c76d86213d0ad2c00", "120c5f8e7511d17d07e59101238893322e8f6801"},
        {"df3e2d14eb12f5704d03c04238faeca42e1caf0", "0"},  // 65537 q
    };
    for (const Case& c : cases) {
        Record r(ctx(), c.m, false);
        ASSERT_EQ(0u, r.status());
        Words out(r.words(), 0xAAAAAAAA);
        EXPECT_EQ(c.inverse[0] == '0' ? 0xFB02u : 0u, zmod_F4Inverse(r.get(), out.data(), ctx()));
        EXPECT_EQ(c.inverse, WordsHex(out));
    }
}

TEST_F(ZmodExpo, EveryMethodOnFixedCases)
{
    Record r(ctx(), kM160);
    Words a = r.Value(kA), out(6);
    struct Case {
        const char* exp;
        const char* expect;
    } const cases[] = {
        {"0", "1"},
        {"1", kA},
        {"92fdd58d", "734ff3c0cf34b8ba0a121c6f0fd1f6c0e5cfa2fa"},   // 32 bits: one word
        {"1a70b967a", "b876bd5272fd1cf99c8bd434707c3ee627ae277f"},  // 33 bits: windows
        {"faaced226972f683de11ee00366dadc088177abd", "8572ebf2cf9dd8c2f5077db1a42bfab4578ff6c9"},
    };
    for (const Case& c : cases) {
        Words e = HexWords(c.exp);
        ASSERT_EQ(0u, zmod_expoMont(r.get(), 6, a.data(), (uint32_t)e.size(), e.data(),
                                    out.data(), nullptr, ctx()));
        EXPECT_EQ(c.expect, WordsHex(out)) << c.exp;
        if (e.size() == 1) {
            ASSERT_EQ(0u, zmod_expoShort(r.get(), 6, a.data(), e[0], out.data(), ctx()));
            EXPECT_EQ(c.expect, WordsHex(out)) << c.exp;
        }
    }

    // A base longer than the modulus is reduced first.
    Words longBase = HexWords(kM160, 12);
    longBase[8] = 1;  // + 2^256
    Words e = HexWords("1a70b967a");
    ASSERT_EQ(0u, zmod_expoMont(r.get(), 12, longBase.data(), 2, e.data(), out.data(), nullptr,
                                ctx()));
    Words viaReduced(6), reduced = longBase;
    zmod_reduce(r.get(), 12, reduced.data(), nullptr, ctx());
    ASSERT_EQ(0u, zmod_expoMont(r.get(), 6, reduced.data(), 2, e.data(), viaReduced.data(),
                                nullptr, ctx()));
    EXPECT_EQ(WordsHex(viaReduced), WordsHex(out));
    EXPECT_NE("1", WordsHex(out));
}

TEST_F(ZmodExpo, BaseTwoWithTheTopBitOfTheModulusSet)
{
    struct Case {
        const char* m;
        const char* exp;
        const char* expect;
    } const cases[] = {
        {kM160, "faaced226972f683de11ee00366dadc088177abd", "73668dcd7fa86130dc8851fa24a32f534ab86385"},
        {"ffffffffa0f09780597538cbc54be01c0ef8e011", "faaced226972f683de11ee00366dadc088177abd",
         "c910b988ef15e002e612d179e0293abfadd6817b"},
        {kM160, "0", "1"},
        {kM160, "1", "2"},
    };
    for (const Case& c : cases) {
        Record r(ctx(), c.m);
        Words e = HexWords(c.exp), out(6);
        YieldCounter y;
        ASSERT_EQ(0u, zmod_expoBase2(r.get(), (uint32_t)e.size(), e.data(), out.data(), &y.record,
                                     ctx()));
        EXPECT_EQ(c.expect, WordsHex(out));
    }
}

// Comb methods for t = 160: exponents above 160 bits and those of at most
// ceil(80 / 32) = 3 words fall back to the window method; 97 to 160 bits
// take the comb, which calls the yield record twice per round.
TEST_F(ZmodComb, FallbacksAndCombRounds)
{
    Record r(ctx(), kM160);
    Words g = r.Value("be564059b9ae5c8f1fca7da27744001a6aa45fe0");
    Words table(zmod_combTableWords(r.get())), table2D(zmod_comb2DTableWords(r.get()));
    ASSERT_EQ(0u, zmod_combTableSet(r.get(), 6, g.data(), 160, table.data(), nullptr, ctx()));
    ASSERT_EQ(0u, zmod_comb2DTableSet(r.get(), 6, g.data(), 160, table2D.data(), nullptr, ctx()));
    EXPECT_EQ(160u, table[0]);
    EXPECT_EQ(160u, table2D[0]);
    struct Case {
        uint32_t bits;
        const char* exp;
        const char* expect;
    } const cases[] = {
        {0, "0", "1"},
        {1, "1", "be564059b9ae5c8f1fca7da27744001a6aa45fe0"},
        {96, "d3bdf64dc34797c42393446a", "71137e9a09f11950ba6245a317e7241f032da53b"},
        {97, "15865585254b1070f63eb18aa", "39a3253355e3b3cdbfebc8a447a0d6fd9fd4508c"},
        {128, "ea1510446d4337155352d63f337e6853", "afa1ed39a547bf0bc833c3675d64b2ce4fb7bfd5"},
        {160, "de282d59e7b0dfa436cc71a5915405c051032369", "aa8ce9d87e1dbd23703ce1c370d5656ed01db763"},
        {161, "1bffa07750a5d5bfe345986d33aa67f52682f860e", "b744932d94de5bbc860e8542db0248e0be61ad8e"},
    };
    for (const Case& c : cases) {
        Words e = HexWords(c.exp), out(6);
        bool comb = c.bits > 96 && c.bits <= 160;
        YieldCounter y1, y2;
        ASSERT_EQ(0u, zmod_expoComb(r.get(), table.data(), 6, g.data(), (uint32_t)e.size(),
                                    e.data(), out.data(), &y1.record, ctx()));
        EXPECT_EQ(c.expect, WordsHex(out)) << c.bits;
        ASSERT_EQ(0u, zmod_expoComb2D(r.get(), table2D.data(), 6, g.data(), (uint32_t)e.size(),
                                      e.data(), out.data(), &y2.record, ctx()));
        EXPECT_EQ(c.expect, WordsHex(out)) << c.bits;
        if (comb) {
            EXPECT_EQ(2 * 80, y1.calls) << c.bits;
            EXPECT_EQ(2 * 40, y2.calls) << c.bits;
        } else {
            EXPECT_NE(2 * 80, y1.calls) << c.bits;
        }
    }

    Words wide(zmod_comb2DTableWords(r.get()));
    ASSERT_EQ(0u, zmod_combTableSet(r.get(), 6, g.data(), 161, wide.data(), nullptr, ctx()));
    EXPECT_EQ(162u, wide[0]);
    ASSERT_EQ(0u, zmod_comb2DTableSet(r.get(), 6, g.data(), 161, wide.data(), nullptr, ctx()));
    EXPECT_EQ(164u, wide[0]);
}

TEST_F(ZmodYield, OnlyTheTaggedRecordIsCalled)
{
    Record r(ctx(), kM160);
    Words a = r.Value(kA), e = HexWords("faaced226972f683de11ee00366dadc088177abd"), out(6);
    YieldCounter tagged, other;
    other.record.tag = 0xE001;
    ASSERT_EQ(0u, zmod_expoMont(r.get(), 6, a.data(), 5, e.data(), out.data(), &tagged.record,
                                ctx()));
    ASSERT_EQ(0u, zmod_expoMont(r.get(), 6, a.data(), 5, e.data(), out.data(), &other.record,
                                ctx()));
    EXPECT_GE(tagged.calls, 160) << "at least once per exponent bit";
    EXPECT_EQ(0, other.calls);
}

}  // namespace

namespace {

// Every operation that allocates, run with each of its allocations failing
// in turn: each failing run returns 0xF001 and leaves nothing behind.
class ZmodMemory : public CryptoContextTest {};

TEST_F(ZmodMemory, EveryAllocatingOperationFailsCleanly)
{
    Record odd(ctx(), kM160);
    Record even(ctx(), "ffe9ef18f57ddeece9a8184c76d86213d0ad2c00", false);
    ASSERT_EQ(0u, odd.status());
    ASSERT_EQ(0u, even.status());
    const ZmodParams* p = odd.get();
    Words a = odd.Value(kA), b = odd.Value(kB), out(6);
    Words e = HexWords("faaced226972f683de11ee00366dadc088177abd");
    Words table(zmod_combTableWords(p)), table2D(zmod_comb2DTableWords(p));
    Words m = HexWords(kM160);

    struct Case {
        const char* name;
        std::function<CryptoStatus()> run;
    } const cases[] = {
        {"create odd",
         [&] {
             ZmodParams* q = nullptr;
             CryptoStatus s = zmod_paramsCreateOdd(160, m.data(), &q, ctx());
             EXPECT_EQ(s == 0, q != nullptr);
             zmod_paramsDestroy(&q, ctx());
             return s;
         }},
        {"create general",
         [&] {
             ZmodParams* q = nullptr;
             CryptoStatus s = zmod_paramsCreateGen(160, m.data(), &q, ctx());
             EXPECT_EQ(s == 0, q != nullptr);
             zmod_paramsDestroy(&q, ctx());
             return s;
         }},
        {"multiply", [&] { return zmod_multiply(p, a.data(), b.data(), out.data(), nullptr, ctx()); }},
        {"square", [&] { return zmod_square(p, a.data(), out.data(), nullptr, ctx()); }},
        {"montgomery",
         [&] { return zmod_multiplyMont(p, a.data(), b.data(), out.data(), nullptr, ctx()); }},
        {"montgomery square", [&] { return zmod_squareMont(p, a.data(), out.data(), nullptr, ctx()); }},
        {"invert odd", [&] { return zmod_invert(p, 6, a.data(), out.data(), nullptr, ctx()); }},
        {"invert even",
         [&] { return zmod_invert(even.get(), 6, b.data(), out.data(), nullptr, ctx()); }},
        {"invert wrapper",
         [&] { return izmod_invWrapper(5, a.data(), 5, m.data(), out.data(), nullptr, nullptr, ctx()); }},
        {"65537 inverse", [&] { return zmod_F4Inverse(p, out.data(), ctx()); }},
        {"window", [&] { return zmod_expoMont(p, 6, a.data(), 5, e.data(), out.data(), nullptr, ctx()); }},
        {"window even",
         [&] { return zmod_expoMont(even.get(), 6, a.data(), 5, e.data(), out.data(), nullptr, ctx()); }},
        {"short", [&] { return zmod_expoShort(p, 6, a.data(), 65537, out.data(), ctx()); }},
        {"base 2", [&] { return zmod_expoBase2(p, 5, e.data(), out.data(), nullptr, ctx()); }},
        {"comb table",
         [&] { return zmod_combTableSet(p, 6, b.data(), 160, table.data(), nullptr, ctx()); }},
        {"comb",
         [&] {
             return zmod_expoComb(p, table.data(), 6, b.data(), 5, e.data(), out.data(), nullptr, ctx());
         }},
        {"2-D comb table",
         [&] { return zmod_comb2DTableSet(p, 6, b.data(), 160, table2D.data(), nullptr, ctx()); }},
        {"2-D comb",
         [&] {
             return zmod_expoComb2D(p, table2D.data(), 6, b.data(), 5, e.data(), out.data(), nullptr,
                                    ctx());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(0u, RunOutOfMemorySweep(c.run));
    }
}

// The context's arithmetic hooks: each receives its entry point's own
// arguments and its status is returned unchanged.
class ZmodHooks : public CryptoContextTest {
protected:
    static ZmodHooks* current;
    void SetUp() override
    {
        CryptoContextTest::SetUp();
        current = this;
    }

    template <class Fn>
    static CryptoSlotFn Slot(Fn fn)
    {
        return reinterpret_cast<CryptoSlotFn>(fn);
    }

    static CryptoStatus Multiply(const ZmodParams*, const uint32_t* a, const uint32_t* b,
                                 uint32_t* result, uint32_t*, CryptoGlobalContext*)
    {
        current->calls++;
        current->sameOperands = a == b;
        result[0] = 0x5151;
        return 0x1234;
    }
    static CryptoStatus Reduce(const ZmodParams*, uint32_t len, uint32_t*, uint32_t*,
                               CryptoGlobalContext*)
    {
        current->calls++;
        current->length = len;
        return 0x2345;
    }
    static CryptoStatus Invert(const ZmodParams*, uint32_t lenA, const uint32_t*, uint32_t*,
                               const CryptoYieldContext*, CryptoGlobalContext*)
    {
        current->calls++;
        current->length = lenA;
        return 0x3456;
    }
    static CryptoStatus Expo(const ZmodParams*, uint32_t, const uint32_t*, uint32_t expLen,
                             const uint32_t*, uint32_t*, const CryptoYieldContext*,
                             CryptoGlobalContext*)
    {
        current->calls++;
        current->length = expLen;
        return 0x4567;
    }
    static CryptoStatus Created(ZmodParams* p, CryptoGlobalContext*)
    {
        current->calls++;
        p->hookState = &current->state;
        return current->createdStatus;
    }
    static CryptoStatus Release(void** state, CryptoGlobalContext*)
    {
        current->releases++;
        current->released = *state;
        return 0;
    }

    int calls = 0;
    int releases = 0;
    bool sameOperands = false;
    uint32_t length = 0;
    int state = 0;
    void* released = nullptr;
    CryptoStatus createdStatus = 0;
};
ZmodHooks* ZmodHooks::current = nullptr;

TEST_F(ZmodHooks, OperationHooksReplaceTheLibrarysRoutines)
{
    Record r(ctx(), kM160);
    Words a = r.Value(kA), b = r.Value(kB), out(6), x(15, 1), e(5, 0x55555555);
    ctx()->hooks.zmodMultiply = Slot(Multiply);
    ctx()->hooks.zmodReduce = Slot(Reduce);
    ctx()->hooks.zmodInvert = Slot(Invert);
    ctx()->hooks.zmodExpMont = Slot(Expo);

    EXPECT_EQ(0x1234u, zmod_multiply(r.get(), a.data(), b.data(), out.data(), nullptr, ctx()));
    EXPECT_EQ(0x5151u, out[0]);
    EXPECT_FALSE(sameOperands);
    EXPECT_EQ(0x1234u, zmod_square(r.get(), a.data(), out.data(), nullptr, ctx()));
    EXPECT_TRUE(sameOperands);
    EXPECT_EQ(0x2345u, zmod_reduce(r.get(), 15, x.data(), nullptr, ctx()));
    EXPECT_EQ(15u, length);
    EXPECT_EQ(0x3456u, zmod_invert(r.get(), 4, a.data(), out.data(), nullptr, ctx()));
    EXPECT_EQ(4u, length);
    EXPECT_EQ(0x4567u, zmod_expoMont(r.get(), 6, a.data(), 5, e.data(), out.data(), nullptr, ctx()));
    EXPECT_EQ(5u, length);
    EXPECT_EQ(5, calls);

    // Montgomery products keep to the library's own routine: a hook with
    // the arguments of a plain product cannot serve both.
    EXPECT_EQ(0u, zmod_multiplyMont(r.get(), a.data(), b.data(), out.data(), nullptr, ctx()));
    EXPECT_EQ("3b15830a5952a6536ecf71f7906a720f2327f84", WordsHex(out));
    EXPECT_EQ(5, calls);

    // A comb exponentiation that falls back reaches the exponentiation hook
    // with the significant word count.
    Words table(zmod_combTableWords(r.get()));
    ctx()->hooks.zmodMultiply = nullptr;
    ctx()->hooks.zmodReduce = nullptr;
    ASSERT_EQ(0u, zmod_combTableSet(r.get(), 6, b.data(), 160, table.data(), nullptr, ctx()));
    Words shortExp = {7, 0, 0, 0, 0};
    EXPECT_EQ(0x4567u, zmod_expoComb(r.get(), table.data(), 6, b.data(), 5, shortExp.data(),
                                     out.data(), nullptr, ctx()));
    EXPECT_EQ(1u, length);
}

TEST_F(ZmodHooks, CreatedAndReleaseHooksOwnTheHookState)
{
    Words m = HexWords(kM160);
    ctx()->hooks.zmodParamsCreated = Slot(Created);
    ctx()->hooks.zmodReleaseHookState = Slot(Release);

    ZmodParams* p = nullptr;
    ASSERT_EQ(0u, zmod_paramsCreateGen(160, m.data(), &p, ctx()));
    EXPECT_EQ(&state, p->hookState);
    EXPECT_EQ(0u, zmod_paramsDestroy(&p, ctx()));
    EXPECT_EQ(1, releases);
    EXPECT_EQ(&state, released);

    // Only the general creator calls the created hook.
    ASSERT_EQ(0u, zmod_paramsCreateOdd(160, m.data(), &p, ctx()));
    EXPECT_EQ(nullptr, p->hookState);
    EXPECT_EQ(0u, zmod_paramsDestroy(&p, ctx()));
    EXPECT_EQ(1, releases);

    // A failing created hook undoes the record and its status comes back.
    createdStatus = 0x7777;
    p = (ZmodParams*)&m;
    EXPECT_EQ(0x7777u, zmod_paramsCreateGen(160, m.data(), &p, ctx()));
    EXPECT_EQ(nullptr, p);
    EXPECT_EQ(2, releases);
    EXPECT_EQ(0u, allocator().LiveBlocks() - 1) << "only the context itself is live";
}

}  // namespace
