/*
 * Drives the mail store through its own functions and checks the outcome from outside, by querying
 * the same database file with the sqlite3 tool and reading the body and attachment files from
 * disk. The early tests cover handles, opening, and the mapping between folder ids and
 * tab-separated paths. The later ones build one message with rows in five tables and four files,
 * then delete it under success, a failing trigger, a kill, a rollback and a refused COMMIT. The
 * rule behind them is that a message's rows and files stay together or go together. The store
 * works on the process-wide connection, so a test that makes its own CLtConn or forks changes what
 * later calls see.
 */
#include "CLtException.h"
#include "CLtTransaction.h"
#include "ChildProcess.h"
#include "GLogCapture.h"
#include "LtTrace.h"
#include "KillPoint.h"
#include "MailStoreFixture.h"

#include <signal.h>
#include <sys/wait.h>
#include <sqlite3.h>
#include <string.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using FhMailStoreTest = MailStoreFixture;

TEST_F(FhMailStoreTest, EveryFunctionChecksItsHandle)
{
    struct Case {
        // The name is also the expected exception message, so it must match the text the function
        // throws.
        const char* name;
        std::function<void(fhms_ifobj*)> call;
    };
    char buffer[64];
    int out = 0;
    bool found = false;
    // Lambdas that need output arguments capture the locals above by reference, so those must
    // outlive the loop below.
    const std::vector<Case> cases = {
        {"fhms_db", [](fhms_ifobj* h) { fhms_db(h); }},
        {"fhms_check", [](fhms_ifobj* h) { fhms_check(h); }},
        {"fhms_db_reopen", [](fhms_ifobj* h) { fhms_db_reopen(h); }},
        {"fhms_id_to_folder", [&](fhms_ifobj* h) { fhms_id_to_folder(h, 1, buffer, sizeof buffer); }},
        {"fhms_folder_to_id", [&](fhms_ifobj* h) { fhms_folder_to_id(h, &out, "A"); }},
        {"fhms_prepare_insert", [](fhms_ifobj* h) { fhms_prepare_insert(h, 1); }},
        {"fhms_commit_insert_msg", [](fhms_ifobj* h) { fhms_commit_insert_msg(h); }},
        {"fhms_commit", [](fhms_ifobj* h) { fhms_commit(h); }},
        {"fhms_delete_msg", [](fhms_ifobj* h) { fhms_delete_msg(h, 1, false); }},
        {"fhms_delete_msg_edit", [](fhms_ifobj* h) { fhms_delete_msg_edit(h, 1); }},
        {"fhms_delete_msg_noedit", [](fhms_ifobj* h) { fhms_delete_msg_noedit(h, 1); }},
        {"fhms_header_to_tag", [&](fhms_ifobj* h) { fhms_header_to_tag(h, &out, "emlRead"); }},
        {"fhms_tag_to_header", [&](fhms_ifobj* h) { fhms_tag_to_header(h, 168, buffer, sizeof buffer, nullptr); }},
        {"fhms_insert_field", [](fhms_ifobj* h) { fhms_insert_field(h, "emlRead", "1"); }},
        {"fhms_update_msg_field", [](fhms_ifobj* h) { fhms_update_msg_field(h, 1, "emlRead", "1"); }},
        {"UpdateSField", [](fhms_ifobj* h) { UpdateSField(h, 1, "emlSubfolder", "x"); }},
        {"fhms_read_msg_data", [](fhms_ifobj* h) { fhms_read_msg_data(h, 1); }},
        {"fhms_msg_data", [&](fhms_ifobj* h) { fhms_msg_data(h, "emlRead", &found); }},
        {"fhms_addtoeditlog", [](fhms_ifobj* h) { fhms_addtoeditlog(h, 1, 2, "168", false); }},
        {"fhms_msg_created", [](fhms_ifobj* h) { fhms_msg_created(h, 1, false); }},
        {"fhms_msg_deleted", [](fhms_ifobj* h) { fhms_msg_deleted(h, 1); }},
        {"fhms_tag_edited", [](fhms_ifobj* h) { fhms_tag_edited(h, 1, 168); }},
        {"fhms_field_edited", [](fhms_ifobj* h) { fhms_field_edited(h, 1, "emlRead"); }},
        {"fhms_delete_task", [](fhms_ifobj* h) { fhms_delete_task(h, 1); }},
    };
    // A null handle gives code 1 and a handle object without a store gives code 2. FhFailure
    // formats "id,code,message", so fhms_db is expected to yield "0,1,fhms_db" and then
    // "0,2,fhms_db".
    fhms_ifobj empty;
    for (const auto& c : cases) {
        EXPECT_EQ(FhFailure([&] { c.call(nullptr); }), std::string("0,1,") + c.name);
        EXPECT_EQ(FhFailure([&] { c.call(&empty); }), std::string("0,2,") + c.name);
    }
    // The inserting and logging calls must have failed before touching the database, so both
    // tables are still empty.
    EXPECT_EQ(Sql("select (select count(*) from SITEMS) + (select count(*) from EDITLOG)"), "0");
}

TEST_F(FhMailStoreTest, OpenFailsCleanlyWithoutPathConnectionOrTagTables)
{
    EXPECT_EQ(FhFailure([] { fhms_open_db(nullptr); }), "0,3,fhms_open_db: mail_store is NULL");

    // A database without the mail tables: no handle, a warning, nothing thrown.
    const std::string bare = MakeTestDir("bare") + "/bare.db";
    // The folders table exists here, so the failure can only come from the field-type table that
    // opening reads.
    ASSERT_TRUE(RunSqliteCli(bare, {"create table folders (id INTEGER PRIMARY KEY)"}).ok);
    // This takes over from the fixture's connection as the process-wide one, which is what
    // fhms_open_db works on.
    CLtConn bareConn(bare);
    GLogCapture log;
    EXPECT_EQ(fhms_open_db(bare.c_str()), nullptr);
    EXPECT_EQ(log.At(G_LOG_LEVEL_WARNING),
              std::vector<std::string>{"Db open failed: no such table: SFIELDTYPES"});

    // A file that cannot be opened passes SQLite's failure on.
    CLtConn missing(MakeTestDir("missing") + "/no/such/dir.db");
    EXPECT_THROW(fhms_open_db("x"), CLtException);

    {
        // Destroying this connection clears the process-wide instance, although conn_, bareConn
        // and missing are still alive. The next open therefore finds no connection at all.
        CLtConn gone("gone.db");
    }
    EXPECT_EQ(CLtConn::Instance(), nullptr);
    EXPECT_EQ(FhFailure([] { fhms_open_db("x"); }), "0,4,fhms_open_db: no database connection");
}

TEST_F(FhMailStoreTest, CheckReopenAndTrace)
{
    fhms_check(store_.get());
    EXPECT_EQ(fhms_db(store_.get()), conn_->Handle());

    GLogCapture log;
    // The flag is global, so it is on for this one call only; otherwise statements of later calls
    // would be traced too.
    LtSqlTrace = true;
    fhms_check(store_.get());
    LtSqlTrace = false;
    EXPECT_EQ(log.At(G_LOG_LEVEL_MESSAGE), std::vector<std::string>{"SQL:select id from folders"});

    fhms_db_reopen(store_.get());
    fhms_check(store_.get());
    // The table is dropped behind the back of the open connection, so the check has to notice it
    // by running its query again rather than by remembering an earlier success.
    ASSERT_TRUE(RunSqliteCli(db_, {"drop table FOLDERS"}).ok);
    try {
        fhms_check(store_.get());
        FAIL() << "a database without folders passed the check";
    } catch (const CLtException& e) {
        // Code 1 is SQLite's general SQLITE_ERROR, which a missing table gives.
        EXPECT_EQ(e.Code(), 1);
    }
}

TEST_F(FhMailStoreTest, FolderToIdCreatesMissingFoldersAndFindsThemByName)
{
    // No folder gets the id -5, so finding it afterwards shows that an empty path succeeds without
    // writing the output.
    int id = -5;
    EXPECT_EQ(fhms_folder_to_id(store_.get(), &id, ""), 0);
    EXPECT_EQ(id, -5);

    EXPECT_EQ(fhms_folder_to_id(store_.get(), &id, "A\tB"), 0);
    // The path is split at the tab and each part becomes a folder of type 6: A gets id 1 under
    // parent 0, B gets id 2 under parent 1. The id handed back is that of the last part.
    EXPECT_EQ(Sql("select ID, NAME, PARENT, FTYPE from FOLDERS order by ID"), "1|A|0|6\n2|B|1|6");
    EXPECT_EQ(id, 2);

    // Cleared so that the 2 below must come from this call and not from the one before.
    id = 0;
    EXPECT_EQ(fhms_folder_to_id(store_.get(), &id, "A\tB"), 0);
    EXPECT_EQ(id, 2);
    // A name is found wherever it hangs.
    EXPECT_EQ(fhms_folder_to_id(store_.get(), &id, "B"), 0);
    EXPECT_EQ(id, 2);
    // Still two rows, so neither repeated lookup created a folder.
    EXPECT_EQ(Sql("select count(*) from FOLDERS"), "2");

    // Names from the server are data, never statement text.
    const std::string hostile = "x'); delete from FOLDERS; --\"";
    EXPECT_EQ(fhms_folder_to_id(store_.get(), &id, ("A\t" + hostile).c_str()), 0);
    // A's children are B and the hostile name. Had its quote ended the literal, the delete would
    // have emptied the table.
    EXPECT_EQ(Sql("select count(*) from FOLDERS where PARENT = 1"), "2");
    char path[128];
    ASSERT_EQ(fhms_id_to_folder(store_.get(), id, path, sizeof path), 0);
    EXPECT_EQ(path, "A\t" + hostile);

    // A null path is an error, unlike the empty one above.
    EXPECT_EQ(FhFailure([&] { fhms_folder_to_id(store_.get(), &id, nullptr); }),
              "0,3,fhms_folder_to_id: missing info");
    EXPECT_EQ(FhFailure([&] { fhms_folder_to_id(store_.get(), nullptr, "A"); }),
              "0,3,fhms_folder_to_id: missing info");
}

TEST_F(FhMailStoreTest, IdToFolderGivesThePathOrOneForABrokenChain)
{
    int top = Folder("Top", 6);
    int mid = Folder("Mid", 6, top);
    int leaf = Folder("Leaf", 6, mid);
    // Parent 999 has no row, so the walk upwards breaks off before reaching a root.
    int orphan = Folder("Orphan", 6, 999);
    // Parent links that run in a circle.
    int loopA = Folder("LoopA", 6, 0);
    int loopB = Folder("LoopB", 6, loopA);
    // loopB's id is known only after its insert, so loopA starts under parent 0 and the circle is
    // closed afterwards.
    Sql("update FOLDERS set PARENT = " + std::to_string(loopB) + " where ID = " + std::to_string(loopA));
    int self = Folder("Self", 6);
    Sql("update FOLDERS set PARENT = ID where ID = " + std::to_string(self));

    char path[32] = "untouched";
    EXPECT_EQ(fhms_id_to_folder(store_.get(), leaf, path, sizeof path), 0);
    EXPECT_STREQ(path, "Top\tMid\tLeaf");
    EXPECT_EQ(fhms_id_to_folder(store_.get(), top, path, sizeof path), 0);
    EXPECT_STREQ(path, "Top");

    // In turn: an id without a row, a missing parent, a circle of two entered from either side,
    // and a folder that is its own parent. Each must end with 1 and an unwritten buffer; a walk
    // that did not notice circles would never return.
    for (int broken : {4242, orphan, loopA, loopB, self}) {
        strcpy(path, "untouched");
        EXPECT_EQ(fhms_id_to_folder(store_.get(), broken, path, sizeof path), 1) << broken;
        EXPECT_STREQ(path, "untouched");
    }

    // The buffer must hold the path and its NUL.
    char exact[13];
    // "Top", "Mid" and "Leaf" with two tabs make 3 + 1 + 3 + 1 + 4 = 12 characters, and the NUL
    // makes 13.
    EXPECT_EQ(fhms_id_to_folder(store_.get(), leaf, exact, sizeof exact), 0);
    EXPECT_STREQ(exact, "Top\tMid\tLeaf");
    // With 12 bytes there is room for the text but not for its NUL. The folder id appears as the
    // first part of the failure.
    EXPECT_EQ(FhFailure([&] { fhms_id_to_folder(store_.get(), leaf, exact, sizeof exact - 1); }),
              std::to_string(leaf) + ",3,fhms_id_to_folder: buffer too small");
    EXPECT_EQ(FhFailure([&] { fhms_id_to_folder(store_.get(), leaf, nullptr, 10); }),
              std::to_string(leaf) + ",3,fhms_id_to_folder");
}

TEST_F(FhMailStoreTest, PrepareInsertMakesMailRowsOnlyInEmailFolders)
{
    int mail = Folder("Inbox", 6);
    int other = Folder("Calendar", 2);
    // Type 2 now has a name differing from "Email" only in case, so a comparison that ignored case
    // would give the calendar item a mail row.
    Sql("insert into FOLDERTYPES values (2, 'email')");   // not exactly "Email"

    int message = fhms_prepare_insert(store_.get(), mail);
    int event = fhms_prepare_insert(store_.get(), other);
    int stray = fhms_prepare_insert(store_.get(), 777);
    // Every item gets its SITEMS row, even the one in folder 777, which does not exist.
    EXPECT_EQ(Sql("select ID || ':' || FOLDER from SITEMS order by ID"),
              std::to_string(message) + ":" + std::to_string(mail) + "\n" + std::to_string(event) + ":" +
                  std::to_string(other) + "\n" + std::to_string(stray) + ":777");
    // Only the first item has a mail row. Its text columns start as empty strings and its numbers
    // as 0, while emlSource and emlPriority stay NULL; readers that tell NULL from empty depend on
    // this.
    EXPECT_EQ(Sql("select ID, emlFrom, emlTo, emlSubject, emlDate, emlMaxEmailBody, emlServerSize, emlRead, "
                  "emlReadySyncGo, FOLDER, CHKSUM, TIMESTAMP, emlCC, emlBCC, emlSource, emlPriority "
                  "from MAILFIELDS"),
              std::to_string(message) + "|||||0|0|0|0|" + std::to_string(mail) + "|||||<NULL>|<NULL>");
}

// Prepares one message in full: an item row, a mail row, two attachments with a header each and
// one extra field, which RowsOfMessage shows as "1,1,2,2,1". files_ holds the two attachment files
// first, then the two body files.
class DeleteMsgTest : public MailStoreFixture {
protected:
    void SetUp() override
    {
        MailStoreFixture::SetUp();
        folder_ = Folder("Inbox", 6);
        msg_ = fhms_prepare_insert(store_.get(), folder_);
        fhms_commit_insert_msg(store_.get());
        for (int num = 0; num < 2; ++num) {
            // last_insert_rowid() belongs to the connection that inserted, so it has to be asked
            // in the same run of the tool.
            int attachment = std::stoi(Sql("insert into ATTACHMENTS (NUM, OWNER, CHKSUM) values (" +
                                           std::to_string(num) + ", " + std::to_string(msg_) +
                                           ", 0); select last_insert_rowid()"));
            files_.push_back(fhms_attachment_path(attachment));
            Sql("insert into ATTACHMENTHDRS (HDRTYPE, ATTACHMENT, VALUE) values (3, " + std::to_string(attachment) +
                ", 'a.txt')");
        }
        // Taking the smallest existing field type keeps the row valid without tying the test to a
        // particular tag.
        Sql("insert into SFIELDS (SITEM, SFTYPE, NUM, CONTENT) values (" + std::to_string(msg_) +
            ", (select min(SFTYPE) from SFIELDTYPES), 0, 'x')");
        // The position matters: tests use files_[2] as the body file.
        files_.push_back(fhms_body_path(msg_));
        files_.push_back(fhms_body_path_r(msg_));
        for (const auto& f : files_)
            WriteFile(f, "content");
    }

    // SITEMS, MAILFIELDS, ATTACHMENTS, ATTACHMENTHDRS and SFIELDS rows.
    std::string RowsOfMessage()
    {
        return Sql("select (select count(*) from SITEMS) || ',' || (select count(*) from MAILFIELDS) || ',' || "
                   "(select count(*) from ATTACHMENTS) || ',' || (select count(*) from ATTACHMENTHDRS) || ',' || "
                   "(select count(*) from SFIELDS)");
    }

    bool AnyFileLeft()
    {
        // ReadFile answers "<missing>" for a file it cannot open, so an existing empty file still
        // counts as left.
        for (const auto& f : files_)
            if (ReadFile(f) != "<missing>")
                return true;
        return false;
    }

    int folder_ = 0;
    int msg_ = 0;
    std::vector<std::string> files_;
};

TEST_F(DeleteMsgTest, WithEditRemovesRowsAndFilesAndLogsTheDeletion)
{
    // Pins the layout on disk: a body file is named by the bare item id.
    EXPECT_EQ(files_[2], DevicePath("/home/user/.corvaned/body/") + std::to_string(msg_));
    fhms_delete_msg_edit(store_.get(), msg_);
    EXPECT_FALSE(AnyFileLeft());
    EXPECT_EQ(Sql("select (select count(*) from SITEMS) || ',' || (select count(*) from MAILFIELDS)"), "0,0");
    // The log row keeps the folder and item ids, which can no longer be looked up once the item is
    // gone.
    EXPECT_EQ(Sql("select ETYPE, FOLDER, SITEM, ARG1, SYNCHRONIZING from EDITLOG"),
              "1|" + std::to_string(folder_) + "|" + std::to_string(msg_) + "||0");
    EXPECT_EQ(RowsOfMessage(), "0,0,0,0,0");
}

TEST_F(DeleteMsgTest, WithoutEditOrFilesOrRowsItStillSucceeds)
{
    fhms_delete_msg_noedit(store_.get(), msg_);
    EXPECT_FALSE(AnyFileLeft());
    EXPECT_EQ(Sql("select count(*) from EDITLOG"), "0");
    // Again: no rows, no files.
    fhms_delete_msg_noedit(store_.get(), msg_);
    fhms_delete_msg(store_.get(), 98765, false);
    EXPECT_EQ(Sql("select count(*) from SITEMS"), "0");
}

TEST_F(DeleteMsgTest, AFailedRowDeletionKeepsTheFiles)
{
    // The trigger makes the deletion fail partway, at the mail row. Files cannot be rolled back,
    // so they may be removed only after the rows are gone for good.
    Sql("create trigger KEEP before delete on MAILFIELDS begin select raise(abort, 'kept'); end");
    EXPECT_THROW(fhms_delete_msg_edit(store_.get(), msg_), CLtException);
    for (const auto& f : files_)
        EXPECT_EQ(ReadFile(f), "content") << f;
    // The message is whole: no row of it went before the failure.
    EXPECT_EQ(RowsOfMessage(), "1,1,2,2,1");
    EXPECT_EQ(Sql("select count(*) from EDITLOG"), "0");
}

// The process killed at each fsync of a deletion: the message is left
// whole, files and rows, or gone whole.
class KilledDeleteMsgTest : public DeleteMsgTest, public testing::WithParamInterface<int> {};

TEST_P(KilledDeleteMsgTest, LeavesTheWholeMessageOrNothing)
{
    // An SQLite connection must not be carried across fork(), so the handle and then its
    // connection are closed first; child and parent each open their own.
    store_.reset();
    conn_.reset();
    // Output still buffered here would otherwise be copied into the child and could appear twice.
    fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        conn_ = std::make_unique<CLtConn>(db_);
        store_.reset(fhms_open_db(db_.c_str()));
        // Armed after opening, so that counting starts with the deletion itself. The parameter
        // runs from 1 to 5, because Range leaves out its upper end.
        ArmKillPoint(KillCall::Fsync, GetParam());
        fhms_delete_msg_edit(store_.get(), msg_);
        // Reached when the deletion needs fewer fsyncs than the parameter. _exit keeps the child
        // from running the parent's test teardown.
        _exit(0);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    // The status is not examined, as a killed child and a finished one are both valid here.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Opening and reading the database lets SQLite roll back a journal the killed child left
    // behind.
    conn_ = std::make_unique<CLtConn>(db_);
    store_.reset(fhms_open_db(db_.c_str()));
    // If the child died after its COMMIT but before removing the files, this sweep completes the
    // deletion.
    fhms_remove_orphan_files(store_.get());
    const std::string rows = RowsOfMessage();
    if (rows == "0,0,0,0,0") {
        EXPECT_FALSE(AnyFileLeft());
        EXPECT_EQ(Sql("select count(*) from EDITLOG"), "1");
    } else {
        EXPECT_EQ(rows, "1,1,2,2,1") << "killed at fsync " << GetParam();
        for (const auto& f : files_)
            EXPECT_EQ(ReadFile(f), "content") << f;
        EXPECT_EQ(Sql("select count(*) from EDITLOG"), "0");
    }
}

// A deletion commits with a few fsyncs; the last cases are never reached.
INSTANTIATE_TEST_SUITE_P(EveryFsync, KilledDeleteMsgTest, testing::Range(1, 6));

// A deletion inside the caller's transaction takes the files only once the
// transaction has committed: the rows of a rolled-back one come back with
// their content.
TEST_F(DeleteMsgTest, FilesGoOnlyWithACommittedTransaction)
{
    {
        // Leaving the block without Commit() rolls the deletion back.
        CLtTransaction transaction(fhms_db(store_.get()));
        fhms_delete_msg_edit(store_.get(), msg_);
    }
    EXPECT_EQ(Sql("select count(*) from SITEMS"), "1");
    fhms_check(store_.get());   // any later call into the store
    for (const auto& f : files_)
        EXPECT_EQ(ReadFile(f), "content") << f;

    // A COMMIT that fails (another process reads the database) keeps the
    // transaction open; its rollback keeps the files too.
    {
        CLtTransaction transaction(fhms_db(store_.get()));
        fhms_delete_msg_noedit(store_.get(), msg_);
        // With no retry rounds the COMMIT fails at once instead of waiting for the reader.
        CLtConn::s_BusyMaxRounds = 0;
        sqlite3* reader = nullptr;
        ASSERT_EQ(sqlite3_open(db_.c_str(), &reader), SQLITE_OK);
        // The select inside BEGIN takes a read lock that lasts until the reader closes, and COMMIT
        // cannot finish while it is held.
        sqlite3_exec(reader, "BEGIN; select count(*) from SITEMS", nullptr, nullptr, nullptr);
        EXPECT_THROW(transaction.Commit(), CLtException);
        sqlite3_close_v2(reader);
        // The limit is static and would otherwise carry over into later tests.
        CLtConn::s_BusyMaxRounds = CLtConn::kDefaultBusyMaxRounds;
        fhms_check(store_.get());
        // Autocommit is off while a transaction is open, so the store call just made ran with the
        // deletion still undecided. The files must survive that too.
        EXPECT_FALSE(sqlite3_get_autocommit(fhms_db(store_.get())));
    }
    fhms_check(store_.get());
    EXPECT_EQ(Sql("select count(*) from SITEMS"), "1");
    for (const auto& f : files_)
        EXPECT_EQ(ReadFile(f), "content") << f;

    {
        CLtTransaction transaction(fhms_db(store_.get()));
        fhms_delete_msg_noedit(store_.get(), msg_);
        EXPECT_TRUE(ReadFile(files_[2]) == "content");   // may still roll back
        transaction.Commit();
    }
    // After a real commit, the files must be gone by the end of the next store call at the latest.
    fhms_check(store_.get());
    EXPECT_FALSE(AnyFileLeft());
}

// Files of items that never committed: a process killed before its COMMIT.
TEST_F(DeleteMsgTest, FilesOfRowsThatNeverCommittedAreSwept)
{
    const int folder = folder_;
    int status = ExitStatusOf([&] {
        CLtTransaction transaction(fhms_db(store_.get()));
        int id = fhms_prepare_insert(store_.get(), folder);
        // The body goes to its file at once, while the row still waits for the COMMIT.
        fhms_insert_field(store_.get(), "emlBody", "never committed");
        WriteFile(fhms_body_path_r(id), "never committed");
        // SIGKILL runs no destructors, so nothing cleans up the files. ExitStatusOf reports such
        // an end as -1.
        kill(getpid(), SIGKILL);
    });
    ASSERT_EQ(status, -1);
    // The id assigned in the child does not reach this process, but it is the next one after msg_,
    // the only item so far.
    const int unborn = msg_ + 1;
    EXPECT_EQ(ReadFile(fhms_body_path(unborn)), "never committed");
    const std::string stray = fhms_attachment_path(777);
    WriteFile(stray, "no row");
    // The name is not an item id, so the sweep must leave this file alone.
    const std::string foreign = DevicePath("/home/user/.corvaned/body/notes.txt");
    WriteFile(foreign, "not ours");

    fhms_remove_orphan_files(store_.get());
    EXPECT_EQ(ReadFile(fhms_body_path(unborn)), "<missing>");
    EXPECT_EQ(ReadFile(fhms_body_path_r(unborn)), "<missing>");
    EXPECT_EQ(ReadFile(stray), "<missing>");
    EXPECT_EQ(ReadFile(foreign), "not ours");
    for (const auto& f : files_)
        EXPECT_EQ(ReadFile(f), "content") << f;

    // Nothing is swept while a transaction may still add rows.
    WriteFile(stray, "no row");
    {
        // During an open transaction a file without a committed row may belong to an item about to
        // be committed, so the sweep does nothing.
        CLtTransaction transaction(fhms_db(store_.get()));
        fhms_remove_orphan_files(store_.get());
    }
    EXPECT_EQ(ReadFile(stray), "no row");
}

}  // namespace
