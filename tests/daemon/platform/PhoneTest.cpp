/*
 * Checks the phone queries against a scripted message bus. The fixture brings up the platform
 * services and then the phone, each test sets replies on m_Bus, calls a query and compares the
 * result code, the returned text and sometimes the stored setting. Tables of cases cover decoding
 * of the home network, failing services, clean-up of the own number and the three-valued answers,
 * where 1 is yes, 0 is no and 2 means the service gave no usable answer. The last tests take the
 * bus or the phone away and then drive the connectivity poll by advancing the clock.
 */
#include <gtest/gtest.h>

#include <time.h>

#include <string>

#include "GLogCapture.h"
#include "Phone.h"
#include "PlatformTestSupport.h"
#include "StringPtr.h"

namespace {

// Copies by length, so the array needs no terminator. A null array becomes "<null>", which lets a
// test compare "no answer" as plain text.
std::string Text(const CByteArray* bytes)
{
    return bytes ? std::string(reinterpret_cast<const char*>(bytes->GetData()), static_cast<size_t>(bytes->GetLength()))
                 : "<null>";
}

// Keeps two cases apart: no string object gives "<null>", an object whose character pointer is
// null gives "<null string>".
std::string Text(const CMGString<char>* text)
{
    if (text == nullptr)
        return "<null>";
    const char* chars = CMGStringPtr<char>(*text).GetPointer();
    return chars ? chars : "<null string>";
}

// Builds the JSON a scripted reply is given in. The values must be a whole JSON array with one
// element per type in the D-Bus signature: Reply("u", "[1]") gives {"signature": "u", "values":
// [1]}, and an "ayi" reply needs a nested array such as [[50, 244, 1], 0].
std::string Reply(const std::string& signature, const std::string& values)
{
    return "{\"signature\": \"" + signature + "\", \"values\": " + values + "}";
}

class PhoneTest : public PlatformServicesTest {
protected:
    // The base comes first because the phone sets up its service proxies while it is created, so
    // the bus has to be running by then.
    void SetUp() override
    {
        PlatformServicesTest::SetUp();
        CPhone::CreateInstance();
        m_Phone = CPhone::GetInstance();
    }
    // Reverse order of SetUp: the phone goes while the services it uses still exist.
    void TearDown() override
    {
        CPhone::DestroyInstance();
        PlatformServicesTest::TearDown();
    }

    // Wraps the out-parameter of GetIMEI. The pointer starts as null, so a query that sets nothing
    // shows up as "<null>", and the caller owns the array, hence the delete once its text is
    // copied.
    DSRESULT IMEI(std::string& out, CSettingsInterface* settings = nullptr)
    {
        CByteArray* bytes = nullptr;
        DSRESULT result = m_Phone->GetIMEI(bytes, settings);
        out = Text(bytes);
        delete bytes;
        return result;
    }
    // Same pattern as IMEI, but the number arrives as a string object instead of a byte array.
    DSRESULT PhoneNumber(std::string& out, CSettingsInterface* settings = nullptr)
    {
        CMGString<char>* number = nullptr;
        DSRESULT result = m_Phone->GetPhoneNumber(number, settings);
        out = Text(number);
        delete number;
        return result;
    }

    // Borrowed from the singleton. A test that destroys and recreates the phone has to fetch it
    // again.
    CPhone* m_Phone = nullptr;
};

// No reply is scripted here, so the values come from the defaults of the test bus. Each identity
// query is checked twice: for what it returns and for the copy it leaves in the settings.
TEST_F(PhoneTest, AnswersFromTheDefaultServices)
{
    PipeLikeSettings settings;
    std::string text;
    EXPECT_EQ(IMEI(text, &settings), 0);
    EXPECT_EQ(text, "490154203237518");
    EXPECT_EQ(settings.Bytes(CPhone::kIMEISetting), "490154203237518");

    CByteArray* imsi = nullptr;
    EXPECT_EQ(m_Phone->GetIMSI(imsi, &settings), 0);
    EXPECT_EQ(Text(imsi), "234100123456789");
    EXPECT_EQ(settings.Bytes(CPhone::kIMSISetting), "234100123456789");
    delete imsi;

    EXPECT_EQ(PhoneNumber(text, &settings), 0);
    EXPECT_EQ(text, "447700900123");
    // The number is stored as a string setting, while IMEI and IMSI are stored as bytes, so it is
    // read back through a different call.
    CMGString<char> stored;
    EXPECT_EQ(settings.GetSettingString(CPhone::kPhoneNumberSetting, stored), 0);
    EXPECT_EQ(Text(&stored), "447700900123");

    EXPECT_EQ(CPhone::GetRegistrationStatus(), 1);
    EXPECT_EQ(m_Phone->GetRadioAccessTechnology(), 1);
    EXPECT_EQ(m_Phone->GetCurrentCellInfo(), 1);
    EXPECT_EQ(m_Phone->GetModemState(), 1);
    EXPECT_EQ(m_Phone->GetCallInstances(), 0);
    EXPECT_EQ(m_Phone->GetConnectivityState(), 0);
}

// Pins the exact call on the bus: signature "yiy" is a byte, a 32-bit integer and a byte. The
// default reply holds a number, so the phonebook read must also be the last call, with no modem
// state query after it.
TEST_F(PhoneTest, ReadsTheOwnNumberWithTheFixedArguments)
{
    std::string text;
    ASSERT_EQ(PhoneNumber(text), 0);
    std::vector<std::string> calls = m_Bus.Calls();
    // back() on an empty vector is undefined, so the test has to stop here if no call was
    // recorded.
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), "[\"Phone.Sim.Phonebook.read\", \"yiy\", [6, 65535, 1]]");
}

// The home network comes from the three BCD bytes the SIM gives.
struct PlmnCase {
    // Pasted into the reply as is, so it must include its own brackets: "[50, 244, 1]" becomes the
    // values [[50, 244, 1], 0].
    const char* bytes;  // JSON array
    DSRESULT mccResult;
    const char* mcc;
    DSRESULT mncResult;
    const char* mnc;
};

// Each digit is a half byte, low half first. From 0x32 0xF4 0x01 the MCC takes 2 and 3 from the
// first byte and 4 from the low half of the second. The MNC takes 1 and 0 from the third byte; the
// high half of the second would be its third digit, and F there marks a two-digit code.
class PhonePlmnTest : public PhoneTest, public testing::WithParamInterface<PlmnCase> {};

TEST_P(PhonePlmnTest, DecodesOrFails)
{
    const PlmnCase& c = GetParam();
    ASSERT_TRUE(m_Bus.SetReply("Phone.Sim.read_hplmn", Reply("ayi", std::string("[") + c.bytes + ", 0]")));
    CByteArray* mcc = nullptr;
    CByteArray* mnc = nullptr;
    // The two codes are checked separately because one reply can be good for one and bad for the
    // other, as in the last case.
    EXPECT_EQ(CPhone::GetMCC(mcc), c.mccResult);
    EXPECT_EQ(CPhone::GetMNC(mnc), c.mncResult);
    EXPECT_EQ(Text(mcc), c.mcc);
    EXPECT_EQ(Text(mnc), c.mnc);
    delete mcc;
    delete mnc;
}

// 0x13 0x00 0x62 shows the three-digit form: the MNC is 2 and 6 from the third byte, then 0 from
// the high half of the second, giving 260. Fewer than three bytes fail both codes, even though the
// MCC digits lie in the first two. In 0xA4 the low half is a valid 4, so the MCC stands, but A in
// the high half fails the MNC alone.
INSTANTIATE_TEST_SUITE_P(Plmns, PhonePlmnTest, testing::Values(
    PlmnCase{"[50, 244, 1]", 0, "234", 0, "10"},          // 0x32 0xF4 0x01
    PlmnCase{"[19, 0, 98]", 0, "310", 0, "260"},          // 0x13 0x00 0x62
    PlmnCase{"[]", 12, "<null>", 12, "<null>"},
    PlmnCase{"[50]", 12, "<null>", 12, "<null>"},
    PlmnCase{"[50, 244]", 12, "<null>", 12, "<null>"},
    PlmnCase{"[255, 255, 255]", 12, "<null>", 12, "<null>"},
    PlmnCase{"[50, 164, 1]", 0, "234", 12, "<null>"}));   // 0xA4: no digit, no filler

// Every way a service can fail gives the query's fixed answer.
struct FailureCase {
    // Becomes the end of the test's name, so it has to be unique in the table and use characters
    // gtest accepts in names.
    const char* name;
    // Selects both the bus method to script and, in the test body, the phone query to run.
    const char* key;
    // The absent form carries the bus name to give up after a colon, as in
    // "absent:com.velmar.phone.SIM", because a whole service goes away and not one method.
    const char* answer;  // JSON answer, or "error", "silent", "absent"
};

class PhoneFailureTest : public PhoneTest, public testing::WithParamInterface<FailureCase> {
protected:
    // Returns void because the ASSERT macros need it. The keywords are tried first and anything
    // else is taken as a JSON reply.
    void Script(const FailureCase& c)
    {
        std::string answer = c.answer;
        if (answer == "error")
            ASSERT_TRUE(m_Bus.SetError(c.key, "com.velmar.phone.Error.Failed"));
        else if (answer == "silent")
            ASSERT_TRUE(m_Bus.SetSilent(c.key));
        else if (answer.rfind("absent:", 0) == 0)
            ASSERT_TRUE(m_Bus.Release(answer.substr(7)));
        else
            ASSERT_TRUE(m_Bus.SetReply(c.key, answer));
    }
};

TEST_P(PhoneFailureTest, GivesTheFixedAnswer)
{
    const FailureCase& c = GetParam();
    // A silent service is noticed when the call times out, so the wait is cut to 200 ms before the
    // query is made.
    if (std::string(c.answer) == "silent")
        CPlatformDBus::m_CallTimeoutMs = 200;
    Script(c);
    std::string key = c.key;
    // Starts after the phone exists and the answer is scripted, so the lines captured come from
    // the query itself.
    GLogCapture log;
    // The fixed answer depends on the kind of query: 7938 for IMEI and IMSI, 12 for the network
    // code, 2 for the three-valued ones. Where an out-pointer is checked, it must still be null.
    if (key == "Phone.Sim.Security.get_imei") {
        std::string text;
        EXPECT_EQ(IMEI(text), 7938);
    } else if (key == "Phone.Sim.get_imsi") {
        CByteArray* imsi = nullptr;
        EXPECT_EQ(m_Phone->GetIMSI(imsi, nullptr), 7938);
        EXPECT_EQ(imsi, nullptr);
    } else if (key == "Phone.Sim.read_hplmn") {
        CByteArray* mcc = nullptr;
        EXPECT_EQ(CPhone::GetMCC(mcc), 12);
        EXPECT_EQ(mcc, nullptr);
    } else if (key == "Phone.Net.get_registration_status") {
        EXPECT_EQ(CPhone::GetRegistrationStatus(), 2);
    } else if (key == "Phone.Net.get_radio_access_technology") {
        EXPECT_EQ(m_Phone->GetRadioAccessTechnology(), 2);
    } else if (key == "Phone.Net.get_current_cell_info") {
        EXPECT_EQ(m_Phone->GetCurrentCellInfo(), 2);
    } else if (key == "com.velmar.phone.SSC.get_modem_state") {
        EXPECT_EQ(m_Phone->GetModemState(), 2);
    } else if (key == "com.velmar.csd.Call.GetCallInstances") {
        EXPECT_EQ(m_Phone->GetCallInstances(), 2);
    } else if (key == "com.velmar.icd.get_state") {
        EXPECT_EQ(m_Phone->GetConnectivityState(), 2);
    } else {
        // A misspelt key in the table must fail and not pass without running a query.
        FAIL() << "no query for " << key;
    }
    bool logged = false;
    // rfind with position 0 is a starts-with test. One matching debug line is enough; the rest of
    // its text is not checked.
    for (const std::string& line : log.At(G_LOG_LEVEL_DEBUG))
        logged = logged || line.rfind("Reading ", 0) == 0;
    EXPECT_TRUE(logged) << "no failure line logged";
}

// At namespace scope because the case table keeps a bare pointer to its characters, which must
// stay valid until the tests run.
const std::string kLong(4096, '7');

// The Ret cases have the right signature, but a last integer other than 0 reports failure: "1234"
// followed by 5 must not be taken as an IMEI. The type cases show that the whole signature has to
// match, so "sii" fails although it starts with the expected "si". An empty or far too long IMEI
// fails even with status 0, and a call list built from "su" pairs is refused where "ou" pairs are
// expected.
INSTANTIATE_TEST_SUITE_P(Services, PhoneFailureTest, testing::Values(
    FailureCase{"ImeiError", "Phone.Sim.Security.get_imei", "error"},
    FailureCase{"ImeiSilent", "Phone.Sim.Security.get_imei", "silent"},
    FailureCase{"ImeiAbsent", "Phone.Sim.Security.get_imei", "absent:com.velmar.phone.SIM"},
    FailureCase{"ImeiRet", "Phone.Sim.Security.get_imei", "{\"signature\": \"si\", \"values\": [\"1234\", 5]}"},
    FailureCase{"ImeiWrongType", "Phone.Sim.Security.get_imei", "{\"signature\": \"ii\", \"values\": [1, 0]}"},
    FailureCase{"ImeiExtraValue", "Phone.Sim.Security.get_imei", "{\"signature\": \"sii\", \"values\": [\"1\", 0, 0]}"},
    FailureCase{"ImeiEmpty", "Phone.Sim.Security.get_imei", "{\"signature\": \"si\", \"values\": [\"\", 0]}"},
    FailureCase{"ImeiHuge", "Phone.Sim.Security.get_imei", "{\"signature\": \"si\", \"values\": [\"7777777777777777777777777777777777777777777777777777777777777777777777\", 0]}"},
    FailureCase{"ImsiError", "Phone.Sim.get_imsi", "error"},
    FailureCase{"ImsiNoReplyValues", "Phone.Sim.get_imsi", "{\"signature\": \"\", \"values\": []}"},
    FailureCase{"PlmnRet", "Phone.Sim.read_hplmn", "{\"signature\": \"ayi\", \"values\": [[50, 244, 1], 1]}"},
    FailureCase{"PlmnWrongType", "Phone.Sim.read_hplmn", "{\"signature\": \"si\", \"values\": [\"234\", 0]}"},
    FailureCase{"RegistrationRet", "Phone.Net.get_registration_status", "{\"signature\": \"yuuuuyyi\", \"values\": [1, 0, 0, 0, 0, 0, 0, -1]}"},
    FailureCase{"RegistrationShort", "Phone.Net.get_registration_status", "{\"signature\": \"yi\", \"values\": [1, 0]}"},
    FailureCase{"RegistrationSilent", "Phone.Net.get_registration_status", "silent"},
    FailureCase{"TechnologyError", "Phone.Net.get_radio_access_technology", "error"},
    FailureCase{"CellRet", "Phone.Net.get_current_cell_info", "{\"signature\": \"yuuuuyyi\", \"values\": [0, 0, 0, 0, 0, 0, 2, 3]}"},
    FailureCase{"ModemWrongType", "com.velmar.phone.SSC.get_modem_state", "{\"signature\": \"i\", \"values\": [1]}"},
    FailureCase{"ModemAbsent", "com.velmar.phone.SSC.get_modem_state", "absent:com.velmar.phone.SSC"},
    FailureCase{"CallsWrongStruct", "com.velmar.csd.Call.GetCallInstances", "{\"signature\": \"a(su)\", \"values\": [[[\"x\", 1]]]}"},
    FailureCase{"CallsSilent", "com.velmar.csd.Call.GetCallInstances", "silent"},
    FailureCase{"ConnectivityWrongType", "com.velmar.icd.get_state", "{\"signature\": \"s\", \"values\": [\"1\"]}"}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// The own number keeps its digits only; without a number the answer tells a
// radio that is off from other causes.
struct NumberCase {
    const char* name;
    const char* number;   // null: the call fails
    const char* modem;    // the modem state the SSC reports
    DSRESULT result;
    const char* digits;
};

// When the phonebook gives no usable number, the phone looks at the modem state to choose the
// error: 7936 if the modem is online, PHONE_FAILEDBECAUSERADIOISOFF otherwise.
class PhoneNumberTest : public PhoneTest, public testing::WithParamInterface<NumberCase> {};

TEST_P(PhoneNumberTest, KeepsDigitsOrTellsWhy)
{
    const NumberCase& c = GetParam();
    // The number is the second string of the "ssii" reply. Quote turns it into a JSON string, so
    // table entries are written plain.
    if (c.number)
        ASSERT_TRUE(m_Bus.SetReply("Phone.Sim.Phonebook.read",
                                   Reply("ssii", std::string("[\"me\", ") + PlatformBus::Quote(c.number) + ", 0, 0]")));
    else
        ASSERT_TRUE(m_Bus.SetError("Phone.Sim.Phonebook.read", "com.velmar.phone.Error.Failed"));
    // Scripted in each case, though it affects the result only when no number is found.
    ASSERT_TRUE(m_Bus.SetReply("com.velmar.phone.SSC.get_modem_state",
                               Reply("s", std::string("[") + PlatformBus::Quote(c.modem) + "]")));
    PipeLikeSettings settings;
    std::string digits;
    EXPECT_EQ(PhoneNumber(digits, &settings), c.result);
    EXPECT_EQ(digits, c.digits);
    bool stored = false;
    settings.PrvHasSetting(CPhone::kPhoneNumberSetting, stored);
    // The setting may exist only after success, so a failed read leaves no number behind in it.
    EXPECT_EQ(stored, c.result == 0);
}

// "+44 (0)20 7946" becomes 440207946: plus sign, spaces and brackets go, but the 0 inside the
// brackets is a digit and stays. A text without digits counts as a failed read, and so does a
// number of 4096 digits, which is not cut short.
INSTANTIATE_TEST_SUITE_P(Numbers, PhoneNumberTest, testing::Values(
    NumberCase{"Formatted", "+44 (0)20 7946", "online", 0, "440207946"},
    NumberCase{"FailedOnline", nullptr, "online", 7936, "<null>"},
    NumberCase{"FailedOnlineAnyCase", nullptr, "Online", 7936, "<null>"},
    NumberCase{"FailedRadioOff", nullptr, "offline", PHONE_FAILEDBECAUSERADIOISOFF, "<null>"},
    NumberCase{"NoDigitsOnline", "unknown", "online", 7936, "<null>"},
    NumberCase{"NoDigitsRadioOff", "", "rf_inactive", PHONE_FAILEDBECAUSERADIOISOFF, "<null>"},
    NumberCase{"TooLong", kLong.c_str(), "online", 7936, "<null>"}),
    [](const testing::TestParamInfo<NumberCase>& info) { return std::string(info.param.name); });

// Three-valued answers from the reply's field.
struct AnswerCase {
    const char* key;
    const char* reply;
    int answer;
};

// These replies are well formed, so the answer must be 0 or 1; the 2 for failed calls belongs to
// PhoneFailureTest.
class PhoneAnswerTest : public PhoneTest, public testing::WithParamInterface<AnswerCase> {};

TEST_P(PhoneAnswerTest, MapsTheField)
{
    const AnswerCase& c = GetParam();
    ASSERT_TRUE(m_Bus.SetReply(c.key, c.reply));
    std::string key = c.key;
    // Outside the range 0 to 2, so a key that matches no branch fails the comparison below.
    int answer = -1;
    if (key == "com.velmar.phone.SSC.get_modem_state")
        answer = m_Phone->GetModemState();
    else if (key == "Phone.Net.get_registration_status")
        answer = CPhone::GetRegistrationStatus();
    else if (key == "Phone.Net.get_radio_access_technology")
        answer = m_Phone->GetRadioAccessTechnology();
    else if (key == "Phone.Net.get_current_cell_info")
        answer = m_Phone->GetCurrentCellInfo();
    else if (key == "com.velmar.csd.Call.GetCallInstances")
        answer = m_Phone->GetCallInstances();
    else if (key == "com.velmar.icd.get_state")
        answer = m_Phone->GetConnectivityState();
    EXPECT_EQ(answer, c.answer) << c.reply;
}

// Holds the complete reply, since the table points straight into it. The overlong state is still a
// readable string and must give 0, not 2.
const std::string kLongModem = Reply("s", "[\"" + std::string(4096, 'o') + "\"]");

// The modem state must equal "online" as a whole, ignoring case: "ONLINE" gives 1, while a
// trailing blank or an empty text gives 0. Registration values 1 and 2 count as registered, 0 and
// 3 do not. For calls, one entry with state 0 gives 0, and adding a second with state 3 gives 1,
// so a single active entry is enough.
INSTANTIATE_TEST_SUITE_P(Fields, PhoneAnswerTest, testing::Values(
    AnswerCase{"com.velmar.phone.SSC.get_modem_state", "{\"signature\": \"s\", \"values\": [\"ONLINE\"]}", 1},
    AnswerCase{"com.velmar.phone.SSC.get_modem_state", "{\"signature\": \"s\", \"values\": [\"online \"]}", 0},
    AnswerCase{"com.velmar.phone.SSC.get_modem_state", "{\"signature\": \"s\", \"values\": [\"rf_inactive\"]}", 0},
    AnswerCase{"com.velmar.phone.SSC.get_modem_state", "{\"signature\": \"s\", \"values\": [\"\"]}", 0},
    AnswerCase{"com.velmar.phone.SSC.get_modem_state", kLongModem.c_str(), 0},
    AnswerCase{"Phone.Net.get_registration_status", "{\"signature\": \"yuuuuyyi\", \"values\": [2, 0, 0, 0, 0, 0, 0, 0]}", 1},
    AnswerCase{"Phone.Net.get_registration_status", "{\"signature\": \"yuuuuyyi\", \"values\": [3, 0, 0, 0, 0, 0, 0, 0]}", 0},
    AnswerCase{"Phone.Net.get_registration_status", "{\"signature\": \"yuuuuyyi\", \"values\": [0, 0, 0, 0, 0, 0, 0, 0]}", 0},
    AnswerCase{"Phone.Net.get_radio_access_technology", "{\"signature\": \"yi\", \"values\": [1, 0]}", 0},
    AnswerCase{"Phone.Net.get_current_cell_info", "{\"signature\": \"yuuuuyyi\", \"values\": [0, 0, 0, 0, 0, 2, 0, 0]}", 0},
    AnswerCase{"com.velmar.csd.Call.GetCallInstances", "{\"signature\": \"a(ou)\", \"values\": [[[\"/c/1\", 0]]]}", 0},
    AnswerCase{"com.velmar.csd.Call.GetCallInstances", "{\"signature\": \"a(ou)\", \"values\": [[[\"/c/1\", 0], [\"/c/2\", 3]]]}", 1},
    AnswerCase{"com.velmar.icd.get_state", "{\"signature\": \"u\", \"values\": [2]}", 1}));

// The old phone goes before the bus stops, and the log capture starts before the new one is
// created, because the seven proxy failures are logged during creation.
TEST_F(PhoneTest, WithoutABusEveryQueryFails)
{
    CPhone::DestroyInstance();
    m_Bus.Stop();
    GLogCapture log;
    CPhone::CreateInstance();
    // The pointer from SetUp refers to the destroyed phone, so it has to be replaced before any
    // query.
    m_Phone = CPhone::GetInstance();
    std::vector<std::string> lines = log.At(G_LOG_LEVEL_DEBUG);
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[0].rfind("SIMProxy failed: ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[6].rfind("ICDProxy failed: ", 0), 0u) << lines[6];

    std::string text;
    EXPECT_EQ(IMEI(text), 7938);
    // With no bus the modem state is 2, not 1, and anything but a confirmed "online" is reported
    // as the radio being off.
    EXPECT_EQ(PhoneNumber(text), PHONE_FAILEDBECAUSERADIOISOFF);
    CByteArray* mnc = nullptr;
    EXPECT_EQ(CPhone::GetMNC(mnc), 12);
    EXPECT_EQ(CPhone::GetRegistrationStatus(), 2);
    EXPECT_EQ(m_Phone->GetModemState(), 2);
    EXPECT_EQ(m_Phone->GetConnectivityState(), 2);
}

// The static queries go through the singleton and must give their failure answers when there is
// none. TearDown then destroys the phone a second time, so DestroyInstance has to accept that.
TEST_F(PhoneTest, WithoutAPhoneTheSingletonQueriesFail)
{
    CPhone::DestroyInstance();
    CByteArray* mcc = nullptr;
    EXPECT_EQ(CPhone::GetMCC(mcc), 12);
    EXPECT_EQ(CPhone::GetRegistrationStatus(), 2);
}

// Connectivity polling: armed by a time notification, then every 90 s while
// someone observes connectivity.
TEST_F(PhoneTest, AddingAnObserverArmsNoPoll)
{
    CRefPtr<Recorder> observer(new Recorder());
    m_Phone->AddStateObserver(observer.Get(), 0x01);
    EXPECT_FALSE(CTime::GetInstance()->HasTimeObserver(m_Phone, -1));
    // Three full poll periods pass, so a poll armed by mistake would have been heard.
    Advance(CPhone::kConnectivityPollSeconds * 3);
    EXPECT_TRUE(observer->m_Heard.empty());
    m_Phone->RemoveStateObserver(observer.Get());
}

// The alarm is set by hand once. The later rounds get no new SetAlarm, so they show that the phone
// rearms itself.
TEST_F(PhoneTest, PollTellsConnectivityAndRearms)
{
    CRefPtr<Recorder> up(new Recorder("up"));
    CRefPtr<Recorder> down(new Recorder("down"));
    m_Phone->AddStateObserver(up.Get(), 0x01);
    m_Phone->AddStateObserver(down.Get(), 0x02);
    ASSERT_TRUE(m_Bus.SetReply("com.velmar.icd.get_state", Reply("u", "[1]")));
    CTime::GetInstance()->SetAlarm(m_Phone, CPhone::kConnectivityPollSeconds, -1);

    // One second short of the period nothing may be heard; the next second completes it. This pins
    // the delay exactly.
    Advance(CPhone::kConnectivityPollSeconds - 1);
    EXPECT_TRUE(up->m_Heard.empty());
    Advance(1);
    // Each observer hears only the event in its mask: 0x01 for connected, 0x02 for not connected.
    EXPECT_EQ(up->Params(), std::vector<unsigned long>{0x01});
    EXPECT_TRUE(down->m_Heard.empty());

    // A failed call counts as "not connected".
    ASSERT_TRUE(m_Bus.SetError("com.velmar.icd.get_state", "com.velmar.icd.Error.Failed"));
    Advance(CPhone::kConnectivityPollSeconds);
    // The list still has its single entry from the first poll, so the second round told this
    // observer nothing.
    EXPECT_EQ(up->Params(), std::vector<unsigned long>{0x01});
    EXPECT_EQ(down->Params(), std::vector<unsigned long>{0x02});

    // Nobody left who cares about connectivity: the poll stops.
    m_Phone->RemoveStateObserver(up.Get());
    m_Phone->RemoveStateObserver(down.Get());
    CRefPtr<Recorder> calls(new Recorder("calls"));
    // An observer is still present, but its mask 0x40 has neither connectivity bit, so it must not
    // keep the poll alive.
    m_Phone->AddStateObserver(calls.Get(), 0x40);
    Advance(CPhone::kConnectivityPollSeconds);
    EXPECT_FALSE(CTime::GetInstance()->HasTimeObserver(m_Phone, -1));
    m_Phone->RemoveStateObserver(calls.Get());
}

// A reschedule is not a poll: the alarm stays armed but nobody is told anything. Once the observer
// is gone, the same request leaves the phone without an alarm.
TEST_F(PhoneTest, RescheduleRequestRearmsOnlyWithObservers)
{
    CRefPtr<Recorder> up(new Recorder());
    m_Phone->AddStateObserver(up.Get(), 0x01);
    CTime::GetInstance()->SetAlarm(m_Phone, CPhone::kConnectivityPollSeconds, -1);
    CTime::GetInstance()->Reschedule();
    EXPECT_TRUE(CTime::GetInstance()->HasTimeObserver(m_Phone, -1));
    EXPECT_TRUE(up->m_Heard.empty());

    m_Phone->RemoveStateObserver(up.Get());
    CTime::GetInstance()->Reschedule();
    EXPECT_FALSE(CTime::GetInstance()->HasTimeObserver(m_Phone, -1));
}

}  // namespace
