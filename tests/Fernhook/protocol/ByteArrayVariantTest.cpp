/*
 * Checks how CByteArrayVariant reads, holds, copies and writes counted byte arrays, in memory for
 * small values and in spill files for large ones. Tests build wire bytes from Header and
 * RandomBytes, feed them through an in-memory stream, and compare Written's output with the same
 * bytes. The fixture points the spill directory at the test root, and Files lists it so that a
 * test can see when a spill appears and when its owner removes it. Damaged input, missing files
 * and bad ranges are tried as well, mostly to show what state a failure leaves behind.
 */
#include "ByteArrayVariant.h"

#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ByteVectorStreams.h"
#include "DevicePath.h"
#include "FileText.h"
#include "GLogCapture.h"
#include "SyncProtoPeer.h"

namespace {

// The fixed seed makes a failure repeatable, since mt19937 yields the same sequence on every
// platform. Differing seeds keep one value's content from passing for another's.
std::string RandomBytes(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string bytes(n, '\0');
    for (char& c : bytes)
        c = static_cast<char>(rng() & 0xFF);
    return bytes;
}

// Builds the expected prefix independently of the class under test. Counts below 255 take one
// byte; from 255 on, a 255 marker is followed by the 32-bit count. The element size, 1, comes last
// and is left out for an empty array. Header(3) is 03 01, while Header(20001) takes 1 + 4 + 1 = 6
// bytes.
std::string Header(uint32_t count)
{
    CByteVectorOutputStream out;
    if (count < 255) {
        WriteUInt8(out, static_cast<uint8_t>(count));
    } else {
        WriteUInt8(out, 255);
        WriteUInt32(out, count);
    }
    if (count)
        WriteUInt8(out, 1);
    return out.Text();
}

std::string Written(const CByteArrayVariant& value)
{
    CByteVectorOutputStream out;
    value.write(out);
    return out.Text();
}

// Spill files go to the device's /var/tmp under the test root; every test
// starts and must end with it empty.
class ByteArrayTest : public testing::Test {
protected:
    void SetUp() override
    {
        dir_ = DevicePath("/var/tmp");
        ASSERT_EQ(system(("rm -rf " + dir_ + " && mkdir -p " + dir_).c_str()), 0);
    }
    // Runs after the test body's locals are destroyed, so values have already given up their files
    // by then. A test that creates plain files in the directory must unlink them itself.
    void TearDown() override { EXPECT_EQ(Files(), std::vector<std::string>{}); }

    // Returns names in directory order, which is unspecified, so a caller comparing several must
    // sort them. A directory that can't be opened gives an empty list, not an error.
    std::vector<std::string> Files() const
    {
        std::vector<std::string> names;
        if (DIR* d = opendir(dir_.c_str())) {
            while (dirent* e = readdir(d))
                if (e->d_name[0] != '.')
                    names.push_back(e->d_name);
            closedir(d);
        }
        return names;
    }

    // The position check shows that the reader stops exactly at the value's end: what follows on a
    // real stream belongs to the next value.
    void ReadInto(CByteArrayVariant& value, const std::string& wire, long piece = 0)
    {
        CByteVectorInputStream in(wire, piece);
        value.read(in);
        EXPECT_EQ(in.Position(), wire.size());
    }

    std::string dir_;
};

// The limit is inclusive: 20000 bytes stay in memory, and 20001 go to a file.
TEST_F(ByteArrayTest, MemoryUpToTheLimitFileBeyondIt)
{
    const std::string small = RandomBytes(20000, 1);
    CByteArrayVariant inMemory;
    ReadInto(inMemory, Header(20000) + small);
    EXPECT_NE(inMemory.getData(), nullptr);
    EXPECT_TRUE(inMemory.getFileName().empty());
    EXPECT_EQ(Written(inMemory), Header(20000) + small);
    EXPECT_TRUE(Files().empty());

    const std::string big = RandomBytes(20001, 2);
    {
        CByteArrayVariant spilled;
        CByteVectorInputStream in(Header(20001) + big);
        spilled.read(in);
        // A large value must arrive in bounded pieces, never as one read of the announced count.
        for (size_t i = 0; i < in.ReadSizes().size(); ++i)
            EXPECT_LE(in.ReadSizes()[i], CByteArrayVariant::kChunk) << i;
        EXPECT_EQ(spilled.getData(), nullptr);
        ASSERT_EQ(Files().size(), 1u);
        EXPECT_EQ(spilled.getFileName(), dir_ + "/" + Files()[0]);
        // A spill's name is "mg" plus six generated characters, eight in all. The start-up sweep
        // recognises files by this shape, so the two must change together.
        EXPECT_EQ(Files()[0].substr(0, 2), "mg");
        EXPECT_EQ(Files()[0].size(), 8u);
        EXPECT_EQ(ReadFileText(spilled.getFileName()), big);
        EXPECT_EQ(spilled.toString(), "[ ByteArray: c=20001 file= " + spilled.getFileName() + " ]");
        // The size is that of the wire form, header included, not the payload alone.
        EXPECT_EQ(spilled.getSize(), 6 + 20001);
        EXPECT_EQ(Written(spilled), Header(20001) + big);
        int32_t length = 0;
        std::unique_ptr<unsigned char[]> all = spilled.allocBuf(length);
        ASSERT_EQ(length, 20001);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(all.get()), 20001), big);
    }
    EXPECT_TRUE(Files().empty());  // the value took its file with it
}

TEST_F(ByteArrayTest, SmallValuesAndTheirDumps)
{
    EXPECT_EQ(HexOf(Written(CByteArrayVariant())), "00");
    const unsigned char three[] = {9, 8, 7};
    CByteArrayVariant value(three, 3);
    EXPECT_EQ(HexOf(Written(value)), "0301090807");
    EXPECT_EQ(value.getSize(), 5);
    EXPECT_EQ(value[2], 7);
    // Index 3 equals the count and is the first one out of range.
    EXPECT_THROW(value[3], std::exception);
    const unsigned char text[] = {0x41, 0x0A};
    // The dump shows 0x41 as its character and 0x0A as unpadded hex, each followed by a space,
    // which gives 'A a '.
    EXPECT_EQ(CByteArrayVariant(text, 2).toString(), "[ ByteArray: c=2 d='A a ']");
    EXPECT_EQ(CByteArrayVariant().toString(), "[ ByteArray: c=0 d='']");
    EXPECT_TRUE(CByteArrayVariant(three, 3) == value);
    EXPECT_TRUE(CByteArrayVariant(text, 2) != value);

    // The protocol peer encodes and decodes the same value, so an error shared by this class's
    // reader and writer would still show. The 5 in its answer matches the five wire bytes 03 01 09
    // 08 07.
    const std::vector<std::string> answers = RunSyncProto({
        "{\"op\":\"encode\",\"kind\":\"bytes\",\"data_hex\":\"090807\"}",
        "{\"op\":\"decode\",\"kind\":\"bytes\",\"hex\":\"" + HexOf(Written(value)) + "\"}",
    });
    EXPECT_EQ(answers, (std::vector<std::string>{"ok 0301090807", "ok 5 090807"}));
}

TEST_F(ByteArrayTest, FileListWritesTheJoinedFiles)
{
    WriteFileText(dir_ + "/../one", "abc");
    WriteFileText(dir_ + "/../two", "defg");
    CByteArrayVariant list;
    // The count is set separately from the list; here it is the files' total, 3 + 4 = 7. The files
    // lie beside the spill directory, so TearDown doesn't count them.
    list.setFileList({dir_ + "/../one", dir_ + "/../two"});
    list.setCount(7);
    EXPECT_EQ(Written(list), Header(7) + "abcdefg");
    EXPECT_EQ(list.toString(), "[ ByteArray: c=7 filecount = 2 ]");
    CByteArrayVariant copy(list);
    EXPECT_EQ(copy.getFileList(), list.getFileList());
    // Starts at a nonzero value to prove that allocBuf resets the length when it returns no
    // buffer.
    int32_t length = 5;
    EXPECT_EQ(list.allocBuf(length), nullptr);
    EXPECT_EQ(length, 0);

    // Shorter than the count: what was there is written, then the failure.
    list.setCount(9);
    // The header promising 9 bytes is already out when the files end after 7, so after this
    // exception the output stream holds an incomplete value.
    CByteVectorOutputStream out;
    EXPECT_THROW(list.write(out), std::exception);
    EXPECT_EQ(out.Text(), Header(9) + "abcdefg");
    EXPECT_EQ(ReadFileText(dir_ + "/../one"), "abc");  // never the value's to remove
}

TEST_F(ByteArrayTest, CopyOfASpillIsAHardLinkThatOutlivesTheSource)
{
    const std::string big = RandomBytes(30000, 3);
    std::unique_ptr<CByteArrayVariant> source(new CByteArrayVariant());
    ReadInto(*source, Header(30000) + big);
    std::unique_ptr<CByteArrayVariant> copy(new CByteArrayVariant(*source));
    ASSERT_FALSE(copy->getFileName().empty());
    EXPECT_NE(copy->getFileName(), source->getFileName());
    EXPECT_EQ(copy->getFileName().substr(dir_.size() + 1, 7), "mg_copy");
    struct stat st;
    ASSERT_EQ(stat(copy->getFileName().c_str(), &st), 0);
    // Two links mean that both names share one file's data and nothing was duplicated. Destroying
    // the source removes just its own name, and the data lives on through the copy's.
    EXPECT_EQ(st.st_nlink, 2u);
    const std::string sourceName = source->getFileName();
    source.reset();
    EXPECT_NE(access(sourceName.c_str(), F_OK), 0);
    EXPECT_EQ(Written(*copy), Header(30000) + big);

    // Assignment from memory replaces the linked file, which goes.
    const unsigned char one[] = {1};
    *copy = CByteArrayVariant(one, 1);
    EXPECT_TRUE(Files().empty());
    copy.reset();
}

TEST_F(ByteArrayTest, FailedLinkThrowsAndTheSourceKeepsItsFile)
{
    CByteArrayVariant source;
    ReadInto(source, Header(20001) + RandomBytes(20001, 4));
    CByteArrayVariant other;
    other.setFileName(dir_ + "/mgGONE00");  // a spill file someone removed
    other.setCount(20001);
    // The copy needs a file to link to, so a missing spill fails at once in both the constructor
    // and the assignment, not later on writing.
    EXPECT_THROW(CByteArrayVariant copy(other), std::exception);
    CByteArrayVariant target;
    EXPECT_THROW(target = other, std::exception);
    EXPECT_EQ(target.getCount(), 0);
    other.setFileName("");
    EXPECT_EQ(access(source.getFileName().c_str(), F_OK), 0);
}

TEST_F(ByteArrayTest, WriteToFileChecksTheRange)
{
    const std::string bytes = RandomBytes(100, 5);
    CByteArrayVariant memory(reinterpret_cast<const unsigned char*>(bytes.data()), 100);
    const std::string target = dir_ + "/../target";
    // Offset 10 plus length 90 ends exactly at the count of 100, the largest range allowed; 91 is
    // the first to fail.
    EXPECT_EQ(memory.writeToFile(target, 10, 90), 0);
    EXPECT_EQ(ReadFileText(target), bytes.substr(10));
    // The INT32_MAX entries overflow a 32-bit sum of offset and length, so the range check can't
    // rely on such a sum.
    struct { int32_t offset; int32_t length; } bad[] = {
        {10, 91}, {-1, 5}, {5, -1}, {INT32_MAX, INT32_MAX}, {1, INT32_MAX}};
    for (const auto& b : bad) {
        WriteFileText(target, "old");
        EXPECT_THROW(memory.writeToFile(target, b.offset, b.length), std::exception) << b.offset;
        // The old content is gone even though the range was refused: callers must not expect the
        // target to survive a failed call.
        EXPECT_EQ(ReadFileText(target), "");
    }

    const std::string big = RandomBytes(25000, 6);
    CByteArrayVariant spilled;
    ReadInto(spilled, Header(25000) + big);
    EXPECT_EQ(spilled.writeToFile(target, 24000, 1000), 0);
    EXPECT_EQ(ReadFileText(target), big.substr(24000));
    EXPECT_THROW(spilled.writeToFile(target, 24000, 1001), std::exception);
    // The file gives out before the range does.
    ASSERT_EQ(truncate(spilled.getFileName().c_str(), 24500), 0);
    // The range still fits the count of 25000, so the check passes, but only 500 of the 1000 bytes
    // exist. This failure is reported as -1 where a bad range throws; callers have to handle both.
    EXPECT_EQ(spilled.writeToFile(target, 24000, 1000), -1);
    unlink(target.c_str());
}

TEST_F(ByteArrayTest, SpillShortenedOrRemovedOutsideIsAnError)
{
    CByteArrayVariant value;
    ReadInto(value, Header(20500) + RandomBytes(20500, 7));
    ASSERT_EQ(truncate(value.getFileName().c_str(), 100), 0);
    CByteVectorOutputStream out;
    EXPECT_THROW(value.write(out), std::exception);
    int32_t length = 0;
    EXPECT_THROW(value.allocBuf(length), std::exception);
    unlink(value.getFileName().c_str());
    CByteVectorOutputStream out2;
    EXPECT_THROW(value.write(out2), std::exception);
    // With the spill gone not even the header is written, unlike a file list that turns out too
    // short.
    EXPECT_EQ(out2.Size(), 0u);
}

TEST_F(ByteArrayTest, BadInputKeepsNothing)
{
    GLogCapture log;
    struct { std::string name; std::string wire; } cases[] = {
        {"count -1", BytesOfHex("ffffffffff01") + std::string(10, 'x')},
        {"count 0x7FFFFFFF", BytesOfHex("ffffffff7f01") + std::string(10, 'x')},
        {"spill cut at 15000 of 30000", Header(30000) + RandomBytes(15000, 8)},
        {"memory cut", Header(100) + RandomBytes(50, 9)},
        {"element size 2", BytesOfHex("0302") + "abc"},
    };
    for (const auto& c : cases) {
        CByteArrayVariant value;
        // The same value is read into again after its first failure, so a failed read must leave
        // it empty and reusable. The piece size of 1000 makes the cut fall after several short
        // reads, when part of a spill may already be on disk.
        for (long piece : {0L, 1000L}) {
            CByteVectorInputStream in(c.wire, piece);
            EXPECT_THROW(value.read(in), std::exception) << c.name;
            EXPECT_EQ(value.getCount(), 0) << c.name;
            EXPECT_TRUE(value.getFileName().empty()) << c.name;
            EXPECT_TRUE(Files().empty()) << c.name;
        }
    }
    // Ten failed reads, five cases with two piece sizes, log just these two warnings.
    EXPECT_EQ(log.At(G_LOG_LEVEL_WARNING),
              (std::vector<std::string>{"Error.. Invalid Variant \n", "Error.. Invalid Variant \n"}));

    // Cut at every offset of a small value.
    const std::string wire = Header(5) + "hello";
    // The seven wire bytes are cut to lengths 0 to 6, covering an empty stream, a missing element
    // size and a partial payload.
    for (size_t cut = 0; cut < wire.size(); ++cut) {
        CByteArrayVariant value;
        CByteVectorInputStream in(wire.substr(0, cut));
        EXPECT_THROW(value.read(in), std::exception) << cut;
    }
}

TEST_F(ByteArrayTest, UnwritableSpillDirectoryFailsTheRead)
{
    // A plain file in the directory's place makes creating a spill fail even for root, whom
    // permission bits would not stop.
    ASSERT_EQ(rmdir(dir_.c_str()), 0);
    WriteFileText(dir_, "not a directory");
    CByteArrayVariant value;
    CByteVectorInputStream in(Header(20001) + RandomBytes(20001, 10));
    EXPECT_THROW(value.read(in), std::exception);
    EXPECT_EQ(value.getCount(), 0);
    unlink(dir_.c_str());
    mkdir(dir_.c_str(), 0755);
}

TEST_F(ByteArrayTest, ReadingAgainRemovesTheOldSpill)
{
    CByteArrayVariant value;
    ReadInto(value, Header(20001) + RandomBytes(20001, 11));
    const std::string first = value.getFileName();
    ReadInto(value, Header(20002) + RandomBytes(20002, 12));
    EXPECT_NE(access(first.c_str(), F_OK), 0);
    // One file remains, the second value's; the first spill went when the value was read again.
    EXPECT_EQ(Files().size(), 1u);
    const unsigned char one[] = {1};
    value.set_data(one, 1);
    EXPECT_TRUE(Files().empty());
}

TEST_F(ByteArrayTest, StartUpSweepRemovesLeftSpills)
{
    for (const char* name : {"mgAbC123", "mg_copyZZ9a0b", "mg_copyXXXXXX"})
        WriteFileText(dir_ + "/" + name, "left by a killed process");
    // Near misses: "mgshort" has one character too few and "mgAbC123.bak" has a suffix. "mg_copy1"
    // is as long as a spill's name, so length and prefix alone can't decide.
    for (const char* name : {"mgshort", "mg_copy1", "notes.txt", "mgAbC123.bak"})
        WriteFileText(dir_ + "/" + name, "kept");
    EXPECT_EQ(SweepSpillFiles(), 3);
    std::vector<std::string> left = Files();
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"mgAbC123.bak", "mg_copy1", "mgshort", "notes.txt"}));
    for (const std::string& name : left)
        unlink((dir_ + "/" + name).c_str());
}

}  // namespace
