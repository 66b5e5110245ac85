#ifndef CORVANE_IPPIPE_IPPIPE_H
#define CORVANE_IPPIPE_IPPIPE_H

#include <stdint.h>

#include <vector>

#include "ByteArrayVector.h"
#include "ConnectRequest.h"
#include "IncrementalReader.h"
#include "DiagnosticsInterface.h"
#include "IPPipeCredentialsHandler.h"
#include "IPPipeImplementor.h"
#include "IPPipeInputStream.h"
#include "IPPipePlumber.h"
#include "IPPipeSettings.h"
#include "IPPipeStates.h"
#include "IPPipeTestConductor.h"
#include "IPPipeTags.h"
#include "IPPipeWriter.h"
#include "PipeAdapter.h"
#include "PipeSecurity.h"
#include "QXMEvent.h"
#include "UnitDeadlineAlarm.h"

// What the pipe tells its observers (identity 7), by mask.
enum IPPipeNotification : uint32_t {
    IPPIPE_NOTIFY_DISCONNECTED = 1,
    IPPIPE_NOTIFY_SENDING = 2,
    IPPIPE_NOTIFY_RECEIVED = 4,
    IPPIPE_NOTIFY_ERROR = 8,
    IPPIPE_NOTIFY_DEVICEVERIFIED = 16,
    IPPIPE_NOTIFY_AUTHENTICATED = 32,
    IPPIPE_NOTIFY_SENT = 64,
    IPPIPE_NOTIFY_NEEDSINFO = 128,
    IPPIPE_NOTIFY_STATUS = 512,
    IPPIPE_NOTIFY_VALVE = 1024,
};

// The record of an error notification.
struct IPPipeErrorRecord {
    DSRESULT m_Code;
    const char* m_Name;
};

// A question to the observers (mask 128): the code says what is asked; an
// observer that answers fills the answer in (new strings, which the request
// frees) and sets the code to 0.
struct IPPipeInfoRequest {
    IPPipeInfoRequest(DSRESULT code, uint32_t kind, const CMGString<char>* text);
    ~IPPipeInfoRequest();
    IPPipeInfoRequest(const IPPipeInfoRequest&) = delete;
    IPPipeInfoRequest& operator=(const IPPipeInfoRequest&) = delete;

    DSRESULT m_Code;
    // 16 a choice among devices, 24 a code; 0 for the other questions.
    uint32_t m_Kind;
    // What the question shows: the current value, the gateway's description.
    const CMGString<char>* m_Text;
    CMGString<char>* m_Answer;
    // A credential's entered text.
    CMGString<char>* m_AnswerText;
    // The device chosen from the list; -1 for none.
    int32_t m_Choice;
};

// How many connections of which mode are wanted.
class CConnectRequest {
public:
    CConnectRequest() : m_Mode(CONNECTMODE_ANY), m_Count(0) {}

    bool CanRequestConnect(ConnectMode mode) const { return m_Count == 0 || mode == m_Mode; }
    bool Request(ConnectMode mode);
    // Never below zero: an unpaired disconnect changes nothing.
    void RequestedDisconnect();
    ConnectMode GetMode() const { return m_Mode; }
    int32_t GetCount() const { return m_Count; }
    void Describe(CStringBuffer<char>& out) const;

private:
    ConnectMode m_Mode;
    int32_t m_Count;
};

// The device's end of the IP pipe: it keeps one protocol state, runs the
// protocol's steps as a worker of the scheduler, moves frames through the
// transport pipe of its destination and tells its observers what happens.
class CIPPipe : public CPipeAdapter,
                public CDiagnosticsInterface,
                public CIPPipeSettingsOwner,
                public CIPPipeReadInterface {
public:
    enum WorkFlag {
        WORK_CONNECT = 0,
        WORK_DISCONNECT,
        WORK_READ,
        WORK_WRITE,
        WORK_TIMEOUT,
        WORK_RESCHEDULE,
        WORK_RECONNECT,
        WORK_PING,
        WORK_FLAG_COUNT,
    };
    static const int kAlarmId = -1;
    // The connect time-out without its setting; a connect waits twice as
    // long for the previous connection to go down.
    static const uint32_t kDefaultConnectTimeout = 30;

    // None of the three is owned. Registers with the process scheduler.
    CIPPipe(CSettingsInterface* settings, CSettingsInterface* systemSettings, CPipeSecurity* security);
    ~CIPPipe() override;

    // CPipeAdapter
    DSRESULT SendMessage(CByteArray*& header, CByteArray*& data) override;
    bool IsSendReady() override { return true; }
    ConnectMode GetConnectMode() const override { return m_Requests.GetMode(); }
    DSRESULT Connect(ConnectMode mode) override;
    DSRESULT RequestFullReconnect(bool tellPlumber) override;
    DSRESULT RequestPartialReconnect(bool tellPlumber) override;
    DSRESULT Disconnect() override;
    void ArmCheck() override;
    void Terminate() override;
    DSRESULT SendTstLoopback(CByteArray& bytes) override { return SendTstLoopback(&bytes); }
    const CMGString<char>* GetURL() const override { return m_URL; }
    DSRESULT PassStatusToTransport(DSRESULT code) override;
    void NotifyValveClosed() override { Notify(IPPIPE_NOTIFY_VALVE, 2); }
    void NotifyValveOpen() override { Notify(IPPIPE_NOTIFY_VALVE, 1); }
    void SettingChange(SettingID id) override;
    bool SettingRequiresReconnect(SettingID id) override;
    bool HasConnectRequests() const override { return m_Requests.GetCount() > 0; }
    bool IsConnecting() override;
    void PrvDisconnect() override;
    DSRESULT SendTstLoopback(CByteArray* loop) override;
    void RequestReconnect() override;
    void RequestConnect() override;
    void Rest() override;
    void RequestPing() override;
    DSRESULT CheckConnect() override;
    DSRESULT DisconnectTransport() override;
    void GetStateDump(CStringBuffer<char>& out);

    // CDiagnosticsInterface
    DSRESULT GetClientLog(CMGString<char>*& log) override;
    DSRESULT GetStateDump(CMGString<char>*& dump) override;
    DSRESULT SendClientLog(CMGString<char>* text) override { return SendTest(nullptr, text); }
    DSRESULT SendLoopback(CByteArray* loop) override { return SendTest(loop, nullptr); }
    void AddDiagnosticsObserver(CObserver* observer) override;
    void RemoveDiagnosticsObserver(CObserver* observer) override { RemoveStateObserver(observer); }
    void LogDiagnostics(const char* text) override;

    // CIPPipeSettingsOwner
    bool IsRestrictedConnection() override { return m_Requests.GetMode() == CONNECTMODE_RSTR; }
    const CMGString<char>* GetDestination() override { return m_URL; }
    // CIPPipeReadInterface
    DSRESULT PrvRead(unsigned char* buffer, long length) override;

    void Update(CObservable* observable, unsigned long param, observer_identity type,
                unsigned long additionalData) override;
    void DoWork(uint8_t* flag) override;
    void LogNotification(const char* text, const char* observerName, unsigned long param,
                         unsigned long additionalData) override;

    // Used by the states.
    DSRESULT SetState(CIPPipeState* state, long reason);
    void SetAsDisconnected();
    DSRESULT PrvConnectTransport();
    // Takes what has arrived of the next frame; whole tells whether it is
    // all there, and then it has been parsed into the implementor (the
    // result is the parse's). A frame not whole within its deadline fails
    // with SOCKET_TIMEOUT.
    DSRESULT ReadFrame(bool& whole);
    DSRESULT WritePieces(CByteArrayVector& pieces);
    DSRESULT SendTest(CByteArray* loop, CMGString<char>* text);
    void HandleWorkResult(DSRESULT code);
    // The end of the connection the device reads when the gateway closes or
    // resets it, over TCP, TLS or HTTP.
    static bool IsGatewayClose(DSRESULT code) { return code == SOCKET_SERVERCLOSED || code == SOCKET_EOF; }
    // The gateway closed the connection before the sign-on: when it was a
    // partial reconnect's, the next connection signs on in full, at once.
    void PartialReconnectClosed();
    DSRESULT GatherCredentials(CVector<CVector<CIPPipeTag*>*>& lists);
    DSRESULT HandleAuthenticationResult();
    // An id from the tab-separated list of device ids and texts.
    static bool ParseAmbiguousDevice(const CMGString<char>* description, int32_t choice, CMGString<char>& id);
    void Notify(uint32_t mask, unsigned long data) { NotifyStateObservers(mask, data); }
    void NotifyStatus(uint32_t value) { NotifyStateObservers(IPPIPE_NOTIFY_STATUS, value); }
    void SetFlag(WorkFlag flag);
    void ClearFlag(WorkFlag flag) { m_Flags[flag] = 0; }
    void ClearAllFlags();
    void ArmAlarm(unsigned long seconds);
    void RemoveAlarm();
    CIPPipePlumber& GetPlumber() { return *m_Plumber; }
    // The current attempt only runs in standard security instead of strong.
    void DowngradeNextAttempt() { m_Downgrade = true; }
    // The plumber's current ping interval in minutes.
    unsigned long GetPingInterval() { return m_Plumber->GetPingStatus().GetPing(); }

    int m_ReconnectType;
    CIPPipeWriter m_Writer;
    CIPPipeCredentialsHandler m_Credentials;
    CIPPipeImplementor m_Implementor;
    CIPPipeSettings m_PipeSettings;
    CSettingsInterface* m_SystemSettings;  // not owned
    CPipeSecurity* m_Security;             // not owned
    CIPPipeCredentialDefinition* m_Definition;
    uint32_t m_DataConnectionFlags;

private:
    // Keeps retired state objects alive until the outermost call into the
    // pipe returns: a state may switch the pipe's state from inside its own
    // operation.
    class CallDepth {
    public:
        explicit CallDepth(CIPPipe& pipe) : m_Pipe(pipe) { ++m_Pipe.m_Depth; }
        ~CallDepth();

    private:
        CIPPipe& m_Pipe;
    };

    void DeleteDefinition();
    // Takes what has arrived of the current frame; whole once it can be parsed.
    DSRESULT TakeFrame(bool& whole);
    // Drops a partial frame: its connection has gone.
    void ForgetFrame();
    static const char* WorkName(int flag);
    DSRESULT AskObservers(IPPipeInfoRequest& request);
    void ForgetCredential(int n, bool withText);
    DSRESULT FullReconnectAfterAnswer();
    DSRESULT HandleCredentialError(uint32_t error, bool secondary, const CMGString<char>* description);
    DSRESULT HandleDuplicateDevice(int p);
    DSRESULT HandleAmbiguousDevice(const CMGString<char>* description);
    DSRESULT RequestCode(const CMGString<char>* description);
    void ApplyServerList(const CMGString<char>* description);
    DSRESULT RequestCredential(int n);
    DSRESULT RequestString();

    CMGString<char>* m_URL;
    CIPPipeTags m_Tags;
    CIPPipeInputStream* m_Input;
    // The frame arriving, and where the parse has read it to.
    CIncrementalReader m_Frame;
    uint32_t m_FrameOffset = 0;
    CUnitDeadlineAlarm m_FrameAlarm;
    CIPPipeState* m_State;
    std::vector<CIPPipeState*> m_Retired;
    int m_Depth;
    CConnectRequest m_Requests;
    CQXMEvent m_DisconnectedEvent;
    uint8_t m_Flags[WORK_FLAG_COUNT];
    bool m_Registered;
    bool m_ErrorForwarding;
    bool m_Redirecting;
    bool m_Observing;
    bool m_Downgrade;
    // Set while the pipe stores credentials it was given for the sign-on
    // under way: the connection already uses them.
    bool m_StoringAnswer = false;
    // Set by Rest, for the pipe's remaining life.
    bool m_Resting = false;
    // Authentication failures in a row.
    uint8_t m_AuthFailures;
    CRefPtr<CIPPipePlumber> m_Plumber;
    CRefPtr<CIPPipeTestConductor> m_Conductor;
};

#endif
