// The framework object over a real mail database and a private bus, with
// the scripted gateway and doubles of the e-mail service and account
// provisioning: start and stop, hibernation, reconfiguration, the status,
// the gateway's questions and errors.
#include <gtest/gtest.h>

#include <glib.h>
#include <pthread.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ByteVectorStreams.h"
#include "CDbAdmin.h"
#include "CLtConn.h"
#include "CLtException.h"
#include "CLtStmt.h"
#include "CQXMSettings.h"
#include "CommonPlugIn.h"
#include "ConnectionNotifications.h"
#include "DevicePath.h"
#include "FWGlobalSessionInfo.h"
#include "FWLogger.h"
#include "FreeSpace.h"
#include "FhServiceInterface.h"
#include "FileText.h"
#include "GLogCapture.h"
#include "LtHomeVfs.h"
#include "PeerProcess.h"
#include "PlatformClock.h"
#include "PlatformBus.h"
#include "QXMFramework.h"
#include "QXMHeartbeat.h"
#include "QXMOnlineServicesInterface.h"
#include "QXMProfilePlugin.h"
#include "QXMUtils.h"
#include "DeviceDataPlugIn.h"
#include "ScriptedGateway.h"
#include "SqliteCli.h"
#include "SqliteLockHolder.h"
#include "StringPair.h"
#include "TestDeadline.h"
#include "StringPtr.h"
#include "Time.h"
#include "iphb.h"

namespace {

const SettingID kServerUrl = 0x22000001;
const SettingID kUserName = 0x42000050;
const SettingID kPassword = 0x42600070;
const SettingID kDummyPassword = 0x42000028;
const SettingID kDummyPasswordMarker = 0x480000A0;
const SettingID kLogLevel = 0x01000013;

// A gateway plug-in of account provisioning: only its id matters here.
class BarePlugIn : public CFWPlugInInterface {
public:
    explicit BarePlugIn(MGServiceID id) : m_Id(id) {}
    MGServiceID GetServiceID() override { return m_Id; }
    void SetMGPlugInCoupler(CMGPlugInCoupler*) override {}
    DSRETURN StartSession(CMGGlobalSessionCoupler*, CMGSessionCoupler*) override { return 0; }
    void SessionEnded(CMGGlobalSessionCoupler*, CMGSessionCoupler*) override {}
    DSRESULT Receive(CMGGlobalSessionCoupler*, CMGSessionCoupler*, CMGInputStream*, bool) override { return 0; }
    DSRESULT SessionError(CMGGlobalSessionCoupler*, CMGSessionCoupler*, DSRETURN reason) override { return reason; }

private:
    MGServiceID m_Id;
};

struct OnlineServicesScript {
    std::string m_User;
    std::string m_Password;
    bool m_HasCredentials = false;
    std::vector<DSRESULT> m_EndedSetups;
    // Runs inside each work pass (the framework's worker step).
    std::function<void()> m_OnWork;
};

class OnlineServicesDouble : public CQXMOnlineServicesInterface {
public:
    OnlineServicesDouble(CQXMFramework& framework, OnlineServicesScript& script)
        : m_Framework(framework), m_Script(script), m_First(5141), m_Second(6165)
    {
    }
    DSRESULT RegisterPlugIns() override
    {
        DSRESULT result = m_Framework.RegisterPlugIn(m_First);
        return result != 0 ? result : m_Framework.RegisterPlugIn(m_Second);
    }
    DSRESULT UnregisterPlugIns() override
    {
        DSRESULT result = m_Framework.UnregisterPlugIn(m_First);
        return result != 0 ? result : m_Framework.UnregisterPlugIn(m_Second);
    }
    CODSRemoteReceiver* GetUITranslator() override { return nullptr; }
    bool TakeUserNamePassword(std::string& user, std::string& password) override
    {
        if (!m_Script.m_HasCredentials)
            return false;
        user = m_Script.m_User;
        password = m_Script.m_Password;
        m_Script.m_HasCredentials = false;
        return true;
    }
    void SetGlobalSessionInfo(CFWGlobalSessionInfo&) override {}
    void EndSync(CFWGlobalSessionInfo&) override {}
    void EndSetup(DSRESULT code) override { m_Script.m_EndedSetups.push_back(code); }
    void UpdateSetup(int32_t) override
    {
        if (m_Script.m_OnWork)
            m_Script.m_OnWork();
    }

private:
    CQXMFramework& m_Framework;
    OnlineServicesScript& m_Script;
    BarePlugIn m_First;
    BarePlugIn m_Second;
};

struct FhServiceScript {
    int m_Resets = 0;
    int m_StoresReplaced = 0;
    bool m_HasSettings = false;
    std::vector<std::string> m_Attachments;
    std::map<std::string, std::string> m_SyncResult;
    // The e-mail service is still at work on the sync.
    bool m_AtWork = false;
};

class MailPlugIn : public CCommonPlugIn {
public:
    explicit MailPlugIn(FhServiceScript& script) : CCommonPlugIn(1026), m_Script(script) {}
    DSRESULT Receive(CMGGlobalSessionCoupler*, CMGSessionCoupler*, CMGInputStream*, bool) override { return 0; }
    void SessionEnded(CMGGlobalSessionCoupler*, CMGSessionCoupler*) override {}
    bool NeedsService(CFWGlobalSessionInfo&) override { return true; }
    bool IsServiceDone(CFWGlobalSessionInfo&) override { return false; }
    DSRESULT Service(CFWGlobalSessionInfo&) override { return 0; }
    DSRESULT EndService(CFWGlobalSessionInfo& record) override { return EndPart(record); }
    DSRESULT StartService(CFWGlobalSessionInfo&) override { return 0; }
    DSRESULT InitializeSync(CFWGlobalSessionInfo&) override { return 0; }
    DSRESULT FinalizeSync(CFWGlobalSessionInfo& record) override { return EndPart(record); }

private:
    // As the e-mail plug-in's: a sync whose service is still at work when
    // its part ends fell short, and its record and result say so.
    DSRESULT EndPart(CFWGlobalSessionInfo& record)
    {
        if (!m_Script.m_AtWork)
            return 0;
        m_Script.m_AtWork = false;
        record.SetError(FH_SERVERREFUSED);
        m_Script.m_SyncResult["sync_error"] = "server_refused";
        return FH_SERVERREFUSED;
    }

    FhServiceScript& m_Script;
};

class FhServiceDouble : public CFhServiceInterface {
public:
    explicit FhServiceDouble(FhServiceScript& script) : m_Script(script) {}
    CFhRemoteMethods* GetRequests() override { return nullptr; }
    void SetSettings(CSettingsInterface* server, CSettingsInterface*) override { m_Script.m_HasSettings = server; }
    void OpenAttachment(const char* text) override { m_Script.m_Attachments.push_back(text); }
    // As the e-mail service does, with the failure it holds until its next
    // sync starts.
    void GetAccountStatus(std::map<std::string, std::string>& status) override
    {
        status["account_valid"] = "1";
        GetSyncResult(status);
    }
    void GetSyncResult(std::map<std::string, std::string>& result) override
    {
        result.insert(m_Script.m_SyncResult.begin(), m_Script.m_SyncResult.end());
    }
    void Reset() override { ++m_Script.m_Resets; }
    void MailStoreReplaced() override { ++m_Script.m_StoresReplaced; }
    void SetLogLevel(int, bool) override {}
    void SetLogger(CSimpleLogger*) override {}
    CCommonPlugIn* CreatePlugIn(CQXMFramework&) override { return new MailPlugIn(m_Script); }

private:
    FhServiceScript& m_Script;
};

OnlineServicesScript* g_OnlineScript = nullptr;
FhServiceScript* g_FhScript = nullptr;

CQXMOnlineServicesInterface* MakeOnlineServices(CQXMFramework& framework, COnDeviceSetupDbusSender&)
{
    return new OnlineServicesDouble(framework, *g_OnlineScript);
}

CFhServiceInterface* MakeFhService()
{
    return new FhServiceDouble(*g_FhScript);
}

// The texts of the framework's log lines ("FW: " and a time stamp cut off).
std::vector<std::string> FrameworkLines(const GLogCapture& capture)
{
    std::vector<std::string> lines;
    for (const GLogCapture::Line& line : capture.Lines()) {
        if (line.text.compare(0, 4, "FW: ") != 0)
            continue;
        size_t tab = line.text.find('\t');
        lines.push_back(tab == std::string::npos ? line.text : line.text.substr(tab + 1));
    }
    return lines;
}

bool Logged(const GLogCapture& capture, const std::string& text)
{
    for (const std::string& line : FrameworkLines(capture))
        if (line == text)
            return true;
    return false;
}

// Whether the texts were logged in this order (others may come between).
bool LoggedInOrder(const GLogCapture& capture, const std::vector<std::string>& texts)
{
    size_t next = 0;
    for (const std::string& line : FrameworkLines(capture))
        if (next < texts.size() && line == texts[next])
            ++next;
    return next == texts.size();
}

bool Exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

class QXMFrameworkTest : public testing::Test {
protected:
    void SetUp() override
    {
        // A fresh device: what an earlier case of the process left in the
        // daemon home (the delayed syncs a failed sync left waiting for its
        // retry, a damaged file kept aside, the marks of a remake), the
        // remake it made and the damage its connection met and left to a
        // next turn belong to another database.
        RemoveTestTree(DevicePath("/home/user/.corvaned"));
        CDbAdmin::ForgetRemake();
        CLtConn::ForgetDamage();
        g_mkdir_with_parents(DevicePath("/home/user/.corvaned").c_str(), 0700);
        g_mkdir_with_parents(DevicePath("/etc").c_str(), 0700);
        // Where a database reset takes its schema from.
        g_mkdir_with_parents(DevicePath("/usr/share/corvane").c_str(), 0755);
        WriteFileText(DevicePath("/usr/share/corvane/email2.sql"), ReadFileText(CORVANE_EMAIL2_SQL));
        SqliteCliResult created = RunSqliteCli(m_Db, {".read " CORVANE_EMAIL2_SQL});
        ASSERT_TRUE(created.ok) << created.errors;
        m_Connection = std::make_unique<CLtConn>(m_Db);
        g_OnlineScript = &m_Online;
        g_FhScript = &m_Fh;
        CQXMFramework::s_CreateOnlineServices = &MakeOnlineServices;
        CQXMFramework::s_CreateFhService = &MakeFhService;
        CMobileGatewayCore::Install(&m_Gateway);
        iphb_test_set_available(1);
    }
    void TearDown() override
    {
        Stop();
        LtSetReadFaultTrigger(nullptr);
        CPlatformClock::ClearTestTime();
        CLtConn::SetLoopRunning(false);
        CMobileGatewayCore::Install(nullptr);
        CQXMFramework::s_CreateOnlineServices = nullptr;
        CQXMFramework::s_CreateFhService = nullptr;
        CDbAdmin::ReleaseMailStore();
        CDbAdmin::s_BeforeMailFileRemoved = nullptr;
        CDbAdmin::s_RestMarker.clear();
        CDbAdmin::EndMailFileSweep();
        m_Connection.reset();
        m_Bus.Stop();
    }

    void WriteIni(const std::string& lines) { WriteFileText(CQXMSettings::IniFilePath(), "[Server]\n" + lines); }

    bool Start(const std::string& ini = "username=tester\nurl=gw.example\n", bool stayAlive = false)
    {
        WriteIni(ini);
        if (m_Bus.Address().empty()) {
            EXPECT_TRUE(m_Bus.Start(false));
        }
        m_Framework = new CQXMFramework();
        m_Framework->IncrementReferenceCount();
        m_Framework->SetStayAlive(stayAlive);
        return m_Framework->Initialize();
    }
    void Stop()
    {
        if (!m_Framework)
            return;
        m_Framework->Terminate();
        ReleaseReference(m_Framework);
        m_Framework = nullptr;
    }

    CSettingsInterface& Server() { return *m_Framework->GetServerSettings(); }
    // The status's fwerror and its name.
    std::string FwError()
    {
        std::map<std::string, std::string> status;
        m_Framework->GetStatus(status);
        return status["fwerror"] + " " + status["fwerror_name"];
    }
    std::string Text(SettingID id)
    {
        CMGString<char>* value = nullptr;
        Server().GetSetting(id, value);
        std::string text = value && CMGStringPtr<char>(*value).GetPointer() ? CMGStringPtr<char>(*value).GetPointer()
                                                                             : "<none>";
        delete value;
        return text;
    }
    void SetText(SettingID id, const char* text)
    {
        CMGString<char> value(text);
        Server().SetSetting(id, &value);
    }

    const std::string m_Db = CDbAdmin::DefaultDatabase();
    const std::string m_Marker = DevicePath("/home/user/.corvaned/disabled");
    const std::string m_OwedMarker = DevicePath("/home/user/.corvaned/needs_sync");
    std::unique_ptr<CLtConn> m_Connection;
    PlatformBus m_Bus;
    ScriptedGateway m_Gateway;
    OnlineServicesScript m_Online;
    FhServiceScript m_Fh;
    CQXMFramework* m_Framework = nullptr;
};

TEST_F(QXMFrameworkTest, StartsRegistersAndStopsInOrder)
{
    GLogCapture capture;
    ASSERT_TRUE(Start());
    EXPECT_TRUE(LoggedInOrder(capture, {"Start QXM", "UpdateHibernation: has user - not hibernating", "Initialized"}));
    EXPECT_FALSE(m_Framework->IsHibernating());
    EXPECT_TRUE(m_Fh.m_HasSettings);
    EXPECT_NE(m_Framework->GetDbus(), nullptr);
    EXPECT_TRUE(QXMHeartbeat::IsActive());
    // Account provisioning's two plug-ins go first, then the framework's own:
    // the profile, the device data, then the e-mail plug-in.
    EXPECT_EQ(m_Gateway.m_Calls,
              (std::vector<std::string>{"Start", "RegisterFramework", "RegisterPlugIn 5141", "RegisterPlugIn 6165",
                                        "RegisterPlugIn 1801", "RegisterPlugIn 1818", "RegisterPlugIn 1026"}));
    m_Gateway.m_Calls.clear();
    Stop();
    EXPECT_TRUE(LoggedInOrder(capture, {"Initialized", "Terminating", "QXMFW-"}));
    EXPECT_FALSE(m_Fh.m_HasSettings);
    EXPECT_EQ(m_Gateway.m_Calls,
              (std::vector<std::string>{"UnregisterPlugIn 5141", "UnregisterPlugIn 6165", "UnregisterPlugIn 1801",
                                        "UnregisterPlugIn 1818", "UnregisterPlugIn 1026", "UnregisterFramework",
                                        "Stop"}));
}

TEST_F(QXMFrameworkTest, WithoutTheBusInitializeFailsAndKeepsNothing)
{
    // No bus is started at the process's bus address. Naming another one
    // would outlast the case: the D-Bus library keeps the first address it
    // reads for the process.
    WriteIni("username=tester\n");
    GLogCapture capture;
    m_Framework = new CQXMFramework();
    m_Framework->IncrementReferenceCount();
    EXPECT_FALSE(m_Framework->Initialize());
    EXPECT_TRUE(Logged(capture, "Dbus failed"));
    EXPECT_EQ(m_Framework->GetDbus(), nullptr);
    EXPECT_EQ(m_Framework->GetServerSettings(), nullptr);
    EXPECT_EQ(m_Gateway.CountCalls("RegisterFramework"), 0u);
}

TEST_F(QXMFrameworkTest, RefusedRegistrationFailsInitialize)
{
    m_Gateway.m_RegisterResult = MG2_FWALREADYREGISTERED;
    GLogCapture capture;
    EXPECT_FALSE(Start());
    EXPECT_TRUE(Logged(capture, "Failed to initialize with error of 2101"));
    EXPECT_EQ(m_Framework->GetDbus(), nullptr);
}

TEST_F(QXMFrameworkTest, WithoutAUserItHibernatesAndQuits)
{
    GLogCapture capture;
    ASSERT_TRUE(Start("url=gw.example\n"));
    EXPECT_TRUE(m_Framework->IsHibernating());
    EXPECT_TRUE(Exists(m_Marker));
    EXPECT_TRUE(m_Framework->IsQuitRequested());
    EXPECT_TRUE(LoggedInOrder(capture, {"UpdateHibernation: no user - need to hibernate", "Hibernating - start",
                                        "Start reset", "ResetFH", "Reload defaults", "Hibernating - done",
                                        "Killing corvaned", "Initialized but hibernating"}));
    EXPECT_GE(m_Fh.m_Resets, 1);
    EXPECT_EQ(m_Online.m_EndedSetups, (std::vector<DSRESULT>{0x2008}));
}

// A link put in the disabled marker's place is not followed: the file it
// points to outside the home is not truncated.
TEST_F(QXMFrameworkTest, HibernationDoesNotWriteThroughALinkAtItsMarker)
{
    const std::string victim = DevicePath("/tmp/victim");
    g_mkdir_with_parents(DevicePath("/tmp").c_str(), 0700);
    WriteFileText(victim, "secret");
    unlink(m_Marker.c_str());
    ASSERT_EQ(symlink(victim.c_str(), m_Marker.c_str()), 0);
    ASSERT_TRUE(Start("url=gw.example\n", true));
    EXPECT_TRUE(m_Framework->IsHibernating());
    EXPECT_EQ(ReadFileText(victim), "secret");
}

TEST_F(QXMFrameworkTest, StayingAliveASecondPlainHibernateStillQuits)
{
    ASSERT_TRUE(Start("url=gw.example\n", true));
    EXPECT_TRUE(m_Framework->IsHibernating());
    EXPECT_FALSE(m_Framework->IsQuitRequested());
    GLogCapture capture;
    m_Framework->Hibernate(true, false);
    EXPECT_FALSE(m_Framework->IsQuitRequested());
    m_Framework->Hibernate(false, false);
    EXPECT_TRUE(Logged(capture, "Hibernating - already"));
    EXPECT_TRUE(m_Framework->IsQuitRequested());
}

TEST_F(QXMFrameworkTest, UserNameEndsHibernationAndReregisters)
{
    ASSERT_TRUE(Start("url=gw.example\n", true));
    ASSERT_TRUE(Exists(m_Marker));
    GLogCapture capture;
    SetText(kUserName, "tester");
    EXPECT_FALSE(m_Framework->IsHibernating());
    EXPECT_FALSE(Exists(m_Marker));
    EXPECT_TRUE(LoggedInOrder(capture, {"ResetFH", "UpdateHibernation: has user - stop hibernating",
                                        "Stop hibernating - start", "Begin Reregistration",
                                        "Stop hibernating - done"}));
    EXPECT_TRUE(m_Framework->IsReregistrationPending());

    // The next pump turn registers again and asks for a ready sync.
    m_Gateway.m_Calls.clear();
    m_Framework->DoPendingWork();
    EXPECT_FALSE(m_Framework->IsReregistrationPending());
    EXPECT_EQ(m_Gateway.CountCalls("UnregisterFramework"), 1u);
    EXPECT_EQ(m_Gateway.CountCalls("RegisterFramework"), 1u);
    EXPECT_EQ(m_Framework->GetPendingSyncCount(), 1u);
}

// Hibernate from the bus with the configuration file naming the account:
// the file's account, read into the new database, ends the rest neither then
// nor at the next start, which rests (and quits at once without -a). The
// account set up again over the bus, the very same one, ends it and takes
// the marker away, so the next start serves. Before, the next start signed
// on with the marker standing, and the account set again left the marker.
TEST_F(QXMFrameworkTest, OnlyTheAccountSetUpAgainEndsARest)
{
    const std::string ini = "username=tester\nurl=gw.example\n";
    ASSERT_TRUE(Start(ini, true));
    m_Framework->Hibernate(false, true);
    ASSERT_TRUE(m_Framework->IsHibernating());
    ASSERT_EQ(Text(kUserName), "tester");
    Stop();

    GLogCapture capture;
    ASSERT_TRUE(Start(ini));
    EXPECT_TRUE(m_Framework->IsHibernating());
    EXPECT_TRUE(m_Framework->IsQuitRequested());
    EXPECT_TRUE(Exists(m_Marker));
    EXPECT_TRUE(Logged(capture, "Initialized but hibernating"));
    Stop();

    ASSERT_TRUE(Start(ini, true));
    ASSERT_TRUE(m_Framework->IsHibernating());
    EXPECT_FALSE(m_Framework->IsQuitRequested());
    EXPECT_TRUE(m_Framework->Reconfigure({{"SERVER_USERNAME", "tester"}}).empty());
    EXPECT_FALSE(m_Framework->IsHibernating());
    EXPECT_FALSE(Exists(m_Marker));
    EXPECT_TRUE(m_Framework->IsReregistrationPending());
    Stop();

    ASSERT_TRUE(Start(ini));
    EXPECT_FALSE(m_Framework->IsHibernating());
    EXPECT_FALSE(m_Framework->IsQuitRequested());
}

// The status calls the device configured once its account is registered:
// not while it waits for one, nor while the account just stored registers.
TEST_F(QXMFrameworkTest, ConfiguredOnlyOnceTheAccountIsRegistered)
{
    auto configured = [this] {
        std::map<std::string, std::string> status;
        m_Framework->GetStatus(status);
        return status.count("configured") ? status["configured"] : "<none>";
    };
    ASSERT_TRUE(Start("url=gw.example\n", true));
    EXPECT_EQ(configured(), "<none>");
    SetText(kUserName, "tester");
    ASSERT_TRUE(m_Framework->IsReregistrationPending());
    EXPECT_EQ(configured(), "<none>");
    m_Framework->DoPendingWork();
    ASSERT_FALSE(m_Framework->IsReregistrationPending());
    EXPECT_EQ(configured(), "1");
}

// The wizard sets the account up while another process reads the database
// for longer than a write waits: each value is stored or named as not
// stored, the device is not configured by an account a restart would not
// find, and the same values sent again are stored.
TEST_F(QXMFrameworkTest, ReconfigureUnderAReaderNamesWhatWasNotStoredAndAResendStoresIt)
{
    auto configured = [this] {
        m_Framework->DoPendingWork();
        std::map<std::string, std::string> status;
        m_Framework->GetStatus(status);
        return status.count("configured") ? status["configured"] : "<none>";
    };
    auto stored = [this](const char* key) {
        const std::string query =
            std::string(key) == "SERVER_USERNAME" ? "select VALUE from QXMSYSTEMSETTINGS where IKEY = 33554447"
            : std::string(key) == "SERVER_URL"    ? "select VALUE from QXMSYSTEMSETTINGS where IKEY = 33554446"
                                                  : "select count(*) from QXMUSERSERVERSETTINGS where IKEY = 1113587824";
        const std::string found = SqliteQuery(m_Db, query);
        return found != "" && found != "0";
    };
    const std::map<std::string, std::string> account = {
        {"SERVER_USERNAME", "tester"}, {"SERVER_PASSWORD", "secret12"}, {"SERVER_URL", "gw2.example"}};
    ASSERT_TRUE(Start("", true));
    ASSERT_EQ(configured(), "<none>");
    CLtConn::SetLoopRunning(true);
    std::vector<std::string> unstored;
    {
        SqliteLockHolder reader(m_Db, 0, "", SqliteLockHolder::Hold::Read);
        ASSERT_TRUE(reader.Locked());
        unstored = m_Framework->Reconfigure(account);
        EXPECT_TRUE(reader.Release());
    }
    for (const auto& value : account)
        EXPECT_NE(std::count(unstored.begin(), unstored.end(), value.first), stored(value.first.c_str()))
            << value.first;
    if (!stored("SERVER_USERNAME")) {
        EXPECT_EQ(configured(), "<none>");
    }

    EXPECT_TRUE(m_Framework->Reconfigure(account).empty());
    for (const auto& value : account)
        EXPECT_TRUE(stored(value.first.c_str())) << value.first;
    EXPECT_EQ(SqliteQuery(m_Db, "select VALUE from QXMSYSTEMSETTINGS where IKEY = 33554447"), "tester");
    EXPECT_EQ(Text(kPassword), "secret12");
    EXPECT_EQ(configured(), "1");
}

// The pump's turns from the one that takes up damage met, or a removed
// account's reset, to the one that has the second look's verdict: the look
// reads the file off the loop.
void TurnWhileTheFileIsLookedAt(CQXMFramework& framework)
{
    const gint64 deadline = g_get_monotonic_time() + static_cast<gint64>(kOutcomeDeadlineMs) * 1000;
    framework.DoPendingWork();
    while ((CLtConn::DamageSeen() || framework.ResetAwaitsLook()) && g_get_monotonic_time() < deadline) {
        g_usleep(1000);
        framework.DoPendingWork();
    }
}

TEST_F(QXMFrameworkTest, EmptyUserNameHibernatesWithAFreshDatabase)
{
    // The configuration file names no user, so none comes back from it.
    ASSERT_TRUE(Start("url=gw.example\n", true));
    SetText(kUserName, "tester");
    ASSERT_FALSE(m_Framework->IsHibernating());
    SqliteQuery(m_Db, "CREATE TABLE leftover(x)");
    GLogCapture capture;
    m_Framework->Reconfigure({{"SERVER_USERNAME", ""}});
    TurnWhileTheFileIsLookedAt(*m_Framework);
    EXPECT_EQ(Text(kUserName), "<none>");
    EXPECT_TRUE(m_Framework->IsHibernating());
    EXPECT_TRUE(LoggedInOrder(capture, {"UpdateHibernation: no user - need to hibernate", "Start reset",
                                        "Recreating the mail database: the account has no user"}));
    EXPECT_EQ(SqliteQuery(m_Db, "SELECT count(*) FROM sqlite_master WHERE name='leftover'"), "0");
}

// Reads of the file held on every thread but the test's: a look at a file
// too large to read through within its bound.
struct SlowFile {
    static bool s_Slow;
    static pthread_t s_Test;
    static void Hold()
    {
        const gint64 end = g_get_monotonic_time() + static_cast<gint64>(kOutcomeDeadlineMs) * 1000;
        while (__atomic_load_n(&s_Slow, __ATOMIC_SEQ_CST) && !pthread_equal(pthread_self(), s_Test) &&
               g_get_monotonic_time() < end)
            g_usleep(1000);
    }
};
bool SlowFile::s_Slow = false;
pthread_t SlowFile::s_Test;

// The account removed while the file cannot be checked in time: the daemon
// rests all the same (nothing more is done for the account that went), and
// only the mail waits for a start whose check finds the file sound.
TEST_F(QXMFrameworkTest, AnAccountRemovedWhileTheFileCannotBeCheckedRestsAndKeepsTheMail)
{
    ASSERT_TRUE(Start("url=gw.example\n", true));
    SetText(kUserName, "tester");
    ASSERT_FALSE(m_Framework->IsHibernating());
    SqliteQuery(m_Db, "CREATE TABLE leftover(x)");
    CPlatformClock::SetTestTime(PLATFORMTIME{1700000000, 0});
    SlowFile::s_Test = pthread_self();
    __atomic_store_n(&SlowFile::s_Slow, true, __ATOMIC_SEQ_CST);
    LtSetReadHook(&SlowFile::Hold);
    std::string why;
    ASSERT_EQ(CLtConn::Instance()->LookAgain(why), CLtConn::Verdict::Pending);
    CPlatformClock::AdvanceTestTime(CLtConn::kLookAgainMillis);
    ASSERT_EQ(CLtConn::Instance()->LookAgain(why), CLtConn::Verdict::Unknown);
    __atomic_store_n(&SlowFile::s_Slow, false, __ATOMIC_SEQ_CST);
    LtSetReadHook(nullptr);

    const int resets = m_Fh.m_Resets;
    m_Framework->Reconfigure({{"SERVER_USERNAME", ""}});
    CPlatformClock::ClearTestTime();
    EXPECT_TRUE(m_Framework->IsHibernating());
    EXPECT_EQ(SqliteQuery(m_Db, "SELECT count(*) FROM sqlite_master WHERE name='leftover'"), "1");
    EXPECT_EQ(m_Fh.m_Resets - resets, 0) << "the mail data was cleared";
    EXPECT_TRUE(CDbAdmin::WholeCheckOwed(m_Db));
}

// The daemon killed while the look at the file that a removal asked for
// runs: the removal is marked already, so the next start takes the rows that
// still name the account for no lost write (no remake, no name taken back
// from them) and rests, the mail kept.
TEST_F(QXMFrameworkTest, AKillWhileARemovalsLookRunsLeavesTheAccountRemoved)
{
    CDbAdmin::s_RestMarker = m_Marker;
    ASSERT_TRUE(Start("url=gw.example\n", true));
    SetText(kUserName, "tester");
    ASSERT_FALSE(m_Framework->IsHibernating());
    ASSERT_TRUE(RunSqliteCli(m_Db, {"insert into FOLDERS (ID, NAME, FTYPE) values (1, 'Inbox', 6)",
                                    "insert into SITEMS (ID, FOLDER) values (1, 1)",
                                    "insert into MAILFIELDS (ID, FOLDER, emlSubject) values (1, 1, 'kept')"})
                    .ok);
    SlowFile::s_Test = pthread_self();
    __atomic_store_n(&SlowFile::s_Slow, true, __ATOMIC_SEQ_CST);
    LtSetReadHook(&SlowFile::Hold);
    m_Framework->Reconfigure({{"SERVER_USERNAME", ""}});
    const bool awaits = m_Framework->ResetAwaitsLook();
    const bool marked = Exists(m_Marker);
    __atomic_store_n(&SlowFile::s_Slow, false, __ATOMIC_SEQ_CST);
    LtSetReadHook(nullptr);
    ASSERT_TRUE(awaits);
    EXPECT_TRUE(marked);
    ASSERT_EQ(SqliteQuery(m_Db, "select count(*) from QXMUSERSERVERSETTINGS where IKEY = 1107296336 and "
                                "VALUE = 'tester'"),
              "1");
    // The kill: the look's answer is never taken up.
    Stop();
    CDbAdmin::ReleaseMailStore();
    m_Connection.reset();

    m_Connection = std::make_unique<CLtConn>(m_Db);
    CDbAdmin::CheckDatabase(true, nullptr, CORVANE_EMAIL2_SQL);
    EXPECT_FALSE(CDbAdmin::MadeAnew()) << CDbAdmin::RemadeNotice();
    EXPECT_EQ(SqliteQuery(m_Db, "select count(*) from QXMSYSTEMSETTINGS where IKEY = 33554447"), "0");
    ASSERT_TRUE(Start("url=gw.example\n"));
    EXPECT_TRUE(m_Framework->IsHibernating());
    EXPECT_TRUE(m_Framework->IsQuitRequested());
    EXPECT_TRUE(Exists(m_Marker));
    EXPECT_EQ(Text(kUserName), "<none>");
    EXPECT_EQ(SqliteQuery(m_Db, "select emlSubject from MAILFIELDS"), "kept");
}

// A removal taken back while its look runs: no rest is left marked.
TEST_F(QXMFrameworkTest, ANameSetAgainWhileARemovalsLookRunsLeavesNoRestMarked)
{
    ASSERT_TRUE(Start("url=gw.example\n", true));
    SetText(kUserName, "tester");
    SlowFile::s_Test = pthread_self();
    __atomic_store_n(&SlowFile::s_Slow, true, __ATOMIC_SEQ_CST);
    LtSetReadHook(&SlowFile::Hold);
    m_Framework->Reconfigure({{"SERVER_USERNAME", ""}});
    const bool awaits = m_Framework->ResetAwaitsLook();
    __atomic_store_n(&SlowFile::s_Slow, false, __ATOMIC_SEQ_CST);
    LtSetReadHook(nullptr);
    ASSERT_TRUE(awaits);
    // Before a turn takes up the look's answer.
    m_Framework->Reconfigure({{"SERVER_USERNAME", "tester"}});
    TurnWhileTheFileIsLookedAt(*m_Framework);
    EXPECT_FALSE(m_Framework->IsHibernating());
    EXPECT_FALSE(Exists(m_Marker));
    EXPECT_EQ(Text(kUserName), "tester");
}

// The account removed while the file holds damage the look confirms: the
// daemon rests all the same (its marker written, nothing left that would
// connect for the account that went), and the damage road takes the file
// as the damage was met in it, its mail in the copy.
TEST_F(QXMFrameworkTest, AnAccountRemovedFromADamagedFileRestsAndTheFileIsMadeAnew)
{
    CPlatformClock::SetTestTime(PLATFORMTIME{1700000000, 0});
    ASSERT_TRUE(Start("url=gw.example\n", true));
    SetText(kUserName, "tester");
    m_Framework->DoPendingWork();
    ASSERT_FALSE(m_Framework->IsHibernating());
    CLtConn::SetLoopRunning(true);
    ASSERT_TRUE(RunSqliteCli(m_Db, {"insert into FOLDERS (ID, NAME, FTYPE) values (1, 'Inbox', 6)",
                                    "with recursive n(i) as (select 1 union all select i + 1 from n where i < 300) "
                                    "insert into SITEMS (FOLDER) select 1 from n",
                                    "insert into MAILFIELDS (ID, FOLDER, emlSubject) "
                                    "select ID, 1, printf('%.200c', 'x') from SITEMS"})
                    .ok);
    const std::string page = SqliteQuery(m_Db, "select pageno from dbstat where name = 'MAILFIELDS' and "
                                               "pagetype = 'leaf' order by pageno limit 1 offset 3");
    {
        // Written by another hand, the change counter moved with it.
        FILE* file = fopen(m_Db.c_str(), "r+b");
        ASSERT_NE(file, nullptr);
        fseek(file, (std::stol(page) - 1) * 4096, SEEK_SET);
        fwrite(std::string(4096, '\x5a').data(), 1, 4096, file);
        fseek(file, 24, SEEK_SET);
        fwrite("\x7f\x7f\x7f\x7f", 1, 4, file);
        fclose(file);
    }

    m_Framework->Reconfigure({{"SERVER_USERNAME", ""}});
    // The file as the removal left it, the look at it under way.
    const std::string spoiled = ReadFileText(m_Db);
    TurnWhileTheFileIsLookedAt(*m_Framework);
    EXPECT_TRUE(m_Framework->IsHibernating());
    EXPECT_TRUE(Exists(m_Marker));
    EXPECT_TRUE(ReadFileText(m_Db + ".damaged") == spoiled) << "the file was written before its copy was kept";
    EXPECT_EQ(m_Fh.m_StoresReplaced, 1);
    const size_t starts = m_Gateway.CountCalls("StartPersistentConnection");
    CDelayedSyncManager* manager = m_Framework->GetDelayedSyncManager();
    ASSERT_NE(manager, nullptr);
    // Past the ready sync the reconfiguration asks for, and the retry of a
    // failed sync.
    for (int turn = 0; turn < 3; ++turn) {
        m_Framework->DoPendingWork();
        manager->DoWork(nullptr);
        CPlatformClock::AdvanceTestTime(61 * 1000);
        if (CTime::GetInstance())
            CTime::GetInstance()->CheckAlarms();
    }
    EXPECT_EQ(m_Gateway.CountCalls("StartPersistentConnection"), starts);
    EXPECT_FALSE(m_Framework->GetServerConnection().HasAnyRequest());
    EXPECT_FALSE(m_Framework->IsSyncConnecting());
    std::map<std::string, std::string> status;
    m_Framework->GetStatus(status);
    EXPECT_EQ(status.count("auth_failed"), 0u);
}

TEST_F(QXMFrameworkTest, HibernationCancelsRunningSyncsAndDropsQueuedOnes)
{
    ASSERT_TRUE(Start("username=tester\nurl=gw.example\n", true));
    ASSERT_EQ(m_Framework->CCommonFramework::PerformSync(0x2, nullptr), 0);
    m_Framework->AddSync(true, 0x40, "Inbox");
    ASSERT_TRUE(m_Framework->IsSyncing());
    ASSERT_EQ(m_Gateway.m_Sessions.size(), 1u);
    m_Framework->Hibernate(true, false);
    EXPECT_EQ(m_Gateway.m_Sessions[0]->m_EndCode, 0x2008);
    EXPECT_FALSE(m_Framework->IsSyncing());
    EXPECT_EQ(m_Framework->GetPendingSyncCount(), 0u);
    m_Framework->DoPendingWork();
    EXPECT_EQ(m_Framework->GetGlobalSessionCount(), 0u);
}

// The account removed while one sync runs and another waits for its
// connection: at rest, nothing is left that would have the pipe sign on to
// the old gateway (where the missing password would fail every attempt and
// mark the sign-on refused), nothing is owed, and the status names no
// failure of the account that went, however long the daemon rests.
TEST_F(QXMFrameworkTest, AnAccountRemovedDuringItsSyncsLeavesNothingToConnectFor)
{
    CPlatformClock::SetTestTime(PLATFORMTIME{1700000000, 0});
    // The configuration file names no user, so none comes back from it.
    ASSERT_TRUE(Start("url=gw.example\n", true));
    SetText(kUserName, "tester");
    m_Framework->DoPendingWork();
    ASSERT_FALSE(m_Framework->IsHibernating());
    ASSERT_FALSE(m_Framework->IsReregistrationPending());
    ASSERT_EQ(m_Framework->PerformSync(SYNC_FORCEDMANUAL, nullptr), 0);
    m_Framework->ServerConnected();
    m_Framework->DoPendingWork();
    ASSERT_TRUE(m_Framework->IsSyncing());
    m_Framework->ServerDisconnected(SOCKET_SERVERCLOSED);
    ASSERT_EQ(m_Framework->PerformSync(0x40, "Drafts"), 0);
    ASSERT_TRUE(m_Framework->IsSyncConnecting());

    const size_t registrations = m_Gateway.CountCalls("RegisterFramework");
    const size_t unregistrations = m_Gateway.CountCalls("UnregisterFramework");
    const size_t rests = m_Gateway.CountCalls("RestPersistentConnection");
    m_Framework->Reconfigure({{"SERVER_USERNAME", ""}});
    TurnWhileTheFileIsLookedAt(*m_Framework);
    ASSERT_TRUE(m_Framework->IsHibernating());
    // The pipe rests before the framework is made anew: a reconnect the
    // removal's setting change asked for would sign it on in between.
    EXPECT_EQ(m_Gateway.CountCalls("RestPersistentConnection"), rests + 1);
    const size_t startsAtRest = m_Gateway.CountCalls("StartPersistentConnection");
    CDelayedSyncManager* manager = m_Framework->GetDelayedSyncManager();
    ASSERT_NE(manager, nullptr);
    // Past the first retry of a failed sync, with the push window looked at
    // again.
    for (int turn = 0; turn < 3; ++turn) {
        m_Framework->DoPendingWork();
        manager->DoWork(nullptr);
        m_Framework->Update(m_Framework->GetPushWindow(), 0, CPushWindow::kIdentity, 0);
        CPlatformClock::AdvanceTestTime(61 * 1000);
        if (CTime::GetInstance())
            CTime::GetInstance()->CheckAlarms();
    }
    EXPECT_FALSE(m_Framework->IsSyncing());
    EXPECT_EQ(m_Framework->GetGlobalSessionCount(), 0u);
    // The gateway core's framework, which would still deliver the ends of
    // the syncs (signing the old account on to do it), was dropped once and
    // made anew, so that provisioning finds one.
    EXPECT_EQ(m_Gateway.CountCalls("UnregisterFramework"), unregistrations + 1);
    EXPECT_EQ(m_Gateway.CountCalls("RegisterFramework"), registrations + 1);
    EXPECT_NE(m_Framework->GetFWCoupler(), nullptr);
    EXPECT_FALSE(m_Framework->IsSyncConnecting());
    EXPECT_FALSE(m_Framework->GetServerConnection().HasAnyRequest());
    EXPECT_EQ(m_Gateway.CountCalls("StartPersistentConnection"), startsAtRest);
    EXPECT_EQ(m_Gateway.CountCalls("StartPersistentConnection"), m_Gateway.CountCalls("EndPersistentConnection"))
        << "a connection is still held for the account that went";
    // Nothing waits to be retried (the ready sync the reconfiguration asks
    // for waits for an account).
    EXPECT_EQ(manager->GetRetryLevel(), 0u);
    for (size_t i = 0; i < manager->GetEntryCount(); ++i)
        EXPECT_EQ(manager->GetEntry(i)->m_Error, 0) << "entry " << i << " flags " << manager->GetEntry(i)->m_Flags;
    std::map<std::string, std::string> status;
    m_Framework->GetStatus(status);
    EXPECT_EQ(status.count("auth_failed"), 0u);
    EXPECT_EQ(status.count("sync_error"), 0u) << status["sync_error"];
}

// Damage the running daemon meets in the mail database (here a read of the
// mail fields during a sync) takes the road damage found at start takes, on
// the pump's next turn: the sync ends, the file is kept aside and made anew
// with its folders and the account, the e-mail service takes the new store,
// the status says so, and a sync of every folder starts, nobody asking.
TEST_F(QXMFrameworkTest, DamageMetWhileRunningIsMadeAnewOnTheNextTurn)
{
    ASSERT_TRUE(Start("username=tester\nurl=gw.example\n", true));
    CLtConn::SetLoopRunning(true);
    ASSERT_TRUE(RunSqliteCli(m_Db, {"insert into FOLDERS (ID, NAME, FTYPE) values (1, 'Inbox', 6), (7, 'Projects', 6)",
                                    "with recursive n(i) as (select 1 union all select i + 1 from n where i < 300) "
                                    "insert into SITEMS (FOLDER) select 1 from n",
                                    "insert into MAILFIELDS (ID, FOLDER, emlSubject) "
                                    "select ID, 1, printf('%.200c', 'x') from SITEMS"})
                    .ok);
    m_Gateway.m_GiveSessions = true;
    m_Framework->ServerConnected();
    ASSERT_EQ(m_Framework->CCommonFramework::PerformSync(0x2, nullptr), 0);
    ASSERT_TRUE(m_Framework->IsSyncing());
    const std::string page = SqliteQuery(m_Db, "select pageno from dbstat where name = 'MAILFIELDS' and "
                                               "pagetype = 'leaf' order by pageno limit 1 offset 3");
    {
        // Written by another hand, the change counter moved with it.
        FILE* file = fopen(m_Db.c_str(), "r+b");
        ASSERT_NE(file, nullptr);
        fseek(file, (std::stol(page) - 1) * 4096, SEEK_SET);
        fwrite(std::string(4096, '\x5a').data(), 1, 4096, file);
        fseek(file, 24, SEEK_SET);
        fwrite("\x7f\x7f\x7f\x7f", 1, 4, file);
        fclose(file);
    }
    EXPECT_THROW(CLtStmt(m_Connection->Handle(), "select max(length(emlSubject)) from MAILFIELDS").Step(),
                 CLtException);
    const std::string spoiled = ReadFileText(m_Db);

    GLogCapture capture;
    TurnWhileTheFileIsLookedAt(*m_Framework);
    EXPECT_EQ(m_Gateway.m_Sessions.at(0)->m_EndCode, FH_SYNCFAILED);
    EXPECT_EQ(m_Fh.m_StoresReplaced, 1);
    EXPECT_TRUE(Logged(capture, CDbAdmin::RemadeNotice()));
    EXPECT_EQ(ReadFileText(m_Db + ".damaged"), spoiled);
    EXPECT_EQ(SqliteQuery(m_Db, "select ID, NAME from FOLDERS order by ID"),
              "1|Inbox\n2|Outbox\n5|Sent Items\n6|Deleted Items\n7|Projects");
    EXPECT_EQ(SqliteQuery(m_Db, "select count(*) from SITEMS"), "0");
    EXPECT_EQ(Text(kUserName), "tester");
    std::map<std::string, std::string> status;
    m_Framework->GetStatus(status);
    EXPECT_EQ(status["db_remade"], "1");
    // The sync that brings the mail back has started.
    EXPECT_EQ(m_Gateway.m_Sessions.size(), 2u);
    EXPECT_FALSE(CLtConn::DamageSeen());

    // Owed by every start until that sync has gone well.
    EXPECT_TRUE(Exists(m_Db + CDbAdmin::kRemadeMarkSuffix));

    // The new file goes bad too: made anew again, the copy that holds the
    // mail kept, and no sync started after the last one at once (the failed
    // sync's retry waits for the back-off).
    EXPECT_EQ(m_Framework->GlobalSessionEnded(m_Gateway.m_Sessions.at(1).get()), 0);
    EXPECT_FALSE(Exists(m_Db + CDbAdmin::kRemadeMarkSuffix)) << "the mail came back";
    const std::string folders = SqliteQuery(m_Db, "select pageno from dbstat where name = 'FOLDERS'");
    {
        FILE* file = fopen(m_Db.c_str(), "r+b");
        ASSERT_NE(file, nullptr);
        fseek(file, (std::stol(folders) - 1) * 4096, SEEK_SET);
        fwrite(std::string(4096, '\x5a').data(), 1, 4096, file);
        fseek(file, 24, SEEK_SET);
        fwrite("\x7e\x7e\x7e\x7e", 1, 4, file);
        fclose(file);
    }
    EXPECT_THROW(CLtStmt(m_Connection->Handle(), "select max(FTYPE) from FOLDERS").Step(), CLtException);
    TurnWhileTheFileIsLookedAt(*m_Framework);
    EXPECT_EQ(ReadFileText(m_Db + ".damaged"), spoiled);
    EXPECT_TRUE(Exists(m_Db + ".damaged.other"));
    // Its folders' page was the damaged one: the default folders are back,
    // and the user's from the index of their names.
    EXPECT_EQ(SqliteQuery(m_Db, "select ID, NAME from FOLDERS order by ID"),
              "1|Inbox\n2|Outbox\n5|Sent Items\n6|Deleted Items\n7|Projects");
    EXPECT_EQ(m_Gateway.m_Sessions.size(), 2u);
}

// Overwrites a page of the database file as another hand would, the change
// counter moved with it so that the connection reads the file again.
void SpoilPage(const std::string& db, const std::string& page, const char* counter)
{
    FILE* file = fopen(db.c_str(), "r+b");
    ASSERT_NE(file, nullptr);
    fseek(file, (std::stol(page) - 1) * 4096, SEEK_SET);
    fwrite(std::string(4096, '\x5a').data(), 1, 4096, file);
    fseek(file, 24, SEEK_SET);
    fwrite(counter, 1, 4, file);
    fclose(file);
}

// A read the medium fails once (it comes back short: SQLite reads zeros and
// calls the file malformed) is damage to the running daemon's connection.
// A second look on a handle of its own, with the reads sound again or
// still failing, finds nothing to make anew: the file, its mail and the
// account stay, the sync is not ended by a remake, and the mark of damage
// is gone, so that a restart does not make the file anew either.
class ReadErrorWhileRunningTest : public QXMFrameworkTest, public testing::WithParamInterface<bool> {};

TEST_P(ReadErrorWhileRunningTest, LeavesASoundDatabaseInPlace)
{
    const bool readsStillFail = GetParam();
    ASSERT_TRUE(Start("username=tester\nurl=gw.example\n", true));
    CLtConn::SetLoopRunning(true);
    ASSERT_TRUE(RunSqliteCli(m_Db, {"insert into FOLDERS (ID, NAME, FTYPE) values (1, 'Inbox', 6)",
                                    "with recursive n(i) as (select 1 union all select i + 1 from n where i < 50) "
                                    "insert into SITEMS (FOLDER) select 1 from n"})
                    .ok);
    m_Gateway.m_GiveSessions = true;
    m_Framework->ServerConnected();
    ASSERT_EQ(m_Framework->CCommonFramework::PerformSync(0x2, nullptr), 0);
    ASSERT_EQ(CLtStmt(m_Connection->Handle(), "select count(*) from SITEMS").Step(), true);

    const std::string trigger = m_Db + ".failing";
    LtSetReadFaultTrigger(trigger.c_str());
    WriteFileText(trigger, "");
    // Written by another process meanwhile: the connection reads the file's
    // header again, and it fails.
    ASSERT_TRUE(RunSqliteCli(m_Db, {"insert into SITEMS (FOLDER) values (1)"}).ok);
    EXPECT_THROW(CLtStmt(m_Connection->Handle(), "select count(*) from SITEMS").Step(), CLtException);
    ASSERT_TRUE(CLtConn::DamageSeen());
    if (!readsStillFail)
        unlink(trigger.c_str());

    GLogCapture capture;
    TurnWhileTheFileIsLookedAt(*m_Framework);
    unlink(trigger.c_str());
    LtSetReadFaultTrigger(nullptr);

    EXPECT_FALSE(CLtConn::DamageSeen());
    EXPECT_FALSE(CDbAdmin::DamageMarked(m_Db));
    // Reads that still fail leave the file to the next start's whole check.
    EXPECT_EQ(CDbAdmin::WholeCheckOwed(m_Db), readsStillFail);
    EXPECT_FALSE(Exists(m_Db + ".damaged"));
    EXPECT_EQ(m_Fh.m_StoresReplaced, 0);
    EXPECT_FALSE(Logged(capture, CDbAdmin::RemadeNotice()));
    EXPECT_NE(m_Gateway.m_Sessions.at(0)->m_EndCode, FH_SYNCFAILED);
    EXPECT_EQ(SqliteQuery(m_Db, "select count(*) from SITEMS"), "51");
    EXPECT_EQ(Text(kUserName), "tester");
    EXPECT_EQ(Text(kServerUrl), "gw.example");
    // The connection reads the file again.
    CLtStmt count(m_Connection->Handle(), "select count(*) from SITEMS");
    ASSERT_TRUE(count.Step());
    EXPECT_EQ(count.ColumnInt(0), 51);
}

INSTANTIATE_TEST_SUITE_P(ReadsSoundAgainOrStillFailing, ReadErrorWhileRunningTest, testing::Values(false, true));

// Damage met while another process holds the file's lock past the look's
// bound: the look is held back while the lock stays (the damage left as it
// is meanwhile), and once the lock is gone the file is looked at again and
// made anew, with no restart.
TEST_F(QXMFrameworkTest, DamageWhoseLookALockHeldBackIsMadeAnewOnceTheLockIsGone)
{
    ASSERT_TRUE(Start("username=tester\nurl=gw.example\n", true));
    CLtConn::SetLoopRunning(true);
    ASSERT_TRUE(RunSqliteCli(m_Db, {"insert into FOLDERS (ID, NAME, FTYPE) values (1, 'Inbox', 6), (7, 'Projects', 6)",
                                    "with recursive n(i) as (select 1 union all select i + 1 from n where i < 300) "
                                    "insert into SITEMS (FOLDER) select 1 from n",
                                    "insert into MAILFIELDS (ID, FOLDER, emlSubject) "
                                    "select ID, 1, printf('%.200c', 'x') from SITEMS"})
                    .ok);
    const std::string page = SqliteQuery(m_Db, "select pageno from dbstat where name = 'MAILFIELDS' and "
                                               "pagetype = 'leaf' order by pageno limit 1 offset 3");
    SpoilPage(m_Db, page, "\x7f\x7f\x7f\x7f");
    EXPECT_THROW(CLtStmt(m_Connection->Handle(), "select max(length(emlSubject)) from MAILFIELDS").Step(),
                 CLtException);
    ASSERT_TRUE(CLtConn::DamageSeen());
    CPlatformClock::SetTestTime(PLATFORMTIME{1700000000, 0});
    auto holder = std::make_unique<SqliteLockHolder>(m_Db, 0);
    ASSERT_TRUE(holder->Locked());

    m_Framework->DoPendingWork();
    ASSERT_TRUE(CLtConn::DamageSeen()) << "no look started";
    CPlatformClock::AdvanceTestTime(CLtConn::kLookAgainMillis);
    m_Framework->DoPendingWork();
    ASSERT_FALSE(CLtConn::DamageSeen());
    const gint64 deadline = g_get_monotonic_time() + static_cast<gint64>(kOutcomeDeadlineMs) * 1000;
    while (m_Connection->LookRunning() && g_get_monotonic_time() < deadline)
        g_usleep(1000);
    for (int turn = 0; turn < 3; ++turn) {
        CPlatformClock::AdvanceTestTime(CLtConn::kLockProbeMillis);
        m_Framework->DoPendingWork();
        EXPECT_FALSE(CLtConn::DamageSeen()) << turn;
    }
    EXPECT_FALSE(Exists(m_Db + ".damaged"));
    EXPECT_TRUE(CDbAdmin::WholeCheckOwed(m_Db));

    ASSERT_TRUE(holder->Release());
    CPlatformClock::AdvanceTestTime(CLtConn::kLockProbeMillis);
    TurnWhileTheFileIsLookedAt(*m_Framework);
    EXPECT_EQ(m_Fh.m_StoresReplaced, 1);
    EXPECT_TRUE(Exists(m_Db + ".damaged"));
    EXPECT_EQ(SqliteQuery(m_Db, "select ID, NAME from FOLDERS order by ID"),
              "1|Inbox\n2|Outbox\n5|Sent Items\n6|Deleted Items\n7|Projects");
    std::map<std::string, std::string> status;
    m_Framework->GetStatus(status);
    EXPECT_EQ(status["db_remade"], "1");
    EXPECT_FALSE(m_Connection->LookHeldBack());
}

// Removals of the files of a database made anew, held as a slow card holds
// them: on the test's own thread (the loop's) counted and let go at once,
// elsewhere held until the test lets them go.
struct HeldRemovals {
    static std::atomic<int> s_OnTheLoop;
    static std::atomic<bool> s_Held;
    static pthread_t s_Loop;
    static void Hold()
    {
        if (pthread_equal(pthread_self(), s_Loop)) {
            ++s_OnTheLoop;
            return;
        }
        const gint64 end = g_get_monotonic_time() + static_cast<gint64>(kOutcomeDeadlineMs) * 1000;
        while (s_Held && g_get_monotonic_time() < end)
            g_usleep(1000);
    }
};
std::atomic<int> HeldRemovals::s_OnTheLoop{0};
std::atomic<bool> HeldRemovals::s_Held{false};
pthread_t HeldRemovals::s_Loop;

// A remake while running over a few thousand messages' files: none of them
// is removed on the loop. The turn that made the file anew returns, and the
// status answers, while their removal is held; they are out of the mail
// directories at once, the unsent message's kept, and the rest go beside
// the loop.
TEST_F(QXMFrameworkTest, TheFilesOfADatabaseMadeAnewGoBesideTheLoop)
{
    ASSERT_TRUE(Start("username=tester\nurl=gw.example\n", true));
    CLtConn::SetLoopRunning(true);
    const int kMessages = 3000;
    ASSERT_TRUE(RunSqliteCli(m_Db, {"insert into FOLDERS (ID, NAME, FTYPE) values (1, 'Inbox', 6), (2, 'Outbox', 6)",
                                    "with recursive n(i) as (select 1 union all select i + 1 from n where i < " +
                                        std::to_string(kMessages) + ") insert into SITEMS (FOLDER) select 1 from n",
                                    "insert into SITEMS (ID, FOLDER) values (" + std::to_string(kMessages + 1) + ", 2)",
                                    "insert into MAILFIELDS (ID, FOLDER, emlSubject) "
                                    "select ID, FOLDER, printf('%.200c', 'x') from SITEMS",
                                    "insert into EDITLOG (ETYPE, FOLDER, SITEM) values (5, 2, " +
                                        std::to_string(kMessages + 1) + ")"})
                    .ok);
    for (const char* directory : {"/home/user/.corvaned/body", "/home/user/.corvaned/attachments"})
        g_mkdir_with_parents(DevicePath(directory).c_str(), 0700);
    for (int id = 1; id <= kMessages + 1; ++id)
        WriteFileText(DevicePath(("/home/user/.corvaned/body/" + std::to_string(id)).c_str()), "mail");
    const std::string page = SqliteQuery(m_Db, "select pageno from dbstat where name = 'MAILFIELDS' and "
                                               "pagetype = 'leaf' order by pageno limit 1 offset 3");
    SpoilPage(m_Db, page, "\x7f\x7f\x7f\x7f");
    EXPECT_THROW(CLtStmt(m_Connection->Handle(), "select max(length(emlSubject)) from MAILFIELDS").Step(),
                 CLtException);
    ASSERT_TRUE(CLtConn::DamageSeen());

    HeldRemovals::s_Loop = pthread_self();
    HeldRemovals::s_OnTheLoop = 0;
    HeldRemovals::s_Held = true;
    CDbAdmin::s_BeforeMailFileRemoved = &HeldRemovals::Hold;
    TurnWhileTheFileIsLookedAt(*m_Framework);
    EXPECT_EQ(m_Fh.m_StoresReplaced, 1);
    EXPECT_EQ(HeldRemovals::s_OnTheLoop, 0);
    std::map<std::string, std::string> status;
    m_Framework->GetStatus(status);
    EXPECT_EQ(status["db_remade"], "1");
    EXPECT_EQ(status["db_remade_why"], "damaged");
    std::vector<std::string> bodies;
    if (GDir* listing = g_dir_open(DevicePath("/home/user/.corvaned/body").c_str(), 0, nullptr)) {
        while (const char* name = g_dir_read_name(listing))
            bodies.push_back(name);
        g_dir_close(listing);
    }
    EXPECT_EQ(bodies, std::vector<std::string>{std::to_string(kMessages + 1)});
    EXPECT_TRUE(CDbAdmin::MailFilesSweeping());

    HeldRemovals::s_Held = false;
    const gint64 deadline = g_get_monotonic_time() + static_cast<gint64>(kOutcomeDeadlineMs) * 1000;
    while (CDbAdmin::MailFilesSweeping() && g_get_monotonic_time() < deadline)
        g_usleep(1000);
    CDbAdmin::s_BeforeMailFileRemoved = nullptr;
    EXPECT_FALSE(CDbAdmin::MailFilesSweeping());
    std::vector<std::string> home;
    if (GDir* listing = g_dir_open(DevicePath("/home/user/.corvaned").c_str(), 0, nullptr)) {
        while (const char* name = g_dir_read_name(listing))
            if (strncmp(name, "body", 4) == 0 || strncmp(name, "attachments", 11) == 0)
                home.push_back(name);
        g_dir_close(listing);
    }
    std::sort(home.begin(), home.end());
    EXPECT_EQ(home, (std::vector<std::string>{"attachments", "body"}));
    EXPECT_EQ(ReadFileText(DevicePath(("/home/user/.corvaned/body/" + std::to_string(kMessages + 1)).c_str())),
              "mail");
}

// Damage the second look confirms in the pages of the settings themselves:
// the database made anew has the account the running daemon holds, written
// back from what it last read, and signs on without anyone giving it again.
TEST_F(QXMFrameworkTest, ADatabaseMadeAnewWithoutItsSettingsKeepsTheAccount)
{
    ASSERT_TRUE(Start("username=tester\nurl=gw.example\n", true));
    CLtConn::SetLoopRunning(true);
    SetText(kPassword, "secret12");
    // What the daemon reads as it signs on.
    ASSERT_EQ(Text(kServerUrl), "gw.example");
    ASSERT_EQ(Text(kUserName), "tester");
    ASSERT_EQ(Text(kPassword), "secret12");
    for (const char* table : {"QXMSYSTEMSETTINGS", "QXMSERVERSETTINGS", "QXMUSERSERVERSETTINGS"}) {
        const std::string page =
            SqliteQuery(m_Db, std::string("select pageno from dbstat where name = '") + table + "' limit 1");
        ASSERT_FALSE(page.empty()) << table;
        SpoilPage(m_Db, page, "\x7d\x7d\x7d\x7d");
    }
    EXPECT_THROW(CLtStmt(m_Connection->Handle(), "select group_concat(VALUE) from QXMUSERSERVERSETTINGS").Step(),
                 CLtException);
    ASSERT_TRUE(CLtConn::DamageSeen());

    TurnWhileTheFileIsLookedAt(*m_Framework);
    EXPECT_EQ(m_Fh.m_StoresReplaced, 1);
    EXPECT_TRUE(Exists(m_Db + ".damaged"));
    EXPECT_EQ(Text(kServerUrl), "gw.example");
    EXPECT_EQ(Text(kUserName), "tester");
    EXPECT_EQ(Text(kPassword), "secret12");
    EXPECT_FALSE(m_Framework->IsHibernating());
    // In the file itself, for the next start.
    EXPECT_EQ(SqliteQuery(m_Db, "select VALUE from QXMSYSTEMSETTINGS where IKEY = 33554447"), "tester");
}

TEST_F(QXMFrameworkTest, PasswordOnlyReconfigureKeepsUserUrlAndMail)
{
    ASSERT_TRUE(Start());
    SqliteQuery(m_Db, "CREATE TABLE kept(x)");
    m_Framework->Reconfigure({{"SERVER_PASSWORD", "secret12"}});
    EXPECT_EQ(Text(kUserName), "tester");
    EXPECT_EQ(Text(kServerUrl), "gw.example");
    EXPECT_EQ(Text(kPassword), "secret12");
    EXPECT_EQ(Text(kDummyPassword), "********");
    EXPECT_FALSE(m_Framework->IsHibernating());
    EXPECT_EQ(SqliteQuery(m_Db, "SELECT count(*) FROM sqlite_master WHERE name='kept'"), "1");
    // The ready sync waits with the delayed syncs.
    ASSERT_NE(m_Framework->GetDelayedSyncManager(), nullptr);
    EXPECT_TRUE(m_Framework->GetDelayedSyncManager()->HasReadySyncEntry());
}

class SettingWrites : public CObserver {
public:
    void Update(CObservable*, unsigned long param, observer_identity, unsigned long) override
    {
        m_Ids.push_back(SettingNotificationOf(param)->m_SettingID);
    }
    std::vector<SettingID> m_Ids;
};

TEST_F(QXMFrameworkTest, ReconfigureWritesOnlyWhatChanged)
{
    ASSERT_TRUE(Start("username=tester\nurl=gw.example\npassword=same\n"));
    CRefPtr<SettingWrites> writes(new SettingWrites());
    Server().AddObserver(writes.Get());
    m_Framework->Reconfigure({{"SERVER_USERNAME", "tester"}, {"SERVER_PASSWORD", "same"}, {"SERVER_URL", "gw2"}});
    // A new server brings its defaults along; the user name stays. The
    // password is kept with the server's settings, so the new server gets
    // the same one written once.
    EXPECT_EQ(std::count(writes->m_Ids.begin(), writes->m_Ids.end(), kServerUrl), 1);
    EXPECT_EQ(std::count(writes->m_Ids.begin(), writes->m_Ids.end(), kUserName), 0);
    EXPECT_LE(std::count(writes->m_Ids.begin(), writes->m_Ids.end(), kDummyPassword), 1);
    EXPECT_EQ(Text(kPassword), "same");
    EXPECT_TRUE(m_Framework->IsReregistrationPending());
    Server().RemoveObserver(writes.Get());
}

struct NeedsInfoCase {
    uint32_t m_Kind;
    DSRESULT m_Code;
    bool m_HasCredentials;
    DSRESULT m_Answer;
    int m_HeartbeatMax;   // -1: the heartbeat stays as it was
};

class QXMFrameworkNeedsInfoTest : public QXMFrameworkTest, public testing::WithParamInterface<NeedsInfoCase> {};

TEST_P(QXMFrameworkNeedsInfoTest, AnswersByKindAndCode)
{
    const NeedsInfoCase& c = GetParam();
    ASSERT_TRUE(Start());
    m_Online.m_HasCredentials = c.m_HasCredentials;
    m_Online.m_User = "alice";
    m_Online.m_Password = "pw";
    CStringPair credentials(nullptr, nullptr, 0);
    CDataRequest request{c.m_Kind, c.m_Code, &credentials};
    EXPECT_EQ(m_Framework->NeedsInfo(request), c.m_Answer);
    if (c.m_HasCredentials && c.m_Answer == 0) {
        EXPECT_STREQ(CMGStringPtr<char>(credentials.GetFirst()).GetPointer(), "alice");
        EXPECT_STREQ(CMGStringPtr<char>(credentials.GetSecond()).GetPointer(), "pw");
    }
    unsigned short earliest = 0, latest = 0;
    iphb_test_last_window(QXMHeartbeat::GetHandle(), &earliest, &latest);
    if (c.m_HeartbeatMax >= 0) {
        EXPECT_EQ(latest, c.m_HeartbeatMax);
        EXPECT_EQ(earliest, c.m_HeartbeatMax > 60 ? c.m_HeartbeatMax - 60 : 0);
    } else {
        EXPECT_EQ(QXMHeartbeat::GetInterval(), QXMHeartbeat::kDefaultInterval);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Requests, QXMFrameworkNeedsInfoTest,
    testing::Values(NeedsInfoCase{0, 3607, false, 0, -1}, NeedsInfoCase{0, 3638, true, 0, -1},
                    NeedsInfoCase{0, 3638, false, 3638, -1}, NeedsInfoCase{0, 1234, false, 2, -1},
                    NeedsInfoCase{0, -1, false, 2, -1}, NeedsInfoCase{1, 120, false, 2, 120},
                    NeedsInfoCase{1, 0, false, 2, -1}, NeedsInfoCase{1, 59, false, 2, 59},
                    NeedsInfoCase{1, 60, false, 2, 60}, NeedsInfoCase{1, 70000, false, 2, 65535},
                    NeedsInfoCase{1, -5, false, 2, -1}, NeedsInfoCase{7, 3607, false, 2, -1},
                    NeedsInfoCase{0xFFFFFFFFu, 3638, true, 2, -1}));

TEST_F(QXMFrameworkTest, StatusFollowsTheConnection)
{
    ASSERT_TRUE(Start());
    std::map<std::string, std::string> status;
    m_Framework->GetStatus(status);
    EXPECT_EQ(status["connected"], "2");
    EXPECT_EQ(status["configured"], "1");
    EXPECT_EQ(status["account_valid"], "1");
    EXPECT_EQ(status.count("auth_failed"), 0u);

    // Closed for an authentication reason.
    m_Framework->ServerDisconnected(0x0E05);
    status.clear();
    m_Framework->GetStatus(status);
    EXPECT_EQ(status["auth_failed"], "1");

    // A request held while not connected: nothing said about the connection.
    ASSERT_EQ(m_Framework->GetServerConnection().RequestConnect(1, CServerConnection::kSync), 0);
    status.clear();
    m_Framework->GetStatus(status);
    EXPECT_EQ(status.count("connected"), 0u);

    m_Framework->ServerConnected();
    status.clear();
    m_Framework->GetStatus(status);
    EXPECT_EQ(status["connected"], "1");
    EXPECT_EQ(status.count("auth_failed"), 0u);
    EXPECT_EQ(m_Gateway.CountCalls("StartPersistentConnection 1"), 1u);
    m_Framework->GetServerConnection().ReleaseConnect(CServerConnection::kSync);
    EXPECT_EQ(m_Gateway.CountCalls("EndPersistentConnection"), 1u);
}

// What may follow the gateway's refusal of the account's password, and
// whether the status still shows the refusal after it.
enum class AfterRefusal {
    Nothing,
    CloseForAnotherReason,
    SyncWaitingForTheConnection,
    SyncWaitRunningOut,
    RetryEndingASyncsWait,
    RetriesWithoutAPassword,
    SameCredentialsReconfigured,
    SignOn,
    SignOnThenCloseForAnotherReason,
    NewPassword,
    NewUser,
    NewServer,
};

struct RefusalStatusCase {
    const char* m_Name;
    AfterRefusal m_After;
    bool m_Refused;
};

class QXMFrameworkRefusalStatusTest : public QXMFrameworkTest,
                                      public testing::WithParamInterface<RefusalStatusCase> {
protected:
    // One retry of the daemon's: the gateway asks for the password the
    // refusal made it forget, nobody has one, and the attempt fails for it.
    void RetryWithoutAPassword()
    {
        CStringPair credentials(nullptr, nullptr, 0);
        CDataRequest request{0, 3638, &credentials};
        EXPECT_EQ(m_Framework->NeedsInfo(request), 3638);
        m_Framework->Error(nullptr, 3638);
    }
};

// The refusal reaches the framework as the running daemon hears it: the
// close, for no reason of its own, then the error, while only the push
// connection is held (no wait runs). From then on the status shows it,
// whatever the daemon's retries, waits and other closes report, until a
// sign-on or new credentials.
TEST_P(QXMFrameworkRefusalStatusTest, ShowsTheRefusalUntilASignOnOrNewCredentials)
{
    const RefusalStatusCase& c = GetParam();
    ASSERT_TRUE(Start("username=tester\npassword=wrong\nurl=gw.example\n"));
    CPlatformClock::SetTestTime(PLATFORMTIME{1700000000, 0});
    ASSERT_EQ(m_Framework->GetServerConnection().RequestConnect(1, CServerConnection::kPush), 0);
    m_Framework->ServerDisconnected(0);
    m_Framework->Error(nullptr, AUTHENTICATION_DENIED);

    switch (c.m_After) {
    case AfterRefusal::Nothing:
        break;
    case AfterRefusal::CloseForAnotherReason:
        m_Framework->ServerDisconnected(SOCKET_CANNOTCONNECT);
        break;
    case AfterRefusal::SyncWaitingForTheConnection:
        EXPECT_EQ(m_Framework->PerformSync(0x2, nullptr), 0);
        ASSERT_TRUE(m_Framework->GetServerConnection().IsWaiting());
        break;
    case AfterRefusal::SyncWaitRunningOut:
        EXPECT_EQ(m_Framework->PerformSync(0x2, nullptr), 0);
        CPlatformClock::AdvanceTestTime((CQXMFramework::kSyncConnectWaitSeconds + 1) * 1000);
        m_Framework->DoPendingWork();
        ASSERT_FALSE(m_Framework->IsSyncConnecting());
        break;
    case AfterRefusal::RetryEndingASyncsWait:
        EXPECT_EQ(m_Framework->PerformSync(0x2, nullptr), 0);
        RetryWithoutAPassword();
        m_Framework->DoPendingWork();
        ASSERT_FALSE(m_Framework->IsSyncConnecting());
        break;
    case AfterRefusal::RetriesWithoutAPassword:
        for (int retry = 0; retry < 3; ++retry)
            RetryWithoutAPassword();
        break;
    case AfterRefusal::SameCredentialsReconfigured:
        m_Framework->Reconfigure({{"SERVER_USERNAME", "tester"}, {"SERVER_PASSWORD", "wrong"}});
        break;
    case AfterRefusal::SignOn:
        m_Framework->ServerConnected();
        break;
    case AfterRefusal::SignOnThenCloseForAnotherReason:
        m_Framework->ServerConnected();
        m_Framework->ServerDisconnected(SOCKET_CANNOTCONNECT);
        break;
    case AfterRefusal::NewPassword:
        m_Framework->Reconfigure({{"SERVER_PASSWORD", "right"}});
        break;
    case AfterRefusal::NewUser:
        m_Framework->Reconfigure({{"SERVER_USERNAME", "other"}});
        break;
    case AfterRefusal::NewServer:
        m_Framework->Reconfigure({{"SERVER_URL", "gw2.example"}});
        break;
    }
    std::map<std::string, std::string> status;
    m_Framework->GetStatus(status);
    if (c.m_Refused)
        EXPECT_EQ(status["auth_failed"], "1");
    else
        EXPECT_EQ(status.count("auth_failed"), 0u);
    // A failure the status names while the refusal stands is the refusal,
    // never the password the refusal made the pipe forget.
    if (c.m_Refused && status["fwerror"] != "0") {
        EXPECT_EQ(status["fwerror"], std::to_string(AUTHENTICATION_DENIED));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Steps, QXMFrameworkRefusalStatusTest,
    testing::Values(RefusalStatusCase{"Nothing", AfterRefusal::Nothing, true},
                    RefusalStatusCase{"CloseForAnotherReason", AfterRefusal::CloseForAnotherReason, true},
                    RefusalStatusCase{"SyncWaiting", AfterRefusal::SyncWaitingForTheConnection, true},
                    RefusalStatusCase{"SyncWaitRunningOut", AfterRefusal::SyncWaitRunningOut, true},
                    RefusalStatusCase{"RetryEndingASyncsWait", AfterRefusal::RetryEndingASyncsWait, true},
                    RefusalStatusCase{"RetriesWithoutAPassword", AfterRefusal::RetriesWithoutAPassword, true},
                    RefusalStatusCase{"SameCredentials", AfterRefusal::SameCredentialsReconfigured, true},
                    RefusalStatusCase{"SignOn", AfterRefusal::SignOn, false},
                    RefusalStatusCase{"SignOnThenClose", AfterRefusal::SignOnThenCloseForAnotherReason, false},
                    RefusalStatusCase{"NewPassword", AfterRefusal::NewPassword, false},
                    RefusalStatusCase{"NewUser", AfterRefusal::NewUser, false},
                    RefusalStatusCase{"NewServer", AfterRefusal::NewServer, false}),
    [](const testing::TestParamInfo<RefusalStatusCase>& info) { return std::string(info.param.m_Name); });

// The signals of the daemon's interface as the monitor prints them: the
// member, and NotifyUI's first text after it.
std::vector<std::string> ReadSignals(PeerProcess& monitor, size_t count)
{
    std::vector<std::string> seen;
    std::string line;
    bool wantText = false;
    while ((seen.size() < count || wantText) && monitor.ReadLine(line, kOutcomeDeadlineMs)) {
        size_t member = line.find("member=");
        if (line.find("interface=com.velmar.email.CV;") != std::string::npos && member != std::string::npos) {
            seen.push_back(line.substr(member + 7));
            wantText = seen.back() == "NotifyUI";
        } else if (wantText && line.rfind("   string ", 0) == 0) {
            seen.back() += " " + line.substr(10);
            wantText = false;
        }
    }
    return seen;
}

// AuthFailed goes out when the gateway's refusal arrives, not a retry
// later, and once for it: the retries that find no password to send do not
// repeat it. A second refusal (of a password handed over meanwhile) is
// told again; the closes and the sign-on mark where each signal fell.
TEST_F(QXMFrameworkTest, AuthFailedIsSentOnceForEachRefusalWhenItArrives)
{
    ASSERT_TRUE(Start("username=tester\npassword=wrong\nurl=gw.example\n"));
    PeerProcess monitor;
    ASSERT_TRUE(monitor.Start({"dbus-monitor", "--address", m_Bus.Address(),
                               "type='signal',interface='com.velmar.email.CV'"}));
    auto retryWithoutAPassword = [this] {
        CStringPair credentials(nullptr, nullptr, 0);
        CDataRequest request{0, 3638, &credentials};
        EXPECT_EQ(m_Framework->NeedsInfo(request), 3638);
        m_Framework->Error(nullptr, 3638);
    };
    m_Framework->Error(nullptr, AUTHENTICATION_DENIED);
    m_Framework->ServerDisconnected(AUTHENTICATION_DENIED);
    for (int retry = 0; retry < 3; ++retry)
        retryWithoutAPassword();
    m_Framework->ServerDisconnected(0);
    m_Framework->Error(nullptr, AUTHENTICATION_DENIED);
    retryWithoutAPassword();
    m_Framework->ServerConnected();
    EXPECT_EQ(ReadSignals(monitor, 5),
              (std::vector<std::string>{"AuthFailed", "NotifyUI \"Connection closed\"",
                                        "NotifyUI \"Connection closed\"", "AuthFailed",
                                        "NotifyUI \"Connection ok\""}));
}

// Without any refusal, the gateway asking for a password nobody has is told
// once, not at every retry; a sign-on ends that, and a later want is told
// again.
TEST_F(QXMFrameworkTest, AuthFailedForAMissingPasswordIsNotRepeatedByTheRetries)
{
    ASSERT_TRUE(Start());
    PeerProcess monitor;
    ASSERT_TRUE(monitor.Start({"dbus-monitor", "--address", m_Bus.Address(),
                               "type='signal',interface='com.velmar.email.CV'"}));
    CStringPair credentials(nullptr, nullptr, 0);
    for (int retry = 0; retry < 3; ++retry) {
        CDataRequest request{0, 3638, &credentials};
        EXPECT_EQ(m_Framework->NeedsInfo(request), 3638);
        m_Framework->Error(nullptr, 3638);
    }
    m_Framework->ServerConnected();
    CDataRequest request{0, 3638, &credentials};
    EXPECT_EQ(m_Framework->NeedsInfo(request), 3638);
    m_Framework->ServerDisconnected(0);
    EXPECT_EQ(ReadSignals(monitor, 4), (std::vector<std::string>{"AuthFailed", "NotifyUI \"Connection ok\"",
                                                                 "AuthFailed", "NotifyUI \"Connection closed\""}));
}

TEST_F(QXMFrameworkTest, GatewayErrorsFailTheWaitAndEndTheirSync)
{
    ASSERT_TRUE(Start());
    GLogCapture capture;
    // An error for no session ends a running connection wait with its code.
    ASSERT_EQ(m_Framework->GetServerConnection().RequestConnect(1, CServerConnection::kSync), 0);
    m_Online.m_OnWork = [this] { m_Framework->Error(nullptr, 0x7FFF1234); };
    EXPECT_EQ(m_Framework->GetServerConnection().WaitForConnect(300), 0x7FFF1234);
    m_Online.m_OnWork = nullptr;
    EXPECT_TRUE(Logged(capture, "QXMFW::Error called. error=0x7fff1234"));

    ScriptedGlobalSession stranger("GSX");
    m_Framework->Error(&stranger, 0x1E05);
    EXPECT_TRUE(Logged(capture, "No sync for error"));

    ASSERT_EQ(m_Framework->CCommonFramework::PerformSync(0x2, nullptr), 0);
    ASSERT_EQ(m_Gateway.m_Sessions.size(), 1u);
    m_Framework->Error(m_Gateway.m_Sessions[0].get(), 0xABCD);
    EXPECT_TRUE(Logged(capture, "QXMFW::Error called. error=0xabcd for GS GS1"));
    EXPECT_EQ(m_Gateway.m_Sessions[0]->m_EndCode, ScriptedGateway::kEndCodePlain);
    EXPECT_EQ(m_Framework->GetGlobalSessionCount(), 0u);
}

TEST_F(QXMFrameworkTest, StatusNamesTheLastError)
{
    ASSERT_TRUE(Start());
    std::map<std::string, std::string> status;
    m_Framework->GetStatus(status);
    EXPECT_EQ(status["fwerror"], "0");
    ASSERT_EQ(status.count("fwerror_name"), 1u);
    EXPECT_EQ(status["fwerror_name"], "");

    ASSERT_EQ(m_Framework->GetServerConnection().RequestConnect(1, CServerConnection::kSync), 0);
    m_Online.m_OnWork = [this] { m_Framework->Error(nullptr, SOCKET_CANNOTCONNECT); };
    EXPECT_EQ(m_Framework->GetServerConnection().WaitForConnect(300), SOCKET_CANNOTCONNECT);
    m_Online.m_OnWork = nullptr;
    status.clear();
    m_Framework->GetStatus(status);
    EXPECT_EQ(status["fwerror"], "257");
    EXPECT_EQ(status["fwerror_name"], "SOCKET_CANNOTCONNECT");
    m_Framework->GetServerConnection().ReleaseConnect(CServerConnection::kSync);
}

// The pipe's rounds fail (a gateway certificate no authority of the device
// signed) while nothing waits for the connection: the status names the
// failure from the first failed round, not only once a sync has waited for
// one, keeps naming it while a later wait runs, and forgets it at the
// sign-on. A wait that ends because nobody wants the connection any more is
// no failure of one.
TEST_F(QXMFrameworkTest, TheStatusNamesAFailedRoundWithNoSyncAsked)
{
    ASSERT_TRUE(Start());
    ASSERT_FALSE(m_Framework->GetServerConnection().IsWaiting());
    m_Framework->Error(nullptr, TLS_HANDSHAKEERROR);
    EXPECT_EQ(FwError(), std::to_string(TLS_HANDSHAKEERROR) + " TLS_HANDSHAKEERROR");

    ASSERT_EQ(m_Framework->PerformSync(SYNC_FORCEDMANUAL, nullptr), 0);
    ASSERT_TRUE(m_Framework->GetServerConnection().IsWaiting());
    EXPECT_EQ(FwError(), std::to_string(TLS_HANDSHAKEERROR) + " TLS_HANDSHAKEERROR");
    m_Framework->ServerConnected();
    EXPECT_EQ(FwError(), "0 ");

    ASSERT_EQ(m_Framework->GetServerConnection().RequestConnect(1, CServerConnection::kOnlineServices), 0);
    m_Framework->ServerDisconnected(0);
    ASSERT_EQ(m_Framework->GetServerConnection().BeginWait(300), CServerConnection::kWaitRunning);
    m_Framework->GetServerConnection().ReleaseConnect(CServerConnection::kOnlineServices);
    m_Framework->GetServerConnection().ReleaseAll();
    EXPECT_EQ(m_Framework->GetServerConnection().WaitOutcome(), FRAMEWORK_NOCONNECTIONREQUEST);
    EXPECT_EQ(FwError(), "0 ");
}

// A push the gateway failed while the connection stays up is named in the
// status; a sync that goes well over that connection afterwards shows it
// sound again. Before, the push's failure stayed in fwerror for good.
TEST_F(QXMFrameworkTest, ASyncThatWentWellClearsTheFailureOfAPushBefore)
{
    ASSERT_TRUE(Start());
    m_Gateway.m_GiveSessions = true;
    m_Framework->ServerConnected();
    CMGGlobalSessionCoupler* push = nullptr;
    ASSERT_EQ(m_Gateway.StartGlobalSession(push, REASON_NFY), 0);
    CFWGlobalSessionInfo* record = nullptr;
    ASSERT_EQ(m_Framework->CreateGlobalSession(push, CFWGlobalSessionInfo::kDirectPushFlag, "V0/VSM/S", &record), 0);
    m_Framework->Error(push, SYSTEM_ERROR);
    EXPECT_EQ(m_Framework->GlobalSessionEnded(push), 0);
    EXPECT_EQ(FwError(), "1 SYSTEM_ERROR");

    ASSERT_EQ(m_Framework->PerformSync(SYNC_FORCEDMANUAL, nullptr), 0);
    ASSERT_FALSE(m_Gateway.m_Sessions.empty());
    EXPECT_EQ(m_Framework->GlobalSessionEnded(m_Gateway.m_Sessions.back().get()), 0);
    EXPECT_EQ(FwError(), "0 ");
}

TEST_F(QXMFrameworkTest, LastRequestReleasedDuringAWaitEndsItWith8199)
{
    ASSERT_TRUE(Start());
    ASSERT_EQ(m_Framework->GetServerConnection().RequestConnect(1, CServerConnection::kSync), 0);
    m_Online.m_OnWork = [this] { m_Framework->GetServerConnection().ReleaseConnect(CServerConnection::kSync); };
    EXPECT_EQ(m_Framework->GetServerConnection().WaitForConnect(300), FRAMEWORK_NOCONNECTIONREQUEST);
    m_Online.m_OnWork = nullptr;
}

struct PrefixCase {
    const char* m_Text;
    bool m_IsPrefix;
};

class QXMFrameworkPrefixTest : public QXMFrameworkTest, public testing::WithParamInterface<PrefixCase> {};

TEST_P(QXMFrameworkPrefixTest, UserNameAndColonAtTheStart)
{
    ASSERT_TRUE(Start());
    EXPECT_EQ(m_Framework->IsUserPrefix(GetParam().m_Text), GetParam().m_IsPrefix);
    EXPECT_EQ(m_Framework->VerifyCredentials(GetParam().m_Text), GetParam().m_IsPrefix ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Texts, QXMFrameworkPrefixTest,
                         testing::Values(PrefixCase{"tester:folder", true}, PrefixCase{"tester:", true},
                                         PrefixCase{"tester", false}, PrefixCase{"xtester:a", false},
                                         PrefixCase{"tester2:a", false}, PrefixCase{"", false}));

TEST_F(QXMFrameworkTest, PushDecodedByTheGateway)
{
    ASSERT_TRUE(Start());
    GLogCapture capture;
    std::string decoded;
    EXPECT_FALSE(m_Framework->DecodePush("NFY", decoded));
    EXPECT_TRUE(Logged(capture, "Failed to decode NFY"));
    m_Gateway.m_Decoded = "S/1/E";
    EXPECT_TRUE(m_Framework->DecodePush("NFY2", decoded));
    EXPECT_EQ(decoded, "S/1/E");
    EXPECT_EQ(m_Gateway.CountCalls("DecodeNFY NFY2"), 1u);
}

TEST_F(QXMFrameworkTest, EmptiedDummyPasswordMarkerClearsTheDummyWithoutAPassword)
{
    ASSERT_TRUE(Start());
    SetText(kDummyPassword, "****");
    GLogCapture capture;
    CByteArray empty;
    Server().SetSetting(kDummyPasswordMarker, &empty);
    EXPECT_TRUE(Logged(capture, "clear dummy password"));
    EXPECT_EQ(Text(kDummyPassword), "<none>");

    SetText(kPassword, "pw");
    SetText(kDummyPassword, "**");
    Server().SetSetting(kDummyPasswordMarker, &empty);
    EXPECT_TRUE(Logged(capture, "keep dummy password"));
    EXPECT_EQ(Text(kDummyPassword), "**");
}

TEST_F(QXMFrameworkTest, LogLevelSettingAppliesAtOnce)
{
    ASSERT_TRUE(Start());
    m_Framework->GetSystemSettings()->SetSetting(kLogLevel, 1);
    EXPECT_EQ(CFWLogger::GetLoggingLevel(), 1);
    m_Framework->GetSystemSettings()->SetSetting(kLogLevel, 3);
    EXPECT_EQ(CFWLogger::GetLoggingLevel(), 3);
}

TEST_F(QXMFrameworkTest, AttachmentRequestsReachTheMailService)
{
    ASSERT_TRUE(Start());
    m_Framework->OpenAttachment("ab:cdef: 1,2xyz", 14);
    EXPECT_EQ(m_Fh.m_Attachments, (std::vector<std::string>{"ab:cdef: 1,2xy"}));
}

}  // namespace

namespace {

TEST_F(QXMFrameworkTest, TimeAndLoggerNoticesAreHandledByIdentity)
{
    ASSERT_TRUE(Start());
    GLogCapture capture;
    // The gateway's framework logger reaches the daemon log on its channel.
    CFWLogger::Log("gateway says hello", 0);
    bool heard = false;
    for (const GLogCapture::Line& line : capture.Lines())
        heard = heard || (line.text.compare(0, 4, "MG: ") == 0 &&
                          line.text.find("\tgateway says hello") != std::string::npos);
    EXPECT_TRUE(heard);

    // The time service's timeout: due alarms are checked and the pump turns.
    m_Framework->Update(nullptr, 0, OBSERVER_TIME, 0);
    EXPECT_TRUE(m_Framework->IsPendingWorkTimerArmed());
    EXPECT_EQ(m_Framework->GetPendingWorkInterval(), 0u);

    // Identities nobody handles change nothing.
    m_Framework->Update(nullptr, 0, static_cast<observer_identity>(200), 0);
}

}  // namespace

namespace {

// Records the syncs the framework starts instead of asking the gateway.
class SyncRecordingFramework : public CQXMFramework {
public:
    DSRESULT PerformSync(uint32_t flags, const char* folder) override
    {
        m_Syncs.push_back(std::to_string(flags) + ":" + (folder ? folder : "null"));
        return 0;
    }
    std::vector<std::string> m_Syncs;
};

TEST_F(QXMFrameworkTest, PushesWaitAsDelayedSyncsAndRunWhenReady)
{
    WriteIni("username=tester\nurl=gw.example\n");
    ASSERT_TRUE(m_Bus.Start(false));
    SyncRecordingFramework* framework = new SyncRecordingFramework();
    m_Framework = framework;
    m_Framework->IncrementReferenceCount();
    ASSERT_TRUE(m_Framework->Initialize());
    CDelayedSyncManager* manager = m_Framework->GetDelayedSyncManager();
    ASSERT_NE(manager, nullptr);

    const char push[] = "V1/VQ7/QCabc/C";
    EXPECT_EQ(m_Framework->AddPushSync(push, sizeof push - 1), 0);
    EXPECT_EQ(manager->GetEntryCount(), 1u);
    // The sequence number is kept in the mail database, as the sqlite3 tool
    // reads it.
    std::string stored = SqliteQuery(m_Db, "SELECT VALUE FROM FOLDERSETTINGS WHERE FOLDER=255 AND "
                                           "SKEY='LOCAL.PUSHSEQUENCES'");
    EXPECT_NE(stored.find(",7"), std::string::npos) << stored;
    // The same push again is refused.
    EXPECT_NE(m_Framework->AddPushSync(push, sizeof push - 1), 0);
    EXPECT_EQ(manager->GetEntryCount(), 1u);

    // A sync is ready: the framework takes it and starts it.
    uint32_t handled = 0;
    m_Framework->Update(manager, 0, CDelayedSyncManager::kIdentity, reinterpret_cast<unsigned long>(&handled));
    EXPECT_EQ(handled, 1u);
    EXPECT_EQ(framework->m_Syncs, (std::vector<std::string>{std::to_string(0x4820) + ":Cabc/C"}));

    // Hibernation forgets every waiting sync.
    m_Framework->SetStayAlive(true);
    m_Framework->Hibernate(true, false);
    EXPECT_EQ(manager->GetEntryCount(), 0u);
}

// Pushes refused for being too many at once may have brought news: one sync
// of the device's own follows, however many were refused.
TEST_F(QXMFrameworkTest, RefusedPushesAreMadeUpByOneSyncOfTheDevicesOwn)
{
    WriteIni("username=tester\nurl=gw.example\n");
    ASSERT_TRUE(m_Bus.Start(false));
    m_Framework = new SyncRecordingFramework();
    m_Framework->IncrementReferenceCount();
    ASSERT_TRUE(m_Framework->Initialize());
    CDelayedSyncManager* manager = m_Framework->GetDelayedSyncManager();
    ASSERT_NE(manager, nullptr);
    const size_t before = manager->GetEntryCount();
    for (int i = 0; i < 3; ++i)
        m_Framework->GatewayGlobalSessionRefused();
    ASSERT_EQ(manager->GetEntryCount(), before + 1);
    const CDelayedSyncEntry* entry = manager->GetEntry(before);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->m_Flags, SYNC_FORCEDMANUAL);
    EXPECT_TRUE(entry->m_CommandLine.empty());
}

TEST_F(QXMFrameworkTest, SyncHelpersAreWiredAndReadySyncsWaitAsDelayedSyncs)
{
    ASSERT_TRUE(Start());
    ASSERT_NE(m_Framework->GetPushWindow(), nullptr);
    ASSERT_NE(m_Framework->GetReadySync(), nullptr);
    EXPECT_TRUE(m_Framework->GetPushWindow()->HasObserver(m_Framework->GetDelayedSyncManager()));
    EXPECT_TRUE(m_Framework->GetPushWindow()->HasObserver(m_Framework->GetReadySync()));
    // A ready sync announced becomes a waiting delayed sync.
    m_Framework->Update(m_Framework->GetReadySync(), CReadySync::kSyncReady, CReadySync::kIdentity, 0);
    EXPECT_TRUE(m_Framework->GetDelayedSyncManager()->HasReadySyncEntry());
    // The window evaluated on the next pump turn; offline the push
    // connection request is refused and retried later.
    GLogCapture capture;
    m_Framework->GetServerConnection().SetEnabled(false);
    m_Framework->DoPendingWork();
    EXPECT_NE(m_Framework->GetPushWindow()->GetLastStatus(), PUSHWINDOW_NONE);
    if (m_Framework->GetPushWindow()->GetLastStatus() == PUSHWINDOW_OPEN) {
        EXPECT_TRUE(Logged(capture, "Request push connection"));
        EXPECT_TRUE(Logged(capture, "Try again for push window"));
    }
}

TEST_F(QXMFrameworkTest, UndecodablePushTriesAReadySyncSoon)
{
    ASSERT_TRUE(Start());
    std::string decoded;
    EXPECT_FALSE(m_Framework->DecodePush("NFY", decoded));
    EXPECT_TRUE(m_Framework->GetDelayedSyncManager()->HasReadySyncEntry());
}

}  // namespace

namespace {

const SettingID kSyncStarted = 0x41000023;
const SettingID kSyncEnded = 0x41000025;

uint32_t Number(CSettingsInterface& settings, SettingID id)
{
    uint32_t value = 0;
    settings.GetSetting(id, value);
    return value;
}

TEST_F(QXMFrameworkTest, SyncRunsFromItsRequestToItsEnd)
{
    ASSERT_TRUE(Start());
    GLogCapture capture;
    EXPECT_EQ(m_Framework->PerformSync(0x2, "Inbox"), 0);
    EXPECT_EQ(m_Gateway.CountCalls("StartPersistentConnection 1"), 1u);
    EXPECT_TRUE(m_Framework->IsSyncConnecting());
    // The gateway reports the pipe connected; the next turn starts the sync.
    m_Framework->ServerConnected();
    m_Framework->DoPendingWork();
    EXPECT_FALSE(m_Framework->IsSyncConnecting());
    EXPECT_TRUE(Logged(capture, "PerformSync: Starting of type 2 with Inbox"));
    EXPECT_NE(Number(Server(), kSyncStarted), 0u);
    EXPECT_TRUE(m_Framework->IsSyncing());
    EXPECT_EQ(m_Gateway.CountCalls("StartGlobalSession 3"), 1u);
    EXPECT_FALSE(m_Framework->IsRecentlySynced());

    // The gateway ends the session: the sync ends and lets its connection go.
    ASSERT_EQ(m_Gateway.m_Sessions.size(), 1u);
    EXPECT_EQ(m_Framework->GlobalSessionEnded(m_Gateway.m_Sessions[0].get()), 0);
    EXPECT_TRUE(Logged(capture, "PerformSync: Ending of type 2 with Inbox"));
    EXPECT_EQ(Number(Server(), kSyncEnded), 1u);
    EXPECT_FALSE(m_Framework->IsSyncing());
    EXPECT_FALSE(m_Framework->GetServerConnection().HasRequest(CServerConnection::kSync));
    EXPECT_EQ(m_Gateway.CountCalls("EndPersistentConnection"), 1u);
    EXPECT_TRUE(m_Framework->IsRecentlySynced());
}

// A whole sync the user (or the setup) asks for is owed from the moment it
// starts until it ends well: the marker a start looks for is written before
// the connection is asked for, outlives a failed end and goes with a good
// one. A folder's sync owes nothing of its own; an account at rest owes
// nothing at all.
TEST_F(QXMFrameworkTest, AWholeSyncIsOwedFromItsStartUntilItEndsWell)
{
    ASSERT_TRUE(Start("username=tester\nurl=gw.example\n", true));
    // The sync's session, or null when none started (the caller asserts).
    auto run = [this](uint32_t flags, const char* folder) -> ScriptedGlobalSession* {
        const size_t before = m_Gateway.m_Sessions.size();
        EXPECT_EQ(m_Framework->PerformSync(flags, folder), 0);
        m_Framework->ServerConnected();
        m_Framework->DoPendingWork();
        EXPECT_EQ(m_Gateway.m_Sessions.size(), before + 1);
        return m_Gateway.m_Sessions.size() > before ? m_Gateway.m_Sessions.back().get() : nullptr;
    };

    for (uint32_t flags : {SYNC_FORCEDMANUAL, SYNC_READYSYNC}) {
        SCOPED_TRACE(flags);
        ASSERT_FALSE(Exists(m_OwedMarker));
        ScriptedGlobalSession* session = run(flags, nullptr);
        ASSERT_NE(session, nullptr);
        EXPECT_TRUE(Exists(m_OwedMarker)) << "a kill now would leave nothing owed";
        // Ended by the gateway on an error: still owed.
        m_Framework->Error(session, SOCKET_SERVERCLOSED);
        ASSERT_FALSE(m_Framework->IsSyncing());
        EXPECT_TRUE(Exists(m_OwedMarker)) << "a failed sync crossed out what it owed";
        // A folder's sync that goes well leaves the whole one owed.
        session = run(0x40, "Inbox");
        ASSERT_NE(session, nullptr);
        ASSERT_EQ(m_Framework->GlobalSessionEnded(session), 0);
        EXPECT_TRUE(Exists(m_OwedMarker));
        // The whole sync's retry goes well.
        session = run(flags | SYNC_DELAYED, nullptr);
        ASSERT_NE(session, nullptr);
        ASSERT_EQ(m_Framework->GlobalSessionEnded(session), 0);
        EXPECT_FALSE(Exists(m_OwedMarker));
    }

    // The connection never comes: owed.
    m_Gateway.m_ConnectResult = SOCKET_CANNOTCONNECT;
    EXPECT_NE(m_Framework->PerformSync(SYNC_FORCEDMANUAL, nullptr), 0);
    EXPECT_TRUE(Exists(m_OwedMarker));
    // The account goes: nothing is owed.
    m_Framework->Hibernate(true, false);
    EXPECT_FALSE(Exists(m_OwedMarker));
}

class QuietWindowWallStepTest : public QXMFrameworkTest, public testing::WithParamInterface<int64_t> {};

// The quiet time after a sync is counted as it passes: a wall clock set back
// no longer keeps the daemon recently synced for as long as it went back,
// nor does one set forward end the quiet at once.
TEST_P(QuietWindowWallStepTest, EndsAfterItsSpan)
{
    CPlatformClock::SetTestTime(PLATFORMTIME{1700000000, 0});
    ASSERT_TRUE(Start());
    EXPECT_FALSE(m_Framework->IsRecentlySynced());
    ASSERT_EQ(m_Framework->PerformSync(0x2, "Inbox"), 0);
    m_Framework->ServerConnected();
    m_Framework->DoPendingWork();
    ASSERT_EQ(m_Gateway.m_Sessions.size(), 1u);
    ASSERT_EQ(m_Framework->GlobalSessionEnded(m_Gateway.m_Sessions[0].get()), 0);
    ASSERT_TRUE(m_Framework->IsRecentlySynced());

    CPlatformClock::StepTestWallClock(GetParam() * 1000);
    CPlatformClock::AdvanceTestTime((CQXMFramework::kQuietSeconds - 1) * 1000);
    EXPECT_TRUE(m_Framework->IsRecentlySynced()) << "the quiet ended early";
    CPlatformClock::AdvanceTestTime(1000);
    EXPECT_FALSE(m_Framework->IsRecentlySynced()) << "the quiet went on past its span";
}

INSTANTIATE_TEST_SUITE_P(WallClockSteps, QuietWindowWallStepTest, testing::Values(-3 * 3600, 3600));

// Changes whenever the daemon's connection commits, as a connection of
// another process would see it.
int DataVersion(sqlite3* other)
{
    CLtStmt read(other, "PRAGMA data_version");
    return read.Step() ? read.ColumnInt(0) : -1;
}

TEST_F(QXMFrameworkTest, SyncsEndingAfterTheFirstCommitNothing)
{
    // At a stop every waiting push's sync ends; each used to commit the
    // "a sync has ended" mark again, with its disk syncs.
    ASSERT_TRUE(Start());
    m_Framework->ServerConnected();
    const char* folders[] = {"A", "B", "C", "D"};
    for (const char* folder : folders)
        ASSERT_EQ(m_Framework->PerformSync(0x40, folder), 0);
    ASSERT_EQ(m_Gateway.m_Sessions.size(), 4u);
    CLtRawHandle other;
    ASSERT_EQ(sqlite3_open(m_Db.c_str(), other.Receive()), SQLITE_OK);
    GLogCapture capture;
    int version = DataVersion(other.Get());
    EXPECT_EQ(m_Framework->GlobalSessionEnded(m_Gateway.m_Sessions[0].get()), 0);
    EXPECT_EQ(Number(Server(), kSyncEnded), 1u);
    EXPECT_NE(DataVersion(other.Get()), version);
    version = DataVersion(other.Get());
    for (size_t n = 1; n < 4; ++n)
        EXPECT_EQ(m_Framework->GlobalSessionEnded(m_Gateway.m_Sessions[n].get()), 0);
    EXPECT_EQ(DataVersion(other.Get()), version);
    EXPECT_TRUE(Logged(capture, "PerformSync: Ending of type 40 with D"));
    EXPECT_FALSE(m_Framework->IsSyncing());
}

TEST_F(QXMFrameworkTest, SyncsThatMayNotRunAreRefused)
{
    ASSERT_TRUE(Start("username=tester\nurl=gw.example\n", true));
    GLogCapture capture;
    EXPECT_EQ(m_Framework->PerformSync(0x2000, nullptr), 8192);
    EXPECT_TRUE(Logged(capture, "PerformSync: Starting server-init sync not allowed"));
    m_Framework->Hibernate(true, false);
    EXPECT_EQ(m_Framework->PerformSync(0x2, nullptr), 8192);
    EXPECT_TRUE(Logged(capture, "PerformSync: Will not sync of type 2"));
    // The setup's online-services sync passes hibernation alone, and not
    // with a full disk.
    EXPECT_EQ(m_Framework->PerformSync(0x2000002, nullptr), 8192);
    CFreeSpace::s_FileSystemStatus = [](int, struct statvfs* result) {
        *result = {};
        result->f_frsize = 1;
        return 0;
    };
    EXPECT_EQ(m_Framework->PerformSync(0x2000000, nullptr), 8192);
    EXPECT_TRUE(Logged(capture, "PerformSync: Will not sync of type 2000000"));
    CFreeSpace::s_FileSystemStatus = &fstatvfs;
    EXPECT_EQ(m_Gateway.CountCalls("StartPersistentConnection"), 0u);
    EXPECT_EQ(m_Gateway.CountCalls("StartGlobalSession"), 0u);
    m_Framework->PerformSync(0x2000000, nullptr);
    EXPECT_TRUE(Logged(capture, "PerformSync: Starting OLS 'Sync'"));
    EXPECT_EQ(m_Gateway.CountCalls("StartGlobalSession"), 1u);
}

TEST_F(QXMFrameworkTest, ASecondSyncOfTheSameFolderWaitsUnlessForced)
{
    ASSERT_TRUE(Start());
    m_Framework->ServerConnected();
    GLogCapture capture;
    ASSERT_EQ(m_Framework->PerformSync(0x40, "F"), 0);
    EXPECT_EQ(m_Framework->PerformSync(0x40, "F"), 0);
    EXPECT_TRUE(Logged(capture, "PerformSync: Already syncing of type 40 with F"));
    EXPECT_EQ(m_Gateway.CountCalls("StartGlobalSession"), 1u);
    EXPECT_EQ(m_Framework->PerformSync(0x2, "F"), 0);
    EXPECT_EQ(m_Gateway.CountCalls("StartGlobalSession"), 2u);
}

TEST_F(QXMFrameworkTest, SwitchedOffSocketIsRetriedOnlyWhileASyncIsOwed)
{
    ASSERT_TRUE(Start());
    CPlatformClock::SetTestTime(PLATFORMTIME{1700000000, 0});
    m_Gateway.m_ConnectResult = 309;
    EXPECT_EQ(m_Framework->PerformSync(0x2, nullptr), 309);
    EXPECT_EQ(m_Gateway.CountCalls("StartPersistentConnection"), 1u);
    EXPECT_FALSE(m_Framework->IsSyncConnecting());

    // While a sync is owed each retry comes a pause later, from a turn of
    // the loop: nothing sleeps, and a turn within the pause asks nothing.
    WriteFileText(DevicePath("/home/user/.corvaned/needs_sync"), "");
    GLogCapture capture;
    auto retries = [&capture] {
        const std::vector<std::string> lines = capture.At(G_LOG_LEVEL_MESSAGE);
        return std::count(lines.begin(), lines.end(), "Retrying RequestConnectAndWait due to SOCKET_OFF and needs_sync");
    };
    EXPECT_EQ(m_Framework->PerformSync(0x2, nullptr), 0);
    EXPECT_EQ(retries(), 1);
    for (int retry = 1; retry <= CQXMFramework::kSocketOffRetries; ++retry) {
        ASSERT_TRUE(m_Framework->IsSyncConnecting());
        m_Framework->DoPendingWork();
        EXPECT_EQ(retries(), retry);
        // A clock set back during a pause holds it no longer.
        if (retry == 2)
            CPlatformClock::StepTestWallClock(-3600 * 1000);
        CPlatformClock::AdvanceTestTime(CQXMFramework::kSocketOffRetrySeconds * 1000);
        m_Framework->DoPendingWork();
        EXPECT_EQ(retries(), std::min(retry + 1, CQXMFramework::kSocketOffRetries));
    }
    EXPECT_TRUE(Logged(capture, "PerformSync: Connection request failed with error of 135"));
    EXPECT_FALSE(m_Framework->IsSyncConnecting());
    CPlatformClock::ClearTestTime();
    unlink(DevicePath("/home/user/.corvaned/needs_sync").c_str());

    // The failed sync waits with the delayed syncs, with its error.
    CDelayedSyncManager* manager = m_Framework->GetDelayedSyncManager();
    ASSERT_GE(manager->GetEntryCount(), 1u);
    EXPECT_EQ(manager->GetEntry(0)->m_Error, 309);
}

// A gateway that takes the connection and never answers: the sync request
// waits for it as a state of its own. PerformSync returns without a single
// work pass of its own, later requests keep their place, and the wait ends
// after its time on the clock with the time-out handed to the delayed syncs.
TEST_F(QXMFrameworkTest, SyncWaitingForASilentGatewayLeavesTheLoopFree)
{
    ASSERT_TRUE(Start());
    CPlatformClock::SetTestTime(PLATFORMTIME{1700000000, 0});
    int nestedPasses = 0;
    // Were PerformSync to pump the loop itself, each of its passes would
    // move the clock past the wait's end, so that the test still ends.
    m_Online.m_OnWork = [&nestedPasses] {
        ++nestedPasses;
        CPlatformClock::AdvanceTestTime(1000 * 1000);
    };
    GLogCapture capture;
    EXPECT_EQ(m_Framework->PerformSync(0x2, nullptr), 0);
    m_Online.m_OnWork = nullptr;
    EXPECT_EQ(nestedPasses, 0);
    ASSERT_TRUE(m_Framework->IsSyncConnecting());
    EXPECT_TRUE(m_Framework->GetServerConnection().IsWaiting());

    m_Framework->AddSync(true, 0x40, "F");
    CPlatformClock::AdvanceTestTime(CQXMFramework::kSyncConnectWaitSeconds * 1000);
    EXPECT_TRUE(m_Framework->DoPendingWork());
    EXPECT_TRUE(m_Framework->IsSyncConnecting());
    EXPECT_EQ(m_Framework->GetPendingSyncCount(), 1u);

    CPlatformClock::AdvanceTestTime(1000);
    m_Framework->DoPendingWork();
    EXPECT_FALSE(m_Framework->IsSyncConnecting());
    EXPECT_TRUE(Logged(capture, "PerformSync: Connection request failed with error of e"));
    EXPECT_FALSE(m_Framework->GetServerConnection().HasRequest(CServerConnection::kSync));
    CDelayedSyncManager* manager = m_Framework->GetDelayedSyncManager();
    ASSERT_GE(manager->GetEntryCount(), 1u);
    EXPECT_EQ(manager->GetEntry(0)->m_Error, CServerConnection::kWaitTimedOut);
    // The request that followed takes its turn.
    m_Framework->DoPendingWork();
    EXPECT_EQ(m_Framework->GetPendingSyncCount(), 0u);
    EXPECT_TRUE(m_Framework->IsSyncConnecting());
    CPlatformClock::ClearTestTime();
}

// Requests made while a sync waits for its connection join it instead of
// each waiting for a connection (and a try) of its own: the same request
// queued joins the sync, and what the delayed syncs hold waits with
// it, the same sync as one entry, however often the list tells it ready.
// The connection's end tells the list again: once the try fails, what it
// holds asks for the connection once, at once; once the pipe signs on,
// what the user asked goes with that sign-on.
class QXMFrameworkJoinTest : public QXMFrameworkTest, public testing::WithParamInterface<bool> {};

TEST_P(QXMFrameworkJoinTest, RequestsWhileASyncWaitsForItsConnectionJoinIt)
{
    const bool signsOn = GetParam();
    ASSERT_TRUE(Start());
    CQXMRemoteMethods& bus = *m_Framework;
    CDelayedSyncManager* manager = m_Framework->GetDelayedSyncManager();
    ASSERT_NE(manager, nullptr);
    auto ready = [&] {
        uint32_t handled = 0;
        m_Framework->Update(manager, 0, CDelayedSyncManager::kIdentity, reinterpret_cast<unsigned long>(&handled));
        return handled;
    };
    auto taken = [&] {
        size_t n = 0;
        for (size_t i = 0; i < manager->GetEntryCount(); ++i)
            n += manager->GetEntry(i)->m_InProgress;
        return n;
    };
    bus.AddSync(true, 0x4004000, "V0/VSI/S");
    m_Framework->DoPendingWork();
    ASSERT_TRUE(m_Framework->IsSyncConnecting());
    const size_t connects = m_Gateway.CountCalls("StartPersistentConnection 1");
    const size_t entries = manager->GetEntryCount();

    for (int request = 0; request < 10; ++request) {
        bus.AddSync(true, 0x4004000, "V0/VSI/S");
        bus.AddSync(false, 0x4004000, "V0/VSI/S");
        EXPECT_EQ(ready(), 1u) << "told again and again, the list would ask again and again";
        m_Framework->DoPendingWork();
    }
    EXPECT_EQ(m_Framework->GetPendingSyncCount(), 0u);
    EXPECT_EQ(m_Gateway.CountCalls("StartPersistentConnection 1"), connects);
    EXPECT_EQ(manager->GetEntryCount(), entries + 1);
    EXPECT_EQ(taken(), 0u);

    if (signsOn) {
        m_Framework->ServerConnected();
        EXPECT_EQ(manager->GetPendingTimer(), 0);
    } else {
        m_Framework->Error(nullptr, SOCKET_CANNOTCONNECT);
        m_Framework->DoPendingWork();
        ASSERT_FALSE(m_Framework->IsSyncConnecting());
        manager->DoWork(nullptr);
    }
    EXPECT_EQ(ready(), 1u);
    EXPECT_EQ(taken(), manager->GetEntryCount());
    m_Framework->DoPendingWork();
    m_Framework->DoPendingWork();
    EXPECT_EQ(m_Framework->GetPendingSyncCount(), 0u);
    EXPECT_EQ(m_Gateway.CountCalls("StartPersistentConnection 1"), connects + 1);
    if (signsOn)
        EXPECT_EQ(m_Gateway.m_Sessions.size(), 2u);
    else
        EXPECT_TRUE(m_Framework->IsSyncConnecting());
}

INSTANTIATE_TEST_SUITE_P(Ends, QXMFrameworkJoinTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "SignsOn" : "Fails");
                         });

// A sync whose connection could not be made runs again as soon as the pipe
// signs on, whatever the failure was called: a front's answer in an outage
// (404, 500, 302, 503), a refusal, a wait that ran out.
struct UnconnectedSyncCase {
    const char* m_Name;
    DSRESULT m_Failure;
};

class QXMFrameworkUnconnectedSyncTest : public QXMFrameworkTest,
                                        public testing::WithParamInterface<UnconnectedSyncCase> {};

TEST_P(QXMFrameworkUnconnectedSyncTest, RunsAgainAtTheNextSignOn)
{
    CPlatformClock::SetTestTime(PLATFORMTIME{1700000000, 0});
    ASSERT_TRUE(Start());
    CDelayedSyncManager* manager = m_Framework->GetDelayedSyncManager();
    ASSERT_NE(manager, nullptr);
    ASSERT_EQ(m_Framework->PerformSync(SYNC_FORCEDMANUAL, nullptr), 0);
    ASSERT_TRUE(m_Framework->IsSyncConnecting());
    if (GetParam().m_Failure == CServerConnection::kWaitTimedOut)
        CPlatformClock::AdvanceTestTime((CQXMFramework::kSyncConnectWaitSeconds + 1) * 1000);
    else
        m_Framework->Error(nullptr, GetParam().m_Failure);
    m_Framework->DoPendingWork();
    ASSERT_FALSE(m_Framework->IsSyncConnecting());
    ASSERT_GE(manager->GetEntryCount(), 1u);
    ASSERT_EQ(manager->GetEntry(0)->m_Error, GetParam().m_Failure);
    ASSERT_NE(manager->GetRetryLevel(), 0u);
    // The failure's own evaluation is done: the sync waits for its step.
    manager->DoWork(nullptr);
    ASSERT_EQ(manager->GetPendingTimer(), -1);

    m_Framework->ServerConnected();
    EXPECT_EQ(manager->GetPendingTimer(), 0) << "the sync waits for its back-off step after the sign-on";
}

INSTANTIATE_TEST_SUITE_P(
    Failures, QXMFrameworkUnconnectedSyncTest,
    testing::Values(UnconnectedSyncCase{"NotFound404", SERVER_BRIMLOCKNOTINSTALLED},
                    UnconnectedSyncCase{"ServerError500", SERVER_NOBRIMLOCK},
                    UnconnectedSyncCase{"Redirect302", SERVER_REDIRECT},
                    UnconnectedSyncCase{"Unavailable503", SERVER_HTTPERROR},
                    UnconnectedSyncCase{"Refused", SOCKET_CANNOTCONNECT},
                    UnconnectedSyncCase{"WaitRanOut", CServerConnection::kWaitTimedOut}),
    [](const testing::TestParamInfo<UnconnectedSyncCase>& info) { return std::string(info.param.m_Name); });

}  // namespace

namespace {

const SettingID kSyncInterval = 0x41000012;

// The gateway simulator's profile reply for a description (JSON).
std::string SimulatorProfileReply(const std::string& json)
{
    const std::string input = DevicePath("/tmp") + "/profile-reply.json";
    g_mkdir_with_parents(DevicePath("/tmp").c_str(), 0700);
    WriteFileText(input, json + "\n");
    const std::string command = std::string(CORVANE_PYTHON) + " " CORVANE_GATEWAYSIM " profiles reply < " + input;
    std::string hex;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
            hex.append(buffer, n);
        pclose(pipe);
    }
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size() && hex[i] != '\n'; i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

TEST_F(QXMFrameworkTest, SyncCarriesTheProfileRequestAndTheDeviceDataAndAnnouncesItsEnd)
{
    ASSERT_TRUE(Start());
    PeerProcess monitor;
    ASSERT_TRUE(monitor.Start({"dbus-monitor", "--address", m_Bus.Address(),
                               "type='method_call',member='EndSyncNotification'"}));
    auto* profile = dynamic_cast<CQXMProfilePlugin*>(m_Framework->GetPlugIn(0));
    auto* deviceData = dynamic_cast<CDeviceDataPlugIn*>(m_Framework->GetPlugIn(1));
    ASSERT_NE(profile, nullptr);
    ASSERT_NE(deviceData, nullptr);
    CMGString<char> id("DEV-77");
    Server().SetSetting(0x42000001, &id);

    m_Gateway.m_GiveSessions = true;
    m_Framework->ServerConnected();
    ASSERT_EQ(m_Framework->PerformSync(0x2, nullptr), 0);
    ScriptedGlobalSession& session = *m_Gateway.m_Sessions.at(0);
    for (int turn = 0; turn < 5 && profile->GetState() != CQXMProfilePlugin::kRequestSent; ++turn)
        m_Framework->ServiceAll();
    ASSERT_EQ(profile->GetState(), CQXMProfilePlugin::kRequestSent);
    // The request went out; the sync waits for the answer.
    EXPECT_EQ(session.m_Session.m_Stream.m_Bytes.compare(0, 4, std::string("\x01\x01\x08\x00", 4)), 0);
    m_Framework->ServiceAll();
    EXPECT_EQ(deviceData->GetState(), CDeviceDataPlugIn::kSending);

    const std::string reply = SimulatorProfileReply(
        R"({"categories": [{"id": 1, "crc": "5", "settings": [["Interval", {"Override": "1"}, "45"]]}]})");
    ASSERT_FALSE(reply.empty());
    CByteVectorInputStream in(reply);
    EXPECT_EQ(profile->Receive(&session, &session.m_Session, &in, true), 0);
    EXPECT_EQ(Number(Server(), kSyncInterval), 45u);

    // The device data follows, then the e-mail plug-in's part.
    session.m_Session.m_Stream.m_Bytes.clear();
    for (int turn = 0; turn < 5 && deviceData->GetState() != CDeviceDataPlugIn::kSent; ++turn)
        m_Framework->ServiceAll();
    ASSERT_EQ(deviceData->GetState(), CDeviceDataPlugIn::kSent);
    EXPECT_EQ(session.m_Session.m_Stream.m_Bytes.compare(0, 10, std::string("\x01\x01\x00\x06" "DEV-77", 10)), 0);
    EXPECT_NE(session.m_Session.m_Stream.m_Bytes.find(CDeviceDataPlugIn::kClientVersion), std::string::npos);

    // The gateway ends the sync: the delivery is kept and the mail
    // application hears of the end with the sync's flags.
    EXPECT_EQ(m_Framework->GlobalSessionEnded(&session), 0);
    EXPECT_FALSE(deviceData->NeedsToSend());
    EXPECT_EQ(profile->GetSyncSession(), nullptr);
    std::vector<std::string> seen;
    std::string line;
    while (seen.size() < 2 && monitor.ReadLine(line, 5000)) {
        if (line.find("member=EndSyncNotification") != std::string::npos)
            seen.push_back("EndSyncNotification");
        else if (!seen.empty() && line.find("uint32") != std::string::npos)
            seen.push_back(line.substr(line.find("uint32")));
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"EndSyncNotification", "uint32 2"}));
}

// A sync the e-mail service ended on a full disk: the mail application
// hears it with the end of the sync, after the flags.
TEST_F(QXMFrameworkTest, EndOfSyncNoticeCarriesTheSyncError)
{
    ASSERT_TRUE(Start());
    PeerProcess monitor;
    ASSERT_TRUE(monitor.Start({"dbus-monitor", "--address", m_Bus.Address(),
                               "type='method_call',member='EndSyncNotification'"}));
    m_Gateway.m_GiveSessions = true;
    m_Framework->ServerConnected();
    ASSERT_EQ(m_Framework->PerformSync(0x2, nullptr), 0);
    m_Fh.m_SyncResult["sync_error"] = "disk_full";
    EXPECT_EQ(m_Framework->GlobalSessionEnded(m_Gateway.m_Sessions.at(0).get()), 0);
    std::vector<std::string> seen;
    std::string line;
    while (seen.size() < 4 && monitor.ReadLine(line, kOutcomeDeadlineMs)) {
        if (line.find("member=EndSyncNotification") != std::string::npos)
            seen.push_back("EndSyncNotification");
        else if (!seen.empty())
            seen.push_back(line.substr(line.find_first_not_of(' ')));
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"EndSyncNotification", "uint32 2", "string \"sync_error\"",
                                              "string \"disk_full\""}));
}

// A sync that ended on an error, whoever reported it (the gateway, or the
// e-mail service that fell short of what it was asked), is a failed sync:
// retried under the failure back-off, and named in the status until a sync
// goes well.
struct EndedOnErrorCase {
    const char* m_Name;
    DSRESULT m_Error;
    const char* m_ServiceNames;  // the e-mail service's own name, "" for none
    const char* m_Status;
};

class QXMFrameworkEndedOnErrorTest : public QXMFrameworkTest, public testing::WithParamInterface<EndedOnErrorCase> {};

TEST_P(QXMFrameworkEndedOnErrorTest, ASyncThatEndedOnAnErrorIsToldAsFailedUntilASyncGoesWell)
{
    const EndedOnErrorCase& c = GetParam();
    ASSERT_TRUE(Start());
    m_Gateway.m_GiveSessions = true;
    m_Framework->ServerConnected();
    ASSERT_EQ(m_Framework->PerformSync(0x2, nullptr), 0);
    if (*c.m_ServiceNames)
        m_Fh.m_SyncResult["sync_error"] = c.m_ServiceNames;
    m_Framework->Error(m_Gateway.m_Sessions.at(0).get(), c.m_Error);
    EXPECT_EQ(m_Framework->GlobalSessionEnded(m_Gateway.m_Sessions.at(0).get()), 0);
    // The e-mail service forgets its failure as the next sync starts.
    m_Fh.m_SyncResult.clear();
    std::map<std::string, std::string> status;
    m_Framework->GetStatus(status);
    EXPECT_EQ(status["sync_error"], c.m_Status);
    CDelayedSyncManager* manager = m_Framework->GetDelayedSyncManager();
    ASSERT_GE(manager->GetEntryCount(), 1u);
    EXPECT_EQ(manager->GetEntry(0)->m_Error, c.m_Error);
    EXPECT_GE(manager->GetRetryLevel(), 1u);

    ASSERT_EQ(m_Framework->PerformSync(0x2, nullptr), 0);
    status.clear();
    m_Framework->GetStatus(status);
    EXPECT_EQ(status["sync_error"], c.m_Status) << "while the retry runs";
    EXPECT_EQ(m_Framework->GlobalSessionEnded(m_Gateway.m_Sessions.at(1).get()), 0);
    status.clear();
    m_Framework->GetStatus(status);
    EXPECT_EQ(status.count("sync_error"), 0u);
    EXPECT_EQ(manager->GetRetryLevel(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Errors, QXMFrameworkEndedOnErrorTest,
    testing::Values(EndedOnErrorCase{"GatewayLostTheSession", GLOBALSESSION_DOESNOTEXIST, "", "sync_failed"},
                    EndedOnErrorCase{"ServerRefusedAFolder", FH_SERVERREFUSED, "server_refused", "server_refused"},
                    EndedOnErrorCase{"ReadOnlyDatabase", FH_DATABASEREADONLY, "database_readonly",
                                     "database_readonly"},
                    // The gateway core could not keep a message of the sync
                    // for want of disk room; and for another reason, which
                    // is no other process's lock.
                    EndedOnErrorCase{"GatewayFoundTheDiskFull", STORAGE_DISKFULL, "", "disk_full"},
                    EndedOnErrorCase{"GatewayRecordNotWritten", STORAGE_RECORDNOTWRITTEN, "", "sync_failed"}),
    [](const testing::TestParamInfo<EndedOnErrorCase>& info) { return std::string(info.param.m_Name); });

// The gateway ends a sync's global session while the e-mail service is
// still at work on it (before the last folder): the plug-in ends its part
// as failed, and the one end-of-sync result is that failure, retried under
// the failure back-off, not a sync that went well.
TEST_F(QXMFrameworkTest, ASyncTheGatewayEndedUnderAPlugInAtWorkIsRetriedAsFailed)
{
    ASSERT_TRUE(Start());
    m_Gateway.m_GiveSessions = true;
    m_Framework->ServerConnected();
    ASSERT_EQ(m_Framework->PerformSync(0x2, nullptr), 0);
    m_Fh.m_AtWork = true;
    EXPECT_EQ(m_Framework->GlobalSessionEnded(m_Gateway.m_Sessions.at(0).get()), 0);
    EXPECT_FALSE(m_Fh.m_AtWork);
    CDelayedSyncManager* manager = m_Framework->GetDelayedSyncManager();
    ASSERT_EQ(manager->GetEntryCount(), 1u);
    EXPECT_EQ(manager->GetEntry(0)->m_Error, FH_SERVERREFUSED);
    EXPECT_EQ(manager->GetRetryLevel(), 1u);
    // The e-mail service forgets its failure as the next sync starts; the
    // status still names it.
    m_Fh.m_SyncResult.clear();
    std::map<std::string, std::string> status;
    m_Framework->GetStatus(status);
    EXPECT_EQ(status["sync_error"], "server_refused");
}

// The status names the latest failure: a sync the connection failed for
// after one the server refused is named by the connection, although the
// e-mail service still names its own failure (until its next sync starts);
// a sync that fails in the service again is named by the service.
TEST_F(QXMFrameworkTest, TheStatusNamesTheLatestFailure)
{
    ASSERT_TRUE(Start());
    m_Gateway.m_GiveSessions = true;
    auto failedSync = [this](size_t session) {
        m_Framework->ServerConnected();
        ASSERT_EQ(m_Framework->PerformSync(0x2, nullptr), 0);
        m_Fh.m_SyncResult["sync_error"] = "server_refused";
        m_Framework->Error(m_Gateway.m_Sessions.at(session).get(), FH_SERVERREFUSED);
        EXPECT_EQ(m_Framework->GlobalSessionEnded(m_Gateway.m_Sessions.at(session).get()), 0);
    };
    auto syncError = [this] {
        std::map<std::string, std::string> status;
        m_Framework->GetStatus(status);
        return status["sync_error"];
    };
    failedSync(0);
    EXPECT_EQ(syncError(), "server_refused");

    m_Framework->ServerDisconnected(SOCKET_CANNOTCONNECT);
    m_Gateway.m_ConnectResult = SOCKET_CANNOTCONNECT;
    m_Framework->PerformSync(0x2, nullptr);
    for (int turn = 0; turn < 10 && m_Framework->IsSyncConnecting(); ++turn)
        m_Framework->DoPendingWork();
    ASSERT_FALSE(m_Framework->IsSyncConnecting());
    EXPECT_EQ(syncError(), "no_connection");

    m_Gateway.m_ConnectResult = 0;
    failedSync(1);
    EXPECT_EQ(syncError(), "server_refused");
}

// A sync during which the mail application held the database and a write
// of the sync was refused: the e-mail service ends it as if it went well,
// but the mail application hears the failure with the end of the sync and
// in the status, and the sync waits for its retry with the delayed syncs.
// The next sync that goes well clears it.
TEST_F(QXMFrameworkTest, SyncWhoseWriteMetAnotherProcessesLockEndsAsAFailure)
{
    ASSERT_TRUE(Start());
    // As in the running daemon: the refused write does not wait.
    CLtConn::SetLoopRunning(true);
    PeerProcess monitor;
    ASSERT_TRUE(monitor.Start({"dbus-monitor", "--address", m_Bus.Address(),
                               "type='method_call',member='EndSyncNotification'"}));
    m_Gateway.m_GiveSessions = true;
    m_Framework->ServerConnected();
    ASSERT_EQ(m_Framework->PerformSync(0x2, nullptr), 0);
    {
        SqliteLockHolder holder(m_Db, 0);
        ASSERT_TRUE(holder.Locked());
        CLtStmt write(m_Connection->Handle(), "insert into FOLDERS (ID, NAME, FTYPE) values (77, 'X', 6)");
        EXPECT_THROW(write.Step(), CLtException);
        EXPECT_TRUE(holder.Release());
    }
    EXPECT_EQ(m_Framework->GlobalSessionEnded(m_Gateway.m_Sessions.at(0).get()), 0);
    std::vector<std::string> seen;
    std::string line;
    while (seen.size() < 4 && monitor.ReadLine(line, kOutcomeDeadlineMs)) {
        if (line.find("member=EndSyncNotification") != std::string::npos)
            seen.push_back("EndSyncNotification");
        else if (!seen.empty())
            seen.push_back(line.substr(line.find_first_not_of(' ')));
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"EndSyncNotification", "uint32 2", "string \"sync_error\"",
                                              "string \"database_busy\""}));
    std::map<std::string, std::string> status;
    m_Framework->GetStatus(status);
    EXPECT_EQ(status["sync_error"], "database_busy");
    CDelayedSyncManager* manager = m_Framework->GetDelayedSyncManager();
    ASSERT_GE(manager->GetEntryCount(), 1u);
    EXPECT_EQ(manager->GetEntry(0)->m_Error, CQXMFramework::kSyncDatabaseBusy);
    EXPECT_GE(manager->GetRetryLevel(), 1u);

    ASSERT_EQ(m_Framework->PerformSync(0x2, nullptr), 0);
    EXPECT_EQ(m_Framework->GlobalSessionEnded(m_Gateway.m_Sessions.at(1).get()), 0);
    status.clear();
    m_Framework->GetStatus(status);
    EXPECT_EQ(status.count("sync_error"), 0u);
}

// While another process holds the database the user name cannot be read,
// which is not an account without a user: a sync asked meanwhile waits for
// its retry as one that failed on the lock, and the daemon neither
// hibernates nor recreates the database with the mail in it.
TEST_F(QXMFrameworkTest, AUserNameUnreadableUnderALockIsNotAMissingOne)
{
    ASSERT_TRUE(Start("username=tester\nurl=gw.example\n", true));
    CLtConn::SetLoopRunning(true);
    SqliteQuery(m_Db, "CREATE TABLE kept(x)");
    {
        SqliteLockHolder holder(m_Db, 0);
        ASSERT_TRUE(holder.Locked());
        EXPECT_EQ(m_Framework->PerformSync(0x2, nullptr), CQXMFramework::kSyncDatabaseBusy);
        EXPECT_FALSE(m_Framework->UpdateHibernation(true));
        EXPECT_TRUE(holder.Release());
    }
    EXPECT_FALSE(m_Framework->IsHibernating());
    EXPECT_EQ(SqliteQuery(m_Db, "SELECT count(*) FROM sqlite_master WHERE name='kept'"), "1");
    CDelayedSyncManager* manager = m_Framework->GetDelayedSyncManager();
    ASSERT_GE(manager->GetEntryCount(), 1u);
    EXPECT_EQ(manager->GetEntry(0)->m_Error, CQXMFramework::kSyncDatabaseBusy);
}

// The same for a name the file fails to give at a start, before any read
// could stand in for it: the account is not taken for removed, and the
// daemon neither rests nor makes a new database.
TEST_F(QXMFrameworkTest, AUserNameWhoseReadFailsIsNotAMissingOne)
{
    ASSERT_TRUE(Start("username=tester\nurl=gw.example\n", true));
    SqliteQuery(m_Db, "CREATE TABLE kept(x)");
    Stop();
    const std::string trigger = m_Db + ".failing";
    LtSetReadFaultTrigger(trigger.c_str());
    WriteFileText(trigger, "");
    Start("username=tester\nurl=gw.example\n", true);
    const bool hibernating = m_Framework->UpdateHibernation(true);
    unlink(trigger.c_str());
    LtSetReadFaultTrigger(nullptr);

    EXPECT_FALSE(hibernating);
    EXPECT_FALSE(m_Framework->IsHibernating());
    EXPECT_FALSE(Exists(m_Marker));
    EXPECT_EQ(SqliteQuery(m_Db, "SELECT count(*) FROM sqlite_master WHERE name='kept'"), "1");
    EXPECT_EQ(Text(kUserName), "tester");
}

// The account's rows lost by a write the card dropped while the daemon runs
// (the page of the server's settings back as it was before they came, well
// formed): the user name is found for no server, but the reset that empties the
// store for a removed account waits for the file's whole check, as a start
// would; that finds the rows the page lost, and the file takes the damage
// road instead, its mail kept in the copy.
TEST_F(QXMFrameworkTest, AUserNameALostWriteTookIsNotTakenForARemovedAccount)
{
    ASSERT_TRUE(Start("username=tester\nurl=gw.example\n", true));
    CLtConn::SetLoopRunning(true);
    ASSERT_TRUE(RunSqliteCli(m_Db, {"insert into FOLDERS (ID, NAME, FTYPE) values (1, 'Inbox', 6)",
                                    "with recursive n(i) as (select 1 union all select i + 1 from n where i < 50) "
                                    "insert into SITEMS (FOLDER) select 1 from n"})
                    .ok);
    ASSERT_EQ(Text(kUserName), "tester");
    const std::string page = SqliteQuery(m_Db, "select pageno from dbstat where name = 'QXMSERVERSETTINGS'");
    ASSERT_FALSE(page.empty());
    {
        // The table's one leaf without cells; the change counter moved, so
        // the connection reads it again.
        FILE* file = fopen(m_Db.c_str(), "r+b");
        ASSERT_NE(file, nullptr);
        fseek(file, (std::stol(page) - 1) * 4096 + 1, SEEK_SET);
        fwrite("\0\0\0\0\x10\0\0", 1, 7, file);
        fseek(file, 24, SEEK_SET);
        fwrite("\x7c\x7c\x7c\x7c", 1, 4, file);
        fclose(file);
    }
    ASSERT_EQ(SqliteQuery(m_Db, "pragma quick_check"), "ok");
    const std::string lost = ReadFileText(m_Db);

    m_Framework->UpdateHibernation(true);
    TurnWhileTheFileIsLookedAt(*m_Framework);

    EXPECT_TRUE(ReadFileText(m_Db + ".damaged") == lost) << "the file with the mail is not kept";
    EXPECT_EQ(SqliteQuery(m_Db + ".damaged", "select count(*) from SITEMS"), "50");
    EXPECT_EQ(m_Fh.m_StoresReplaced, 1);
}

// A push that failed, whatever the cause, is not dropped: the delayed syncs
// refuse to keep a push, so the device catches up with a sync of its own (the
// whole account), retried under the back-off with the push's failure.
struct FailedPushCase {
    const char* m_Name;
    DSRESULT m_Error;
};

class QXMFrameworkFailedPushTest : public QXMFrameworkTest, public testing::WithParamInterface<FailedPushCase> {};

TEST_P(QXMFrameworkFailedPushTest, APushThatFailedIsRetriedAsASyncOfTheDevicesOwn)
{
    const FailedPushCase& c = GetParam();
    ASSERT_TRUE(Start("username=tester\nurl=gw.example\n", true));
    m_Framework->ServerConnected();
    CDelayedSyncManager* manager = m_Framework->GetDelayedSyncManager();
    CMGGlobalSessionCoupler* globalSession = nullptr;
    ASSERT_EQ(m_Gateway.StartGlobalSession(globalSession, REASON_NFY), 0);
    CFWGlobalSessionInfo* record = nullptr;
    ASSERT_EQ(m_Framework->CreateGlobalSession(globalSession, CFWGlobalSessionInfo::kDirectPushFlag, "V0/VSM/S",
                                               &record),
              0);
    record->SetError(c.m_Error);
    const size_t before = manager->GetEntryCount();
    EXPECT_EQ(m_Framework->GlobalSessionEnded(globalSession), 0);
    ASSERT_EQ(manager->GetEntryCount(), before + 1);
    const CDelayedSyncEntry* entry = manager->GetEntry(manager->GetEntryCount() - 1);
    EXPECT_EQ(entry->m_Flags, SYNC_FORCEDMANUAL);
    EXPECT_EQ(entry->m_Error, c.m_Error);
    EXPECT_EQ(entry->GetCommandLine(), nullptr);
    EXPECT_GE(manager->GetRetryLevel(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Errors, QXMFrameworkFailedPushTest,
    testing::Values(FailedPushCase{"DatabaseBusy", CQXMFramework::kSyncDatabaseBusy},
                    FailedPushCase{"GatewayLostTheSession", GLOBALSESSION_DOESNOTEXIST},
                    FailedPushCase{"ServerRefusedAFolder", FH_SERVERREFUSED},
                    FailedPushCase{"ReadOnlyDatabase", FH_DATABASEREADONLY},
                    FailedPushCase{"NothingDelivered", TRANSPORT_UNABLETODELIVER}),
    [](const testing::TestParamInfo<FailedPushCase>& info) { return std::string(info.param.m_Name); });

TEST_F(QXMFrameworkTest, ProvisioningConnectionWakesTheDaemonAndIsHeldOnce)
{
    ASSERT_TRUE(Start("username=tester\nurl=gw.example\n", true));
    m_Framework->Hibernate(true, false);
    ASSERT_TRUE(m_Framework->IsHibernating());
    m_Online.m_OnWork = [this] {
        if (!m_Framework->GetServerConnection().IsConnected())
            m_Framework->ServerConnected();
    };
    GLogCapture capture;
    EXPECT_EQ(m_Framework->RequestOLSConnect(1), 0);
    EXPECT_TRUE(Logged(capture, "OLS - stop hibernating"));
    EXPECT_FALSE(m_Framework->IsHibernating());
    EXPECT_TRUE(m_Framework->GetServerConnection().HasRequest(CServerConnection::kOnlineServices));
    size_t connects = m_Gateway.CountCalls("StartPersistentConnection");
    EXPECT_EQ(m_Framework->RequestOLSConnect(1), 0);
    EXPECT_EQ(m_Gateway.CountCalls("StartPersistentConnection"), connects);
    m_Online.m_OnWork = nullptr;

    m_Framework->RequestOLSDisconnect();
    EXPECT_TRUE(Logged(capture, "RequestOLSDisconnect"));
    EXPECT_FALSE(m_Framework->GetServerConnection().HasRequest(CServerConnection::kOnlineServices));
}

struct OLSConnectCase {
    const char* m_Name;
    DSRESULT m_ConnectResult;
    size_t m_Attempts;
};

class QXMFrameworkOLSConnectTest : public QXMFrameworkTest, public testing::WithParamInterface<OLSConnectCase> {};

TEST_P(QXMFrameworkOLSConnectTest, ARedirectIsAnsweredByReregisteringThreeTimesAtMost)
{
    const OLSConnectCase& c = GetParam();
    ASSERT_TRUE(Start());
    m_Gateway.m_ConnectResult = c.m_ConnectResult;
    m_Gateway.m_Calls.clear();
    GLogCapture capture;
    EXPECT_EQ(m_Framework->RequestOLSConnect(2), c.m_ConnectResult);
    EXPECT_EQ(m_Gateway.CountCalls("StartPersistentConnection 2"), c.m_Attempts);
    EXPECT_EQ(m_Gateway.CountCalls("RegisterFramework") > 0, c.m_Attempts > 1);
}

INSTANTIATE_TEST_SUITE_P(Results, QXMFrameworkOLSConnectTest,
                         testing::Values(OLSConnectCase{"Redirect", SERVER_REDIRECT, 3},
                                         OLSConnectCase{"SocketOff", 309, 1},
                                         // Without a re-registration owed this is no cue to re-register.
                                         OLSConnectCase{"Reregistering", 0x2006, 1}),
                         [](const testing::TestParamInfo<OLSConnectCase>& info) { return info.param.m_Name; });

}  // namespace
