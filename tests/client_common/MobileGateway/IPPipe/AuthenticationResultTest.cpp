// What the pipe makes of authentication answers, and the questions it asks
// its observers for credentials.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "IPPipe.h"
#include "PlatformClock.h"
#include "TestSettings.h"
#include "Time.h"
#include "Transport.h"

namespace {

// The ids ending in 0 belong to the first credential and those ending in 1 to the second. The
// result table expects the issued value and the typed text of one credential to be kept or
// forgotten together.
constexpr SettingID kIssued0 = 0x480000A0;
constexpr SettingID kIssued1 = 0x480000A1;
constexpr SettingID kText0 = 0x42600070;
constexpr SettingID kText1 = 0x42600071;
constexpr SettingID kSessionID = 0x42600002;
constexpr SettingID kUniqueID = 0x42000001;

// Answers the pipe's questions as a scenario says.
class Answerer : public CObserver {
public:
    // SILENT leaves the request's code standing, which the pipe takes as a refusal. EMPTY clears
    // the code but supplies nothing, and ANSWER clears it and fills in the values.
    enum Way { SILENT, ANSWER, EMPTY };

    void Update(CObservable*, unsigned long param, observer_identity, unsigned long data) override
    {
        if (param != IPPIPE_NOTIFY_NEEDSINFO)
            return;
        // The notification carries the request's address in its integer argument, so what is
        // written here goes straight into the pipe's own request.
        IPPipeInfoRequest* request = reinterpret_cast<IPPipeInfoRequest*>(data);
        // Taken down before the code is cleared below; afterwards the original question could no
        // longer be told.
        m_Codes.push_back(request->m_Code);
        m_Kinds.push_back(request->m_Kind);
        // Questions without a text add no entry, so m_Texts can be shorter than m_Codes.
        if (request->m_Text) {
            std::string text;
            for (int i = 0; i < request->m_Text->GetLength(); ++i)
                text += request->m_Text->GetAt(i);
            m_Texts.push_back(text);
        }
        if (m_Way == SILENT)
            return;
        // Zero marks the question as answered, even when no value follows.
        request->m_Code = 0;
        if (m_Way == EMPTY)
            return;
        // The strings are allocated here and handed over with the request; the observer keeps no
        // pointer to them and does not free them.
        request->m_Answer = new CMGString<char>(m_Answer.c_str());
        request->m_AnswerText = new CMGString<char>("typed");
        request->m_Choice = m_Choice;
    }

    Way m_Way = SILENT;
    std::string m_Answer = "1234";
    // Stands for no choice made; listed devices count from 0.
    int32_t m_Choice = -1;
    std::vector<DSRESULT> m_Codes;
    std::vector<uint32_t> m_Kinds;
    std::vector<std::string> m_Texts;
};

class AuthenticationTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Transport and time come up before the pipe is made, and TearDown takes them down only
        // after the pipe has been released.
        ASSERT_EQ(CTransport::Initialize(), 0);
        ASSERT_EQ(CTime::CreateInstance(), 0);
        CMGString<char> url("tcp://127.0.0.1:9");
        m_Settings.SetSetting(0x22000001, &url);
        // Both credentials start out filled, so a missing value after an answer means that the
        // answer made the pipe forget it.
        SetBytes(kIssued0, "C0");
        SetBytes(kIssued1, "C1");
        SetText(kText0, "pw0");
        SetText(kText1, "pw1");
        SetText(kUniqueID, "ABCDEF");
        m_Pipe = new CIPPipe(&m_Settings, &m_System, nullptr);
        m_Answerer = new Answerer();
        m_Pipe->AddStateObserver(m_Answerer.Get(), IPPIPE_NOTIFY_NEEDSINFO);
    }

    void TearDown() override
    {
        m_Pipe->Terminate();
        // The observer is taken off while the pipe still exists; the fixture's own reference keeps
        // the Answerer alive beyond that.
        m_Pipe->RemoveStateObserver(m_Answerer.Get());
        m_Pipe.Release();
        CTransport::Terminate();
        CTime::DestroyInstance();
    }

    void SetBytes(SettingID id, const char* text)
    {
        CByteArray value(reinterpret_cast<unsigned char*>(const_cast<char*>(text)), static_cast<long>(strlen(text)),
                         true);
        m_Settings.SetSetting(id, &value);
    }
    void SetText(SettingID id, const char* text)
    {
        CMGString<char> value(text);
        m_Settings.SetSetting(id, &value);
    }
    CByteArray* Value(SettingID id)
    {
        CByteArray* value = nullptr;
        // A failed read may have left an array behind, so it is deleted and null returned.
        // Otherwise the array belongs to the caller, who must delete it.
        if (m_Settings.GetSettingAsByteArray(id, value) != 0) {
            delete value;
            value = nullptr;
        }
        return value;
    }
    // Tells only whether a value can be read; one of length zero still counts as present.
    bool Has(SettingID id)
    {
        CByteArray* value = Value(id);
        delete value;
        return value != nullptr;
    }
    std::string Text(SettingID id)
    {
        CByteArray* value = Value(id);
        // An absent setting reads as "-", which keeps it apart from one that is present but empty.
        std::string text = value ? std::string(reinterpret_cast<const char*>(value->GetData()), value->GetLength()) : "-";
        delete value;
        // Trailing zero bytes are dropped, so a value stored with its terminator compares equal to
        // the plain text.
        while (!text.empty() && text.back() == '\0')
            text.pop_back();
        return text;
    }

    // One answer with inner status s, error e and the description.
    DSRESULT Answer(uint32_t s, uint32_t e = 0, const char* description = nullptr)
    {
        // Writes the answer directly into the pipe's parsed message, so the handler runs without
        // any network traffic.
        IPPipeReceivedMessage::AuthMsgData& auth = m_Pipe->m_Implementor.m_Msg.m_msgdata.m_AuthMsg;
        auth.m_type = s;
        auth.m_error = e;
        // The description of the previous call is freed before it is replaced, as one test may
        // give many answers to the same pipe.
        delete auth.m_resultsdescription;
        auth.m_resultsdescription = description ? new CMGString<char>(description) : nullptr;
        // Put back before each answer, so any other value found afterwards was set by this answer
        // and not by an earlier one.
        m_Pipe->m_ReconnectType = IPPIPE_RECONNECT_FULL_OPTIONAL;
        return m_Pipe->HandleAuthenticationResult();
    }

    CTestSettings m_Settings;
    CTestSettings m_System;
    CRefPtr<CIPPipe> m_Pipe;
    CRefPtr<Answerer> m_Answerer;
};

// NONE means that the type stays at the optional value Answer sets beforehand, not that some type
// called none is expected.
enum Reconnect { NONE, FULL, PARTIAL };

struct ResultCase {
    const char* name;
    uint32_t status;
    uint32_t error;
    DSRESULT code;
    Reconnect reconnect;
    bool forgets0;
    bool forgets1;
};

// Status 6 speaks of the first credential and 10 of the second, so one error number can give two
// codes: error 3 gives 3599 for the first and 3628 for the second. A code of 0 goes with a
// reconnect, full or partial.
const ResultCase kResults[] = {
    {"BadUser", 3, 0, 3587, NONE, false, false},
    {"Status4", 4, 0, 0, FULL, true, false},
    {"Status5", 5, 0, 0, FULL, true, false},
    {"Status7", 7, 0, 0, FULL, true, false},
    {"Primary1", 6, 1, 0, FULL, true, false},
    {"Secondary1", 10, 1, 0, FULL, false, true},
    {"Primary2", 6, 2, 3598, NONE, true, false},
    {"Secondary2", 10, 2, 3598, NONE, false, true},
    {"Primary3", 6, 3, 3599, NONE, true, false},
    {"Secondary3", 10, 3, 3628, NONE, false, true},
    {"Primary4", 6, 4, 3597, NONE, true, false},
    {"Secondary4", 10, 4, 3626, NONE, false, true},
    {"Primary5", 6, 5, 3601, NONE, false, false},
    {"Primary6", 6, 6, 3602, NONE, false, false},
    {"Primary8", 6, 8, 3605, NONE, false, false},
    {"Primary9", 6, 9, 3604, NONE, false, false},
    {"Primary12", 6, 12, 3596, NONE, true, false},
    {"Secondary12", 10, 12, 3625, NONE, false, true},
    {"Primary13", 6, 13, 3618, NONE, false, false},
    {"Secondary13", 10, 13, 3629, NONE, false, false},
    {"Primary15", 6, 15, 3620, NONE, true, false},
    {"Secondary15", 10, 15, 3631, NONE, false, true},
    {"Primary16", 6, 16, 3621, NONE, true, false},
    {"Secondary16", 10, 16, 3632, NONE, false, true},
    {"Primary17", 6, 17, 3611, NONE, false, false},
    {"Secondary17", 10, 17, 3636, NONE, false, false},
    {"Primary19", 6, 19, 3612, NONE, true, false},
    {"Secondary19", 10, 19, 3637, NONE, false, true},
    {"Primary22", 6, 22, 3678, NONE, true, false},
    {"Primary27", 6, 27, 3682, NONE, true, false},
    {"Secondary28", 10, 28, 3683, NONE, false, true},
    {"PrimaryOther", 6, 99, 3588, NONE, true, false},
    {"SecondaryOther", 10, 99, 3623, NONE, false, true},
    {"SecondaryNeeded", 9, 0, 3610, NONE, false, false},
    {"SecondaryDenied", 11, 0, 3623, NONE, false, true},
    {"Status12", 12, 0, 0, PARTIAL, false, true},
    {"Status13", 13, 0, 0, PARTIAL, false, true},
    {"Status14", 14, 0, 0, FULL, true, true},
    // No inner status reads as 1; 1 and 2 forget nothing.
    {"Status1", 1, 0, IPPIPE_PROTOCOL, NONE, false, false},
    {"Status2", 2, 0, IPPIPE_PROTOCOL, NONE, false, false},
    {"OtherStatus", 15, 0, IPPIPE_PROTOCOL, NONE, true, true},
};

class ResultTest : public AuthenticationTest, public testing::WithParamInterface<ResultCase> {};

// Every row runs on a fresh fixture with its own pipe and settings. The failures of earlier rows
// therefore do not add up to the retry limit.
TEST_P(ResultTest, GivesItsCodeForgetsAndReconnects)
{
    const ResultCase& c = GetParam();
    EXPECT_EQ(Answer(c.status, c.error), c.code);
    IPPipeReconnectType expected = c.reconnect == FULL      ? IPPIPE_RECONNECT_FULL_REQUIRED
                                   : c.reconnect == PARTIAL ? IPPIPE_RECONNECT_PARTIAL
                                                            : IPPIPE_RECONNECT_FULL_OPTIONAL;
    EXPECT_EQ(m_Pipe->m_ReconnectType, expected);
    EXPECT_EQ(Has(kIssued0), !c.forgets0);
    EXPECT_EQ(Has(kText0), !c.forgets0);
    EXPECT_EQ(Has(kIssued1), !c.forgets1);
    EXPECT_EQ(Has(kText1), !c.forgets1);
}

INSTANTIATE_TEST_SUITE_P(Table, ResultTest, testing::ValuesIn(kResults),
                         [](const testing::TestParamInfo<ResultCase>& info) { return std::string(info.param.name); });

TEST_F(AuthenticationTest, SuccessEntersTheAuthenticatedStateAndResetsTheFailures)
{
    // Four failures stay one short of the limit. If the success did not reset the count, the first
    // failure of the second loop would be the fifth and would give up.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(Answer(3), 3587);
    EXPECT_EQ(Answer(0), 0);
    CStringBuffer<char> dump;
    m_Pipe->GetStateDump(dump);
    // The state is recognised by its name in the dump text, so renaming that class breaks this
    // check.
    EXPECT_NE(std::string(dump.GetPointer()).find("CIPPipeAuthenticatedState"), std::string::npos);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(Answer(3), 3587);
}

TEST_F(AuthenticationTest, TheFifthFailureInARowGivesUp)
{
    // Each case is the fifth answer. The limit replaces its usual code, as with status 4, which
    // otherwise gives 0 and a reconnect, but the credential is still forgotten where the case says
    // so.
    struct Case {
        uint32_t status;
        uint32_t error;
        bool forgets0;
        bool clearsSession;
    } cases[] = {{3, 0, false, false}, {4, 0, true, false}, {6, 1, true, false},
                 {6, 7, false, true},  {1, 0, false, false}, {6, 13, false, false}};
    for (const Case& c : cases) {
        // Earlier cases have removed some of these values, so they are filled in again for each
        // case.
        SetBytes(kIssued0, "C0");
        SetText(kText0, "pw0");
        SetText(kSessionID, "sid");
        // Status 3 forgets nothing, so whatever is missing after the fifth answer was removed by
        // that answer.
        for (int i = 0; i < 4; ++i)
            Answer(3);
        EXPECT_EQ(Answer(c.status, c.error), AUTHENTICATION_EXCEEDEDRETRIES) << c.status << "/" << c.error;
        EXPECT_EQ(Has(kIssued0), !c.forgets0) << c.status << "/" << c.error;
        EXPECT_EQ(Has(kSessionID), !c.clearsSession) << c.status << "/" << c.error;
    }
}

TEST_F(AuthenticationTest, RestrictedConnectionsAreDeniedAtOnceButNotForADuplicateDevice)
{
    ASSERT_EQ(m_Pipe->Connect(CONNECTMODE_RSTR), 0);
    // Error 1 would otherwise give 0 and a full reconnect. In this mode it is denied and the first
    // credential stays.
    EXPECT_EQ(Answer(6, 1), AUTHENTICATION_DENIED);
    EXPECT_TRUE(Has(kIssued0));
    // The same error for the second credential is not denied and still gives 0.
    EXPECT_EQ(Answer(10, 1), 0);
    // With these four the count stands just below the limit at the least, so one more counted
    // failure would give up.
    for (int i = 0; i < 4; ++i)
        Answer(3);
    // Error 23 is neither counted nor denied: the device id is made anew.
    EXPECT_EQ(Answer(6, 23), 0);
    EXPECT_EQ(m_Pipe->m_ReconnectType, IPPIPE_RECONNECT_FULL_REQUIRED);
    EXPECT_NE(Text(kUniqueID), "ABCDEF");
    EXPECT_TRUE(Has(kText0));
}

TEST_F(AuthenticationTest, ADuplicateDeviceWithoutANewIdForgetsAndReports)
{
    // Setting this to 0 keeps the pipe from making a new device id. The duplicate is then
    // reported, and the credential the status speaks of is forgotten.
    m_System.SetSetting(0x1000014, 0u);
    EXPECT_EQ(Answer(10, 23), AUTHENTICATION_DUPLICATEDEVICE);
    EXPECT_FALSE(Has(kIssued1));
    EXPECT_FALSE(Has(kText1));
    EXPECT_EQ(Text(kUniqueID), "ABCDEF");
}

TEST_F(AuthenticationTest, CodeRequestsAskAndStoreTheAnswer)
{
    m_Answerer->m_Way = Answerer::ANSWER;
    EXPECT_EQ(Answer(6, 7, "Enter the next code"), 0);
    // The gateway's description is passed on as the question's text, and the answer ends up as the
    // session id checked below.
    EXPECT_EQ(m_Answerer->m_Codes, std::vector<DSRESULT>{3606});
    EXPECT_EQ(m_Answerer->m_Kinds, std::vector<uint32_t>{24});
    EXPECT_EQ(m_Answerer->m_Texts, std::vector<std::string>{"Enter the next code"});
    EXPECT_EQ(Text(kSessionID), "1234");
    EXPECT_EQ(Text(0x41000018), "1");
    EXPECT_EQ(m_Pipe->m_ReconnectType, IPPIPE_RECONNECT_FULL_REQUIRED);

    // This answer has no description, so no further text is recorded and the list stays at one
    // entry.
    EXPECT_EQ(Answer(8), 0);
    EXPECT_EQ(m_Answerer->m_Texts.size(), 1u);

    // The question now counts as answered but brings no code: the result is an error of its own
    // and the session id stored before is gone.
    m_Answerer->m_Way = Answerer::EMPTY;
    EXPECT_EQ(Answer(10, 10), AUTHENTICATION_SECURIDERROR);
    EXPECT_FALSE(Has(kSessionID));
    // With the request's code left standing, that code itself comes back as the result.
    m_Answerer->m_Way = Answerer::SILENT;
    EXPECT_EQ(Answer(6, 7), 3606);
}

struct AmbiguousCase {
    const char* name;
    const char* description;
    Answerer::Way way;
    int32_t choice;
    DSRESULT code;
    const char* id;  // the unique id afterwards
};

// The description lists ids and names in turn, split by tabs, and the choice picks a pair: 1 in
// the first row means ID2. A last id without a name can still be chosen, while an index beyond the
// list gives 3607 and changes nothing.
const AmbiguousCase kAmbiguous[] = {
    {"Second", "ID1\tPhone one\tID2\tPhone two", Answerer::ANSWER, 1, 0, "ID2"},
    {"First", "ID1\tPhone one\tID2\tPhone two", Answerer::ANSWER, 0, 0, "ID1"},
    {"NoChoice", "ID1\tPhone one", Answerer::ANSWER, -1, 0, "ABCDEF"},
    {"BeyondTheList", "ID1\tPhone one\tID2\tPhone two", Answerer::ANSWER, 2, 3607, "ABCDEF"},
    {"OddTabs", "ID1\tPhone one\tID2", Answerer::ANSWER, 1, 0, "ID2"},
    {"OneCharacter", "I", Answerer::ANSWER, 0, 3607, "ABCDEF"},
    {"NoDescription", nullptr, Answerer::ANSWER, 0, 3607, "ABCDEF"},
    {"Unanswered", "ID1\tPhone one", Answerer::SILENT, 0, 3607, "ABCDEF"},
};

class AmbiguousTest : public AuthenticationTest, public testing::WithParamInterface<AmbiguousCase> {};

TEST_P(AmbiguousTest, ChoosesAListedDeviceOrChangesNothing)
{
    const AmbiguousCase& c = GetParam();
    m_Answerer->m_Way = c.way;
    m_Answerer->m_Choice = c.choice;
    EXPECT_EQ(Answer(6, 11, c.description), c.code);
    EXPECT_EQ(Text(kUniqueID), c.id);
    // The question is asked once in every row, even when there is no usable list to choose from.
    EXPECT_EQ(m_Answerer->m_Kinds, std::vector<uint32_t>{16});
    // In the NoChoice row the code is 0 but the choice is -1: the id and the issued credential
    // stay, yet the flag is set and a full reconnect follows.
    bool chosen = c.code == 0 && c.choice >= 0;
    EXPECT_EQ(Has(kIssued0), !chosen);
    EXPECT_EQ(Text(0x41000003), c.code == 0 ? "1" : "-");
    EXPECT_EQ(m_Pipe->m_ReconnectType,
              c.code == 0 ? IPPIPE_RECONNECT_FULL_REQUIRED : IPPIPE_RECONNECT_FULL_OPTIONAL);
}

INSTANTIATE_TEST_SUITE_P(Table, AmbiguousTest, testing::ValuesIn(kAmbiguous),
                         [](const testing::TestParamInfo<AmbiguousCase>& info) { return std::string(info.param.name); });

TEST_F(AuthenticationTest, AServerListMovesTheDestinationAndKeepsTheCredentials)
{
    // An entry without a name uses its address for both settings.
    EXPECT_EQ(Answer(6, 18, "alpha.example"), 0);
    EXPECT_EQ(Text(0x42000016), "alpha.example");
    EXPECT_EQ(Text(0x22000001), "alpha.example");
    EXPECT_TRUE(Has(kIssued0));
    EXPECT_EQ(Text(kText0), "pw0");
    EXPECT_EQ(m_Pipe->m_ReconnectType, IPPIPE_RECONNECT_FULL_REQUIRED);

    // The first field becomes the destination and the second the name; the third is ignored.
    EXPECT_EQ(Answer(6, 18, "beta.example\tBeta\tunused"), 0);
    EXPECT_EQ(Text(0x42000016), "Beta");
    EXPECT_EQ(Text(0x22000001), "beta.example");

    // Without a list nothing moves.
    EXPECT_EQ(Answer(6, 18), 0);
    EXPECT_EQ(Text(0x22000001), "beta.example");
    // Answer had reset the type to optional, so even the answer without a list asked for a full
    // reconnect by itself.
    EXPECT_EQ(m_Pipe->m_ReconnectType, IPPIPE_RECONNECT_FULL_REQUIRED);
}

// The gateway wants a user name and a password: the observers are asked.
class GatherTest : public AuthenticationTest {
protected:
    void SetUp() override
    {
        AuthenticationTest::SetUp();
        // A null string leaves the setting without a value. The casts choose the overload, since a
        // bare nullptr would fit more than one pointer type.
        m_Settings.SetSetting(CIPPipeCredentialsHandler::kUserNameSetting, static_cast<CMGString<char>*>(nullptr));
        m_Settings.SetSetting(kText0, static_cast<CMGString<char>*>(nullptr));
        m_Settings.SetSetting(kIssued0, static_cast<CByteArray*>(nullptr));
        CMGString<char> definition("1,USR.PWD");
        ASSERT_EQ(m_Pipe->m_Implementor.ParseAuthenticationCredentialDefinition(&definition), 0);
        m_Pipe->m_Definition = m_Pipe->m_Implementor.m_Msg.m_msgdata.m_ConMsg.m_authcredentials;
        // The parsed definition moves to the pipe. Clearing the source leaves a single holder, so
        // it is not freed twice.
        m_Pipe->m_Implementor.m_Msg.m_msgdata.m_ConMsg.m_authcredentials = nullptr;
    }
};

TEST_F(GatherTest, AnAnsweredQuestionFillsTheMissingCredential)
{
    m_Answerer->m_Way = Answerer::ANSWER;
    m_Answerer->m_Answer = "alice";
    CVector<CVector<CIPPipeTag*>*> lists;
    EXPECT_EQ(m_Pipe->GatherCredentials(lists), 0);
    // One question covers both items: the answer fills the user name, and the answer text "typed"
    // fills the password.
    EXPECT_EQ(m_Answerer->m_Codes, std::vector<DSRESULT>{3638});
    EXPECT_EQ(Text(CIPPipeCredentialsHandler::kUserNameSetting), "alice");
    EXPECT_EQ(Text(kText0), "typed");
    EXPECT_EQ(lists.GetCount(), 1u);
    CIPPipeCredentialsHandler::DeleteLists(lists);
}

TEST_F(GatherTest, ARefusedQuestionEndsWithItsCode)
{
    CVector<CVector<CIPPipeTag*>*> lists;
    // The Answerer is silent by default, so the question's own code comes back as the result.
    EXPECT_EQ(m_Pipe->GatherCredentials(lists), 3638);
    CIPPipeCredentialsHandler::DeleteLists(lists);
}

TEST_F(GatherTest, AnAnswerThatLeavesAnItemMissingIsReported)
{
    m_Answerer->m_Way = Answerer::EMPTY;
    CVector<CVector<CIPPipeTag*>*> lists;
    // The question counts as answered, yet the items are still missing. The result is therefore
    // the question's code again, and no list is built.
    EXPECT_EQ(m_Pipe->GatherCredentials(lists), 3638);
    EXPECT_EQ(lists.GetCount(), 0u);
    CIPPipeCredentialsHandler::DeleteLists(lists);
}

}  // namespace
