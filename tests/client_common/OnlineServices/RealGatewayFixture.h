#ifndef CORVANE_TESTS_ONLINESERVICES_REALGATEWAYFIXTURE_H
#define CORVANE_TESTS_ONLINESERVICES_REALGATEWAYFIXTURE_H

// The online-services plug-in over the whole gateway (registry, framework,
// junction, the IP pipe over TCP on 127.0.0.1) against the gateway
// simulator's message layer, whose provisioning service answers sessions of
// 5141 and 6165. The daemon framework's part is a small owner: the gateway's
// daemon framework and the plug-in's owner at once, as the daemon has them.
#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "FrameworkDoubles.h"
#include "IPPipeCredentialsHandler.h"
#include "LoopbackGateway.h"
#include "MobileGateway.h"
#include "OnlineServicesExchange.h"
#include "OnlineServicesOwner.h"
#include "OnlineServicesPlugin.h"
#include "PeerProcess.h"
#include "PlatformClock.h"
#include "PlatformDataConnection.h"
#include "QXMPlatformProcess.h"
#include "QueueTestSupport.h"
#include "Security.h"
#include "SetupText.h"
#include "StringPair.h"
#include "ThreadPool.h"
#include "Time.h"
#include "Transport.h"

class GatewayOwner : public RecordingFW, public COnlineServicesOwner {
public:
    // An online-services global session as the plug-in holds it.
    class Record : public COnlineServicesSessionRecord {
    public:
        CMGGlobalSessionCoupler* GetGlobalSession() override { return m_GlobalSession; }
        DSRESULT GetError() override { return m_Error; }

        CMGGlobalSessionCoupler* m_GlobalSession = nullptr;
        DSRESULT m_Error = 0;
    };

    static constexpr DSRESULT kConnectTimedOut = 0x1B0D;

    explicit GatewayOwner(Events& events) : RecordingFW(events) {}

    // ---- The gateway's daemon framework ----
    CSettingsInterface* GetSystemSettings() override { return &m_System; }
    DSRESULT ServerConnected() override
    {
        ++m_Connections;
        m_Connected = true;
        return RecordingFW::ServerConnected();
    }
    DSRESULT ServerDisconnected(DSRESULT reason) override
    {
        m_Connected = false;
        return RecordingFW::ServerDisconnected(reason);
    }
    void Error(CMGGlobalSessionCoupler* gs, DSRESULT code) override
    {
        if (gs == nullptr)
            m_Failure = code;
        for (auto& record : m_Records)
            if (gs != nullptr && record->m_GlobalSession == gs)
                record->m_Error = code;
        RecordingFW::Error(gs, code);
    }
    // As the daemon's framework: the sync of the global session ends, and
    // the gateway is told the end was seen, which frees its place.
    DSRESULT GlobalSessionEnded(CMGGlobalSessionCoupler* gs) override
    {
        RecordingFW::GlobalSessionEnded(gs);
        for (auto& record : m_Records) {
            if (record->m_GlobalSession == gs) {
                record->m_GlobalSession = nullptr;
                if (m_PlugIn)
                    m_PlugIn->EndSync(record.get());
            }
        }
        if (m_Coupler && gs)
            m_Coupler->AcknowledgeServerEndedGlobalSession(gs);
        return 0;
    }
    // The pipe's question for the user's name and password takes the
    // credentials the plug-in handed over, once.
    DSRESULT NeedsInfo(CDataRequest& request) override
    {
        m_Events.push_back("NeedsInfo " + std::to_string(request.m_Result));
        const CMGString<char>* pending = m_Pending.Get();
        if (request.m_Kind != 0 || request.m_Result != 3638 || pending == nullptr || request.m_Data == nullptr)
            return request.m_Result;
        std::string text;
        for (int i = 0; i < pending->GetLength(); ++i)
            text += pending->GetAt(i);
        m_Pending.Set(static_cast<const char*>(nullptr));
        size_t colon = text.find(':');
        request.m_Data->SetFirst(text.substr(0, colon).c_str());
        request.m_Data->SetSecond(colon == std::string::npos ? "" : text.substr(colon + 1).c_str());
        request.m_Result = 0;
        ++m_CredentialsTaken;
        return 0;
    }

    // ---- The plug-in's owner ----
    DSRESULT RequestOLSConnect(int mode) override
    {
        m_Requests.push_back(mode);
        ConnectMode wanted = mode == 2 ? CONNECTMODE_RSTR : CONNECTMODE_STD;
        if (m_Connected && m_Mode == wanted)
            return 0;
        // The pipe takes no connect of another mode while one is asked for.
        if (m_Mode != CONNECTMODE_ANY && m_Mode != wanted)
            m_Coupler->EndPersistentConnection();
        m_Mode = wanted;
        m_Failure = 0;
        const int before = m_Connections;
        DSRESULT result = m_Coupler->StartPersistentConnection(wanted);
        if (result != 0)
            return result;
        gint64 end = g_get_monotonic_time() + static_cast<gint64>(kOutcomeDeadlineMs) * 1000;
        while (m_Connections == before && m_Failure == 0 && g_get_monotonic_time() < end)
            CQXMPlatformProcess::Pump(0, false);
        if (m_Connections > before)
            return 0;
        return m_Failure != 0 ? m_Failure : kConnectTimedOut;
    }
    void RequestOLSDisconnect() override { ++m_Disconnects; }
    DSRESULT StartGlobalSession(COnlineServicesSessionRecord*& record) override
    {
        record = nullptr;
        CMGGlobalSessionCoupler* gs = nullptr;
        DSRESULT result = m_Coupler->StartGlobalSession(gs, REASON_MANUAL);
        if (result != 0)
            return result;
        m_Records.emplace_back(new Record());
        m_Records.back()->m_GlobalSession = gs;
        record = m_Records.back().get();
        return 0;
    }
    DSRESULT EndSession(COnlineServicesSessionRecord* record, CMGSessionCoupler* session, DSRESULT code) override
    {
        m_EndCodes.push_back(code);
        CMGGlobalSessionCoupler* gs = record ? record->GetGlobalSession() : nullptr;
        if (gs == nullptr)
            return GLOBALSESSION_DOESNOTEXIST;
        return m_Coupler->EndGlobalSession(gs, session ? &session : nullptr, nullptr, code != 0);
    }
    void SetCredentials(const char* credentials) override { m_Pending.Set(credentials); }

    CTestSettings m_System;
    COnlineServicesPlugin* m_PlugIn = nullptr;
    std::vector<std::unique_ptr<Record>> m_Records;
    CSetupText m_Pending{true};
    ConnectMode m_Mode = CONNECTMODE_ANY;
    bool m_Connected = false;
    int m_Connections = 0;
    DSRESULT m_Failure = 0;
    std::vector<int> m_Requests;
    int m_Disconnects = 0;
    std::vector<DSRESULT> m_EndCodes;
    int m_CredentialsTaken = 0;
};

class RealGatewayFixture : public LoggedTest {
protected:
    void SetUp() override
    {
        LoggedTest::SetUp();
        ASSERT_TRUE(MakeDaemonHome());
        ASSERT_NO_FATAL_FAILURE(StartLoopbackGateway());
        const std::string stem = ::testing::TempDir() + "olsgw_" + std::to_string(getpid());
        m_LogPath = stem + "_log.json";
        m_ScenarioPath = stem + "_scenario.json";
        m_StatePath = stem + "_state.json";
        // A reply that comes is waited for however slow the machine; a test
        // of a gateway that stays silent runs the wait out on the test clock.
        COnlineServicesContext::m_ReplySeconds = kOutcomeDeadlineMs / 1000;
    }

    void TearDown() override
    {
        m_Client.reset();
        if (m_PlugIn && m_Owner.m_Coupler) {
            m_Owner.m_Coupler->UnregisterPlugIn(m_PlugIn->GetServicePlugIn(1));
            m_Owner.m_Coupler->UnregisterPlugIn(m_PlugIn->GetServicePlugIn(2));
        }
        CMobileGateway::UnregisterFramework(&m_Owner);
        m_PlugIn.reset();
        m_Owner.m_PlugIn = nullptr;
        StopLoopbackGateway();
        m_Sim.Stop();
        COnlineServicesContext::m_ReplySeconds = COnlineServicesContext::kReplySeconds;
        // A silent gateway's case runs its wait out on the test clock; the
        // next case of the process runs on the real one.
        CPlatformClock::ClearTestTime();
        unlink(m_LogPath.c_str());
        unlink(m_ScenarioPath.c_str());
        unlink(m_StatePath.c_str());
        LoggedTest::TearDown();
    }

    // Starts the simulator with the provisioning state and, per connection,
    // the message layer's provisioning keys (`"replies": ...`, counted per
    // connection) and the inner status of the sign-on's authentication; the
    // last entry of each list serves the later connections. Registers the
    // owner and the plug-in.
    void Start(const std::string& state, const std::vector<std::string>& provisioning = {""},
               const std::vector<std::string>& authTypes = {"0"})
    {
        std::ofstream(m_StatePath) << state;
        std::string connections;
        for (size_t i = 0; i < std::max(provisioning.size(), authTypes.size()); ++i) {
            const std::string& keys = provisioning[std::min(i, provisioning.size() - 1)];
            const std::string layer = R"({"provisioning": {"state": ")" + m_StatePath + "\"" +
                                      (keys.empty() ? "" : ", " + keys) + "}}";
            connections += std::string(connections.empty() ? "" : ", ") + R"({"message_layer": )" + layer +
                           R"(, "answers": [)" + SignOn(authTypes[std::min(i, authTypes.size() - 1)]) + "]}";
        }
        std::ofstream(m_ScenarioPath) << R"({"connections": [)" + connections + "]}";
        ASSERT_TRUE(m_Sim.Start({CORVANE_PYTHON, CORVANE_GATEWAYSIM, "serve", "--scenario", m_ScenarioPath, "--log",
                                 m_LogPath, "--time-limit", std::to_string(kPeerLifetimeSeconds)}));
        const std::string& ready = m_Sim.ReadyLine();
        size_t at = ready.find("\"port\": ");
        ASSERT_NE(at, std::string::npos) << ready;
        CMGString<char> url(("tcp://127.0.0.1:" + std::to_string(atoi(ready.c_str() + at + 8))).c_str());
        m_Owner.m_Settings.SetSetting(CMGFramework::kURLSetting, &url);
        m_Owner.m_Settings.SetSetting(CSecurity::kModeSetting, 0u);
        m_Owner.m_System.SetSetting(0x1000001, 5u);
        m_Owner.m_System.SetSetting(0x1000002, 5u);
        m_Owner.m_System.SetSetting(0x1000003, 5u);
        CFWLogger::SetLoggingLevel(3);
        ASSERT_EQ(CMobileGateway::RegisterFramework(&m_Owner), 0);
        ASSERT_NE(m_Owner.m_Coupler, nullptr);
        m_PlugIn.reset(new COnlineServicesPlugin(m_Owner));
        m_Owner.m_PlugIn = m_PlugIn.get();
        ASSERT_EQ(m_Owner.m_Coupler->RegisterPlugIn(m_PlugIn->GetServicePlugIn(1)), 0);
        ASSERT_EQ(m_Owner.m_Coupler->RegisterPlugIn(m_PlugIn->GetServicePlugIn(2)), 0);
    }

    // The answers of a plain sign-on whose authentication has the inner
    // status given ("0": accepted, with a credential issued for the next
    // sign-on, as the device keeps no password). The gateway's version is
    // one that takes restricted connections.
    static std::string SignOn(const std::string& authType)
    {
        return R"({"when": "CON", "send": [{"packet": {"kind": "CON", "status": "0", "mgv": "9.1"}}]},
                  {"when": "AUTH", "send": [{"packet": {"kind": "AUTH", "status": "0", "type": ")" +
               authType + R"(", "credentials": {"CRED": "TOKEN"}}}]})";
    }

    void SetUserCredentials(const char* name, const char* password)
    {
        CMGString<char> user(name);
        CMGString<char> secret(password);
        m_Owner.m_Settings.SetSetting(CIPPipeCredentialsHandler::kUserNameSetting, &user);
        m_Owner.m_Settings.SetSetting(CIPPipeCredentialsHandler::kPasswordSetting, &secret);
    }

    COnlineServicesClient& Client()
    {
        if (!m_Client)
            m_Client.reset(new COnlineServicesClient(&m_Validation, &m_Owner.m_Settings, &m_Owner.m_System));
        return *m_Client;
    }

    // The simulator's log, a journal of its changes, as the one JSON
    // document the changes make (journal.py beside the simulator folds it).
    std::string SimLog()
    {
        std::string folder = CORVANE_GATEWAYSIM;
        const std::string journal = folder.substr(0, folder.rfind('/') + 1) + "journal.py";
        const char* argv[] = {CORVANE_PYTHON, journal.c_str(), m_LogPath.c_str(), nullptr};
        gchar* out = nullptr;
        if (!g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_STDERR_TO_DEV_NULL, nullptr,
                          nullptr, &out, nullptr, nullptr, nullptr))
            return std::string();
        std::string text = out ? out : "";
        g_free(out);
        return text;
    }

    // What the device side told, for a failure's message.
    std::string DeviceLog()
    {
        std::string text;
        for (const std::string& line : Texts())
            text += line + "\n";
        for (const std::string& line : m_Owner.m_Log)
            text += line + "\n";
        for (const std::string& line : m_Events)
            text += "event: " + line + "\n";
        return text;
    }

    static int Occurrences(const std::string& text, const std::string& what)
    {
        int n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    }

    bool Has(const std::string& event) const
    {
        return std::find(m_Events.begin(), m_Events.end(), event) != m_Events.end();
    }

    // Runs the loop and the pump until done or the time is up.
    bool LoopUntil(const std::function<bool()>& done)
    {
        gint64 end = g_get_monotonic_time() + static_cast<gint64>(kOutcomeDeadlineMs) * 1000;
        while (!done() && g_get_monotonic_time() < end) {
            g_main_context_iteration(nullptr, FALSE);
            CQXMPlatformProcess::Pump(0, false);
        }
        return done();
    }

    Events m_Events;
    GatewayOwner m_Owner{m_Events};
    std::unique_ptr<COnlineServicesPlugin> m_PlugIn;
    CUserValidation m_Validation;
    std::unique_ptr<COnlineServicesClient> m_Client;
    PeerProcess m_Sim;
    std::string m_LogPath;
    std::string m_ScenarioPath;
    std::string m_StatePath;
};

#endif
