#include "ChangeCache.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "ChangeCacheObjStore.h"
#include "ChildProcess.h"
#include "GLogCapture.h"
#include "KillPoint.h"
#include "StoreFixture.h"

namespace {

typedef CChangeCache::KeyList Keys;
typedef CChangeCache::UpdatedList Updates;

class ChangeCacheTest : public StoreTest {
protected:
    // What the independent reader makes of the cache's one stored record.
    static std::string PeerRead(const std::string& store)
    {
        std::set<std::string> files = Files(store);
        if (files.size() != 1)
            return "<" + std::to_string(files.size()) + " records>";
        return Peer("read '" + StoreDirectory(store) + "/" + *files.begin() + "'");
    }

    // A record written by the independent writer under the given name.
    static void PeerWrite(const std::string& store, const std::string& json, const char* name = "a00000")
    {
        mkdir(DevicePath("/home/user/.corvaned/qxm").c_str(), 0775);
        mkdir(StoreDirectory(store).c_str(), 0775);
        EXPECT_EQ(Peer("write '" + StoreDirectory(store) + "/" + name + "' '" + json + "'"), "");
    }

    static std::string Peer(const std::string& arguments)
    {
        std::string command = std::string(CORVANE_PYTHON) + " " + CORVANE_CHANGECACHE_PEER + " " + arguments;
        FILE* pipe = popen(command.c_str(), "r");
        if (pipe == nullptr)
            return "<no peer>";
        std::string out;
        char buffer[4096];
        while (size_t n = fread(buffer, 1, sizeof buffer, pipe))
            out.append(buffer, n);
        if (pclose(pipe) != 0)
            return "<peer failed: " + out + ">";
        if (!out.empty() && out.back() == '\n')
            out.pop_back();
        return out;
    }

    static void Fill(CChangeCache& cache)
    {
        cache.AddInserted("11");
        cache.AddInserted("12");
        cache.AddDeleted("3");
        cache.AddUpdated("42", 168);
        cache.AddTouched("9");
    }

    static std::string Lists(const CChangeCache& cache)
    {
        Keys inserted, deleted, touched;
        Updates updated;
        cache.GetInserted(inserted);
        cache.GetDeleted(deleted);
        cache.GetTouched(touched);
        cache.GetUpdated(updated);
        std::string text;
        for (const auto* list : {&inserted, &deleted, &touched}) {
            text += "[";
            for (const std::string& key : *list)
                text += key + ";";
            text += "]";
        }
        text += "[";
        for (const auto& entry : updated)
            text += entry.first + "=" + std::to_string(entry.second) + ";";
        return text + "]";
    }
};

// ---- What is written, as the independent reader sees it ----

struct WrittenCase {
    const char* label;
    int folderType;
    const char* folder;
    const char* name;
    void (*fill)(CChangeCache&);
    const char* store;
    const char* record;
};

void PrintTo(const WrittenCase& c, std::ostream* os)
{
    *os << c.label;
}

class WrittenRecordTest : public ChangeCacheTest, public testing::WithParamInterface<WrittenCase> {};

TEST_P(WrittenRecordTest, IndependentReaderSeesTheLists)
{
    const WrittenCase& c = GetParam();
    CChangeCache cache(nullptr, c.folderType, c.folder, c.name);
    c.fill(cache);
    ASSERT_TRUE(cache.Save());
    EXPECT_EQ(PeerRead(c.store), c.record);

    // The size announced before writing is the size written.
    std::set<std::string> files = Files(c.store);
    ASSERT_EQ(files.size(), 1u);
    std::string bytes = ReadFileText(StoreDirectory(c.store) + "/" + *files.begin());
    CChangeCacheEntries entries(cache);
    EXPECT_EQ(entries.GetWriteSize(), static_cast<long>(bytes.size()) - 1);

    // And a cache made after a restart reads the lists back.
    CChangeCache back(nullptr, c.folderType, c.folder, c.name);
    ASSERT_TRUE(back.LoadCache());
    EXPECT_EQ(Lists(back), Lists(cache));
}

INSTANTIATE_TEST_SUITE_P(
    Records, WrittenRecordTest,
    testing::Values(
        WrittenCase{"Empty", 6, "Inbox", "ROLLBACK", [](CChangeCache&) {}, "ChangeCache_6InboxROLLBACK",
                    R"({"inserted":[],"deleted":[],"updated":[],"touched":[]})"},
        WrittenCase{"AllLists", 6, "Inbox", "ROLLBACK",
                    [](CChangeCache& c) {
                        c.AddInserted("11");
                        c.AddInserted("11");
                        c.AddDeleted("3");
                        c.AddUpdated("42", 168);
                        c.AddUpdated("7", -1);
                        c.AddTouched("9");
                    },
                    "ChangeCache_6InboxROLLBACK",
                    R"({"inserted":["11","11"],"deleted":["3"],"updated":[[168,"42"],[-1,"7"]],"touched":["9"]})"},
        WrittenCase{"FolderWithSlash", 2, "Sent/Old", "CHANGENOTIF", [](CChangeCache& c) { c.AddDeleted(""); },
                    "ChangeCache_2Sent!OldCHANGENOTIF",
                    R"({"inserted":[],"deleted":[""],"updated":[],"touched":[]})"}),
    [](const testing::TestParamInfo<WrittenCase>& info) { return info.param.label; });

TEST_F(ChangeCacheTest, EmptyListsAreFourZeroCountsAndAnUpdateIsFieldThenKey)
{
    CChangeCache empty(nullptr, 6, "Inbox", "ROLLBACK");
    ASSERT_TRUE(empty.Save());
    std::set<std::string> files = Files("ChangeCache_6InboxROLLBACK");
    ASSERT_EQ(files.size(), 1u);
    const std::string path = StoreDirectory("ChangeCache_6InboxROLLBACK") + "/" + *files.begin();
    EXPECT_EQ(ReadFileText(path), std::string("\x06") + std::string(16, '\0'));

    CChangeCache one(nullptr, 6, "Inbox", "ROLLBACK");
    one.AddUpdated("42", 168);
    ASSERT_TRUE(one.Save());
    EXPECT_EQ(ReadFileText(path), std::string("\x06" "\0\0\0\0" "\0\0\0\0" "\0\0\0\x01" "\0\0\0\xA8" "\0\x02" "42"
                                              "\0\0\0\0",
                                              25));
    CChangeCache back(nullptr, 6, "Inbox", "ROLLBACK");
    ASSERT_TRUE(back.LoadCache());
    EXPECT_EQ(Lists(back), "[][][][42=168;]");
}

// ---- What the independent writer wrote, loaded ----

TEST_F(ChangeCacheTest, LoadsRecordsOfTheIndependentWriter)
{
    PeerWrite("ChangeCache_6InboxROLLBACK",
              R"({"inserted":["5","6"],"deleted":["1"],"updated":[[155,"5"],[-2,"6"]],"touched":["8","8"]})");
    CChangeCache cache(nullptr, 6, "Inbox", "ROLLBACK");
    ASSERT_TRUE(cache.LoadCache());
    EXPECT_EQ(Lists(cache), "[5;6;][1;][8;8;][5=155;6=-2;]");
    std::vector<std::vector<std::string>> texts{{"kept"}};
    cache.GetUpdatedAsTexts(texts);
    EXPECT_EQ(texts, (std::vector<std::vector<std::string>>{{"kept"}, {"5", "155"}, {"6", "-2"}}));

    // A record that ends after the updated entries has no touched keys.
    PeerWrite("ChangeCache_6InboxROLLBACK", R"({"inserted":[],"deleted":["1"],"updated":[],"touched":null})");
    cache.AddTouched("stale");
    ASSERT_TRUE(cache.LoadCache());
    EXPECT_EQ(Lists(cache), "[][1;][][]");
}

// ---- Records that are not whole ----

struct BadRecord {
    const char* label;
    std::string content;  // after the format byte
};

void PrintTo(const BadRecord& c, std::ostream* os)
{
    *os << c.label;
}

class BadRecordTest : public ChangeCacheTest, public testing::WithParamInterface<BadRecord> {};

TEST_P(BadRecordTest, LoadFailsEmptyAndTheRecordIsDeleted)
{
    const std::string store = "ChangeCache_6InboxROLLBACK";
    mkdir(DevicePath("/home/user/.corvaned/qxm").c_str(), 0775);
    mkdir(StoreDirectory(store).c_str(), 0775);
    WriteFileText(StoreDirectory(store) + "/b00000", "\x06" + GetParam().content);

    CChangeCache cache(nullptr, 6, "Inbox", "ROLLBACK");
    Fill(cache);
    EXPECT_FALSE(cache.LoadCache());
    EXPECT_EQ(Lists(cache), "[][][][]");
    EXPECT_TRUE(Files(store).empty());
}

const std::string kZero("\0\0\0\0", 4);

INSTANTIATE_TEST_SUITE_P(
    Records, BadRecordTest,
    testing::Values(BadRecord{"NoContent", ""}, BadRecord{"CutInACount", std::string("\0\0\0", 3)},
                    BadRecord{"CutInAKey", std::string("\0\0\0\x01\0\x02" "4", 7)},
                    BadRecord{"NoDeletedCount", kZero},
                    BadRecord{"NegativeCount", "\xFF\xFF\xFF\xFF"},
                    BadRecord{"OversizedCount", std::string("\x7F\xFF\xFF\xFF\0\x01x", 7)},
                    BadRecord{"NegativeUpdatedCount", kZero + kZero + "\x80\0\0\0"},
                    BadRecord{"NegativeTouchedCount", kZero + kZero + kZero + "\xFF\xFF\xFF\xFE"},
                    BadRecord{"KeyLengthPastTheEnd", std::string("\0\0\0\x01\xFF\xFF" "ab", 8)},
                    BadRecord{"FieldBeyondSixteenBits",
                              kZero + kZero + std::string("\0\0\0\x01\0\x01\0\0\0\x01" "1", 11) + kZero},
                    BadRecord{"CutInTouchedKeys", kZero + kZero + kZero + std::string("\0\0\0\x02\0\0", 6)}),
    [](const testing::TestParamInfo<BadRecord>& info) { return info.param.label; });

// ---- Keeping one record ----

TEST_F(ChangeCacheTest, SaveTwiceKeepsOneRecordAndClearWithoutStoreKeepsIt)
{
    const std::string store = "ChangeCache_6InboxROLLBACK";
    CChangeCache cache(nullptr, 6, "Inbox", "ROLLBACK");
    Fill(cache);
    ASSERT_TRUE(cache.Save());
    std::set<std::string> first = Files(store);
    cache.AddDeleted("4");
    ASSERT_TRUE(cache.Save());
    EXPECT_EQ(Files(store), first);
    EXPECT_EQ(PeerRead(store), R"({"inserted":["11","12"],"deleted":["3","4"],"updated":[[168,"42"]],"touched":["9"]})");

    EXPECT_TRUE(cache.Clear(false));
    EXPECT_EQ(Lists(cache), "[][][][]");
    EXPECT_EQ(Files(store), first);
    ASSERT_TRUE(cache.LoadCache());
    EXPECT_EQ(Lists(cache), "[11;12;][3;4;][9;][42=168;]");

    EXPECT_TRUE(cache.Clear(true));
    EXPECT_TRUE(Files(store).empty());
    EXPECT_FALSE(cache.LoadCache());
}

TEST_F(ChangeCacheTest, CachesOfOneFolderWithOtherNamesKeepSeparateRecords)
{
    CChangeCache rollback(nullptr, 6, "Inbox", "ROLLBACK");
    CChangeCache notif(nullptr, 6, "Inbox", "CHANGENOTIF");
    rollback.AddInserted("1");
    notif.AddInserted("2");
    ASSERT_TRUE(rollback.Save());
    ASSERT_TRUE(notif.Save());
    EXPECT_TRUE(notif.Clear(true));

    CChangeCache again(nullptr, 6, "Inbox", "ROLLBACK");
    ASSERT_TRUE(again.LoadCache());
    EXPECT_EQ(Lists(again), "[1;][][][]");
    EXPECT_FALSE(CChangeCache(nullptr, 6, "Inbox", "CHANGENOTIF").LoadCache());
}

// Item keys are held as numbers; a key whose text a number would not give
// back comes back as it was added, in its place, through a copy, an
// append, a save and a load, and the independent reader sees the texts.
TEST_F(ChangeCacheTest, EveryKeyComesBackAsItWasAdded)
{
    const std::vector<std::string> keys = {"0",   "7",          "007",         "-1",  "+5", "2147483647",
                                           "2147483648", "99999999999", "", "12a", "7",  " 8"};
    CChangeCache cache(nullptr, 6, "Inbox", "ROLLBACK");
    for (const std::string& key : keys) {
        cache.AddInserted(key);
        cache.AddTouched(key);
    }
    cache.Add(cache);
    std::vector<std::string> twice = keys;
    twice.insert(twice.end(), keys.begin(), keys.end());
    std::vector<std::string> inserted;
    cache.GetInserted(inserted);
    EXPECT_EQ(inserted, twice);
    Keys copy;
    cache.GetTouched(copy);
    EXPECT_EQ(copy, twice);
    EXPECT_EQ(std::vector<std::string>(copy.begin(), copy.end()), twice);

    ASSERT_TRUE(cache.Save());
    CChangeCache back(nullptr, 6, "Inbox", "ROLLBACK");
    ASSERT_TRUE(back.LoadCache());
    back.GetInserted(inserted);
    EXPECT_EQ(inserted, twice);
    EXPECT_NE(PeerRead("ChangeCache_6InboxROLLBACK").find(R"("007","-1","+5","2147483647","2147483648")"),
              std::string::npos)
        << PeerRead("ChangeCache_6InboxROLLBACK");
}

// What a batch that does not commit appended goes, however its keys mix
// numbers and texts, and a key added afterwards reads back as it was added.
TEST_F(ChangeCacheTest, CutBackLeavesTheListsAsTheyWere)
{
    const std::vector<std::string> keys = {"4", "x", "5", "007", "y", "6", "z"};
    for (size_t kept = 0; kept <= keys.size(); ++kept) {
        CChangeCache cache(nullptr, 6, "Inbox", "ROLLBACK");
        for (size_t i = 0; i < kept; ++i) {
            cache.AddInserted(keys[i]);
            cache.AddDeleted(keys[i]);
            cache.AddUpdated(keys[i], 168);
        }
        const CChangeCache::Lengths lengths = cache.GetLengths();
        for (size_t i = kept; i < keys.size(); ++i) {
            cache.AddInserted(keys[i]);
            cache.AddTouched(keys[i]);
            cache.AddUpdated(keys[i], 1);
        }
        cache.CutBack(lengths);
        cache.AddInserted("w");
        cache.AddTouched("8");
        std::vector<std::string> want(keys.begin(), keys.begin() + static_cast<long>(kept));
        std::vector<std::string> inserted, deleted, touched;
        cache.GetInserted(inserted);
        cache.GetDeleted(deleted);
        cache.GetTouched(touched);
        CChangeCache::UpdatedList updated;
        cache.GetUpdated(updated);
        EXPECT_EQ(deleted, want) << kept;
        EXPECT_EQ(updated.size(), kept);
        want.push_back("w");
        EXPECT_EQ(inserted, want) << kept;
        EXPECT_EQ(touched, std::vector<std::string>{"8"}) << kept;
    }
}

// Records left beside the current one (by a writer killed between its steps)
// go at the next save, and a load always reads the record a save wrote.
TEST_F(ChangeCacheTest, SaveLeavesOneRecordThatLoadReads)
{
    const std::string store = "ChangeCache_6InboxROLLBACK";
    PeerWrite(store, R"({"inserted":["old"],"deleted":[],"updated":[],"touched":[]})", "m00000");
    PeerWrite(store, R"({"inserted":["older"],"deleted":[],"updated":[],"touched":[]})", "z00000");
    CChangeCache cache(nullptr, 6, "Inbox", "ROLLBACK");
    ASSERT_TRUE(cache.LoadCache());
    EXPECT_EQ(Lists(cache), "[old;][][][]");

    cache.AddInserted("new");
    ASSERT_TRUE(cache.Save());
    EXPECT_EQ(Files(store), std::set<std::string>{"m00000"});
    CChangeCache back(nullptr, 6, "Inbox", "ROLLBACK");
    ASSERT_TRUE(back.LoadCache());
    EXPECT_EQ(Lists(back), "[old;new;][][][]");
}

// A save that cannot be finished leaves the lists saved before.
TEST_F(ChangeCacheTest, FailedOrKilledSaveKeepsThePreviousRecord)
{
    const std::string store = "ChangeCache_6InboxROLLBACK";
    {
        CChangeCache cache(nullptr, 6, "Inbox", "ROLLBACK");
        Fill(cache);
        ASSERT_TRUE(cache.Save());
    }
    const std::string saved = PeerRead(store);

    // A key the record cannot hold (16-bit length) fails the write.
    CChangeCache tooLong(nullptr, 6, "Inbox", "ROLLBACK");
    tooLong.AddInserted(std::string(70000, '1'));
    EXPECT_FALSE(tooLong.Save());
    EXPECT_EQ(PeerRead(store), saved);

    for (KillCall call : {KillCall::Fsync, KillCall::Rename}) {
        int status = ExitStatusOf([call] {
            CChangeCache cache(nullptr, 6, "Inbox", "ROLLBACK");
            cache.AddInserted("lost");
            ArmKillPoint(call);
            cache.Save();
        });
        EXPECT_EQ(status, -1) << KillCallName(call);
        CChangeCache back(nullptr, 6, "Inbox", "ROLLBACK");
        ASSERT_TRUE(back.LoadCache()) << KillCallName(call);
        EXPECT_EQ(Lists(back), "[11;12;][3;][9;][42=168;]") << KillCallName(call);
        EXPECT_EQ(PeerRead(store), saved);
    }
}

TEST_F(ChangeCacheTest, StoreThatCannotBeMadeFailsEveryOperation)
{
    // The record root is taken by a file.
    WriteFileText(DevicePath("/home/user/.corvaned/qxm"), "not a directory");
    CChangeCache cache(nullptr, 6, "Inbox", "ROLLBACK");
    Fill(cache);
    EXPECT_FALSE(cache.Save());
    EXPECT_FALSE(cache.LoadCache());
    EXPECT_FALSE(cache.Clear(true));
    EXPECT_TRUE(cache.Clear(false));
    remove(DevicePath("/home/user/.corvaned/qxm").c_str());
}

// ---- Combining caches ----

TEST_F(ChangeCacheTest, AddAppendsInsertedTouchedDeletedThenUpdated)
{
    CChangeCache cache(nullptr, 6, "Inbox", "CHANGENOTIF");
    cache.AddInserted("1");
    cache.AddUpdated("1", 155);
    CChangeCache more(nullptr, 6, "Inbox", "ROLLBACK");
    Fill(more);
    cache.Add(more);
    EXPECT_EQ(Lists(cache), "[1;11;12;][3;][9;][1=155;42=168;]");

    cache.Add(cache);
    EXPECT_EQ(Lists(cache), "[1;11;12;1;11;12;][3;3;][9;9;][1=155;42=168;1=155;42=168;]");
}

TEST_F(ChangeCacheTest, ReplaceTakesTheListsAndDropsTheStoredRecord)
{
    CChangeCache cache(nullptr, 6, "Inbox", "ROLLBACK");
    cache.AddInserted("gone");
    ASSERT_TRUE(cache.Save());
    CChangeCache other(nullptr, 6, "Inbox", "CHANGENOTIF");
    Fill(other);
    cache.Replace(other);
    EXPECT_EQ(Lists(cache), "[11;12;][3;][9;][42=168;]");
    EXPECT_TRUE(Files("ChangeCache_6InboxROLLBACK").empty());

    cache.Replace(cache);
    EXPECT_EQ(Lists(cache), "[11;12;][3;][9;][42=168;]");
}

TEST_F(ChangeCacheTest, CacheOfAnotherFolderIsRefusedWithALogLine)
{
    CChangeCache cache(nullptr, 6, "Inbox", "ROLLBACK");
    cache.AddInserted("mine");
    CChangeCache otherName(nullptr, 6, "Outbox", "ROLLBACK");
    CChangeCache otherType(nullptr, 5, "Inbox", "ROLLBACK");
    Fill(otherName);
    Fill(otherType);

    GLogCapture log;
    cache.Add(otherName);
    cache.Replace(otherType);
    EXPECT_EQ(Lists(cache), "[mine;][][][]");
    std::vector<std::string> lines = log.At(G_LOG_LEVEL_MESSAGE);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("CChangeCache::Add: refused the cache of folder 6 Outbox for folder 6 Inbox"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("CChangeCache::Replace: refused the cache of folder 5 Inbox"), std::string::npos) << lines[1];
}

}  // namespace
