/*
 * Lets a test run a pipe inside its own process and step the event loop by hand until something
 * observable has happened. SetUp creates the process-wide transport, time and thread pool objects.
 * Start launches the simulator and reads its port, then MakePipe stores the settings, builds the
 * pipe and attaches the event recorder; a test with its own socket calls MakePipe directly.
 * LoopUntil and Settle then turn the loop and the work pump, and the test reads the recorded
 * events, the state dump or the simulator's log. TearDown takes it all apart so that the next test
 * starts afresh.
 */
#ifndef CORVANE_TESTS_IPPIPE_IPPIPEFIXTURE_H
#define CORVANE_TESTS_IPPIPE_IPPIPEFIXTURE_H

// A real pipe over the real transport, work pump and GLib loop, against the
// gateway simulator on 127.0.0.1.
#include <glib.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "FWLogger.h"
#include "FramePipe.h"
#include "IPPipe.h"
#include "LogCapture.h"
#include "PeerProcess.h"
#include "Pipe.h"
#include "PlatformClock.h"
#include "PlatformDataConnection.h"
#include "QXMPlatformProcess.h"
#include "SimulatorRun.h"
#include "TestSettings.h"
#include "ThreadPool.h"
#include "Time.h"
#include "Transport.h"

// What the pipe told its observers, leaving out status updates.
class PipeEvents : public CObserver {
public:
    // For received and error notices data is the address of a record. Update reads that record
    // during the call and keeps kind and error from it, so tests use those fields and do not
    // follow data later.
    struct Event {
        uint32_t mask;
        unsigned long data;
        int kind;        // of a received record
        DSRESULT error;  // of an error notice
    };

    void Update(CObservable*, unsigned long param, observer_identity type, unsigned long data) override
    {
        EXPECT_EQ(type, OBSERVER_IPPIPE);
        Event event = {static_cast<uint32_t>(param), data, 0, 0};
        if (param == IPPIPE_NOTIFY_RECEIVED) {
            const IPPipeReceivedMessage* msg = reinterpret_cast<const IPPipeReceivedMessage*>(data);
            event.kind = msg->m_kind;
            // Copied with its length, so zero bytes in a payload survive. A message without data
            // adds nothing to m_Messages, which can therefore hold fewer entries than
            // Received(IPPIPETAG_MSG) reports.
            if (msg->m_kind == IPPIPETAG_MSG && msg->m_msgdata.m_Message.m_data)
                m_Messages.push_back(std::string(
                    reinterpret_cast<const char*>(msg->m_msgdata.m_Message.m_data->GetData()),
                    msg->m_msgdata.m_Message.m_data->GetLength()));
        }
        if (param == IPPIPE_NOTIFY_ERROR)
            event.error = reinterpret_cast<const IPPipeErrorRecord*>(data)->m_Code;
        m_Events.push_back(event);
    }

    std::vector<uint32_t> Masks() const
    {
        std::vector<uint32_t> masks;
        for (const Event& e : m_Events)
            masks.push_back(e.mask);
        return masks;
    }
    // Compares the whole mask rather than testing bits, so the caller passes one notice value, not
    // a combination.
    int Count(uint32_t mask) const
    {
        int n = 0;
        for (const Event& e : m_Events)
            n += e.mask == mask;
        return n;
    }
    int Received(int kind) const
    {
        int n = 0;
        for (const Event& e : m_Events)
            n += e.mask == IPPIPE_NOTIFY_RECEIVED && e.kind == kind;
        return n;
    }
    // Counts the SENDING notices, whose data is the packet kind itself and not an address; SENT
    // notices are not included.
    int Sent(unsigned long kind) const
    {
        int n = 0;
        for (const Event& e : m_Events)
            n += e.mask == IPPIPE_NOTIFY_SENDING && e.data == kind;
        return n;
    }
    bool HasError(DSRESULT code) const
    {
        for (const Event& e : m_Events)
            if (e.mask == IPPIPE_NOTIFY_ERROR && e.error == code)
                return true;
        return false;
    }

    std::vector<Event> m_Events;
    std::vector<std::string> m_Messages;
};

// A derived fixture that overrides SetUp or TearDown has to call the version here, since the
// objects created are shared by the whole process.
class IPPipeFixture : public testing::Test {
protected:
    static constexpr uint32_t kObservedMasks = 0x7F;

    void SetUp() override
    {
        ASSERT_EQ(CTransport::Initialize(), 0);
        // Connections left from elsewhere are dropped first, so loopback, announced as a WLAN, is
        // the one registered.
        CPlatformDataConnection::ClearConnections();
        CPlatformDataConnection::ConnectionOpened("lo", "WLAN");
        ASSERT_EQ(CTime::CreateInstance(), 0);
        ASSERT_EQ(CQXMSingleThreadPool::Create(), 0);
        m_Events = new PipeEvents();
        m_LogPath = SimulatorTempPath("pipe_log.json");
        m_ScenarioPath = SimulatorTempPath("pipe_scenario.json");
    }

    void TearDown() override
    {
        // The pipe is null when a test never made one or when SetUp failed, because GoogleTest
        // runs TearDown then too. The observer is removed after Terminate so that it still records
        // what ending the pipe reports. The pipe is released before the transport beneath it goes.
        if (m_Pipe.Get()) {
            m_Pipe->Terminate();
            m_Pipe->RemoveStateObserver(m_Events.Get());
        }
        m_Pipe.Release();
        CTransport::Terminate();
        CQXMPlatformProcess::SetWorker(nullptr);
        CQXMProcess::DeleteThreadPool();
        CTime::DestroyInstance();
        CPlatformClock::ClearTestTime();
        CPlatformDataConnection::ClearConnections();
        CQXMEvent::TakeNeedsProcessing();
        // Runs what is already due on the default context without blocking, so no leftover source
        // fires in the next test.
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        m_Sim.Stop();
        unlink(m_LogPath.c_str());
        unlink(m_ScenarioPath.c_str());
    }

    // Starts the simulator with the scenario and makes the pipe towards it.
    void Start(const std::string& scenario, CPipeSecurity* security = nullptr)
    {
        // The temporary stream closes at the end of this statement, so the scenario is completely
        // written before the simulator opens it.
        std::ofstream(m_ScenarioPath) << scenario;
        ASSERT_TRUE(m_Sim.Start({CORVANE_PYTHON, CORVANE_GATEWAYSIM, "serve", "--scenario", m_ScenarioPath, "--log",
                                 m_LogPath, "--time-limit", std::to_string(kPeerLifetimeSeconds)}));
        const std::string& ready = m_Sim.ReadyLine();
        size_t at = ready.find("\"port\": ");
        ASSERT_NE(at, std::string::npos) << ready;
        // The searched text is 8 characters long, so this points at the first digit; atoi stops at
        // the first character that is not one. From "port": 40123} it reads 40123.
        int port = atoi(ready.c_str() + at + 8);
        MakePipe("tcp://127.0.0.1:" + std::to_string(port), security);
    }

    // The pipe towards the URL, with the test's settings.
    void MakePipe(const std::string& destination, CPipeSecurity* security = nullptr)
    {
        CMGString<char> url(destination.c_str());
        m_Settings.SetSetting(0x22000001, &url);
        m_System.SetSetting(0x1000001, 5u);
        // Read here once, so a test that wants another time-out sets m_ReadTimeout before calling
        // Start or MakePipe.
        m_System.SetSetting(0x1000002, m_ReadTimeout);
        m_System.SetSetting(0x1000003, 5u);
        SetText(CIPPipeCredentialsHandler::kUserNameSetting, "alice");
        SetText(CIPPipeCredentialsHandler::kPasswordSetting, "secret");
        m_Pipe = new CIPPipe(&m_Settings, &m_System, security);
        // Attached before the test calls Connect, so the notices of connecting are recorded as
        // well.
        m_Pipe->AddStateObserver(m_Events.Get(), kObservedMasks);
    }

    void SetText(SettingID id, const char* text)
    {
        CMGString<char> value(text);
        m_Settings.SetSetting(id, &value);
    }

    // Runs the loop and the work pump until the condition holds, for at most
    // the given seconds of real time; the pump hands its worker pumpArgument.
    bool LoopUntil(const std::function<bool()>& done, int seconds = kOutcomeDeadlineMs / 1000,
                   int32_t pumpArgument = 0)
    {
        // Real time in microseconds, independent of CPlatformClock: a test that stops or advances
        // the settable clock does not change this limit.
        gint64 end = g_get_monotonic_time() + seconds * G_USEC_PER_SEC;
        while (!done() && g_get_monotonic_time() < end) {
            g_main_context_iteration(nullptr, FALSE);
            CQXMPlatformProcess::Pump(pumpArgument, false);
            // Sleeps a millisecond only when no work was announced, which keeps the wait from
            // spinning without slowing a busy loop.
            if (!CQXMEvent::TakeNeedsProcessing())
                g_usleep(1000);
        }
        // Asked once more so that a condition met in the last turn counts. It can thus run again
        // after it was true, and must tolerate that.
        return done();
    }

    // Runs the loop until nothing is due: what an alarm or a notice has set
    // in motion on the loop has happened by then (a peer's answer may not).
    // Only a loop that never settles uses all the turns.
    bool Settle(int32_t pumpArgument = 0)
    {
        for (int turns = 0; turns < 1000; ++turns) {
            bool due = g_main_context_iteration(nullptr, FALSE);
            CQXMPlatformProcess::Pump(pumpArgument, false);
            // Work announced during this turn counts as due even if the loop itself dispatched
            // nothing, so another turn follows.
            if (CQXMEvent::TakeNeedsProcessing())
                due = true;
            if (!due)
                return true;
        }
        return false;
    }

    std::string StateName()
    {
        CStringBuffer<char> dump;
        m_Pipe->GetStateDump(dump);
        std::string text = dump.GetPointer();
        // The state's name is on the dump's second line, up to the comma. Without a line break
        // find gives npos, and adding 1 wraps to 0, so the text is read from its start.
        size_t start = text.find('\n') + 1;
        return text.substr(start, text.find(',') - start);
    }

    bool Authenticated() { return StateName() == "CIPPipeAuthenticatedState"; }

    // Gives the rest of the line after the prefix, or an empty text when the dump has no such
    // line.
    std::string PlumberState()
    {
        CStringBuffer<char> dump;
        m_Pipe->GetStateDump(dump);
        std::string text = dump.GetPointer();
        const std::string prefix = "Plumber info: ";
        size_t start = text.find(prefix);
        if (start == std::string::npos)
            return "";
        start += prefix.size();
        return text.substr(start, text.find('\n', start) - start);
    }

    // The simulator's log as text.
    std::string SimLog()
    {
        // Opened anew on each call, so it shows what the simulator has written so far; a file that
        // does not exist yet gives an empty text.
        std::ifstream in(m_LogPath);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    int Occurrences(const std::string& text, const std::string& what)
    {
        int n = 0;
        // Moves on by one character, so overlapping matches count: "aa" occurs twice in "aaa".
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    }

    static std::string Hex(const std::string& text)
    {
        static const char digits[] = "0123456789ABCDEF";
        std::string out;
        // Unsigned, since a negative char would index before the digits. "H1" becomes "4831".
        for (unsigned char c : text) {
            out += digits[c >> 4];
            out += digits[c & 15];
        }
        return out;
    }

    PeerProcess m_Sim;
    std::string m_LogPath;
    std::string m_ScenarioPath;
    uint32_t m_ReadTimeout = 5;
    CTestSettings m_Settings;
    CTestSettings m_System;
    // Declared after the two stores whose addresses the pipe is given, so they outlive it.
    CRefPtr<CIPPipe> m_Pipe;
    CRefPtr<PipeEvents> m_Events;
};

// The same, with the daemon's log at level 0 captured.
class LoggedPipeFixture : public IPPipeFixture {
protected:
    void SetUp() override
    {
        IPPipeFixture::SetUp();
        // Saved before it is changed, because TearDown restores it for the tests that follow.
        m_SavedLevel = CFWLogger::GetLoggingLevel();
        CFWLogger::SetLoggingLevel(0);
        CFWLogger::CreateLogger();
        m_Log = new CLogCapture();
        CFWLogger::GetLogger()->AddObserver(m_Log.Get());
    }
    void TearDown() override
    {
        // The pipe is ended while the logger still exists, so what it logs on the way out is
        // captured too.
        IPPipeFixture::TearDown();
        CFWLogger::DeleteLogger();
        CFWLogger::SetLoggingLevel(m_SavedLevel);
    }

    CRefPtr<CLogCapture> m_Log;
    int32_t m_SavedLevel = 0;
};

// Answers that carry a connection to the authenticated state.
inline std::string SignOnAnswers()
{
    // A fragment of two objects joined by a comma, without enclosing brackets: the caller places
    // it inside a list in its scenario and may add further entries.
    return R"({"when": "CON", "send": [{"packet": {"kind": "CON", "status": "0"}}]},
              {"when": "AUTH", "send": [{"packet": {"kind": "AUTH", "status": "0", "type": "0", "credentials": {"CRED": "TOKEN"}}}]})";
}

#endif
