/*
 * Stands in for the parties around a CMGFramework, so that a test can script their answers and
 * then check what was asked of them and in which order. The classes share one Events list by
 * reference; its owner must keep it alive longer than they live, and lines from different
 * neighbours interleave in call order. A test gets back into the framework through the coupler
 * kept by SetFWCoupler, through the hooks that run inside AcceptGlobalSession and Connect, or
 * through a notification sent to the pipe's observers. Log text, message contents and the
 * junction's check requests are kept in members beside the list.
 */
#ifndef CORVANE_TESTS_MGFRAMEWORK_FRAMEWORKDOUBLES_H
#define CORVANE_TESTS_MGFRAMEWORK_FRAMEWORKDOUBLES_H

// What the gateway framework reaches around it, in process: the daemon
// framework (a recording CFWInterface), the pipe (a scripted pipe adapter
// that records the calls the framework makes and sends notifications) and
// the junction (records work requests). Every call is one line of text in
// one shared event list.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ConnectionNotifications.h"
#include "FWInterface.h"
#include "MGFramework.h"
#include "MGJunctionLink.h"
#include "PipeAdapter.h"
#include "SessionDoubles.h"
#include "TestSettings.h"

class RecordingFW : public CFWInterface {
public:
    explicit RecordingFW(Events& events) : m_Events(events) {}

    // A null coupler is stored as well and recorded as "SetFWCoupler none", so m_Coupler shows the
    // latest call and may be null.
    void SetFWCoupler(CMGFrameworkCoupler* coupler) override
    {
        m_Coupler = coupler;
        m_Events.push_back(coupler ? "SetFWCoupler" : "SetFWCoupler none");
    }
    DSRESULT ServerConnected() override
    {
        m_Events.push_back("ServerConnected");
        return 0;
    }
    DSRESULT ServerDisconnected(DSRESULT reason) override
    {
        m_Events.push_back("ServerDisconnected " + std::to_string(reason));
        return 0;
    }
    // The event is recorded before the hook runs, so lines the hook causes follow it. The result
    // is read after the hook, which can therefore still set m_AcceptResult for this very call.
    DSRESULT AcceptGlobalSession(CMGGlobalSessionCoupler* gs) override
    {
        m_Events.push_back("AcceptGlobalSession " + Gid(gs));
        if (m_OnAccept)
            m_OnAccept(gs);
        return m_AcceptResult;
    }
    DSRESULT GlobalSessionEnded(CMGGlobalSessionCoupler* gs) override
    {
        m_Events.push_back("GlobalSessionEnded " + Gid(gs));
        return 0;
    }
    // The level is dropped and the text goes to m_Log, which keeps log wording out of comparisons
    // of the event list; Logged searches it.
    DSRESULT Log(int, const char* text) override
    {
        m_Log.push_back(text);
        return 0;
    }
    DSRESULT Log(const char* recordText) override
    {
        m_Events.push_back(std::string("LogRecord ") + recordText);
        return 0;
    }
    // Without a session the line says "none"; a session that has no ID yet shows as "-" through
    // Gid.
    void Error(CMGGlobalSessionCoupler* gs, DSRESULT code) override
    {
        m_Events.push_back("Error " + (gs ? Gid(gs) : std::string("none")) + " " + std::to_string(code));
    }
    // The length bounds the text, so it needs no terminating zero.
    DSRESULT AddPushSync(const char* text, size_t length) override
    {
        m_Events.push_back("AddPushSync " + std::string(text, length));
        return m_PushResult;
    }
    // The line shows m_Result as it came in. A request of kind 0 gets the m_Answer pointer itself,
    // null unless the test set one; other kinds keep their m_Data.
    DSRESULT NeedsInfo(CDataRequest& request) override
    {
        m_Events.push_back("NeedsInfo " + std::to_string(request.m_Kind) + " " + std::to_string(request.m_Result));
        if (request.m_Kind == 0)
            request.m_Data = m_Answer;
        return m_NeedsInfoResult;
    }
    void PipeInfo(unsigned long data) override { m_Events.push_back("PipeInfo " + std::to_string(data)); }
    CSettingsInterface* GetServerSettings() override { return &m_Settings; }
    CSettingsInterface* GetSystemSettings() override { return nullptr; }
    CSettingsInterface* GetUserSettings() override { return nullptr; }

    static std::string Gid(CMGGlobalSessionCoupler* gs)
    {
        if (gs == nullptr || gs->GetGlobalSessionID() == nullptr)
            return "-";
        CStringBuffer<char> text;
        text.AppendString(gs->GetGlobalSessionID());
        return text.GetPointer();
    }
    bool Logged(const std::string& part) const
    {
        for (const auto& line : m_Log)
            if (line.find(part) != std::string::npos)
                return true;
        return false;
    }

    Events& m_Events;
    std::vector<std::string> m_Log;
    CTestSettings m_Settings;
    CMGFrameworkCoupler* m_Coupler = nullptr;
    DSRESULT m_AcceptResult = 0;
    DSRESULT m_PushResult = 0;
    DSRESULT m_NeedsInfoResult = 0;
    CStringPair* m_Answer = nullptr;
    std::function<void(CMGGlobalSessionCoupler*)> m_OnAccept;
};

// The in-process pipe: each operation is recorded and answers what the test
// scripted for it (0 unless told); a hook may run inside Connect, as the
// real pipe runs the main loop there.
class TestPipeAdapter : public CPipeAdapter {
public:
    explicit TestPipeAdapter(Events& events) : CPipeAdapter("TestPipe"), m_Events(events) {}

    // The key is the bare operation name, without arguments. m_FailAll wins over an entry in
    // m_Results, and an operation without an entry succeeds with 0.
    DSRESULT Result(const std::string& op)
    {
        if (m_FailAll)
            return 0x0A01;
        auto it = m_Results.find(op);
        return it == m_Results.end() ? 0 : it->second;
    }
    // Splits what is logged from what is looked up: RequestFullReconnect(true) logs "Pipe
    // RequestFullReconnect now" but takes its result from "RequestFullReconnect".
    DSRESULT Record(const std::string& line, const std::string& op)
    {
        m_Events.push_back(line);
        return Result(op);
    }

    // Takes ownership of both arrays: their contents are copied to m_Sent, then they are deleted
    // and the caller's pointers nulled. This happens for a scripted failure too, so the caller
    // must not count on having the message back.
    DSRESULT SendMessage(CByteArray*& header, CByteArray*& data) override
    {
        m_Sent.push_back({Plain(header), Plain(data)});
        delete header;
        delete data;
        header = nullptr;
        data = nullptr;
        return Record("Pipe SendMessage", "SendMessage");
    }
    bool IsSendReady() override { return true; }
    ConnectMode GetConnectMode() const override { return m_Mode; }
    DSRESULT Connect(ConnectMode mode) override
    {
        // The result is fixed before the hook runs, so a hook that changes m_Results affects later
        // calls and not this one.
        DSRESULT result = Record("Pipe Connect " + std::to_string(mode), "Connect");
        if (result == 0)
            ++m_Connects;
        // The hook is moved out and cleared first, so it runs once, and a Connect made from inside
        // it does not start it again.
        if (m_OnConnect) {
            std::function<void()> hook = m_OnConnect;
            m_OnConnect = nullptr;
            hook();
        }
        return result;
    }
    DSRESULT RequestFullReconnect(bool now) override
    {
        return Record(std::string("Pipe RequestFullReconnect ") + (now ? "now" : "later"), "RequestFullReconnect");
    }
    DSRESULT RequestPartialReconnect(bool now) override
    {
        return Record(std::string("Pipe RequestPartialReconnect ") + (now ? "now" : "later"),
                      "RequestPartialReconnect");
    }
    DSRESULT Disconnect() override
    {
        // Counted whatever the scripted result is, whereas Connect counts successes.
        ++m_Disconnects;
        return Record("Pipe Disconnect", "Disconnect");
    }
    void ArmCheck() override { m_Events.push_back("Pipe ArmCheck"); }
    void Terminate() override { m_Events.push_back("Pipe Terminate"); }
    DSRESULT SendTstLoopback(CByteArray& bytes) override
    {
        return Record("Pipe SendTstLoopback " + Plain(&bytes), "SendTstLoopback");
    }
    const CMGString<char>* GetURL() const override { return nullptr; }
    DSRESULT PassStatusToTransport(DSRESULT) override { return 0; }
    void NotifyValveClosed() override {}
    void NotifyValveOpen() override {}
    void SettingChange(SettingID) override {}
    bool SettingRequiresReconnect(SettingID) override { return false; }
    // True while successful connects outnumber disconnects: after two connects and one disconnect
    // it still holds, after the second disconnect it does not.
    bool HasConnectRequests() const override { return m_Connects > m_Disconnects; }
    bool IsConnecting() override { return false; }
    void PrvDisconnect() override {}
    // Forwards to the overload above, so both forms leave the same event line; loop is
    // dereferenced and must not be null.
    DSRESULT SendTstLoopback(CByteArray* loop) override { return SendTstLoopback(*loop); }
    void RequestReconnect() override {}
    void RequestPing() override {}
    DSRESULT CheckConnect() override { return 0; }
    DSRESULT DisconnectTransport() override { return 0; }
    void DoWork(uint8_t* flag) override { *flag = 0; }
    void Update(CObservable*, unsigned long, observer_identity, unsigned long) override {}

    // Tells the observers (the framework) a notification.
    void Send(uint32_t notice, unsigned long data) { NotifyStateObservers(notice, data); }

    Events& m_Events;
    std::map<std::string, DSRESULT> m_Results;
    bool m_FailAll = false;
    int m_Connects = 0;
    int m_Disconnects = 0;
    ConnectMode m_Mode = CONNECTMODE_STD;
    std::function<void()> m_OnConnect;
    std::vector<std::pair<std::string, std::string>> m_Sent;
};

// Holds the framework through a CRefPtr from construction until Stop clears it.
class RecordingJunction : public CMGJunctionLink {
public:
    RecordingJunction(Events& events, CMGFramework& fw) : CMGJunctionLink("Junction"), m_Events(events), m_Framework(&fw)
    {
    }

    // Counted instead of recorded, so the event list does not depend on how often the framework
    // asks for a check.
    void RequestCheckMessages() override { ++m_Checks; }
    void RequestActivateGlobalSessions() override { m_Events.push_back("Junction Activate"); }
    void Stop() override
    {
        m_Events.push_back("Junction Stop");
        m_Framework = nullptr;
    }
    void DoWork(uint8_t* flag) override { *flag = 0; }
    void Update(CObservable*, unsigned long, observer_identity, unsigned long) override {}

    Events& m_Events;
    CRefPtr<CMGFramework> m_Framework;
    int m_Checks = 0;
};

#endif
