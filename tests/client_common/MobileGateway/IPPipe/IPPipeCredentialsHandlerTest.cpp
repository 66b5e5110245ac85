// The credentials sent for the gateway's definitions: item trees and
// missing codes from stored settings and scripted phone answers, what is
// staged and committed, and the version comparison.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "FramePipe.h"
#include "IPPipeCredentialsHandler.h"
#include "LogCapture.h"
#include "TestSettings.h"

namespace {

// Phone and device answers from the script: a value, or a result code.
class TestHandler : public CIPPipeCredentialsHandler {
public:
    using CIPPipeCredentialsHandler::CIPPipeCredentialsHandler;

    // Keyed by "MDN", "IMEI" or "IMSI". A key that is absent here and in m_Results makes the query
    // fail with 7938.
    std::map<std::string, std::string> m_Values;
    std::map<std::string, DSRESULT> m_Results;
    // Zero stands for no local address, and GetLocalIPAddress then returns false.
    uint32_t m_Address = 0;

protected:
    // A scripted result code wins over a scripted value, so a case may set both and still see the
    // failure. The value is null unless the answer is 0; then it is a new array that the caller
    // takes over.
    DSRESULT Answer(const std::string& what, CByteArray*& value)
    {
        value = nullptr;
        if (m_Results.count(what))
            return m_Results[what];
        if (!m_Values.count(what))
            return 7938;
        value = NewArray(m_Values[what]);
        return 0;
    }
    DSRESULT GetPhoneNumber(CByteArray*& value) override { return Answer("MDN", value); }
    DSRESULT GetIMEI(CByteArray*& value) override { return Answer("IMEI", value); }
    DSRESULT GetIMSI(CByteArray*& value) override { return Answer("IMSI", value); }
    bool GetLocalIPAddress(uint32_t& address) override
    {
        address = m_Address;
        return m_Address != 0;
    }
};

// Holds the two stores and the handler that works on them, with helpers that fill the stores and
// turn the handler's output into text that a test can compare.
class CredentialsTest : public LoggedTest {
protected:
    void SetString(SettingID id, const char* text)
    {
        CMGString<char> value(text);
        // The id picks the store: 0x42000050 and 0x22000007 have a bit of the mask set and go to
        // m_Settings, while 0x02000010 has neither and goes to m_System. A test that reads the
        // value back must ask the same store.
        CSettingsInterface& store = (id & 0x60000000) ? static_cast<CSettingsInterface&>(m_Settings) : m_System;
        ASSERT_EQ(store.SetSetting(id, &value), 0);
    }
    void SetBytes(SettingID id, const char* text)
    {
        std::unique_ptr<CByteArray> value(NewArray(text));
        ASSERT_EQ(m_Settings.SetSetting(id, value.get()), 0);
    }
    bool Has(CSettingsInterface& store, SettingID id)
    {
        // Starts false, and the call's result is not looked at, so a setting counts as present
        // only if the store says so.
        bool has = false;
        store.PrvHasSetting(id, has);
        return has;
    }

    // "[PART1=v,PART2]" per list; the codes as "3638 3639".
    DSRESULT Validate(ConnectMode mode, const std::vector<std::vector<int>>& definition, std::string& lists,
                      std::string& missing)
    {
        CIPPipeCredentialDefinition parsed;
        // The holders own the inner vectors while parsed is given bare pointers to them, so they
        // have to stay alive until ValidateCredentials has returned.
        std::vector<std::unique_ptr<CVector<int>>> holders;
        for (const auto& parts : definition) {
            holders.emplace_back(new CVector<int>());
            for (int part : parts)
                holders.back()->Add(part);
            parsed.Add(holders.back().get());
        }
        CVector<CVector<CIPPipeTag*>*> out;
        CVector<unsigned int> codes;
        // An empty definition is passed as null rather than as a list without entries; the
        // NoDefinitionMeansAccount case depends on this.
        DSRESULT result = m_Handler.ValidateCredentials(mode, out, definition.empty() ? nullptr : &parsed, codes);
        lists.clear();
        CIPPipeTags tags;
        for (uint32_t i = 0; i < out.GetCount(); ++i) {
            CVector<CIPPipeTag*>* list = nullptr;
            out.GetAt(i, list);
            lists += "[";
            for (uint32_t j = 0; j < list->GetCount(); ++j) {
                CIPPipeTag* tag = nullptr;
                list->GetAt(j, tag);
                CMGString<char>* name = nullptr;
                // The name is allocated for the caller. Its bytes are taken out before it is
                // deleted two lines further down.
                tags.GetTagName(tag->m_Tag, tag->m_Index, name);
                std::unique_ptr<CByteArray> bytes(name->ToByteArray());
                delete name;
                lists += (j ? "," : "") + BytesOf(bytes.get());
                // A tag without a value shows its name alone, which is how "[PART1,PART2=3569]"
                // tells a missing value from one that was filled in.
                if (tag->m_Value)
                    lists += "=" + BytesOf(tag->m_Value);
            }
            lists += "]";
        }
        missing.clear();
        for (uint32_t i = 0; i < codes.GetCount(); ++i) {
            unsigned int code = 0;
            codes.GetAt(i, code);
            missing += (i ? " " : "") + std::to_string(code);
        }
        // Has to come after the rendering, since the loops above read the tags through the
        // pointers in out.
        CIPPipeCredentialsHandler::DeleteLists(out);
        return result;
    }

    CTestSettings m_Settings;
    CTestSettings m_System;
    // Declared after both stores because it takes their addresses: members are built in this order
    // and destroyed in reverse, so the stores outlive the handler.
    TestHandler m_Handler{&m_Settings, &m_System};
};

// One row of the table. A null text means that the setting or the phone answer is left unset,
// which differs from an empty text.
struct CredentialCase {
    const char* name;
    ConnectMode mode;
    std::vector<std::vector<int>> definition;
    // Stored: user name and password of credential 0, committed flags, the
    // last user name sent, the issued credential, the gateway version.
    const char* user;
    const char* password;
    // Negative leaves the setting unset, so zero can still be stored as a value. The 6 used in the
    // table is what a commit of kAccount writes, as CommitWritesWhatWasStaged checks.
    long flags;
    const char* lastUser;
    const char* issued;
    const char* version;
    // Phone answers.
    const char* phoneNumber;
    // Zero means no scripted code; any other value takes precedence over phoneNumber in
    // TestHandler::Answer.
    DSRESULT phoneResult;
    const char* imei;
    DSRESULT expected;
    const char* lists;
    const char* missing;
};

// GoogleTest prints a parameter through this operator, so a failure shows the name of the case
// instead of the raw bytes of the struct.
std::ostream& operator<<(std::ostream& out, const CredentialCase& c)
{
    return out << c.name;
}

class CredentialTableTest : public CredentialsTest, public ::testing::WithParamInterface<CredentialCase> {};

// Stores only what the row provides, then compares result, lists and codes separately. Missing
// codes do not make the call fail: those rows expect result 0 with empty lists.
TEST_P(CredentialTableTest, ListsAndMissingCodes)
{
    const CredentialCase& c = GetParam();
    if (c.user)
        SetString(0x42000050, c.user);
    if (c.password)
        SetString(0x42600070, c.password);
    if (c.flags >= 0)
        m_System.SetSetting(0x410000C0, static_cast<uint32_t>(c.flags));
    if (c.lastUser)
        SetBytes(0x48000100, c.lastUser);
    if (c.issued)
        SetBytes(0x480000A0, c.issued);
    if (c.version)
        SetString(0x22000007, c.version);
    if (c.phoneNumber)
        m_Handler.m_Values["MDN"] = c.phoneNumber;
    if (c.phoneResult)
        m_Handler.m_Results["MDN"] = c.phoneResult;
    if (c.imei)
        m_Handler.m_Values["IMEI"] = c.imei;
    std::string lists, missing;
    EXPECT_EQ(Validate(c.mode, c.definition, lists, missing), c.expected);
    EXPECT_EQ(lists, c.lists);
    EXPECT_EQ(missing, c.missing);
}

// The account form: part 1 is filled from the stored user name and part 2 from the stored
// password.
const std::vector<std::vector<int>> kAccount = {{1, 2}};

// The fields are positional, so a new one in CredentialCase shifts every row. Part 4 comes from
// the MDN answer and part 5 from the IMEI. In {4, 99, 5} the unknown 99 yields no tag but still
// uses up a position, hence PART1 and PART3. The case names become test names, so they must be
// unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, CredentialTableTest,
    ::testing::Values(
        CredentialCase{"FreshAccountSendsItsParts", CONNECTMODE_STD, kAccount, "alice", "secret", -1, nullptr, nullptr,
                       nullptr, nullptr, 0, nullptr, 0, "[PART1=alice,PART2=secret]", ""},
        CredentialCase{"NoDefinitionMeansAccount", CONNECTMODE_STD, {}, "alice", "secret", -1, nullptr, nullptr,
                       nullptr, nullptr, 0, nullptr, 0, "[PART1=alice,PART2=secret]", ""},
        CredentialCase{"TwoCredentialsWithoutUserNames", CONNECTMODE_STD, {{1, 2}, {1}}, nullptr, nullptr, -1,
                       nullptr, nullptr, nullptr, nullptr, 0, nullptr, 0, "", "3638 3639"},
        CredentialCase{"UnchangedSendsTheIssuedCredential", CONNECTMODE_STD, kAccount, "alice", "secret", 6, "alice",
                       "TOKEN", nullptr, nullptr, 0, nullptr, 0, "[CRED=TOKEN]", ""},
        CredentialCase{"ChangedUserNameSendsParts", CONNECTMODE_STD, kAccount, "bob", "secret", 6, "alice", "TOKEN",
                       nullptr, nullptr, 0, nullptr, 0, "[PART1=bob,PART2=secret]", ""},
        CredentialCase{"RestrictedIgnoresTheDefinition", CONNECTMODE_RSTR, {{5}}, "alice", "secret", -1, nullptr,
                       nullptr, "9.1", nullptr, 0, "3569", 0, "[PART1=alice,PART2=secret]", ""},
        CredentialCase{"RestrictedNeedsVersionNine", CONNECTMODE_RSTR, kAccount, "alice", "secret", -1, nullptr,
                       nullptr, "8.9", nullptr, 0, nullptr, AUTHENTICATION_PREVENTED, "", ""},
        CredentialCase{"RestrictedUnknownVersion", CONNECTMODE_RSTR, kAccount, "alice", "secret", -1, nullptr,
                       nullptr, nullptr, nullptr, 0, nullptr, AUTHENTICATION_PREVENTED, "", ""},
        CredentialCase{"RestrictedVersionNotANumber", CONNECTMODE_RSTR, kAccount, "alice", "secret", -1, nullptr,
                       nullptr, "a.b", nullptr, 0, nullptr, AUTHENTICATION_PREVENTED, "", ""},
        CredentialCase{"PhoneAnswerTwelveGivesAnEmptyPart", CONNECTMODE_STD, {{4, 5}}, nullptr, nullptr, -1, nullptr,
                       nullptr, nullptr, nullptr, 12, "3569", 0, "[PART1,PART2=3569]", ""},
        CredentialCase{"RadioOffFailsTheBuild", CONNECTMODE_STD, {{5, 4}}, nullptr, nullptr, -1, nullptr, nullptr,
                       nullptr, nullptr, PHONE_FAILEDBECAUSERADIOISOFF, "3569", PHONE_FAILEDBECAUSERADIOISOFF, "", ""},
        CredentialCase{"PositionsCountPastUnknownParts", CONNECTMODE_STD, {{4, 99, 5}}, nullptr, nullptr, -1,
                       nullptr, nullptr, nullptr, "555", 0, "3569", 0, "[PART1=555,PART3=3569]", ""},
        CredentialCase{"MissingPhonePartsAreCodes", CONNECTMODE_STD, {{4, 5, 6}}, nullptr, nullptr, -1, nullptr,
                       nullptr, nullptr, nullptr, 0, nullptr, 0, "", "3671 3672 3673"}),
    [](const ::testing::TestParamInfo<CredentialCase>& info) { return std::string(info.param.name); });

TEST_F(CredentialsTest, CommitWritesWhatWasStaged)
{
    SetString(0x42000050, "alice");
    SetString(0x42600070, "secret");
    std::string lists, missing;
    ASSERT_EQ(Validate(CONNECTMODE_STD, kAccount, lists, missing), 0);
    // Validation only stages the flags; they reach the store with the commit below.
    EXPECT_FALSE(Has(m_System, 0x410000C0));
    ASSERT_EQ(m_Handler.CommitCredentials(), 0);
    uint32_t flags = 0;
    ASSERT_EQ(m_System.GetSetting(0x410000C0, flags), 0);
    EXPECT_EQ(flags, 6u);
    // GetSetting hands out an array that the test has to delete.
    CByteArray* last = nullptr;
    ASSERT_EQ(m_Settings.GetSetting(0x48000100, last), 0);
    EXPECT_EQ(BytesOf(last), "alice");
    delete last;
}

// The stored flags are 2, while this account commits as 6. Nothing is committed here, so the
// issued credential and the password are removed during validation itself. The list still carries
// "secret", and the user name stays stored.
TEST_F(CredentialsTest, ChangedFlagsForgetTheIssuedCredentialAndPassword)
{
    SetString(0x42000050, "alice");
    SetString(0x42600070, "secret");
    SetBytes(0x480000A0, "TOKEN");
    m_System.SetSetting(0x410000C0, static_cast<uint32_t>(2));
    std::string lists, missing;
    ASSERT_EQ(Validate(CONNECTMODE_STD, kAccount, lists, missing), 0);
    EXPECT_EQ(lists, "[PART1=alice,PART2=secret]");
    EXPECT_FALSE(Has(m_Settings, 0x480000A0));
    EXPECT_FALSE(Has(m_Settings, 0x42600070));
    EXPECT_TRUE(Has(m_Settings, 0x42000050));
}

TEST_F(CredentialsTest, FailureDropsTheStagedValuesAndThePhoneNumber)
{
    m_Handler.m_Values["MDN"] = "555";
    // This id has no bit of SetString's mask, so the number lands in m_System, where the check
    // after the failure looks for it.
    SetString(0x02000010, "555");
    std::string lists, missing;
    ASSERT_EQ(Validate(CONNECTMODE_STD, {{4}}, lists, missing), 0);
    m_Handler.CredentialFailed(0);
    EXPECT_FALSE(Has(m_System, 0x02000010));
    // The commit still succeeds after a failure but has nothing left to write, so the flags and
    // the staged value below stay absent.
    EXPECT_EQ(m_Handler.CommitCredentials(), 0);
    EXPECT_FALSE(Has(m_System, 0x410000C0));
    EXPECT_FALSE(Has(m_Settings, 0x4800001C));
}

// The flags of credential n are stored at 0x410000C0 + n. The sixteenth has n = 15 and ends at
// 0x410000CF; a seventeenth would be at 0x410000D0, which must stay unset.
TEST_F(CredentialsTest, SeventeenDefinitionsStopAtSixteen)
{
    m_Handler.m_Values["IMEI"] = "3569";
    std::string lists, missing;
    ASSERT_EQ(Validate(CONNECTMODE_STD, std::vector<std::vector<int>>(17, {5}), lists, missing), 0);
    std::string sixteen;
    for (int i = 0; i < 16; ++i)
        sixteen += "[PART1=3569]";
    EXPECT_EQ(lists, sixteen);
    ASSERT_EQ(m_Handler.CommitCredentials(), 0);
    EXPECT_TRUE(Has(m_System, 0x410000CF));
    EXPECT_FALSE(Has(m_System, 0x410000D0));
}

// Uses the first and the last password id, 0x42600070 and 0x42600070 + 15 = 0x4260007F, to catch a
// range that is one short. Clearing the texts must leave the issued credential alone; it goes only
// with ForgetCredential.
TEST_F(CredentialsTest, ClearingTextsCoversAllSixteen)
{
    SetString(0x42600070, "first");
    SetString(0x4260007F, "sixteenth");
    SetBytes(0x480000A0, "TOKEN");
    m_Handler.ClearCredentialTexts();
    EXPECT_FALSE(Has(m_Settings, 0x42600070));
    EXPECT_FALSE(Has(m_Settings, 0x4260007F));
    EXPECT_TRUE(Has(m_Settings, 0x480000A0));
    m_Handler.ForgetCredential(0, false);
    EXPECT_FALSE(Has(m_Settings, 0x480000A0));
}

TEST_F(CredentialsTest, LocalAddressAsDottedText)
{
    // The lowest byte is the first number of the text: C0, A8, 01, 02 read upwards give 192, 168,
    // 1, 2.
    m_Handler.m_Address = 0x0201A8C0;
    std::string lists, missing;
    ASSERT_EQ(Validate(CONNECTMODE_STD, {{3}}, lists, missing), 0);
    EXPECT_EQ(lists, "[PART1=192.168.1.2]");
}

TEST(CompareVersionsTest, Table)
{
    // Parts compare as numbers, so "10.1" is above "9.9". Only the parts both sides have are
    // compared, which makes "9" equal to "9.0.1" and an empty version equal to anything here. A
    // comma separates like a dot, empty parts are skipped as in "9..1", and "a.b" ranks below "9".
    const struct {
        const char* first;
        const char* second;
        int expected;
    } cases[] = {{"10.1", "9.9", 1}, {"9", "9.0.1", 0}, {"1.2", "1.2.7", 0}, {"1,3", "1.2", 1}, {"8", "9", -1},
                 {"", "9", 0},        {"a.b", "9", -1},  {"9..1", "9.1", 0},  {",,,", "9", 0}};
    for (const auto& c : cases) {
        CMGString<char> first(c.first), second(c.second);
        EXPECT_EQ(CIPPipeCredentialsHandler::CompareVersions(first, second), c.expected) << c.first << " " << c.second;
    }
}

}  // namespace
