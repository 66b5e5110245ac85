// The sync engine in-process against the gateway simulator's sync server,
// over the mail database the daemon's administration makes.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <glib/gstdio.h>
#include <sqlite3.h>

#include <algorithm>
#include <functional>
#include <map>
#include <sstream>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>

#include "CFhService.h"
#include "CFhSyncEngine.h"
#include "CSimpleLogger.h"
#include "DbusTestSupport.h"
#include "ErrorResponse.h"
#include "PlatformClock.h"
#include "PlatformBus.h"
#include "CLtConn.h"
#include "CLtStmt.h"
#include "FolderAdapterFixture.h"
#include "KillPoint.h"
#include "LocationInfo.h"
#include "LtTrace.h"
#include "NeedMoreInfoResponse.h"
#include "PushServerChangesRequest.h"
#include "PushServerChangesResponse.h"
#include "ReceiveChangesRequest.h"
#include "ChangeCache.h"
#include "SendAddedKeysRequest.h"
#include "ReceiveChangesResponse.h"
#include "SendAddedKeysResponse.h"
#include "SendChangesRequest2.h"
#include "SendChangesResponse.h"
#include "SendRecordsResponse.h"
#include "SendRecordsRequest2.h"
#include "StartSessionRequest2.h"
#include "StartSessionResponse2.h"
#include "SqliteLockHolder.h"
#include "SyncServerPipe.h"
#include "TestSettings.h"

namespace {

// Command class names as the simulator's log writes them.
std::string NameOf(const FHCommand& command)
{
    const Guid& id = command.getClassID();
    if (CompareClassID(id, StartSessionRequest2::CLASS_ID))
        return "StartSessionRequest2";
    if (CompareClassID(id, SendChangesRequest2::CLASS_ID))
        return "SendChangesRequest2";
    if (CompareClassID(id, SendRecordsRequest2::CLASS_ID))
        return "SendRecordsRequest2";
    if (CompareClassID(id, ReceiveChangesRequest::CLASS_ID))
        return "ReceiveChangesRequest";
    if (CompareClassID(id, SendAddedKeysRequest::CLASS_ID))
        return "SendAddedKeysRequest";
    if (CompareClassID(id, PushServerChangesResponse::CLASS_ID))
        return "PushServerChangesResponse";
    return "other";
}

}  // namespace

class SyncEngineTest : public FolderAdapterFixture {
protected:
    void SetUp() override
    {
        FolderAdapterFixture::SetUp();
        unsetenv("KTROVERRIDE_FHCHANGES");
        Sql("insert into FOLDERS(ID, NAME, FTYPE) values (1, 'Inbox', 6), (2, 'Outbox', 6), "
            "(5, 'Sent Items', 6), (6, 'Deleted Items', 6)");
        // Folders other than the inbox and outbox sync only when switched on.
        Sql("insert into FOLDERSETTINGS(FOLDER, SKEY, VALUE) values (5, 'Active', '1'), (6, 'Active', '1')");
        mailbox_ = Home() + "/mailbox.json";
        log_ = Home() + "/sim-log.json";
        script_ = Home() + "/script.json";
    }
    void TearDown() override
    {
        engine_.reset();
        FolderAdapterFixture::TearDown();
    }

    static std::string Python(const std::string& arguments)
    {
        std::string command = std::string(CORVANE_PYTHON) + " " + arguments;
        FILE* pipe = popen(command.c_str(), "r");
        if (pipe == nullptr)
            return "<no python>";
        std::string out;
        char buffer[4096];
        while (size_t n = fread(buffer, 1, sizeof buffer, pipe))
            out.append(buffer, n);
        if (pclose(pipe) != 0)
            return "<python failed: " + out + ">";
        return out;
    }

    void Generate(int messages)
    {
        ASSERT_EQ(Python(std::string(CORVANE_MAILBOXFILE) + " generate --out '" + mailbox_ +
                         "' --seed 7 --large 30000 --messages " + std::to_string(messages)),
                  "");
    }

    CFhSyncEngine& Engine()
    {
        if (!engine_)
            engine_.reset(new CFhSyncEngine(handle_.get()));
        return *engine_;
    }

    // Runs a client sync with the simulator to its end; the names of the
    // commands the engine sent, one per line.
    std::string RunClientSync(const char* syncText, const std::string& script = "",
                              const std::function<void()>& afterEach = nullptr)
    {
        if (!script.empty())
            WriteFileText(script_, script);
        SyncServerPipe server;
        if (!server.Start(mailbox_, script.empty() ? "" : script_, log_))
            return "<no simulator>";
        const std::string sent = Drive(server, Engine().StartClientInitSync(syncText), afterEach);
        server.Finish();
        return sent;
    }

    // Sends the command and every one the engine answers with to the
    // simulator until the exchange ends; the names of the commands sent.
    std::string Drive(SyncServerPipe& server, std::unique_ptr<FHCommand> command,
                      const std::function<void()>& afterEach = nullptr)
    {
        std::string sent;
        while (command) {
            sent += NameOf(*command) + "\n";
            if (onSend_)
                onSend_(*command);
            if (!server.Send(*command))
                break;
            std::unique_ptr<FHCommand> in = server.Receive();
            if (!in)
                break;
            std::unique_ptr<FHCommand> response;
            Engine().Receive(*in, response);
            if (afterEach)
                afterEach();
            command = std::move(response);
        }
        return sent;
    }

    // Sees each command the engine sends, before it goes.
    std::function<void(const FHCommand&)> onSend_;

    std::string Compare()
    {
        return Python(std::string(CORVANE_ENGINE_CHECK) + " compare '" + db_ + "' '" + Home() + "' '" + mailbox_ +
                      "'");
    }
    std::string SessionStart(int n = 0)
    {
        return Python(std::string(CORVANE_ENGINE_CHECK) + " start '" + log_ + "' " + std::to_string(n));
    }
    std::string Commands() { return Python(std::string(CORVANE_ENGINE_CHECK) + " commands '" + log_ + "'"); }
    // The engine's answer to the push the simulator sends first, or none.
    std::unique_ptr<FHCommand> AnswerPush(SyncServerPipe& server)
    {
        Engine().StartServerInitSync();
        std::unique_ptr<FHCommand> push = server.Receive();
        std::unique_ptr<FHCommand> answer;
        if (push) {
            EXPECT_EQ(Engine().Receive(*push, answer), 0);
        }
        return answer;
    }
    // Cuts a sync before the server takes the keys of the messages it
    // sent: the folders' first sync, or, later, one after a committed sync
    // that brings one new message. The folder's first item it stored.
    std::string HoldServerItems(bool later)
    {
        std::string cut = kCutBeforeTheKeys;
        std::string since = "0";
        if (later) {
            RunClientSync("");
            since = Column("select max(ID) from SITEMS");
            cut = R"({"steps": [{"when": "start", "edit": {"add": [{"folder": 1, "subject": "Danach", "from": "b@example.test"}]}},
                                {"when": "SendAddedKeysRequest", "times": 9, "send": "close"}]})";
        }
        RunClientSync("", cut);
        if (!Engine().IsIdle())
            Engine().EndSync();
        return Column("select min(ID) from SITEMS where FOLDER = 1 and ID > " + since);
    }
    static constexpr const char* kCutBeforeTheKeys =
        R"({"steps": [{"when": "SendAddedKeysRequest", "times": 9, "send": "close"}]})";
    // Keeps the mailbox as it is for Once.
    void KeepOriginal() { WriteFileText(mailbox_ + ".orig", ReadFileText(mailbox_)); }
    // Every message of the kept mailbox once on each side, nothing added.
    std::string Once()
    {
        return Python(std::string(CORVANE_ENGINE_CHECK) + " once '" + db_ + "' '" + mailbox_ + "' '" + mailbox_ +
                      ".orig'");
    }
    // How many messages of the subject the mailbox holds, and under how
    // many device keys.
    std::string MailboxCount(const std::string& subject)
    {
        return Python("-c \"import json; b=json.load(open('" + mailbox_ + "')); m=[x for x in b['messages'] if "
                      "x.get('subject')=='" + subject + "']; print(len(m), len([x for x in m if x['client_key']]))\"");
    }

    std::string Column(const std::string& sql)
    {
        CLtStmt statement(fhms_db(handle_.get()), sql.c_str());
        if (!statement.Step())
            return "<none>";
        const unsigned char* text = statement.ColumnText(0);
        return text ? reinterpret_cast<const char*>(text) : "<NULL>";
    }
    // A start of the daemon on the database: checked (and brought to the
    // current schema) as at start-up, then opened again for a new engine.
    void StartAsTheDaemonDoes()
    {
        handle_.reset();
        conn_.reset(new CLtConn(db_));
        CDbAdmin::CheckDatabase(false, db_.c_str(), CORVANE_EMAIL2_SQL);
        CDbAdmin::ReleaseMailStore();
        handle_.reset(fhms_open_db(db_.c_str()));
        dataStore_.reset(new TestDataStore(handle_.get()));
        engine_.reset();
    }

    // The held items as the previous release kept them: without the round
    // they came in or whether they answered.
    void HoldAsThePreviousRelease()
    {
        Sql("create table OLDKEYS as select SITEM, FOLDER, SKEY from SERVERKEYS; drop table SERVERKEYS; "
            "create table SERVERKEYS (SITEM INTEGER PRIMARY KEY, FOLDER INTEGER NOT NULL, SKEY TEXT NOT NULL); "
            "insert into SERVERKEYS select * from OLDKEYS; drop table OLDKEYS");
    }

    // The push of two messages whose answer the next session start
    // overtakes, then two syncs.
    void RunOvertakenPush(bool heldByThePreviousRelease)
    {
        Generate(10);
        RunClientSync("");
        ASSERT_EQ(Compare(), "ok\n");
        WriteFileText(script_, R"({"steps": [
            {"when": "start", "edit": {"add": [
                {"folder": 1, "subject": "Gepusht 1", "from": "push@example.test", "body": "eins\n"},
                {"folder": 1, "subject": "Gepusht 2", "from": "push@example.test", "body": "zwei\n"}]},
             "send": {"push": {"folder": 1}}},
            {"when": "PushServerChangesResponse", "options": {"hold_until_start": true}}]})");
        SyncServerPipe server;
        ASSERT_TRUE(server.Start(mailbox_, script_, log_));
        std::unique_ptr<FHCommand> answer = AnswerPush(server);
        ASSERT_TRUE(answer);
        ASSERT_EQ(Column("select count(*) from MAILFIELDS where emlSubject like 'Gepusht %'"), "2");
        // The gateway answers a push's answer with nothing, so it is only sent.
        ASSERT_TRUE(server.Send(*answer));
        if (heldByThePreviousRelease) {
            // That release made a push's next anchor the client anchor at once.
            Sql("update FOLDERS set CLIENTANCHOR = TEMPANCHOR, TEMPANCHOR = '' where ID = 1");
            HoldAsThePreviousRelease();
            StartAsTheDaemonDoes();
        }
        Drive(server, Engine().StartClientInitSync(""));
        server.Finish();

        for (int round = 0; round < 2; ++round) {
            RunClientSync("");
            EXPECT_EQ(Compare(), "ok\n") << "sync " << round;
        }
        for (const char* subject : {"Gepusht 1", "Gepusht 2"}) {
            EXPECT_EQ(Column(std::string("select count(*) from MAILFIELDS where emlSubject = '") + subject + "'"), "1")
                << subject;
            EXPECT_EQ(MailboxCount(subject), "1 1\n") << subject;
        }
    }

    int FirstItem(int folder)
    {
        return std::stoi(Column("select min(ID) from SITEMS where FOLDER = " + std::to_string(folder)));
    }

    std::string mailbox_, log_, script_;
    std::unique_ptr<CFhSyncEngine> engine_;
};

TEST_F(SyncEngineTest, FirstSyncFillsAnEmptyDeviceAndTheSecondSendsOnlyChanges)
{
    Generate(40);
    int exchanging = 0;
    std::string tempMismatch;
    auto checkTemp = [&]() {
        const int state = Engine().GetState();
        if (state != CFhSyncEngine::ST_FOLDER_SENDCHANGES && state != CFhSyncEngine::ST_FOLDER_RECVCHANGES)
            return;
        ++exchanging;
        const int folder = Engine().GetSyncingFolderId();
        for (const FolderInfo& info : Engine().GetFolders())
            if (info.getClientFolderIdAsInt() == folder &&
                Column("select TEMPANCHOR from FOLDERS where ID = " + std::to_string(folder)) !=
                    info.getNextSyncAnchor())
                tempMismatch += std::to_string(folder) + " ";
    };
    const std::string first = RunClientSync("", "", checkTemp);
    EXPECT_NE(first.find("SendRecordsRequest2"), std::string::npos) << first;
    EXPECT_EQ(Compare(), "ok\n");
    EXPECT_GT(exchanging, 0);
    EXPECT_EQ(tempMismatch, "");
    EXPECT_TRUE(Engine().IsIdle());
    EXPECT_EQ(Column("select count(*) from EDITLOG"), "0");

    // Local changes and a new server message, then the second sync.
    const int read = FirstItem(1);
    fhms_update_msg_field(handle_.get(), read, "emlRead", "1");
    fhms_field_edited(handle_.get(), read, "emlRead");
    const int gone = std::stoi(Column("select max(ID) from SITEMS where FOLDER = 1"));
    fhms_delete_msg_edit(handle_.get(), gone);
    const int outgoing = fhms_prepare_insert(handle_.get(), 2);
    fhms_insert_field(handle_.get(), "emlSubject", "Ausgehend über Outbox");
    fhms_insert_field(handle_.get(), "emlFrom", "user@example.test");
    fhms_insert_field(handle_.get(), "emlTo", "friend@example.test");
    fhms_commit_insert_msg(handle_.get());
    fhms_msg_created(handle_.get(), outgoing, false);

    const std::string second = RunClientSync(
        "", R"({"steps": [{"when": "start", "edit": {"add": [{"folder": 1, "subject": "Neu vom Server",
                 "from": "server@example.test", "read": 0, "body": "Hallo\n"}]}}]})");
    EXPECT_EQ(second.find("SendRecordsRequest2"), std::string::npos) << second;
    EXPECT_NE(second.find("SendChangesRequest2"), std::string::npos) << second;
    EXPECT_EQ(Compare(), "ok\n");
    EXPECT_EQ(Column("select emlRead from MAILFIELDS where ID = " + std::to_string(read)), "1");
    EXPECT_EQ(Column("select count(*) from SITEMS where ID = " + std::to_string(gone)), "0");
    // The server's new message is known to the server by the device's id.
    const std::string fresh = Column("select ID from MAILFIELDS where emlSubject = 'Neu vom Server'");
    EXPECT_NE(fresh, "<none>");
    EXPECT_NE(Python("-c \"import json,sys; b=json.load(open('" + mailbox_ +
                     "')); print([m['client_key'] for m in b['messages'] if m.get('subject')=='Neu vom Server'])\""),
              "[None]\n");
    EXPECT_EQ(Column("select count(*) from EDITLOG"), "0");
}

namespace {

// A second connection to the mail database: its data version moves when
// the engine's connection commits.
class CommitWatch {
public:
    explicit CommitWatch(const std::string& path)
    {
        if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
            sqlite3_close(db_);
            db_ = nullptr;
        }
        Committed();
    }
    ~CommitWatch() { sqlite3_close(db_); }
    CommitWatch(const CommitWatch&) = delete;
    CommitWatch& operator=(const CommitWatch&) = delete;

    // Whether anything was committed since the last call.
    bool Committed()
    {
        long long version = -1;
        sqlite3_stmt* statement = nullptr;
        if (db_ && sqlite3_prepare_v2(db_, "PRAGMA data_version", -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW)
            version = sqlite3_column_int64(statement, 0);
        sqlite3_finalize(statement);
        const bool moved = version != version_;
        version_ = version;
        return moved;
    }

private:
    sqlite3* db_ = nullptr;
    long long version_ = -1;
};

int s_CommitsBeforeFault = 0;

bool ThrowAtLaterCommit(const char* point)
{
    if (std::string(point) == "commit" && s_CommitsBeforeFault-- == 0)
        throw std::runtime_error("batch refused");
    return true;
}

}  // namespace

TEST_F(SyncEngineTest, ARequestForMoreRecordsCommitsNothing)
{
    // One record a request.
    setenv("KTROVERRIDE_FHCHANGES", "100", 1);
    Generate(12);
    RunClientSync("");
    ASSERT_EQ(Compare(), "ok\n");
    // The server forgets its anchors: the device sends every record again.
    ASSERT_EQ(Python("-c \"import json; p='" + mailbox_ +
                     "'; b=json.load(open(p)); [f.update(anchor='') for f in b['folders']]; "
                     "json.dump(b, open(p, 'w'))\""),
              "");
    CommitWatch commits(db_);
    int previous = -1, asked = 0, committed = 0;
    const std::string sent = RunClientSync("", "", [&]() {
        const int state = Engine().GetState();
        const bool moved = commits.Committed();
        if (previous == CFhSyncEngine::ST_FOLDER_SENDCHANGES && state == previous) {
            ++asked;
            committed += moved ? 1 : 0;
        }
        previous = state;
    });
    EXPECT_NE(sent.find("SendRecordsRequest2"), std::string::npos) << sent;
    EXPECT_GT(asked, 2);
    EXPECT_EQ(committed, 0) << "of " << asked;
    EXPECT_EQ(Compare(), "ok\n");
}

TEST_F(SyncEngineTest, AFailedBatchLeavesTheDeviceAsTheCommandBeforeLeftIt)
{
    Generate(12);
    // The folders' anchors and the items after each command.
    const char* kState = "select (select group_concat(ID || ':' || ifnull(TEMPANCHOR, '-'), ' ') from FOLDERS) "
                         "|| ' / ' || (select count(*) from SITEMS)";
    std::string before = Column(kState), after = before;
    s_CommitsBeforeFault = 1;
    CFhDbFolderAdapter::s_FaultHook = ThrowAtLaterCommit;
    RunClientSync("", "", [&]() {
        before = after;
        after = Column(kState);
    });
    CFhDbFolderAdapter::s_FaultHook = nullptr;
    ASSERT_LT(s_CommitsBeforeFault, 0) << "no second batch";
    EXPECT_TRUE(Engine().IsIdle());
    EXPECT_EQ(after, before);
    RunClientSync("");
    EXPECT_EQ(Compare(), "ok\n");
}

// The keys the engine reports name each item the server's changes stored,
// once each and in the server's order, whichever batch of the sync before
// did not commit, also when the server sends its held items again.
TEST_F(SyncEngineTest, AddedKeysNameEveryItemTheSyncStoredOnceInOrder)
{
    bool heldSentAgain = false;
    for (int fault : {0, 2, 5}) {
        if (fault > 0) {
            TearDown();
            SetUp();
        }
        // One server message per batch.
        setenv("KTROVERRIDE_FHCHANGES", "100", 1);
        Generate(12);
        s_CommitsBeforeFault = fault;
        CFhDbFolderAdapter::s_FaultHook = ThrowAtLaterCommit;
        RunClientSync("");
        CFhDbFolderAdapter::s_FaultHook = nullptr;
        heldSentAgain = heldSentAgain || Column("select count(*) from SERVERKEYS") != "0";

        std::vector<std::string> all;
        onSend_ = [&all](const FHCommand& command) {
            if (!CompareClassID(command.getClassID(), SendAddedKeysRequest::CLASS_ID))
                return;
            const CKeyList& keys = static_cast<const SendAddedKeysRequest&>(command).getAddedKeys();
            std::vector<int> numbers;
            for (const std::string& key : keys)
                numbers.push_back(std::stoi(key));
            EXPECT_TRUE(std::is_sorted(numbers.begin(), numbers.end()));
            all.insert(all.end(), keys.begin(), keys.end());
        };
        const std::string before = Column("select ifnull(max(ID), 0) from SITEMS where ID not in "
                                          "(select SITEM from SERVERKEYS)");
        RunClientSync("");
        onSend_ = nullptr;
        EXPECT_EQ(Compare(), "ok\n") << "fault at commit " << fault;
        std::sort(all.begin(), all.end(),
                  [](const std::string& a, const std::string& b) { return std::stoi(a) < std::stoi(b); });
        std::string joined;
        for (const std::string& key : all)
            joined += (joined.empty() ? "" : ",") + key;
        // Items of the first sync the server took are not reported again.
        EXPECT_EQ(joined, Column("select ifnull(group_concat(ID), '') from (select ID from SITEMS where ID > " +
                                 before + " order by ID)"))
            << "fault at commit " << fault;
    }
    unsetenv("KTROVERRIDE_FHCHANGES");
    EXPECT_TRUE(heldSentAgain);
}

// ---------------------------------------------------------------------------
// The engine's choices, driven in-process by commands built here.

namespace {

class RecordingLogger : public CSimpleLogger {
public:
    void Log(const char* text) override { lines.push_back(text); }
    void Log(int, const char* text) override { lines.push_back(text); }
    bool Has(const std::string& text) const
    {
        for (const std::string& line : lines)
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }
    std::vector<std::string> lines;
};

struct ServerFolder {
    int id;
    const char* last;
    const char* next;
    int pending;
    int needsConfiguration;
};

std::unique_ptr<StartSessionResponse2> SessionResponse(const std::vector<ServerFolder>& folders)
{
    std::unique_ptr<StartSessionResponse2> response(new StartSessionResponse2());
    const unsigned char session[] = {'s', '1'};
    response->setSessionId(CByteArrayVariant(session, 2));
    LiteArray<FolderInfo> infos;
    for (const ServerFolder& f : folders) {
        FolderInfo info(std::to_string(f.id), "Folder", 6, f.pending, f.needsConfiguration);
        info.setLastSyncAnchor(f.last);
        info.setNextSyncAnchor(f.next);
        infos.add(info);
    }
    ApplicationInfo application("app", "server", 0);
    application.setFolderInfos(infos);
    LiteArray<ApplicationInfo> applications;
    applications.add(application);
    LocationInfo location(5, "loc", "device", 0);
    location.setApplicationInfos(applications);
    LiteArray<LocationInfo> locations;
    locations.add(location);
    response->setLocationInfos(locations);
    return response;
}

}  // namespace

class SyncEngineLogTest : public SyncEngineTest {
protected:
    void SetUp() override
    {
        SyncEngineTest::SetUp();
        CFhLogger::SetLogger(&log_);
    }
    void TearDown() override
    {
        CFhLogger::SetLogger(nullptr);
        SyncEngineTest::TearDown();
    }
    // A device whose location and folders were configured by an earlier sync.
    void Configured()
    {
        fhms_set_setting(handle_.get(), "LocationClientID", "1_2_3.4", CFhSyncEngine::kGlobalKeysFolder);
        fhms_set_setting_int(handle_.get(), "LocationConfigured", 1, CFhSyncEngine::kGlobalKeysFolder);
        for (int folder : {1, 2, 5, 6})
            fhms_set_setting_int(handle_.get(), "FolderNeedsConfigure", 0, folder);
    }
    RecordingLogger log_;
};

struct SyncOrderCase {
    const char* text;
    const char* order;
    bool all;
};

class SyncOrderTest : public SyncEngineTest, public testing::WithParamInterface<SyncOrderCase> {};

TEST_P(SyncOrderTest, TextGivesFolderOrder)
{
    const SyncOrderCase& c = GetParam();
    Engine().ParseSyncOrder(c.text);
    std::string order;
    for (int folder : Engine().GetSyncOrder())
        order += (order.empty() ? "" : ",") + std::to_string(folder);
    EXPECT_EQ(order, c.order);
    EXPECT_EQ(Engine().GetAllFolders(), c.all);
}

INSTANTIATE_TEST_SUITE_P(Texts, SyncOrderTest,
                         testing::Values(SyncOrderCase{nullptr, "1,2,5,6", true}, SyncOrderCase{"", "1,2,5,6", true},
                                         SyncOrderCase{"SMS/S", "1,5", false}, SyncOrderCase{"EW/E", "6", false},
                                         SyncOrderCase{"CA/C", "1,2,5,6", true},
                                         SyncOrderCase{"CXE/C", "1,2,5,6", true},
                                         SyncOrderCase{"SMXQO/S", "1,2", false},
                                         SyncOrderCase{"SMM/SEW/E", "1,1,6", false},
                                         SyncOrderCase{"S/SQMO/Q", "", false},
                                         SyncOrderCase{"CB/CSO", "2", false},
                                         SyncOrderCase{"SM//W/SEO/E", "1,6,2", false}));

struct BudgetCase {
    const char* value;
    int budget;
};

class BatchBudgetTest : public testing::TestWithParam<BudgetCase> {
protected:
    void TearDown() override { unsetenv("KTROVERRIDE_FHCHANGES"); }
};

TEST_P(BatchBudgetTest, EnvironmentSetsTheBudget)
{
    if (GetParam().value)
        setenv("KTROVERRIDE_FHCHANGES", GetParam().value, 1);
    else
        unsetenv("KTROVERRIDE_FHCHANGES");
    EXPECT_EQ(CFhSyncEngine::ReadMaxChanges(), GetParam().budget);
}

INSTANTIATE_TEST_SUITE_P(Values, BatchBudgetTest,
                         testing::Values(BudgetCase{nullptr, 50000}, BudgetCase{"200", 200}, BudgetCase{"0", 50000},
                                         BudgetCase{"-5", 50000}, BudgetCase{"text", 50000},
                                         BudgetCase{"", 50000}));

struct SyncTypeCase {
    const char* name;
    const char* client;   // null: the column is NULL
    const char* temp;
    const char* last;
    const char* reason;
    const char* type;
    const char* clientAfter;   // the client anchor once the type is chosen
};

void PrintTo(const SyncTypeCase& c, std::ostream* os)
{
    *os << c.name;
}

class SyncTypeTest : public SyncEngineLogTest, public testing::WithParamInterface<SyncTypeCase> {};

TEST_P(SyncTypeTest, AnchorsChooseTheSyncType)
{
    const SyncTypeCase& c = GetParam();
    Configured();
    {
        CLtStmt anchors(fhms_db(handle_.get()), "update FOLDERS set CLIENTANCHOR = ?, TEMPANCHOR = ? where ID = 1");
        if (c.client)
            anchors.BindText(1, c.client);
        anchors.BindText(2, c.temp);
        anchors.Step();
    }
    ASSERT_TRUE(Engine().StartClientInitSync("SM/S"));
    std::unique_ptr<FHCommand> answer;
    EXPECT_EQ(Engine().Receive(*SessionResponse({{1, c.last, "9", 1, 0}}), answer), 0);
    ASSERT_TRUE(answer);
    EXPECT_TRUE(log_.Has(std::string("Because of ") + c.reason + " we chose a syncType of " + c.type));
    const std::string type = c.type;
    if (type == "fast") {
        EXPECT_TRUE(CompareClassID(answer->getClassID(), SendChangesRequest2::CLASS_ID));
    } else {
        ASSERT_TRUE(CompareClassID(answer->getClassID(), SendRecordsRequest2::CLASS_ID));
        EXPECT_EQ(static_cast<SendRecordsRequest2&>(*answer).getFullResync(), type == "all-touch");
    }
    EXPECT_EQ(Engine().GetState(), CFhSyncEngine::ST_FOLDER_RECVCHANGES);
    // While the folder exchanges, the temp anchor holds the next anchor.
    EXPECT_EQ(Column("select TEMPANCHOR from FOLDERS where ID = 1"), "9");
    // A temp anchor the server took is the client anchor from then on, so
    // that a cut exchange, its marks over the temp anchor, leaves the folder
    // with the anchor the server stands at.
    EXPECT_EQ(Column("select CLIENTANCHOR from FOLDERS where ID = 1"), c.clientAfter ? c.clientAfter : "<NULL>");
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SyncTypeTest,
    testing::Values(SyncTypeCase{"NullClient", nullptr, "", "5", "null client ", "all-touch", "<NULL>"},
                    SyncTypeCase{"NullText", "<NULL>", "", "5", "null client ", "all-touch", "<NULL>"},
                    SyncTypeCase{"EmptyClient", "", "", "5", "empty client ", "all-touch", "<NULL>"},
                    SyncTypeCase{"EmptyLast", "5", "", "", "empty last ", "slow", "5"},
                    SyncTypeCase{"Match", "5", "", "5", "match", "fast", "5"},
                    SyncTypeCase{"LessNoTemp", "3", "", "5", "client less, no temp", "all-touch", "<NULL>"},
                    SyncTypeCase{"LessTempMatches", "3", "5", "5", "client less, temp matches", "fast", "5"},
                    SyncTypeCase{"LessOtherTemp", "3", "4", "5", "client less, temp was 4", "all-touch", "<NULL>"},
                    SyncTypeCase{"BytewiseLess", "10", "", "9", "client less, no temp", "all-touch", "<NULL>"},
                    SyncTypeCase{"Greater", "7", "", "5", "client greater", "fast", "7"}),
    [](const testing::TestParamInfo<SyncTypeCase>& info) { return std::string(info.param.name); });

TEST_F(SyncEngineLogTest, ClientAheadOfTheServerRollsTheLastSyncBackIntoTheEditLog)
{
    Configured();
    // A sync that committed on the client only: its creation is in the
    // saved rollback cache, no longer in the edit log.
    const int item = fhms_prepare_insert(handle_.get(), 1);
    fhms_insert_field(handle_.get(), "emlSubject", "Lost on the server");
    fhms_commit_insert_msg(handle_.get());
    fhms_msg_created(handle_.get(), item, false);
    {
        std::unique_ptr<CFhDbFolderAdapter> adapter = Adapter(1);
        bool changes = false;
        ASSERT_TRUE(adapter->PrepareSync(CFhFolderAdapter::kFastSync, false, changes));
        LiteArray<Change> collected;
        bool done = false;
        adapter->CollectChanges(collected, 50000, done);
        adapter->ClientCommitSync();
    }
    ASSERT_EQ(Column("select count(*) from EDITLOG"), "0");
    Sql("update FOLDERS set CLIENTANCHOR = '7' where ID = 1");

    ASSERT_TRUE(Engine().StartClientInitSync("SM/S"));
    std::unique_ptr<FHCommand> answer;
    Engine().Receive(*SessionResponse({{1, "5", "9", 0, 0}}), answer);
    ASSERT_TRUE(answer);
    ASSERT_TRUE(CompareClassID(answer->getClassID(), SendChangesRequest2::CLASS_ID));
    const LiteArray<Change>& changes = static_cast<SendChangesRequest2&>(*answer).getChanges();
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].getRecord()->getKey(), std::to_string(item));
}

TEST_F(SyncEngineLogTest, FastFolderWithoutChangesMovesOnAndAnEmptyOrderEnds)
{
    Configured();
    Sql("update FOLDERS set CLIENTANCHOR = '5'");
    ASSERT_TRUE(Engine().StartClientInitSync("SMOW/S"));
    std::unique_ptr<FHCommand> answer;
    // Folder 1 has nothing to do, folder 2 is switched off, folder 6 was not
    // returned by the server.
    fhms_set_setting_int(handle_.get(), "OutboxActive", 0, 2);
    Engine().Receive(*SessionResponse({{1, "5", "6", 0, 0}, {2, "5", "6", 1, 0}}), answer);
    EXPECT_FALSE(answer);
    EXPECT_TRUE(log_.Has("No client & server changes"));
    EXPECT_TRUE(log_.Has("Folder does not exist"));
    EXPECT_TRUE(log_.Has("NextFolder: Sync order is empty"));
    EXPECT_TRUE(Engine().IsIdle());
}

TEST_F(SyncEngineLogTest, ResponseWithoutLocationEndsCleanly)
{
    Configured();
    ASSERT_TRUE(Engine().StartClientInitSync(""));
    GLogCapture glog;
    StartSessionResponse2 bare;
    std::unique_ptr<FHCommand> answer;
    EXPECT_EQ(Engine().Receive(bare, answer), 0);
    EXPECT_FALSE(answer);
    EXPECT_TRUE(Engine().IsIdle());
    EXPECT_TRUE(Logged(glog, "without LocationInfo"));
    EXPECT_FALSE(log_.Has("Receive: caught"));
    EXPECT_EQ(Column("select VALUE from FOLDERSETTINGS where FOLDER = 252 and SKEY = 'ReceivedResponse'"), "1");

    ASSERT_TRUE(Engine().StartClientInitSync(""));
    std::unique_ptr<StartSessionResponse2> noApplication = SessionResponse({});
    LiteArray<LocationInfo> locations;
    locations.add(LocationInfo(5, "loc", "device", 0));
    noApplication->setLocationInfos(locations);
    EXPECT_EQ(Engine().Receive(*noApplication, answer), 0);
    EXPECT_FALSE(answer);
    EXPECT_TRUE(Logged(glog, "without ApplicationInfo"));
}

// Which commands each state takes; any other ends the sync.
struct StateCommandCase {
    const char* name;
    int state;   // reached by: 0 session start, 4 receiving changes, 6 idle
    int command; // 0 SendChangesResponse, 1 SendRecordsResponse, 2 ReceiveChangesResponse,
                 // 3 SendAddedKeysResponse, 4 NeedMoreInfoResponse, 5 StartSessionResponse2,
                 // 6 PushServerChangesRequest
    bool handled;
};

void PrintTo(const StateCommandCase& c, std::ostream* os)
{
    *os << c.name;
}

class StateCommandTest : public SyncEngineLogTest, public testing::WithParamInterface<StateCommandCase> {};

TEST_P(StateCommandTest, CommandOutsideItsStatesEndsTheSync)
{
    const StateCommandCase& c = GetParam();
    Configured();
    Sql("update FOLDERS set CLIENTANCHOR = '5'");
    std::unique_ptr<FHCommand> answer;
    if (c.state != CFhSyncEngine::ST_SYNC_END) {
        ASSERT_TRUE(Engine().StartClientInitSync("SMO/S"));
    }
    if (c.state == CFhSyncEngine::ST_FOLDER_RECVCHANGES) {
        Engine().Receive(*SessionResponse({{1, "5", "6", 1, 0}, {2, "5", "6", 1, 0}}), answer);
        ASSERT_EQ(Engine().GetState(), CFhSyncEngine::ST_FOLDER_RECVCHANGES);
    }
    std::unique_ptr<FHCommand> command;
    switch (c.command) {
    case 0: command.reset(new SendChangesResponse()); break;
    case 1: command.reset(new SendRecordsResponse()); break;
    case 2: command.reset(new ReceiveChangesResponse()); break;
    case 3: command.reset(new SendAddedKeysResponse()); break;
    case 4: command.reset(new NeedMoreInfoResponse()); break;
    case 5: command = SessionResponse({{1, "5", "6", 1, 0}}); break;
    default: {
        std::unique_ptr<PushServerChangesRequest> push(new PushServerChangesRequest());
        push->setFolderId("1");
        push->setLastSyncAnchor("5");
        command = std::move(push);
    }
    }
    log_.lines.clear();
    EXPECT_EQ(Engine().Receive(*command, answer), 0);
    EXPECT_EQ(log_.Has("Receive: ending sync"), !c.handled || !answer);
    if (c.handled)
        EXPECT_TRUE(answer) << "no answer: " << testing::PrintToString(log_.lines);
    else
        EXPECT_TRUE(Engine().IsIdle());
}

INSTANTIATE_TEST_SUITE_P(
    Table, StateCommandTest,
    testing::Values(StateCommandCase{"StartTakesSessionResponse", 0, 5, true},
                    StateCommandCase{"StartTakesPush", 0, 6, true},
                    StateCommandCase{"StartRefusesSendChangesResponse", 0, 0, false},
                    StateCommandCase{"StartRefusesSendRecordsResponse", 0, 1, false},
                    StateCommandCase{"StartRefusesReceiveChangesResponse", 0, 2, false},
                    StateCommandCase{"StartRefusesSendAddedKeysResponse", 0, 3, false},
                    StateCommandCase{"StartRefusesNeedMoreInfo", 0, 4, false},
                    StateCommandCase{"ReceivingTakesSendChangesResponse", 4, 0, true},
                    StateCommandCase{"ReceivingTakesSendRecordsResponse", 4, 1, true},
                    StateCommandCase{"ReceivingTakesReceiveChangesResponse", 4, 2, true},
                    StateCommandCase{"ReceivingTakesSendAddedKeysResponse", 4, 3, true},
                    StateCommandCase{"ReceivingTakesNeedMoreInfo", 4, 4, true},
                    StateCommandCase{"ReceivingRefusesSessionResponse", 4, 5, false},
                    StateCommandCase{"ReceivingRefusesPush", 4, 6, false},
                    StateCommandCase{"IdleRefusesSendChangesResponse", 6, 0, false},
                    StateCommandCase{"IdleRefusesReceiveChangesResponse", 6, 2, false},
                    StateCommandCase{"IdleRefusesSessionResponse", 6, 5, false},
                    StateCommandCase{"IdleRefusesPush", 6, 6, false}),
    [](const testing::TestParamInfo<StateCommandCase>& info) { return std::string(info.param.name); });

TEST_F(SyncEngineTest, SessionStartDescribesTheDeviceAndConfiguresItsFoldersOnce)
{
    setenv("KTROVERRIDE_FHCHANGES", "2000", 1);
    Generate(12);
    fhms_set_setting(handle_.get(), "AttachmentFilter", "pdf,doc;zip", 1);
    fhms_set_setting_int(handle_.get(), "FilterDays", 30, 1);
    fhms_set_setting_int(handle_.get(), "FilterDays", -1, 2);
    fhms_set_setting_int(handle_.get(), "FilterDaysEnabled", 0, 5);
    fhms_set_setting_int(handle_.get(), "WantAttachments", 0, 5);
    fhms_set_setting_int(handle_.get(), "MaxBodyEnabled", 0, 6);
    fhms_set_setting_int(handle_.get(), "MaxAttachmentEnabled", 0, 6);
    fhms_set_setting_int(handle_.get(), "DeleteFolders", 1, CFhSyncEngine::kGlobalKeysFolder);
    RunClientSync("");
    EXPECT_EQ(Compare(), "ok\n");
    const std::string id = Column("select VALUE from FOLDERSETTINGS where FOLDER = 253 and SKEY = 'LocationClientID'");
    EXPECT_TRUE(g_regex_match_simple("^[0-9]+_[0-9]+_[0-9]+\\.[0-9]+$", id.c_str(), GRegexCompileFlags(0),
                                     GRegexMatchFlags(0)))
        << id;
    const std::string boolean = "boolean:True";
    const std::string mail = "  config MaxChangesSize = int:2000\n";
    EXPECT_EQ(SessionStart(0),
              "product 09.00.00.00\nuser \nreserved 1\n"
              "location 5 " + id + "  needs 1\n"
              "application app" + id + " linux,sqlite3 needs 1\n"
              "folder 1 Inbox type 6 pending 1 needs 1\n"
              "  config AttachmentFilter = string_array:[pdf,doc,zip]\n" + mail +
              "  config MaxEmailAttachment = int:100000\n"
              "  config MaxEmailBody = int:5000\n  config MaxHTMLRichBody = int:5000\n"
              "  config SupportsEmailAttachmentFiltering = " + boolean + "\n"
              "  config SupportsEmailBodyTruncation = " + boolean + "\n"
              "  config SupportsHTMLRichBodyTruncation = " + boolean + "\n"
              "  config SupportsMessagePush = " + boolean + "\n"
              "  config WantsHTMLRichBody = " + boolean + "\n"
              "  filter 4 server 0 client 1 [int:-30,date:-10849075200000]\n"
              "folder 2 Outbox type 6 pending 1 needs 1\n"
              "  config AttachmentFilter = string_array:[]\n" + mail +
              "  config MaxEmailAttachment = int:100000\n"
              "  config MaxEmailBody = int:5000\n  config MaxHTMLRichBody = int:5000\n"
              "  config SendMail = " + boolean + "\n"
              "  config SupportsEmailAttachmentFiltering = " + boolean + "\n"
              "  config SupportsEmailBodyTruncation = " + boolean + "\n"
              "  config SupportsHTMLRichBodyTruncation = " + boolean + "\n"
              "  config SupportsMessagePush = " + boolean + "\n"
              "  config WantsHTMLRichBody = " + boolean + "\n"
              "folder 5 Sent Items type 6 pending 1 needs 1\n" + mail +
              "  config MaxEmailAttachment = int:0\n"
              "  config MaxEmailBody = int:5000\n  config MaxHTMLRichBody = int:5000\n"
              "  config SupportsEmailAttachmentFiltering = " + boolean + "\n"
              "  config SupportsEmailBodyTruncation = " + boolean + "\n"
              "  config SupportsHTMLRichBodyTruncation = " + boolean + "\n"
              "  config SupportsMessagePush = " + boolean + "\n"
              "  config WantsHTMLRichBody = " + boolean + "\n"
              "folder 6 Deleted Items type 6 pending 1 needs 1\n"
              "  config AttachmentFilter = string_array:[]\n" + mail +
              "  config MaxEmailAttachment = int:-1\n"
              "  config MaxEmailBody = int:-1\n  config MaxHTMLRichBody = int:-1\n"
              "  config SupportsEmailAttachmentFiltering = " + boolean + "\n"
              "  config SupportsEmailBodyTruncation = " + boolean + "\n"
              "  config SupportsHTMLRichBodyTruncation = " + boolean + "\n"
              "  config SupportsMessagePush = " + boolean + "\n"
              "  config WantsHTMLRichBody = " + boolean + "\n"
              "  filter 4 server 0 client 1 [int:-7,date:-10849075200000]\n");
    EXPECT_EQ(Column("select VALUE from FOLDERSETTINGS where FOLDER = 253 and SKEY = 'DeleteFolders'"), "0");

    // The next sync keeps the location and sends no configuration.
    RunClientSync("");
    EXPECT_EQ(SessionStart(0),
              "product 09.00.00.00\nuser \nreserved 0\n"
              "location 5 " + id + "  needs 0\n"
              "application app" + id + " linux,sqlite3 needs 0\n"
              "folder 1 Inbox type 6 pending 1 needs 0\n"
              "folder 2 Outbox type 6 pending 1 needs 0\n"
              "folder 5 Sent Items type 6 pending 1 needs 0\n"
              "folder 6 Deleted Items type 6 pending 1 needs 0\n");
    EXPECT_EQ(Compare(), "ok\n");
}

// ---------------------------------------------------------------------------
// What the engine asks of the daemon's service and tells the user interface,
// seen by a stand-in of the service on a private bus.

class SyncEngineBusTest : public SyncEngineLogTest {
protected:
    void SetUp() override
    {
        SyncEngineLogTest::SetUp();
        ASSERT_TRUE(bus_.Start(false));
        ASSERT_TRUE(StartPeer(cv_, CORVANE_FH_CV_PEER, {}));
    }
    void TearDown() override
    {
        engine_.reset();
        cv_.Stop();
        bus_.Stop();
        SyncEngineLogTest::TearDown();
    }
    // "member arguments" per call or signal until none comes for a moment;
    // change notifications are left out.
    std::string BusMessages()
    {
        std::string out, line;
        while (cv_.ReadLine(line, 700)) {
            std::istringstream words(line);
            std::string kind, member;
            words >> kind >> member;
            if (member == "ChangeMessageNotification" || member == "Auth")
                continue;
            const size_t open = line.find('[');
            const size_t close = line.rfind(']');
            out += member + " " + (open != std::string::npos ? line.substr(open, close - open + 1) : "") + "\n";
        }
        return out;
    }
    // The inserted keys of the change notices read until every key of want
    // was among them (the notices come in the order the engine sends them).
    std::set<std::string> InsertedNoticesUntil(const std::set<std::string>& want)
    {
        std::set<std::string> seen;
        std::string line;
        auto covered = [&] { return std::includes(seen.begin(), seen.end(), want.begin(), want.end()); };
        while (!covered() && cv_.ReadLine(line, kOutcomeDeadlineMs)) {
            const size_t open = line.find("[[");
            if (line.find(" ChangeMessageNotification ") == std::string::npos || open == std::string::npos)
                continue;
            std::istringstream keys(line.substr(open + 2, line.find(']', open) - open - 2));
            std::string key;
            while (std::getline(keys, key, ','))
                if (key.size() > 2)
                    seen.insert(key.substr(1, key.size() - 2));
        }
        return seen;
    }
    std::set<std::string> Ids(const std::string& where)
    {
        std::set<std::string> ids;
        std::istringstream list(Column("select group_concat(ID) from SITEMS where " + where));
        std::string id;
        while (std::getline(list, id, ','))
            ids.insert(id);
        return ids;
    }
    std::string Property(const std::string& account, const std::string& key)
    {
        return Column("select VALUE from ACCOUNTINFOS where ACCOUNT = '" + account + "' and PKEY = '" + key + "'");
    }

    PlatformBus bus_;
    PeerProcess cv_;
};

TEST_F(SyncEngineBusTest, AccountPropertiesGoToTheirAccountsAndSkipWhatNamesNone)
{
    Configured();
    fhms_update_property(handle_.get(), "global", "Stale", "old");
    std::unique_ptr<StartSessionResponse2> response = SessionResponse({});
    auto text = [](const char* value) { return std::unique_ptr<CVariant>(new CStringVariant(value, 0)); };
    response->setProperty("EmailAccountNumber", std::unique_ptr<CVariant>(new TVariant<int>(3)));
    response->setProperty("EmailAccount_0_ID", text("acc0"));
    response->setProperty("EmailAccount_0_Address", text("ada@example.test"));
    response->setProperty("EmailAccount_0_Provider", text("YAHOO"));
    response->setProperty("EmailAccount_0_DisplayName", text("Mine"));
    response->setProperty("EmailAccount_1_ID", text("acc1"));
    response->setProperty("EmailAccount_1_DisplayName", text("GMAIL.com Grace"));
    response->setProperty("EmailAccount_2_Address", text("no-id@example.test"));
    response->setProperty("EmailAccount_9_Address", text("beyond@example.test"));
    response->setProperty("EmailAccount_1", text("no name"));
    response->setProperty("", text("empty key"));
    response->setProperty("Quota", std::unique_ptr<CVariant>(new TVariant<int>(5)));

    ASSERT_TRUE(Engine().StartClientInitSync(""));
    std::unique_ptr<FHCommand> answer;
    EXPECT_EQ(Engine().Receive(*response, answer), 0);
    EXPECT_FALSE(log_.Has("Receive: caught"));
    EXPECT_EQ(Sql("select ACCOUNT, PKEY, VALUE from ACCOUNTINFOS order by ACCOUNT, PKEY"),
              "acc0|Address|ada@example.test\n"
              "acc0|DisplayName|Yahoo! Mail\n"
              "acc0|ID|acc0\n"
              "acc0|Provider|YAHOO\n"
              "acc1|DisplayName|Gmail\n"
              "acc1|ID|acc1\n"
              "global|EmailAccountNumber|3\n"
              "global|Quota|5");
    EXPECT_EQ(BusMessages(), "FhNotifyUI [\"MailboxAdded\",\"ada@example.test\"]\n");

    // The same answer again adds no mailbox.
    ASSERT_TRUE(Engine().StartClientInitSync(""));
    Engine().Receive(*response, answer);
    EXPECT_EQ(BusMessages(), "");
    EXPECT_EQ(Property("acc0", "DisplayName"), "Yahoo! Mail");
}

TEST_F(SyncEngineBusTest, ServerAskingConfigurationOfAConfiguredFolderAsksForAFullSync)
{
    Configured();
    ASSERT_TRUE(Engine().StartClientInitSync("SMO/S"));
    std::unique_ptr<FHCommand> answer;
    GLogCapture glog;
    Engine().Receive(*SessionResponse({{1, "5", "6", 1, 0}, {2, "5", "6", 1, 1}}), answer);
    EXPECT_FALSE(answer);
    EXPECT_TRUE(Engine().IsIdle());
    EXPECT_TRUE(Logged(glog, "Server requires config for folder 2"));
    EXPECT_EQ(Column("select VALUE from FOLDERSETTINGS where FOLDER = 2 and SKEY = 'FolderNeedsConfigure'"), "1");
    EXPECT_EQ(BusMessages(), "SyncAllFolders [true]\n");
}

struct PushCase {
    const char* name;
    const char* folder;
    const char* last;         // the push's last anchor; the device holds "5"
    // The next anchor of the push the device answered last, not known to
    // be taken (its temp anchor), or "".
    const char* pending;
    int needsConfigure;
    bool localChange;
    const char* reason;       // the logged conflict reason, or "" when applied
    const char* bus;
};

void PrintTo(const PushCase& c, std::ostream* os)
{
    *os << c.name;
}

class PushTest : public SyncEngineBusTest, public testing::WithParamInterface<PushCase> {};

TEST_P(PushTest, PushIsAppliedOrRefusedWithItsReason)
{
    const PushCase& c = GetParam();
    Configured();
    Sql(std::string("update FOLDERS set CLIENTANCHOR = '5', TEMPANCHOR = '") + c.pending + "'");
    fhms_set_setting_int(handle_.get(), "FolderNeedsConfigure", c.needsConfigure, 1);
    if (c.localChange)
        Sql("insert into EDITLOG(ETYPE, FOLDER, SITEM, ARG1) values (1, 1, 77, '')");
    PushServerChangesRequest push;
    const unsigned char session[] = {'p', '1'};
    push.setSessionId(CByteArrayVariant(session, 2));
    push.setFolderId(c.folder);
    push.setLastSyncAnchor(c.last);
    push.setNextSyncAnchor("6");
    LiteArray<Change> changes;
    Change change;
    change.setOperationType(Change::RECORD);
    std::unique_ptr<Record> record(new Record());
    record->setKey("S9");
    record->setField(155, std::unique_ptr<CVariant>(new CStringVariant("Pushed", 0)));
    change.setRecord(std::move(record));
    changes.add(std::move(change));
    push.setChanges(changes);

    Engine().StartServerInitSync();
    std::unique_ptr<FHCommand> answer;
    EXPECT_EQ(Engine().Receive(push, answer), 0);
    EXPECT_TRUE(Engine().IsIdle());
    if (*c.reason == '\0') {
        ASSERT_TRUE(answer);
        ASSERT_TRUE(CompareClassID(answer->getClassID(), PushServerChangesResponse::CLASS_ID));
        const PushServerChangesResponse& response = static_cast<PushServerChangesResponse&>(*answer);
        const std::string item = Column("select ID from MAILFIELDS where emlSubject = 'Pushed'");
        ASSERT_EQ(response.getAddedKeys().size(), 1u);
        EXPECT_EQ(response.getAddedKeys()[0], item);
        EXPECT_EQ(response.getFolderId(), "1");
        // The gateway answers no push: the anchor it built on is the one it
        // stands at, and the push's own waits until a later push or session
        // shows it taken.
        EXPECT_EQ(Column("select CLIENTANCHOR || ' ' || TEMPANCHOR from FOLDERS where ID = 1"),
                  std::string(c.last) + " 6");
    } else {
        EXPECT_FALSE(answer);
        EXPECT_TRUE(log_.Has(c.reason)) << testing::PrintToString(log_.lines);
        EXPECT_EQ(Column("select count(*) from SITEMS"), "0");
        EXPECT_EQ(Column("select CLIENTANCHOR || ' ' || TEMPANCHOR from FOLDERS where ID = 1"),
                  std::string("5 ") + c.pending);
    }
    EXPECT_EQ(BusMessages(), c.bus);
}

INSTANTIATE_TEST_SUITE_P(
    Reasons, PushTest,
    testing::Values(PushCase{"Applied", "1", "5", "", 0, false, "", ""},
                    PushCase{"AnchorsDiffer", "1", "4", "", 0, false, "Conflict reason 2 for 6 (id of 1)",
                             "SyncFolder [1,true]\n"},
                    // The gateway built on the push the device answered last:
                    // it took that answer.
                    PushCase{"BuiltOnThePendingPush", "1", "5a", "5a", 0, false, "", ""},
                    // Built on the anchor before it: sent before the gateway
                    // took the answer, or the answer was lost; which, a sync
                    // tells.
                    PushCase{"BuiltBeforeThePendingPush", "1", "5", "5a", 0, false,
                             "Conflict reason 2 for 6 (id of 1)", "SyncFolder [1,true]\n"},
                    PushCase{"LocalChanges", "1", "5", "", 0, true, "Conflict reason 3 for 6 (id of 1)",
                             "SyncFolder [1,true]\n"},
                    PushCase{"NeedsConfiguration", "1", "5", "", 1, false, "Conflict reason 4 for 6 (id of 1)",
                             "SyncFolder [1,true]\n"},
                    PushCase{"FolderNoNumber", "abc", "5", "", 0, false, "Receive: ending sync",
                             "SyncAllFolders [true]\n"},
                    PushCase{"FolderWithoutAdapter", "7", "5", "", 0, false, "Receive: ending sync",
                             "SyncAllFolders [true]\n"}),
    [](const testing::TestParamInfo<PushCase>& info) { return std::string(info.param.name); });

// A push that meets a full disk names it in the status; once the disk has
// room the next push stored clears it, with no sync of a folder between.
TEST_F(SyncEngineBusTest, APushStoredClearsTheFullDiskAnEarlierOneNamed)
{
    Configured();
    Sql("update FOLDERS set CLIENTANCHOR = '5'");
    const auto push = [](const char* key, const std::string& subject) {
        std::unique_ptr<PushServerChangesRequest> request(new PushServerChangesRequest());
        const unsigned char session[] = {'p', '1'};
        request->setSessionId(CByteArrayVariant(session, 2));
        request->setFolderId("1");
        request->setLastSyncAnchor("5");
        request->setNextSyncAnchor("6");
        LiteArray<Change> changes;
        Change change;
        change.setOperationType(Change::RECORD);
        std::unique_ptr<Record> record(new Record());
        record->setKey(key);
        record->setField(155, std::unique_ptr<CVariant>(new CStringVariant(subject.c_str(), 0)));
        change.setRecord(std::move(record));
        changes.add(std::move(change));
        request->setChanges(changes);
        return request;
    };
    const auto status = [this]() {
        std::map<std::string, std::string> account;
        Engine().AddAccountStatus(account);
        return account.count("sync_error") != 0 ? account["sync_error"] : std::string("none");
    };
    sqlite3* db = fhms_db(handle_.get());
    const std::string full = "pragma max_page_count = " + Column("pragma page_count");
    ASSERT_EQ(sqlite3_exec(db, full.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    std::unique_ptr<FHCommand> answer;
    Engine().StartServerInitSync();
    // A field larger than a page wants pages of its own.
    EXPECT_EQ(Engine().Receive(*push("S1", std::string(20000, 'a')), answer), 0);
    EXPECT_FALSE(answer);
    EXPECT_EQ(status(), "disk_full");

    ASSERT_EQ(sqlite3_exec(db, "pragma max_page_count = 1000000", nullptr, nullptr, nullptr), SQLITE_OK);
    Engine().StartServerInitSync();
    EXPECT_EQ(Engine().Receive(*push("S2", "Wieder Platz"), answer), 0);
    ASSERT_TRUE(answer);
    EXPECT_EQ(Column("select count(*) from MAILFIELDS where emlSubject = 'Wieder Platz'"), "1");
    EXPECT_EQ(status(), "none");
    BusMessages();
}

// ---------------------------------------------------------------------------
// Whole syncs with the simulator's scripted answers.

TEST_F(SyncEngineBusTest, NeedMoreInfoResetsTheFolderAndTheNextSyncFillsItAgain)
{
    Generate(10);
    RunClientSync("");
    ASSERT_EQ(Compare(), "ok\n");
    BusMessages();
    RunClientSync("", R"({"steps": [
        {"when": "start", "edit": {"add": [{"folder": 1, "subject": "Neu", "from": "a@example.test"}]}},
        {"when": "ReceiveChangesRequest", "count": 1, "send": "need_more_info"}]})");
    EXPECT_EQ(Column("select CLIENTANCHOR from FOLDERS where ID = 1"), "<NULL>");
    EXPECT_EQ(BusMessages(), "SyncFolder [1,true]\n");
    // The other folders went on after the inbox.
    EXPECT_NE(Column("select CLIENTANCHOR from FOLDERS where ID = 6"), "<NULL>");
    RunClientSync("SM/S");
    EXPECT_EQ(Compare(), "ok\n");
}

// Messages stored by a first sync cut off before the server committed are
// held; when the server sends them again they are matched, and the mail
// application, told of them once, does not hear of them as new again.
TEST_F(SyncEngineBusTest, HeldMessagesMatchedAgainAreNotAnnouncedAsNew)
{
    // One server message per batch, the session ended at the fourth.
    setenv("KTROVERRIDE_FHCHANGES", "100", 1);
    Generate(24);
    RunClientSync("", R"({"steps": [{"when": "ReceiveChangesRequest", "count": 4, "send": "close"}]})");
    unsetenv("KTROVERRIDE_FHCHANGES");
    if (!Engine().IsIdle())
        Engine().EndSync();
    const std::set<std::string> held = Ids("FOLDER = 1");
    ASSERT_FALSE(held.empty());
    ASSERT_EQ(InsertedNoticesUntil(held), held);
    const std::string last = *std::max_element(held.begin(), held.end(),
                                               [](const std::string& a, const std::string& b) {
                                                   return std::stoi(a) < std::stoi(b);
                                               });

    RunClientSync("");
    EXPECT_EQ(Compare(), "ok\n");
    const std::set<std::string> stored = Ids("FOLDER = 1 and ID > " + last);
    ASSERT_FALSE(stored.empty());
    std::set<std::string> announced = InsertedNoticesUntil(stored);
    for (const std::string& id : held)
        EXPECT_EQ(announced.count(id), 0u) << "held message " << id << " announced again";
}

TEST_F(SyncEngineTest, SyncAgainRunsTheFolderOnceMore)
{
    Generate(10);
    RunClientSync("");
    const std::string sent = RunClientSync("SM/S", R"({"steps": [
        {"when": "start", "edit": {"add": [{"folder": 1, "subject": "Neu", "from": "a@example.test"}]}},
        {"when": "SendAddedKeysRequest", "count": 1, "options": {"sync_again": true}}]})");
    EXPECT_EQ(sent,
              "StartSessionRequest2\nSendChangesRequest2\nReceiveChangesRequest\nSendAddedKeysRequest\n"
              "SendChangesRequest2\nReceiveChangesRequest\nSendAddedKeysRequest\n");
    EXPECT_EQ(Compare(), "ok\n");
}

TEST_F(SyncEngineTest, ServerPushIsAppliedAndAnsweredWithTheAddedKeys)
{
    Generate(10);
    RunClientSync("");
    WriteFileText(script_, R"({"steps": [{"when": "start", "edit": {"add": [
        {"folder": 1, "subject": "Gepusht", "from": "push@example.test"}]}, "send": {"push": {"folder": 1}}}]})");
    SyncServerPipe server;
    ASSERT_TRUE(server.Start(mailbox_, script_, log_));
    std::unique_ptr<FHCommand> answer = AnswerPush(server);
    ASSERT_TRUE(answer);
    EXPECT_TRUE(Engine().IsIdle());
    ASSERT_TRUE(server.Send(*answer));
    server.Finish();
    const std::string item = Column("select ID from MAILFIELDS where emlSubject = 'Gepusht'");
    ASSERT_EQ(static_cast<PushServerChangesResponse&>(*answer).getAddedKeys().size(), 1u);
    EXPECT_EQ(static_cast<PushServerChangesResponse&>(*answer).getAddedKeys()[0], item);
    EXPECT_EQ(Compare(), "ok\n");
}

// ---------------------------------------------------------------------------
// A push is one unit of the gateway's work: its messages, the folder's
// anchors, the edit log's rows and the held keys commit together, once; a
// kill leaves all of it or none, and a push that meets another process's
// lock waits for it as a sync's batch does.

// What the sqlite3 tool runs to hold a read over the engine's commit: its
// write ends at once, its read keeps a shared lock, which lets the engine
// write but not commit.
const char kReadLock[] = "COMMIT; BEGIN; SELECT 1 FROM SITEMS WHERE 0;";

namespace {

// The database file's change counter (bytes 24 to 27 of its header,
// big-endian), which every write transaction that commits moves on by one.
uint32_t ChangeCounter(const std::string& path)
{
    const std::string header = ReadFileText(path).substr(0, 28);
    if (header.size() < 28)
        return 0;
    uint32_t counter = 0;
    for (size_t i = 24; i < 28; ++i)
        counter = counter << 8 | static_cast<unsigned char>(header[i]);
    return counter;
}

}  // namespace

class PushCommitTest : public SyncEngineTest {
protected:
    // The device level with the gateway, then a push of one message that
    // the gateway takes, so that the device holds an answered key.
    void LevelAndPushedOnce()
    {
        Generate(10);
        RunClientSync("");
        ASSERT_EQ(Compare(), "ok\n");
        SyncServerPipe server;
        ASSERT_TRUE(server.Start(mailbox_, PushScript(1, "Vorher"), log_));
        std::unique_ptr<FHCommand> answer = AnswerPush(server);
        ASSERT_TRUE(answer);
        ASSERT_TRUE(server.Send(*answer));
        server.Finish();
    }
    // A script whose start adds n messages to the inbox (the second with
    // an attachment) and pushes them; its file name.
    std::string PushScript(int n, const std::string& subject)
    {
        std::string added;
        for (int i = 1; i <= n; ++i) {
            added += std::string(i > 1 ? "," : "") + R"({"folder": 1, "subject": ")" + subject + " " +
                     std::to_string(i) + R"(", "from": "push@example.test", "body": "Text )" + std::to_string(i) +
                     R"(\n")" +
                     (i == 2 ? R"(, "attachments": [{"name": "a.bin", "type": "application/octet-stream",
                                  "data": "AAAAAAAAAAAA"}])"
                             : "") +
                     "}";
        }
        WriteFileText(script_, R"({"steps": [{"when": "start", "edit": {"add": [)" + added +
                                   R"(]}, "send": {"push": {"folder": 1}}}]})");
        return script_;
    }
    std::string Pushed(const std::string& subject)
    {
        return Column("select count(*) from MAILFIELDS where emlSubject like '" + subject + " %'");
    }
    // What a push changes in the database besides the messages themselves.
    std::string Bookkeeping()
    {
        return Column("select (select ifnull(group_concat(ID), '') from (select ID from SITEMS order by ID)) || '|' || "
                      "(select group_concat(ID || ':' || ifnull(CLIENTANCHOR, '') || ':' || ifnull(TEMPANCHOR, '')) "
                      "from (select * from FOLDERS order by ID)) || '|' || (select count(*) from EDITLOG) || '|' || "
                      "(select ifnull(group_concat(SITEM || ':' || ANSWERED), '') from "
                      "(select * from SERVERKEYS order by SITEM))");
    }
};

class PushTransactionTest : public PushCommitTest, public testing::WithParamInterface<int> {};

TEST_P(PushTransactionTest, APushCommitsOnce)
{
    LevelAndPushedOnce();
    ASSERT_FALSE(HasFatalFailure());
    const int messages = GetParam();
    SyncServerPipe server;
    ASSERT_TRUE(server.Start(mailbox_, PushScript(messages, "Gepusht"), log_));
    Engine().StartServerInitSync();
    std::unique_ptr<FHCommand> push = server.Receive();
    ASSERT_TRUE(push);
    const uint32_t before = ChangeCounter(db_);
    std::unique_ptr<FHCommand> answer;
    EXPECT_EQ(Engine().Receive(*push, answer), 0);
    const uint32_t after = ChangeCounter(db_);
    ASSERT_TRUE(answer);
    EXPECT_EQ(after - before, 1u);
    EXPECT_EQ(Pushed("Gepusht"), std::to_string(messages));
    ASSERT_TRUE(server.Send(*answer));
    server.Finish();
    RunClientSync("");
    EXPECT_EQ(Compare(), "ok\n");
    EXPECT_EQ(Pushed("Gepusht"), std::to_string(messages));
}

INSTANTIATE_TEST_SUITE_P(Messages, PushTransactionTest, testing::Range(1, 4));

// The process killed at each of its disk syncs while it takes a push of
// two messages (one with an attachment) that the gateway never sees
// answered: the push is there whole, the folder's anchors naming it, or
// nothing of it is; the next sync brings each message once.
class KilledPushTest : public PushCommitTest, public testing::WithParamInterface<int> {};

TEST_P(KilledPushTest, LeavesTheWholePushOrNothing)
{
    LevelAndPushedOnce();
    ASSERT_FALSE(HasFatalFailure());
    std::unique_ptr<FHCommand> push;
    {
        SyncServerPipe server;
        ASSERT_TRUE(server.Start(mailbox_, PushScript(2, "Gepusht"), log_));
        push = server.Receive();
        server.Finish();
    }
    ASSERT_TRUE(push);
    const std::string next = static_cast<PushServerChangesRequest&>(*push).getNextSyncAnchor();
    const std::string before = Bookkeeping();
    engine_.reset();
    handle_.reset();
    conn_.reset();
    fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        conn_.reset(new CLtConn(db_));
        handle_.reset(fhms_open_db(db_.c_str()));
        Engine().StartServerInitSync();
        std::unique_ptr<FHCommand> answer;
        ArmKillPoint(KillCall::Sync, GetParam());
        Engine().Receive(*push, answer);
        _exit(answer ? 0 : 3);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << status;
    conn_.reset(new CLtConn(db_));
    handle_.reset(fhms_open_db(db_.c_str()));
    dataStore_.reset(new TestDataStore(handle_.get()));
    fhms_remove_orphan_files(handle_.get());
    const std::string pushed = Pushed("Gepusht");
    if (pushed == "0") {
        EXPECT_TRUE(WIFSIGNALED(status)) << "a push that was answered is gone";
        EXPECT_EQ(Bookkeeping(), before) << "killed at sync " << GetParam();
    } else {
        EXPECT_EQ(pushed, "2") << "killed at sync " << GetParam();
        EXPECT_EQ(Column("select count(*) from FOLDERS where ID = 1 and '" + next +
                         "' in (CLIENTANCHOR, TEMPANCHOR)"),
                  "1")
            << "killed at sync " << GetParam() << ": " << Bookkeeping();
        EXPECT_EQ(Column("select count(*) from EDITLOG"), "0") << "killed at sync " << GetParam();
    }
    EXPECT_EQ(Python(std::string(CORVANE_ENGINE_CHECK) + " attachments '" + db_ + "' '" + Home() + "'"), "ok\n");

    RunClientSync("");
    EXPECT_EQ(Compare(), "ok\n") << "killed at sync " << GetParam()
                                 << (WIFSIGNALED(status) ? "" : " (never reached)");
    for (const char* subject : {"Gepusht 1", "Gepusht 2"}) {
        EXPECT_EQ(Column(std::string("select count(*) from MAILFIELDS where emlSubject = '") + subject + "'"), "1")
            << subject;
        EXPECT_EQ(MailboxCount(subject), "1 1\n") << subject;
    }
}

// A push makes a handful of syncs; the last cases are never reached.
INSTANTIATE_TEST_SUITE_P(EverySync, KilledPushTest, testing::Range(1, 10));

// Another process (the sqlite3 tool, as the mail application) holds the
// database as a push arrives: a write lock, or a read over the push's
// commit. The push waits, the loop's turns on the test clock taking it
// again, and is stored and answered once the lock is gone; a lock that
// outlasts the bound ends it unanswered, and a sync brings its mail.
struct PushLockCase {
    const char* name;
    const char* holderStatements;
    int triesBeforeRelease;   // -1: held past the bound
};

void PrintTo(const PushLockCase& c, std::ostream* os)
{
    *os << c.name;
}

class PushLockTest : public PushCommitTest, public testing::WithParamInterface<PushLockCase> {
protected:
    void TearDown() override
    {
        CLtConn::SetLoopRunning(false);
        CPlatformClock::ClearTestTime();
        PushCommitTest::TearDown();
    }
};

TEST_P(PushLockTest, PushWaitsForTheLockAndIsStoredOnce)
{
    const PushLockCase& c = GetParam();
    LevelAndPushedOnce();
    ASSERT_FALSE(HasFatalFailure());
    SyncServerPipe server;
    ASSERT_TRUE(server.Start(mailbox_, PushScript(2, "Gepusht"), log_));
    Engine().StartServerInitSync();
    std::unique_ptr<FHCommand> push = server.Receive();
    ASSERT_TRUE(push);
    const std::string next = static_cast<PushServerChangesRequest&>(*push).getNextSyncAnchor();
    CLtConn::SetLoopRunning(true);
    CPlatformClock::SetTestTime(PLATFORMTIME{1700000000, 0});
    const uint64_t failuresBefore = CLtConn::BusyFailures();
    std::unique_ptr<SqliteLockHolder> holder(new SqliteLockHolder(db_, 0, c.holderStatements));
    ASSERT_TRUE(holder->Locked());

    std::unique_ptr<FHCommand> answer;
    int result = Engine().Receive(*push, answer);
    int tries = 0;
    while (result == CFhSyncEngine::kServiceLater && !answer) {
        if (holder && tries == c.triesBeforeRelease) {
            ASSERT_TRUE(holder->Release());
            holder.reset();
        }
        ++tries;
        CPlatformClock::AdvanceTestTime(CFhSyncEngine::kBusyRetryLongestStepMillis);
        result = Engine().CheckResponseTimer(answer);
    }
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(Engine().IsIdle());
    if (c.triesBeforeRelease >= 0) {
        ASSERT_TRUE(answer);
        EXPECT_EQ(NameOf(*answer), "PushServerChangesResponse");
        EXPECT_EQ(tries, c.triesBeforeRelease + 1);
        EXPECT_EQ(CLtConn::BusyFailures(), failuresBefore);
        EXPECT_EQ(Pushed("Gepusht"), "2");
        EXPECT_EQ(Column("select TEMPANCHOR from FOLDERS where ID = 1"), next);
        EXPECT_EQ(static_cast<PushServerChangesResponse&>(*answer).getAddedKeys().size(), 2u);
        ASSERT_TRUE(server.Send(*answer));
    } else {
        EXPECT_FALSE(answer);
        EXPECT_GE(tries, CFhSyncEngine::kBusyRetrySeconds);
        EXPECT_LE(tries, CFhSyncEngine::kBusyRetrySeconds + 1);
        EXPECT_GT(CLtConn::BusyFailures(), failuresBefore);
        ASSERT_TRUE(holder->Release());
        holder.reset();
        EXPECT_EQ(Pushed("Gepusht"), "0");
    }
    server.Finish();
    CLtConn::SetLoopRunning(false);
    RunClientSync("");
    EXPECT_EQ(Compare(), "ok\n");
    for (const char* subject : {"Gepusht 1", "Gepusht 2"}) {
        EXPECT_EQ(Column(std::string("select count(*) from MAILFIELDS where emlSubject = '") + subject + "'"), "1")
            << subject;
        EXPECT_EQ(MailboxCount(subject), "1 1\n") << subject;
    }
}

INSTANTIATE_TEST_SUITE_P(Locks, PushLockTest,
                         testing::Values(PushLockCase{"WriteLockAsThePushArrives", "", 3},
                                         PushLockCase{"ReadHeldOverThePushsCommit", kReadLock, 3},
                                         PushLockCase{"LockOutlastsTheBound", "", -1}),
                         [](const testing::TestParamInfo<PushLockCase>& info) { return std::string(info.param.name); });

// A push the gateway took, then a sync cut once its exchange has marked the
// folder's temp anchor: the anchor the gateway stands at stays known, and
// the next sync does not purge the folder to fetch it again.
TEST_F(PushCommitTest, APushTakenThenACutSyncPurgesNothing)
{
    LevelAndPushedOnce();
    ASSERT_FALSE(HasFatalFailure());
    const std::string inbox = Column("select group_concat(ID) from (select ID from SITEMS where FOLDER = 1 order by ID)");
    RunClientSync("", R"({"steps": [{"when": "start", "edit": {"add": [{"folder": 1, "subject": "Neu 1",
                          "from": "a@example.test"}]}}, {"when": "ReceiveChangesRequest", "count": 1, "send": "close"}]})");
    if (!Engine().IsIdle())
        Engine().EndSync();
    engine_.reset();
    RunClientSync("");
    EXPECT_EQ(Compare(), "ok\n");
    const std::string now = Column("select group_concat(ID) from (select ID from SITEMS where FOLDER = 1 order by ID)");
    EXPECT_EQ(now.substr(0, inbox.size()), inbox) << "the inbox was fetched again";
    EXPECT_EQ(Pushed("Vorher"), "1");
    EXPECT_EQ(MailboxCount("Vorher 1"), "1 1\n");
}

TEST_F(SyncEngineTest, FolderMadeAfterTheEngineWaitsForTheNextEngine)
{
    Generate(10);
    Sql("delete from FOLDERS where ID = 6");
    Engine();
    Sql("insert into FOLDERS(ID, NAME, FTYPE) values (6, 'Deleted Items', 6)");
    GLogCapture glog;
    RunClientSync("");
    EXPECT_TRUE(Logged(glog, "No folder adapter for folder 6"));
    EXPECT_TRUE(Engine().IsIdle());
    EXPECT_EQ(Column("select CLIENTANCHOR from FOLDERS where ID = 6"), "<NULL>");
    EXPECT_NE(Column("select CLIENTANCHOR from FOLDERS where ID = 5"), "<NULL>");
}

// Whatever the server sends, in whatever order, the engine ends its sync or
// waits for its timer, and never falls over.
TEST_F(SyncEngineTest, RandomServerCommandsNeverBreakTheEngine)
{
    Generate(6);
    RunClientSync("");
    for (int seed = 1; seed <= 12; ++seed) {
        const std::string script = R"({"steps": [{"when": "*", "times": 1000, "send": {"random": {"seed": )" +
                                   std::to_string(seed) + "}}}]}";
        RunClientSync(seed % 2 ? "" : "SMO/S", script);
        Engine().EndSync();
        EXPECT_TRUE(Engine().IsIdle()) << seed;
    }
    // The engine still syncs afterwards.
    Sql("update FOLDERS set CLIENTANCHOR = NULL, TEMPANCHOR = NULL");
    RunClientSync("");
    EXPECT_TRUE(Engine().IsIdle());
}

namespace {

// Throws what is no standard exception, as a foreign library might.
bool ThrowAtCommit(const char* point)
{
    if (std::string(point) == "commit")
        throw 42;
    return true;
}

}  // namespace

TEST_F(SyncEngineLogTest, AnythingThrownWhileHandlingEndsTheSyncAndNothingMore)
{
    Generate(6);
    CFhDbFolderAdapter::s_FaultHook = ThrowAtCommit;
    const std::string sent = RunClientSync("SM/S");
    CFhDbFolderAdapter::s_FaultHook = nullptr;
    EXPECT_EQ(sent, "StartSessionRequest2\nSendRecordsRequest2\nReceiveChangesRequest\n");
    EXPECT_TRUE(log_.Has("Receive: caught an unknown exception"));
    EXPECT_TRUE(log_.Has("Receive: ending sync"));
    EXPECT_TRUE(Engine().IsIdle());
    // Nothing of the batch was kept, and the next sync delivers it.
    EXPECT_EQ(Column("select count(*) from SITEMS"), "0");
    RunClientSync("SM/S");
    EXPECT_NE(Column("select count(*) from SITEMS"), "0");
    EXPECT_EQ(Column("select count(*) from EDITLOG where ARG1 <> 'server'"), "0");
}

// ---------------------------------------------------------------------------
// Server errors and the response timer, on the test clock.

class SyncEngineErrorTest : public SyncEngineBusTest {
protected:
    void SetUp() override
    {
        SyncEngineBusTest::SetUp();
        PLATFORMTIME start = {2000000000u, 0};
        CPlatformClock::SetTestTime(start);
    }
    void TearDown() override
    {
        CPlatformClock::ClearTestTime();
        unsetenv("KTROVERRIDE_FHCHANGES");
        SyncEngineBusTest::TearDown();
    }
    static std::unique_ptr<ErrorResponse> Error(int code, const std::string& debug = "debug",
                                                const std::string& display = "display")
    {
        std::unique_ptr<ErrorResponse> error(new ErrorResponse());
        error->setErrorCode(code);
        error->setDebugMessage(debug);
        error->setDisplayMessage(display);
        return error;
    }
    // Brings the engine into a state: 0 session start, 3 sending changes of
    // folder 1 (two deletions, one per batch), 4 receiving changes of folder 1,
    // 6 idle. Folder 2 waits behind folder 1.
    void Reach(int state)
    {
        Configured();
        Sql("update FOLDERS set CLIENTANCHOR = '5'");
        if (state == CFhSyncEngine::ST_SYNC_END) {
            Engine();
            return;
        }
        if (state == CFhSyncEngine::ST_FOLDER_SENDCHANGES) {
            setenv("KTROVERRIDE_FHCHANGES", "1", 1);
            Sql("insert into EDITLOG(ETYPE, FOLDER, SITEM, ARG1) values (1, 1, 77, ''), (1, 1, 78, '')");
        }
        ASSERT_TRUE(Engine().StartClientInitSync("SMO/S"));
        if (state == CFhSyncEngine::ST_SYNC_START)
            return;
        std::unique_ptr<FHCommand> answer;
        Engine().Receive(*SessionResponse({{1, "5", "6", 1, 0}, {2, "5", "6", 1, 0}}), answer);
        ASSERT_EQ(Engine().GetState(), state);
    }
    std::string LastError(int folder)
    {
        return Column("select VALUE from FOLDERSETTINGS where FOLDER = " + std::to_string(folder) +
                      " and SKEY = 'LastError'");
    }
    static std::string Name(const std::unique_ptr<FHCommand>& command) { return command ? NameOf(*command) : "none"; }
};

struct ErrorCase {
    const char* name;
    int state;
    int code;
    int result;
    const char* answer;       // the command Receive gives
    int waitSeconds;          // > 0: the timer's wait, then CheckResponseTimer resends
    const char* resent;
    const char* lastError;    // folder 1's "LastError" afterwards
    const char* bus;
};

void PrintTo(const ErrorCase& c, std::ostream* os)
{
    *os << c.name;
}

class ErrorTableTest : public SyncEngineErrorTest, public testing::WithParamInterface<ErrorCase> {};

TEST_P(ErrorTableTest, ErrorIsRetriedOrGivesUpByStateAndCode)
{
    const ErrorCase& c = GetParam();
    Reach(c.state);
    BusMessages();
    std::unique_ptr<FHCommand> answer;
    EXPECT_EQ(Engine().Receive(*Error(c.code), answer), c.result);
    EXPECT_EQ(Name(answer), c.answer);
    if (c.waitSeconds > 0) {
        std::unique_ptr<FHCommand> resent;
        CPlatformClock::AdvanceTestTime(static_cast<int64_t>(c.waitSeconds) * 1000 - 1000);
        EXPECT_EQ(Engine().CheckResponseTimer(resent), CFhSyncEngine::kServiceLater);
        EXPECT_FALSE(resent);
        CPlatformClock::AdvanceTestTime(1000);
        EXPECT_EQ(Engine().CheckResponseTimer(resent), 0);
        EXPECT_EQ(Name(resent), c.resent);
    }
    EXPECT_EQ(LastError(1), c.lastError);
    EXPECT_EQ(BusMessages(), c.bus);
    EXPECT_TRUE(log_.Has("Err response from server: " + std::to_string(c.code) + "; debug; display"));
}

INSTANTIATE_TEST_SUITE_P(
    Table, ErrorTableTest,
    testing::Values(
        ErrorCase{"StartBusyWaits", 0, 6, 0x2204, "none", 15, "StartSessionRequest2", "<none>", ""},
        ErrorCase{"StartUnconfiguredWaits", 0, 4, 0x2204, "none", 15, "StartSessionRequest2", "<none>", ""},
        ErrorCase{"StartOtherEnds", 0, 5, 0, "none", 0, "", "<none>", ""},
        ErrorCase{"ReceivingRetryWaits", 4, 1, 0x2204, "none", 2, "ReceiveChangesRequest", "1", ""},
        ErrorCase{"ReceivingUnconfiguredMovesOn", 4, 4, 0, "SendChangesRequest2", 0, "", "4", "SyncFolder [1,true]\n"},
        ErrorCase{"ReceivingOtherMovesOn", 4, 7, 0, "SendChangesRequest2", 0, "", "7", ""},
        ErrorCase{"ReceivingNegativeMovesOn", 4, -32768, 0, "SendChangesRequest2", 0, "", "-32768", ""},
        ErrorCase{"SendingMovesOn", 3, 1, 0, "SendChangesRequest2", 0, "", "<none>", ""},
        ErrorCase{"IdleIgnores", 6, 6, 0, "none", 0, "", "<none>", ""}),
    [](const testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

// A sync in which the server refused a folder (or the whole session) did not
// do what it was asked: it is known by its failure, told in its result,
// until the next sync starts. What the engine waits out or hands on as a
// request of its own is no failure.
struct FailureCase {
    const char* name;
    int state;
    int code;
    const char* syncError;  // "" for none
};

void PrintTo(const FailureCase& c, std::ostream* os)
{
    *os << c.name;
}

class SyncFailureTest : public SyncEngineErrorTest, public testing::WithParamInterface<FailureCase> {};

TEST_P(SyncFailureTest, AServerErrorThatGivesUpAFolderFailsTheSync)
{
    const FailureCase& c = GetParam();
    Reach(c.state);
    std::unique_ptr<FHCommand> answer;
    Engine().Receive(*Error(c.code), answer);
    std::map<std::string, std::string> result;
    Engine().AddSyncResult(result);
    EXPECT_EQ(result.count("sync_error") ? result["sync_error"] : "", c.syncError);
    EXPECT_EQ(Engine().GetSyncFailure() != 0, *c.syncError != 0);

    Engine().EndSync();
    ASSERT_TRUE(Engine().StartClientInitSync("SMO/S"));
    result.clear();
    Engine().AddSyncResult(result);
    EXPECT_EQ(result.count("sync_error"), 0u);
    EXPECT_EQ(Engine().GetSyncFailure(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SyncFailureTest,
    testing::Values(FailureCase{"StartBusyWaits", 0, 6, ""}, FailureCase{"StartOtherEnds", 0, 5, "server_refused"},
                    FailureCase{"ReceivingRetryWaits", 4, 1, ""},
                    FailureCase{"ReceivingUnconfiguredAsksForItsSync", 4, 4, ""},
                    FailureCase{"ReceivingUnknownSession", 4, -1, "server_refused"},
                    FailureCase{"ReceivingOther", 4, 7, "server_refused"},
                    FailureCase{"Sending", 3, 1, "server_refused"}, FailureCase{"Idle", 6, 6, ""}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST_F(SyncEngineErrorTest, ThreeBusyRetriesAtStartThenTheFourthEnds)
{
    Reach(CFhSyncEngine::ST_SYNC_START);
    std::unique_ptr<FHCommand> answer;
    for (int retry = 1; retry <= 3; ++retry) {
        ASSERT_EQ(Engine().Receive(*Error(6), answer), CFhSyncEngine::kServiceLater) << retry;
        CPlatformClock::AdvanceTestTime(15000);
        ASSERT_EQ(Engine().CheckResponseTimer(answer), 0);
        ASSERT_EQ(Name(answer), "StartSessionRequest2") << retry;
    }
    EXPECT_EQ(Engine().Receive(*Error(6), answer), 0);
    EXPECT_FALSE(answer);
    EXPECT_TRUE(Engine().IsIdle());
}

TEST_F(SyncEngineErrorTest, RetryWaitsDoubleAndAnAnswerStartsTheCountAgain)
{
    Reach(CFhSyncEngine::ST_FOLDER_RECVCHANGES);
    std::unique_ptr<FHCommand> answer;
    for (int wait : {2, 4, 8}) {
        ASSERT_EQ(Engine().Receive(*Error(1), answer), CFhSyncEngine::kServiceLater);
        EXPECT_EQ(Engine().GetTimer().Deadline() - Engine().GetTimer().Start(), wait);
        CPlatformClock::AdvanceTestTime(wait * 1000);
        ASSERT_EQ(Engine().CheckResponseTimer(answer), 0);
        ASSERT_EQ(Name(answer), "ReceiveChangesRequest");
    }
    ReceiveChangesResponse more;
    Engine().Receive(more, answer);
    ASSERT_EQ(Name(answer), "ReceiveChangesRequest");
    EXPECT_FALSE(Engine().GetTimer().IsArmed());
    ASSERT_EQ(Engine().Receive(*Error(1), answer), CFhSyncEngine::kServiceLater);
    EXPECT_EQ(Engine().GetTimer().Deadline() - Engine().GetTimer().Start(), 2);
    // A fourth error in a row gives the folder up and moves on.
    for (int i = 0; i < 3; ++i)
        Engine().Receive(*Error(1), answer);
    EXPECT_EQ(Name(answer), "SendChangesRequest2");
    EXPECT_EQ(Engine().GetSyncingFolderId(), 2);
}

TEST_F(SyncEngineErrorTest, ClockSetBackEndsTheWaitAndAClearTimerAnswersNothing)
{
    Reach(CFhSyncEngine::ST_FOLDER_RECVCHANGES);
    std::unique_ptr<FHCommand> answer;
    EXPECT_EQ(Engine().CheckResponseTimer(answer), 0);
    EXPECT_FALSE(answer);
    ASSERT_EQ(Engine().Receive(*Error(1), answer), CFhSyncEngine::kServiceLater);
    CPlatformClock::AdvanceTestTime(-60000);
    EXPECT_EQ(Engine().CheckResponseTimer(answer), 0);
    EXPECT_EQ(Name(answer), "ReceiveChangesRequest");
}

TEST_F(SyncEngineErrorTest, UnconfiguredFolderTwiceAsksForItsSyncOnce)
{
    Reach(CFhSyncEngine::ST_FOLDER_RECVCHANGES);
    BusMessages();
    std::unique_ptr<FHCommand> answer;
    Engine().Receive(*Error(4), answer);
    EXPECT_EQ(BusMessages(), "SyncFolder [1,true]\n");
    engine_.reset();
    Reach(CFhSyncEngine::ST_FOLDER_RECVCHANGES);
    Engine().Receive(*Error(4), answer);
    EXPECT_EQ(BusMessages(), "");
}

TEST_F(SyncEngineErrorTest, ServerTextsOfAnyKindReachTheLogEscaped)
{
    const std::string control("line\nbreak\x01\x7f", 13);
    const std::string invalid("\xff\xfe\xc3", 3);
    const std::string longText(70000, 'x');
    for (int state : {CFhSyncEngine::ST_SYNC_END, CFhSyncEngine::ST_FOLDER_RECVCHANGES}) {
        engine_.reset();
        Reach(state);
        log_.lines.clear();
        std::unique_ptr<FHCommand> answer;
        EXPECT_NO_THROW(Engine().Receive(*Error(32767, control, invalid), answer));
        EXPECT_TRUE(log_.Has("Err response from server: 32767; line\\x0abreak\\x01\\x7f\\x00; \\xff\\xfe\\xc3"));
        EXPECT_NO_THROW(Engine().Receive(*Error(-32768, "", longText), answer));
        EXPECT_TRUE(log_.Has("Err response from server: -32768; ; xxx"));
        EXPECT_NO_THROW(Engine().Receive(*Error(3, "Größe", "\\path"), answer));
        EXPECT_TRUE(log_.Has("Err response from server: 3; Größe; \\x5cpath"));
    }
}

// ---------------------------------------------------------------------------
// A sync cut off after the k-th command, for every k, then run again to its
// end: nothing made on either side is lost or doubled.

class InterruptedSyncTest : public SyncEngineTest, public testing::WithParamInterface<int> {
protected:
    void TearDown() override
    {
        unsetenv("KTROVERRIDE_FHCHANGES");
        SyncEngineTest::TearDown();
    }
};

TEST_P(InterruptedSyncTest, RerunAfterADroppedConnectionLosesAndDoublesNothing)
{
    // One server message per batch, so a cut can fall between batches.
    setenv("KTROVERRIDE_FHCHANGES", "100", 1);
    Generate(12);
    RunClientSync("");
    ASSERT_EQ(Compare(), "ok\n");

    const int read = FirstItem(1);
    fhms_update_msg_field(handle_.get(), read, "emlRead", "1");
    fhms_field_edited(handle_.get(), read, "emlRead");
    const int gone = FirstItem(6);
    fhms_delete_msg_edit(handle_.get(), gone);
    const int outgoing = fhms_prepare_insert(handle_.get(), 2);
    fhms_insert_field(handle_.get(), "emlSubject", "Unterwegs");
    fhms_insert_field(handle_.get(), "emlFrom", "user@example.test");
    fhms_commit_insert_msg(handle_.get());
    fhms_msg_created(handle_.get(), outgoing, false);

    const std::string k = std::to_string(GetParam());
    RunClientSync("", R"({"steps": [
        {"when": "start", "edit": {"add": [
            {"folder": 1, "subject": "Anlage 1", "from": "s@example.test", "body": "eins\n",
             "attachments": [{"name": "a.bin", "type": "application/octet-stream", "data": "AAAAAAAAAA"}]},
            {"folder": 1, "subject": "Zweite", "from": "s@example.test", "body": "zwei\n"},
            {"folder": 1, "subject": "Dritte", "from": "s@example.test", "body": "drei\n"},
            {"folder": 6, "subject": "Anlage 6", "from": "s@example.test", "body": "sechs\n",
             "attachments": [{"name": "b.txt", "type": "text/plain", "data": "BBBB"}]}]}},
        {"when": "*", "count": )" + k + R"(, "send": "close"}]})");
    rename(log_.c_str(), (log_ + ".cut").c_str());
    // What a dropped session leaves: the sync ended, a new engine later.
    Engine().EndSync();
    engine_.reset();
    // No attachment row with a length lacks its file.
    EXPECT_EQ(Python(std::string(CORVANE_ENGINE_CHECK) + " attachments '" + db_ + "' '" + Home() + "'"), "ok\n");

    RunClientSync("");
    EXPECT_EQ(Compare(), "ok\n") << "cut after command " << k;
    EXPECT_EQ(Column("select emlRead from MAILFIELDS where ID = " + std::to_string(read)), "1");
    EXPECT_EQ(Column("select count(*) from SITEMS where ID = " + std::to_string(gone)), "0");
    EXPECT_EQ(Column("select count(*) from MAILFIELDS where emlSubject = 'Unterwegs'"), "1");
    EXPECT_EQ(Python(std::string(CORVANE_ENGINE_CHECK) + " attachments '" + db_ + "' '" + Home() + "'"), "ok\n");
}

// The cut sync sends 12 commands; the last case runs it whole.
INSTANTIATE_TEST_SUITE_P(EveryCommand, InterruptedSyncTest, testing::Range(1, 14));

// The engine's process killed at each of its fsyncs (in the middle of a
// database commit or a file write) while it syncs local changes and server
// changes with attachments; a new process then syncs to the end.
class KilledSyncTest : public InterruptedSyncTest {};

TEST_P(KilledSyncTest, RerunAfterAKillLosesAndDoublesNothing)
{
    setenv("KTROVERRIDE_FHCHANGES", "100", 1);
    Generate(8);
    RunClientSync("");
    ASSERT_EQ(Compare(), "ok\n");
    const int read = FirstItem(1);
    fhms_update_msg_field(handle_.get(), read, "emlRead", "1");
    fhms_field_edited(handle_.get(), read, "emlRead");
    const int gone = FirstItem(6);
    fhms_delete_msg_edit(handle_.get(), gone);
    const int outgoing = fhms_prepare_insert(handle_.get(), 2);
    fhms_insert_field(handle_.get(), "emlSubject", "Unterwegs");
    fhms_insert_field(handle_.get(), "emlFrom", "user@example.test");
    fhms_commit_insert_msg(handle_.get());
    fhms_msg_created(handle_.get(), outgoing, false);
    const std::string script = R"({"steps": [{"when": "start", "edit": {"add": [
        {"folder": 1, "subject": "Anlage 1", "from": "s@example.test", "body": "eins\n",
         "attachments": [{"name": "a.bin", "type": "application/octet-stream", "data": "AAAAAAAAAA"}]},
        {"folder": 1, "subject": "Zweite", "from": "s@example.test", "body": "zwei\n"},
        {"folder": 6, "subject": "Anlage 6", "from": "s@example.test", "body": "sechs\n",
         "attachments": [{"name": "b.txt", "type": "text/plain", "data": "BBBB"}]}]}}]})";

    // The process that is killed has a connection of its own.
    engine_.reset();
    handle_.reset();
    conn_.reset();
    fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        conn_.reset(new CLtConn(db_));
        handle_.reset(fhms_open_db(db_.c_str()));
        ArmKillPoint(KillCall::Fsync, GetParam());
        RunClientSync("", script);
        _exit(0);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    conn_.reset(new CLtConn(db_));
    handle_.reset(fhms_open_db(db_.c_str()));
    dataStore_.reset(new TestDataStore(handle_.get()));
    fhms_remove_orphan_files(handle_.get());
    EXPECT_EQ(Python(std::string(CORVANE_ENGINE_CHECK) + " attachments '" + db_ + "' '" + Home() + "'"), "ok\n");

    RunClientSync("");
    EXPECT_EQ(Compare(), "ok\n") << "killed at fsync " << GetParam()
                                 << (WIFSIGNALED(status) ? "" : " (never reached)");
    EXPECT_EQ(Column("select emlRead from MAILFIELDS where ID = " + std::to_string(read)), "1");
    EXPECT_EQ(Column("select count(*) from SITEMS where ID = " + std::to_string(gone)), "0");
    EXPECT_EQ(Column("select count(*) from MAILFIELDS where emlSubject = 'Unterwegs'"), "1");
    EXPECT_EQ(Python(std::string(CORVANE_ENGINE_CHECK) + " attachments '" + db_ + "' '" + Home() + "'"), "ok\n");
}

// The sync makes 16 fsyncs (each batch's bodies and attachment files, then
// their directories, at its commit); the last case is never reached.
INSTANTIATE_TEST_SUITE_P(EveryFsync, KilledSyncTest, testing::Range(1, 18));

// ---------------------------------------------------------------------------
// An account switch: the next account's user name stored, then the reset of
// the mail data, its process killed at each of its durable writes (the first
// kill falls before any of them, as a kill right after the name's commit
// would); then a start of the daemon and the next account's first sync with
// its own gateway. Whatever the kill left, the start purges what the account
// before left, nothing of it (its mail, the mail it sent, its offline work)
// reaches the next account's gateway, and the device holds that account's
// mail alone.

class KilledAccountSwitchTest : public SyncEngineTest, public testing::WithParamInterface<int> {
protected:
    void SetUser(const char* name)
    {
        CMGString<char> text(name);
        settings_.SetSetting(static_cast<SettingID>(CFhSyncEngine::kGlobalSetupSettingUser), &text);
    }
    std::string FolderRows()
    {
        return Column("select group_concat(n, '/') from (select (select count(*) from SITEMS where FOLDER = f.ID) as n "
                      "from FOLDERS as f where f.ID in (1, 2, 5, 6) order by f.ID)") +
               " edits " + Column("select count(*) from EDITLOG");
    }
    CTestSettings settings_;
};

TEST_P(KilledAccountSwitchTest, NothingOfTheAccountBeforeReachesTheNextOnesGateway)
{
    SetUser("first.user");
    Engine().SetSettings(nullptr, &settings_);
    Generate(12);
    const int sent = fhms_prepare_insert(handle_.get(), 2);
    fhms_insert_field(handle_.get(), "emlSubject", "Schon gesendet");
    fhms_insert_field(handle_.get(), "emlFrom", "first@example.test");
    fhms_commit_insert_msg(handle_.get());
    fhms_msg_created(handle_.get(), sent, false);
    RunClientSync("");
    ASSERT_EQ(Compare(), "ok\n");
    fhms_update_msg_field(handle_.get(), FirstItem(1), "emlRead", "1");
    fhms_field_edited(handle_.get(), FirstItem(1), "emlRead");
    fhms_delete_msg_edit(handle_.get(), FirstItem(6));
    const int unsent = fhms_prepare_insert(handle_.get(), 2);
    fhms_insert_field(handle_.get(), "emlSubject", "Noch nicht gesendet");
    fhms_insert_field(handle_.get(), "emlFrom", "first@example.test");
    fhms_commit_insert_msg(handle_.get());
    fhms_msg_created(handle_.get(), unsent, false);
    const std::string before = FolderRows();

    SetUser("next.user");
    engine_.reset();
    handle_.reset();
    conn_.reset();
    fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        conn_.reset(new CLtConn(db_));
        handle_.reset(fhms_open_db(db_.c_str()));
        Engine().SetSettings(nullptr, &settings_);
        ArmKillPoint(KillCall::Sync, GetParam());
        Engine().ClearMailData();
        _exit(0);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    SCOPED_TRACE(std::string("killed at durable write ") + std::to_string(GetParam()) +
                 (WIFSIGNALED(status) ? "" : " (never reached)"));

    StartAsTheDaemonDoes();
    {
        CFhService service(handle_.get());
        service.SetSettings(&settings_, nullptr);
    }
    EXPECT_EQ(FolderRows(), "0/0/0/0 edits 0") << "before the kill: " << before;

    ASSERT_EQ(Python(std::string(CORVANE_MAILBOXFILE) + " generate --out '" + mailbox_ +
                     "' --seed 11 --large 3000 --messages 5"),
              "");
    KeepOriginal();
    Engine().SetSettings(nullptr, &settings_);
    RunClientSync("");
    EXPECT_EQ(Once(), "ok\n");
    EXPECT_EQ(Compare(), "ok\n");
}

// The reset makes 44 durable writes; the last case is never reached.
INSTANTIATE_TEST_SUITE_P(EveryDurableWrite, KilledAccountSwitchTest, testing::Range(1, 46));

// ---------------------------------------------------------------------------
// Server messages of a sync the server never committed stay on the device
// once, and never go back to the server as the device's own.

struct UncommittedCase {
    const char* name;
    const char* send;   // what the simulator answers the added keys with
};

class UncommittedFirstSyncTest : public SyncEngineTest, public testing::WithParamInterface<UncommittedCase> {};

// The client's commit saves the folder's rollback list before the keys go
// out: whatever the server's answer, the list names the server's inserts as
// its own, so that a rollback never takes them for the device's.
TEST_F(SyncEngineTest, TheSavedRollbackListNamesTheServersInserts)
{
    Generate(6);
    RunClientSync("", R"({"steps": [{"when": "SendAddedKeysRequest", "times": 9, "send": "close"}]})");
    if (!Engine().IsIdle())
        Engine().EndSync();
    CChangeCache saved(nullptr, 6, "Inbox", "ROLLBACK");
    ASSERT_TRUE(saved.LoadCache());
    std::vector<std::string> touched;
    saved.GetTouched(touched);
    std::string joined;
    for (const std::string& key : touched)
        joined += (joined.empty() ? "" : ",") + key;
    EXPECT_NE(joined, "");
    EXPECT_EQ(joined, Column("select ifnull(group_concat(ID), '') from (select ID from SITEMS where FOLDER = 1 "
                             "order by ID)"));
}

TEST_P(UncommittedFirstSyncTest, NoMessageIsDoubledOnEitherSide)
{
    Generate(30);
    KeepOriginal();
    RunClientSync("", std::string(R"({"steps": [{"when": "SendAddedKeysRequest", "times": 9, "send": )") +
                          GetParam().send + "}]}");
    if (!Engine().IsIdle())
        Engine().EndSync();
    // The same engine, as after a broken reply, then a quiet sync.
    RunClientSync("");
    EXPECT_EQ(Compare(), "ok\n");
    EXPECT_EQ(Once(), "ok\n");
    const std::string sent = RunClientSync("");
    EXPECT_EQ(sent.find("SendRecordsRequest2"), std::string::npos) << sent;
    EXPECT_EQ(Compare(), "ok\n");
    EXPECT_EQ(Once(), "ok\n");
}

const UncommittedCase kUncommittedCases[] = {
    {"SessionEnded", R"("close")"},
    {"StatusInPlaceOfTheAnswer", R"({"error": {"code": 7}})"},
    {"ReplyThatDoesNotRead", R"({"raw": "ffff0102"})"},
};

INSTANTIATE_TEST_SUITE_P(AddedKeysNeverTaken, UncommittedFirstSyncTest, testing::ValuesIn(kUncommittedCases),
                         [](const testing::TestParamInfo<UncommittedCase>& info) { return info.param.name; });

// A gateway that lost its anchors answers the next session with none: the
// folder's sync is a slow one, in which the device sends its records and
// the gateway sends again what the device did not. Whether or not the
// sync before was committed, no message ends on either side twice.
class SlowSyncAfterLostAnchorsTest : public SyncEngineTest, public testing::WithParamInterface<UncommittedCase> {};

TEST_P(SlowSyncAfterLostAnchorsTest, NoMessageIsDoubledOnEitherSide)
{
    Generate(30);
    KeepOriginal();
    RunClientSync("", std::string(R"({"steps": [{"when": "SendAddedKeysRequest", "times": 9, "send": )") +
                          GetParam().send + "}]}");
    if (!Engine().IsIdle())
        Engine().EndSync();
    ASSERT_EQ(Python("-c \"import json; p='" + mailbox_ + "'; b=json.load(open(p)); "
                     "[f.update(anchor='') for f in b['folders']]; json.dump(b, open(p, 'w'))\""), "");
    const std::string slow = RunClientSync("");
    EXPECT_NE(slow.find("SendRecordsRequest2"), std::string::npos) << slow;
    RunClientSync("");
    EXPECT_EQ(Compare(), "ok\n");
    EXPECT_EQ(Once(), "ok\n");
}

const UncommittedCase kLostAnchorCases[] = {
    {"AfterACommittedSync", R"("normal")"},
    {"AfterKeysNeverTaken", R"("close")"},
};

INSTANTIATE_TEST_SUITE_P(GatewayLostItsAnchors, SlowSyncAfterLostAnchorsTest, testing::ValuesIn(kLostAnchorCases),
                         [](const testing::TestParamInfo<UncommittedCase>& info) { return info.param.name; });

// The user changes a held message before the server has taken its key:
// the change waits until the server has, then reaches it, and a deleted
// message does not come back.
struct HeldChangeCase {
    const char* name;
    bool later;     // held from a later sync of the folder, not its first
    bool deletes;   // the user deletes it, else marks it read
};

class HeldMessageChangeTest : public SyncEngineTest, public testing::WithParamInterface<HeldChangeCase> {};

TEST_P(HeldMessageChangeTest, ReachesTheServerOnceItTookTheKey)
{
    Generate(10);
    const std::string item = HoldServerItems(GetParam().later);
    ASSERT_NE(item, "<NULL>");
    const std::string subject = Column("select emlSubject from MAILFIELDS where ID = " + item);
    const std::string bySubject = "select count(*) from MAILFIELDS where emlSubject = '" + subject + "'";
    const int before = std::stoi(Column(bySubject));
    if (GetParam().deletes) {
        fhms_delete_msg(handle_.get(), std::stoi(item), true);
    } else {
        const std::string read = "update MAILFIELDS set emlRead = 1 where ID = " + item +
                                 "; insert into EDITLOG (ETYPE, FOLDER, SITEM, ARG1) values (2, 1, " + item +
                                 ", '168')";
        ASSERT_EQ(sqlite3_exec(fhms_db(handle_.get()), read.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    }
    // The server sends the folder again and takes the keys; the change
    // goes with the sync after.
    RunClientSync("");
    RunClientSync("");
    EXPECT_EQ(Compare(), "ok\n");
    EXPECT_EQ(std::stoi(Column(bySubject)), GetParam().deletes ? before - 1 : before);
    if (!GetParam().deletes) {
        EXPECT_EQ(Column("select emlRead from MAILFIELDS where ID = " + item), "1");
    }
}

const HeldChangeCase kHeldChangeCases[] = {
    {"FirstSyncReadMark", false, false},
    {"FirstSyncDeletion", false, true},
    {"LaterSyncReadMark", true, false},
    {"LaterSyncDeletion", true, true},
};

INSTANTIATE_TEST_SUITE_P(UserChangesOfHeldMessages, HeldMessageChangeTest, testing::ValuesIn(kHeldChangeCases),
                         [](const testing::TestParamInfo<HeldChangeCase>& info) { return info.param.name; });

// An older store may hold a message's deletion row twice: the gateway is
// told of the deletion once, and both rows go with the commit.
TEST_F(SyncEngineTest, ADeletionRowHeldTwiceReachesTheGatewayOnce)
{
    Generate(10);
    RunClientSync("");
    ASSERT_EQ(Compare(), "ok\n");
    const std::string gone = std::to_string(FirstItem(1));
    const std::string kept = Column("select max(ID) from SITEMS where FOLDER = 1");
    fhms_delete_msg_edit(handle_.get(), std::stoi(gone));
    fhms_delete_msg_edit(handle_.get(), std::stoi(kept));
    Sql("insert into EDITLOG (ETYPE, FOLDER, SITEM, ARG1) select ETYPE, FOLDER, SITEM, ARG1 from EDITLOG "
        "where SITEM = " + gone);
    ASSERT_EQ(Column("select count(*) from EDITLOG where SITEM = " + gone), "2");

    RunClientSync("");
    EXPECT_EQ(Python(std::string(CORVANE_ENGINE_CHECK) + " deletions '" + log_ + "'"),
              std::min(gone, kept) + " 1\n" + std::max(gone, kept) + " 1\n");
    EXPECT_EQ(Compare(), "ok\n");
    EXPECT_EQ(Column("select count(*) from EDITLOG"), "0");
}

// A database made anew keeps the edit log and the edited messages but not
// the folder's other mail nor its anchors, so the next sync of the folder
// sends its records whole. Records cannot say that a message was deleted:
// the deletion and the read mark reach the server first, under the keys it
// knows, the records follow in the same sync, and the deleted message does
// not come back. A commit that cannot keep its rollback copy keeps the rows
// it sent: they go once all the same, and the records still follow.
class EditsAheadTest : public SyncEngineTest, public testing::WithParamInterface<bool> {};

TEST_P(EditsAheadTest, EditsOfAFolderWithoutAnchorsReachTheServerBeforeItsRecords)
{
    Generate(10);
    RunClientSync("");
    ASSERT_EQ(Compare(), "ok\n");
    const int deleted = FirstItem(1);
    const std::string read = Column("select max(ID) from SITEMS where FOLDER = 1");
    const std::string gone = Column("select emlSubject from MAILFIELDS where ID = " + std::to_string(deleted));
    const std::string marked = Column("select emlSubject from MAILFIELDS where ID = " + read);
    ASSERT_EQ(Column("select emlRead from MAILFIELDS where ID = " + read), "0");
    fhms_delete_msg_edit(handle_.get(), deleted);
    fhms_update_msg_field(handle_.get(), std::stoi(read), "emlRead", "1");
    fhms_field_edited(handle_.get(), std::stoi(read), "emlRead");
    Sql("delete from MAILFIELDS where FOLDER = 1 and ID <> " + read + "; delete from SITEMS where FOLDER = 1 and ID <> " +
        read + "; update FOLDERS set CLIENTANCHOR = NULL, TEMPANCHOR = NULL");
    if (GetParam()) {
        // The rollback copies' directory gone, a file in its place.
        const std::string copies = Home() + "/qxm";
        if (GDir* dir = g_dir_open(copies.c_str(), 0, nullptr)) {
            while (const char* name = g_dir_read_name(dir))
                g_remove((copies + "/" + name).c_str());
            g_dir_close(dir);
        }
        ASSERT_EQ(rmdir(copies.c_str()), 0);
        WriteFileText(copies, "not a directory");
    }

    // What went as changes: operation and key.
    std::multiset<std::string> changes;
    onSend_ = [&changes](const FHCommand& command) {
        if (!CompareClassID(command.getClassID(), SendChangesRequest2::CLASS_ID))
            return;
        const LiteArray<Change>& batch = static_cast<const SendChangesRequest2&>(command).getChanges();
        for (size_t i = 0; i < batch.size(); ++i) {
            const Change& change = batch[i];
            changes.insert(std::to_string(change.getOperationType()) + " " +
                           (change.getOperationType() == Change::UPDATE ? change.getUpdate()->getKey()
                                                                        : change.getKey()));
        }
        if (changes.size() > 20)
            throw std::runtime_error("the same changes sent round after round");
    };
    const std::string sent = RunClientSync("");
    onSend_ = nullptr;
    EXPECT_TRUE(Engine().IsIdle());
    EXPECT_EQ(Compare(), "ok\n") << sent;
    EXPECT_EQ(MailboxCount(gone), "0 0\n");
    EXPECT_EQ(Column("select count(*) from MAILFIELDS where emlSubject = '" + gone + "'"), "0");
    EXPECT_EQ(Python("-c \"import json; b=json.load(open('" + mailbox_ + "')); print([x['read'] for x in b['messages'] "
                     "if x.get('subject')=='" + marked + "'])\""),
              "[1]\n");
    EXPECT_EQ(Column("select emlRead from MAILFIELDS where emlSubject = '" + marked + "'"), "1");
    // Without the copy the commits keep their rows for the next sync.
    if (!GetParam()) {
        EXPECT_EQ(Column("select count(*) from EDITLOG"), "0");
    }
    // Each change went once, under the key the server knows.
    EXPECT_EQ(changes, (std::multiset<std::string>{"2 " + std::to_string(deleted), "3 " + read})) << sent;
}

INSTANTIATE_TEST_SUITE_P(RollbackCopy, EditsAheadTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "NotSaved" : "Saved");
                         });

// The server changes a held message before it sends it again: the held
// item is that message, and takes its new subject and text.
struct RetitledCase {
    const char* name;
    bool later;        // held from a later sync of the folder, not its first
    bool lostAnchors;  // the gateway lost its anchors meanwhile: a slow sync
};

class HeldMessageRetitledTest : public SyncEngineTest, public testing::WithParamInterface<RetitledCase> {};

TEST_P(HeldMessageRetitledTest, OneItemPerServerKeyWithTheNewText)
{
    Generate(10);
    const std::string item = HoldServerItems(GetParam().later);
    const std::string key = Column("select SKEY from SERVERKEYS where SITEM = " + item);
    ASSERT_NE(key, "<NULL>");
    ASSERT_EQ(Python("-c \"import json; p='" + mailbox_ + "'; b=json.load(open(p)); "
                     "[m.update(subject='Neu betitelt', body='neuer Text') for m in b['messages'] if m['server_key']=='" +
                     key + "']; " + (GetParam().lostAnchors ? "[f.update(anchor='') for f in b['folders']]; " : "") +
                     "json.dump(b, open(p, 'w'))\""),
              "");
    KeepOriginal();
    // Sent again and cut again before the server took the keys: still one
    // item per message.
    const std::string count = "select count(*) from SITEMS where FOLDER = 1";
    const std::string items = Column(count);
    RunClientSync("", kCutBeforeTheKeys);
    if (!Engine().IsIdle())
        Engine().EndSync();
    EXPECT_EQ(Column(count), items);
    RunClientSync("");
    RunClientSync("");
    EXPECT_EQ(Compare(), "ok\n");
    EXPECT_EQ(Once(), "ok\n");
    EXPECT_EQ(Column("select group_concat(ID) from MAILFIELDS where emlSubject = 'Neu betitelt'"), item);
    EXPECT_EQ(ReadFileText(fhms_body_path(std::stoi(item))), "neuer Text");
}

const RetitledCase kRetitledCases[] = {
    {"FirstSync", false, false},
    {"LaterSync", true, false},
    {"LaterSyncThenSlowSync", true, true},
};

INSTANTIATE_TEST_SUITE_P(ServerChangedAHeldMessage, HeldMessageRetitledTest, testing::ValuesIn(kRetitledCases),
                         [](const testing::TestParamInfo<RetitledCase>& info) { return info.param.name; });

// The device applies a push and answers it, but its next session start
// reaches the gateway first, so the gateway still reports the anchor from
// before the push. The pushed messages, which the mail application was told
// about, stay, and the gateway holds them once; also when the device was
// upgraded in between from the previous release, which held them without
// telling a push's from a sync's.
TEST_F(SyncEngineTest, PushAnswerOvertakenByTheNextStartKeepsThePushedMail)
{
    RunOvertakenPush(false);
}

TEST_F(SyncEngineTest, PushAnswerOvertakenAfterAnUpgradeKeepsThePushedMail)
{
    RunOvertakenPush(true);
}

// A first sync cut off while the server's messages arrive keeps what it
// stored: the next sync matches the messages the server sends again by the
// server's key instead of storing them anew, so every message is stored
// once however often the folder's first sync is cut off.
TEST_F(SyncEngineTest, CutFirstSyncKeepsWhatItStored)
{
    // One server message per batch.
    setenv("KTROVERRIDE_FHCHANGES", "100", 1);
    Generate(24);
    KeepOriginal();
    std::string stored;
    for (int cut : {8, 16}) {
        RunClientSync("", R"({"steps": [{"when": "ReceiveChangesRequest", "count": )" + std::to_string(cut) +
                              R"(, "send": "close"}]})");
        Engine().EndSync();
        engine_.reset();
        const std::string now = Column("select group_concat(ID || ':' || emlSubject, ',') from "
                                       "(select ID, emlSubject from MAILFIELDS order by ID)");
        EXPECT_EQ(now.substr(0, stored.size()), stored) << "cut at " << cut;
        EXPECT_GT(now.size(), stored.size()) << "cut at " << cut;
        stored = now;
    }
    RunClientSync("");
    unsetenv("KTROVERRIDE_FHCHANGES");
    EXPECT_EQ(Compare(), "ok\n");
    EXPECT_EQ(Once(), "ok\n");
    const std::string all = Column("select group_concat(ID || ':' || emlSubject, ',') from "
                                   "(select ID, emlSubject from MAILFIELDS order by ID)");
    EXPECT_EQ(all.substr(0, stored.size()), stored);
    // No message was stored twice along the way: the ids handed out are
    // the messages held.
    EXPECT_EQ(Column("select seq from sqlite_sequence where name = 'SITEMS'"), Column("select count(*) from SITEMS"));
}

// A sync that stops on a full disk says so in the account status the mail
// application reads at the end of the sync; once space returns the next
// sync completes and the status is clear again.
TEST_F(SyncEngineTest, FullDiskEndsTheSyncWithItsStatusAndTheNextSyncCompletes)
{
    Generate(30);
    KeepOriginal();
    sqlite3* db = fhms_db(handle_.get());
    const std::string full = "pragma max_page_count = " + Column("pragma page_count");
    ASSERT_EQ(sqlite3_exec(db, full.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    RunClientSync("");
    EXPECT_TRUE(Engine().IsIdle());
    std::map<std::string, std::string> status;
    Engine().AddAccountStatus(status);
    EXPECT_EQ(status["sync_error"], "disk_full");

    ASSERT_EQ(sqlite3_exec(db, "pragma max_page_count = 1000000", nullptr, nullptr, nullptr), SQLITE_OK);
    RunClientSync("");
    status.clear();
    Engine().AddAccountStatus(status);
    EXPECT_EQ(status.count("sync_error"), 0u);
    EXPECT_EQ(Compare(), "ok\n");
    EXPECT_EQ(Once(), "ok\n");
}

// ---------------------------------------------------------------------------
// The mail application holds the database while the sync writes: as the
// server's messages arrive, as a folder's commits follow them, or as the
// next folder starts. A write lock, or a read that outlasts the writes so
// that their COMMIT is refused. The step waits, the loop's turns run it
// again on the test clock, and once the lock is gone each message is
// stored exactly once; a lock that outlasts the bound ends the sync as
// refused, and the next sync completes it.

struct BusyBatchCase {
    const char* name;
    const char* holderStatements;   // run by the holder inside its BEGIN EXCLUSIVE
    int triesBeforeRelease;         // tries that meet the lock; -1: never released during the sync
    // The lock is taken as the engine starts this statement; null: before
    // the first request for the server's changes.
    const char* lockAtStatement;
    // ... in this state of the engine only (-1: any) ...
    int lockInState;
    // ... while syncing a folder other than the first (otherwise any).
    bool lockInALaterFolder;
    // The wall clock set by this much as this try is due: the wait for the
    // lock runs its own seconds all the same.
    int wallStepAtTry = 0;
    int64_t wallStepSeconds = 0;
};

// Runs a callback as the connection starts a statement that begins with
// the text given, until the callback says it acted.
class StatementWatch {
public:
    StatementWatch(sqlite3* db, const char* prefix, std::function<bool()> action)
        : db_(db), prefix_(prefix ? prefix : ""), action_(std::move(action))
    {
        if (prefix)
            sqlite3_trace_v2(db_, SQLITE_TRACE_STMT, &StatementWatch::Started, this);
    }
    ~StatementWatch()
    {
        if (!prefix_.empty())
            LtInstallTrace(db_);
    }
    StatementWatch(const StatementWatch&) = delete;
    StatementWatch& operator=(const StatementWatch&) = delete;

private:
    static int Started(unsigned, void* self, void*, void* text)
    {
        StatementWatch* watch = static_cast<StatementWatch*>(self);
        const char* sql = static_cast<const char*>(text);
        if (watch->action_ && sql && strncmp(sql, watch->prefix_.c_str(), watch->prefix_.size()) == 0 &&
            watch->action_())
            watch->action_ = nullptr;
        return 0;
    }

    sqlite3* db_;
    std::string prefix_;
    std::function<bool()> action_;
};

class BusyBatchTest : public SyncEngineTest, public testing::WithParamInterface<BusyBatchCase> {
protected:
    void TearDown() override
    {
        CLtConn::SetLoopRunning(false);
        CPlatformClock::ClearTestTime();
        SyncEngineTest::TearDown();
    }
};

TEST_P(BusyBatchTest, BatchWaitsForTheLockAndIsStoredOnce)
{
    const BusyBatchCase& c = GetParam();
    // Several batches in the folder.
    setenv("KTROVERRIDE_FHCHANGES", "20000", 1);
    Generate(30);
    KeepOriginal();
    CLtConn::SetLoopRunning(true);
    PLATFORMTIME start = {1700000000, 0};
    CPlatformClock::SetTestTime(start);
    const uint64_t failuresBefore = CLtConn::BusyFailures();

    SyncServerPipe server;
    ASSERT_TRUE(server.Start(mailbox_, "", log_));
    std::unique_ptr<SqliteLockHolder> holder;
    bool locked = false;
    auto lock = [&]() {
        holder.reset(new SqliteLockHolder(db_, 0, c.holderStatements));
        locked = holder->Locked();
    };
    int firstFolder = 0;
    StatementWatch watch(fhms_db(handle_.get()), c.lockAtStatement, [&]() {
        const int folder = Engine().GetSyncingFolderId();
        if (firstFolder == 0)
            firstFolder = folder;
        if ((c.lockInState >= 0 && Engine().GetState() != c.lockInState) ||
            (c.lockInALaterFolder && folder == firstFolder))
            return false;
        lock();
        return true;
    });
    int tries = 0;
    std::unique_ptr<FHCommand> command = Engine().StartClientInitSync("");
    int result = !command && Engine().WaitsForDatabase() ? CFhSyncEngine::kServiceLater : 0;
    for (;;) {
        while (result == CFhSyncEngine::kServiceLater && !command) {
            if (holder && tries == c.triesBeforeRelease) {
                ASSERT_TRUE(holder->Release());
                holder.reset();
            }
            ++tries;
            // Each turn finds the retry due.
            CPlatformClock::AdvanceTestTime(CFhSyncEngine::kBusyRetryLongestStepMillis);
            if (tries == c.wallStepAtTry)
                CPlatformClock::StepTestWallClock(c.wallStepSeconds * 1000);
            result = Engine().CheckResponseTimer(command);
        }
        if (!command)
            break;
        if (!locked && !c.lockAtStatement && NameOf(*command) == "ReceiveChangesRequest") {
            lock();
            ASSERT_TRUE(locked);
        }
        ASSERT_TRUE(server.Send(*command));
        std::unique_ptr<FHCommand> in = server.Receive();
        ASSERT_TRUE(in);
        result = Engine().Receive(*in, command);
    }
    server.Finish();
    EXPECT_TRUE(Engine().IsIdle());
    ASSERT_TRUE(locked);
    if (c.triesBeforeRelease >= 0) {
        EXPECT_EQ(tries, c.triesBeforeRelease + 1);
        EXPECT_EQ(CLtConn::BusyFailures(), failuresBefore);
    } else {
        // Tried until the bound, then given up and counted; a turn a second,
        // so the bound's seconds and no more.
        EXPECT_GE(tries, CFhSyncEngine::kBusyRetrySeconds);
        EXPECT_LE(tries, CFhSyncEngine::kBusyRetrySeconds + 1);
        EXPECT_GT(CLtConn::BusyFailures(), failuresBefore);
        ASSERT_TRUE(holder->Release());
        holder.reset();
        RunClientSync("");
    }
    EXPECT_EQ(Compare(), "ok\n");
    EXPECT_EQ(Once(), "ok\n");
    // Each folder's client anchor is the one the server committed last.
    EXPECT_EQ(Column("select group_concat(ID || ':' || CLIENTANCHOR, ' ') from (select ID, CLIENTANCHOR from FOLDERS "
                     "where CLIENTANCHOR not in ('', '<NULL>') order by ID)"),
              Python("-c \"import json; b=json.load(open('" + mailbox_ +
                     "')); print(' '.join('%d:%s' % (f['id'], f['anchor']) for f in sorted(b['folders'], "
                     "key=lambda f: f['id']) if f.get('anchor')), end='')\""));
    // No message was stored twice along the way: the ids handed out are
    // the messages held.
    EXPECT_EQ(Column("select seq from sqlite_sequence where name = 'SITEMS'"), Column("select count(*) from SITEMS"));
}

INSTANTIATE_TEST_SUITE_P(
    Locks, BusyBatchTest,
    testing::Values(BusyBatchCase{"WriteLockHeldAFewSeconds", "", 5, nullptr, -1, false},
                    // The holder's write ends at once; its read keeps a
                    // shared lock, which lets the batch write but not commit.
                    BusyBatchCase{"ReadHeldOverTheCommit", kReadLock, 3, nullptr, -1, false},
                    // The mail application reads what it was told of the
                    // last batch as the folder's client anchor is stored.
                    BusyBatchCase{"ReadHeldOverTheClientAnchor", kReadLock, 2, "UPDATE folders SET clientanchor", -1,
                                  false},
                    // The folder's commits once the server took its keys.
                    BusyBatchCase{"WriteLockOverTheRemovalOfDeletedMessages", "", 2,
                                  "select SITEM from SERVERKEYS where FOLDER = ? and ANSWERED = 0", -1, false},
                    BusyBatchCase{"WriteLockOverTheServerCommit", "", 3,
                                  "delete from SERVERKEYS where FOLDER = ? and (ANSWERED", -1, false},
                    BusyBatchCase{"ReadHeldOverTheFolderSettings", kReadLock, 2, "update FOLDERSETTINGS",
                                  CFhSyncEngine::ST_FOLDER_SENDKEYS, false},
                    // A folder's start, the first and the next.
                    BusyBatchCase{"WriteLockAsTheFirstFolderStarts", "", 2, "update SERVERKEYS set ANSWERED = 0", -1,
                                  false},
                    BusyBatchCase{"WriteLockAsTheNextFolderStarts", "", 3, "update SERVERKEYS set ANSWERED = 0", -1,
                                  true},
                    // The folder's temp anchor, marked whole after a
                    // command and cleared before the folder's commits.
                    BusyBatchCase{"ReadHeldOverTheMarkAfterACommand", kReadLock, 2, "UPDATE folders SET tempanchor",
                                  CFhSyncEngine::ST_FOLDER_RECVCHANGES, false},
                    BusyBatchCase{"WriteLockOverTheMarkBeforeTheFoldersCommits", "", 2,
                                  "UPDATE folders SET tempanchor", CFhSyncEngine::ST_FOLDER_SENDKEYS, false},
                    // The first sync's start request, whose new location
                    // is stored with it, and a later one's.
                    BusyBatchCase{"ReadHeldOverTheNewLocation", kReadLock, 2, "BEGIN TRANSACTION",
                                  CFhSyncEngine::ST_SYNC_START, false},
                    BusyBatchCase{"WriteLockAsTheSyncStarts", "", 3, "select * from FOLDERSETTINGS",
                                  CFhSyncEngine::ST_SYNC_START, false},
                    // The session's account properties and settings.
                    BusyBatchCase{"WriteLockOverTheAccountProperties", "", 2, "delete from ACCOUNTINFOS",
                                  CFhSyncEngine::ST_SYNC_START, false},
                    BusyBatchCase{"ReadHeldOverTheSessionSettings", kReadLock, 2, "update FOLDERSETTINGS",
                                  CFhSyncEngine::ST_SYNC_START, false},
                    BusyBatchCase{"LockOutlastsTheBound", "", -1, nullptr, -1, false},
                    BusyBatchCase{"WriteLockHeldAFewSecondsAcrossAWallClockSetForward", "", 5, nullptr, -1, false, 3,
                                  3 * 3600},
                    BusyBatchCase{"LockOutlastsTheBoundAcrossAWallClockSetBack", "", -1, nullptr, -1, false,
                                  CFhSyncEngine::kBusyRetrySeconds / 2, -3 * 3600}),
    [](const testing::TestParamInfo<BusyBatchCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// A connection dropped while the server's messages arrive, and the request
// whose answer went with it sent again on the next connection: to a gateway
// that kept the session's place, to one that lost it and serves the folder
// from its first batch again, and to one whose answer arrives twice. Each
// message ends on the device once and nothing is added on the gateway.

enum class GatewayAfterCut { KeepsPlace, LosesPlace, AnswersTwice };

struct ResumeCase {
    const char* name;
    GatewayAfterCut gateway;
    bool later;   // the cut falls in a later sync of the inbox, not its first
    // The inbox's request whose answer is lost, and which of its kind.
    const char* request = "ReceiveChangesRequest";
    int cut = 3;
};

class ResumedSessionTest : public SyncEngineTest, public testing::WithParamInterface<ResumeCase> {
protected:
    void TearDown() override
    {
        unsetenv("KTROVERRIDE_FHCHANGES");
        SyncEngineTest::TearDown();
    }

    // Runs a client sync in which the answer to the inbox's cut-th request
    // of the case's kind is lost (or, for AnswersTwice, arrives twice) and
    // the request goes again as the gateway layer resends it.
    void RunCutSync()
    {
        const GatewayAfterCut gateway = GetParam().gateway;
        const std::string request = GetParam().request;
        const int cut = GetParam().cut;
        std::string script;
        if (gateway == GatewayAfterCut::KeepsPlace)
            script = R"({"steps": [{"when": ")" + request + R"(", "count": )" + std::to_string(cut) +
                     R"(, "send": "none"}]})";
        else if (gateway == GatewayAfterCut::LosesPlace)
            script = R"({"steps": [{"when": ")" + request + R"(", "count": )" + std::to_string(cut) +
                     R"(, "send": "close"}]})";
        if (!script.empty())
            WriteFileText(script_, script);
        std::unique_ptr<SyncServerPipe> server(new SyncServerPipe());
        ASSERT_TRUE(server->Start(mailbox_, script.empty() ? "" : script_, log_));
        std::unique_ptr<FHCommand> command = Engine().StartClientInitSync("");
        int asked = 0;
        int exchanged = 0;
        while (command) {
            ASSERT_LT(++exchanged, 500) << "the sync does not end";
            const bool cutHere = NameOf(*command) == request && ++asked == cut;
            ASSERT_TRUE(server->Send(*command));
            if (cutHere && gateway == GatewayAfterCut::KeepsPlace) {
                // Taken, never answered; the same request again is answered.
                ASSERT_TRUE(server->Send(*command));
            } else if (cutHere && gateway == GatewayAfterCut::LosesPlace) {
                // The gateway's session state went with the connection; a
                // new one gets the request again.
                EXPECT_FALSE(server->Receive());
                server->Finish();
                server.reset(new SyncServerPipe());
                ASSERT_TRUE(server->Start(mailbox_, "", log_ + ".after"));
                ASSERT_TRUE(server->Send(*command));
            }
            std::unique_ptr<FHCommand> in = server->Receive();
            ASSERT_TRUE(in);
            std::unique_ptr<FHCommand> response;
            Engine().Receive(*in, response);
            if (cutHere && gateway == GatewayAfterCut::AnswersTwice && response) {
                // The answer again, before the next request went out.
                response.reset();
                Engine().Receive(*in, response);
            }
            command = std::move(response);
        }
        server->Finish();
    }
};

TEST_P(ResumedSessionTest, EveryMessageOnceWhateverTheGatewayKept)
{
    // One server message per batch.
    setenv("KTROVERRIDE_FHCHANGES", "100", 1);
    Generate(12);
    if (GetParam().later) {
        RunClientSync("");
        ASSERT_EQ(Compare(), "ok\n");
        WriteFileText(script_, R"({"steps": [{"when": "start", "edit": {"add": [
            {"folder": 1, "subject": "Neu 1", "from": "s@example.test", "body": "eins\n",
             "attachments": [{"name": "a.bin", "type": "application/octet-stream", "data": "AAAAAAAAAA"}]},
            {"folder": 1, "subject": "Neu 2", "from": "s@example.test", "body": "zwei\n"},
            {"folder": 1, "subject": "Neu 3", "from": "s@example.test", "body": "drei\n"},
            {"folder": 1, "subject": "Neu 4", "from": "s@example.test", "body": "vier\n"}]}}]})");
        // The gateway takes them at once, so the kept mailbox holds them.
        SyncServerPipe server;
        ASSERT_TRUE(server.Start(mailbox_, script_, log_));
        server.Finish();
    }
    KeepOriginal();
    RunCutSync();
    if (!Engine().IsIdle())
        Engine().EndSync();
    // A gateway that lost the session has nothing the added keys could
    // name and refuses them: the next sync levels both sides.
    if (std::string(GetParam().request) == "SendAddedKeysRequest")
        RunClientSync("");
    EXPECT_EQ(Compare(), "ok\n");
    EXPECT_EQ(Once(), "ok\n");
    EXPECT_EQ(Python(std::string(CORVANE_ENGINE_CHECK) + " attachments '" + db_ + "' '" + Home() + "'"), "ok\n");
    // No message was stored twice along the way, not even for a while.
    EXPECT_EQ(Column("select seq from sqlite_sequence where name = 'SITEMS'"), Column("select count(*) from SITEMS"));

    // A quiet sync after it changes nothing.
    RunClientSync("");
    EXPECT_EQ(Compare(), "ok\n");
    EXPECT_EQ(Once(), "ok\n");
}

const ResumeCase kResumeCases[] = {
    {"FirstSyncGatewayKeepsPlace", GatewayAfterCut::KeepsPlace, false},
    {"FirstSyncGatewayLosesPlace", GatewayAfterCut::LosesPlace, false},
    {"FirstSyncAnswerArrivesTwice", GatewayAfterCut::AnswersTwice, false},
    {"LaterSyncGatewayKeepsPlace", GatewayAfterCut::KeepsPlace, true},
    {"LaterSyncGatewayLosesPlace", GatewayAfterCut::LosesPlace, true},
    {"LaterSyncAnswerArrivesTwice", GatewayAfterCut::AnswersTwice, true},
    {"FirstSyncKeysReachAGatewayThatLostTheSession", GatewayAfterCut::LosesPlace, false, "SendAddedKeysRequest", 1},
    {"LaterSyncKeysReachAGatewayThatLostTheSession", GatewayAfterCut::LosesPlace, true, "SendAddedKeysRequest", 1},
};

INSTANTIATE_TEST_SUITE_P(CutWhileServerChangesArrive, ResumedSessionTest, testing::ValuesIn(kResumeCases),
                         [](const testing::TestParamInfo<ResumeCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// The server deletes messages the device holds from a first sync whose
// commit it refused: they were never the device's by the server's word, so
// the next sync that the server commits takes them off the device.

struct RefusedCommitCase {
    const char* name;
    const char* send;   // what the simulator answers the added keys with
    // The device then runs the previous release, which held the items
    // without the round they came in, and is upgraded at its next start.
    bool heldByThePreviousRelease = false;
};

class ServerDeletesHeldTest : public SyncEngineTest, public testing::WithParamInterface<RefusedCommitCase> {};

TEST_P(ServerDeletesHeldTest, MessageDeletedBeforeItsCommitLeavesTheDevice)
{
    Generate(10);
    RunClientSync("", std::string(R"({"steps": [{"when": "SendAddedKeysRequest", "count": 1, "send": )") +
                          GetParam().send + "}]}");
    if (!Engine().IsIdle())
        Engine().EndSync();
    ASSERT_EQ(Column("select count(*) from SITEMS where FOLDER = 1"),
              Python("-c \"import json; b=json.load(open('" + mailbox_ +
                     "')); print(len([m for m in b['messages'] if m['folder'] == 1]), end='')\""));
    const std::string gone = Python("-c \"import json; b=json.load(open('" + mailbox_ +
                                    "')); print(json.dumps([m['server_key'] for m in b['messages'] "
                                    "if m['folder'] == 1][1:4]), end='')\"");
    const std::string subjects = Python("-c \"import json; b=json.load(open('" + mailbox_ +
                                        "')); q=chr(39); print(','.join(q + m.get('subject', '').replace(q, 2 * q) + q for m in "
                                        "[m for m in b['messages'] if m['folder'] == 1][1:4]), end='')\"");
    const std::string countGone = "select count(*) from MAILFIELDS where emlSubject in (" + subjects + ")";
    ASSERT_EQ(Column(countGone), "3");
    if (GetParam().heldByThePreviousRelease) {
        ASSERT_NE(Column("select count(*) from SERVERKEYS"), "0");
        HoldAsThePreviousRelease();
        StartAsTheDaemonDoes();
    }

    RunClientSync("", R"({"steps": [{"when": "start", "edit": {"delete": )" + gone + "}}]}");
    EXPECT_EQ(Column(countGone), "0");
    RunClientSync("");
    EXPECT_EQ(Column(countGone), "0");
    EXPECT_EQ(Compare(), "ok\n");
    EXPECT_EQ(Python(std::string(CORVANE_ENGINE_CHECK) + " attachments '" + db_ + "' '" + Home() + "'"), "ok\n");
}

const RefusedCommitCase kRefusedCommitCases[] = {
    {"SessionEnded", R"("close")"},
    {"StatusInPlaceOfTheAnswer", R"({"error": {"code": 7}})"},
    {"SessionEndedThenUpgraded", R"("close")", true},
    {"StatusInPlaceOfTheAnswerThenUpgraded", R"({"error": {"code": 7}})", true},
};

INSTANTIATE_TEST_SUITE_P(CommitRefused, ServerDeletesHeldTest, testing::ValuesIn(kRefusedCommitCases),
                         [](const testing::TestParamInfo<RefusedCommitCase>& info) { return info.param.name; });

// A database of a daemon from before the held keys had their anchors, and
// before bodies replaced in a transaction were recorded: checked at start as
// the daemon does, then synced, cut before the server took the added keys
// (so items are held under the later columns) and synced again with a body
// the server changed (so a replaced body is recorded) once the server has
// all the device's keys.
TEST_F(SyncEngineTest, AnOlderDatabaseIsUpgradedOnceAtStartAndSyncs)
{
    handle_.reset();
    conn_.reset();
    unlink(db_.c_str());
    ASSERT_TRUE(RunSqliteCli(db_, {".read " CORVANE_EMAIL2_SQL, "drop table SERVERKEYS", "drop table KEPTBODIES",
                                   "create table SERVERKEYS (SITEM INTEGER PRIMARY KEY, FOLDER INTEGER NOT NULL, "
                                   "SKEY TEXT NOT NULL)",
                                   "insert into FOLDERS(ID, NAME, FTYPE) values (1, 'Inbox', 6), (2, 'Outbox', 6), "
                                   "(5, 'Sent Items', 6), (6, 'Deleted Items', 6)",
                                   "insert into FOLDERSETTINGS(FOLDER, SKEY, VALUE) values (5, 'Active', '1'), "
                                   "(6, 'Active', '1')"})
                    .ok);
    auto start = [this]() { StartAsTheDaemonDoes(); };
    const std::string schemaOf = "select type, name, sql from sqlite_master order by type, name";
    start();
    ASSERT_NE(handle_, nullptr);
    const std::string upgraded = Sql(schemaOf);
    EXPECT_NE(upgraded.find("ANSWERED"), std::string::npos) << upgraded;
    EXPECT_NE(upgraded.find("KEPTBODIES"), std::string::npos) << upgraded;

    Generate(10);
    RunClientSync("", R"({"steps": [{"when": "SendAddedKeysRequest", "count": 1, "send": "close"}]})");
    if (!Engine().IsIdle())
        Engine().EndSync();
    EXPECT_NE(Sql("select count(*) from SERVERKEYS where ANCHOR is not null"), "0");
    RunClientSync("");
    EXPECT_EQ(Compare(), "ok\n");
    const std::string changed = Python("-c \"import json; b=json.load(open('" + mailbox_ +
                                       "')); print([m['server_key'] for m in b['messages'] if m['folder'] == 1][0], "
                                       "end='')\"");
    RunClientSync("", R"({"steps": [{"when": "start", "edit": {"update": [{"server_key": ")" + changed +
                          R"(", "body": "Neuer Text\n"}]}}]})");
    EXPECT_EQ(Compare(), "ok\n");
    EXPECT_NE(Sql("select count(*) from KEPTBODIES"), "0");
    // Nothing of the schema changes on the way of a sync, nor at the next
    // start.
    EXPECT_EQ(Sql(schemaOf), upgraded);
    start();
    EXPECT_EQ(Sql(schemaOf), upgraded);
    EXPECT_EQ(Compare(), "ok\n");
}
