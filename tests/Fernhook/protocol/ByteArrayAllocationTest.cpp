// Data from the wire costs memory only as it arrives: every allocation is
// counted while a 5 MiB byte array or a 24 MiB text is read and written
// back, and while values and lists announcing huge counts are read.
#include "ByteArrayVariant.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <functional>
#include <new>
#include <string>
#include <vector>

#include "ByteVectorStreams.h"
#include "Change.h"
#include "DevicePath.h"
#include "FolderInfo.h"
#include "TextFile.h"
#include "VariantFactory.h"
#include "WireFormat.h"

namespace {

size_t g_allocated = 0;
bool g_counting = false;

// Counts and checks what is written without holding it.
class SummingOutputStream : public CMGOutputStream {
public:
    DSRESULT Write(unsigned char byte) override { return Write(&byte, 1); }
    DSRESULT Write(const void* data, long len) override
    {
        const unsigned char* bytes = static_cast<const unsigned char*>(data);
        for (long i = 0; i < len; ++i)
            sum_ = sum_ * 31 + bytes[i];
        size_ += static_cast<size_t>(len);
        return 0;
    }
    bool CanWriteMore() override { return true; }
    int32_t GetOwnerTag() const override { return 0; }

    uint64_t sum_ = 0;
    size_t size_ = 0;
};

}  // namespace

// The replacements pair malloc with free themselves, which the compiler's
// new/delete pairing check cannot see.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(size_t size)
{
    if (g_counting)
        g_allocated += size;
    if (void* p = malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

void operator delete(void* p) noexcept
{
    free(p);
}

void operator delete(void* p, size_t) noexcept
{
    free(p);
}

// The value is read directly or, with its type code, through the factory.
void CheckFiveMebibytes(bool throughFactory)
{
    const std::string dir = DevicePath("/var/tmp");
    ASSERT_EQ(system(("mkdir -p " + dir).c_str()), 0);
    const uint32_t count = 5u << 20;
    std::string wire = {'\xFF', static_cast<char>(count & 0xFF), static_cast<char>((count >> 8) & 0xFF),
                        static_cast<char>((count >> 16) & 0xFF), static_cast<char>(count >> 24), '\x01'};
    wire.resize(6 + count, '\0');
    for (size_t i = 6; i < wire.size(); ++i)
        wire[i] = static_cast<char>(i * 7);
    if (throughFactory)
        wire.insert(0, std::string("\x11\x20", 2));
    SummingOutputStream expected;
    expected.Write(wire.data(), static_cast<long>(wire.size()));

    CByteVectorInputStream in(wire);
    std::string().swap(wire);
    std::unique_ptr<CVariant> value;
    SummingOutputStream out;
    g_allocated = 0;
    g_counting = true;
    if (throughFactory) {
        value = ReadVariant(in, 0);
        WriteVariant(out, *value);
    } else {
        value.reset(new CByteArrayVariant());
        value->read(in);
        value->write(out);
    }
    g_counting = false;
    EXPECT_LE(g_allocated, 64u * 1024);
    EXPECT_EQ(out.size_, expected.size_);
    EXPECT_EQ(out.sum_, expected.sum_);
    ASSERT_EQ(value->getType(), VariantType::ByteArray);
    EXPECT_FALSE(static_cast<CByteArrayVariant*>(value.get())->getFileName().empty());
}

TEST(ByteArrayAllocationTest, FiveMebibytesCostAtMost64KiB)
{
    CheckFiveMebibytes(false);
}

TEST(ByteArrayAllocationTest, FiveMebibytesThroughTheFactory)
{
    CheckFiveMebibytes(true);
}

// A count from the wire buys no memory before its elements arrive.
TEST(ByteArrayAllocationTest, HugeCountsWithTenBytesBehindThem)
{
    ASSERT_EQ(system(("mkdir -p " + DevicePath("/var/tmp")).c_str()), 0);
    const struct { const char* code; char size; } arrays[] = {
        {"\x02\x20", 2}, {"\x03\x20", 4}, {"\x05\x20", 8}, {"\x07\x20", 8},
        {"\x08\x20", '\xFF'}, {"\x0B\x20", 2}, {"\x11\x20", 1}};
    for (const auto& a : arrays) {
        std::string wire(a.code, 2);
        wire += std::string("\xFF\xFF\xFF\xFF\x7F", 5) + a.size + std::string(10, '\x01');
        CByteVectorInputStream in(wire);
        g_allocated = 0;
        g_counting = true;
        EXPECT_THROW(ReadVariant(in, 0), std::exception) << static_cast<int>(a.code[0]);
        g_counting = false;
        EXPECT_LE(g_allocated, 64u * 1024) << static_cast<int>(a.code[0]);
    }
}

// The same for the counted lists and maps of the commands.
TEST(ByteArrayAllocationTest, HugeListCountsWithTenBytesBehindThem)
{
    const std::string wire = std::string("\xFF\xFF\xFF\x7F", 4) + std::string(10, '\x01');
    const std::vector<std::function<void(CMGInputStream&)>> readers = {
        [](CMGInputStream& in) { LiteArray<FolderInfo>().read(in); },
        [](CMGInputStream& in) { LiteArray<Change>().read(in); },
        [](CMGInputStream& in) { LiteArray<CStringVariant>(2).read(in); },
        [](CMGInputStream& in) { LiteMap<std::string>(4, 1, 0).read(in); },
    };
    for (size_t i = 0; i < readers.size(); ++i) {
        CByteVectorInputStream in(wire);
        g_allocated = 0;
        g_counting = true;
        EXPECT_THROW(readers[i](in), std::exception) << i;
        g_counting = false;
        EXPECT_LE(g_allocated, 64u * 1024) << i;
    }
}

// A batch of changes is held, not copied, as it is read: four records with
// 1 MiB bodies cost the bodies' growth as they arrive (twice their bytes)
// and no copy of a record as the list grows.
TEST(ByteArrayAllocationTest, ChangesWithLargeBodiesAreNotCopiedAsTheListGrows)
{
    ASSERT_EQ(system(("mkdir -p " + DevicePath("/var/tmp")).c_str()), 0);
    const size_t kBody = 1u << 20;
    const int kChanges = 4;
    LiteArray<Change> changes;
    for (int i = 0; i < kChanges; ++i) {
        std::unique_ptr<Record> record(new Record());
        record->setKey(std::to_string(i));
        record->setField(158, std::unique_ptr<CVariant>(new CStringVariant(std::string(kBody, 'a' + i), 0)));
        Change change;
        change.setOperationType(Change::RECORD);
        change.setRecord(std::move(record));
        changes.add(change);
    }
    CByteVectorOutputStream out;
    changes.write(out);
    CByteVectorInputStream in(out.Bytes());

    LiteArray<Change> read;
    g_allocated = 0;
    g_counting = true;
    read.read(in);
    g_counting = false;
    EXPECT_LE(g_allocated, 3 * kBody * kChanges);
    ASSERT_EQ(read.size(), static_cast<size_t>(kChanges));
    for (int i = 0; i < kChanges; ++i) {
        const CVariant* body = read[i].getRecord() != nullptr ? read[i].getRecord()->getField(158) : nullptr;
        ASSERT_NE(body, nullptr) << i;
        EXPECT_EQ(static_cast<const CStringVariant*>(body)->getString(), std::string(kBody, 'a' + i)) << i;
    }
}

// A long text (a mail body) costs the read's piece, never its length: it
// goes to its spill file as it arrives and is written back from there. The
// text's wire form is as long as it is; what reading and writing it back
// allocate stays within 4 MiB.
struct LongTextCase {
    const char* name;
    std::string unit;
    size_t units;
    long maxPiece;
};

class LongTextAllocationTest : public testing::TestWithParam<LongTextCase> {};

TEST_P(LongTextAllocationTest, ReadAndWrittenBackWithinTheReadPiece)
{
    const LongTextCase& c = GetParam();
    ASSERT_EQ(system(("mkdir -p " + DevicePath("/var/tmp")).c_str()), 0);
    std::string text;
    text.reserve(c.unit.size() * c.units);
    for (size_t i = 0; i < c.units; ++i)
        text += c.unit;
    std::string wire;
    {
        CByteVectorOutputStream out;
        WriteVariant(out, CStringVariant(text, 0));
        wire = out.Text();
    }
    std::string().swap(text);
    SummingOutputStream expected;
    expected.Write(wire.data(), static_cast<long>(wire.size()));

    CByteVectorInputStream in(wire, c.maxPiece);
    std::string().swap(wire);
    std::unique_ptr<CVariant> value;
    SummingOutputStream out;
    g_allocated = 0;
    g_counting = true;
    value = ReadVariant(in, 0);
    const int size = value->getSize();
    WriteVariant(out, *value);
    const std::string logged = value->toString();
    g_counting = false;
    EXPECT_LE(g_allocated, 4u << 20);
    EXPECT_EQ(out.size_, expected.size_);
    EXPECT_EQ(out.sum_, expected.sum_);
    EXPECT_EQ(static_cast<size_t>(size) + 2, expected.size_);
    EXPECT_LE(logged.size(), CStringVariant::kLogBytes + 32);
    ASSERT_EQ(value->getType(), VariantType::String);
    EXPECT_NE(static_cast<CStringVariant*>(value.get())->getFile(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, LongTextAllocationTest,
    testing::Values(LongTextCase{"AsciiInWholeReads", "mail body ", 2400000, 0},
                    LongTextCase{"ThreeByteCharactersInOddReads", "\xE2\x82\xAC", 8000000, 4093},
                    LongTextCase{"FourByteCharactersInShortReads", "a\xF0\x9F\x98\x80", 4000000, 1000}),
    [](const testing::TestParamInfo<LongTextCase>& info) { return std::string(info.param.name); });

// A long body going out is written from its file as it reads.
TEST(LongTextAllocationTest, ABodyFileGoesOutAsItReads)
{
    const std::string path = DevicePath("/var/tmp") + "/long-body";
    ASSERT_EQ(system(("mkdir -p " + DevicePath("/var/tmp")).c_str()), 0);
    std::string text;
    for (int i = 0; text.size() < (24u << 20); ++i)
        text += "Zeile " + std::to_string(i) + " mit \xC3\xBC\n";
    {
        FILE* file = fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(fwrite(text.data(), 1, text.size(), file), text.size());
        ASSERT_EQ(fclose(file), 0);
    }
    SummingOutputStream expected;
    {
        CByteVectorOutputStream wire;
        WriteUtf8String(wire, text);
        expected.Write(wire.Bytes().data(), static_cast<long>(wire.Size()));
    }
    std::string().swap(text);
    SummingOutputStream out;
    g_allocated = 0;
    g_counting = true;
    {
        CStringVariant body;
        body.setFile(CTextFile::Open(path));
        ASSERT_NE(body.getFile(), nullptr);
        body.write(out);
    }
    g_counting = false;
    unlink(path.c_str());
    EXPECT_LE(g_allocated, 256u * 1024);
    EXPECT_EQ(out.size_, expected.size_);
    EXPECT_EQ(out.sum_, expected.sum_);
}
