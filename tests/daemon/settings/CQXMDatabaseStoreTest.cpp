// The settings tables, written through the store and read back with the
// sqlite3 tool.
#include "CQXMDatabaseStore.h"

#include "CLtException.h"
#include "ChildProcess.h"
#include "GLogCapture.h"
#include "ImmutableFile.h"
#include "MailStoreFixture.h"
#include "SqliteLockHolder.h"

#include <unistd.h>

#include <string>
#include <vector>

namespace {

// The top hexadecimal digit of an id picks its table: 0 system, 2 server, 4 user on a server. The
// next digit is the type: 1 integer, 2 text, 8 bytes. The SQL texts below carry the same ids in
// decimal, so kSystemNumber, 0x01000013, appears there as 16777235.
const SettingID kServerAddress = 0x22000001;
const SettingID kUserName = 0x42000050;
// No test sets these two. The store keeps them itself, as system rows with the names of the
// current server and user, when kServerAddress or kUserName is set.
const SettingID kCurrentServer = 0x0200000E;
const SettingID kCurrentUser = 0x0200000F;
const SettingID kSystemNumber = 0x01000013;
const SettingID kSystemText = 0x02000018;
const SettingID kServerNumber = 0x21000008;
const SettingID kServerText = 0x2200000E;
const SettingID kUserNumber = 0x41000019;
const SettingID kUserBytes = 0x48000031;
// The top digit 1 belongs to none of the three tables, so the store refuses this id.
const SettingID kNotKept = 0x11000001;

// Pasted into a where clause, this name would match every row, and the rows of different servers
// would run together.
const char kEvilServer[] = "x' or '1'='1";
// Pasted into an insert, this name would end the value list and drop the system table, whose rows
// are read back later.
const char kEvilUser[] = "a'); drop table QXMSYSTEMSETTINGS; --";

class CQXMDatabaseStoreTest : public MailStoreFixture {
protected:
    void SetUp() override
    {
        // Each test starts from a new database, also when one process runs them all.
        unlink(db_.c_str());
        // The base class has to make the database first, as store_ comes from there. The store
        // under test only borrows the pointer.
        MailStoreFixture::SetUp();
        m_Store.SetMailStore(store_.get());
    }
    void TearDown() override { m_Store.SetMailStore(nullptr); }

    // The text may be null, which deletes the setting. The changed flag is dropped here;
    // ChangedFlagFollowsTheStoredValue looks at it instead.
    bool SetText(SettingID id, const char* text)
    {
        bool changed = false;
        return m_Store.SetSetting(id, text, changed);
    }
    bool SetNumber(SettingID id, uint32_t value)
    {
        bool changed = false;
        return m_Store.SetSetting(id, value, changed);
    }
    // The marker keeps a missing setting apart from one stored as an empty string.
    std::string Text(SettingID id)
    {
        std::string value;
        return m_Store.GetSetting(id, value) ? value : "<absent>";
    }
    std::string Number(SettingID id)
    {
        uint32_t value = 0;
        return m_Store.GetSetting(id, value) ? std::to_string(value) : "<absent>";
    }
    // Every row of the settings tables, one a line, as the tool reads them.
    std::string AllRows()
    {
        // quote() puts text in quotes and leaves integers bare, so the listing shows the stored
        // type too. The sort is by scope label, then owner, then key, which gives the expected
        // listings a fixed order.
        return Sql("select 'sys', '-', IKEY, quote(VALUE) from QXMSYSTEMSETTINGS union all "
                   "select 'srv', SERVERID, IKEY, quote(VALUE) from QXMSERVERSETTINGS union all "
                   "select 'usr', SERVERID || '/' || USERID, IKEY, quote(VALUE) from QXMUSERSERVERSETTINGS "
                   "order by 1, 2, 3");
    }

    CQXMDatabaseStore m_Store;
};

TEST_F(CQXMDatabaseStoreTest, StatementsNameTableServerAndUser)
{
    // A system setting has no owner condition, which leaves two blanks after "where".
    EXPECT_EQ(m_Store.GetSettingSelectSql(kSystemNumber), "select VALUE from QXMSYSTEMSETTINGS where  IKEY=16777235");
    // Until a server address is set, server settings belong to server 0.
    EXPECT_EQ(m_Store.GetSettingDeleteSql(kServerNumber),
              "delete from QXMSERVERSETTINGS where SERVERID=0 and IKEY=553648136");
    // The servers get ids 1 and 2 and the last one set is current. Users are numbered within their
    // server, so "u" is user 1 on server 2. The insert texts hold a placeholder for the value, so
    // no value becomes part of the SQL.
    ASSERT_TRUE(SetText(kServerAddress, "s1"));
    ASSERT_TRUE(SetText(kServerAddress, "s2"));
    ASSERT_TRUE(SetText(kUserName, "u"));
    EXPECT_EQ(m_Store.GetSettingSelectSql(kUserNumber),
              "select VALUE from QXMUSERSERVERSETTINGS where SERVERID=2 and USERID=1 and IKEY=1090519065");
    EXPECT_EQ(m_Store.GetSettingInsertSql(kUserNumber),
              "insert into QXMUSERSERVERSETTINGS( SERVERID, USERID, IKEY, VALUE) values ( 2,1,1090519065,?)");
    EXPECT_EQ(m_Store.GetSettingInsertSql(kServerNumber),
              "insert into QXMSERVERSETTINGS( SERVERID, IKEY, VALUE) values ( 2,553648136,?)");
    EXPECT_EQ(m_Store.GetSettingInsertSql(kSystemText),
              "insert into QXMSYSTEMSETTINGS( IKEY, VALUE) values ( 33554456,?)");
}

TEST_F(CQXMDatabaseStoreTest, ServersAndUsersWithHostileNamesStayApart)
{
    // A user before any server lives on server 0.
    ASSERT_TRUE(SetText(kUserName, "early"));
    EXPECT_EQ(Sql("select SERVERID, USERID, VALUE from QXMUSERSERVERSETTINGS"), "0|1|early");

    // The first server takes the current user along: user 1 there.
    ASSERT_TRUE(SetText(kServerAddress, kEvilServer));
    EXPECT_EQ(Text(kUserName), "early");
    ASSERT_TRUE(SetText(kUserName, kEvilUser));
    // The second user name on server 1 made user 2 there, so this 11 is stored under 1/2.
    ASSERT_TRUE(SetNumber(kUserNumber, 11));
    ASSERT_TRUE(SetNumber(kServerNumber, 21));
    ASSERT_TRUE(SetText(kServerText, "eid'1"));

    // A second server: new id, current at once, the user carried over.
    ASSERT_TRUE(SetText(kServerAddress, "o'brien.example"));
    EXPECT_EQ(Text(kCurrentServer), "o'brien.example");
    EXPECT_EQ(Text(kUserName), kEvilUser);
    // Only the name is carried to the new server. There the user is 2/1, a different owner with no
    // settings yet.
    EXPECT_EQ(Number(kUserNumber), "<absent>");
    EXPECT_EQ(Number(kServerNumber), "<absent>");
    ASSERT_TRUE(SetNumber(kUserNumber, 12));

    // Back on the first server its values are there again.
    ASSERT_TRUE(SetText(kServerAddress, kEvilServer));
    EXPECT_EQ(Number(kUserNumber), "11");
    EXPECT_EQ(Number(kServerNumber), "21");
    EXPECT_EQ(Text(kServerText), "eid'1");

    // Both "early" rows remain: 0/1 from before any server and 1/1 from the carry to the first
    // one. Going back to server 1 found user 1/2 again by name and added no row. The two system
    // rows name the current server and user, and quote() doubles each quote inside a value.
    EXPECT_EQ(AllRows(),
              "srv|1|553648136|21\n"
              "srv|1|570425345|'x'' or ''1''=''1'\n"
              "srv|1|570425358|'eid''1'\n"
              "srv|2|570425345|'o''brien.example'\n"
              "sys|-|33554446|'x'' or ''1''=''1'\n"
              "sys|-|33554447|'a''); drop table QXMSYSTEMSETTINGS; --'\n"
              "usr|0/1|1107296336|'early'\n"
              "usr|1/1|1107296336|'early'\n"
              "usr|1/2|1090519065|11\n"
              "usr|1/2|1107296336|'a''); drop table QXMSYSTEMSETTINGS; --'\n"
              "usr|2/1|1090519065|12\n"
              "usr|2/1|1107296336|'a''); drop table QXMSYSTEMSETTINGS; --'");
}

TEST_F(CQXMDatabaseStoreTest, ChangedFlagFollowsTheStoredValue)
{
    // One write and the flag it should report. The type bit of the id decides whether number or
    // text is used.
    struct Step {
        SettingID id;
        const char* text;   // for text settings; null deletes
        uint32_t number;
        bool changed;
    };
    // The steps build on each other, so their order matters. Writing an equal number or an equal
    // text that is not empty reports no change, as with the second 5 and the second "a". Deleting
    // reports a change even when nothing is stored, and so does writing an empty text a second
    // time.
    const Step steps[] = {
        {kSystemNumber, nullptr, 5, true},  {kSystemNumber, nullptr, 5, false},
        {kSystemNumber, nullptr, 6, true},  {kSystemText, "a", 0, true},
        {kSystemText, "a", 0, false},       {kSystemText, "b", 0, true},
        {kSystemText, nullptr, 0, true},    {kSystemText, nullptr, 0, true},
        {kSystemText, "", 0, true},         {kSystemText, "", 0, true},
    };
    for (const Step& step : steps) {
        // Starts as the opposite of the expected answer, so the check fails if the store leaves
        // the flag unset.
        bool changed = !step.changed;
        if (step.id & SETTINGID_TYPE_INTEGER)
            ASSERT_TRUE(m_Store.SetSetting(step.id, step.number, changed));
        else
            ASSERT_TRUE(m_Store.SetSetting(step.id, step.text, changed));
        EXPECT_EQ(changed, step.changed) << std::hex << step.id << " " << (step.text ? step.text : "null");
    }
    // An empty text is kept as a row of its own; only null deletes.
    EXPECT_EQ(Sql("select quote(VALUE) from QXMSYSTEMSETTINGS where IKEY = 33554456"), "''");

    // Byte arrays are not compared.
    unsigned char bytes[] = {0, 1, 0, 0xFF};
    CByteArray value(bytes, 4, true);
    for (int i = 0; i < 2; ++i) {
        bool changed = false;
        ASSERT_TRUE(m_Store.SetSetting(kUserBytes, &value, changed));
        EXPECT_TRUE(changed);
    }
}

TEST_F(CQXMDatabaseStoreTest, ByteArraysKeepEveryByteAndEmptyDeletes)
{
    // The zero bytes at the start and in the middle would cut the value short if it were handled
    // as a C string.
    unsigned char bytes[] = {0, 'a', 0, 0xFF};
    CByteArray value(bytes, 4, true);
    bool changed = false;
    ASSERT_TRUE(m_Store.SetSetting(kUserBytes, &value, changed));
    EXPECT_EQ(Sql("select typeof(VALUE), hex(VALUE) from QXMUSERSERVERSETTINGS where IKEY = 1207959601"),
              "blob|006100FF");
    CByteArray* read = nullptr;
    ASSERT_TRUE(m_Store.GetSetting(kUserBytes, read));
    ASSERT_NE(read, nullptr);
    EXPECT_TRUE(read->IsEqual(value));
    // The array handed out by GetSetting belongs to the caller.
    delete read;

    CByteArray empty;
    ASSERT_TRUE(m_Store.SetSetting(kUserBytes, &empty, changed));
    // This was the only user setting written, so a count of 0 means its row is gone.
    EXPECT_EQ(Sql("select count(*) from QXMUSERSERVERSETTINGS"), "0");
    // A pointer that is not null beforehand shows that a failed read sets it to null.
    read = reinterpret_cast<CByteArray*>(1);
    EXPECT_FALSE(m_Store.GetSetting(kUserBytes, read));
    EXPECT_EQ(read, nullptr);
}

// A trigger that refuses the INSERT of one setting makes the write fail
// after its DELETE.
class FailingInsertTest : public CQXMDatabaseStoreTest {
protected:
    // The trigger fires only for the value 666, so other writes of the same setting still pass. It
    // becomes part of the database, which is why a trigger made by the tool also applies to the
    // store's connection.
    void RefuseInsertsOf(SettingID id)
    {
        Sql("create trigger refuse before insert on QXMSYSTEMSETTINGS when NEW.IKEY = " + std::to_string(id) +
            " and NEW.VALUE = 666 begin select raise(abort, 'refused'); end");
    }
};

TEST_F(FailingInsertTest, AFailedWriteKeepsTheOldValue)
{
    ASSERT_TRUE(SetNumber(kSystemNumber, 1));
    RefuseInsertsOf(kSystemNumber);
    EXPECT_FALSE(SetNumber(kSystemNumber, 666));
    // The old row was already deleted when the insert was refused, so finding 1 shows that the
    // delete was undone with it.
    EXPECT_EQ(Sql("select VALUE from QXMSYSTEMSETTINGS where IKEY = 16777235"), "1");
    EXPECT_EQ(Number(kSystemNumber), "1");
}

TEST_F(FailingInsertTest, AFailedWriteInABatchUndoesOnlyItself)
{
    ASSERT_TRUE(SetNumber(kSystemNumber, 1));
    RefuseInsertsOf(kSystemNumber);
    m_Store.BeginTransaction();
    EXPECT_TRUE(SetText(kSystemText, "before"));
    EXPECT_FALSE(SetNumber(kSystemNumber, 666));
    // The batch stays usable after the failure: the write before it and this one after it are both
    // committed, while the failed setting keeps its 1.
    EXPECT_TRUE(SetNumber(0x01000001, 60));
    EXPECT_EQ(m_Store.EndTransaction(), 0);
    EXPECT_EQ(Sql("select IKEY, VALUE from QXMSYSTEMSETTINGS order by IKEY"),
              "16777217|60\n16777235|1\n33554456|before");
}

TEST_F(CQXMDatabaseStoreTest, BatchCommitsAtEndAndOnClose)
{
    m_Store.BeginTransaction();
    ASSERT_TRUE(SetNumber(kSystemNumber, 3));
    // Not yet visible to another process.
    EXPECT_EQ(Sql("select count(*) from QXMSYSTEMSETTINGS"), "0");
    m_Store.BeginTransaction();   // commits the first batch
    EXPECT_EQ(Sql("select count(*) from QXMSYSTEMSETTINGS"), "1");
    ASSERT_TRUE(SetNumber(kSystemNumber, 4));
    m_Store.SetMailStore(nullptr);   // closing commits too
    EXPECT_EQ(Sql("select VALUE from QXMSYSTEMSETTINGS"), "4");
    // Nothing is open any more, and ending a batch then still counts as success.
    EXPECT_EQ(m_Store.EndTransaction(), 0);
}

TEST_F(CQXMDatabaseStoreTest, DeleteServerSparesTheCurrentOne)
{
    ASSERT_TRUE(SetText(kServerAddress, kEvilServer));
    ASSERT_TRUE(SetText(kUserName, "u"));
    ASSERT_TRUE(SetNumber(kUserNumber, 1));
    // This makes "second" the current server with id 2 and carries the user over, so each server
    // has one address row and one user with a number.
    ASSERT_TRUE(SetText(kServerAddress, "second"));
    ASSERT_TRUE(SetNumber(kUserNumber, 2));

    EXPECT_FALSE(m_Store.DeleteServer("second"));
    EXPECT_FALSE(m_Store.DeleteServer("unknown"));
    EXPECT_FALSE(m_Store.DeleteServer(nullptr));
    EXPECT_EQ(Sql("select count(*) from QXMSERVERSETTINGS"), "2");

    EXPECT_TRUE(m_Store.DeleteServer(kEvilServer));
    EXPECT_EQ(Sql("select distinct SERVERID from QXMSERVERSETTINGS"), "2");
    // The users of a deleted server go with it, although they are kept in another table.
    EXPECT_EQ(Sql("select distinct SERVERID from QXMUSERSERVERSETTINGS"), "2");
    EXPECT_EQ(Number(kUserNumber), "2");
}

TEST_F(CQXMDatabaseStoreTest, PresenceAndEmptyTables)
{
    // The return value says whether the question could be answered; the flag carries the answer.
    bool flag = true;
    EXPECT_TRUE(m_Store.NeedsDefaultValues(kServerNumber, flag));
    EXPECT_TRUE(flag);
    EXPECT_TRUE(m_Store.HasSetting(kServerNumber, flag));
    EXPECT_FALSE(flag);
    // A stored zero counts as present, and one row is enough for the table to need no default
    // values.
    ASSERT_TRUE(SetNumber(kServerNumber, 0));
    EXPECT_TRUE(m_Store.HasSetting(kServerNumber, flag));
    EXPECT_TRUE(flag);
    EXPECT_TRUE(m_Store.NeedsDefaultValues(kServerNumber, flag));
    EXPECT_FALSE(flag);
}

TEST_F(CQXMDatabaseStoreTest, ClosedStoreAndScopeOutsideTheDatabaseAnswerFalse)
{
    // The flag has to move from true to false and back to true, which shows that both calls set it
    // even when they return false.
    bool flag = true;
    EXPECT_FALSE(SetNumber(kNotKept, 1));
    EXPECT_FALSE(m_Store.HasSetting(kNotKept, flag));
    EXPECT_FALSE(flag);
    EXPECT_FALSE(m_Store.NeedsDefaultValues(kNotKept, flag));
    EXPECT_TRUE(flag);

    m_Store.SetMailStore(nullptr);
    EXPECT_FALSE(SetNumber(kSystemNumber, 1));
    EXPECT_FALSE(SetText(kServerAddress, "s"));
    EXPECT_EQ(Number(kSystemNumber), "<absent>");
    EXPECT_FALSE(m_Store.HasSetting(kSystemNumber, flag));
    // Where the setters and readers answer false on a closed store, opening a batch throws.
    EXPECT_THROW(m_Store.BeginTransaction(), CLtException);
    EXPECT_EQ(AllRows(), "");

    // A scope bit that means nothing is a programming error.
    EXPECT_NE(ExitStatusOf([this] { SetNumber(0x81000001, 1); }), 0);
}

TEST_F(CQXMDatabaseStoreTest, BrokenDatabaseReadsAsAbsent)
{
    // The number is written but never read before the table goes, so no earlier read could supply
    // an answer.
    ASSERT_TRUE(SetNumber(kSystemNumber, 1));
    Sql("drop table QXMSYSTEMSETTINGS");
    GLogCapture log;
    EXPECT_EQ(Number(kSystemNumber), "<absent>");
    EXPECT_FALSE(SetNumber(kSystemNumber, 2));
    EXPECT_FALSE(log.At(G_LOG_LEVEL_MESSAGE).empty());
}

// The database file made write-protected under the daemon: once a write was
// refused, nothing can be read until the file is writable again (the write's
// journal must be played back first). Each read answers what the last read
// of its id found; an id never read, or written since its last read (the
// write may have been undone), stays absent. Under another process's lock a
// read stays absent, as its readers wait the lock out and read again.
TEST_F(CQXMDatabaseStoreTest, ReadsTheDatabaseFailsAnswerWhatTheLastReadFound)
{
    ASSERT_TRUE(SetText(kServerAddress, "server"));
    ASSERT_TRUE(SetText(kUserName, "user"));
    ASSERT_TRUE(SetNumber(kSystemNumber, 3));
    ASSERT_TRUE(SetText(kSystemText, "text"));
    ASSERT_TRUE(SetNumber(kServerNumber, 5));
    CByteArray bytes;
    const unsigned char stored[] = {0, 1, 2, 0xff};
    bytes.ReplaceAndCopyBytes(stored, sizeof stored);
    bool changed = false;
    ASSERT_TRUE(m_Store.SetSetting(kUserBytes, &bytes, changed));
    // These reads give the store the answers it falls back on later. Without them the settings
    // would read as absent once the file is protected.
    ASSERT_EQ(Number(kSystemNumber), "3");
    ASSERT_EQ(Text(kSystemText), "text");
    ASSERT_EQ(Text(kUserName), "user");
    ASSERT_EQ(Number(kServerNumber), "5");
    CByteArray* read = nullptr;
    ASSERT_TRUE(m_Store.GetSetting(kUserBytes, read));
    delete read;
    // Written after its last read, so the 5 found above no longer counts, and this setting reads
    // as absent below although the write itself succeeded.
    ASSERT_TRUE(SetNumber(kServerNumber, 6));

    ImmutableFile file(db_);
    if (!file.Set())
        GTEST_SKIP() << "the immutable flag needs root and a file system that keeps it";
    // This refused write is what stops later reads from reaching the file. Its own setting was
    // never read, so it has no earlier answer either.
    EXPECT_FALSE(SetNumber(kUserNumber, 9));
    EXPECT_EQ(Number(kSystemNumber), "3");
    EXPECT_EQ(Text(kSystemText), "text");
    EXPECT_EQ(Text(kUserName), "user");
    read = nullptr;
    ASSERT_TRUE(m_Store.GetSetting(kUserBytes, read));
    ASSERT_NE(read, nullptr);
    EXPECT_TRUE(read->IsEqual(bytes));
    delete read;
    bool has = false;
    EXPECT_TRUE(m_Store.HasSetting(kSystemNumber, has));
    EXPECT_TRUE(has);
    EXPECT_EQ(Number(kServerNumber), "<absent>");
    EXPECT_EQ(Number(kUserNumber), "<absent>");

    ASSERT_TRUE(file.Clear());
    // The other process changes the value behind the store. Reading 4 and not 3 shows that an
    // earlier answer is used only while the database fails.
    Sql("update QXMSYSTEMSETTINGS set VALUE = 4 where IKEY = 16777235");
    EXPECT_EQ(Number(kSystemNumber), "4");
    EXPECT_EQ(Number(kServerNumber), "6");
    // This belongs to the class, not to one connection, so it is set back after the lock;
    // otherwise it would carry over into later tests of the same process.
    CLtConn::SetLoopRunning(true);
    {
        SqliteLockHolder holder(db_, 0);
        ASSERT_TRUE(holder.Locked());
        // The read just before found 4, so an earlier answer exists, yet a lock does not bring it
        // out the way the refused file did.
        EXPECT_EQ(Number(kSystemNumber), "<absent>");
        EXPECT_TRUE(holder.Release());
    }
    CLtConn::SetLoopRunning(false);
    EXPECT_EQ(Number(kSystemNumber), "4");
}

}  // namespace
