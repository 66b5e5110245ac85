#include "CLtConn.h"
#include "LookAtOnce.h"
#include "CLtException.h"
#include "CLtStmt.h"
#include "DaemonHome.h"
#include "GLogCapture.h"
#include "ImmutableFile.h"
#include "LtHomeVfs.h"
#include "LtTrace.h"
#include "PlatformClock.h"
#include "SqliteCli.h"
#include "SqliteLockHolder.h"
#include "TestDeadline.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <glib.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

namespace {

bool FileExists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

TEST(CLtConnTest, InstanceIsTheLastConnectionAndIsClearedWhenItGoes)
{
    EXPECT_EQ(CLtConn::Instance(), nullptr);
    auto first = std::make_unique<CLtConn>("a.db");
    EXPECT_EQ(CLtConn::Instance(), first.get());
    {
        CLtConn second("b.db");
        EXPECT_EQ(CLtConn::Instance(), &second);
    }
    // The destroyed one is not handed out; the older one is not reinstated.
    EXPECT_EQ(CLtConn::Instance(), nullptr);
    CLtConn third("c.db");
    first.reset();
    EXPECT_EQ(CLtConn::Instance(), &third);
}

TEST(CLtConnTest, OpensOnFirstUseAndReopensAfterClose)
{
    const std::string path = MakeTestDir("conn") + "/mail.db";
    CLtConn conn(path);
    EXPECT_FALSE(FileExists(path));
    {
        CLtStmt create(conn.Handle(), "create table T (V)");
        create.Step();
    }
    EXPECT_TRUE(FileExists(path));

    conn.Close();
    {
        CLtStmt insert(conn.Handle(), "insert into T values (1)");
        insert.Step();
    }
    conn.Open();   // closes and opens the file again
    CLtStmt count(conn.Handle(), "select count(*) from T");
    ASSERT_TRUE(count.Step());
    EXPECT_EQ(count.ColumnInt(0), 1);
}

TEST(CLtConnTest, AFileThatCannotBeOpenedThrowsAndLeavesNoHandle)
{
    CLtConn conn(MakeTestDir("conn-fail") + "/missing/dir/mail.db");
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            conn.Handle();
            FAIL() << "opened a file in a missing directory";
        } catch (const CLtException& e) {
            EXPECT_EQ(e.Code(), SQLITE_CANTOPEN);
            EXPECT_FALSE(e.Message().empty());
        }
    }
}

// A database in the daemon home is never reached through a link planted
// there (the home's parent belongs to the device account): not one in the
// file's place, not one in a directory's place, not one put in the home's
// own place while the daemon holds it. The file outside stays as it was.
TEST(CLtConnTest, LinksPlantedInTheHomeDoNotLeadTheDatabaseElsewhere)
{
    const std::string home = DaemonHome::Path();
    ASSERT_EQ(g_mkdir_with_parents(home.c_str(), 0700), 0);
    ASSERT_GE(DaemonHome::Handle(), 0);
    const std::string outside = MakeTestDir("conn-outside");
    const std::string victim = outside + "/victim.db";
    ASSERT_EQ(SqliteQuery(victim, "create table kept(x); select count(*) from sqlite_master"), "1");
    ASSERT_EQ(symlink(victim.c_str(), (home + "/linked.db").c_str()), 0);
    ASSERT_EQ(symlink(outside.c_str(), (home + "/linkeddir").c_str()), 0);
    ASSERT_EQ(mkfifo((home + "/fifo.db").c_str(), 0600), 0);

    for (const char* name : {"/linked.db", "/linkeddir/victim.db", "/fifo.db"}) {
        CLtConn conn(home + name);
        try {
            CLtStmt create(conn.Handle(), "create table planted(x)");
            create.Step();
            ADD_FAILURE() << name << " was opened";
        } catch (const CLtException& e) {
            EXPECT_EQ(e.Code() & 0xff, SQLITE_CANTOPEN) << name;
        }
    }
    EXPECT_EQ(SqliteQuery(victim, "select group_concat(name) from sqlite_master"), "kept");

    // The home moved aside and a link to the outside put in its place: the
    // database is made in the home the daemon holds.
    const std::string moved = home + ".moved";
    ASSERT_EQ(rename(home.c_str(), moved.c_str()), 0);
    ASSERT_EQ(symlink(outside.c_str(), home.c_str()), 0);
    {
        CLtConn conn(home + "/victim.db");
        CLtStmt create(conn.Handle(), "create table planted(x)");
        create.Step();
    }
    EXPECT_EQ(SqliteQuery(victim, "select group_concat(name) from sqlite_master"), "kept");
    EXPECT_EQ(SqliteQuery(moved + "/victim.db", "select group_concat(name) from sqlite_master"), "planted");
}

// A database file made write-protected under the open connection: SQLite
// tells the refused write, and every read after it (the journal that write
// left must be played back first), only as an I/O error. The cause is named
// in the code, which is what the daemon acts on. Once the file may be
// written again the same connection reads and writes, the refused write
// undone and the file whole.
TEST(CLtConnTest, WritesAndReadsOfAFileProtectedUnderTheConnectionFailAsReadOnlyUntilItIsWritable)
{
    const std::string home = DaemonHome::Path();
    ASSERT_EQ(g_mkdir_with_parents(home.c_str(), 0700), 0);
    ASSERT_GE(DaemonHome::Handle(), 0);
    const std::string path = home + "/protected.db";
    unlink(path.c_str());
    CLtConn conn(path);
    {
        CLtStmt create(conn.Handle(), "create table T (V)");
        create.Step();
        CLtStmt insert(conn.Handle(), "insert into T values ('kept')");
        insert.Step();
    }
    ImmutableFile file(path);
    if (!file.Set())
        GTEST_SKIP() << "the immutable flag needs root and a file system that keeps it";
    for (const char* sql : {"insert into T values ('refused')", "select count(*) from T", "select V from T"}) {
        try {
            CLtStmt statement(conn.Handle(), sql);
            statement.Step();
            ADD_FAILURE() << sql << " ran on a write-protected file";
        } catch (const CLtException& e) {
            EXPECT_EQ(e.Code(), SQLITE_READONLY) << sql << ": " << e.what();
            EXPECT_NE(std::string(e.what()).find("write-protected"), std::string::npos) << e.what();
        }
    }
    ASSERT_TRUE(file.Clear());
    {
        CLtStmt insert(conn.Handle(), "insert into T values ('later')");
        insert.Step();
    }
    EXPECT_EQ(SqliteQuery(path, "select group_concat(V) from T"), "kept,later");
    EXPECT_EQ(SqliteQuery(path, "pragma integrity_check"), "ok");
}

// Statements are traced as written: a bound password stays out of the log.
TEST(CLtConnTest, TheTraceLogsStatementTextsOnlyWhileSwitchedOn)
{
    CLtConn conn(MakeTestDir("trace") + "/mail.db");
    LtInstallTrace(conn.Handle());
    GLogCapture log;
    {
        CLtStmt quiet(conn.Handle(), "select 1");
        quiet.Step();
    }
    LtSqlTrace = true;
    {
        CLtStmt traced(conn.Handle(), "select ?, ?, ?");
        traced.BindText(1, "s3cret-password");
        traced.BindInt(2, 4242);
        traced.BindBlob(3, 4, "blob");
        traced.Step();
    }
    LtSqlTrace = false;
    EXPECT_EQ(log.At(G_LOG_LEVEL_MESSAGE), std::vector<std::string>{"SQL:select ?, ?, ?"});
}

// Every handle of the connection is traced, the ones it opens again too
// (the daemon's is closed after the start-up's check and opened anew).
TEST(CLtConnTest, TheTraceFollowsEveryHandleTheConnectionOpens)
{
    CLtConn conn(MakeTestDir("trace-reopened") + "/mail.db");
    GLogCapture log;
    LtSqlTrace = true;
    for (const char* text : {"select 1", "select 2"}) {
        CLtStmt traced(conn.Handle(), text);
        traced.Step();
        conn.Close();
    }
    conn.Open();
    {
        CLtStmt traced(conn.Handle(), "select 3");
        traced.Step();
    }
    LtSqlTrace = false;
    EXPECT_EQ(log.At(G_LOG_LEVEL_MESSAGE), (std::vector<std::string>{"SQL:select 1", "SQL:select 2", "SQL:select 3"}));
}

// The page cache stays at the connection's size however large the database
// grows: while it is written, while it is read whole, after another process
// changed its schema (which makes the connection read the schema again) and
// after a reopen.
TEST(CLtConnTest, ThePageCacheStaysWithinItsSizeAsTheDatabaseOutgrowsIt)
{
    const std::string path = MakeTestDir("cache") + "/mail.db";
    CLtConn conn(path);
    // Four times the cache of SQLite's own default, so that a cache left at
    // that default would show.
    const int rows = 8 * 1024;
    const std::string filler(1000, 'x');
    auto cacheUsed = [&conn]() {
        int used = 0, highest = 0;
        EXPECT_EQ(sqlite3_db_status(conn.Handle(), SQLITE_DBSTATUS_CACHE_USED, &used, &highest, 0), SQLITE_OK);
        return used;
    };
    // A page's bookkeeping comes on top of its bytes.
    const int bound = CLtConn::kPageCacheKiB * 1024 * 5 / 4;
    auto fill = [&](int from) {
        CLtStmt insert(conn.Handle(),
                       "with recursive N(K) as (select ? union all select K + 1 from N where K < ?) "
                       "insert into T select K, ? || K from N");
        insert.BindInt(1, from);
        insert.BindInt(2, from + rows - 1);
        insert.BindText(3, filler.c_str());
        insert.Step();
    };
    auto readWhole = [&]() {
        CLtStmt scan(conn.Handle(), "select sum(length(V)) from T");
        ASSERT_TRUE(scan.Step());
        EXPECT_GT(scan.ColumnInt(0), rows * 1000);
    };

    CLtStmt(conn.Handle(), "create table T (K integer primary key, V text)").Step();
    CLtStmt(conn.Handle(), "create index TV on T (V)").Step();
    fill(0);
    EXPECT_LE(cacheUsed(), bound) << "after writing";
    readWhole();
    EXPECT_LE(cacheUsed(), bound) << "after reading";

    ASSERT_TRUE(RunSqliteCli(path, {"create table Other (X)"}).ok);
    fill(rows);
    readWhole();
    EXPECT_LE(cacheUsed(), bound) << "after another process changed the schema";

    conn.Open();
    readWhole();
    EXPECT_LE(cacheUsed(), bound) << "after a reopen";
}

// The lock holder's own row, written inside its lock.
const char kHolderInsert[] = "insert into T values ('holder');";

class BusyWaitTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(RunSqliteCli(path_, {"create table T (V TEXT)"}).ok); }
    void TearDown() override
    {
        CLtConn::s_BusyWaitMillis = CLtConn::kDefaultBusyWaitMillis;
        CLtConn::s_BusyMaxRounds = CLtConn::kDefaultBusyMaxRounds;
        CLtConn::s_StartupWait = defaultWait_;
        CLtConn::SetLoopRunning(false);
    }

    bool (*const defaultWait_)(unsigned int) = CLtConn::s_StartupWait;

    // The busy handler's round numbers, in the order logged.
    static std::vector<int> Rounds(const GLogCapture& log)
    {
        std::vector<int> rounds;
        const std::string prefix = "Database BUSY, sqliteDefaultBusyCallback ";
        for (const auto& text : log.At(G_LOG_LEVEL_MESSAGE))
            if (text.compare(0, prefix.size(), prefix) == 0)
                rounds.push_back(std::stoi(text.substr(prefix.size())));
        return rounds;
    }

    // The lines the loop's waits for a lock were told in, of every level.
    static std::vector<std::string> WaitLines(const GLogCapture& log)
    {
        std::vector<std::string> lines;
        for (const auto& line : log.Lines())
            if (line.text.find("BUSY") != std::string::npos)
                lines.push_back(line.text);
        return lines;
    }

    // The numbers of a wait's last line: its length, rounds and give-ups.
    static bool Ended(const std::string& line, long long& millis, unsigned long long& rounds,
                      unsigned long long& gaveUp)
    {
        return sscanf(line.c_str(),
                      "Database BUSY: the lock was free again after %lld ms; %llu rounds waited, %llu statements "
                      "gave up",
                      &millis, &rounds, &gaveUp) == 3;
    }

    std::string path_ = MakeTestDir("busy") + "/mail.db";
};

// Once the main loop runs, the statement gives up after the loop's short
// budget of busy rounds, whatever the rounds set for the start-up, and the
// failure is counted for the sync that ran it; once the lock is gone the
// statement goes through.
TEST_F(BusyWaitTest, WhileTheLoopRunsAStatementMeetingAnotherProcessesLockFailsAtOnce)
{
    CLtConn::SetLoopRunning(true);
    CLtConn conn(path_);
    // The schema is read before the lock, as the daemon's is.
    CLtStmt(conn.Handle(), "select count(*) from T").Step();
    SqliteLockHolder holder(path_, 0, kHolderInsert);
    ASSERT_TRUE(holder.Locked());
    const uint64_t failuresBefore = CLtConn::BusyFailures();
    GLogCapture log;
    {
        CLtStmt insert(conn.Handle(), "insert into T values ('daemon')");
        try {
            insert.Step();
            FAIL() << "the lock was never free";
        } catch (const CLtException& e) {
            EXPECT_EQ(e.Code(), SQLITE_BUSY);
        }
    }
    EXPECT_EQ(CLtConn::BusyFailures(), failuresBefore + 1);
    // The lock outlasted the budget: the next statement that meets it gives
    // up at once.
    {
        CLtStmt insert(conn.Handle(), "insert into T values ('daemon')");
        EXPECT_THROW(insert.Step(), CLtException);
    }
    EXPECT_TRUE(holder.Release());

    CLtStmt again(conn.Handle(), "insert into T values ('daemon')");
    EXPECT_FALSE(again.Step());
    EXPECT_EQ(SqliteQuery(path_, "select V from T order by rowid"), "holder\ndaemon");
    // Each round sleeps its step at least: the first statement's budget
    // allows no more rounds, and the second waited none.
    const std::vector<std::string> lines = WaitLines(log);
    ASSERT_EQ(lines.size(), 2u);
    long long millis = 0;
    unsigned long long rounds = 0, gaveUp = 0;
    ASSERT_TRUE(Ended(lines[1], millis, rounds, gaveUp)) << lines[1];
    EXPECT_GE(rounds, 1u);
    EXPECT_LE(rounds, CLtConn::kLoopBusyBudgetMillis / CLtConn::kLoopBusyStepMillis + 1);
    EXPECT_EQ(gaveUp, 2u);
}

// The loop's lock wait counts its budget and the time a long lock makes
// statements give up at once on the clock the tests set: held still, a
// statement waits the rounds its budget holds; moved past that time, the
// next statement waits its budget again rather than giving up at once.
TEST_F(BusyWaitTest, TheLoopsWaitCountsItsTimeOnTheTestClock)
{
    CPlatformClock::SetTestTime(PLATFORMTIME{1700000000, 0});
    CLtConn::SetLoopRunning(true);
    CLtConn conn(path_);
    CLtStmt(conn.Handle(), "select count(*) from T").Step();
    SqliteLockHolder holder(path_, 0, kHolderInsert);
    ASSERT_TRUE(holder.Locked());
    GLogCapture log;
    auto meetLock = [&] {
        CLtStmt insert(conn.Handle(), "insert into T values ('daemon')");
        EXPECT_THROW(insert.Step(), CLtException);
    };
    meetLock();
    meetLock();
    CPlatformClock::AdvanceTestTime(CLtConn::kLoopBusyLongLockMillis);
    meetLock();
    EXPECT_TRUE(holder.Release());
    CLtStmt(conn.Handle(), "insert into T values ('daemon')").Step();
    CPlatformClock::ClearTestTime();

    const std::vector<std::string> lines = WaitLines(log);
    ASSERT_EQ(lines.size(), 2u);
    long long millis = 0;
    unsigned long long rounds = 0, gaveUp = 0;
    ASSERT_TRUE(Ended(lines[1], millis, rounds, gaveUp)) << lines[1];
    EXPECT_EQ(rounds, 2 * CLtConn::kLoopBusyBudgetMillis / CLtConn::kLoopBusyStepMillis);
    EXPECT_EQ(gaveUp, 3u);
    EXPECT_EQ(millis, static_cast<long long>(CLtConn::kLoopBusyLongLockMillis));
}

// A caller that polls the daemon while another process holds the lock for
// long makes many statements meet it, some waiting their budget and some
// giving up at once: the wait is told in one line as it begins and one as
// it ends, with its length, not a line per round or per statement.
TEST_F(BusyWaitTest, AWaitIsToldAsItBeginsAndAsItEndsWithItsLength)
{
    CLtConn::SetLoopRunning(true);
    CLtConn conn(path_);
    CLtStmt(conn.Handle(), "select count(*) from T").Step();
    SqliteLockHolder holder(path_, 0, kHolderInsert);
    ASSERT_TRUE(holder.Locked());
    GLogCapture log;
    const int kStatements = 30;
    const gint64 start = g_get_monotonic_time();
    for (int i = 0; i < kStatements; ++i) {
        CLtStmt insert(conn.Handle(), "insert into T values ('daemon')");
        EXPECT_THROW(insert.Step(), CLtException);
        // Past the time a long lock makes statements give up at once, so
        // that some wait their budget again.
        g_usleep(1000 * (i % 10 == 9 ? CLtConn::kLoopBusyLongLockMillis : 10));
    }
    EXPECT_TRUE(holder.Release());
    {
        CLtStmt insert(conn.Handle(), "insert into T values ('daemon')");
        EXPECT_FALSE(insert.Step());
    }
    const gint64 waited = (g_get_monotonic_time() - start) / 1000;
    CLtStmt(conn.Handle(), "select count(*) from T").Step();

    const std::vector<std::string> lines = WaitLines(log);
    ASSERT_EQ(lines.size(), 2u) << lines.size() << " lines, the first: " << (lines.empty() ? "" : lines[0]);
    EXPECT_NE(lines[0].find("another process holds the mail database's lock"), std::string::npos) << lines[0];
    long long millis = 0;
    unsigned long long rounds = 0, gaveUp = 0;
    ASSERT_TRUE(Ended(lines[1], millis, rounds, gaveUp)) << lines[1];
    EXPECT_EQ(gaveUp, static_cast<unsigned long long>(kStatements));
    EXPECT_GE(rounds, 2u);
    EXPECT_GE(millis, static_cast<long long>(2 * CLtConn::kLoopBusyLongLockMillis));
    EXPECT_LE(millis, waited);
}

// Before the loop runs the wait is said once, in words, not round by round;
// the statement goes through once the lock is gone.
TEST_F(BusyWaitTest, AStatementWaitsForAnotherProcessesLockAndThenSucceeds)
{
    // Rounds of 0.1 s for far longer than the holder needs, however slow
    // the machine; the holder commits by itself after its hold.
    CLtConn::s_BusyWaitMillis = 100;
    CLtConn::s_BusyMaxRounds = kOutcomeDeadlineMs / CLtConn::s_BusyWaitMillis;
    CLtConn conn(path_);
    CLtStmt insert(conn.Handle(), "insert into T values ('daemon')");
    SqliteLockHolder holder(path_, 5, kHolderInsert);
    ASSERT_TRUE(holder.Locked());

    GLogCapture log;
    EXPECT_FALSE(insert.Step());
    EXPECT_TRUE(holder.Release());

    EXPECT_EQ(log.At(G_LOG_LEVEL_WARNING),
              std::vector<std::string>{"mail database locked by another process, waiting: " + path_});
    EXPECT_EQ(Rounds(log), std::vector<int>{});
    EXPECT_EQ(SqliteQuery(path_, "select V from T order by rowid"), "holder\ndaemon");
}

// The rounds of the whole start-up count against one budget: a statement
// that meets the lock once it is spent gives up at once.
TEST_F(BusyWaitTest, AStatementGivesUpAfterTheLastRoundWithBusy)
{
    CLtConn::s_BusyWaitMillis = 20;
    CLtConn::s_BusyMaxRounds = 3;
    static std::vector<unsigned int> waits;
    waits.clear();
    CLtConn::s_StartupWait = [](unsigned int millis) {
        waits.push_back(millis);
        return false;
    };
    CLtConn conn(path_);
    CLtStmt insert(conn.Handle(), "insert into T values ('daemon')");
    SqliteLockHolder holder(path_, 0, kHolderInsert);
    ASSERT_TRUE(holder.Locked());

    GLogCapture log;
    for (int statement = 0; statement < 2; ++statement) {
        try {
            insert.Step();
            FAIL() << "the lock was never free";
        } catch (const CLtException& e) {
            EXPECT_EQ(e.Code(), SQLITE_BUSY);
            EXPECT_STREQ(e.what(), "BUSY");
        }
    }
    EXPECT_TRUE(holder.Release());

    EXPECT_EQ(waits, (std::vector<unsigned int>{20, 20, 20}));
    EXPECT_EQ(log.At(G_LOG_LEVEL_WARNING),
              (std::vector<std::string>{"mail database locked by another process, waiting: " + path_,
                                        "Database BUSY, thrown", "Database BUSY, thrown"}));
    EXPECT_TRUE(CLtConn::StartupWaitSpent());
    EXPECT_EQ(SqliteQuery(path_, "select V from T"), "holder");
}

// Reads of database files held on every thread but the test's until the
// gate opens: a medium slower than any bound.
struct ReadGate {
    static std::mutex s_Lock;
    static std::condition_variable s_Opened;
    static bool s_Open;
    static pthread_t s_Test;
    static void Hold()
    {
        if (pthread_equal(pthread_self(), s_Test))
            return;
        std::unique_lock<std::mutex> hold(s_Lock);
        s_Opened.wait_for(hold, std::chrono::milliseconds(kOutcomeDeadlineMs), [] { return s_Open; });
    }
    static void Close()
    {
        std::lock_guard<std::mutex> hold(s_Lock);
        s_Open = false;
        s_Test = pthread_self();
    }
    static void Open()
    {
        {
            std::lock_guard<std::mutex> hold(s_Lock);
            s_Open = true;
        }
        s_Opened.notify_all();
    }
};
std::mutex ReadGate::s_Lock;
std::condition_variable ReadGate::s_Opened;
bool ReadGate::s_Open = true;
pthread_t ReadGate::s_Test;

class SecondLookTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(RunSqliteCli(path_, {"create table T (V TEXT)", "create index T_V on T (V)",
                                         "with recursive n(i) as (select 1 union all select i + 1 from n where i < "
                                         "2000) insert into T select printf('%.100c%d', 'v', i) from n"})
                        .ok);
        CPlatformClock::SetTestTime(PLATFORMTIME{1700000000, 0});
    }
    void TearDown() override
    {
        ReadGate::Open();
        LtSetReadHook(nullptr);
        CPlatformClock::ClearTestTime();
    }

    // Waits for the thread of a look given up to end, as the loop would
    // by its later turns.
    static bool WaitForTheLooksEnd(const CLtConn& conn)
    {
        const gint64 deadline = g_get_monotonic_time() + static_cast<gint64>(kOutcomeDeadlineMs) * 1000;
        while (conn.LookRunning() && g_get_monotonic_time() < deadline)
            g_usleep(1000);
        return !conn.LookRunning();
    }

    std::string path_ =
        MakeTestDir("look") + "/" + testing::UnitTest::GetInstance()->current_test_info()->name() + ".db";
};

// A file whose reads outlast the look's bound (a slow card, a large file out
// of the page cache): the loop turns meanwhile, and once the bound is past
// on the test clock the look gives up and cannot tell; its reads are not
// counted as the medium's, its thread ends, and the next looks of the
// connection do not hold the work that meets the damage again: they are
// held back, answering at once, until the spacing has passed and the
// daemon is quiet. The look tried then has the time the whole file takes at
// the slowest medium's pace, and reads it through.
TEST_F(SecondLookTest, ALookWhoseReadsOutlastItsBoundIsHeldBackAndTriedAgainWithTimeForTheWholeFile)
{
    ASSERT_TRUE(RunSqliteCli(path_, {"create table B (V BLOB)",
                                     "with recursive n(i) as (select 1 union all select i + 1 from n where i < 24) "
                                     "insert into B select zeroblob(1048576) from n"})
                    .ok);
    CLtConn conn(path_);
    CLtStmt(conn.Handle(), "select count(*) from T").Step();
    const uint64_t faults = LtReadFaults();
    ReadGate::Close();
    LtSetReadHook(&ReadGate::Hold);

    int turns = 0;
    const guint source = g_idle_add(
        [](gpointer data) -> gboolean {
            ++*static_cast<int*>(data);
            return G_SOURCE_CONTINUE;
        },
        &turns);
    std::string why;
    for (int turn = 1; turn <= 3; ++turn) {
        EXPECT_EQ(conn.LookAgain(why), CLtConn::Verdict::Pending) << turn;
        g_main_context_iteration(nullptr, FALSE);
        EXPECT_EQ(turns, turn);
    }
    g_source_remove(source);
    CPlatformClock::AdvanceTestTime(CLtConn::kLookAgainMillis - 1);
    EXPECT_EQ(conn.LookAgain(why), CLtConn::Verdict::Pending);
    CPlatformClock::AdvanceTestTime(1);
    EXPECT_EQ(conn.LookAgain(why), CLtConn::Verdict::Unknown);
    EXPECT_NE(why.find("ran past its 5000 ms reading"), std::string::npos) << why;
    ReadGate::Open();
    ASSERT_TRUE(WaitForTheLooksEnd(conn));
    EXPECT_EQ(LtReadFaults(), faults);
    ReadGate::Close();

    EXPECT_EQ(conn.LookAgain(why), CLtConn::Verdict::Unknown);
    EXPECT_NE(why.find("held back"), std::string::npos) << why;
    EXPECT_FALSE(conn.HeldBackLookDue(true));
    CPlatformClock::AdvanceTestTime(CLtConn::kHeldBackSpacingMillis);
    EXPECT_FALSE(conn.HeldBackLookDue(false)) << "tried again while the daemon has work";
    EXPECT_TRUE(conn.HeldBackLookDue(true));
    // The file (over 24 MiB) takes longer than the first bound at the
    // slowest pace.
    ASSERT_EQ(conn.LookAgain(why), CLtConn::Verdict::Pending);
    CPlatformClock::AdvanceTestTime(CLtConn::kLookAgainMillis + 500);
    EXPECT_EQ(conn.LookAgain(why), CLtConn::Verdict::Pending) << why;
    ReadGate::Open();
    EXPECT_EQ(LookAgainAtOnce(conn, why), CLtConn::Verdict::Sound) << why;
    EXPECT_FALSE(conn.LookHeldBack());
}

// A look that waits past its bound for another process's lock is held back
// while the lock is held, each look answering at once, and goes on as soon
// as the lock is gone, whether the daemon is quiet or not.
TEST_F(SecondLookTest, ALookHeldBackByALockGoesOnceTheLockIsGone)
{
    CLtConn conn(path_);
    CLtStmt(conn.Handle(), "select count(*) from T").Step();
    SqliteLockHolder holder(path_, 0);
    ASSERT_TRUE(holder.Locked());
    std::string why;
    ASSERT_EQ(conn.LookAgain(why), CLtConn::Verdict::Pending);
    CPlatformClock::AdvanceTestTime(CLtConn::kLookAgainMillis);
    ASSERT_EQ(conn.LookAgain(why), CLtConn::Verdict::Unknown);
    EXPECT_NE(why.find("waiting for another process's lock"), std::string::npos) << why;
    ASSERT_TRUE(WaitForTheLooksEnd(conn));

    for (int probe = 0; probe < 3; ++probe) {
        CPlatformClock::AdvanceTestTime(CLtConn::kLockProbeMillis);
        EXPECT_FALSE(conn.HeldBackLookDue(false)) << probe;
        EXPECT_EQ(conn.LookAgain(why), CLtConn::Verdict::Unknown) << probe;
        EXPECT_NE(why.find("held back"), std::string::npos) << why;
    }
    ASSERT_TRUE(holder.Release());
    CPlatformClock::AdvanceTestTime(CLtConn::kLockProbeMillis);
    EXPECT_TRUE(conn.HeldBackLookDue(false));
    EXPECT_EQ(LookAgainAtOnce(conn, why), CLtConn::Verdict::Sound) << why;
    EXPECT_FALSE(conn.LookHeldBack());
}

// A look past its bound holds back later looks of that file only: another
// file put in its place (a remake, a reset) is looked at again once the
// thread of the look given up has ended.
TEST_F(SecondLookTest, ALookPastItsBoundHoldsBackNoLookOfAnotherFileInItsPlace)
{
    CLtConn conn(path_);
    CLtStmt(conn.Handle(), "select count(*) from T").Step();
    ReadGate::Close();
    LtSetReadHook(&ReadGate::Hold);
    std::string why;
    ASSERT_EQ(conn.LookAgain(why), CLtConn::Verdict::Pending);
    CPlatformClock::AdvanceTestTime(CLtConn::kLookAgainMillis);
    ASSERT_EQ(conn.LookAgain(why), CLtConn::Verdict::Unknown);
    ReadGate::Open();
    LtSetReadHook(nullptr);
    ASSERT_TRUE(WaitForTheLooksEnd(conn));
    EXPECT_EQ(conn.LookAgain(why), CLtConn::Verdict::Unknown);
    EXPECT_NE(why.find("held back"), std::string::npos) << why;

    const std::string other = path_ + ".new";
    ASSERT_TRUE(RunSqliteCli(other, {"create table U (V TEXT)", "insert into U values ('u')"}).ok);
    ASSERT_EQ(rename(other.c_str(), path_.c_str()), 0);
    EXPECT_FALSE(conn.HeldBackLookDue(true));
    EXPECT_EQ(LookAgainAtOnce(conn, why), CLtConn::Verdict::Sound) << why;
}

// A connection that goes while its look still reads ends the look: nothing
// is left reading the file.
TEST_F(SecondLookTest, AConnectionThatGoesEndsItsLook)
{
    auto conn = std::make_unique<CLtConn>(path_);
    ReadGate::Close();
    LtSetReadHook(&ReadGate::Hold);
    std::string why;
    ASSERT_EQ(conn->LookAgain(why), CLtConn::Verdict::Pending);
    ReadGate::Open();
    conn.reset();
    EXPECT_EQ(CLtConn::Instance(), nullptr);
}

// A check beside the loop over a file's large table, read on a handle of
// its own in slices.
class RowCheckTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(RunSqliteCli(path_, {"create table T (V INTEGER)", "create table W (V TEXT)",
                                         "with recursive n(i) as (select 1 union all select i + 1 from n where i < "
                                         "20000) insert into T select i from n"})
                        .ok);
    }
    void TearDown() override { CLtConn::SetLoopRunning(false); }

    static CLtConn::Verdict Wait(CLtConn& conn, std::string& why)
    {
        const gint64 deadline = g_get_monotonic_time() + static_cast<gint64>(kOutcomeDeadlineMs) * 1000;
        CLtConn::Verdict verdict;
        while ((verdict = conn.RowCheckVerdict(why)) == CLtConn::Verdict::Pending && g_get_monotonic_time() < deadline)
            g_usleep(1000);
        return verdict;
    }

    std::string path_ =
        MakeTestDir("beside") + "/" + testing::UnitTest::GetInstance()->current_test_info()->name() + ".db";
};

// Every row is read once across the slices, whatever their number: the
// rows lost are counted, and none lost is sound.
TEST_F(RowCheckTest, CountsEachRowLostOnceAcrossItsSlices)
{
    CLtConn conn(path_);
    // Enough work a row for the 20,000 rows to take many slices.
    ASSERT_TRUE(conn.StartRowCheck("select rowid, V % 7 = 0 and (select count(*) from T as b where b.rowid <= 50) = 50 "
                                 "from T where rowid > ? order by rowid",
                                 "rows lost"));
    EXPECT_FALSE(conn.StartRowCheck("select rowid, 0 from T where rowid > ? order by rowid", "rows lost"))
        << "a second check while one runs";
    std::string why;
    EXPECT_EQ(Wait(conn, why), CLtConn::Verdict::Damaged);
    EXPECT_EQ(why, "2857 rows lost");
    EXPECT_FALSE(conn.RowCheckAwaited());

    ASSERT_TRUE(conn.StartRowCheck("select rowid, V > 20000 from T where rowid > ? order by rowid", "rows lost"));
    EXPECT_EQ(Wait(conn, why), CLtConn::Verdict::Sound) << why;
    EXPECT_EQ(conn.RowCheckVerdict(why), CLtConn::Verdict::Sound) << "its verdict is taken once";
}

// The file keeps a rollback journal: a check that held its read for the
// whole table would make every write of the loop give up after its short
// wait. Read in slices, it lets each through while it goes on.
TEST_F(RowCheckTest, TheLoopsWritesGoThroughWhileItReads)
{
    CLtConn::SetLoopRunning(true);
    auto conn = std::make_unique<CLtConn>(path_);
    CLtStmt(conn->Handle(), "select count(*) from W").Step();
    // Each row costs a walk of 2,000 rows: the whole takes far longer than
    // the writes, and the connection's end ends it.
    ASSERT_TRUE(conn->StartRowCheck("select a.rowid, (select count(*) from T as b where b.rowid <= 2000 and b.V + 0 "
                                  "< -a.V) > 0 from T as a where a.rowid > ? order by a.rowid",
                                  "rows lost"));
    const uint64_t failuresBefore = CLtConn::BusyFailures();
    // Spread over a time the check's first read surely falls in.
    for (int i = 0; i < 20; ++i) {
        g_usleep(20 * 1000);
        CLtStmt insert(conn->Handle(), "insert into W values ('daemon')");
        EXPECT_NO_THROW(insert.Step()) << "write " << i;
    }
    EXPECT_EQ(CLtConn::BusyFailures(), failuresBefore);
    std::string why;
    EXPECT_EQ(conn->RowCheckVerdict(why), CLtConn::Verdict::Pending) << "the check ended before the writes: " << why;
    conn.reset();
    EXPECT_EQ(SqliteQuery(path_, "select count(*) from W"), "20");
}

}  // namespace
