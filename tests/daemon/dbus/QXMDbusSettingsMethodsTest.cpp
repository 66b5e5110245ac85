// The settings methods on a private bus over the daemon's real system and
// server settings, in a mail database under the test's root; stored values
// are read back with the sqlite3 tool.
#include <gtest/gtest.h>
#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "CDbAdmin.h"
#include "CLtConn.h"
#include "CQXMSettings.h"
#include "DaemonPeerCall.h"
#include "DbusTestSupport.h"
#include "DevicePath.h"
#include "FileText.h"
#include "GLogCapture.h"
#include "QXMDbus.h"
#include "QXMDbusSettingsMethods.h"
#include "QXMWorkTimer.h"
#include "SqliteCli.h"
#include "SqliteLockHolder.h"
#include "StringPtr.h"

namespace {

// Settings of each type and scope that nothing else writes.
const SettingID kNumber1 = 0x01000031;
const SettingID kNumber2 = 0x01000032;
const SettingID kNumber3 = 0x01000033;
const SettingID kText1 = 0x02000031;
const SettingID kText2 = 0x02000032;
const SettingID kServerNumber = 0x21000031;
const SettingID kMemoryNumber = 0x01200031;   // never put into the database
const SettingID kNotKeptNumber = 0x11000031;  // of a scope no table keeps
const SettingID kSecretText = 0x02400031;     // stored as cipher text
const SettingID kPassword = 0x42600070;       // the account password: encrypted, memory only

// The account's settings and those the configuration file or the code
// give a default.
const SettingID kServerURL = 0x22000001;
const SettingID kUserName = 0x42000050;
const SettingID kEntityId = 0x2200000E;
const SettingID kDeploymentService = 0x22000017;
const SettingID kCertificatePath = 0x02000018;

// While it lives, the daemon's loop runs: a statement waits for another
// process's lock only the loop's short budget.
struct LoopRunning {
    LoopRunning() { CLtConn::SetLoopRunning(true); }
    ~LoopRunning() { CLtConn::SetLoopRunning(false); }
};

std::string Id(SettingID id)
{
    return "i:" + std::to_string(static_cast<int32_t>(id));
}

class Framework : public CQXMWorkTimer {
public:
    void AddPendingWorkTimer(unsigned int) override {}
    CSettingsInterface* GetServerSettings() override { return m_Server; }
    CSettingsInterface* GetSystemSettings() override { return m_System; }

    CSettingsInterface* m_Server = nullptr;
    CSettingsInterface* m_System = nullptr;
};

// Hears a settings object's changes, noting for each whether the caller
// already had its answer.
class Listener : public CObserver {
public:
    explicit Listener(const char* name) : m_Name(name) {}
    void Update(CObservable*, unsigned long param, observer_identity, unsigned long) override
    {
        std::string answered = m_Call ? (m_Call->Answered(kOutcomeDeadlineMs) ? " (replied)" : " (not replied)") : "";
        char id[16];
        snprintf(id, sizeof id, "%X", SettingNotificationOf(param)->m_SettingID);
        m_Heard.push_back(m_Name + " " + id + answered);
    }
    std::string m_Name;
    DaemonPeerCall* m_Call = nullptr;
    std::vector<std::string> m_Heard;
};

// A message's arguments as text: "i 5", "s text", ...
std::string Arguments(DBusMessage* reply)
{
    if (reply == nullptr)
        return "none";
    std::string text;
    if (dbus_message_get_type(reply) == DBUS_MESSAGE_TYPE_ERROR) {
        text = std::string("error ") + dbus_message_get_error_name(reply);
    } else {
        DBusMessageIter iter;
        if (dbus_message_iter_init(reply, &iter)) {
            do {
                text += text.empty() ? "" : " ";
                if (dbus_message_iter_get_arg_type(&iter) == DBUS_TYPE_INT32) {
                    dbus_int32_t value = 0;
                    dbus_message_iter_get_basic(&iter, &value);
                    text += "i " + std::to_string(value);
                } else if (dbus_message_iter_get_arg_type(&iter) == DBUS_TYPE_STRING) {
                    const char* value = nullptr;
                    dbus_message_iter_get_basic(&iter, &value);
                    text += std::string("s ") + value;
                } else {
                    text += "?";
                }
            } while (dbus_message_iter_next(&iter));
        }
    }
    dbus_message_unref(reply);
    return text;
}

// An argument of a call built in process: INT32, UINT32 or STRING.
struct Arg {
    char m_Type;
    uint32_t m_Number;
    std::string m_Text;
};
Arg I(uint32_t value)
{
    return Arg{'i', value, ""};
}
Arg U(uint32_t value)
{
    return Arg{'u', value, ""};
}
Arg S(const std::string& text)
{
    return Arg{'s', 0, text};
}

class SettingsMethodsTest : public PrivateBusTest {
protected:
    void SetUp() override
    {
        PrivateBusTest::SetUp();
        g_mkdir_with_parents(DevicePath("/home/user/.corvaned").c_str(), 0700);
        unlink(m_Db.c_str());
        SqliteCliResult created = RunSqliteCli(m_Db, {".read " CORVANE_EMAIL2_SQL});
        ASSERT_TRUE(created.ok) << created.errors;
        m_Connection = std::make_unique<CLtConn>(m_Db);
        m_Settings = std::make_unique<CQXMSettings>();
        m_Settings->OpenDatabase(true);
        CSettingsInterface* system = nullptr;
        CSettingsInterface* server = nullptr;
        m_Settings->CreateSettings(system, server);
        m_System.reset(system);
        m_Server.reset(server);
        m_SystemHeard = new Listener("system");
        m_ServerHeard = new Listener("server");
        m_System->AddObserver(m_SystemHeard.Get());
        m_Server->AddObserver(m_ServerHeard.Get());
        m_Framework.m_System = m_System.get();
        m_Framework.m_Server = m_Server.get();
        m_Dbus.reset(new CQXMDbus(&m_Framework, nullptr, nullptr, nullptr));
        ASSERT_EQ(m_Dbus->InitDbus(), 0);
        m_Caller.reset(new LoopCaller());
    }
    void TearDown() override
    {
        m_Caller.reset();
        m_Dbus.reset();
        m_Server.reset();
        m_System.reset();
        m_Settings.reset();
        CDbAdmin::ReleaseMailStore();
        m_Connection.reset();
        PrivateBusTest::TearDown();
    }

    std::string Call(const char* member, const std::vector<Arg>& args)
    {
        DBusMessage* call = dbus_message_new_method_call("com.velmar.email.CV", "/com/velmar/email/CV",
                                                         "com.velmar.email.CV", member);
        DBusMessageIter iter;
        dbus_message_iter_init_append(call, &iter);
        for (const Arg& arg : args) {
            if (arg.m_Type == 's') {
                const char* text = arg.m_Text.c_str();
                dbus_message_iter_append_basic(&iter, DBUS_TYPE_STRING, &text);
            } else {
                dbus_uint32_t number = arg.m_Number;
                dbus_message_iter_append_basic(&iter, arg.m_Type == 'u' ? DBUS_TYPE_UINT32 : DBUS_TYPE_INT32,
                                               &number);
            }
        }
        DBusPendingCall* pending = m_Caller->Start(call);
        if (pending == nullptr)
            return "not sent";
        RunLoopUntil([pending] { return dbus_pending_call_get_completed(pending) != 0; });
        DBusMessage* reply = dbus_pending_call_steal_reply(pending);
        dbus_pending_call_unref(pending);
        return Arguments(reply);
    }

    std::string Stored(const char* table, SettingID id)
    {
        return SqliteQuery(m_Db, std::string("select VALUE from ") + table + " where IKEY=" + std::to_string(id));
    }
    std::string Number(CSettingsInterface& settings, SettingID id)
    {
        uint32_t value = 0;
        return settings.GetSetting(id, value) == 0 ? std::to_string(value) : "unset";
    }
    void SetText(CSettingsInterface& settings, SettingID id, const std::string& text)
    {
        CMGString<char> value(text.c_str());
        ASSERT_EQ(settings.SetSetting(id, &value), 0);
    }
    std::string Logged() const
    {
        std::string text;
        for (const auto& line : m_Log.Lines())
            text += line.text + "\n";
        return text;
    }

    const std::string m_Db = CDbAdmin::DefaultDatabase();
    GLogCapture m_Log;
    std::unique_ptr<CLtConn> m_Connection;
    std::unique_ptr<CQXMSettings> m_Settings;
    std::unique_ptr<CSettingsInterface> m_System;
    std::unique_ptr<CSettingsInterface> m_Server;
    CRefPtr<Listener> m_SystemHeard;
    CRefPtr<Listener> m_ServerHeard;
    Framework m_Framework;
    std::unique_ptr<CQXMDbus> m_Dbus;
    std::unique_ptr<LoopCaller> m_Caller;
};

TEST_F(SettingsMethodsTest, GetAnswersEachIdentifierInOrder)
{
    ASSERT_EQ(m_System->SetSetting(kNumber1, 11u), 0);
    ASSERT_EQ(m_System->SetSetting(kNumber3, 0xFFFFFFFFu), 0);
    EXPECT_EQ(Call("GetSystemSettingLong", {I(kNumber1), I(kNumber2), I(kNumber3)}), "i 11 i 0 i -1");
    // Unset and empty strings are left out.
    SetText(*m_System, kText2, "second");
    EXPECT_EQ(Call("GetSystemSettingString", {I(kText1), I(kText2)}), "s second");
    SetText(*m_System, kText1, "");
    EXPECT_EQ(Call("GetSystemSettingString", {I(kText1), I(kText2)}), "s second");
    // Wrong type bits: nothing for a string, 0 for a number.
    EXPECT_EQ(Call("GetSystemSettingString", {I(kNumber1), I(kText2)}), "s second");
    EXPECT_EQ(Call("GetSystemSettingLong", {I(kText2), I(kNumber1)}), "i 0 i 11");
    EXPECT_NE(Logged().find("GetSystemSettingString  IS_SETTING_STR check failed"), std::string::npos);
    EXPECT_NE(Logged().find("GetSystemSettingLong  IS_SETTING_LONG check failed"), std::string::npos);
    // An identifier of another type is refused whole.
    EXPECT_EQ(Call("GetSystemSettingLong", {I(kNumber1), S("x"), I(kNumber3)}), "error org.freedesktop.DBus.Error.InvalidArgs");
    EXPECT_EQ(Call("GetSystemSettingLong", {}), "");
    EXPECT_NE(Logged().find("GetSystemSettingLong Message has no arguments!"), std::string::npos);
}

struct SetCase {
    const char* m_Name;
    std::vector<Arg> m_Args;
    const char* m_Reply;
    const char* m_Number1;   // kNumber1 afterwards, in the database
    const char* m_Number2;
};

void PrintTo(const SetCase& c, std::ostream* out)
{
    *out << c.m_Name;
}

class SetTableTest : public SettingsMethodsTest, public ::testing::WithParamInterface<SetCase> {};

TEST_P(SetTableTest, PairsAreSetUntilOneFails)
{
    const SetCase& c = GetParam();
    EXPECT_EQ(Call("SetSystemSettingLong", c.m_Args), c.m_Reply);
    EXPECT_EQ(Stored("QXMSYSTEMSETTINGS", kNumber1), c.m_Number1);
    EXPECT_EQ(Stored("QXMSYSTEMSETTINGS", kNumber2), c.m_Number2);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, SetTableTest,
    ::testing::Values(SetCase{"Both", {I(kNumber1), I(5), I(kNumber2), I(7)}, "i 0", "5", "7"},
                      // A call of the wrong shape sets nothing.
                      SetCase{"LastWithoutValue", {I(kNumber1), I(5), I(kNumber2)}, "error org.freedesktop.DBus.Error.InvalidArgs", "", ""},
                      SetCase{"StringValue", {I(kNumber1), S("x")}, "error org.freedesktop.DBus.Error.InvalidArgs", "", ""},
                      SetCase{"WrongValueTypeLater", {I(kNumber1), I(5), I(kNumber2), S("x")}, "error org.freedesktop.DBus.Error.InvalidArgs", "", ""},
                      SetCase{"WrongTypeBit", {I(kText1), I(5), I(kNumber2), I(7)}, "i 1", "", ""},
                      SetCase{"Unsigned", {I(kNumber1), U(0xFFFFFFFEu)}, "i 0", "-2", ""},
                      SetCase{"StringFirst", {S("x"), I(kNumber1), I(5)}, "error org.freedesktop.DBus.Error.InvalidArgs", "", ""},
                      SetCase{"NoArguments", {}, "error org.freedesktop.DBus.Error.InvalidArgs", "", ""},
                      SetCase{"IdZero", {I(0), I(5)}, "i 1", "", ""},
                      SetCase{"IdMinusOne", {I(0xFFFFFFFFu), I(5)}, "i 1", "", ""},
                      SetCase{"IdLargest", {I(0x7FFFFFFFu), I(5), I(kNumber1), I(6)}, "i 0", "6", ""}),
    [](const ::testing::TestParamInfo<SetCase>& info) { return info.param.m_Name; });

// Settings stored encrypted are written over the bus but never read back;
// the daemon itself still reads them.
TEST_F(SettingsMethodsTest, EncryptedSettingsAreWriteOnly)
{
    EXPECT_EQ(Call("SetSystemSettingString", {I(kSecretText), S("hunter2"), I(kText1), S("plain")}), "i 0");
    // Asked for, a write-only setting is refused by name.
    EXPECT_EQ(Call("GetSystemSettingString", {I(kSecretText), I(kText1)}),
              "error org.freedesktop.DBus.Error.AccessDenied");
    EXPECT_EQ(Call("GetSystemSettingString", {I(kText1)}), "s plain");
    EXPECT_EQ(Call("GetSystemSettingLong", {I(kSecretText | SETTINGID_TYPE_INTEGER)}),
              "error org.freedesktop.DBus.Error.AccessDenied");
    CMGString<char> kept;
    ASSERT_EQ(m_System->GetSettingString(kSecretText, kept), 0);
    EXPECT_STREQ(CMGStringPtr<char>(kept).GetPointer(), "hunter2");
    EXPECT_EQ(Stored("QXMSYSTEMSETTINGS", kSecretText).find("hunter2"), std::string::npos);

    EXPECT_EQ(Call("SetServerSettingString", {I(kPassword), S("letmein")}), "i 0");
    EXPECT_EQ(Call("GetServerSettingString", {I(kPassword)}), "error org.freedesktop.DBus.Error.AccessDenied");
    CMGString<char> password;
    ASSERT_EQ(m_Server->GetSettingString(kPassword, password), 0);
    EXPECT_STREQ(CMGStringPtr<char>(password).GetPointer(), "letmein");
    EXPECT_NE(Logged().find("GetServerSettingString  setting is write-only"), std::string::npos) << Logged();
}

TEST_F(SettingsMethodsTest, StringsAreSetAndReadBackValid)
{
    EXPECT_EQ(Call("SetSystemSettingString", {I(kText1), S("one"), I(kText2), S("two")}), "i 0");
    EXPECT_EQ(Stored("QXMSYSTEMSETTINGS", kText1), "one");
    EXPECT_EQ(Call("GetSystemSettingString", {I(kText2), I(kText1)}), "s two s one");
    EXPECT_EQ(Call("SetSystemSettingString", {I(kText1), I(5)}), "error org.freedesktop.DBus.Error.InvalidArgs");
    // A text past the bound is refused, and nothing of the call is set.
    const std::string longest(CQXMDbusSetSettingStringMethodProcessor::kMaxSettingTextBytes, 'x');
    EXPECT_EQ(Call("SetSystemSettingString", {I(kText2), S("2"), I(kText1), S(longest + "x")}),
              "error org.freedesktop.DBus.Error.LimitsExceeded");
    EXPECT_EQ(Stored("QXMSYSTEMSETTINGS", kText2), "two");
    EXPECT_EQ(Call("SetSystemSettingString", {I(kText1), S(longest)}), "i 0");
    EXPECT_EQ(Call("SetSystemSettingString", {I(kNumber1), S("x")}), "i 1");
    // A stored text that is not UTF-8 leaves as U+FFFD.
    SetText(*m_System, kText1, "bad \xFF\xC3(");
    EXPECT_EQ(Call("GetSystemSettingString", {I(kText1)}), "s bad \xEF\xBF\xBD\xEF\xBF\xBD(");
}

// Identifiers a caller may send that no setting has.
TEST_F(SettingsMethodsTest, OddIdentifiersAreAnsweredWithoutHarm)
{
    for (const char* member : {"GetServerSettingLong", "GetSystemSettingLong"})
        EXPECT_EQ(Call(member, {I(0), I(0xFFFFFFFFu), I(0x80000000u), I(0x81000001u)}), "i 0 i 0 i 0 i 0") << member;
    for (const char* member : {"GetServerSettingString", "GetSystemSettingString"})
        EXPECT_EQ(Call(member, {I(0), I(0xFFFFFFFFu), I(0x82000001u)}), "") << member;
    // Every bit set names a setting stored encrypted: never read back.
    for (const char* member : {"GetSystemSettingLong", "GetSystemSettingString"})
        EXPECT_EQ(Call(member, {I(0x7FFFFFFFu)}), "error org.freedesktop.DBus.Error.AccessDenied") << member;
    for (const char* member : {"SetServerSettingString", "SetSystemSettingString"}) {
        EXPECT_EQ(Call(member, {I(0x82000001u), S("x")}), "i 1") << member;
        EXPECT_EQ(Call(member, {I(0xFFFFFFFFu), S("x")}), "i 1") << member;
    }
    EXPECT_EQ(Call("SetServerSettingLong", {I(0x81000001u), I(1)}), "i 1");
    EXPECT_NE(Logged().find("SetServerSettingLong  setting id out of range"), std::string::npos);
    EXPECT_EQ(Call("GetSystemSettingLong", {I(kNumber1)}), "i 0");
}

// As many identifiers as a message can carry (its signature holds at most
// 255 arguments).
TEST_F(SettingsMethodsTest, ManyIdentifiersInOneCall)
{
    ASSERT_EQ(m_System->SetSetting(kNumber1, 3u), 0);
    SetText(*m_System, kText1, "t");
    std::vector<Arg> numbers(255, I(kNumber1));
    std::vector<Arg> texts(255, I(kText1));
    std::string expectedNumbers, expectedTexts;
    for (int i = 0; i < 255; ++i) {
        expectedNumbers += std::string(i ? " " : "") + "i 3";
        expectedTexts += std::string(i ? " " : "") + "s t";
    }
    EXPECT_EQ(Call("GetSystemSettingLong", numbers), expectedNumbers);
    EXPECT_EQ(Call("GetSystemSettingString", texts), expectedTexts);

    // Values that would not fit into one reply are refused as a whole.
    SetText(*m_System, kText2, std::string(1024 * 1024, 'L'));
    EXPECT_EQ(Call("GetSystemSettingString", std::vector<Arg>(9, I(kText2))), "error " DBUS_ERROR_LIMITS_EXCEEDED);
    EXPECT_EQ(Call("GetSystemSettingString", std::vector<Arg>(2, I(kText2))).size(), 2 * (2 + 1024 * 1024) + 1);
}

TEST_F(SettingsMethodsTest, ServerAndSystemReachTheirOwnSettings)
{
    // Memory-only values live in each settings object itself.
    EXPECT_EQ(Call("SetServerSettingLong", {I(kMemoryNumber), I(5)}), "i 0");
    EXPECT_EQ(Call("SetSystemSettingLong", {I(kMemoryNumber), I(7)}), "i 0");
    EXPECT_EQ(Call("GetServerSettingLong", {I(kMemoryNumber)}), "i 5");
    EXPECT_EQ(Call("GetSystemSettingLong", {I(kMemoryNumber)}), "i 7");
    EXPECT_EQ(Number(*m_Server, kMemoryNumber), "5");
    EXPECT_EQ(Number(*m_System, kMemoryNumber), "7");
    // A database change is announced by the object it went through.
    EXPECT_EQ(Call("SetServerSettingLong", {I(kServerNumber), I(9)}), "i 0");
    EXPECT_EQ(m_ServerHeard->m_Heard, std::vector<std::string>{"server 21000031"});
    EXPECT_TRUE(m_SystemHeard->m_Heard.empty());
    EXPECT_EQ(Number(*m_Server, kServerNumber), "9");
    EXPECT_NE(SqliteQuery(m_Db, "select VALUE from QXMSERVERSETTINGS where IKEY=" + std::to_string(kServerNumber)),
              "");
}

// A python3-dbus caller notes when its answer arrives; the observers must
// hear of the changes only after that, once for each changed setting.
TEST_F(SettingsMethodsTest, ObserversHearOfChangesAfterTheAnswer)
{
    ASSERT_EQ(m_System->SetSetting(kNumber2, 7u), 0);
    m_SystemHeard->m_Heard.clear();
    DaemonPeerCall call;
    m_SystemHeard->m_Call = &call;
    ASSERT_TRUE(call.Start("SetSystemSettingLong", {Id(kNumber1), "i:5", Id(kNumber3), "u:6", Id(kNumber2), "i:7"}));
    std::string answer = call.Answer();
    m_SystemHeard->m_Call = nullptr;
    EXPECT_EQ(answer, "reply i 0");
    // kNumber2 kept its value: no change to hear of.
    EXPECT_EQ(m_SystemHeard->m_Heard,
              (std::vector<std::string>{"system 1000031 (replied)", "system 1000033 (replied)"}));
    EXPECT_EQ(Stored("QXMSYSTEMSETTINGS", kNumber3), "6");
}

// Another process holds the database under its lock (the mail application
// in a long transaction) while the daemon's loop runs: a read of a stored
// setting that the daemon has not read since it was written cannot be
// answered. The call answers an error or the stored value, never 0 or no
// string, which a caller would take for the value and might write back.
TEST_F(SettingsMethodsTest, ReadsAnotherProcessesLockStopsAnswerAnErrorNeverADefault)
{
    ASSERT_EQ(m_System->SetSetting(kNumber1, 11u), 0);
    SetText(*m_System, kText1, "first");
    ASSERT_EQ(m_Server->SetSetting(kServerNumber, 7u), 0);
    LoopRunning running;
    const struct {
        const char* m_Member;
        std::vector<Arg> m_Args;
        const char* m_Stored;
    } kCalls[] = {
        {"GetSystemSettingLong", {I(kNumber1)}, "i 11"},
        {"GetSystemSettingLong", {I(kNumber2), I(kNumber1)}, "i 0 i 11"},
        {"GetSystemSettingString", {I(kText1)}, "s first"},
        {"GetServerSettingLong", {I(kServerNumber)}, "i 7"},
    };
    {
        SqliteLockHolder holder(m_Db, 0);
        ASSERT_TRUE(holder.Locked());
        for (const auto& call : kCalls) {
            const std::string reply = Call(call.m_Member, call.m_Args);
            if (reply != call.m_Stored) {
                EXPECT_EQ(reply, "error org.freedesktop.DBus.Error.Failed") << call.m_Member << " " << call.m_Stored;
            }
        }
        EXPECT_TRUE(holder.Release());
    }
    for (const auto& call : kCalls)
        EXPECT_EQ(Call(call.m_Member, call.m_Args), call.m_Stored) << call.m_Member;
    EXPECT_EQ(Stored("QXMSYSTEMSETTINGS", kNumber1), "11");
}

// The defaults are loaded again (as hibernation does, or storing the
// account's address or user name) while another process holds the database:
// whether the account, the certificate path or the deployment service are
// stored cannot be told. Nothing takes their place, neither the
// configuration file's account nor a default: once the lock is gone the
// stored values are read.
TEST_F(SettingsMethodsTest, DefaultsLoadedUnderAnotherProcessesLockLeaveStoredValuesAlone)
{
    SetText(*m_Server, kServerURL, "https://db.example/");
    SetText(*m_Server, kUserName, "dbuser");
    SetText(*m_Server, kEntityId, "dbeid");
    SetText(*m_Server, kDeploymentService, "https://dbccds.example/");
    SetText(*m_System, kCertificatePath, "/db/cert.der");
    g_mkdir_with_parents(DevicePath("/etc").c_str(), 0700);
    WriteFileText(CQXMSettings::IniFilePath(), "[Server]\nurl = https://file.example/\nusername = fileuser\n"
                                               "eid = fileeid\nccds = https://fileccds.example/\n");
    const char kStoredAccount[] = "s https://db.example/ s dbuser s dbeid s https://dbccds.example/";
    const std::vector<Arg> account = {I(kServerURL), I(kUserName), I(kEntityId), I(kDeploymentService)};
    {
        LoopRunning running;
        SqliteLockHolder holder(m_Db, 0);
        ASSERT_TRUE(holder.Locked());
        m_Settings->LoadDefaults(*m_System, *m_Server);
        EXPECT_TRUE(holder.Release());
    }
    unlink(CQXMSettings::IniFilePath().c_str());
    EXPECT_EQ(Call("GetServerSettingString", account), kStoredAccount);
    EXPECT_EQ(Call("GetSystemSettingString", {I(kCertificatePath)}), "s /db/cert.der");
    EXPECT_EQ(Stored("QXMSERVERSETTINGS", kServerURL), "https://db.example/");
}

// Writes while another process holds the database under its lock: the
// values reach only the memory layer, which the running daemon reads, and a
// restart loses them. The caller hears they were not stored, by an error;
// a memory-only setting, never meant for the database, is still a success.
// Sent again once the lock is gone, they are stored.
TEST_F(SettingsMethodsTest, WritesTheDatabaseDoesNotTakeAnswerAnError)
{
    const struct {
        const char* m_Member;
        std::vector<Arg> m_Args;
        const char* m_Reply;
    } kCalls[] = {
        {"SetSystemSettingLong", {I(kNumber1), I(5)}, "error org.freedesktop.DBus.Error.Failed"},
        {"SetSystemSettingString", {I(kText1), S("locked")}, "error org.freedesktop.DBus.Error.Failed"},
        {"SetServerSettingLong", {I(kMemoryNumber), I(8), I(kServerNumber), I(9)}, "error org.freedesktop.DBus.Error.Failed"},
        {"SetSystemSettingLong", {I(kMemoryNumber), I(6)}, "i 0"},
    };
    {
        LoopRunning running;
        SqliteLockHolder holder(m_Db, 0);
        ASSERT_TRUE(holder.Locked());
        for (const auto& call : kCalls)
            EXPECT_EQ(Call(call.m_Member, call.m_Args), call.m_Reply) << call.m_Member;
        // After a read the lock stopped, one of a setting no table keeps is
        // still answered for what it is: unset.
        EXPECT_EQ(Call("GetSystemSettingLong", {I(kNumber2)}), "error org.freedesktop.DBus.Error.Failed");
        EXPECT_EQ(Call("GetSystemSettingLong", {I(kNotKeptNumber)}), "i 0");
        EXPECT_TRUE(holder.Release());
    }
    EXPECT_NE(Logged().find("SetSystemSettingLong : the database did not store every value of 0x01000031 now"),
              std::string::npos) << Logged();
    EXPECT_EQ(Stored("QXMSYSTEMSETTINGS", kNumber1), "");
    EXPECT_EQ(Stored("QXMSYSTEMSETTINGS", kText1), "");
    // The running daemon goes on with them.
    EXPECT_EQ(Call("GetSystemSettingLong", {I(kNumber1)}), "i 5");
    EXPECT_EQ(Call("GetServerSettingLong", {I(kServerNumber), I(kMemoryNumber)}), "i 9 i 8");
    for (const auto& call : kCalls)
        EXPECT_EQ(Call(call.m_Member, call.m_Args), "i 0") << call.m_Member;
    EXPECT_EQ(Stored("QXMSYSTEMSETTINGS", kNumber1), "5");
    EXPECT_EQ(Stored("QXMSYSTEMSETTINGS", kText1), "locked");
    EXPECT_EQ(Stored("QXMSERVERSETTINGS", kServerNumber), "9");
}

TEST_F(SettingsMethodsTest, WithoutSettingsObjects)
{
    m_Framework.m_System = nullptr;
    EXPECT_EQ(Call("GetSystemSettingLong", {I(kNumber1), I(kNumber2)}), "i 0 i 0");
    EXPECT_NE(Logged().find("GetSystemSettingLong  couldn't access settings"), std::string::npos);
    EXPECT_EQ(Call("GetSystemSettingString", {I(kText1)}), "");
    EXPECT_EQ(Call("SetSystemSettingLong", {I(kNumber1), I(5)}), "i 1");
    EXPECT_EQ(Call("SetSystemSettingLong", {}), "error org.freedesktop.DBus.Error.InvalidArgs");
    EXPECT_EQ(Stored("QXMSYSTEMSETTINGS", kNumber1), "");
}

}  // namespace
