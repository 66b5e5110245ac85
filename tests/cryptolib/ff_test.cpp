// Field records, their operation tables and the element operations common
// to every field.
#include <gtest/gtest.h>
#include <string.h>

#include "CryptoTestContext.h"
#include "ff/ff.h"
#include "ff_test_support.h"
#include "z/z.h"

using namespace fftest;

namespace {

typedef std::vector<uint32_t> Element;
typedef CryptoStatus (*CreateFn)(FieldParams**, CryptoGlobalContext*);

struct FieldRecord {
    const char* name;
    CreateFn create;
    uint32_t tag;
    uint32_t words;
    uint32_t bits;
    const uint32_t* modulus;
    const char* curve;  // as OpenSSL names it
    bool isOrder;
};

const FieldRecord kRecords[] = {
    {"f163", ff_f2m163aParamsCreate, 0xA002, 6, 163, ff_f2m163Poly, "sect163k1", false},
    {"f283", ff_f2m283aParamsCreate, 0xA002, 9, 283, ff_f2m283Poly, "sect283k1", false},
    {"p256", ff_fp256aParamsCreate, 0xA001, 8, 256, ff_p256, "prime256v1", false},
    {"p384", ff_fp384aParamsCreate, 0xA001, 12, 384, ff_p384, "secp384r1", false},
    {"n163k1", ff_fp163k1OrderParamsCreate, 0xA001, 6, 163, ff_sect163k1Order, "sect163k1", true},
    {"n256r1", ff_fp256r1OrderParamsCreate, 0xA001, 8, 256, ff_secp256r1Order, "prime256v1", true},
    {"n283k1", ff_fp283k1OrderParamsCreate, 0xA001, 9, 281, ff_sect283k1Order, "sect283k1", true},
    {"n384r1", ff_fp384r1OrderParamsCreate, 0xA001, 12, 384, ff_secp384r1Order, "secp384r1", true},
};

void PrintTo(const FieldRecord& field, std::ostream* os)
{
    *os << field.name;
}

class FieldRecordTest : public CryptoContextTest, public testing::WithParamInterface<FieldRecord> {
};

TEST_P(FieldRecordTest, CreateFillsTheRecordAndDestroyReleasesIt)
{
    const FieldRecord& rec = GetParam();
    FieldParams* field = nullptr;
    ASSERT_EQ(0u, rec.create(&field, ctx()));
    ASSERT_NE(nullptr, field);
    EXPECT_EQ(rec.tag, field->tag);
    EXPECT_EQ(rec.words, field->words);
    EXPECT_EQ(rec.bits, field->bits);
    EXPECT_EQ(rec.modulus, field->modulus);
    EXPECT_EQ(0u, field->reserved);
    EXPECT_EQ(1u, field->allocated);

    // No slot is empty, whatever the field offers.
    void* slots[sizeof(FieldOps) / sizeof(void*)];
    static_assert(sizeof(FieldOps) == 21 * sizeof(void*), "21 operations");
    memcpy(slots, &field->ops, sizeof slots);
    for (size_t i = 0; i < 21; i++)
        EXPECT_NE(nullptr, slots[i]) << "slot " << i;
    EXPECT_EQ(ff_ConvertToOS, field->ops.ConvertToOS);

    EXPECT_EQ(0u, ff_paramsDestroy(&field, ctx()));
    EXPECT_EQ(nullptr, field);
    EXPECT_EQ(0u, ff_paramsDestroy(&field, ctx()));
}

// Out of memory leaves the caller's handle as it was.
TEST_P(FieldRecordTest, OutOfMemoryLeavesTheHandle)
{
    FieldParams sentinel;
    FieldParams* field = &sentinel;
    CryptoStatus st = RunOutOfMemorySweep([&] { return GetParam().create(&field, ctx()); },
                                          [&] { EXPECT_EQ(&sentinel, field); });
    ASSERT_EQ(0u, st);
    EXPECT_NE(&sentinel, field);
    ff_paramsDestroy(&field, ctx());
}

// A record that was not allocated (the constant one) is never freed.
TEST_F(CryptoContextTest, DestroyOfAConstantRecordOnlyNullsTheHandle)
{
    FieldParams copy = ff_fp256aField;
    FieldParams* field = &copy;
    EXPECT_EQ(0u, ff_paramsDestroy(&field, ctx()));
    EXPECT_EQ(nullptr, field);
    EXPECT_EQ(0u, allocator().Frees());
    EXPECT_EQ(ff_fp256aField.tag, copy.tag);
}

// The modulus has exactly the declared bit length (degree for a binary
// field), which ties `bits` to the constant.
TEST_P(FieldRecordTest, ModulusHasTheDeclaredLength)
{
    const FieldRecord& rec = GetParam();
    uint32_t top = rec.words - 1;
    while (top > 0 && rec.modulus[top] == 0)
        top--;
    uint32_t length = 32 * top;
    for (uint32_t v = rec.modulus[top]; v != 0; v >>= 1)
        length++;
    EXPECT_EQ(rec.tag == 0xA002 ? rec.bits + 1 : rec.bits, length);
}

#ifdef CORVANE_NATIVE_PEERS
// The constants against OpenSSL's explicit curve parameters.
TEST_P(FieldRecordTest, ModulusMatchesOpenSsl)
{
    const FieldRecord& rec = GetParam();
    bool found = false;
    for (const auto& c : ReferenceCases("curves")) {
        ASSERT_EQ(3u, c.size());
        if (c[0] != rec.curve)
            continue;
        found = true;
        Element expected = Words(rec.isOrder ? c[2] : c[1], rec.words);
        EXPECT_EQ(Hex(expected), Hex(rec.modulus, rec.words));
    }
    EXPECT_TRUE(found) << rec.curve;
}
#endif

// The operations a field does not have answer without harm.
TEST_P(FieldRecordTest, MissingOperationsFailCleanlyOrKeepTheirMeaning)
{
    const FieldRecord& rec = GetParam();
    FieldParams* f = nullptr;
    ASSERT_EQ(0u, rec.create(&f, ctx()));
    const uint32_t w = f->words;
    Element a(w, 0), r(w, 0);
    a[0] = 0x13;
    a[1] = 0x80000001;
    if (rec.tag == 0xA002) {
        Element before = a;
        f->ops.CarryRed(f, a.data());
        f->ops.BorrowRed(f, a.data());
        EXPECT_EQ(before, a);
        f->ops.Neg(f, a.data(), r.data());
        EXPECT_EQ(a, r);
        f->ops.Scl(f, a.data(), 3, r.data());
        EXPECT_EQ(a, r);
        f->ops.Scl(f, a.data(), 2, r.data());
        EXPECT_EQ(Element(w, 0), r);
    } else {
        Element before = a;
        EXPECT_EQ(FF_NO_TRACE, f->ops.Trace(f, a.data()));
        EXPECT_EQ(before, a);
        if (rec.isOrder) {
            EXPECT_EQ(0xFFFEu, f->ops.SqrRoot(f, a.data(), r.data(), nullptr));
        }
    }
    ff_paramsDestroy(&f, ctx());
}

TEST_P(FieldRecordTest, RedundantFormsOfOneValue)
{
    const FieldRecord& rec = GetParam();
    FieldParams* f = nullptr;
    ASSERT_EQ(0u, rec.create(&f, ctx()));
    const uint32_t w = f->words;
    Element mod(rec.modulus, rec.modulus + w);

    // The modulus itself is a stored zero; IsZero canonicalises it.
    Element z = mod;
    EXPECT_EQ(1, f->ops.IsZero(f, z.data()));
    EXPECT_EQ(Element(w, 0), z);

    // v and v + modulus (v + f in a binary field) are equal.
    Element v(w, 0), shifted = mod;
    v[0] = 5;
    v[1] = 7;
    f->ops.Add(f, shifted.data(), v.data(), shifted.data());
    Element vCopy = v, shiftedCopy = shifted;
    EXPECT_EQ(1, f->ops.IsEqual(f, v.data(), shifted.data()));
    EXPECT_EQ(vCopy, v);
    EXPECT_EQ(shiftedCopy, shifted);

    Element one = mod;
    one[0] ^= rec.tag == 0xA002 ? 1u : 0u;
    if (rec.tag == 0xA001) {
        uint32_t unit = 1;
        z_add(w, one.data(), 1, &unit, one.data());
    }
    EXPECT_EQ(1, f->ops.IsUnity(f, one.data()));
    ff_paramsDestroy(&f, ctx());
}

INSTANTIATE_TEST_SUITE_P(Fields, FieldRecordTest, testing::ValuesIn(kRecords),
                         [](const testing::TestParamInfo<FieldRecord>& info) {
                             return std::string(info.param.name);
                         });

TEST(FfCopy, OverlappingArraysCopyCorrectly)
{
    uint32_t buf[10];
    for (uint32_t i = 0; i < 10; i++)
        buf[i] = i + 1;
    ff_Copy8(nullptr, buf, buf + 1);  // destination above the source
    EXPECT_EQ((std::vector<uint32_t>{1, 1, 2, 3, 4, 5, 6, 7, 8, 10}), std::vector<uint32_t>(buf, buf + 10));
    for (uint32_t i = 0; i < 10; i++)
        buf[i] = i + 1;
    ff_Copy8(nullptr, buf + 2, buf + 1);  // destination below the source
    EXPECT_EQ((std::vector<uint32_t>{1, 3, 4, 5, 6, 7, 8, 9, 10, 10}), std::vector<uint32_t>(buf, buf + 10));
}

TEST(FfCompare, OrdersFromTheTopWord)
{
    const uint32_t a[3] = {0xFFFFFFFF, 0, 1};
    const uint32_t b[3] = {0, 1, 1};
    EXPECT_EQ(-1, ff_Compare(3, a, b));
    EXPECT_EQ(1, ff_Compare(3, b, a));
    EXPECT_EQ(0, ff_Compare(3, a, a));
    EXPECT_EQ(0, ff_Compare(0, a, b));
}

TEST(FfConvertToOS, LengthsOfTheSect163k1OrderField)
{
    const FieldParams* f = &ff_fp163k1OrderField;
    // n + 0x0102 in redundant form: the octets show the canonical 0x0102.
    Element a(ff_sect163k1Order, ff_sect163k1Order + 6);
    a[0] += 0x0102;
    uint8_t out[32];
    uint32_t length = 0;

    EXPECT_EQ(0xE119u, ff_ConvertToOS(f, nullptr, 1, &length, out));
    EXPECT_EQ(0xE122u, ff_ConvertToOS(f, a.data(), 1, nullptr, out));
    EXPECT_EQ(0u, ff_ConvertToOS(f, a.data(), 1, &length, nullptr));
    EXPECT_EQ(24u, length);
    length = 20;
    EXPECT_EQ(0xE12Au, ff_ConvertToOS(f, a.data(), 1, &length, out));
    EXPECT_EQ(ff_sect163k1Order[0] + 0x0102, a[0]) << "element touched on a failure";

    length = 21;
    memset(out, 0xEE, sizeof out);
    ASSERT_EQ(0u, ff_ConvertToOS(f, a.data(), 1, &length, out));
    EXPECT_EQ(21u, length);
    uint8_t padded[21] = {0};
    padded[19] = 0x01;
    padded[20] = 0x02;
    EXPECT_EQ(0, memcmp(padded, out, 21));
    EXPECT_EQ(0xEE, out[21]);

    length = 21;
    ASSERT_EQ(0u, f->ops.ConvertToOS(f, a.data(), 0, &length, out));
    EXPECT_EQ(2u, length);
    EXPECT_EQ(0x01, out[0]);
    EXPECT_EQ(0x02, out[1]);
}

TEST(FfTruncate, KeepsTheLeftmostBits)
{
    struct Case {
        uint32_t bits;
        uint32_t length;
        uint32_t expectedLength;
    };
    const Case cases[] = {
        {163, 20, 20},  // shorter than the order: unchanged
        {163, 32, 21},  // cut to 21 octets and shifted right by 5 bits
        {256, 40, 32},  // whole octets: only cut
        {256, 32, 32},
    };
    for (const Case& c : cases) {
        uint8_t digest[64];
        for (uint32_t i = 0; i < sizeof digest; i++)
            digest[i] = (uint8_t)(0xA5 + 37 * i);
        uint8_t original[64];
        memcpy(original, digest, sizeof digest);
        uint32_t length = c.length;
        osLSTruncate(c.bits, &length, digest);
        EXPECT_EQ(c.expectedLength, length) << c.bits << "/" << c.length;

        // The kept octets, read as a number, are the leading bits.
        uint32_t shift = c.length >= (c.bits + 7) / 8 ? (8 - c.bits % 8) % 8 : 0;
        for (uint32_t i = 0; i < length; i++) {
            uint32_t wide = ((i > 0 ? original[i - 1] : 0u) << 8) | original[i];
            EXPECT_EQ((uint8_t)(wide >> shift), digest[i]) << c.bits << " octet " << i;
        }
        for (uint32_t i = length; i < c.length; i++)
            EXPECT_EQ(0, digest[i]) << c.bits << " tail octet " << i;
    }
}

}  // namespace
