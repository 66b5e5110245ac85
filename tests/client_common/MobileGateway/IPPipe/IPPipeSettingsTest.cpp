// The pipe's settings in front of a recording store: which requests the
// pipe answers itself, which the restricted settings serve in restricted
// mode, and which reach the store.
#include <gtest/gtest.h>

#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "FramePipe.h"
#include "IPPipeSettings.h"
#include "StringPtr.h"
#include "TestSettings.h"

namespace {

// Records every request that reaches the store.
class CRecordingSettings : public CTestSettings {
public:
    // The base call runs first, as an argument to Note, so a request is answered as usual and is
    // recorded even when it fails.
    DSRESULT PrvHasSetting(SettingID id, bool& has) override { return Note(id, CTestSettings::PrvHasSetting(id, has)); }
    DSRESULT PrvGetSetting(SettingID id, uint32_t& v) override { return Note(id, CTestSettings::PrvGetSetting(id, v)); }
    DSRESULT PrvGetSetting(SettingID id, CByteArray*& v) override
    {
        return Note(id, CTestSettings::PrvGetSetting(id, v));
    }
    DSRESULT PrvGetSetting(SettingID id, CMGString<char>*& v) override
    {
        return Note(id, CTestSettings::PrvGetSetting(id, v));
    }
    DSRESULT PrvSetSetting(SettingID id, uint32_t v) override { return Note(id, CTestSettings::PrvSetSetting(id, v)); }
    DSRESULT PrvSetSetting(SettingID id, CByteArray* v) override
    {
        return Note(id, CTestSettings::PrvSetSetting(id, v));
    }
    DSRESULT PrvSetSetting(SettingID id, CMGString<char>* v) override
    {
        return Note(id, CTestSettings::PrvSetSetting(id, v));
    }

    // Ids in the order they arrived, repeats included. Empty means that the request was answered
    // without the store.
    std::vector<SettingID> m_Reached;

private:
    DSRESULT Note(SettingID id, DSRESULT result)
    {
        m_Reached.push_back(id);
        return result;
    }
};

class CPipeDouble : public CIPPipeSettingsOwner {
public:
    // Has to be asked when a request comes in, not at construction: the route test changes
    // m_Restricted and m_URL after the settings object has been built.
    bool IsRestrictedConnection() override { return m_Restricted; }
    const CMGString<char>* GetDestination() override { return m_URL.get(); }

    bool m_Restricted = false;
    // While this is null the pipe has no destination of its own, and a read of it falls through to
    // the store.
    std::unique_ptr<CMGString<char>> m_URL;
};

std::string Text(const CMGString<char>* text)
{
    if (text == nullptr)
        return "(none)";
    CMGStringPtr<char> chars(*text);
    return chars.GetPointer() ? chars.GetPointer() : "";
}

enum Operation { GET_STRING, SET_STRING, GET_BYTES, SET_BYTES, GET_NUMBER, HAS };

struct RouteCase {
    const char* name;
    bool restricted;
    bool url;
    SettingID id;
    Operation operation;
    // What a read gives ("(none)" for nothing; "yes"/"no" for HAS).
    const char* expected;
    bool reachesStore;
};

// googletest prints a failing parameter through this operator; without it the output would be the
// struct's raw bytes.
std::ostream& operator<<(std::ostream& out, const RouteCase& c)
{
    return out << c.name;
}

class PipeSettingsRouteTest : public ::testing::TestWithParam<RouteCase> {
protected:
    void SetUp() override
    {
        CMGString<char> stored("stored");
        m_Store.SetSetting(0x42000050, &stored);
        m_Store.SetSetting(0x22000001, &stored);
        // The array is freed when SetUp returns, yet the test body reads "issued" back, so the
        // store has to keep a copy of its own.
        std::unique_ptr<CByteArray> bytes(NewArray("issued"));
        m_Store.SetSetting(0x480000A0, bytes.get());
        m_Store.SetSetting(0x480000A1, bytes.get());
        // The writes above went through the recorder too. Without this every case would seem to
        // have reached the store.
        m_Store.m_Reached.clear();
    }

    CRecordingSettings m_Store;
    CPipeDouble m_Pipe;
    // Given pointers to the two members above, so it is declared last: built after them and
    // destroyed before them.
    CIPPipeSettings m_Settings{&m_Pipe, &m_Store};
};

TEST_P(PipeSettingsRouteTest, AnsweredWhereItBelongs)
{
    const RouteCase& c = GetParam();
    m_Pipe.m_Restricted = c.restricted;
    if (c.url)
        m_Pipe.m_URL.reset(new CMGString<char>("http://gw.test/"));
    std::string got;
    CMGString<char> written("written");
    std::unique_ptr<CByteArray> writtenBytes(NewArray("written"));
    switch (c.operation) {
    case GET_STRING: {
        CMGString<char>* value = nullptr;
        // The return code is not compared, since some cases expect nothing to be found; the value
        // left in the pointer decides.
        m_Settings.GetSetting(c.id, value);
        got = Text(value);
        delete value;
        break;
    }
    case GET_BYTES: {
        CByteArray* value = nullptr;
        m_Settings.GetSetting(c.id, value);
        got = value ? BytesOf(value) : "(none)";
        delete value;
        break;
    }
    case GET_NUMBER: {
        // SetUp stores no number, so the case that expects "7" gets this starting value back. That
        // the store was asked at all shows only in m_Reached.
        uint32_t value = 7;
        m_Settings.GetSetting(c.id, value);
        got = std::to_string(value);
        break;
    }
    case HAS: {
        bool has = false;
        EXPECT_EQ(m_Settings.PrvHasSetting(c.id, has), 0);
        got = has ? "yes" : "no";
        break;
    }
    case SET_STRING:
        // A write must report success even where restricted mode drops it. It yields nothing to
        // read, so got is simply set to what the table holds, and the check that counts is whether
        // the store was reached.
        EXPECT_EQ(m_Settings.SetSetting(c.id, &written), 0);
        got = "(none)";
        break;
    case SET_BYTES:
        EXPECT_EQ(m_Settings.SetSetting(c.id, writtenBytes.get()), 0);
        got = "(none)";
        break;
    }
    EXPECT_EQ(got, c.expected);
    EXPECT_EQ(!m_Store.m_Reached.empty(), c.reachesStore);
}

// SetUp fills several of these ids, so a restricted read that gives "(none)" or the fixed account
// shows that the stored value was passed over. The destination is split: with a URL set, the pipe
// answers a read itself, but the question whether the setting exists still goes to the store.
INSTANTIATE_TEST_SUITE_P(
    Table, PipeSettingsRouteTest,
    ::testing::Values(
        RouteCase{"HealthCheckPage", false, false, 0x22000004, GET_STRING, "sgdiag/healthcheck.html", false},
        RouteCase{"ReceivePage", true, false, 0x22000009, GET_STRING, "PipeReceive.html", false},
        RouteCase{"TransmitPage", false, false, 0x2200000A, GET_STRING, "PipeTransmit.html", false},
        RouteCase{"Method", false, false, 0x2200000B, GET_STRING, "POST", false},
        RouteCase{"DestinationFromThePipe", false, true, 0x22000001, GET_STRING, "http://gw.test/", false},
        RouteCase{"DestinationWithoutURLFromTheStore", false, false, 0x22000001, GET_STRING, "stored", true},
        RouteCase{"ChannelSettingIsThere", true, false, 0x22000004, HAS, "yes", false},
        RouteCase{"DestinationPresenceFromTheStore", false, true, 0x22000001, HAS, "yes", true},
        RouteCase{"UserNameStored", false, false, 0x42000050, GET_STRING, "stored", true},
        RouteCase{"UserNameRestricted", true, false, 0x42000050, GET_STRING, "!4+=Kpr~#^(8Lm*37Dxn?", false},
        RouteCase{"PasswordRestricted", true, false, 0x42600070, GET_STRING, "QtB!~5*=wRNS+!*)Hpc<", false},
        RouteCase{"UserNameWriteIgnored", true, false, 0x42000050, SET_STRING, "(none)", false},
        RouteCase{"IssuedCredentialStored", false, false, 0x480000A0, GET_BYTES, "issued", true},
        RouteCase{"IssuedCredentialRestrictedEmpty", true, false, 0x480000A0, GET_BYTES, "(none)", false},
        RouteCase{"OtherCredentialsRestrictedNone", true, false, 0x480000A1, GET_BYTES, "(none)", false},
        RouteCase{"OtherCredentialPresenceRestricted", true, false, 0x480000AF, HAS, "no", false},
        RouteCase{"CredentialWriteRestrictedStaysInMemory", true, false, 0x480000A0, SET_BYTES, "(none)", false},
        RouteCase{"NumbersAlwaysFromTheStore", true, false, 0x41000020, GET_NUMBER, "7", true}),
    [](const ::testing::TestParamInfo<RouteCase>& info) { return std::string(info.param.name); });

TEST(RestrictedSettingsTest, SlotsKeepWhatIsWritten)
{
    CIPPipeRestrictedSettings settings;
    const SettingID slots[] = {0x480000A0, 0x48000100, 0x48400120};
    for (SettingID id : slots) {
        std::unique_ptr<CByteArray> first(NewArray("one")), second(NewArray("two"));
        bool has = true;
        settings.PrvHasSetting(id, has);
        EXPECT_FALSE(has);
        settings.SetSetting(id, first.get());
        settings.SetSetting(id, second.get());
        CByteArray* value = nullptr;
        settings.GetSetting(id, value);
        EXPECT_EQ(BytesOf(value), "two");
        delete value;
        settings.PrvHasSetting(id, has);
        EXPECT_TRUE(has);
        // Writing null empties the slot. The cast picks the byte array overload, as a bare nullptr
        // would fit the string one as well.
        settings.SetSetting(id, static_cast<CByteArray*>(nullptr));
        settings.GetSetting(id, value);
        EXPECT_EQ(value, nullptr);
    }
    std::unique_ptr<CByteArray> other(NewArray("x"));
    // This id has no slot: the write is dropped and the read gives null.
    settings.SetSetting(0x480000A1, other.get());
    CByteArray* value = nullptr;
    settings.GetSetting(0x480000A1, value);
    EXPECT_EQ(value, nullptr);
    // The fixed account travels to the gateway byte for byte.
    EXPECT_EQ(std::string(CIPPipeRestrictedSettings::kUserName), "!4+=Kpr~#^(8Lm*37Dxn?");
    EXPECT_EQ(std::string(CIPPipeRestrictedSettings::kPassword), "QtB!~5*=wRNS+!*)Hpc<");
    // The lengths are checked on their own, so a character lost from both a constant and its
    // expected text still shows.
    EXPECT_EQ(strlen(CIPPipeRestrictedSettings::kUserName), 21u);
    EXPECT_EQ(strlen(CIPPipeRestrictedSettings::kPassword), 20u);
}

// A slot whose read failed is not an empty one: the caller hears the failure.
TEST(RestrictedSettingsTest, AFailedReadIsNoAnswerOfAbsence)
{
    // PrvHasSetting finds its answer by reading the slot, so overriding the read is enough to make
    // it fail.
    class FailingRead : public CIPPipeRestrictedSettings {
    public:
        using CIPPipeRestrictedSettings::GetSetting;
        DSRESULT GetSetting(SettingID, CByteArray*& value) override
        {
            value = nullptr;
            return SYSTEM_ERROR;
        }
    } settings;
    // Starts as true, so the false checked below must have been set by the call, although it
    // failed.
    bool has = true;
    EXPECT_EQ(settings.PrvHasSetting(0x480000A0, has), SYSTEM_ERROR);
    EXPECT_FALSE(has);
}

// A batch through the pipe's settings is the store's: its end tells the
// pipe whether the store kept the writes (a refused one is only in memory).
TEST(PipeSettingsTest, BatchesReachTheStore)
{
    class BatchStore : public CTestSettings {
    public:
        DSRESULT BeginChanges() override
        {
            ++m_Begun;
            return 0;
        }
        DSRESULT EndChanges() override { return m_EndResult; }
        int m_Begun = 0;
        // A failure on purpose: a wrapper that answered 0 by itself, without asking the store,
        // would be caught.
        DSRESULT m_EndResult = SYSTEM_ERROR;
    } store;
    CPipeDouble pipe;
    // Both modes, since a restricted connection also passes batches to the store although it keeps
    // credential writes in memory.
    for (bool restricted : {false, true}) {
        pipe.m_Restricted = restricted;
        CIPPipeSettings settings(&pipe, &store);
        store.m_Begun = 0;
        EXPECT_EQ(settings.BeginChanges(), 0);
        EXPECT_EQ(store.m_Begun, 1);
        EXPECT_EQ(settings.EndChanges(), SYSTEM_ERROR);
    }
}

TEST(PipeSettingsTest, ServerSettingsHandedOutOnce)
{
    CTestSettings store;
    // No owner is given: handing out the store needs nothing from the pipe.
    CIPPipeSettings settings(nullptr, &store);
    CSettingsInterface* out = nullptr;
    EXPECT_EQ(settings.GetServerSettings(out), 0);
    EXPECT_EQ(out, &store);
    EXPECT_NE(settings.GetServerSettings(out), 0);
}

}  // namespace
