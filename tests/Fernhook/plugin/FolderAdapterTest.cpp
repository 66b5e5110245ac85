/*
 * Tests the folder adapter against a real mail database: what a sync puts on the wire and what it
 * leaves behind in the EDITLOG table and in the saved change cache. A test seeds folders, items
 * and edit rows as JSON, calls PrepareSync, collects changes or records in batches, and compares
 * the Python peer's decoding of the encoded request with expected text. PrepareSync has to come
 * before the commits: the client commit stores the cache and removes the rows that were sent, the
 * server commit drops the cache, and a rollback turns it into edit rows again.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include "ChangeCache.h"
#include "FolderAdapterFixture.h"
#include "SendChangesRequest2.h"
#include "SendRecordsRequest2.h"
#include "StreamUtils.h"

namespace {

// Two folders: mail (10) and contacts (11). Item 21 is new on the device,
// 22 has an edited subject, 23 was deleted.
const char kMailbox[] = R"({
  "folders": [[10, "Inbox", 6], [11, "Contacts", 2]],
  "items": [
    {"id": 21, "folder": 10, "body": "plain body",
     "mail": {"emlFrom": "a@b", "emlTo": "c@d", "emlSubject": "Hello", "emlRead": 2},
     "fields": {"1018": "<NULL>", "158": "stored body"}},
    {"id": 22, "folder": 10, "mail": {"emlSubject": "Changed", "emlRead": 1},
     "fields": {"1018": "work"}},
    {"id": 30, "folder": 11, "mail": {"emlRead": 2}}
  ],
  "edits": [[5, 10, 21, "", 0], [2, 10, 22, "155", 0], [1, 10, 23, "", 0]]
})";

// Item 21 as the mail folder sends it. Field 158 holds the body file's text, which wins over the
// "stored body" in the database, field 168 is 0 because emlRead is 2, and 1018 is absent because
// its stored value is "<NULL>".
const char kRecord21[] =
    "RECORD 21\n"
    "  153 string \"c@d\"\n"
    "  154 string \"a@b\"\n"
    "  155 string \"Hello\"\n"
    "  158 string \"plain body\"\n"
    "  168 int 0\n";

// Adds helpers that compare by text. Changes and records pass through the request classes and the
// peer's decoder, so an expected string covers the encoding as well as the adapter's choice of
// data.
class FolderAdapterTest : public FolderAdapterFixture {
protected:
    std::string ListChanges(const LiteArray<Change>& changes)
    {
        SendChangesRequest2 request;
        request.setChanges(changes);
        return List(request);
    }
    std::string ListRecords(const LiteArray<Record>& records)
    {
        SendRecordsRequest2 request;
        request.setRecords(records);
        return List(request);
    }
    // The edit rows in the order they were written, with columns joined by "|" and rows by a line
    // break. The ID only sorts and is not printed, so expectations do not depend on row numbering.
    // ETYPE is 5 for an insert, 2 for a field update and 1 for a delete.
    std::string Edits() { return Sql("select ETYPE, FOLDER, SITEM, ARG1, SYNCHRONIZING from EDITLOG order by ID"); }
};

// The main path of a fast sync from prepare to client commit, followed by a second sync. The three
// seeded rows belong to the first sync; a fourth row, written after the prepare, must be neither
// sent nor deleted by it.
TEST_F(FolderAdapterTest, FastSyncSendsTheRowsPresentAtPrepareAndCommitDeletesOnlyThose)
{
    Seed(kMailbox);
    auto adapter = Adapter(10);
    bool hasChanges = false;
    ASSERT_TRUE(adapter->PrepareSync(CFhFolderAdapter::kFastSync, false, hasChanges));
    EXPECT_TRUE(hasChanges);
    // An edit made on the device while the sync runs (through the daemon,
    // as every write does).
    fhms_tag_edited(handle_.get(), 22, 168);

    // The budget of 50000 is far above the size of these three changes, so one call collects them
    // all and reports done.
    LiteArray<Change> changes;
    bool done = false;
    adapter->CollectChanges(changes, 50000, done);
    EXPECT_TRUE(done);
    EXPECT_EQ(ListChanges(changes), std::string(kRecord21) + "UPDATE 22 155 string \"Changed\"\nDELETE 23\n");

    // Collecting also fills the change cache. Keys are kept as strings, and an update is a pair of
    // key and field number, here 22 with 155. The late edit of field 168 must not appear, or a
    // rollback would later restore a row that was never sent.
    CChangeCache::KeyList inserted, deleted;
    CChangeCache::UpdatedList updated;
    adapter->GetChangeCache()->GetInserted(inserted);
    adapter->GetChangeCache()->GetDeleted(deleted);
    adapter->GetChangeCache()->GetUpdated(updated);
    EXPECT_EQ(inserted, CChangeCache::KeyList{"21"});
    EXPECT_EQ(deleted, CChangeCache::KeyList{"23"});
    EXPECT_EQ(updated, (CChangeCache::UpdatedList{{"22", 155}}));

    adapter->ClientCommitSync();
    // The three rows taken by the prepare are gone. The late row remains with SYNCHRONIZING 0,
    // which leaves it free for the next prepare to pick up.
    EXPECT_EQ(Edits(), "2|10|22|168|0");
    // What the commit saved brings the sent rows back.
    CChangeCache stored(nullptr, 6, "Inbox", "ROLLBACK");
    // A separate cache object built with the same folder type, name and "ROLLBACK" text finds what
    // the commit stored, so the data does not depend on the adapter staying alive.
    ASSERT_TRUE(stored.LoadCache());
    stored.GetInserted(inserted);
    EXPECT_EQ(inserted, CChangeCache::KeyList{"21"});

    // The late row waits for the next sync.
    ASSERT_TRUE(adapter->PrepareSync(CFhFolderAdapter::kFastSync, false, hasChanges));
    LiteArray<Change> next;
    adapter->CollectChanges(next, 50000, done);
    // The value is read from the item at collection time: emlRead of item 22 is 1, so field 168
    // goes out as 1.
    EXPECT_EQ(ListChanges(next), "UPDATE 22 168 int 1\n");
}

// Folder 11 does hold item 30, but a fast sync looks at edit rows and not at items, so there is
// nothing to send.
TEST_F(FolderAdapterTest, FolderWithoutRowsHasNothingToCollect)
{
    Seed(kMailbox);
    auto adapter = Adapter(11, 2, "Contacts");
    GLogCapture log;
    // Starts as true so that the false below proves PrepareSync wrote the result. The variable
    // done starts as false for the same reason.
    bool hasChanges = true;
    ASSERT_TRUE(adapter->PrepareSync(CFhFolderAdapter::kFastSync, false, hasChanges));
    EXPECT_FALSE(hasChanges);
    EXPECT_TRUE(Logged(log, "prepare sync - no changes"));
    LiteArray<Change> changes;
    bool done = false;
    adapter->CollectChanges(changes, 50000, done);
    EXPECT_TRUE(done);
    EXPECT_TRUE(changes.empty());
    EXPECT_TRUE(Logged(log, "Nothing to collect"));
}

// Number of times the adapter's query for edit rows was started. It is a global because the trace
// callback is a plain function; the test sets it to 0 before it installs the callback.
int g_EditSelects = 0;

// Callback for sqlite3_trace_v2. For SQLITE_TRACE_STMT the last argument is the statement's SQL
// text, and the call comes when a statement starts running, not for each row, so a cursor kept
// open over several batches counts once.
int CountEditSelects(unsigned, void*, void*, void* sql)
{
    // Compares with position 0, so the statement has to begin with this text. If the adapter's
    // query is reworded, this prefix must follow, or the count stays 0 and the test fails.
    if (std::string(static_cast<const char*>(sql)).find("select ETYPE, SITEM, ARG1 from EDITLOG") == 0)
        ++g_EditSelects;
    return 0;
}

TEST_F(FolderAdapterTest, BatchesEndAtTheChangeThatReachesTheBudgetAndShareOneCursor)
{
    // Six identical update rows, with a comma before each but the first. Equal rows give changes
    // of equal size, so the size of one measured below holds for the rest.
    std::string edits;
    for (int i = 0; i < 6; ++i)
        edits += std::string(i ? "," : "") + "[2, 10, 22, \"155\", 0]";
    Seed(std::string(R"({"folders": [[10, "Inbox", 6]], "items": [{"id": 22, "folder": 10,
        "mail": {"emlSubject": "Changed"}}], "edits": [)") + edits + "]}");
    auto adapter = Adapter(10);
    g_EditSelects = 0;
    // The trace belongs to one connection, so it is set on the handle that the adapter reaches
    // through the test data store.
    sqlite3_trace_v2(fhms_db(handle_.get()), SQLITE_TRACE_STMT, CountEditSelects, nullptr);

    bool hasChanges = false, done = true;
    adapter->PrepareSync(CFhFolderAdapter::kFastSync, false, hasChanges);
    LiteArray<Change> none;
    // A budget of 0 takes nothing and must not claim to be done while rows wait; done starts as
    // true to show that it is cleared.
    adapter->CollectChanges(none, 0, done);
    EXPECT_TRUE(none.empty());
    EXPECT_FALSE(done);

    LiteArray<Change> probe;
    // The first change already reaches a budget of 1, so exactly one is taken although it is
    // larger than the budget. A change is never held back for being too big, which would stall the
    // sync.
    adapter->CollectChanges(probe, 1, done);
    ASSERT_EQ(probe.size(), 1u);
    const int one = probe[0].getSize();

    // A budget one byte above a change takes a second one that crosses it.
    std::vector<size_t> sizes;
    // Five changes remain. With a budget of one + 1, the first change stays a byte short and the
    // second crosses it, giving batches of 2, 2 and 1. The limit of three rounds keeps the loop
    // finite if done is never set.
    for (int batch = 0; batch < 3 && !done; ++batch) {
        LiteArray<Change> changes;
        adapter->CollectChanges(changes, one + 1, done);
        sizes.push_back(changes.size());
    }
    EXPECT_EQ(sizes, (std::vector<size_t>{2, 2, 1}));
    EXPECT_TRUE(done);
    // Five calls to CollectChanges with a budget or more rows to read have shared a single run of
    // the query.
    EXPECT_EQ(g_EditSelects, 1);
    sqlite3_trace_v2(fhms_db(handle_.get()), 0, nullptr, nullptr);
}

// One edited field of item 22 and the line it should produce. The column decides where the test
// stores the value: "emlRead" goes into the mail data, and anything else is stored as field 1018,
// so a case for another field needs the seeding extended.
struct FilterCase {
    int folderType;
    const char* arg;       // the edited field
    const char* column;    // where the value is stored
    const char* stored;
    const char* sent;      // the listing line, "" when nothing is sent
};

// GoogleTest finds this by argument lookup and uses it in its messages; without it a failing case
// would show the raw bytes of the struct.
void PrintTo(const FilterCase& c, std::ostream* os)
{
    *os << "type " << c.folderType << " field " << c.arg << " stored " << c.stored;
}

class FieldFilterTest : public FolderAdapterTest, public testing::WithParamInterface<FilterCase> {};

TEST_P(FieldFilterTest, EditedFieldIsSentAsTheFolderTypeFiltersIt)
{
    const FilterCase& c = GetParam();
    const bool mailColumn = std::string(c.column) == "emlRead";
    // Builds the JSON around the case. An emlRead value is written bare, as a number, while a 1018
    // value is quoted as a string; the unused object stays empty.
    Seed(std::string(R"({"folders": [[10, "F", )") + std::to_string(c.folderType) +
         R"(]], "items": [{"id": 22, "folder": 10, "mail": {)" +
         (mailColumn ? std::string("\"emlRead\": ") + c.stored : std::string()) + "}, \"fields\": {" +
         (mailColumn ? std::string() : std::string("\"1018\": \"") + c.stored + "\"") +
         R"(}}], "edits": [[2, 10, 22, ")" + c.arg + R"(", 0]]})");
    auto adapter = Adapter(10, c.folderType, "F");
    bool hasChanges = false, done = false;
    adapter->PrepareSync(CFhFolderAdapter::kFastSync, false, hasChanges);
    LiteArray<Change> changes;
    adapter->CollectChanges(changes, 50000, done);
    EXPECT_EQ(ListChanges(changes), c.sent);
}

// The mail type 6 turns a read value of 2 into 0 and keeps 1, and it drops an account stored as
// "<NULL>". Type 2 passes both through unchanged, so "<NULL>" goes out as ordinary text there.
INSTANTIATE_TEST_SUITE_P(
    Fields, FieldFilterTest,
    testing::Values(FilterCase{6, "168", "emlRead", "2", "UPDATE 22 168 int 0\n"},
                    FilterCase{6, "168", "emlRead", "1", "UPDATE 22 168 int 1\n"},
                    FilterCase{2, "168", "emlRead", "2", "UPDATE 22 168 int 2\n"},
                    FilterCase{6, "1018", "account", "<NULL>", ""},
                    FilterCase{6, "1018", "account", "work", "UPDATE 22 1018 string \"work\"\n"},
                    FilterCase{2, "1018", "account", "<NULL>", "UPDATE 22 1018 string \"<NULL>\"\n"}));

// Item 21 with an HTML body, a stored flag list and two attachments.
const char kAttachedItem[] = R"({
  "folders": [[10, "Inbox", 6]],
  "items": [{"id": 21, "folder": 10, "body": "from file",
    "mail": {"emlSubject": "Files"},
    "fields": {"158": "from store", "170": "<b>hi</b>", "266": "0^0^0^"},
    "attachments": [
      {"id": 7, "num": 1, "data": "PNGDATA",
       "hdrs": {"1": "image/png", "2": "7", "3": "a.png", "4": "1200"}},
      {"id": 8, "num": 2, "data": "From: x\n\nmail",
       "hdrs": {"1": "message/rfc822", "2": "13", "3": "b.eml"}}]}]
})";

std::string Hex(const std::string& text)
{
    return HexOf(text);
}

// A full mail record. The body file wins over the stored 158, the HTML is sent as bytes with an
// info text whose Length=9 counts "<b>hi</b>", and the stored flags "0^0^0^" give way to one true
// flag for each of the two attachments.
TEST_F(FolderAdapterTest, RecordCarriesBodyFileHtmlInfoAndAttachmentFiles)
{
    Seed(kAttachedItem);
    auto adapter = Adapter(10);
    std::unique_ptr<Record> record = adapter->GetRecord("21");
    ASSERT_NE(record, nullptr);
    // A blank line parts the two attachments, and only the message/rfc822 one starts with an
    // Encoding line. Header 4 of the first attachment, 1200, does not appear in this text.
    const std::string headers =
        "Type=image/png\nLength=7\nFilename=a.png\n\nEncoding=7bit\nType=message/rfc822\nLength=13\nFilename=b.eml\n";
    LiteArray<Record> records;
    records.add(*record);
    EXPECT_EQ(ListRecords(records),
              "RECORD 21\n"
              "  155 string \"Files\"\n"
              "  158 string \"from file\"\n"
              "  168 int 0\n"
              "  170 bytes " + Hex("<b>hi</b>") + "\n"
              "  174 bytes " + Hex("PNGDATAFrom: x\n\nmail") + "\n"
              "  176 string \"Length=9\\nType=text/html\\nCharset=utf-8\"\n"
              "  177 string " + "\"" + std::string("Type=image/png\\nLength=7\\nFilename=a.png\\n\\nEncoding=7bit\\n"
                                                  "Type=message/rfc822\\nLength=13\\nFilename=b.eml\\n") + "\"\n"
              "  266 bool_array 1,1\n");
    // The header text byte for byte.
    CStringVariant* text = dynamic_cast<CStringVariant*>(record->getField(177));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->getString(), headers);
    // The bodies stay in the files.
    CByteArrayVariant* bodies = dynamic_cast<CByteArrayVariant*>(record->getField(174));
    ASSERT_NE(bodies, nullptr);
    // The variant refers to the attachment files by path, in attachment order, and its count is
    // the sum of their lengths: 7 + 13 = 20.
    EXPECT_EQ(bodies->getFileList(), (std::vector<std::string>{AttachmentPath(7), AttachmentPath(8)}));
    EXPECT_EQ(bodies->getCount(), 20);
}

// The stored "1^1^" must not go out, since it would announce attachments that the record does not
// carry. Without a body file the stored 158 is sent.
TEST_F(FolderAdapterTest, ItemWithoutAttachmentFilesCarriesNoFlagsFromTheStore)
{
    Seed(R"({"folders": [[10, "Inbox", 6]], "items": [{"id": 21, "folder": 10,
        "mail": {"emlSubject": "S"}, "fields": {"266": "1^1^", "158": "stored"}}]})");
    auto adapter = Adapter(10);
    LiteArray<Record> records;
    records.add(*adapter->GetRecord("21"));
    EXPECT_EQ(ListRecords(records), "RECORD 21\n  155 string \"S\"\n  158 string \"stored\"\n  168 int 0\n");
    // An unknown key gives a null pointer and no exception, so a caller has to test the result
    // before using it.
    EXPECT_EQ(adapter->GetRecord("99"), nullptr);
}

// One way in which the second of two attachments cannot be used, while the first is always in
// order.
struct AttachmentFault {
    const char* name;
    const char* secondHdrLength;   // header value of the second attachment's length
    int secondFile;                // 0 missing, 1 present, 2 mode 000, 3 a directory,
                                   // 4 a link to a file outside the home, 5 a FIFO
    const char* warning;
};

void PrintTo(const AttachmentFault& c, std::ostream* os)
{
    *os << c.name;
}

class AttachmentFaultTest : public FolderAdapterTest, public testing::WithParamInterface<AttachmentFault> {};

// One bad attachment removes the whole group, fields 174, 177 and 266, including the good first
// file, so that headers, flags and data cannot disagree. Subject, body and read flag are still
// sent.
TEST_P(AttachmentFaultTest, UnusableAttachmentDropsTheAttachmentDataOnly)
{
    const AttachmentFault& c = GetParam();
    // Root reads a file whatever its mode, so the case could not fail as intended.
    if (c.secondFile == 2 && geteuid() == 0)
        GTEST_SKIP() << "mode 000 does not stop root";
    Seed(std::string(R"({"folders": [[10, "Inbox", 6]], "items": [{"id": 21, "folder": 10,
        "body": "text", "mail": {"emlSubject": "S"}, "attachments": [
        {"id": 7, "num": 1, "data": "one", "hdrs": {"1": "text/plain", "2": "3", "3": "a.txt"}},
        {"id": 8, "num": 2, "data": "two", "hdrs": {"1": "text/plain", "2": ")") +
         c.secondHdrLength + R"(", "3": "b.txt"}}]}]})");
    // The seeding has written both files from their data, so the damage has to be done after it
    // and before GetRecord.
    if (c.secondFile == 0)
        unlink(AttachmentPath(8).c_str());
    if (c.secondFile == 2)
        chmod(AttachmentPath(8).c_str(), 0);
    if (c.secondFile == 3) {
        unlink(AttachmentPath(8).c_str());
        mkdir(AttachmentPath(8).c_str(), 0700);
    }
    if (c.secondFile == 4) {
        // The target holds the same three bytes as the real attachment. Its length therefore
        // matches the header, and the link itself is the only reason left to refuse it.
        const std::string outside = DevicePath("/var/tmp") + "/outside-attachment";
        WriteFileText(outside, "two");
        unlink(AttachmentPath(8).c_str());
        ASSERT_EQ(symlink(outside.c_str(), AttachmentPath(8).c_str()), 0);
    }
    if (c.secondFile == 5) {
        unlink(AttachmentPath(8).c_str());
        // Opening a FIFO for reading blocks until a writer appears, and there is none, so an
        // adapter that simply opened the path would hang here.
        ASSERT_EQ(mkfifo(AttachmentPath(8).c_str(), 0600), 0);
    }
    auto adapter = Adapter(10);
    GLogCapture log;
    LiteArray<Record> records;
    records.add(*adapter->GetRecord("21"));
    EXPECT_EQ(ListRecords(records), "RECORD 21\n  155 string \"S\"\n  158 string \"text\"\n  168 int 0\n");
    EXPECT_TRUE(Logged(log, c.warning));
}

// For "3x" the warning shows 3 on both sides: the leading digits match the file, but the trailing
// letter still disqualifies the header. The function at the end turns the name into part of the
// test's name, so names must be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Attachments, AttachmentFaultTest,
    testing::Values(
        AttachmentFault{"SecondMissing", "3", 0, "No attachment file found: "},
        // A file of another length than its stored one fails the record
        // instead (FileNotOfItsStoredLengthTest).
        AttachmentFault{"LengthNoNumber", "3x", 1, "Size mismatch in attachment header: 3 vs real: 3"},
        AttachmentFault{"Unreadable", "3", 2, "No attachment file found: "},
        AttachmentFault{"Directory", "3", 3, "No attachment file found: "},
        AttachmentFault{"LinkOutTheHome", "3", 4, "No attachment file found: "},
        AttachmentFault{"Fifo", "3", 5, "No attachment file found: "}),
    [](const testing::TestParamInfo<AttachmentFault>& info) { return std::string(info.param.name); });

// A file that lost bytes, or gained some, is not the attachment the user
// added: the record fails as one that does not read, rather than going out
// cut or without the attachment.
class FileNotOfItsStoredLengthTest : public FolderAdapterTest, public testing::WithParamInterface<const char*> {};

// The file always holds "two", 3 bytes, and the parameter is the stored length. Unlike the faults
// above, which log a warning and send the rest, a mismatch raises CUnreadableFile and yields no
// record at all.
TEST_P(FileNotOfItsStoredLengthTest, FailsTheRecord)
{
    Seed(std::string(R"({"folders": [[10, "Inbox", 6]], "items": [{"id": 21, "folder": 10,
        "body": "text", "mail": {"emlSubject": "S"}, "attachments": [
        {"id": 7, "num": 1, "data": "one", "hdrs": {"1": "text/plain", "2": "3", "3": "a.txt"}},
        {"id": 8, "num": 2, "data": "two", "hdrs": {"1": "text/plain", "2": ")") +
         GetParam() + R"(", "3": "b.txt"}}]}]})");
    auto adapter = Adapter(10);
    EXPECT_THROW(adapter->GetRecord("21"), CUnreadableFile);
}

INSTANTIATE_TEST_SUITE_P(Attachments, FileNotOfItsStoredLengthTest, testing::Values("2", "4"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             // Named from the file's side: with a stored length of 2 the 3-byte
                             // file is longer, with 4 it is shorter.
                             return std::string(info.param) == "2" ? "Longer" : "Shorter";
                         });

// A link in a body file's place is not followed: the file it names outside
// the home is neither sent as the body nor written.
TEST_F(FolderAdapterTest, LinkInPlaceOfABodyFileIsNotFollowed)
{
    Seed(R"({"folders": [[10, "Inbox", 6]], "items": [{"id": 21, "folder": 10,
        "mail": {"emlSubject": "S"}, "fields": {"158": "stored"}}]})");
    const std::string outside = DevicePath("/var/tmp") + "/outside-body";
    WriteFileText(outside, "secret");
    // symlink fails when the name already exists, so a body file that may be there is removed
    // first.
    unlink(BodyPath(21).c_str());
    ASSERT_EQ(symlink(outside.c_str(), BodyPath(21).c_str()), 0);
    auto adapter = Adapter(10);
    LiteArray<Record> records;
    records.add(*adapter->GetRecord("21"));
    EXPECT_EQ(ListRecords(records), "RECORD 21\n  155 string \"S\"\n  158 string \"stored\"\n  168 int 0\n");

    CByteArrayVariant bytes(reinterpret_cast<const unsigned char*>("new"), 3);
    // Writing through the same path must throw, and the target must keep its text; otherwise data
    // from the wire could overwrite a file elsewhere.
    EXPECT_THROW(bytes.writeToFile(BodyPath(21), 0, 3), std::exception);
    EXPECT_EQ(ReadFileText(outside), "secret");
}

TEST_F(FolderAdapterTest, UnreadableBodyFileLeavesTheStoredBody)
{
    Seed(R"({"folders": [[10, "Inbox", 6]], "items": [{"id": 21, "folder": 10,
        "mail": {"emlSubject": "S"}, "fields": {"158": "stored"}}]})");
    // A directory takes the body file's place because it cannot be read as a file even by root, so
    // the test needs no skip.
    mkdir(BodyPath(21).c_str(), 0700);
    auto adapter = Adapter(10);
    LiteArray<Record> records;
    records.add(*adapter->GetRecord("21"));
    EXPECT_EQ(ListRecords(records), "RECORD 21\n  155 string \"S\"\n  158 string \"stored\"\n  168 int 0\n");
}

// Eight rows of which only the last is sent. The others name items that do not exist, a field that
// is not a number or is empty, a field without a value, an insert marked "server", or the type 7.
// They are passed over and must not stop the rows behind them.
TEST_F(FolderAdapterTest, RowsOfVanishedItemsAndRowsWithoutFieldNumberAreSkipped)
{
    Seed(R"({"folders": [[10, "Inbox", 6]], "items": [{"id": 22, "folder": 10, "mail": {"emlSubject": "S"}}],
        "edits": [[2, 10, 40, "155", 0], [5, 10, 41, "", 0], [2, 10, 22, "abc", 0], [2, 10, 22, "", 0],
                  [2, 10, 22, "157", 0], [5, 10, 22, "server", 0], [7, 10, 22, "", 0],
                  [2, 10, 22, "155", 0]]})");
    auto adapter = Adapter(10);
    GLogCapture log;
    bool hasChanges = false, done = false;
    adapter->PrepareSync(CFhFolderAdapter::kFastSync, false, hasChanges);
    LiteArray<Change> changes;
    adapter->CollectChanges(changes, 50000, done);
    EXPECT_TRUE(done);
    EXPECT_EQ(ListChanges(changes), "UPDATE 22 155 string \"S\"\n");
    EXPECT_TRUE(Logged(log, "CollectChanges: update doesn't exist 40"));
    EXPECT_TRUE(Logged(log, "CollectChanges:  new record doesn't exist 41"));
    EXPECT_TRUE(Logged(log, "CollectChanges: edit of 22 names no field: abc"));
    EXPECT_TRUE(Logged(log, "CollectChanges: update is missing 22"));
    CChangeCache::KeyList inserted;
    adapter->GetChangeCache()->GetInserted(inserted);
    // Neither the insert of the missing item 41 nor the one marked "server" may enter the cache,
    // since a rollback would make edit rows of them.
    EXPECT_TRUE(inserted.empty());
}

// There are no edit rows here: both sync types walk the folder's items instead. The batches follow
// the same budget rule as changes, so 0 takes nothing, 1 takes item 21, and the large budget takes
// 22 and 23.
TEST_F(FolderAdapterTest, SlowSyncSendsEveryItemInBatchesAndAllTouchSaysSo)
{
    Seed(R"({"folders": [[10, "Inbox", 6]], "items": [
        {"id": 21, "folder": 10, "mail": {"emlSubject": "a"}},
        {"id": 22, "folder": 10, "mail": {"emlSubject": "b"}},
        {"id": 23, "folder": 10, "mail": {"emlSubject": "c"}}]})");
    auto adapter = Adapter(10);
    for (int type : {CFhFolderAdapter::kSlowSync, CFhFolderAdapter::kAllTouchSync}) {
        bool hasChanges = false, done = false, allTouch = false;
        adapter->PrepareSync(type, false, hasChanges);
        EXPECT_TRUE(hasChanges);
        LiteArray<Record> none;
        adapter->CollectRecords(none, 0, done, allTouch);
        EXPECT_TRUE(none.empty());
        EXPECT_FALSE(done);
        EXPECT_EQ(allTouch, type == CFhFolderAdapter::kAllTouchSync);
        LiteArray<Record> first, second;
        adapter->CollectRecords(first, 1, done, allTouch);
        EXPECT_FALSE(done);
        adapter->CollectRecords(second, 50000, done, allTouch);
        EXPECT_TRUE(done);
        EXPECT_EQ(ListRecords(first), "RECORD 21\n  155 string \"a\"\n  168 int 0\n");
        EXPECT_EQ(ListRecords(second),
                  "RECORD 22\n  155 string \"b\"\n  168 int 0\nRECORD 23\n  155 string \"c\"\n  168 int 0\n");
        // Ends the first pass so that the same adapter can prepare again, and the second type
        // starts once more from item 21.
        adapter->EndFolderSync();
    }
}

// A push prepare answers the question without claiming anything: no row may end up with
// SYNCHRONIZING 1, or the real sync would find rows already taken.
TEST_F(FolderAdapterTest, PushPrepareOnlyTellsWhetherTheClientHasChanges)
{
    Seed(kMailbox);
    bool hasChanges = false;
    auto mail = Adapter(10);
    mail->PrepareSync(CFhFolderAdapter::kPushSync, false, hasChanges);
    EXPECT_TRUE(hasChanges);
    auto contacts = Adapter(11, 2, "Contacts");
    contacts->PrepareSync(CFhFolderAdapter::kPushSync, false, hasChanges);
    EXPECT_FALSE(hasChanges);
    // With the second argument true, changes are reported even though the folder has no edit rows.
    contacts->PrepareSync(CFhFolderAdapter::kPushSync, true, hasChanges);
    EXPECT_TRUE(hasChanges);
    EXPECT_EQ(Sql("select count(*) from EDITLOG where SYNCHRONIZING = 1"), "0");
}

struct FieldsCase {
    int type;
    std::vector<int16_t> fields;
};

void PrintTo(const FieldsCase& c, std::ostream* os)
{
    *os << "type " << c.type;
}

class FieldsTest : public FolderAdapterTest, public testing::WithParamInterface<FieldsCase> {};

// The list starts with 1 and 2 to show that GetFields replaces the content and does not append.
// The order of the fields is compared too, and the unlisted type 9 gives an empty list.
TEST_P(FieldsTest, FieldListFollowsTheFolderType)
{
    auto adapter = Adapter(10, GetParam().type, "F");
    std::vector<int16_t> fields{1, 2};
    adapter->GetFields(fields);
    EXPECT_EQ(fields, GetParam().fields);
    EXPECT_EQ(adapter->GetFolderType(), GetParam().type);
    EXPECT_EQ(adapter->GetFolderName(), "F");
}

INSTANTIATE_TEST_SUITE_P(
    Types, FieldsTest,
    testing::Values(
        FieldsCase{6, {152, 153, 154, 155, 158, 170, 176, 156, 157, 159, 160, 261, 168, 206, 161,
                       162, 163, 166, 167, 173, 174, 177, 266, 1000, 1018, 201, 263, 275, 254}},
        FieldsCase{2, {98, 99, 107, 100, 101, 105, 106, 108, 110, 112, 151, 111, 109, 127, 103, 1014}},
        FieldsCase{1, {6, 8, 47, 35, 32, 29, 31, 30, 34, 36, 17, 18, 19, 20, 21, 22, 89, 41, 388, 1013}},
        FieldsCase{9, {}}));

// The stored server length of an attachment against a limit.
struct DownloadCase {
    const char* serverLength;   // nullptr: no header row
    int limit;
    bool allowed;
};

void PrintTo(const DownloadCase& c, std::ostream* os)
{
    *os << (c.serverLength ? c.serverLength : "none") << " below " << c.limit;
}

class CanDownloadTest : public FolderAdapterTest, public testing::WithParamInterface<DownloadCase> {};

// The second argument of CanDownload is the attachment's number within the item, 2 here, and not
// its id 7. A null length leaves header 4 out of the seed altogether.
TEST_P(CanDownloadTest, ServerLengthBelowTheLimitOrUnknownMayBeFetched)
{
    const DownloadCase& c = GetParam();
    Seed(std::string(R"({"folders": [[10, "Inbox", 6]], "items": [{"id": 21, "folder": 10,
        "attachments": [{"id": 7, "num": 2, "hdrs": {"3": "a.bin")") +
         (c.serverLength ? std::string(", \"4\": \"") + c.serverLength + "\"" : std::string()) + "}}]}]}");
    auto adapter = Adapter(10);
    EXPECT_EQ(adapter->CanDownload(21, 2, c.limit), c.allowed);
}

// The limit is exclusive: with 10, a length of 9 may be fetched and 10 may not. A missing length
// does not prevent the download.
INSTANTIATE_TEST_SUITE_P(Lengths, CanDownloadTest,
                         testing::Values(DownloadCase{nullptr, 10, true}, DownloadCase{"0", 10, true},
                                         DownloadCase{"-5", 10, true}, DownloadCase{"9", 10, true},
                                         DownloadCase{"10", 10, false}, DownloadCase{"5000", 10, false}));

// Without a stored cache nothing could bring the edits back after a failed sync, so the commit has
// to keep all three rows, still marked as synchronizing.
TEST_F(FolderAdapterTest, ClientCommitKeepsTheRowsWhenTheCacheCannotBeSaved)
{
    Seed(kMailbox);
    auto adapter = Adapter(10);
    bool hasChanges = false, done = false;
    adapter->PrepareSync(CFhFolderAdapter::kFastSync, false, hasChanges);
    LiteArray<Change> changes;
    adapter->CollectChanges(changes, 50000, done);
    // A regular file takes the directory's place, which makes saving fail even for root. rmdir
    // removes only an empty directory, so this must come before any cache is stored.
    rmdir(DevicePath("/home/user/.corvaned/qxm").c_str());
    WriteFileText(DevicePath("/home/user/.corvaned/qxm"), "not a directory");
    GLogCapture log;
    adapter->ClientCommitSync();
    EXPECT_EQ(Sql("select count(*) from EDITLOG where SYNCHRONIZING = 1"), "3");
    EXPECT_TRUE(Logged(log, "ClientCommitSync: change cache not saved"));
}

// A commit without a prepare has no set of rows to act on. Both commits log this and return, and
// the end call leaves the three rows alone as well.
TEST_F(FolderAdapterTest, CommitsAndEndWithoutPrepareTouchNothing)
{
    Seed(kMailbox);
    auto adapter = Adapter(10);
    GLogCapture log;
    adapter->ClientCommitSync();
    adapter->ServerCommitSync(true);
    adapter->EndFolderSync();
    EXPECT_EQ(Sql("select count(*) from EDITLOG"), "3");
    EXPECT_TRUE(Logged(log, "ClientCommitSync: folder sync not prepared"));
    EXPECT_TRUE(Logged(log, "ServerCommitSync: folder sync not prepared"));
}

// The stored cache has to survive the end of the folder sync, because the server may still fail
// after the client's part is finished. Only the server commit removes it.
TEST_F(FolderAdapterTest, StoredCacheOutlivesTheFolderSyncUntilTheServerCommits)
{
    Seed(kMailbox);
    auto adapter = Adapter(10);
    bool hasChanges = false, done = false;
    adapter->PrepareSync(CFhFolderAdapter::kFastSync, false, hasChanges);
    LiteArray<Change> changes;
    adapter->CollectChanges(changes, 50000, done);
    adapter->ClientCommitSync();
    adapter->EndFolderSync();
    CChangeCache stored(nullptr, 6, "Inbox", "ROLLBACK");
    EXPECT_TRUE(stored.LoadCache());

    // The server commit is ignored without a prepare, so the folder is prepared again although its
    // rows are already gone.
    adapter->PrepareSync(CFhFolderAdapter::kFastSync, false, hasChanges);
    adapter->ServerCommitSync(true);
    EXPECT_FALSE(stored.LoadCache());
}

// The cache is written by hand with one key of each kind. 21 returns as an insert, 22 as an update
// of field 155 and 23 as a delete; 24 is skipped because it is also listed as touched, and "x" is
// logged because it is no item number.
TEST_F(FolderAdapterTest, RollbackTurnsTheSavedCacheBackIntoEditRowsButNotServerInserts)
{
    Seed(kMailbox);
    {
        CChangeCache saved(nullptr, 6, "Inbox", "ROLLBACK");
        saved.SetInserted({"21", "24", "x"});
        saved.SetTouched({"24"});   // stored from the server
        saved.SetDeleted({"23"});
        saved.SetUpdated({{"22", 155}});
        ASSERT_TRUE(saved.Save());
    }
    // Clears the seeded rows, so what Edits shows afterwards comes from the rollback alone.
    Sql("delete from EDITLOG");
    // Item 24 has to exist, so that its missing edit row is due to the touched list and not to a
    // missing item.
    Sql("insert into SITEMS (ID, FOLDER) values (24, 10)");
    auto adapter = Adapter(10);
    GLogCapture log;
    bool hasChanges = false;
    adapter->PrepareSync(CFhFolderAdapter::kPushSync, true, hasChanges);
    EXPECT_TRUE(hasChanges);
    EXPECT_TRUE(Logged(log, "Rollback"));
    EXPECT_TRUE(Logged(log, "Rollback: no item key: x"));
    EXPECT_EQ(Edits(), "5|10|21||0\n2|10|22|155|0\n1|10|23||0");
    CChangeCache stored(nullptr, 6, "Inbox", "ROLLBACK");
    // The rollback uses up the stored cache; if it stayed, the next rollback would write the same
    // edits a second time.
    EXPECT_FALSE(stored.LoadCache());

    // Nothing stored: nothing to roll back.
    GLogCapture again;
    adapter->PrepareSync(CFhFolderAdapter::kFastSync, true, hasChanges);
    EXPECT_TRUE(Logged(again, "Couldn't rollback"));
}

}  // namespace
