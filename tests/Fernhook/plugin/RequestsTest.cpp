/*
 * Runs the request handlers against a small seeded mailbox and checks both what they answer and
 * what they leave in the database. A request that changes a message is followed through three
 * places: the changed field, the row in EDITLOG, and the sync command handed back to the caller.
 * Commands often start as "unset", so that a handler which must not touch its output can be told
 * from one that writes an empty text. The parameterized tests keep their inputs and expected
 * results in tables, and each test works on a freshly seeded mailbox.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "CLtConn.h"
#include "PeerProcess.h"
#include "RequestsFixture.h"
#include "SqliteLockHolder.h"

namespace {

// Folders 1, 2, 5, 6. Account 1 syncs read marks, account 2 keeps them on
// the device. Message 40 has three attachments, 41 none.
const char kMailbox[] = R"({
  "folders": [[1, "Inbox", 6], [2, "Outbox", 6], [5, "Sent", 6], [6, "Trash", 6]],
  "items": [
    {"id": 40, "folder": 1, "mail": {"emlSource": 1, "emlRead": 0, "emlServerSize": 100},
     "fields": {"266": "0^0^0^"}},
    {"id": 41, "folder": 5, "mail": {"emlSource": 2, "emlRead": 0, "emlServerSize": 20}},
    {"id": 42, "folder": 1, "mail": {"emlSource": 1, "emlRead": 1, "emlServerSize": 3},
     "fields": {"254": "Work"}},
    {"id": 43, "folder": 1, "mail": {"emlSource": 1, "emlRead": 0, "emlServerSize": 4},
     "fields": {"254": "Work"}}
  ]
})";

// One call of MakeSyncCommand. The command is expected to be written even when the answer is
// false.
struct CommandCase {
    std::vector<int> m_Folders;
    const char* m_Command;
    bool m_Answer;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// type it prints.
void PrintTo(const CommandCase& c, std::ostream* out)
{
    *out << c.m_Command;
}

class SyncCommandTest : public ::testing::TestWithParam<CommandCase> {};

TEST_P(SyncCommandTest, LettersInOrder)
{
    std::string command = "unset";
    EXPECT_EQ(CFhRequests::MakeSyncCommand(GetParam().m_Folders, command), GetParam().m_Answer);
    EXPECT_EQ(command, GetParam().m_Command);
}

// Each known folder adds one letter, in list order and not sorted: {7, 9, 1} gives nothing for 7,
// N for 9 and M for 1, hence "V0/VSNM/S". When no folder gives a letter, as with {7} or {0, 252,
// -1}, the result is the same "V0/VCE/C" and false as for an empty list.
INSTANTIATE_TEST_SUITE_P(
    Folders, SyncCommandTest,
    ::testing::Values(CommandCase{{2, 5}, "V0/VSOS/S", true}, CommandCase{{}, "V0/VCE/C", false},
                      CommandCase{{7}, "V0/VCE/C", false}, CommandCase{{0, 252, -1}, "V0/VCE/C", false},
                      CommandCase{{1, 2, 3, 4, 5, 6, 7, 8, 9}, "V0/VSMODCSWTN/S", true},
                      CommandCase{{7, 9, 1}, "V0/VSNM/S", true}));

class RequestsTest : public RequestsFixture {
protected:
    void SetUp() override
    {
        RequestsFixture::SetUp();
        if (HasFatalFailure())
            return;
        Seed(kMailbox);
        SeedAccounts();
        // The settings sit under folder 252, with the account id as the end of the key; emlSource
        // of a message is matched with that id.
        Sql("insert into FOLDERSETTINGS (FOLDER, SKEY, VALUE) values (252, 'SyncReadMarks_1', '1'), "
            "(252, 'SyncReadMarks_2', '0')");
    }
    // The log in the order it was written, columns joined by "|"; an empty text means that nothing
    // was logged.
    std::string Edits() { return Sql("select ETYPE, FOLDER, SITEM, ARG1 from EDITLOG order by ID"); }
    // The text of field 266, which has one "^"-terminated entry for each attachment.
    std::string Included(int id) { return Sql("select CONTENT from SFIELDS where SITEM = " + std::to_string(id) +
                                              " and SFTYPE = 266"); }
};

// Message 40 belongs to account 1, whose setting is '1'. The mark is stored as given, an edit of
// type 2 on field 168 is logged, and the answer 1 goes with a command for folder 1.
TEST_F(RequestsTest, ReadMarkOfASyncingAccountIsLoggedAndKept)
{
    std::string command;
    EXPECT_EQ(requests_->UpdateReadMark(1, 40, 1, command), 1);
    EXPECT_EQ(command, "V0/VSM/S");
    EXPECT_EQ(Sql("select emlRead from MAILFIELDS where ID = 40"), "1");
    EXPECT_EQ(Edits(), "2|1|40|168");
}

// Account 2 has the setting '0'. Read is stored as 2 instead of 1, which keeps a local mark apart
// from a synced one; unread is 0 in both cases. Neither call may log an edit or touch the command.
TEST_F(RequestsTest, ReadMarkOfALocalAccountIsStoredAsTwoOrZero)
{
    std::string command = "unset";
    EXPECT_EQ(requests_->UpdateReadMark(5, 41, 1, command), 0);
    EXPECT_EQ(Sql("select emlRead from MAILFIELDS where ID = 41"), "2");
    EXPECT_EQ(requests_->UpdateReadMark(5, 41, 0, command), 0);
    EXPECT_EQ(Sql("select emlRead from MAILFIELDS where ID = 41"), "0");
    EXPECT_EQ(command, "unset");
    EXPECT_EQ(Edits(), "");
}

// Message 41 again, whose account kept its marks local in the test above: with the setting row
// gone the default is to sync, so the same call now logs an edit and asks for folder 5.
TEST_F(RequestsTest, ReadMarkWithoutSettingIsSynced)
{
    Sql("delete from FOLDERSETTINGS");
    std::string command;
    EXPECT_EQ(requests_->UpdateReadMark(5, 41, 1, command), 1);
    EXPECT_EQ(command, "V0/VSS/S");
    EXPECT_EQ(Edits(), "2|5|41|168");
}

TEST_F(RequestsTest, DeleteMsgLogsTheDeletionAndAsksForItsFolder)
{
    std::string command;
    requests_->DeleteMsg(41, command);
    // The command still names folder 5, although the message's row is gone by the time it can be
    // read.
    EXPECT_EQ(command, "V0/VSS/S");
    EXPECT_EQ(Sql("select count(*) from SITEMS where ID = 41"), "0");
    EXPECT_EQ(Sql("select ETYPE, SITEM from EDITLOG"), "1|41");

    // Id 0 stands for no message, so the command has to stay as it was.
    command = "unset";
    requests_->DeleteMsg(0, command);
    EXPECT_EQ(command, "unset");
}

// Whoever calls them, the requests on a message write nothing for one that
// does not exist (one deleted already, here) and ask for no sync.
TEST_F(RequestsTest, RequestsOnAMessageThatIsGoneWriteNothing)
{
    std::string command;
    requests_->DeleteMsg(41, command);
    // The ID column is part of the snapshot, so a log row that was replaced by an equal one would
    // show as well.
    const std::string edits = Sql("select ID, ETYPE, SITEM, ARG1 from EDITLOG");
    const std::vector<std::function<void(std::string&)>> requests = {
        [this](std::string& target) { requests_->DeleteMsg(41, target); },
        [this](std::string& target) { EXPECT_EQ(requests_->UpdateReadMark(5, 41, 1, target), 0); },
        [this](std::string& target) { requests_->DownloadBody(41, 0, target); },
        [this](std::string& target) { requests_->DownloadAttachment(41, 1, target); },
        [this](std::string& target) { requests_->DownloadAttachments(41, target); },
    };
    for (size_t i = 0; i < requests.size(); ++i) {
        // Names the failing request by its place in the list.
        SCOPED_TRACE(i);
        command = "unset";
        requests[i](command);
        EXPECT_EQ(command, "unset");
        EXPECT_EQ(Sql("select ID, ETYPE, SITEM, ARG1 from EDITLOG"), edits);
        // An update that inserts a missing row would bring the deleted message back in part.
        EXPECT_EQ(Sql("select count(*) from MAILFIELDS where ID = 41"), "0");
    }
}

TEST_F(RequestsTest, DownloadBodyAsksForTheWholeBody)
{
    std::string command;
    // The 500 passed here does not end up in the field: what is stored is -1, whatever part of the
    // body was asked for.
    requests_->DownloadBody(40, 500, command);
    EXPECT_EQ(command, "V0/VSM/S");
    EXPECT_EQ(Sql("select emlMaxEmailBody from MAILFIELDS where ID = 40"), "-1");
    // The edit names the field by its type number, looked up by name here so that the test does
    // not depend on the number.
    EXPECT_EQ(Sql("select ETYPE, SITEM, ARG1 from EDITLOG"), "2|40|" +
                                                                Sql("select SFTYPE from SFIELDTYPES where "
                                                                    "TXTNAME = 'emlMaxEmailBody'"));
}

// One marking of message 40's attachments: the text of field 266 before and after the request.
struct MarkCase {
    const char* m_Name;
    int m_Number;    // -1: all of them through DownloadAttachments
    const char* m_Before;
    const char* m_After;
};

void PrintTo(const MarkCase& c, std::ostream* out)
{
    *out << c.m_Name;
}

class MarkAttachmentsTest : public RequestsTest, public ::testing::WithParamInterface<MarkCase> {};

TEST_P(MarkAttachmentsTest, MarksAndAsksForTheFolder)
{
    const MarkCase& c = GetParam();
    // Replaces the seeded "0^0^0^" with the text the case starts from.
    Sql(std::string("update SFIELDS set CONTENT = '") + c.m_Before + "' where SITEM = 40 and SFTYPE = 266");
    std::string command;
    if (c.m_Number == -1)
        requests_->DownloadAttachments(40, command);
    else
        requests_->DownloadAttachment(40, c.m_Number, command);
    EXPECT_EQ(Included(40), c.m_After);
    // Expected in every case of the table, also where the number fits no attachment and the text
    // stays the same.
    EXPECT_EQ(command, "V0/VSM/S");
    EXPECT_EQ(Sql("select ETYPE, SITEM, ARG1 from EDITLOG"), "2|40|266");
}

// Numbers count from 1, so 3 sets the last of three entries, while 0, 4 and -2 change nothing. The
// malformed "x^^7" is read as three entries and written back in order: x becomes 0, the empty
// second one is the one asked for and becomes 1, and 7 counts as set, which gives "0^1^1^" with
// its closing "^". An empty text has no entries and stays empty.
INSTANTIATE_TEST_SUITE_P(
    Numbers, MarkAttachmentsTest,
    ::testing::Values(MarkCase{"First", 1, "0^0^0^", "1^0^0^"}, MarkCase{"Last", 3, "0^0^0^", "0^0^1^"},
                      MarkCase{"Zero", 0, "0^1^0^", "0^1^0^"}, MarkCase{"Beyond", 4, "0^1^0^", "0^1^0^"},
                      MarkCase{"Negative", -2, "0^1^0^", "0^1^0^"},
                      MarkCase{"All", -1, "0^1^0^", "1^1^1^"},
                      MarkCase{"MalformedText", 2, "x^^7", "0^1^1^"}, MarkCase{"Empty", 1, "", ""}),
    [](const ::testing::TestParamInfo<MarkCase>& info) { return info.param.m_Name; });

// Message 41 has no row for field 266. That differs from the empty text in the table above, where
// the row exists: here there is neither an edit nor a command.
TEST_F(RequestsTest, AttachmentDownloadOfAMessageWithoutTheFieldDoesNothing)
{
    std::string command;
    requests_->DownloadAttachment(41, 1, command);
    requests_->DownloadAttachments(41, command);
    EXPECT_EQ(command, "");
    EXPECT_EQ(Edits(), "");
}

TEST_F(RequestsTest, DumpMsgHandsTheFileToTheEngineAndLogsAFailure)
{
    services_->m_DumpResult = false;
    GLogCapture log;
    requests_->DumpMsg(40, "/tmp/out.eml");
    EXPECT_EQ(services_->m_Dumps, std::vector<std::string>{"40 /tmp/out.eml"});
    EXPECT_TRUE(Logged(log, "DumpMsg - couldn't dump: 40 /tmp/out.eml"));
}

TEST_F(RequestsTest, MessageExistsOnlyForMailRows)
{
    EXPECT_TRUE(requests_->MessageExists(40));
    // Message 41 lies in folder 5, not in the outbox, and the answer is still 1.
    EXPECT_EQ(requests_->PollOutbox(41), 1);
    EXPECT_FALSE(requests_->MessageExists(99));
}

TEST_F(RequestsTest, AccountsSortedByAddressWithoutAddressFirst)
{
    // The stored count becomes 3 while the rows below make four accounts, so the two disagree on
    // purpose.
    Sql("update ACCOUNTINFOS set VALUE = '3' where PKEY = 'EmailAccountNumber'");
    Sql("insert into ACCOUNTINFOS (ACCOUNT, PKEY, VALUE) values ('3', 'ID', '3'), ('3', 'Name', 'none'), "
        "('4', 'ID', '4'), ('4', 'Address', 'a@example.or'), ('4', 'Name', 'old'), ('4', 'Name', 'new')");
    int count = -5;
    std::vector<std::map<std::string, std::string>> accounts;
    GLogCapture log;
    requests_->GetAccounts(true, count, accounts);
    // With details the count is the number of accounts found, not the stored 3; the difference is
    // only logged.
    EXPECT_EQ(count, 4);
    EXPECT_EQ(log.At(G_LOG_LEVEL_CRITICAL), std::vector<std::string>{"MMI id count doesn't match expectation"});
    std::vector<std::string> ids;
    for (const auto& account : accounts)
        ids.push_back(account.at("ID"));
    EXPECT_EQ(ids, (std::vector<std::string>{"3", "4", "1", "2"}));
    // Account 4 has two Name rows, and the one inserted later wins.
    EXPECT_EQ(accounts[1].at("Name"), "new");
    // The whole map is compared, so a key that strayed in from another account would fail here.
    EXPECT_EQ(accounts[2], (std::map<std::string, std::string>{{"ID", "1"}, {"Address", "a@example.org"},
                                                              {"Name", "Alpha"}}));

    // Without details only the stored count.
    accounts.clear();
    requests_->GetAccounts(false, count, accounts);
    EXPECT_EQ(count, 3);
    EXPECT_TRUE(accounts.empty());
}

// A caller's read of the accounts that another process's lock keeps out
// fails, rather than answering none, and charges no sync with the lock: a
// sync under way would end as one the database refused.
TEST_F(RequestsTest, AccountsKeptOutByALockFailAndCostNoSync)
{
    CLtConn::SetLoopRunning(true);
    {
        SqliteLockHolder holder(db_, 0);
        ASSERT_TRUE(holder.Locked());
        // Read once the lock is held, so that a change could only come from the call below.
        const uint64_t busy = CLtConn::BusyFailures();
        int count = -5;
        std::vector<std::map<std::string, std::string>> accounts;
        EXPECT_THROW(requests_->GetAccounts(true, count, accounts), CFhDatabaseLocked);
        EXPECT_EQ(CLtConn::BusyFailures(), busy);
        EXPECT_TRUE(holder.Release());
    }
    CLtConn::SetLoopRunning(false);
}

// The address is taken from between the angle brackets, with text allowed on both sides, or is the
// whole text if there are none. Doubled brackets match no account, the comparison respects case,
// and no match gives an empty id.
TEST_F(RequestsTest, AccountOfAnAddress)
{
    EXPECT_EQ(requests_->FindAccountIdByAddress("Beta Person<b@example.org>"), "2");
    EXPECT_EQ(requests_->FindAccountIdByAddress("a@example.org"), "1");
    EXPECT_EQ(requests_->FindAccountIdByAddress("<<a@example.org>>"), "");
    EXPECT_EQ(requests_->FindAccountIdByAddress("x<a@example.org>y"), "1");
    EXPECT_EQ(requests_->FindAccountIdByAddress("B@example.org"), "");
    EXPECT_EQ(requests_->FindAccountIdByAddress(""), "");
}

TEST_F(RequestsTest, SignatureBindsTheAccountName)
{
    const std::string hostile = "x' or '1'='1";
    // The quotes are doubled for SQL, so the stored key ends in the very text of hostile.
    Sql("insert into FOLDERSETTINGS (FOLDER, SKEY, VALUE) values (252, 'UseSignature_work', '0'), "
        "(252, 'Signature_work', 'Regards'), (252, 'Signature_home', ''), "
        "(252, 'UseSignature_" + std::string("x'' or ''1''=''1") + "', '0')");
    struct Want {
        std::string m_Account;
        int m_Use, m_Found;
        const char* m_Text;
    };
    // An account without a UseSignature_ row ends with 1, as "home" and "none" do. The stored '0'
    // for the name with quotes is found only if the whole name is compared as one value. "home"
    // has an empty signature, which counts as not found.
    for (const Want& w : {Want{"work", 0, 1, "Regards"}, Want{"home", 1, 0, ""}, Want{"none", 1, 0, ""},
                          Want{hostile, 0, 0, ""}, Want{"\" or \"1\"=\"1", 1, 0, ""}}) {
        // These starting values equal what is expected for an account without rows, so a handler
        // may also leave them untouched.
        int use = 1, found = 0;
        std::string text;
        requests_->GetSignature(w.m_Account, use, found, text);
        EXPECT_EQ(use, w.m_Use) << w.m_Account;
        EXPECT_EQ(found, w.m_Found) << w.m_Account;
        EXPECT_EQ(text, w.m_Text) << w.m_Account;
    }
}

// Every row of a bus caller's statement.
std::vector<std::vector<std::string>> AllRows(CFhRequests& requests, const std::string& sql)
{
    // A refused statement may throw here or at the first NextRow; callers of this helper see no
    // difference.
    std::unique_ptr<CFhStatementCursor> statement = requests.OpenStatement(sql);
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> row;
    while (statement->NextRow(row))
        rows.push_back(row);
    return rows;
}

TEST_F(RequestsTest, StatementsGiveColumnTextsAndRefuseAttach)
{
    // A column that has no text is given as a marker: NULL as "<NULL>" and a blob as
    // "<SQLITE_BLOB>", whatever its bytes.
    auto rows = AllRows(*requests_, "select ID, emlSource, NULL, x'00' from MAILFIELDS where ID in (40, 41) "
                                    "order by ID");
    EXPECT_EQ(rows, (std::vector<std::vector<std::string>>{{"40", "1", "<NULL>", "<SQLITE_BLOB>"},
                                                           {"41", "2", "<NULL>", "<SQLITE_BLOB>"}}));
    const std::string other = Home() + "/other.db";
    EXPECT_THROW(AllRows(*requests_, "attach database '" + other + "' as other"), CLtException);
    // SQLite can create the file of an attached database, so its absence shows that the statement
    // was stopped before it had an effect.
    EXPECT_NE(access(other.c_str(), F_OK), 0);
    EXPECT_THROW(AllRows(*requests_, "detach database main"), CLtException);
    EXPECT_THROW(AllRows(*requests_, "select nonsense from"), CLtException);
    // A statement that changes data is allowed. It gives no rows, but stepping through it carries
    // out the update.
    EXPECT_EQ(AllRows(*requests_, "update MAILFIELDS set emlRead = 1 where ID = 41"),
              std::vector<std::vector<std::string>>{});
    EXPECT_EQ(Sql("select emlRead from MAILFIELDS where ID = 41"), "1");
}

// One folder query. Account -1 means every account, folder -1 every listed folder and folder -2
// the subfolders.
struct InfoCase {
    const char* m_Name;
    int m_Account, m_Folder, m_Flags;
    std::vector<std::string> m_Lines;
};

void PrintTo(const InfoCase& c, std::ostream* out)
{
    *out << c.m_Name;
}

class FolderInfoTest : public RequestsTest, public ::testing::WithParamInterface<InfoCase> {};

TEST_P(FolderInfoTest, Lines)
{
    const InfoCase& c = GetParam();
    std::vector<std::string> lines;
    requests_->GetMailboxFolderInfo(c.m_Account, c.m_Folder, c.m_Flags, lines);
    EXPECT_EQ(lines, c.m_Lines);
}

// With flags 0 or 1 a line holds account, folder, size, count and unread. With 2, 4 or 6 only the
// fourth number is filled and its neighbours are -1. Messages 42 and 43 carry "Work" in field 254,
// so they are left out of folder 1, which keeps the 100 bytes of message 40. The subfolder line
// sums them: size 3 + 4 = 7, two messages, one unread. Folder 2 gets no line under -1, and
// accounts come in stored order, 2 before 1.
INSTANTIATE_TEST_SUITE_P(
    Flags, FolderInfoTest,
    ::testing::Values(InfoCase{"AllValues", 1, 1, 0, {"1,1,100,1,1"}},
                      InfoCase{"Sizes", 1, 1, 1, {"1,1,100,1,1"}},
                      InfoCase{"Unread", 1, 1, 2, {"1,1,-1,1,-1"}},
                      InfoCase{"Count", 2, 5, 4, {"2,5,-1,1,-1"}},
                      InfoCase{"UnreadOverCount", 1, 1, 6, {"1,1,-1,1,-1"}},
                      InfoCase{"Subfolders", 1, -2, 0, {"1,-2,7,2,1,Work"}},
                      InfoCase{"EveryFolder", 2, -1, 1, {"2,1,0,0,0", "2,5,20,1,1", "2,6,0,0,0"}},
                      InfoCase{"EveryAccount", -1, 5, 4, {"2,5,-1,1,-1", "1,5,-1,0,-1"}}),
    [](const ::testing::TestParamInfo<InfoCase>& info) { return info.param.m_Name; });

// No account means no line at all, not a line of zeros.
TEST_F(RequestsTest, FolderInfoOfEveryAccountWithoutAccountsHasNoLines)
{
    Sql("delete from ACCOUNTINFOS");
    std::vector<std::string> lines;
    requests_->GetMailboxFolderInfo(-1, -1, 0, lines);
    EXPECT_TRUE(lines.empty());
}

}  // namespace
