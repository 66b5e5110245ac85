// Profile replies built by the gateway simulator or kept as fixture files,
// applied to in-memory settings and a mail database read with sqlite3.
#include "CFhLogger.h"
#include "GLogCapture.h"
#include "ProfileFixture.h"
#include "ProfileSettingIDs.h"
#include "SqliteLockHolder.h"

#include <functional>
#include <string>
#include <vector>

namespace {

// A JSON text literal.
std::string Json(const std::string& text)
{
    std::string quoted = "\"";
    for (char c : text) {
        // Only quotes and backslashes are escaped, so the text must not hold line ends or other
        // control characters, which JSON does not allow unescaped.
        if (c == '"' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

// A reply of one category whose settings document is given as it stands.
std::string OneCategory(int category, const std::string& crc, const std::string& document)
{
    return ProfileFixture::SimulatorReply("{\"categories\": [{\"id\": " + std::to_string(category) +
                                          ", \"crc\": " + Json(crc) + ", \"document\": " + Json(document) + "}]}");
}

std::string Joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const auto& line : lines)
        text += line + "\n";
    return text;
}

// One settings document and the state it must leave. The observe function takes the fixture as an
// argument because the table is built before any test object exists. GoogleTest uses the name as a
// test name, so it must be unique and made of letters, digits or underscores.
struct SettingsCase {
    const char* name;
    int category;
    const char* document;
    std::function<std::string(ProfileFixture&)> observe;
    const char* expected;
};

class SettingsDocumentTest : public ProfileFixture, public testing::WithParamInterface<SettingsCase> {};

TEST_P(SettingsDocumentTest, AppliesTheDocument)
{
    const SettingsCase& c = GetParam();
    // Every case sends the CRC 21, which is why that number returns in the expected folder rows
    // and in the sync CRC.
    ASSERT_EQ(Read(OneCategory(c.category, "21", c.document)), 0);
    EXPECT_EQ(c.observe(*this), c.expected);
}

// Start and end in one text, each as minutes after midnight, a slash and the override.
std::string StartEnd(ProfileFixture& f)
{
    return f.Overridable(SETTING_PROFILE_START) + " " + f.Overridable(SETTING_PROFILE_END);
}

// Expected texts read "value/override": -1 is stored when the Override attribute is absent, and
// "-" means nothing was stored. Days are bits with the first digit highest, so 1,1,1,1,1,0,0 is
// 124 and 1,0,1 is 5. Times are minutes: 8,30 is 8 * 60 + 30 = 510. An end before the start, 1385
// and 465, is kept as it is and not moved by a day.
const SettingsCase kSettingsCases[] = {
    {"DaysFirstDigitMostSignificant", 1, "<Quickmarch><Days>1,1,1,1,1,0,0</Days></Quickmarch>",
     [](ProfileFixture& f) { return f.Overridable(SETTING_PROFILE_DAYS); }, "124/-1"},
    {"DaysShort", 1, "<Quickmarch><Days Override=\"1\">1,0,1</Days></Quickmarch>",
     [](ProfileFixture& f) { return f.Overridable(SETTING_PROFILE_DAYS); }, "5/1"},
    {"StartEndMorningToEvening", 1, "<Quickmarch><StartEnd Override=\"0\">8,30,17,0</StartEnd></Quickmarch>",
     StartEnd, "510/0 1020/0"},
    {"StartEndOverMidnight", 1, "<Quickmarch><StartEnd>23,5,7,45</StartEnd></Quickmarch>", StartEnd,
     "1385/-1 465/-1"},
    {"StartEndWithoutComma", 1, "<Quickmarch><StartEnd>12</StartEnd></Quickmarch>", StartEnd, "-/- -/-"},
    {"StartEndIncomplete", 1, "<Quickmarch><StartEnd>8,30,17</StartEnd></Quickmarch>", StartEnd, "-/- -/-"},
    {"StartEndCommasOnly", 1, "<Quickmarch><StartEnd>,,,</StartEnd></Quickmarch>", StartEnd, "-/- -/-"},
    {"ReadySyncWithoutAttributes", 1, "<Quickmarch><ReadySync/></Quickmarch>",
     [](ProfileFixture& f) { return f.Overridable(SETTING_PROFILE_READYSYNC); }, "-1/-1"},
    {"PushEnabled", 1, "<Quickmarch><Push Enabled=\"1\" Override=\"1\"/></Quickmarch>",
     [](ProfileFixture& f) { return f.Overridable(SETTING_PROFILE_PUSH); }, "1/1"},
    {"BatteryEnabledTwoIsOff", 1, "<Quickmarch><Battery Enabled=\"2\" Override=\"1\">20</Battery></Quickmarch>",
     [](ProfileFixture& f) {
         // Enabled="2" is stored as 0, not as true, while the level of 20 is still kept and the
         // one Override goes to both settings.
         return f.Overridable(SETTING_PROFILE_BATTERY_ENABLED) + " " + f.Overridable(SETTING_PROFILE_BATTERY);
     },
     "0/1 20/1"},
    {"RetriesWithoutOverride", 1,
     "<Quickmarch><FirstFailureRetry Enabled=\"1\" Override=\"1\">15</FirstFailureRetry>"
     "<SecondFailureRetry Enabled=\"0\" Override=\"1\">30</SecondFailureRetry></Quickmarch>",
     [](ProfileFixture& f) {
         // A retry has a single value: the minutes when enabled and 0 when not, so the 30 of the
         // second one is dropped. The Override attribute is given but not stored.
         return f.Overridable(SETTING_PROFILE_FIRST_RETRY) + " " + f.Overridable(SETTING_PROFILE_SECOND_RETRY);
     },
     "15/- 0/-"},
    {"IntervalBeyondThirtyTwoBits", 1, "<Quickmarch><Interval>99999999999</Interval></Quickmarch>",
     [](ProfileFixture& f) { return f.Overridable(SETTING_PROFILE_INTERVAL); }, "-/-"},
    {"OverrideBeyondThirtyTwoBits", 1, "<Quickmarch><Push Enabled=\"1\" Override=\"4294967296\"/></Quickmarch>",
     [](ProfileFixture& f) { return f.Overridable(SETTING_PROFILE_PUSH); }, "-/-"},
    {"UnknownAndRecognisedNamesWriteNothing", 1,
     "<Quickmarch><InitX Enabled=\"1\"/><PowerOn/><SyncOnX>1</SyncOnX><Nonsense>3</Nonsense></Quickmarch>",
     [](ProfileFixture& f) { return f.Overridable(SETTING_PROFILE_READYSYNC) + " " + f.Setting(SETTING_PROFILE_SYNC_CRC); },
     "-/- 21"},
    {"FolderAttributesInDocumentOrder", 5, "<Quickmarch><Folder B=\"y\" A=\"x\"/></Quickmarch>",
     [](ProfileFixture& f) { return f.FolderRows(5); }, "FolderNeedsConfigure=1\nB=y\nA=x\nHAS_CRC=true\nCRC=21"},
    {"FolderCRCAfterItsSettings", 3, "<Quickmarch><Sync Days=\"7\"/></Quickmarch>",
     [](ProfileFixture& f) { return f.FolderRows(1); }, "FolderNeedsConfigure=1\nDays=7\nHAS_CRC=true\nCRC=21"},
    {"FolderOfCategorySeven", 7, "<Quickmarch><S K=\"v\"/></Quickmarch>",
     [](ProfileFixture& f) { return f.FolderRows(254); }, "FolderNeedsConfigure=1\nK=v\nHAS_CRC=true\nCRC=21"},
    {"OtherCategoryHasNoEffect", 9, "<Quickmarch><S K=\"v\"/></Quickmarch>",
     [](ProfileFixture& f) {
         // Category 9 maps neither to the sync settings nor to a folder, so no row appears and its
         // CRC is not kept.
         return f.Sql("select count(*) from FOLDERSETTINGS") + " " + f.Setting(SETTING_PROFILE_SYNC_CRC);
     },
     "0 -"},
};

INSTANTIATE_TEST_SUITE_P(Cases, SettingsDocumentTest, testing::ValuesIn(kSettingsCases),
                         [](const testing::TestParamInfo<SettingsCase>& info) { return info.param.name; });

// One profile in three layouts: pieces of text that expat hands over
// separately must still act as one.
const char kProfile[] =
    R"({"categories": [{"id": 1, "crc": "-9", "settings": [["Interval", {"Override": "1"}, "30"],)"
    R"( ["Days", {"Override": "0"}, "1,1,1,1,1,0,0"], ["StartEnd", {"Override": "0"}, "8,30,17,0"],)"
    R"( ["Battery", {"Enabled": "1", "Override": "0"}, "25"], ["FirstFailureRetry", {"Enabled": "1"}, "5"]]},)"
    R"( {"id": 3, "crc": "77", "settings": [["Folder", [["Filter", "a&b"], ["Days", "3"]], null]]}],)"
    R"( "passcode": "pw", "webserver": "https://web.example/?a=1&b=2")";

class ProfileLayoutTest : public ProfileFixture, public testing::WithParamInterface<const char*> {};

TEST_P(ProfileLayoutTest, GivesTheSameSettings)
{
    GLogCapture log;
    // kProfile leaves its JSON object open. The parameter adds layout options, or nothing, and the
    // brace closes it.
    const std::string reply = SimulatorReply(std::string(kProfile) + GetParam() + "}");
    // Delivered in pieces, as a gateway stream may.
    ASSERT_EQ(Read(reply, 100), 0) << Joined(log.At(G_LOG_LEVEL_MESSAGE));
    // These values must come out whole in every layout. A parser that took each piece of character
    // data as a complete value would store only part of a number or of the day list.
    EXPECT_EQ(Overridable(SETTING_PROFILE_INTERVAL), "30/1");
    EXPECT_EQ(Overridable(SETTING_PROFILE_DAYS), "124/0");
    EXPECT_EQ(Overridable(SETTING_PROFILE_START) + " " + Overridable(SETTING_PROFILE_END), "510/0 1020/0");
    EXPECT_EQ(Overridable(SETTING_PROFILE_BATTERY_ENABLED) + " " + Overridable(SETTING_PROFILE_BATTERY),
              "1/0 25/0");
    // This profile gives the retry no Override, and only its value is looked at.
    EXPECT_EQ(Setting(SETTING_PROFILE_FIRST_RETRY), "5");
    // The sync CRC keeps its sign in the settings; it becomes unsigned only when a request is
    // written.
    EXPECT_EQ(Setting(SETTING_PROFILE_SYNC_CRC), "-9");
    // Category 3 lands in folder 1. The ampersand has to survive as a single character, and the
    // rows keep the order of the attributes, with the CRC rows last.
    EXPECT_EQ(FolderRows(1), "FolderNeedsConfigure=1\nFilter=a&b\nDays=3\nHAS_CRC=true\nCRC=77");
    EXPECT_EQ(Bytes(SETTING_PROFILE_PASSCODE), "pw");
    EXPECT_EQ(Text(SETTING_PROFILE_WEBSERVER), "https://web.example/?a=1&b=2");
}

INSTANTIATE_TEST_SUITE_P(Layouts, ProfileLayoutTest,
                         testing::Values("", R"(, "hex_line": 76)", R"(, "indent": true)",
                                         R"(, "indent": true, "hex_line": 76)"));

TEST_F(ProfileFixture, FixtureProfileSetsEveryKindOfSetting)
{
    ASSERT_EQ(Read(Fixture("full-profile.xml")), 0);
    EXPECT_EQ(Overridable(SETTING_PROFILE_READYSYNC), "1/0");
    EXPECT_EQ(Overridable(SETTING_PROFILE_INTERVAL), "15/1");
    // 62 is 0111110 in seven bits, so the first and the last day of the list are off.
    EXPECT_EQ(Overridable(SETTING_PROFILE_DAYS), "62/0");
    // 420 and 1170 minutes are 7:00 and 19:30.
    EXPECT_EQ(Overridable(SETTING_PROFILE_START) + " " + Overridable(SETTING_PROFILE_END), "420/0 1170/0");
    EXPECT_EQ(Overridable(SETTING_PROFILE_PUSH), "1/1");
    EXPECT_EQ(Overridable(SETTING_PROFILE_BATTERY_ENABLED) + " " + Overridable(SETTING_PROFILE_BATTERY),
              "1/0 20/0");
    EXPECT_EQ(Setting(SETTING_PROFILE_FIRST_RETRY) + " " + Setting(SETTING_PROFILE_SECOND_RETRY), "5 0");
    EXPECT_EQ(Setting(SETTING_PROFILE_SYNC_CRC), "1234");
    EXPECT_EQ(FolderRows(6), "FolderNeedsConfigure=1\nSyncDays=3\nFilter=all\nHAS_CRC=true\nCRC=-5");
    // The passcode's bytes as sent (UTF-8), the address as text.
    EXPECT_EQ(Bytes(SETTING_PROFILE_PASSCODE), "s3cr\xc3\xa9t");
    EXPECT_EQ(Text(SETTING_PROFILE_WEBSERVER), "https://web.example/?a=1&b=2");
}

TEST_F(ProfileFixture, AbsentPasscodeStoresAnEmptyArray)
{
    ASSERT_EQ(Read("<Profile><CONNECTIONPOLICY/></Profile>"), 0);
    EXPECT_EQ(Bytes(SETTING_PROFILE_PASSCODE), "");
}

// Records the settings each notification names.
class Recorder : public CObserver {
public:
    void Update(CObservable*, unsigned long param, observer_identity, unsigned long) override
    {
        // The parameter carries the notification as an integer. Only the identifier is kept, in
        // the order heard, so a repeated notice would show up twice.
        m_Heard.push_back(SettingNotificationOf(param)->m_SettingID);
    }
    std::vector<SettingID> m_Heard;
};

TEST_F(ProfileFixture, SyncSettingsAreAnnouncedOnceAsAWhole)
{
    Recorder* recorder = new Recorder;
    settings2_.AddObserver(recorder);
    // Interval and Push are both written, yet neither identifier is heard: one SYNC_CHANGED stands
    // for them all.
    ASSERT_EQ(Read(OneCategory(1, "5", "<Quickmarch><Interval>30</Interval><Push Enabled=\"1\"/></Quickmarch>")), 0);
    // The CRC of the sync settings is written after the pass, and is heard.
    EXPECT_EQ(recorder->m_Heard, (std::vector<SettingID>{SETTING_PROFILE_SYNC_CHANGED, SETTING_PROFILE_SYNC_CRC}));
    // Sending must be on again after the pass, or every later change to these settings would go
    // unheard.
    EXPECT_TRUE(settings2_.GetSendNotifications());
    EXPECT_EQ(Setting(SETTING_PROFILE_INTERVAL), "30");

    // Folder settings go to the mail store: the settings hear nothing.
    recorder->m_Heard.clear();
    ASSERT_EQ(Read(OneCategory(3, "5", "<Quickmarch><F A=\"1\"/></Quickmarch>")), 0);
    EXPECT_TRUE(recorder->m_Heard.empty());
    EXPECT_TRUE(settings2_.GetSendNotifications());
    settings2_.RemoveObserver(recorder);
}

// The reply is left without its closing Profile tag, because the test appends a WebServer element
// and the tag itself. The result is that of the outer document: 0 when only the settings inside
// failed.
struct BrokenCase {
    const char* name;
    std::string reply;
    int result;
    const char* logged;       // in a message line
};

class BrokenReplyTest : public ProfileFixture, public testing::WithParamInterface<BrokenCase> {};

// A settings pass that does not apply keeps no CRC, so the server sends the
// part again; the outer document goes on either way.
TEST_P(BrokenReplyTest, KeepsNoCRCOfSettingsNotApplied)
{
    const BrokenCase& c = GetParam();
    GLogCapture log;
    // The appended element shows whether the outer parse went on behind the broken part.
    EXPECT_EQ(Read(c.reply + "<WebServer>after</WebServer></Profile>"), c.result);
    // Some of these failures are logged as messages and some as warnings, so both levels are
    // searched.
    const std::string lines = Joined(log.At(static_cast<GLogLevelFlags>(G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_WARNING)));
    EXPECT_NE(lines.find(c.logged), std::string::npos) << lines;
    // Folder 1 belongs to category 3 and the sync CRC to category 1. Both are checked in each
    // case, whichever category the reply names.
    EXPECT_EQ(FolderValue(1, "HAS_CRC"), "");
    EXPECT_EQ(Setting(SETTING_PROFILE_SYNC_CRC), "-");
    // When the outer document itself is refused, the address is not reached and stays unset.
    EXPECT_EQ(Text(SETTING_PROFILE_WEBSERVER), c.result == 0 ? "after" : "-");
}

// A settings document in hexadecimal.
std::string Hex(const std::string& text)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    // Bytes are taken as unsigned, since a negative char from UTF-8 text would index before the
    // digit table. The character '<' is 0x3c and becomes "3c".
    for (unsigned char b : text) {
        hex += kDigits[b >> 4];
        hex += kDigits[b & 15];
    }
    return hex;
}

// The entities are nested, so &b; would grow to five times ten letters. The document type alone
// gets the settings document refused, whatever the size of its entities.
const std::string kEntityBomb = "<!DOCTYPE Quickmarch [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;\">]>"
                                "<Quickmarch><Interval>&b;</Interval></Quickmarch>";

// The cases go from the outside in. Three hex digits make no whole number of bytes, and "3C" fails
// because only lower-case digits are decoded; both leave nothing to parse. An empty Data element
// is likewise not applied. Data counts only as a direct child of AppSetting: neither the bare
// element nor the one inside Device is used, although both hold a valid document. A document type
// in the outer reply ends everything with result 1.
const BrokenCase kBrokenCases[] = {
    {"OddLength", "<Profile><AppSetting ID=\"3\"><Data CRC=\"77\">3c5</Data></AppSetting>", 0, "nothing decoded"},
    {"UpperCaseHex", "<Profile><AppSetting ID=\"3\"><Data CRC=\"77\">" + Hex("<Quickmarch/>").replace(0, 2, "3C") +
                         "</Data></AppSetting>",
     0, "nothing decoded"},
    {"Empty", "<Profile><AppSetting ID=\"1\"><Data CRC=\"77\"></Data></AppSetting>", 0, "not applied"},
    {"InnerMalformed",
     "<Profile><AppSetting ID=\"1\"><Data CRC=\"77\">" + Hex("<Quickmarch><Interval>30</Interval><Days>") +
         "</Data></AppSetting>",
     0, "XML Error!"},
    {"InnerDoctype",
     "<Profile><AppSetting ID=\"3\"><Data CRC=\"77\">" + Hex(kEntityBomb) + "</Data></AppSetting>", 0,
     "XML Error!"},
    {"DataOutsideAppSetting", "<Profile><Data CRC=\"77\">" + Hex("<Quickmarch><F A=\"1\"/></Quickmarch>") + "</Data>",
     0, "Data element outside an AppSetting"},
    {"DataInsideAnotherElement",
     "<Profile><AppSetting ID=\"3\"><Device><Data CRC=\"77\">" + Hex("<Quickmarch><F A=\"1\"/></Quickmarch>") +
         "</Data></Device></AppSetting>",
     0, "Data element outside an AppSetting"},
    {"OuterDoctype", "<!DOCTYPE Profile [<!ENTITY x \"y\">]><Profile><WebServer>&x;</WebServer>", 1,
     "Profile parsing failed"},
};

INSTANTIATE_TEST_SUITE_P(Cases, BrokenReplyTest, testing::ValuesIn(kBrokenCases),
                         [](const testing::TestParamInfo<BrokenCase>& info) { return info.param.name; });

TEST_F(ProfileFixture, InnerErrorKeepsWhatWasSetBeforeIt)
{
    GLogCapture log;
    ASSERT_EQ(Read("<Profile><AppSetting ID=\"1\"><Data CRC=\"8\">" +
                   Hex("<Quickmarch><Interval>30</Interval><Days>") + "</Data></AppSetting></Profile>"),
              0);
    // Interval is complete when its closing tag is read, so it is stored before the parser meets
    // the unfinished Days element.
    EXPECT_EQ(Setting(SETTING_PROFILE_INTERVAL), "30");
    // Without a stored CRC the next request asks for this part as if none were held, so the
    // half-applied settings are sent again.
    EXPECT_EQ(Setting(SETTING_PROFILE_SYNC_CRC), "-");
    EXPECT_EQ(Overridable(SETTING_PROFILE_DAYS), "-/-");
}

TEST_F(ProfileFixture, TheReplyIsLoggedWithItsPasscodeMasked)
{
    // The level is raised so that the reply's text is logged at all. It is process-wide, so it
    // goes back to 1 straight after the read.
    CFhLogger::SetLogLevel(5);
    GLogCapture log;
    ASSERT_EQ(Read("<Profile><CONNECTIONPOLICY PASSCODE=\"hunter2\"/></Profile>"), 0);
    CFhLogger::SetLogLevel(1);
    const std::string lines = Joined(log.At(G_LOG_LEVEL_MESSAGE));
    EXPECT_NE(lines.find("<Profile><CONNECTIONPOLICY PASSCODE=\"***\"/></Profile>"), std::string::npos) << lines;
    // The first search proves that the reply was logged, so this one cannot pass merely because
    // nothing was written.
    EXPECT_EQ(lines.find("hunter2"), std::string::npos);
    // Masking touches only the logged copy; the parser still gets the real passcode.
    EXPECT_EQ(Bytes(SETTING_PROFILE_PASSCODE), "hunter2");
}

}  // namespace

namespace {

// A database failure inside a handler ends the parse with a logged error,
// never the process; the settings written before it stay.
TEST_F(ProfileFixture, ADatabaseFailureWhileParsingEndsTheReply)
{
    // The store is opened before the lock is taken, so the failure strikes a write inside a
    // handler and not the opening.
    ASSERT_NE(CDbAdmin::OpenMailStore(nullptr), nullptr);
    // Two rounds of one millisecond make the writer give up at once instead of waiting for a lock
    // that the test itself holds. Both values are static and are set back once the lock is gone.
    CLtConn::s_BusyWaitMillis = 1;
    CLtConn::s_BusyMaxRounds = 2;
    GLogCapture log;
    // Starts at a value that the check below does not accept, so the result has to come from Read.
    int result = -1;
    {
        // Another holder locks the database for the length of this block, so the folder settings
        // of category 5 cannot be written.
        SqliteLockHolder lock(db_, 0);
        ASSERT_TRUE(lock.Locked());
        result = Read("<Profile><WebServer>w</WebServer><AppSetting ID=\"5\"><Data CRC=\"1\">" +
                      Hex("<Quickmarch><F A=\"1\"/></Quickmarch>") +
                      "</Data></AppSetting><WebServer>later</WebServer></Profile>");
        // Released before the rows are read further down, which needs access to the same database.
        EXPECT_TRUE(lock.Release());
    }
    CLtConn::s_BusyWaitMillis = CLtConn::kDefaultBusyWaitMillis;
    CLtConn::s_BusyMaxRounds = CLtConn::kDefaultBusyMaxRounds;
    EXPECT_EQ(result, 1);
    const std::string lines = Joined(log.At(G_LOG_LEVEL_MESSAGE));
    EXPECT_NE(lines.find("Profiles: caught while parsing"), std::string::npos) << lines;
    // The first address was stored ahead of the failure and stays. The second, "later", was not
    // reached, which shows that the parse ended at the failed write.
    EXPECT_EQ(Text(SETTING_PROFILE_WEBSERVER), "w");
    // No row at all is left for folder 5, not even the first one, so the folder does not look half
    // configured.
    EXPECT_EQ(FolderRows(5), "");
}

}  // namespace
