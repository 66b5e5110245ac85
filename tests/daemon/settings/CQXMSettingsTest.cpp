// The system and server settings over a real mail database and
// configuration file under the test's root, read back with the sqlite3 tool.
#include "CQXMSettings.h"

#include "CDbAdmin.h"
#include "CLtConn.h"
#include "FhMailStore.h"
#include "Device.h"
#include "DevicePath.h"
#include "FileText.h"
#include "GLogCapture.h"
#include "SqliteCli.h"
#include "SqliteLockHolder.h"
#include "StringPtr.h"

#include <gtest/gtest.h>
#include <glib.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

const SettingID kServerAddress = 0x22000001;
const SettingID kUserName = 0x42000050;
const SettingID kPassword = 0x42600070;
const SettingID kEntityId = 0x2200000E;
const SettingID kLogLevel = 0x01000013;
const SettingID kConnectWait = 0x01000001;
const SettingID kBatteryLimit = 0x41000009;
const SettingID kLastSync = 0x41000023;
// Settings of each type and scope that nothing else writes.
const SettingID kSystemText = 0x02000030;
const SettingID kServerNumber = 0x21000030;
const SettingID kUserNumber = 0x41000030;
const SettingID kUserBytes = 0x48000031;
const SettingID kUserSecret = 0x42400032;        // string, stored encrypted
const SettingID kUserSecretBytes = 0x48400033;   // byte array flagged stored-encrypted
const SettingID kNotKeptNumber = 0x11000034;
const SettingID kIssuedCredential = 0x480000A0;

const char kHostileServer[] = "x' or '1'='1";
// No ';': the configuration file reader cuts a value there.
const char kHostileUser[] = "o'brien') or ('1'='1 --";

class Listener : public CObserver {
public:
    void Update(CObservable*, unsigned long param, observer_identity, unsigned long) override
    {
        m_Heard.push_back(SettingNotificationOf(param)->m_SettingID);
    }
    size_t Count(SettingID id) const { return std::count(m_Heard.begin(), m_Heard.end(), id); }
    std::vector<SettingID> m_Heard;
};

// As while the daemon's loop runs: a statement waits for another process's
// lock only the loop's short while.
struct LoopRunning {
    LoopRunning() { CLtConn::SetLoopRunning(true); }
    ~LoopRunning() { CLtConn::SetLoopRunning(false); }
};

class SystemSettingsTest : public testing::Test {
protected:
    void SetUp() override
    {
        g_mkdir_with_parents(DevicePath("/home/user/.corvaned").c_str(), 0700);
        g_mkdir_with_parents(DevicePath("/etc").c_str(), 0700);
        unlink(m_Db.c_str());
        unlink(CQXMSettings::IniFilePath().c_str());
        // The notices are the process's, kept for the one start that tells
        // them: those an earlier case's start left are not this case's.
        CQXMSettings::TakeNotices();
        SqliteCliResult created = RunSqliteCli(m_Db, {".read " CORVANE_EMAIL2_SQL});
        ASSERT_TRUE(created.ok) << created.errors;
    }
    void TearDown() override { Stop(); }

    void WriteIni(const std::string& lines) { WriteFileText(CQXMSettings::IniFilePath(), "[Server]\n" + lines); }

    // What the framework does at start.
    void Start()
    {
        m_Connection = std::make_unique<CLtConn>(m_Db);
        m_Settings = std::make_unique<CQXMSettings>();
        m_Settings->OpenDatabase(true);
        CSettingsInterface* system = nullptr;
        CSettingsInterface* server = nullptr;
        m_Settings->CreateSettings(system, server);
        m_System.reset(system);
        m_Server.reset(server);
        m_Heard = new Listener();
        m_System->AddObserver(m_Heard.Get());
        m_Server->AddObserver(m_Heard.Get());
    }
    void Stop()
    {
        m_Server.reset();
        m_System.reset();
        m_Settings.reset();
        CDbAdmin::ReleaseMailStore();
        m_Connection.reset();
    }
    void Restart()
    {
        Stop();
        Start();
    }

    std::string Sql(const std::string& sql) { return SqliteQuery(m_Db, sql); }

    std::string Number(CSettingsInterface& settings, SettingID id)
    {
        uint32_t value = 0;
        DSRESULT result = settings.GetSetting(id, value);
        return result == 0 ? std::to_string(value) : "<" + std::to_string(result) + ">";
    }
    std::string Text(CSettingsInterface& settings, SettingID id)
    {
        CMGString<char>* value = nullptr;
        DSRESULT result = settings.GetSetting(id, value);
        std::string text = result != 0 ? "<" + std::to_string(result) + ">"
                           : value ? CMGStringPtr<char>(*value).GetPointer() : "<null>";
        delete value;
        return text;
    }
    std::string Bytes(CSettingsInterface& settings, SettingID id)
    {
        CByteArray* value = nullptr;
        DSRESULT result = settings.GetSetting(id, value);
        std::string bytes = result != 0 ? "<" + std::to_string(result) + ">"
                            : value ? std::string(reinterpret_cast<const char*>(value->GetData()), value->GetLength())
                                    : "<null>";
        delete value;
        return bytes;
    }
    void SetText(CSettingsInterface& settings, SettingID id, const char* text)
    {
        CMGString<char> value(text);
        EXPECT_EQ(settings.SetSetting(id, &value), 0);
    }
    void SetBytes(CSettingsInterface& settings, SettingID id, const std::string& bytes)
    {
        CByteArray value(reinterpret_cast<unsigned char*>(const_cast<char*>(bytes.data())),
                         static_cast<long>(bytes.size()), true);
        EXPECT_EQ(settings.SetSetting(id, &value), 0);
    }

    const std::string m_Db = CDbAdmin::DefaultDatabase();
    std::unique_ptr<CLtConn> m_Connection;
    std::unique_ptr<CQXMSettings> m_Settings;
    std::unique_ptr<CSettingsInterface> m_System;
    std::unique_ptr<CSettingsInterface> m_Server;
    CRefPtr<Listener> m_Heard;
};

TEST_F(SystemSettingsTest, FirstStartTakesAccountAndLoggingFromTheConfigurationFile)
{
    WriteIni(std::string("url = ") + kHostileServer + "\nusername = " + kHostileUser +
             "\npassword = pa'ss\neid = eid7\nccds = https://ccds.example/x\nloglevel = 3\nlogsize = 4096\n");
    GLogCapture log;
    Start();

    EXPECT_EQ(Sql("select IKEY, quote(VALUE) from QXMSYSTEMSETTINGS order by IKEY"),
              "16777217|60\n16777218|60\n16777219|60\n16777221|60\n16777222|10\n16777223|10\n16777224|10\n"
              "16777226|14\n16777235|3\n16777237|0\n16777238|0\n16777239|4096\n16777241|0\n16777242|0\n"
              "33554446|'x'' or ''1''=''1'\n"
              "33554447|'o''brien'') or (''1''=''1 --'\n"
              "33554456|'" + DevicePath("/home/user/.corvaned/kplex_cert.der") + "'");
    EXPECT_EQ(Sql("select SERVERID, IKEY, quote(VALUE) from QXMSERVERSETTINGS order by IKEY"),
              "1|553648136|1\n1|570425345|'x'' or ''1''=''1'\n1|570425358|'eid7'\n"
              "1|570425367|'https://ccds.example/x'");
    EXPECT_EQ(Sql("select SERVERID, USERID, IKEY, quote(VALUE) from QXMUSERSERVERSETTINGS where IKEY != 1113587824 "
                  "order by IKEY"),
              "1|1|1090519046|1\n1|1|1090519048|1\n1|1|1090519049|5\n1|1|1090519053|127\n1|1|1090519055|0\n"
              "1|1|1090519056|1\n1|1|1090519057|0\n1|1|1090519058|0\n1|1|1090519065|1\n"
              "1|1|1107296336|'o''brien'') or (''1''=''1 --'");
    // The password is kept with the account, enciphered.
    EXPECT_EQ(Text(*m_Server, kPassword), "pa'ss");
    EXPECT_EQ(Sql("select SERVERID, USERID, typeof(VALUE) from QXMUSERSERVERSETTINGS where IKEY = 1113587824"),
              "1|1|blob");
    EXPECT_EQ(Sql("select count(*) from QXMUSERSERVERSETTINGS where cast(VALUE as text) like '%pa''ss%'"), "0");
    EXPECT_EQ(Text(*m_Server, kServerAddress), kHostileServer);
    EXPECT_EQ(Text(*m_Server, kUserName), kHostileUser);

    // The defaults load once, though storing the address and the user name
    // asks for them again.
    std::vector<std::string> loading;
    for (const std::string& line : log.At(G_LOG_LEVEL_MESSAGE)) {
        if (line.find('\t') == std::string::npos)
            continue;
        EXPECT_EQ(line.substr(0, 4), "FW: ") << line;
        loading.push_back(line.substr(line.find('\t') + 1));
    }
    EXPECT_EQ(loading, (std::vector<std::string>{"Loading user & server defaults", "settings - needs user or server",
                                                 "Loading user & server defaults DONE"}));
}

TEST_F(SystemSettingsTest, ARestartReadsBackEverySettingItWrote)
{
    Start();
    SetText(*m_Server, kServerAddress, kHostileServer);
    SetText(*m_Server, kUserName, kHostileUser);
    SetText(*m_System, kSystemText, "it's");
    EXPECT_EQ(m_Server->SetSetting(kServerNumber, 0xFFFFFFFFu), 0);
    EXPECT_EQ(m_Server->SetSetting(kUserNumber, 77u), 0);
    SetBytes(*m_Server, kUserBytes, std::string("\0\x01'\xFF", 4));
    SetText(*m_Server, kUserSecret, "my'password");
    // An encrypted array would read back padded: the flag is refused.
    CByteArray key(reinterpret_cast<unsigned char*>(const_cast<char*>("key")), 3, true);
    EXPECT_EQ(m_Server->SetSetting(kUserSecretBytes, &key), SYSTEM_NOT_IMPLEMENTED);
    SetText(*m_Server, kPassword, "kept'enciphered");
    EXPECT_EQ(m_System->SetSetting(kConnectWait, 99u), 0);
    EXPECT_EQ(m_System->SetSetting(kLogLevel, 4u), 0);
    // A second server, so that the first one must be found again by name.
    SetText(*m_Server, kServerAddress, "second");
    EXPECT_EQ(m_Server->SetSetting(kUserNumber, 2u), 0);
    SetText(*m_Server, kServerAddress, kHostileServer);

    Restart();
    EXPECT_EQ(Text(*m_Server, kServerAddress), kHostileServer);
    EXPECT_EQ(Text(*m_Server, kUserName), kHostileUser);
    EXPECT_EQ(Text(*m_System, kSystemText), "it's");
    EXPECT_EQ(Number(*m_Server, kServerNumber), "4294967295");
    EXPECT_EQ(Number(*m_Server, kUserNumber), "77");
    EXPECT_EQ(Bytes(*m_Server, kUserBytes), std::string("\0\x01'\xFF", 4));
    EXPECT_EQ(Text(*m_Server, kUserSecret), "my'password");
    EXPECT_EQ(Bytes(*m_Server, kUserSecretBytes), "<" + std::to_string(SYSTEM_NOT_IMPLEMENTED) + ">");
    EXPECT_EQ(Text(*m_Server, kPassword), "kept'enciphered");
    // Defaults from code and the configuration file win at every start.
    EXPECT_EQ(Number(*m_System, kConnectWait), "60");
    EXPECT_EQ(Number(*m_System, kLogLevel), "0");

    // The secret is kept as cipher text: hexadecimal digits, not the password.
    EXPECT_EQ(Sql("select typeof(VALUE), length(VALUE) from QXMUSERSERVERSETTINGS where IKEY = 1111490610"),
              "blob|32");
    const std::string stored = Sql("select cast(VALUE as text) from QXMUSERSERVERSETTINGS where IKEY = 1111490610");
    EXPECT_EQ(stored.find_first_not_of("0123456789ABCDEF"), std::string::npos) << stored;
    EXPECT_EQ(Sql("select count(*) from QXMUSERSERVERSETTINGS where instr(cast(VALUE as text), 'password') > 0"), "0");
}

TEST_F(SystemSettingsTest, OnlyDatabaseChangesAreAnnounced)
{
    Start();
    SetText(*m_Server, kServerAddress, "srv");
    SetText(*m_Server, kUserName, "me");
    m_Heard->m_Heard.clear();

    EXPECT_EQ(m_Server->SetSetting(kUserNumber, 1u), 0);
    EXPECT_EQ(m_Server->SetSetting(kUserNumber, 1u), 0);
    EXPECT_EQ(m_System->SetSetting(kNotKeptNumber, 3u), 0);
    SetText(*m_Server, kPassword, "secret");
    EXPECT_EQ(m_Heard->m_Heard, std::vector<SettingID>{kUserNumber});
    EXPECT_EQ(Text(*m_Server, kPassword), "secret");
    EXPECT_EQ(Sql("select count(*) from QXMUSERSERVERSETTINGS where instr(cast(VALUE as text), 'secret') > 0"), "0");

    // Deleting a stored text is a change.
    SetText(*m_System, kSystemText, "x");
    EXPECT_EQ(m_System->SetSetting(kSystemText, static_cast<CMGString<char>*>(nullptr)), 0);
    EXPECT_EQ(m_Heard->Count(kSystemText), 2u);
    EXPECT_EQ(Text(*m_System, kSystemText), "<5>");
}

TEST_F(SystemSettingsTest, ComputedAndTwoCopyIntegers)
{
    Start();
    SetText(*m_Server, kServerAddress, "srv");
    SetText(*m_Server, kUserName, "me");

    struct Window {
        uint32_t start, end, days;
        const char* limited;
    } windows[] = {{0, 0, 127, "0"}, {0, 0, 31, "1"}, {8, 17, 127, "1"}, {5, 5, 127, "0"}};
    for (const Window& w : windows) {
        m_Server->SetSetting(0x4100000B, w.start);
        m_Server->SetSetting(0x4100000C, w.end);
        m_Server->SetSetting(0x4100000D, w.days);
        EXPECT_EQ(Number(*m_Server, 0x4100000E), w.limited) << w.start << "-" << w.end << "/" << w.days;
    }

    // Weekdays in a zone without daylight saving, so a week is 7 * 86400 s.
    const char* savedZone = getenv("TZ");
    std::string zone = savedZone ? savedZone : "";
    setenv("TZ", "UTC0", 1);
    tzset();
    const uint32_t now = static_cast<uint32_t>(time(nullptr));
    struct Sync {
        uint32_t at;
        const char* today;
    } syncs[] = {{0, "0"}, {now, "1"}, {now - 7 * 86400, "1"}, {now - 86400, "0"}};
    for (const Sync& s : syncs) {
        m_Server->SetSetting(kLastSync, s.at);
        EXPECT_EQ(Number(*m_Server, 0x4100001A), s.today) << s.at;
    }
    if (savedZone)
        setenv("TZ", zone.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();

    // The user's copy wins where the server allows it and the user chose it;
    // 0x41100002 always gives the stored first copy.
    EXPECT_EQ(m_Server->SetSetting(true, kBatteryLimit, 20, 1), 0);
    EXPECT_EQ(m_Server->SetSetting(false, kBatteryLimit, 40, 1), 0);
    EXPECT_EQ(Number(*m_Server, kBatteryLimit), "40");
    EXPECT_EQ(Number(*m_Server, 0x41100002), "20");
    EXPECT_EQ(m_Server->SetSetting(true, kBatteryLimit, 20, 0), 0);
    EXPECT_EQ(Number(*m_Server, kBatteryLimit), "20");
    // An absent two-copy value is not found, so that its reader's default
    // applies; a stored 0 reads as 0.
    EXPECT_EQ(Number(*m_Server, 0x41000004), "<5>");
    EXPECT_EQ(m_Server->SetSetting(true, 0x41000004, 0, 0), 0);
    EXPECT_EQ(Number(*m_Server, 0x41000004), "0");
}

TEST_F(SystemSettingsTest, AccountKeysAreReadOnlyWhileTheDatabaseHasNone)
{
    WriteIni("url = first\nusername = me\n");
    Start();
    WriteIni("url = other\nusername = you\nccds = c2\n");
    GLogCapture log;
    Restart();
    EXPECT_EQ(Text(*m_Server, kServerAddress), "first");
    EXPECT_EQ(Text(*m_Server, kUserName), "me");
    EXPECT_EQ(Text(*m_Server, 0x22000017), "c2");
    EXPECT_EQ(Text(*m_Server, kEntityId), "entid");
    EXPECT_EQ(Sql("select count(*) from QXMSERVERSETTINGS where IKEY = 570425345"), "1");
    bool said = false;
    for (const std::string& line : log.At(G_LOG_LEVEL_MESSAGE))
        said = said || line.find("settings - has user & server") != std::string::npos;
    EXPECT_TRUE(said);
}

// A stop between the first start's copy of the account and its first
// sign-on must leave an account that can sign on: the password is kept
// with it, and an account an older daemon stored without one takes the
// file's again.
TEST_F(SystemSettingsTest, TheAccountIsKeptWholeAcrossARestartBeforeItsFirstSignOn)
{
    WriteIni("url = tcp://gw:3102\nusername = me\npassword = first'secret\n");
    Start();
    ASSERT_EQ(Text(*m_Server, kPassword), "first'secret");
    Restart();
    EXPECT_EQ(Text(*m_Server, kServerAddress), "tcp://gw:3102");
    EXPECT_EQ(Text(*m_Server, kPassword), "first'secret");

    // Stored by a daemon that kept no password.
    Sql("delete from QXMUSERSERVERSETTINGS where IKEY = 1113587824");
    Restart();
    EXPECT_EQ(Text(*m_Server, kPassword), "first'secret");

    // Signed on: the password is cleared for the issued credential, and
    // the file's is not taken again.
    EXPECT_EQ(m_Server->SetSetting(kPassword, static_cast<CMGString<char>*>(nullptr)), 0);
    SetBytes(*m_Server, kIssuedCredential, "issued");
    Restart();
    EXPECT_EQ(Text(*m_Server, kPassword), "<5>");
    EXPECT_EQ(Bytes(*m_Server, kIssuedCredential), "issued");
}

TEST_F(SystemSettingsTest, TheIssuedCredentialIsStoredEncipheredAndAClearOneStillReads)
{
    Start();
    SetText(*m_Server, kServerAddress, "srv");
    SetText(*m_Server, kUserName, "me");
    const std::string credential("\0issued'cred\xFF", 14);
    SetBytes(*m_Server, kIssuedCredential, credential);
    // One stored in clear by an older daemon.
    Sql("insert into QXMUSERSERVERSETTINGS (SERVERID, USERID, IKEY, VALUE) values (1, 1, 1207959713, x'00636c656172')");
    Restart();
    EXPECT_EQ(Bytes(*m_Server, kIssuedCredential), credential);
    EXPECT_EQ(Bytes(*m_Server, kIssuedCredential + 1), std::string("\0clear", 6));
    const std::string stored = Sql("select VALUE from QXMUSERSERVERSETTINGS where IKEY = 1207959712");
    EXPECT_EQ(Sql("select typeof(VALUE) from QXMUSERSERVERSETTINGS where IKEY = 1207959712"), "text");
    EXPECT_EQ(stored.find_first_not_of("0123456789ABCDEF"), std::string::npos) << stored;
    EXPECT_EQ(Sql("select count(*) from QXMUSERSERVERSETTINGS where instr(cast(VALUE as text), 'issued') > 0"), "0");
    // Cipher text that does not decipher to a credential reads as none.
    Sql("update QXMUSERSERVERSETTINGS set VALUE = 'ABCDEF0123456789' where IKEY = 1207959712");
    Restart();
    EXPECT_EQ(Bytes(*m_Server, kIssuedCredential), "<5>");
}

TEST_F(SystemSettingsTest, AFileThatNamesAnotherAccountIsToldOnce)
{
    WriteIni("url = first\nusername = me\n");
    Start();
    EXPECT_TRUE(CQXMSettings::TakeNotices().empty());
    WriteIni("url = other\nusername = you\n");
    Restart();
    SetText(*m_Server, kUserName, "me");
    const std::vector<std::string> notices = CQXMSettings::TakeNotices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find("The account in the database (me at first) is used; " + CQXMSettings::IniFilePath() +
                              " names you at other"),
              std::string::npos)
        << notices[0];
}

// The device's id is asked for (a connect to the gateway) while another
// process holds the database: whether one is stored cannot be told, and
// none is made in its place, which would live in memory until the process
// ends and name another device to the gateway. Once the lock is gone the
// stored id is read.
TEST_F(SystemSettingsTest, TheDevicesIdIsNotMadeAnewUnderAnotherProcessesLock)
{
    Start();
    SetText(*m_Server, CDevice::kUniqueIDSetting, "490154203237518");
    {
        LoopRunning running;
        SqliteLockHolder holder(m_Db, 0);
        ASSERT_TRUE(holder.Locked());
        CMGString<char>* id = CDevice::GetUniqueID(m_Server.get());
        EXPECT_EQ(id, nullptr) << CMGStringPtr<char>(*id).GetPointer();
        delete id;
        EXPECT_TRUE(holder.Release());
    }
    CMGString<char>* id = CDevice::GetUniqueID(m_Server.get());
    ASSERT_NE(id, nullptr);
    EXPECT_STREQ(CMGStringPtr<char>(*id).GetPointer(), "490154203237518");
    delete id;
    EXPECT_EQ(Sql("select VALUE from QXMUSERSERVERSETTINGS where IKEY = 1107296257"), "490154203237518");
}

// Another process holds the database: the device's type cannot be told and
// is no default, and a new device id the database did not take is not
// answered as made.
TEST_F(SystemSettingsTest, TheDevicesTypeAndANewIdAreNotAnsweredUnderAnotherProcessesLock)
{
    Start();
    EXPECT_EQ(m_System->SetSetting(CDevice::kDeviceTypeSetting, static_cast<uint32_t>(3)), 0);
    SetText(*m_Server, CDevice::kUniqueIDSetting, "DE1234");
    LoopRunning running;
    const std::string storedId = "select VALUE from QXMUSERSERVERSETTINGS where IKEY = 1107296257";
    {
        SqliteLockHolder holder(m_Db, 0);
        ASSERT_TRUE(holder.Locked());
        uint32_t type = 0;
        EXPECT_NE(CDevice::GetDeviceType(m_System.get(), type), 0);
        EXPECT_NE(type, 3u);
        EXPECT_TRUE(holder.Release());
    }
    {
        SqliteLockHolder reader(m_Db, 0, "", SqliteLockHolder::Hold::Read);
        ASSERT_TRUE(reader.Locked());
        EXPECT_FALSE(CDevice::RegenerateUniqueID(m_Server.get()));
        EXPECT_TRUE(reader.Release());
    }
    EXPECT_EQ(Sql(storedId), "DE1234");
    uint32_t type = 0;
    EXPECT_EQ(CDevice::GetDeviceType(m_System.get(), type), 0);
    EXPECT_EQ(type, 3u);
    EXPECT_TRUE(CDevice::RegenerateUniqueID(m_Server.get()));
    EXPECT_EQ(Sql(storedId).rfind("MGDE^", 0), 0u) << Sql(storedId);
}

TEST_F(SystemSettingsTest, ValuesTheDatabaseRefusesLiveInMemoryAndNeverHideLaterOnes)
{
    Start();
    SetText(*m_System, kSystemText, "old");
    Sql("create trigger refuse before insert on QXMSYSTEMSETTINGS when NEW.IKEY = 33554480 and NEW.VALUE = 'new' "
        "begin select raise(abort, 'refused'); end");
    m_Heard->m_Heard.clear();
    SetText(*m_System, kSystemText, "new");
    EXPECT_EQ(Text(*m_System, kSystemText), "new");
    EXPECT_EQ(Sql("select VALUE from QXMSYSTEMSETTINGS where IKEY = 33554480"), "old");
    EXPECT_TRUE(m_Heard->m_Heard.empty());

    SetText(*m_System, kSystemText, "newer");
    EXPECT_EQ(Sql("select VALUE from QXMSYSTEMSETTINGS where IKEY = 33554480"), "newer");
    EXPECT_EQ(Text(*m_System, kSystemText), "newer");
    EXPECT_EQ(m_Heard->m_Heard, std::vector<SettingID>{kSystemText});
}

// Another process reads across a batch of changes: the batch's COMMIT
// cannot have the file, so the batch is rolled back before the caller hears
// that it was not stored. Nothing of it is stored later (with the next batch
// that ends), read back, or left holding the lock against the other
// processes; and the connection closed and opened again, as the profile
// exchange does, serves the next batch.
TEST_F(SystemSettingsTest, ABatchWhoseCommitAReaderRefusesIsRolledBackAtOnce)
{
    Start();
    SetText(*m_System, kSystemText, "before");
    const std::string stored = "select VALUE from QXMSYSTEMSETTINGS where IKEY = 33554480";
    LoopRunning running;
    {
        SqliteLockHolder reader(m_Db, 0, "", SqliteLockHolder::Hold::Read);
        ASSERT_TRUE(reader.Locked());
        ASSERT_EQ(m_System->BeginChanges(), 0);
        m_Heard->m_Heard.clear();
        SetText(*m_System, kSystemText, "refused");
        EXPECT_NE(m_System->EndChanges(), 0);
        // Nothing changed for the observers either.
        EXPECT_EQ(m_Heard->Count(kSystemText), 0u);
        EXPECT_TRUE(sqlite3_get_autocommit(fhms_db(m_Settings->Store().GetMailStore())));
        // A third process reads at once, not after the daemon's lock goes.
        const SqliteCliResult third = RunSqliteCli(m_Db, {".timeout 0", stored});
        EXPECT_TRUE(third.ok) << third.errors;
        EXPECT_EQ(third.output, "before\n");
        EXPECT_TRUE(reader.Release());
    }
    EXPECT_EQ(Text(*m_System, kSystemText), "before");
    ASSERT_EQ(m_Server->BeginChanges(), 0);
    EXPECT_EQ(Text(*m_Server, kServerAddress), "<5>");
    EXPECT_EQ(m_Server->EndChanges(), 0);
    EXPECT_EQ(Sql(stored), "before");

    // A batch open as the connection closes went with it.
    ASSERT_EQ(m_System->BeginChanges(), 0);
    SetText(*m_System, kSystemText, "gone");
    CDbAdmin::CloseDatabase();
    EXPECT_NE(m_System->EndChanges(), 0);
    ASSERT_EQ(m_System->BeginChanges(), 0);
    EXPECT_EQ(Text(*m_System, kSystemText), "before");
    SetText(*m_System, kSystemText, "after");
    EXPECT_EQ(m_Heard->Count(kSystemText), 0u);
    EXPECT_EQ(m_System->EndChanges(), 0);
    EXPECT_EQ(m_Heard->Count(kSystemText), 1u);
    EXPECT_EQ(Sql(stored), "after");
}

TEST_F(SystemSettingsTest, ADamagedDatabaseIsMadeAgainFromTheSchema)
{
    g_mkdir_with_parents(DevicePath("/usr/share/corvane").c_str(), 0700);
    WriteFileText(DevicePath("/usr/share/corvane/email2.sql"), ReadFileText(CORVANE_EMAIL2_SQL));
    WriteFileText(m_Db, std::string(4096, '\x5a'));
    Start();
    EXPECT_TRUE(m_Settings->Store().IsOpen());
    EXPECT_EQ(Sql("select VALUE from QXMSYSTEMSETTINGS where IKEY = 16777217"), "60");
}

TEST_F(SystemSettingsTest, WithoutADatabaseEverythingLivesInMemory)
{
    unlink(m_Db.c_str());
    ASSERT_EQ(mkdir(m_Db.c_str(), 0700), 0);   // a database that cannot be opened
    GLogCapture log;
    m_Connection = std::make_unique<CLtConn>(m_Db);
    m_Settings = std::make_unique<CQXMSettings>();
    m_Settings->OpenDatabase(false);
    EXPECT_EQ(log.At(G_LOG_LEVEL_MESSAGE), std::vector<std::string>{"Must reinit db"});
    EXPECT_FALSE(m_Settings->Store().IsOpen());

    CSettingsInterface* system = nullptr;
    CSettingsInterface* server = nullptr;
    m_Settings->CreateSettings(system, server);
    m_System.reset(system);
    m_Server.reset(server);
    EXPECT_EQ(Number(*m_System, kConnectWait), "60");
    SetText(*m_Server, kServerAddress, "srv");
    EXPECT_EQ(Text(*m_Server, kServerAddress), "srv");
    EXPECT_EQ(m_System->BeginChanges(), SYSTEM_ERROR);
    rmdir(m_Db.c_str());
}


// The configuration check against the reader: each line is taken as the
// reader takes it, and one it would take otherwise than meant is refused by
// its number.
struct ConfigurationCase {
    const char* name;
    std::string text;
    std::string problem;   // after "<path> line ", or "" when accepted
};

void PrintTo(const ConfigurationCase& c, std::ostream* out)
{
    *out << c.name;
}

class ConfigurationFileTest : public testing::Test {
protected:
    void SetUp() override
    {
        g_mkdir_with_parents(DevicePath("/etc").c_str(), 0700);
        unlink(CQXMSettings::IniFilePath().c_str());
    }
    void TearDown() override { unlink(CQXMSettings::IniFilePath().c_str()); }
};

class ConfigurationCheckTest : public ConfigurationFileTest, public testing::WithParamInterface<ConfigurationCase> {};

std::string NoUrlProblem(const char*)
{
    return std::string();
}

TEST_P(ConfigurationCheckTest, RefusesTheLinesTheReaderWouldTakeOtherwise)
{
    WriteFileText(CQXMSettings::IniFilePath(), GetParam().text);
    std::string problem;
    const bool accepted = CQXMSettings::CheckConfiguration(problem, &NoUrlProblem);
    const std::string expected = GetParam().problem;
    EXPECT_EQ(accepted, expected.empty()) << problem;
    EXPECT_EQ(problem, expected.empty() ? "" : CQXMSettings::IniFilePath() + " line " + expected);
}

const ConfigurationCase kConfigurationCases[] = {
    {"Ordinary", "# comment\n[Server]\nloglevel = 3\n\n; more\nurl=tcp://h:1\n", ""},
    {"CrLfLines", "[Server]\r\nloglevel = 3\r\n", ""},
    {"ValueWithTrailingComment", "[Server]\nloglevel = 3 ; three\n", ""},
    {"OpenHeader", "[Server\nloglevel=1\n", "1: not a section header \"[name]\": [Server"},
    {"TextAfterTheHeader", "[Server] x\n", "1: not a section header \"[name]\": [Server] x"},
    // The reader matches the header from its '[' to the line end.
    {"BlanksAfterTheHeader", "[Server] \nloglevel=x\n", "1: not a section header \"[name]\": [Server]"},
    {"NoEquals", "[Server]\nloglevel=1\nusername u\n", "3: not a \"key = value\" line: username u"},
    {"NoKey", "[Server]\n  = 1\n", "2: no key before '='"},
    {"NulByte", std::string("[Server]\nurl=a\0b\n", 16), "2: holds a NUL byte"},
    {"LogLevelNotANumber", "[Server]\nloglevel=high\n", "2: loglevel must be a whole number, not 'high'"},
    // Read whole, so its value is checked; one more and it is cut.
    {"LongestLine", "[Server]\nloglevel=" + std::string(120, '0') + "\n",
     "2: loglevel must be a whole number, not '" + std::string(120, '0') + "'"},
    {"LineLongerThanTheReaderTakes", "[Server]\nlogfile=" + std::string(122, 'x') + "\n",
     "2: longer than 129 characters"},
    {"OtherSectionsAreNotChecked", "[Other]\nloglevel=high\n", ""},
    {"KeysCompareIgnoringCase", "[server]\nLogLevel=high\n", "2: loglevel must be a whole number, not 'high'"},
    // Numbers, and each within what its key takes.
    {"LogLevelAboveThree", "[Server]\nloglevel=9\n", "2: loglevel must be 0 to 3, not 9"},
    {"LogLevelNegative", "[Server]\n\nloglevel=-1\n", "3: loglevel must be 0 to 3, not -1"},
    {"LogSizeNegative", "[Server]\nlogsize=-1\n", "2: logsize must be bytes, 0 for the default, not -1"},
    {"LogKeepNegative", "[Server]\nlogkeep=-2\n", "2: logkeep must be 0 or more archives, not -2"},
    {"LogFileTwo", "[Server]\nlogfile=2\n", "2: logfile must be 0 or 1, not 2"},
    {"LogSqlNegative", "[Server]\nlogsql=-1\n", "2: logsql must be 0 or 1, not -1"},
    {"EdgesOfEachRange", "[Server]\nloglevel=0\nloglevel=3\nlogout=1\nlogfile=0\nlogkeep=0\nlogsize=0\nlogsql=1\n",
     ""},
    // The last of a key counts, as the reader's does.
    {"LastOfAKeyCounts", "[Server]\nloglevel=9\nloglevel=2\n", ""},
};

INSTANTIATE_TEST_SUITE_P(Lines, ConfigurationCheckTest, testing::ValuesIn(kConfigurationCases),
                         [](const testing::TestParamInfo<ConfigurationCase>& info) { return info.param.name; });

// A key the daemon does not read (a newer file's, or a misspelt one) is no
// reason to refuse the file: it is told once, by its line, and left there.
TEST_F(ConfigurationCheckTest, UnknownKeysAreToldOnceAndAccepted)
{
    WriteFileText(CQXMSettings::IniFilePath(),
                  "[Other]\nfoo=1\n[Server]\nloglevel=1\nlogleve=2\nurl=tcp://h:1\nccds=x\nEID=e\nfuture = 1\n");
    std::string problem;
    EXPECT_TRUE(CQXMSettings::CheckConfiguration(problem, &NoUrlProblem)) << problem;
    const std::string path = CQXMSettings::IniFilePath();
    EXPECT_EQ(CQXMSettings::TakeNotices(),
              (std::vector<std::string>{"Warning: " + path + " line 2: key 'foo' is in [Other], not in [Server]: not read",
                                        path + " line 9: unknown key 'future' in [Server], not read",
                                        path + " line 5: unknown key 'logleve' in [Server], not read"}));
    EXPECT_TRUE(CQXMSettings::TakeNotices().empty());
}

// A key the daemon would not read where it stands, or read otherwise than
// the operator may think (one given twice, of which the last counts), is
// accepted and told by the file, the key and what is taken.
struct NoticeCase {
    const char* name;
    std::string text;
    std::vector<std::string> notices;   // "@" stands for the file's path
};

void PrintTo(const NoticeCase& c, std::ostream* out)
{
    *out << c.name;
}

class ConfigurationNoticeTest : public ConfigurationFileTest, public testing::WithParamInterface<NoticeCase> {};

TEST_P(ConfigurationNoticeTest, TellsWhatIsTaken)
{
    WriteFileText(CQXMSettings::IniFilePath(), GetParam().text);
    std::string problem;
    EXPECT_TRUE(CQXMSettings::CheckConfiguration(problem, &NoUrlProblem)) << problem;
    std::vector<std::string> expected;
    for (std::string notice : GetParam().notices)
        expected.push_back(notice.replace(notice.find('@'), 1, CQXMSettings::IniFilePath()));
    EXPECT_EQ(CQXMSettings::TakeNotices(), expected);
}

const NoticeCase kNoticeCases[] = {
    {"KeyBeforeAnyHeader", "username=u\n[Server]\nurl=tcp://h:1\n",
     {"Warning: @ line 1: key 'username' is before any section header, not in [Server]: not read"}},
    {"KeyInAnotherSection", "[Server]\nloglevel=1\n[server x]\nurl=tcp://h:1\n",
     {"Warning: @ line 4: key 'url' is in [server x], not in [Server]: not read"}},
    {"UrlGivenTwice", "[Server]\nurl=tcp://a:1\nusername=u\nURL = tcp://b:2\n",
     {"Warning: @: key 'url' is given 2 times in [Server] (lines 2, 4): the last, line 4, is taken"}},
    {"KeyRepeatedInASecondServerSection", "[Server]\nusername=a\n[Other]\n[Server]\nusername=b\nusername=c\n",
     {"Warning: @: key 'username' is given 3 times in [Server] (lines 2, 5, 6): the last, line 6, is taken"}},
    {"EachKeyOnce", "[Server]\nurl=tcp://a:1\nusername=u\n", {}},
};

INSTANTIATE_TEST_SUITE_P(Files, ConfigurationNoticeTest, testing::ValuesIn(kNoticeCases),
                         [](const testing::TestParamInfo<NoticeCase>& info) { return info.param.name; });

}  // namespace
