/*
 * Commits batches of changes through CFhDbFolderAdapter and compares what ends up in SQLite
 * tables, attachment and body files, change caches and bus reports with expected text. A case
 * seeds rows, prepares an adapter, has the peer turn JSON into a ReceiveChangesResponse, and hands
 * the parsed changes to CommitChanges. Fault cases break the commit by an interrupted statement, a
 * failed sync, a fault hook, a file size limit or SIGKILL, then look for rows and files that no
 * longer match. Cases that get killed run the commit in a child process, so the parent closes its
 * database handles first and reopens them before it looks at the result.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "ByteArrayVariant.h"
#include "ChangeCache.h"
#include "ChildProcess.h"
#include "CQXMDatabaseStore.h"
#include "DbusTestSupport.h"
#include "FolderAdapterFixture.h"
#include "KillPoint.h"
#include "ReceiveChangesResponse.h"
#include "TextFile.h"

namespace {

// Bus calls of cases without a bus go nowhere: the process's system bus is
// the private bus's socket, there only while a case runs that bus.
class CommitChangesTest : public FolderAdapterFixture {
protected:
    // The hook is static and would outlive the case, so it is cleared before the fixture goes
    // down; otherwise a lambda set by one case would still fire in the next one.
    void TearDown() override
    {
        CFhDbFolderAdapter::s_FaultHook = nullptr;
        FolderAdapterFixture::TearDown();
    }

    // The changes of a ReceiveChangesResponse the peer builds from the batch.
    LiteArray<Change> Batch(const std::string& json)
    {
        // The name is fixed and each call overwrites it. Check() hands this same file to the peer,
        // so it compares the store with the batch built last, not with an earlier one.
        const std::string path = Home() + "/batch.json";
        WriteFileText(path, json);
        const std::string hex = Home() + "/batch.hex";
        // The peer prints nothing when the build works, so its output shows up here as the failure
        // text.
        EXPECT_EQ(Peer("build '" + path + "' '" + hex + "'"), "");
        // The changes take the way of a real reply: bytes in, command out. A body too long for
        // memory is therefore spilled here, before a commit begins.
        CByteVectorInputStream in(BytesOfHex(ReadFileText(hex)));
        std::unique_ptr<FHCommand> command = ReadFHCommand(in);
        // A command of another type is recorded as a failure and gives an empty list, so the
        // caller goes on without touching a null pointer.
        ReceiveChangesResponse* response = dynamic_cast<ReceiveChangesResponse*>(command.get());
        EXPECT_NE(response, nullptr);
        return response ? response->getChanges() : LiteArray<Change>();
    }

    // What the peer finds wrong with the stored items of the last batch.
    std::string Check(int folder, const std::vector<std::string>& ids)
    {
        // The ids go to the peer as one quoted argument, 8 and 9 as '8,9'. Callers expect "ok\n"
        // back; other text describes the difference.
        std::string list;
        for (const std::string& id : ids)
            list += (list.empty() ? "" : ",") + id;
        return Peer("check '" + db_ + "' '" + Home() + "' '" + Home() + "/batch.json' " + std::to_string(folder) +
                    " '" + list + "'");
    }

    // Commits the batch into a prepared adapter; the keys it inserted.
    std::vector<std::string> Commit(CFhDbFolderAdapter& adapter, const LiteArray<Change>& changes)
    {
        // This cache is separate from the adapter's own, which GetChangeCache() returns. An
        // exception from CommitChanges passes through to the caller, and the fault cases count on
        // that.
        CChangeCache notif(nullptr, adapter.GetFolderType(), adapter.GetFolderName(), "CHANGENOTIF");
        adapter.CommitChanges(changes, notif);
        std::vector<std::string> inserted;
        notif.GetInserted(inserted);
        return inserted;
    }

    // PrepareSync comes before the commit here as well as in the child processes that build their
    // adapter by hand. What it reports in hasChanges does not matter to these cases.
    std::unique_ptr<CFhDbFolderAdapter> Prepared(int folder, int type = 6, const std::string& name = "Inbox")
    {
        auto adapter = Adapter(folder, type, name);
        bool hasChanges = false;
        adapter->PrepareSync(CFhFolderAdapter::kFastSync, false, hasChanges);
        return adapter;
    }

    // Every attachment: owner, number, header rows and the file's content.
    std::string Attachments()
    {
        // The attachment id is selected to find the file but is cut from the listing, so expected
        // texts do not depend on which ids were handed out. Headers are sorted by type to make the
        // joined text stable.
        std::string listing;
        const std::string rows = Sql("select A.ID, A.OWNER, A.NUM, (select group_concat(HDRTYPE || '=' || VALUE, ',') "
                                     "from (select * from ATTACHMENTHDRS H where H.ATTACHMENT = A.ID order by HDRTYPE)) "
                                     "from ATTACHMENTS A order by A.OWNER, A.NUM");
        // Splits the result at newlines. The last row has none, so its end falls back to the size
        // of the text, and an empty result gives an empty listing.
        size_t start = 0;
        while (start < rows.size()) {
            size_t end = rows.find('\n', start);
            if (end == std::string::npos)
                end = rows.size();
            const std::string row = rows.substr(start, end - start);
            // In a row 3|7|1|1=text/plain,2=3 the 3 before the first bar picks the file, and the
            // listing gets 7|1|1=text/plain,2=3| followed by the file's content.
            const size_t bar = row.find('|');
            const std::string path = AttachmentPath(std::stoi(row.substr(0, bar)));
            // The existence test keeps two states apart: no file is shown as "-", an empty file as
            // nothing after the bar.
            listing += row.substr(bar + 1) + "|" + (access(path.c_str(), F_OK) == 0 ? ReadFileText(path) : "-") + "\n";
            start = end + 1;
        }
        return listing;
    }

    // Names in the attachment directory.
    static std::vector<std::string> AttachmentFiles()
    {
        // A directory that cannot be opened counts as empty. readdir promises no order, so the
        // names are sorted to make two listings comparable.
        std::vector<std::string> names;
        if (DIR* dir = opendir((Home() + "/attachments").c_str())) {
            while (dirent* entry = readdir(dir))
                if (entry->d_name[0] != '.')
                    names.push_back(entry->d_name);
            closedir(dir);
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    // The mail tables and the attachment files, to compare states.
    std::string State()
    {
        // Names are turned into numbers to find their paths, so each name in the directory has to
        // begin with an attachment id; std::stoi throws on others. Including the contents reveals
        // a file rewritten under an unchanged name.
        std::string files;
        for (const std::string& name : AttachmentFiles())
            files += name + ":" + ReadFileText(AttachmentPath(std::stoi(name))) + ";";
        // Whole rows are taken, ids included, so a batch that was undone must leave even the
        // numbering of the existing rows as it was.
        return Sql("select * from SITEMS; select * from MAILFIELDS; select * from SFIELDS order by SITEM, SFTYPE; "
                   "select * from EDITLOG; select * from ATTACHMENTS; select * from ATTACHMENTHDRS "
                   "order by ATTACHMENT, HDRTYPE") +
               "\nfiles " + files;
    }

    // An attachment row with a local length whose file is missing, or a file
    // without its row.
    std::string LostOrOrphaned()
    {
        // Works in both directions: from header rows to files, then from files to rows. An empty
        // string means the two agree; otherwise it reads like "lost 3;orphan 5;".
        std::string problems;
        // Header 2 is the local length. A row where it is 0 has no local copy by design, so its
        // lack of a file is not counted as a loss.
        const std::string withLength =
            Sql("select ATTACHMENT from ATTACHMENTHDRS where HDRTYPE = 2 and cast(VALUE as integer) > 0");
        size_t start = 0;
        while (start < withLength.size()) {
            size_t end = withLength.find('\n', start);
            if (end == std::string::npos)
                end = withLength.size();
            const std::string id = withLength.substr(start, end - start);
            if (access(AttachmentPath(std::stoi(id)).c_str(), F_OK) != 0)
                problems += "lost " + id + ";";
            start = end + 1;
        }
        // The row alone decides here: a file whose attachment row exists is no orphan even if
        // header 2 says 0.
        for (const std::string& name : AttachmentFiles())
            if (Sql("select count(*) from ATTACHMENTS where ID = " + name) != "1")
                problems += "orphan " + name + ";";
        return problems;
    }

};

// The first item announces attachments of 10 and 20 bytes, and field 174 carries exactly those 30
// bytes, so the slices are bytes 0 to 9 and 10 to 29. Field 275 gives b.png another length, 900.
// The second item has no attachments, which shows whether anything of the first leaks into it.
const char kMailbox[] = R"({"changes": [
  {"op": 1, "fields": {"154": ["string", "ann@x"], "155": ["string", "Hello"],
                       "158": ["string", "Body t\u00e9xt"], "1018": ["string", "work"],
                       "177": ["string", "Type=text/plain\nLength=10\nFilename=a.txt\n\nType=image/png\nLength=20\nFilename=b.png"],
                       "174": ["pattern", 30], "266": ["bool_array", [1, 1]],
                       "275": ["string", "Type=text/plain\nLength=10\nFilename=a.txt\n\nLength=900\nFilename=b.png"]}},
  {"op": 1, "fields": {"155": ["string", "Second"], "168": ["int", 1], "153": ["string", "me@x"]}}
]})";

TEST_F(CommitChangesTest, NewItemsAreStoredWholeInOneTransactionWithTheirAttachments)
{
    Sql(R"(insert into FOLDERS (ID, NAME, PARENT, FTYPE) values (2, 'Outbox', 0, 6))");
    auto adapter = Prepared(2, 6, "Outbox");
    LiteArray<Change> changes = Batch(kMailbox);
    int commits = 0;
    // For SQLITE_TRACE_STMT the last argument is the SQL text and the second is the context
    // pointer, here the counter. Comparing with the exact text COMMIT leaves BEGIN and the inserts
    // uncounted, so two items in two transactions would give 2.
    sqlite3_trace_v2(
        fhms_db(handle_.get()), SQLITE_TRACE_STMT,
        [](unsigned, void* count, void*, void* sql) {
            if (std::string(static_cast<const char*>(sql)) == "COMMIT")
                ++*static_cast<int*>(count);
            return 0;
        },
        &commits);
    std::vector<std::string> inserted = Commit(*adapter, changes);
    // The trace writes into a local variable, so it is taken off before anything else runs on the
    // connection.
    sqlite3_trace_v2(fhms_db(handle_.get()), 0, nullptr, nullptr);
    EXPECT_EQ(commits, 1);
    ASSERT_EQ(inserted.size(), 2u);
    EXPECT_EQ(Check(2, inserted), "ok\n");
    // The array [1, 1] is stored as text with a ^ behind each value, the last one included.
    EXPECT_EQ(Sql("select CONTENT from SFIELDS where SFTYPE = 266"), "1^1^");
    EXPECT_EQ(LostOrOrphaned(), "");

    // Outside folder 1 no link; the status comes from field 168.
    const auto& mail = adapter->GetNewMail();
    // New mail is listed in the order of the batch, so index 0 is the item from ann@x and index 1
    // the one with field 168.
    ASSERT_EQ(mail.size(), 2u);
    EXPECT_EQ(mail[0].folder, 2);
    EXPECT_EQ(mail[0].link, "");
    EXPECT_EQ(mail[0].sender, "ann@x");
    EXPECT_EQ(mail[0].subject, "Hello");
    EXPECT_EQ(mail[1].status, 1);

    // The rollback cache lists the inserts as the server's.
    CChangeCache::KeyList touched;
    adapter->GetChangeCache()->GetTouched(touched);
    EXPECT_EQ(touched, inserted);
}

// The attachment and body files of a batch reach the disk with the batch's
// commit, in one sync of their folders' file system and none while they are
// written; one that cannot be synced keeps the batch from committing.
TEST_F(CommitChangesTest, AttachmentFilesAreSyncedWithTheirBatch)
{
    Sql(R"(insert into FOLDERS (ID, NAME, PARENT, FTYPE) values (2, 'Outbox', 0, 6))");
    auto adapter = Prepared(2, 6, "Outbox");
    // The recorded sync paths are compared by prefix, so the home folder is resolved first; a
    // symbolic link in it would make the comparison miss all of them.
    char real[PATH_MAX];
    ASSERT_NE(realpath(Home().c_str(), real), nullptr);
    const std::string home = real;
    // The syncs of the body and attachment folders and their files.
    auto fileSyncs = [&](size_t from) {
        // Looks only at syncs recorded from index from onwards. The prefix matches the folder
        // itself and anything under it, so a sync of a single attachment file would be collected
        // too and break the count of one. Syncs of the database file lie outside both folders.
        std::vector<std::string> synced;
        for (size_t i = from; i < SyncedPaths().size(); ++i)
            for (const char* folder : {"/attachments", "/body"})
                if (SyncedPaths()[i].compare(0, home.size() + strlen(folder), home + folder) == 0)
                    synced.push_back(SyncedPaths()[i]);
        return synced;
    };

    // First the failing round: the sync error has to reach the caller as an exception, and after
    // the sweep neither rows nor files of the batch may be left.
    FailSync();
    EXPECT_THROW(Commit(*adapter, Batch(kMailbox)), std::exception);
    // Ends the simulated failure, so the second commit below runs with working syncs.
    FailSync(0);
    fhms_remove_orphan_files(handle_.get());
    EXPECT_EQ(Sql("select count(*) from SITEMS where FOLDER = 2"), "0");
    EXPECT_EQ(LostOrOrphaned(), "");

    // Taken after the failed attempt, so its syncs are not added to those of the commit that
    // succeeds.
    const size_t mark = SyncedPaths().size();
    const std::vector<std::string> inserted = Commit(*adapter, Batch(kMailbox));
    const std::vector<std::string> synced = fileSyncs(mark);
    ASSERT_EQ(synced.size(), 1u);
    // One file system sync covers both folders, so either of them may be the one named.
    EXPECT_TRUE(synced[0] == home + "/attachments" || synced[0] == home + "/body") << synced[0];
    EXPECT_EQ(Check(2, inserted), "ok\n");
    EXPECT_EQ(LostOrOrphaned(), "");
}

// A kernel that has no syncfs still stores mail: the batch reaches the disk
// by a whole sync instead of failing every commit.
TEST_F(CommitChangesTest, AKernelWithoutSyncfsStillCommitsTheBatch)
{
    Sql(R"(insert into FOLDERS (ID, NAME, PARENT, FTYPE) values (2, 'Outbox', 0, 6))");
    auto adapter = Prepared(2, 6, "Outbox");
    // ENOSYS is what a kernel answers to a system call it does not have. Unlike the plain failure
    // in the case above, this one must not make the commit throw.
    FailSync(1, ENOSYS);
    const std::vector<std::string> inserted = Commit(*adapter, Batch(kMailbox));
    FailSync(0);
    EXPECT_EQ(Check(2, inserted), "ok\n");
    EXPECT_EQ(LostOrOrphaned(), "");
}

TEST_F(CommitChangesTest, NewMailInFolderOneLinksToTheAccount)
{
    Sql(R"(insert into FOLDERS (ID, NAME, PARENT, FTYPE) values (1, 'Inbox', 0, 6))");
    {
        // The settings object works on the fixture's handle without owning it, and is detached
        // from it again before the block ends.
        CQXMDatabaseStore settings;
        settings.SetMailStore(handle_.get());
        bool changed = false;
        ASSERT_TRUE(settings.SetSetting(0x22000001, "gw.example", changed));
        ASSERT_TRUE(settings.SetSetting(0x42000050, "alice", changed));
        settings.SetMailStore(nullptr);
    }
    // The account is called "work", the same text that field 1018 of the first item carries; that
    // is how the item finds its address.
    fhms_update_property(handle_.get(), "work", "Address", "ann@work");
    auto adapter = Prepared(1);
    std::vector<std::string> inserted = Commit(*adapter, Batch(R"({"changes": [
        {"op": 1, "fields": {"155": ["string", "a"], "1018": ["string", "work"]}},
        {"op": 1, "fields": {"155": ["string", "b"], "168": ["int", 1]}}]})"));
    ASSERT_EQ(inserted.size(), 2u);
    const auto& mail = adapter->GetNewMail();
    ASSERT_EQ(mail.size(), 2u);
    // The link is put together from the setting alice, the Address of the item's account, Inbox
    // and the new item's key. The second item names no account in field 1018, so it gets no link
    // even in folder 1.
    EXPECT_EQ(mail[0].link, "kplex://alice/ann@work/Inbox/" + inserted[0]);
    EXPECT_EQ(mail[1].link, "");
}

TEST_F(CommitChangesTest, DeleteAndUpdateReachTheStoreTheCachesAndNoEditLog)
{
    Seed(R"({"folders": [[10, "Inbox", 6]], "items": [
        {"id": 7, "folder": 10, "mail": {"emlSubject": "old"}},
        {"id": 8, "folder": 10, "mail": {"emlSubject": "gone"}}]})");
    auto adapter = Prepared(10);
    // Writes each call down as key,kind,field; in one string, so the comparison covers the order
    // and number of the calls as well as their values. The kinds seen are the op numbers of the
    // batch, 3 for an update and 2 for a delete.
    struct Recorder : CFhChangeObserver {
        void ItemChanged(const std::string& key, int kind, int field) override
        {
            seen += key + "," + std::to_string(kind) + "," + std::to_string(field) + ";";
        }
        std::string seen;
    } observer;
    adapter->SetObserver(&observer);
    // Built here rather than through Commit(), which returns just the inserted keys; this case
    // needs the deleted and updated lists.
    CChangeCache notif(nullptr, 6, "Inbox", "CHANGENOTIF");
    adapter->CommitChanges(Batch(R"({"changes": [
        {"op": 3, "key": "7", "field": 155, "value": ["string", "new"]},
        {"op": 3, "key": "7", "field": 1018, "value": ["string", "acct"]},
        {"op": 2, "key": ["string", "8"]}]})"),
                           notif);
    EXPECT_EQ(Sql("select ID, emlSubject from MAILFIELDS"), "7|new");
    EXPECT_EQ(Sql("select CONTENT from SFIELDS where SITEM = 7 and SFTYPE = 1018"), "acct");
    // The edit log must stay empty, since these changes came from the server and are not local
    // edits.
    EXPECT_EQ(Sql("select count(*) from EDITLOG"), "0");
    // The account name is no change the user sees.
    EXPECT_EQ(observer.seen, "7,3,155;8,2,0;");
    CChangeCache::KeyList deleted;
    CChangeCache::UpdatedList updated;
    notif.GetDeleted(deleted);
    notif.GetUpdated(updated);
    EXPECT_EQ(deleted, CChangeCache::KeyList{"8"});
    // The notification cache lists both updates, field 1018 too, although the observer was not
    // told of that one.
    EXPECT_EQ(updated, (CChangeCache::UpdatedList{{"7", 155}, {"7", 1018}}));
    // The adapter's own cache has to know of the deletion as well, not just the cache passed in.
    adapter->GetChangeCache()->GetDeleted(deleted);
    EXPECT_EQ(deleted, CChangeCache::KeyList{"8"});
}

// Edge cases of attachment commits, with the reports seen on the bus.
struct AttachmentCase {
    // Becomes part of the test's name, so it has to keep to letters, digits and underscores, as
    // GoogleTest requires.
    const char* name;
    // JSON for Seed(). It has to create folder 10, the folder the test commits into.
    const char* seed;
    const char* batch;
    const char* reports;       // item,number,result ("ok" for an attachment id)
    const char* attachments;   // owner|num|headers|file, or "check" for the peer's check
};

// GoogleTest finds this by the type's namespace and prints the case's name in failures; without it
// the struct would be shown as raw bytes.
void PrintTo(const AttachmentCase& c, std::ostream* os)
{
    *os << c.name;
}

class AttachmentCommitTest : public CommitChangesTest, public testing::WithParamInterface<AttachmentCase> {
protected:
    void SetUp() override
    {
        // The bus has to run before the peer that listens on it starts, and both before a commit
        // sends its reports. A failed ASSERT here keeps the test body from running.
        CommitChangesTest::SetUp();
        ASSERT_TRUE(bus.Start(false));
        ASSERT_TRUE(StartPeer(cv, CORVANE_FH_CV_PEER, {}));
    }
    void TearDown() override
    {
        // Taken down in reverse order, the peer before the bus it is connected to.
        cv.Stop();
        bus.Stop();
        CommitChangesTest::TearDown();
    }
    // The reports until none comes for a moment.
    std::string Reports()
    {
        // Reads until 500 ms pass without a line, so a report sent twice is seen as well as one
        // that never comes. Lines of other calls are passed over.
        std::string reports, line;
        while (cv.ReadLine(line, 500)) {
            const size_t open = line.rfind('[');
            if (line.find("AttachmentDownloadedWithID") == std::string::npos || open == std::string::npos)
                continue;
            // Takes what stands between the last [ and the closing bracket, so a line ending in
            // [7,1,5] gives 7,1,5. A positive last number is an attachment id that varies and
            // becomes "ok", giving 7,1,ok; a negative result such as -1 is kept as it is.
            std::string values = line.substr(open + 1, line.size() - open - 2);
            const size_t last = values.rfind(',');
            if (std::stoi(values.substr(last + 1)) > 0)
                values = values.substr(0, last + 1) + "ok";
            reports += values + ";";
        }
        return reports;
    }
    PlatformBus bus;
    PeerProcess cv;
};

TEST_P(AttachmentCommitTest, AttachmentsAreWrittenOnceFromTheirSliceAndReported)
{
    const AttachmentCase& c = GetParam();
    Seed(c.seed);
    auto adapter = Prepared(10);
    std::vector<std::string> inserted = Commit(*adapter, Batch(c.batch));
    // Comparing the whole text also catches extra reports, such as a second one for an attachment
    // written twice.
    EXPECT_EQ(Reports(), c.reports);
    // For a body too long to spell out in the table, the peer compares the stored item with the
    // batch instead.
    if (std::string(c.attachments) == "check") {
        EXPECT_EQ(Check(10, inserted), "ok\n");
    } else {
        EXPECT_EQ(Attachments(), c.attachments);
    }
    EXPECT_EQ(LostOrOrphaned(), "");
}

const char kTwoItems[] = R"({"folders": [[10, "Inbox", 6]], "items": [
    {"id": 7, "folder": 10, "mail": {"emlSubject": "a"}}, {"id": 9, "folder": 10, "mail": {"emlSubject": "b"}}]})";
// Local length (header 2) and server length (header 4) differ on purpose, 3 against 100 and 200,
// so a case can tell which of the two an update changed.
const char kStoredAttachments[] = R"({"folders": [[10, "Inbox", 6]], "items": [{"id": 7, "folder": 10,
    "mail": {"emlSubject": "a"}, "attachments": [
    {"id": 3, "num": 1, "data": "one", "hdrs": {"1": "text/plain", "2": "3", "3": "a.txt", "4": "100"}},
    {"id": 4, "num": 2, "data": "two", "hdrs": {"1": "text/plain", "2": "3", "3": "b.txt", "4": "200"}}]}]})";

// In the first case two updates of item 7 give one attachment and one report, and item 9 gives
// none. With the flags 0 and 1 the 20 bytes belong wholly to the second attachment; the first
// keeps length 0 and reports -1. A server length is matched by file name: a.txt goes from 100 to
// 500, while zzz.txt matches nothing and b.txt stays at 200. The spilled body is cut at byte
// 15000, leaving 9000 of its 24000 bytes for the second file.
INSTANTIATE_TEST_SUITE_P(
    Edges, AttachmentCommitTest,
    testing::Values(
        AttachmentCase{"UpdatesOfOneItemWriteItsAttachmentsOnce", kTwoItems, R"({"changes": [
            {"op": 3, "key": "7", "field": 177, "value": ["string", "Type=text/plain\nLength=3\nFilename=a.txt"]},
            {"op": 3, "key": "7", "field": 174, "value": ["bytes", "abc"]},
            {"op": 3, "key": "9", "field": 155, "value": ["string", "c"]}]})",
                       "7,1,ok;", "7|1|1=text/plain,2=3,3=a.txt,4=3|abc\n"},
        AttachmentCase{"FlagsPickTheBodiesInTheBatch", R"({"folders": [[10, "Inbox", 6]]})", R"({"changes": [
            {"op": 1, "fields": {"155": ["string", "s"],
             "177": ["string", "Type=text/plain\nLength=10\nFilename=a.txt\n\nType=image/png\nLength=20\nFilename=b.png"],
             "266": ["bool_array", [0, 1]], "174": ["bytes", "PPPPPPPPPPQQQQQQQQQQ"]}}]})",
                       "1,1,-1;1,2,ok;",
                       "1|1|1=text/plain,2=0,3=a.txt,4=10|-\n1|2|1=image/png,2=20,3=b.png,4=20|PPPPPPPPPPQQQQQQQQQQ\n"},
        AttachmentCase{"ServerLengthsOnlyKeepTheLocalCopies", kStoredAttachments, R"({"changes": [
            {"op": 3, "key": "7", "field": 275,
             "value": ["string", "Type=text/plain\nLength=500\nFilename=a.txt\n\nType=text/plain\nLength=600\nFilename=zzz.txt"]}]})",
                       "7,1,-1;7,2,-1;",
                       "7|1|1=text/plain,2=3,3=a.txt,4=500|one\n7|2|1=text/plain,2=3,3=b.txt,4=200|two\n"},
        AttachmentCase{"SpilledBodyIsSlicedInOrder", R"({"folders": [[10, "Inbox", 6]]})", R"({"changes": [
            {"op": 1, "fields": {"155": ["string", "big"],
             "177": ["string", "Type=a/b\nLength=15000\nFilename=x\n\nType=a/c\nLength=9000\nFilename=y"],
             "174": ["pattern", 24000]}}]})",
                       "1,1,ok;1,2,ok;", "check"}),
    [](const testing::TestParamInfo<AttachmentCase>& info) { return std::string(info.param.name); });

TEST_F(CommitChangesTest, ReplacedAttachmentRowsTakeTheirHeadersAndOldFilesAlong)
{
    Seed(kStoredAttachments);
    auto adapter = Prepared(10);
    Commit(*adapter, Batch(R"({"changes": [
        {"op": 3, "key": "7", "field": 177, "value": ["string", "Type=text/plain\nLength=5\nFilename=a.txt"]},
        {"op": 3, "key": "7", "field": 174, "value": ["bytes", "fresh"]}]})"));
    // One attachment takes the place of two. Header 2 follows the new body, 5 bytes, while header
    // 4 keeps the 100 that the earlier a.txt had; where no earlier row exists it takes the
    // announced length.
    EXPECT_EQ(Attachments(), "7|1|1=text/plain,2=5,3=a.txt,4=100|fresh\n");
    // The header rows of both replaced attachments are gone with them, and below just one file is
    // left in the directory.
    EXPECT_EQ(Sql("select count(*) from ATTACHMENTHDRS where ATTACHMENT in (3, 4)"), "0");
    EXPECT_EQ(AttachmentFiles().size(), 1u);
    EXPECT_EQ(LostOrOrphaned(), "");
}

struct BadInputCase {
    const char* name;
    const char* batch;
    // Text to be found in the log. When it is empty the log is not looked at, and only the
    // resulting state is compared.
    const char* warning;
    const char* state;   // items and their subjects, then attachments
};

void PrintTo(const BadInputCase& c, std::ostream* os)
{
    *os << c.name;
}

// Has no members of its own; it adds the parameter to the common fixture and needs no bus.
class BadInputTest : public CommitChangesTest, public testing::WithParamInterface<BadInputCase> {};

TEST_P(BadInputTest, BadChangesAreSkippedAndNeverReachItemZero)
{
    const BadInputCase& c = GetParam();
    // Item 7 is the bystander: it has to keep its subject "a" in every case, and a new item gets
    // the id 8.
    Seed(R"({"folders": [[10, "Inbox", 6]], "items": [{"id": 7, "folder": 10, "mail": {"emlSubject": "a"}}]})");
    auto adapter = Prepared(10);
    // Set up before the commit, so that the warnings the commit logs are captured.
    GLogCapture log;
    Commit(*adapter, Batch(c.batch));
    if (*c.warning) {
        EXPECT_TRUE(Logged(log, c.warning)) << c.warning;
    }
    EXPECT_EQ(Sql("select ID, emlSubject from MAILFIELDS order by ID") + "\n" + Attachments(), c.state);
    // A key like abc, converted carelessly, would become 0 and the change would be applied to item
    // 0. The two counts are joined as text, hence "00" for none in either table.
    EXPECT_EQ(Sql("select count(*) from SITEMS where ID = 0") + Sql("select count(*) from EDITLOG where SITEM = 0"),
              "00");
}

// The key sits between two raw string pieces, and the compiler joins neighbouring literals, so the
// key has to be a string literal itself. With "abc" the JSON reads "key": "abc".
#define UPDATE_KEY(name, key)                                                                              \
    BadInputCase{name, R"({"changes": [{"op": 3, "key": ")" key R"(", "field": 155, "value": ["string", "x"]}]})", \
                 "CommitChanges: update without an item key", "7|a\n"}
// A delete carries its key as a typed value, here ["string", "abc"], where an update has plain
// text; otherwise this is built like the macro above.
#define DELETE_KEY(name, key)                                                                                  \
    BadInputCase{name, R"({"changes": [{"op": 2, "key": ["string", ")" key R"("]}]})", \
                 "CommitChanges: delete without an item key", "7|a\n"}

// Bad keys drop the whole change, even 12x, which starts with a number, and even the integer 7,
// although item 7 exists. An unknown field 999 costs just that field, and item 8 is still stored.
// In the header text a line without = is passed over and a negative length counts as 0. A body of
// 3 bytes for an announced 10 is not written in part: local length 0, server length 10, no file.
INSTANTIATE_TEST_SUITE_P(
    Changes, BadInputTest,
    testing::Values(
        UPDATE_KEY("UpdateKeyLetters", "abc"), UPDATE_KEY("UpdateKeyEmpty", ""), UPDATE_KEY("UpdateKeyTail", "12x"),
        UPDATE_KEY("UpdateKeyNegative", "-3"), UPDATE_KEY("UpdateKeyZero", "0"),
        DELETE_KEY("DeleteKeyLetters", "abc"), DELETE_KEY("DeleteKeyEmpty", ""), DELETE_KEY("DeleteKeyTail", "12x"),
        DELETE_KEY("DeleteKeyNegative", "-3"), DELETE_KEY("DeleteKeyZero", "0"),
        BadInputCase{"DeleteKeyNotAText", R"({"changes": [{"op": 2, "key": ["int", 7]}]})",
                     "CommitChanges: delete without an item key", "7|a\n"},
        BadInputCase{"UpdateOfMissingItem",
                     R"({"changes": [{"op": 3, "key": "8", "field": 155, "value": ["string", "x"]}]})",
                     "CommitChanges: update of a missing item 8", "7|a\n"},
        BadInputCase{"OperationFour", R"({"changes": [{"op": 4, "fields": {"155": ["string", "r"]}}]})",
                     "CommitChanges: change of type 4 skipped", "7|a\n"},
        BadInputCase{"FieldWithoutName",
                     R"({"changes": [{"op": 1, "fields": {"155": ["string", "n"], "999": ["string", "?"]}}]})",
                     "CommitChanges: field 999 of a new item has no name", "7|a\n8|n\n"},
        BadInputCase{"HeaderLineWithoutEquals", R"({"changes": [{"op": 1, "fields": {"155": ["string", "n"],
                      "177": ["string", "Type=t/p\ngarbage\nLength=3\nFilename=a"], "174": ["bytes", "abc"]}}]})",
                     "", "7|a\n8|n\n8|1|1=t/p,2=3,3=a,4=3|abc\n"},
        BadInputCase{"NegativeLength", R"({"changes": [{"op": 1, "fields": {"155": ["string", "n"],
                      "177": ["string", "Type=t/p\nLength=-5\nFilename=a"], "174": ["bytes", "abc"]}}]})",
                     "", "7|a\n8|n\n8|1|1=t/p,2=0,3=a,4=0|-\n"},
        BadInputCase{"BodyShorterThanAnnounced", R"({"changes": [{"op": 1, "fields": {"155": ["string", "n"],
                      "177": ["string", "Type=t/p\nLength=10\nFilename=a"], "174": ["bytes", "abc"]}}]})",
                     "attachment couldn't be written: 8 1 1 10 0", "7|a\n8|n\n8|1|1=t/p,2=0,3=a,4=10|-\n"}),
    [](const testing::TestParamInfo<BadInputCase>& info) { return std::string(info.param.name); });

TEST_F(CommitChangesTest, UnwritableAttachmentKeepsItsRowsWithoutLocalCopy)
{
    Seed(R"({"folders": [[10, "Inbox", 6]]})");
    // Big enough to be spilled while read, so the read is not limited.
    LiteArray<Change> changes = Batch(R"({"changes": [{"op": 1, "fields": {"155": ["string", "n"],
        "177": ["string", "Type=t/p\nLength=3\nFilename=a\n\nType=t/q\nLength=1500000\nFilename=b"],
        "174": ["pattern", 1500003]}}]})");
    // Runs in a child because the file size limit and the ignored signal apply to the whole
    // process, and a lowered hard limit cannot normally be raised again.
    int status = ExitStatusOf([&] {
        // Exceeding the limit raises SIGXFSZ, which ends the process by default. Ignored, the
        // write fails with EFBIG instead, and the commit can deal with it.
        signal(SIGXFSZ, SIG_IGN);
        // One million bytes lies between the two attachments: the 3 byte file fits and the 1500000
        // byte one does not.
        struct rlimit limit = {1000000, 1000000};
        setrlimit(RLIMIT_FSIZE, &limit);
        auto adapter = Prepared(10);
        Commit(*adapter, changes);
    });
    EXPECT_EQ(status, 0);
    const std::string listing = Attachments();
    // The content is generated, so it is cut off before comparing. The search for the bar starts
    // at position 6, behind the bars of "1|1|", and finds the one that ends the headers.
    EXPECT_EQ(listing.substr(0, listing.find('|', 6)), "1|1|1=t/p,2=3,3=a,4=3");
    EXPECT_NE(listing.find("1|2|1=t/q,2=0,3=b,4=1500000|-\n"), std::string::npos) << listing;
    EXPECT_EQ(LostOrOrphaned(), "");
}

// The id of attachment rows that never committed (a rolled-back batch, a
// process killed first) is handed out again; a file left under it must not
// show under the new attachment, whose body did not come with the record.
TEST_F(CommitChangesTest, NewAttachmentNeverShowsAStaleFileOfItsId)
{
    Seed(R"({"folders": [[10, "Inbox", 6]]})");
    // sqlite_sequence holds the last id given out and has no row for a table before its first
    // insert; then ifnull makes it 0 and the next id 1.
    const int next = std::stoi(Sql("select ifnull((select seq from sqlite_sequence where name = 'ATTACHMENTS'), 0) + 1"));
    // This text is 19 bytes long, the same as the Length announced below, so a comparison of
    // lengths could not tell that the file is stale.
    WriteFileText(AttachmentPath(next), "someone else's file");
    auto adapter = Prepared(10);
    // There is no field 174 in this batch, so nothing will overwrite the file under the reused id;
    // it has to be removed.
    Commit(*adapter, Batch(R"({"changes": [{"op": 1, "fields": {"155": ["string", "n"],
        "177": ["string", "Type=a/b\nLength=19\nFilename=x"]}}]})"));
    // Makes sure the new attachment really got the predicted id, without which the next check
    // would prove nothing.
    EXPECT_EQ(Sql("select ID from ATTACHMENTS"), std::to_string(next));
    EXPECT_EQ(access(AttachmentPath(next).c_str(), F_OK), -1);
    EXPECT_EQ(LostOrOrphaned(), "");
}

// The batch of the fault tests: a new item with two attachments, a replace
// of item 7's attachments and a deletion.
const char kFaultBatch[] = R"({"changes": [
  {"op": 1, "fields": {"155": ["string", "new"], "158": ["string", "body"],
   "177": ["string", "Type=a/b\nLength=4\nFilename=x\n\nType=a/c\nLength=3\nFilename=y"],
   "174": ["bytes", "xxxxyyy"]}},
  {"op": 3, "key": "7", "field": 177, "value": ["string", "Type=text/plain\nLength=5\nFilename=a.txt"]},
  {"op": 3, "key": "7", "field": 174, "value": ["bytes", "fresh"]},
  {"op": 3, "key": "7", "field": 155, "value": ["string", "changed"]},
  {"op": 2, "key": ["string", "9"]}]})";
// Item 7 has two stored attachments for the batch to replace with one, and item 9 is there to be
// deleted, so an undone batch has to bring back rows and files alike.
const char kFaultSeed[] = R"({"folders": [[10, "Inbox", 6]], "items": [{"id": 7, "folder": 10,
    "mail": {"emlSubject": "a"}, "attachments": [
    {"id": 3, "num": 1, "data": "one", "hdrs": {"1": "text/plain", "2": "3", "3": "a.txt", "4": "100"}},
    {"id": 4, "num": 2, "data": "two", "hdrs": {"1": "text/plain", "2": "3", "3": "b.txt", "4": "200"}}]},
    {"id": 9, "folder": 10, "mail": {"emlSubject": "b"}}]})";

// Statements started in the current attempt, counted by the trace callback and read by the
// progress handler. It goes back to 0 before each attempt.
int g_Statement = 0;
// Number of the statement to interrupt, counted from 1. It is also the loop variable of the test.
int g_FailAt = 0;

// SQLite calls this as each statement starts and ignores the value returned.
int CountStatements(unsigned, void*, void*, void*)
{
    ++g_Statement;
    return 0;
}

int InterruptAtTheChosenStatement(void*)
{
    // A value other than 0 makes SQLite abort the running statement. The test is for equality, so
    // once a later statement has started, such as the rollback, it runs undisturbed.
    return g_Statement == g_FailAt ? 1 : 0;
}

// Breaks the commit at its first statement, then its second and so on, until an attempt gets
// through. After each failure the store, the files and the adapter's cache must look as if the
// batch had never come. The same adapter and changes serve all attempts, so leftovers in memory
// would show up as well.
TEST_F(CommitChangesTest, BatchFailingAtAnyStatementLeavesNothingOfIt)
{
    Seed(kFaultSeed);
    auto adapter = Prepared(10);
    LiteArray<Change> changes = Batch(kFaultBatch);
    const std::string before = State();
    sqlite3* db = fhms_db(handle_.get());
    bool committed = false;
    // The limit of 400 ends the loop if no attempt ever commits. After the successful attempt the
    // counter still goes up once, so a commit on attempt 30 leaves 31.
    for (g_FailAt = 1; !committed && g_FailAt < 400; ++g_FailAt) {
        g_Statement = 0;
        sqlite3_trace_v2(db, SQLITE_TRACE_STMT, CountStatements, nullptr);
        // An interval of 1 asks for a call at each step of SQLite's virtual machine, so that even
        // very short statements are caught.
        sqlite3_progress_handler(db, 1, InterruptAtTheChosenStatement, nullptr);
        try {
            Commit(*adapter, changes);
            committed = true;
        } catch (const std::exception&) {
        }
        // Both callbacks come off before the results are looked at, so nothing that follows on
        // this connection is counted or interrupted.
        sqlite3_progress_handler(db, 0, nullptr, nullptr);
        sqlite3_trace_v2(db, 0, nullptr, nullptr);
        if (!committed) {
            EXPECT_EQ(State(), before) << "statement " << g_FailAt;
            CChangeCache::KeyList inserted;
            // The rollback has to reach the memory too: a cache still listing the keys of undone
            // inserts would name items that do not exist.
            adapter->GetChangeCache()->GetInserted(inserted);
            EXPECT_TRUE(inserted.empty()) << "statement " << g_FailAt;
        }
    }
    ASSERT_TRUE(committed);
    // Guards against an empty success: if the interrupts never took hold, the first attempt would
    // commit and leave the counter at 2.
    EXPECT_GT(g_FailAt, 20);
    // The highest seeded id is 9 and the new item gets 10, so the failed attempts have used up no
    // ids.
    EXPECT_EQ(Sql("select ID, emlSubject from MAILFIELDS order by ID"), "7|changed\n10|new");
    EXPECT_EQ(Attachments(), "7|1|1=text/plain,2=5,3=a.txt,4=100|fresh\n"
                             "10|1|1=a/b,2=4,3=x,4=4|xxxx\n10|2|1=a/c,2=3,3=y,4=3|yyy\n");
    EXPECT_EQ(LostOrOrphaned(), "");
}

// The hook lambda captures nothing, so its counter and its target have to be globals.
int g_FileWrites = 0;
int g_FailWrite = 0;

TEST_F(CommitChangesTest, FailedFileWriteLosesOnlyThatLocalCopy)
{
    // One expected listing for each failing write. The order shows in them: both files of the new
    // item are written first, then the one of item 7. The failed one has local length 0 and no
    // file but keeps its server length; the other two are whole.
    const char* expected[] = {
        "7|1|1=text/plain,2=5,3=a.txt,4=100|fresh\n10|1|1=a/b,2=0,3=x,4=4|-\n10|2|1=a/c,2=3,3=y,4=3|yyy\n",
        "7|1|1=text/plain,2=5,3=a.txt,4=100|fresh\n10|1|1=a/b,2=4,3=x,4=4|xxxx\n10|2|1=a/c,2=0,3=y,4=3|-\n",
        "7|1|1=text/plain,2=0,3=a.txt,4=100|-\n10|1|1=a/b,2=4,3=x,4=4|xxxx\n10|2|1=a/c,2=3,3=y,4=3|yyy\n"};
    for (g_FailWrite = 1; g_FailWrite <= 3; ++g_FailWrite) {
        // Each round needs a fresh home and database, so the fixture's own SetUp and TearDown are
        // called by hand inside the loop.
        SetUp();
        Seed(kFaultSeed);
        g_FileWrites = 0;
        CFhDbFolderAdapter::s_FaultHook = [](const char* point) {
            // Returning false makes the write fail. Other hook points return true before the
            // counter is touched, so just attachment writes are numbered.
            return std::string(point) != "attachment" || ++g_FileWrites != g_FailWrite;
        };
        auto adapter = Prepared(10);
        Commit(*adapter, Batch(kFaultBatch));
        EXPECT_EQ(Attachments(), expected[g_FailWrite - 1]) << "write " << g_FailWrite;
        EXPECT_EQ(LostOrOrphaned(), "") << "write " << g_FailWrite;
        // The adapter works on the fixture's store, so it has to go before TearDown takes that
        // away.
        adapter.reset();
        TearDown();
    }
    // GoogleTest calls TearDown once more after the body, and this gives it a fixture to take
    // down.
    SetUp();
}

TEST_F(CommitChangesTest, ProcessKilledBeforeCommitLeavesNothingAfterTheSweep)
{
    Seed(kFaultSeed);
    LiteArray<Change> changes = Batch(kFaultBatch);
    const std::string before = State();
    // An SQLite connection must not be carried into a forked child. Both are closed here, and the
    // child opens its own.
    handle_.reset();
    conn_.reset();
    int status = ExitStatusOf([&] {
        CLtConn connection(db_);
        std::unique_ptr<fhms_ifobj> handle(fhms_open_db(db_.c_str()));
        TestDataStore store(handle.get());
        CFhDbFolderAdapter adapter(&store, 10, 6, "Inbox");
        bool hasChanges = false;
        adapter.PrepareSync(CFhFolderAdapter::kFastSync, false, hasChanges);
        // SIGKILL cannot be caught, so no destructor, rollback or file cleanup runs in the child;
        // what is on disk at that moment is what the next start finds.
        CFhDbFolderAdapter::s_FaultHook = [](const char* point) {
            if (std::string(point) == "commit")
                raise(SIGKILL);
            return true;
        };
        CChangeCache notif(nullptr, 6, "Inbox", "CHANGENOTIF");
        adapter.CommitChanges(changes, notif);
    });
    // A child that is killed gives -1. A 0 would mean that the commit went through without
    // reaching the hook point.
    EXPECT_EQ(status, -1);
    conn_.reset(new CLtConn(db_));
    handle_.reset(fhms_open_db(db_.c_str()));
    // Reopening the database discards the rows that never committed, and the sweep then removes
    // the files that belong to no row. It needs the reopened handle, so the order matters.
    fhms_remove_orphan_files(handle_.get());
    EXPECT_EQ(State(), before);
    EXPECT_EQ(LostOrOrphaned(), "");
}

// The process killed at each disk sync of a batch's commit, the store's
// and SQLite's: after the restart's sweep the batch is there whole, rows,
// bodies and attachment files, or not at all.
class KilledBatchTest : public CommitChangesTest, public testing::WithParamInterface<int> {};

TEST_P(KilledBatchTest, LeavesTheWholeBatchOrNothing)
{
    Sql(R"(insert into FOLDERS (ID, NAME, PARENT, FTYPE) values (2, 'Outbox', 0, 6))");
    LiteArray<Change> changes = Batch(kMailbox);
    // Taken while the connection is still open, as the state to be found again if the batch did
    // not make it.
    const std::string before = State();
    handle_.reset();
    conn_.reset();
    const int status = ExitStatusOf([&] {
        CLtConn connection(db_);
        std::unique_ptr<fhms_ifobj> handle(fhms_open_db(db_.c_str()));
        TestDataStore store(handle.get());
        CFhDbFolderAdapter adapter(&store, 2, 6, "Outbox");
        bool hasChanges = false;
        adapter.PrepareSync(CFhFolderAdapter::kFastSync, false, hasChanges);
        // As in the daemon, whose start sweeps first: no name is cleared.
        fhms_remove_orphan_files(handle.get());
        // Armed last, so the syncs of opening, preparing and sweeping are not counted and number 1
        // is the first one of the commit.
        ArmKillPoint(KillCall::Sync, GetParam());
        CChangeCache notif(nullptr, 6, "Outbox", "CHANGENOTIF");
        adapter.CommitChanges(changes, notif);
    });
    // Killed gives -1, and 0 means the commit needed fewer syncs than the chosen number. Another
    // status, such as one from an exception, is an error.
    ASSERT_TRUE(status == -1 || status == 0) << status;
    conn_.reset(new CLtConn(db_));
    handle_.reset(fhms_open_db(db_.c_str()));
    fhms_remove_orphan_files(handle_.get());
    // group_concat gives NULL when there are no rows, and ifnull turns that into the empty string
    // tested below.
    const std::string items =
        Sql("select ifnull(group_concat(ID), '') from (select ID from SITEMS where FOLDER = 2 order by ID)");
    // Both outcomes are allowed after a kill, but a child that finished normally had its commit
    // confirmed, so its rows have to be there.
    if (items.empty()) {
        EXPECT_NE(status, 0) << "a batch that committed is gone";
        EXPECT_EQ(State(), before) << "killed at sync " << GetParam();
    } else {
        std::vector<std::string> ids;
        std::istringstream list(items);
        for (std::string id; std::getline(list, id, ',');)
            ids.push_back(id);
        EXPECT_EQ(Check(2, ids), "ok\n") << "killed at sync " << GetParam();
    }
    EXPECT_EQ(LostOrOrphaned(), "");
}

// A commit makes a handful of syncs; the last cases are never reached.
INSTANTIATE_TEST_SUITE_P(EverySync, KilledBatchTest, testing::Range(1, 9));

// A body too long to hold in memory arrives in a spill file of its own.
// Committed, it is the item's body file whole, its length the check sum,
// and no copy of it: the body file is the spill under a second name. The
// spill goes with the batch's values; a batch that does not commit leaves
// no body file, and a later update replaces a stored body from its spill.
class LongBodyTest : public CommitChangesTest {
protected:
    // The JSON text of a body of 20,000 lines, as the peer takes it.
    static std::string Json(const char* word)
    {
        // The escapes are left as text for the JSON parser. A line with "Zeile" has at least 11
        // bytes once decoded, so 20,000 lines come to more than 220,000 bytes. The accented letter
        // makes the length in bytes differ from the length in characters.
        std::string json;
        for (int i = 0; i < 20000; ++i)
            json += std::string(word) + " \\u00e9 " + std::to_string(i) + "\\n";
        return json;
    }
    // The body the JSON text stands for.
    static std::string Unescaped(const std::string& json)
    {
        std::string text;
        for (size_t i = 0; i < json.size();) {
            if (json.compare(i, 6, "\\u00e9") == 0) {
                text += "\xC3\xA9";
                i += 6;
            } else if (json.compare(i, 2, "\\n") == 0) {
                text += '\n';
                i += 2;
            } else {
                text += json[i++];
            }
        }
        return text;
    }
    LiteArray<Change> LongBatch(const char* word)
    {
        return Batch(R"({"changes": [{"op": 1, "fields": {"155": ["string", "Long"], "158": ["string", ")" +
                     Json(word) + R"("]}}]})");
    }
    // Spill files are told from other files in the folder by their prefix "mg". Full paths are
    // returned, so that a case can replace such a file.
    static std::vector<std::string> SpillNames()
    {
        std::vector<std::string> names;
        if (DIR* dir = opendir(DevicePath("/var/tmp").c_str())) {
            while (dirent* entry = readdir(dir))
                if (strncmp(entry->d_name, "mg", 2) == 0)
                    names.push_back(DevicePath("/var/tmp") + "/" + entry->d_name);
            closedir(dir);
        }
        return names;
    }
    static size_t SpillFiles() { return SpillNames().size(); }
    // Names in the body directory.
    static std::vector<std::string> BodyFiles()
    {
        // A directory that does not exist yet reads as empty, which is also what the cases expect
        // when no body was stored.
        std::vector<std::string> names;
        if (DIR* dir = opendir((Home() + "/body").c_str())) {
            while (dirent* entry = readdir(dir))
                if (entry->d_name[0] != '.')
                    names.push_back(entry->d_name);
            closedir(dir);
        }
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(LongBodyTest, ALongBodyIsItsSpillUnderTheBodysName)
{
    Sql(R"(insert into FOLDERS (ID, NAME, PARENT, FTYPE) values (2, 'Outbox', 0, 6))");
    const std::string body = Unescaped(Json("Zeile"));
    ASSERT_GT(body.size(), 64u * 1024);
    // Counted before the batch is read. The inner block ends the life of the changes and the
    // adapter, so the count after it shows whether the spills went with them.
    const size_t spillsBefore = SpillFiles();
    {
        LiteArray<Change> changes = LongBatch("Zeile");
        ASSERT_EQ(changes.size(), 1u);
        // A value that has a file was spilled while being read. Without this check the case could
        // pass with a body held in memory.
        const CStringVariant* value = dynamic_cast<const CStringVariant*>(changes[0].getRecord()->getField(158));
        ASSERT_NE(value, nullptr);
        ASSERT_NE(value->getFile(), nullptr);
        auto adapter = Prepared(2, 6, "Outbox");
        const std::vector<std::string> inserted = Commit(*adapter, changes);
        ASSERT_EQ(inserted.size(), 1u);
        EXPECT_EQ(Check(2, inserted), "ok\n");
        EXPECT_TRUE(ReadFileText(BodyPath(std::stoi(inserted[0]))) == body);
        // The sum is the length in bytes, so each accented letter counts as two.
        EXPECT_EQ(Sql("select CHKSUM from MAILFIELDS where ID = " + inserted[0]), std::to_string(body.size()));
        struct stat spill, stored;
        // The spill is looked at through its open descriptor and the body through its path. Equal
        // inode numbers mean one file with two names, which a copy would not have.
        ASSERT_EQ(fstat(value->getFile()->Hold().Descriptor(), &spill), 0);
        ASSERT_EQ(stat(BodyPath(std::stoi(inserted[0])).c_str(), &stored), 0);
        EXPECT_EQ(spill.st_ino, stored.st_ino) << "the body was copied";

        // The server's longer body of the stored message replaces it.
        const std::string update = R"({"changes": [{"op": 3, "key": ")" + inserted[0] +
                                   R"(", "field": 158, "value": ["string", ")" + Json("Neu") + R"("]}]})";
        // The update comes from a spill of its own, so the name of the body has to move from the
        // old file to the new one.
        Commit(*adapter, Batch(update));
        EXPECT_TRUE(ReadFileText(BodyPath(std::stoi(inserted[0]))) == Unescaped(Json("Neu")));
    }
    EXPECT_EQ(SpillFiles(), spillsBefore);
}

// The body is the file the text was read into, whatever its name leads to
// by the commit: another file of the same length put under that name is
// not taken for it.
TEST_F(LongBodyTest, TheBodyIsTheSpillReadNotWhatItsNameLeadsTo)
{
    Sql(R"(insert into FOLDERS (ID, NAME, PARENT, FTYPE) values (2, 'Outbox', 0, 6))");
    const std::string body = Unescaped(Json("Zeile"));
    const std::vector<std::string> before = SpillNames();
    LiteArray<Change> changes = LongBatch("Zeile");
    std::vector<std::string> spills = SpillNames();
    // Takes away the spills that were there before, leaving the one this batch made; the assertion
    // below makes sure it is exactly one.
    for (const std::string& name : before)
        spills.erase(std::remove(spills.begin(), spills.end(), name), spills.end());
    ASSERT_EQ(spills.size(), 1u);
    const std::string impostor = spills[0] + ".other";
    // Has the same length as the real body, so a check of the size alone would accept it.
    WriteFileText(impostor, std::string(body.size(), 'x'));
    // rename puts the other file under the spill's name in one step. The file that was read loses
    // this name but lives on as long as it is held open.
    ASSERT_EQ(rename(impostor.c_str(), spills[0].c_str()), 0);
    auto adapter = Prepared(2, 6, "Outbox");
    const std::vector<std::string> inserted = Commit(*adapter, changes);
    ASSERT_EQ(inserted.size(), 1u);
    // Compared as a plain bool, so a failure does not print two very long texts.
    EXPECT_TRUE(ReadFileText(BodyPath(std::stoi(inserted[0]))) == body);
    EXPECT_EQ(Check(2, inserted), "ok\n");
}

TEST_F(LongBodyTest, ABatchThatDoesNotCommitLeavesNoBody)
{
    Sql(R"(insert into FOLDERS (ID, NAME, PARENT, FTYPE) values (2, 'Outbox', 0, 6))");
    auto adapter = Prepared(2, 6, "Outbox");
    // Throws from the commit point instead of returning false, so the batch leaves through an
    // exception with its body already handed over.
    CFhDbFolderAdapter::s_FaultHook = [](const char* point) {
        if (std::string(point) == "commit")
            throw std::runtime_error("no commit");
        return true;
    };
    EXPECT_THROW(Commit(*adapter, LongBatch("Zeile")), std::exception);
    CFhDbFolderAdapter::s_FaultHook = nullptr;
    EXPECT_EQ(Sql("select count(*) from SITEMS where FOLDER = 2"), "0");
    // No sweep has run here, so the failed commit itself has to take its body file away.
    EXPECT_EQ(BodyFiles(), std::vector<std::string>());
}

// The process killed at each link, sync and removal of a long body's
// commit: after the restart's sweeps the message is there whole or not at
// all, no spill or body file without its rows stays, and the batch read
// again (the next sync) brings it whole.
struct KillCase {
    const char* name;
    KillCall call;
    // Counted from 1, starting when the kill point is armed.
    int nth;
};

class KilledLongBodyTest : public LongBodyTest, public testing::WithParamInterface<KillCase> {};

TEST_P(KilledLongBodyTest, LeavesTheMessageWholeOrNotAtAll)
{
    Sql(R"(insert into FOLDERS (ID, NAME, PARENT, FTYPE) values (2, 'Outbox', 0, 6))");
    const std::string body = Unescaped(Json("Zeile"));
    handle_.reset();
    conn_.reset();
    const int status = ExitStatusOf([&] {
        CLtConn connection(db_);
        std::unique_ptr<fhms_ifobj> handle(fhms_open_db(db_.c_str()));
        TestDataStore store(handle.get());
        CFhDbFolderAdapter adapter(&store, 2, 6, "Outbox");
        bool hasChanges = false;
        adapter.PrepareSync(CFhFolderAdapter::kFastSync, false, hasChanges);
        fhms_remove_orphan_files(handle.get());
        // As the gateway's reply is read: the body goes to its spill.
        LiteArray<Change> changes = LongBatch("Zeile");
        // Armed after the batch is read, so that calls made while writing the spill are not
        // counted, just those of the commit.
        ArmKillPoint(GetParam().call, GetParam().nth);
        CChangeCache notif(nullptr, 6, "Outbox", "CHANGENOTIF");
        adapter.CommitChanges(changes, notif);
    });
    ASSERT_TRUE(status == -1 || status == 0) << status;
    conn_.reset(new CLtConn(db_));
    handle_.reset(fhms_open_db(db_.c_str()));
    // The old data store wraps the handle that was closed, and the retry below needs an adapter on
    // the new one.
    dataStore_.reset(new TestDataStore(handle_.get()));
    fhms_remove_orphan_files(handle_.get());
    // The killed child could not remove its spill, so the sweep has to; no spill of any earlier
    // run may be left either.
    SweepSpillFiles();
    EXPECT_EQ(SpillFiles(), 0u);
    const std::string items = Sql("select ifnull(group_concat(ID), '') from SITEMS where FOLDER = 2");
    // The message is not there, so no body file may be, and the same batch committed again has to
    // store it as if the first attempt had not happened.
    if (items.empty()) {
        EXPECT_NE(status, 0) << "a batch that committed is gone";
        EXPECT_EQ(BodyFiles(), std::vector<std::string>());
        auto adapter = Prepared(2, 6, "Outbox");
        const std::vector<std::string> inserted = Commit(*adapter, LongBatch("Zeile"));
        ASSERT_EQ(inserted.size(), 1u);
        EXPECT_TRUE(ReadFileText(BodyPath(std::stoi(inserted[0]))) == body);
        EXPECT_EQ(Check(2, inserted), "ok\n");
    } else {
        EXPECT_TRUE(ReadFileText(BodyPath(std::stoi(items))) == body) << GetParam().name;
        // The batch has one item, so items is a single id, and the body directory may hold exactly
        // the file of that name.
        EXPECT_EQ(BodyFiles(), std::vector<std::string>{items});
        EXPECT_EQ(Check(2, {items}), "ok\n");
    }
}

// The names say which call of a kind is hit. If a commit makes fewer calls of that kind, the child
// ends with 0 and the case checks a message stored whole.
INSTANTIATE_TEST_SUITE_P(
    Points, KilledLongBodyTest,
    testing::Values(KillCase{"BodyLinked", KillCall::Link, 1}, KillCase{"FirstSync", KillCall::Sync, 1},
                    KillCase{"SecondSync", KillCall::Sync, 2}, KillCase{"ThirdSync", KillCall::Sync, 3},
                    KillCase{"FourthSync", KillCall::Sync, 4}, KillCase{"FirstRemoval", KillCall::Unlink, 1},
                    KillCase{"FirstRename", KillCall::Rename, 1}),
    [](const testing::TestParamInfo<KillCase>& info) { return std::string(info.param.name); });

class NoticeBusTest : public CommitChangesTest {
protected:
    void SetUp() override
    {
        // The application is started on the running bus, and its ready line is awaited, so the
        // call cannot go out before someone listens.
        CommitChangesTest::SetUp();
        ASSERT_TRUE(bus.Start(false));
        ASSERT_TRUE(mailApp.Start({CORVANE_PYTHON, CORVANE_PLATFORMSIM_DIR "/mailapp.py"}));
        ASSERT_EQ(mailApp.ReadyLine(), "mailapp ready");
    }
    void TearDown() override
    {
        mailApp.Stop();
        bus.Stop();
        CommitChangesTest::TearDown();
    }
    PlatformBus bus;
    PeerProcess mailApp;
};

TEST_F(NoticeBusTest, NewMailOfABatchGoesOutAsOneCall)
{
    Seed(R"({"folders": [[10, "Inbox", 6]]})");
    auto adapter = Prepared(10);
    Commit(*adapter, Batch(R"({"changes": [
        {"op": 1, "fields": {"154": ["string", "a@x"], "155": ["string", "one"]}},
        {"op": 1, "fields": {"154": ["string", "b@x"], "155": ["string", "two"], "168": ["int", 1]}}]})"));
    // The commit only collects the new mail; this separate call sends it.
    adapter->SendNewMailNotifications();
    std::string line;
    ASSERT_TRUE(mailApp.ReadLine(line, 3000));
    // Each mail adds five values, typed iisss: folder, status, link, sender and subject. Folder 10
    // gives no link, and the empty text shows as two spaces in a row.
    EXPECT_EQ(line, "call NewEmailMessages iisssiisss 10 0  a@x one 10 1  b@x two noreply");
    // Nothing more may come within 300 ms, since a call for each mail would show as a second line.
    EXPECT_FALSE(mailApp.ReadLine(line, 300)) << line;
    // Sending empties the list, so calling it again would not announce the same mail twice.
    EXPECT_TRUE(adapter->GetNewMail().empty());
}

}  // namespace
