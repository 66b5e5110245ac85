// The profile plug-in over a sync: which syncs carry a profile request, the
// request as the gateway simulator reads it, the answer applied to the
// settings, and a sync whose gateway session goes early.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FWGlobalSessionInfo.h"
#include "GLogCapture.h"
#include "ProfileFixture.h"
#include "ProfileSettingIDs.h"
#include "QXMProfilePlugin.h"
#include "ScriptedGateway.h"

namespace {

const uint32_t kNow = 1700000000;
const char kReply[] =
    R"({"categories": [{"id": 1, "crc": "-9", "settings": [["Interval", {"Override": "1"}, "30"]]}]})";

class ProfilePluginTest : public ProfileFixture {
protected:
    void SetUp() override
    {
        ProfileFixture::SetUp();
        CPlatformClock::SetTestTime({kNow, 0});
        m_PlugIn = std::make_unique<CQXMProfilePlugin>(settings1_, settings2_);
        m_Session.m_GivesSession = true;
    }
    void TearDown() override
    {
        m_PlugIn.reset();
        ProfileFixture::TearDown();
    }

    // The record bound and its profile part started and serviced once.
    void StartAndService(CFWGlobalSessionInfo& record)
    {
        m_PlugIn->InitializeSync(record);
        ASSERT_TRUE(m_PlugIn->NeedsService(record));
        m_PlugIn->StartService(record);
        EXPECT_EQ(m_PlugIn->GetState(), CQXMProfilePlugin::kStarted);
        EXPECT_EQ(m_PlugIn->Service(record), 0);
    }

    std::vector<unsigned char> Written()
    {
        const std::string& bytes = m_Session.m_Session.m_Stream.m_Bytes;
        return std::vector<unsigned char>(bytes.begin(), bytes.end());
    }

    ScriptedGlobalSession m_Session{"GS1"};
    std::unique_ptr<CQXMProfilePlugin> m_PlugIn;
};

TEST_F(ProfilePluginTest, UserSyncAsksForTheProfileAndAppliesTheAnswer)
{
    settings2_.SetSetting(SETTING_PROFILE_LAST_REQUEST, kNow - 10);
    CFWGlobalSessionInfo record(&m_Session, 0x2, nullptr);
    StartAndService(record);
    EXPECT_EQ(m_PlugIn->GetState(), CQXMProfilePlugin::kRequestSent);
    EXPECT_EQ(m_Session.m_Session.m_Compression, 1);
    EXPECT_FALSE(m_Session.m_Session.m_Numbered);
    EXPECT_EQ(m_Session.m_Session.m_StreamEnds, 1);
    EXPECT_NE(SimulatorRequest(Written()).find("\"category\": 1"), std::string::npos);
    EXPECT_EQ(Setting(SETTING_PROFILE_LAST_REQUEST), std::to_string(kNow));
    // The sync is held open until the answer comes.
    EXPECT_FALSE(m_PlugIn->IsServiceDone(record));

    const std::string reply = SimulatorReply(kReply);
    CByteVectorInputStream in(reply, 100);
    EXPECT_EQ(m_PlugIn->Receive(&m_Session, &m_Session.m_Session, &in, true), 0);
    EXPECT_TRUE(m_PlugIn->IsServiceDone(record));
    EXPECT_EQ(Overridable(SETTING_PROFILE_INTERVAL), "30/1");

    m_PlugIn->EndService(record);
    EXPECT_EQ(m_PlugIn->GetState(), CQXMProfilePlugin::kIdle);
    m_PlugIn->FinalizeSync(record);
    EXPECT_EQ(m_PlugIn->GetSyncSession(), nullptr);
}

struct DueCase {
    const char* name;
    uint32_t flags;
    const char* folder;
    bool everRequested;
    int64_t age;
    bool needs;
};

class ProfileDueTest : public ProfilePluginTest, public testing::WithParamInterface<DueCase> {};

TEST_P(ProfileDueTest, DecidesWhetherTheSyncCarriesARequest)
{
    const DueCase& c = GetParam();
    if (c.everRequested)
        settings2_.SetSetting(SETTING_PROFILE_LAST_REQUEST, static_cast<uint32_t>(kNow - c.age));
    CFWGlobalSessionInfo record(&m_Session, c.flags, c.folder);
    m_PlugIn->InitializeSync(record);
    EXPECT_EQ(m_PlugIn->NeedsService(record), c.needs);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, ProfileDueTest,
    testing::Values(DueCase{"UserSync", 0x2, nullptr, true, 10, true},
                    DueCase{"DirectPushRecent", 0x2000, nullptr, true, 10, false},
                    DueCase{"DirectPushNeverAsked", 0x2000, nullptr, false, 0, true},
                    DueCase{"DirectPushDayOld", 0x2000, nullptr, true, 86401, true},
                    DueCase{"DirectPushClockSetBack", 0x2000, nullptr, true, -60, true},
                    DueCase{"NoProfileRecent", 0x4800, nullptr, true, 10, false},
                    DueCase{"NoProfileDayOld", 0x4800, nullptr, true, 86401, true},
                    DueCase{"DirectPushWithCoreCommand", 0x2000, "Cabc/C", true, 10, true}),
    [](const testing::TestParamInfo<DueCase>& info) { return info.param.name; });

TEST_F(ProfilePluginTest, ServesOneSyncAtATime)
{
    CFWGlobalSessionInfo first(&m_Session, 0x2, nullptr);
    ScriptedGlobalSession otherSession("GS2");
    CFWGlobalSessionInfo second(&otherSession, 0x2, nullptr);
    StartAndService(first);
    m_PlugIn->InitializeSync(second);
    EXPECT_EQ(m_PlugIn->GetSyncSession(), &first);
    EXPECT_FALSE(m_PlugIn->NeedsService(second));
    EXPECT_TRUE(m_PlugIn->IsServiceDone(second));
    // An answer on another global session is not this sync's.
    CByteVectorInputStream in(SimulatorReply(kReply));
    EXPECT_EQ(m_PlugIn->Receive(&otherSession, nullptr, &in, true), 1);
    EXPECT_EQ(m_PlugIn->GetState(), CQXMProfilePlugin::kRequestSent);
    m_PlugIn->FinalizeSync(second);
    EXPECT_EQ(m_PlugIn->GetSyncSession(), &first);
    m_PlugIn->FinalizeSync(first);
    EXPECT_EQ(m_PlugIn->GetSyncSession(), nullptr);
}

TEST_F(ProfilePluginTest, SessionGoneBeforeTheAnswerFinishesWithoutReading)
{
    CFWGlobalSessionInfo record(&m_Session, 0x2, nullptr);
    StartAndService(record);
    ScriptedGlobalSession otherSession("GS2");
    EXPECT_EQ(m_PlugIn->SessionError(&otherSession, nullptr, 0x1E03), 0);
    EXPECT_FALSE(m_PlugIn->IsServiceDone(record));
    EXPECT_EQ(m_PlugIn->SessionError(&m_Session, &m_Session.m_Session, 0x1E03), 0);
    EXPECT_TRUE(m_PlugIn->IsServiceDone(record));
    EXPECT_EQ(Setting(SETTING_PROFILE_INTERVAL), "-");
}

struct GatewayFailure {
    const char* name;
    DSRESULT startSession;
    bool givesSession;
    DSRESULT startStream;
    bool givesStream;
    int failAtWrite;
    DSRESULT endStream;
    const char* logged;
};

class ProfileGatewayFailureTest : public ProfilePluginTest, public testing::WithParamInterface<GatewayFailure> {};

TEST_P(ProfileGatewayFailureTest, GivesUpForThisSyncAndAsksAgainInTheNext)
{
    const GatewayFailure& c = GetParam();
    m_Session.m_StartSessionResult = c.startSession;
    m_Session.m_GivesSession = c.givesSession;
    m_Session.m_Session.m_StreamResult = c.startStream;
    m_Session.m_Session.m_NoStream = !c.givesStream;
    m_Session.m_Session.m_Stream.m_FailAtWrite = c.failAtWrite;
    m_Session.m_Session.m_EndStreamResult = c.endStream;
    GLogCapture log;
    CFWGlobalSessionInfo record(&m_Session, 0x2, nullptr);
    StartAndService(record);
    EXPECT_EQ(m_PlugIn->GetState(), CQXMProfilePlugin::kFinished);
    EXPECT_TRUE(m_PlugIn->IsServiceDone(record));
    std::string lines;
    for (const std::string& line : log.At(G_LOG_LEVEL_MESSAGE))
        lines += line + "\n";
    if (*c.logged)
        EXPECT_NE(lines.find(c.logged), std::string::npos) << lines;
    else
        EXPECT_EQ(lines.find("Profile request failed"), std::string::npos) << lines;
    m_PlugIn->EndService(record);
    m_PlugIn->FinalizeSync(record);

    // The next user sync asks again.
    CFWGlobalSessionInfo next(&m_Session, 0x2, nullptr);
    m_PlugIn->InitializeSync(next);
    EXPECT_TRUE(m_PlugIn->NeedsService(next));
}

INSTANTIATE_TEST_SUITE_P(
    Steps, ProfileGatewayFailureTest,
    testing::Values(GatewayFailure{"NoSession", 0x1E00, false, 0, true, -1, 0, ""},
                    GatewayFailure{"NullSessionWithResultZero", 0, false, 0, true, -1, 0, ""},
                    GatewayFailure{"StreamRefused", 0, true, 0x1104, false, -1, 0, ""},
                    GatewayFailure{"NullStream", 0, true, 0, false, -1, 0, ""},
                    GatewayFailure{"WriteFails", 0, true, 0, true, 0, 0, "Profile request failed 1107 0"},
                    GatewayFailure{"EndOfStreamFails", 0, true, 0, true, -1, 0x1109, "Profile request failed 0 1109"}),
    [](const testing::TestParamInfo<GatewayFailure>& info) { return info.param.name; });

}  // namespace
