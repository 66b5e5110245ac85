#ifndef CORVANE_MGFRAMEWORK_MGFRAMEWORK_H
#define CORVANE_MGFRAMEWORK_MGFRAMEWORK_H

#include <stdint.h>

#include <memory>
#include <vector>

#include "Cache.h"
#include "Compression.h"
#include "FWInterface.h"
#include "MGFrameworkCoupler.h"
#include "MGFrameworkState.h"
#include "MGGlobalSession.h"
#include "MGGlobalSessionFramework.h"
#include "MGGlobalSessionStore.h"
#include "MGJunctionLink.h"
#include "MGPlugIn.h"
#include "MessageQueue.h"
#include "MessageStatus.h"
#include "Observer.h"
#include "PipeAdapter.h"
#include "PipeFactory.h"
#include "Security.h"
#include "SecurityPipeAdapter.h"


// The gateway side of one daemon framework: it owns the pipe adapter, the
// junction between them, the registered plug-ins and every global session;
// it starts and takes in global sessions, dispatches what the pipe receives,
// keeps the statuses the server is owed and hands the pipe what goes next.
//
// The pipe's Connect may pump the main loop while it waits, so timers, bus
// requests and packets can re-enter the framework from inside any pipe
// call. The framework holds a counted reference on itself and on the global
// session at hand across every pipe call, walks stores over a snapshot and
// looks global sessions up again afterwards.
class CMGFramework : public CMGFrameworkCoupler,
                     public CMGGlobalSessionFramework,
                     public CObserver,
                     public CPipeAdapterHost {
public:
    enum TimerId { TIMER_STATUSES = 1, TIMER_ACTIVATE = 2, TIMER_TEST = 3 };
    static constexpr unsigned long kStatusSeconds = 15;
    static constexpr unsigned long kActivateSeconds = 1;
    static constexpr unsigned long kTestSeconds = 30;
    static constexpr int32_t kPipeStateMask = 0xFFF;
    static constexpr size_t kMaxDeadGlobalSessions = 11;
    // Global sessions the gateway may name before they are taken in.
    static constexpr uint32_t kMaxAwaitingGlobalSessions = 8;
    static constexpr SettingID kSimultaneousSetting = 0x21000008;
    static constexpr SettingID kURLSetting = 0x22000001;
    static constexpr SettingID kNFYKeySetting = 0x48000015;

    // Pipe notifications (identity 7) the framework acts on.
    enum PipeNotice : uint32_t {
        PIPE_DISCONNECTED = 1,
        PIPE_FAILURE = 8,
        PIPE_AUTHENTICATED = 32,
        PIPE_NEEDSINFO = 128,
        PIPE_INFO = 512,
        PIPE_DEVICEDATA = 2048,
        PIPE_LOGRECORD = 0xF100,
    };

    // How the pipe adapter and the junction come to be: the adapter
    // factory's kind and the real junction unless a test sets its own
    // maker; null puts the default back.
    typedef CPipeAdapter* (*PipeAdapterMaker)(int type, CMGFramework& framework);
    typedef CMGJunctionLink* (*JunctionMaker)(CMGFramework& framework, CPipeAdapter& pipe);
    static void SetPipeAdapterMaker(PipeAdapterMaker maker)
    {
        m_PipeAdapterMaker = maker != nullptr ? maker : &MakeFactoryPipeAdapter;
    }
    static void SetJunctionMaker(JunctionMaker maker) { m_JunctionMaker = maker; }

    explicit CMGFramework(CFWInterface& fw);
    ~CMGFramework() override;
    CMGFramework(const CMGFramework&) = delete;
    CMGFramework& operator=(const CMGFramework&) = delete;

    DSRESULT Initialize(int pipeAdapterType);
    DSRESULT Terminate();

    // CMGFrameworkCoupler.
    DSRESULT StartPersistentConnection(ConnectMode mode) override;
    DSRESULT EndPersistentConnection() override;
    DSRESULT ReconnectPersistentConnection(bool full) override;
    DSRESULT RestPersistentConnection() override;
    DSRESULT RegisterPlugIn(CFWPlugInInterface& plugIn) override;
    DSRESULT UnregisterPlugIn(CFWPlugInInterface& plugIn) override;
    DSRESULT StartGlobalSession(CMGGlobalSessionCoupler*& coupler, GlobalSessionReason reason) override;
    DSRESULT EndGlobalSession(CMGGlobalSessionCoupler*& coupler, bool flag) override;
    DSRESULT EndGlobalSession(CMGGlobalSessionCoupler*& coupler, CMGSessionCoupler** sessions,
                              CMGOutputStream** streams, bool flag) override;
    DSRESULT CancelGlobalSession(CMGGlobalSessionCoupler*& coupler, DSRETURN code) override;
    DSRESULT AcknowledgeServerEndedGlobalSession(CMGGlobalSessionCoupler*& coupler) override;
    DSRESULT DecodeNFY(const uint8_t* text, int32_t length, uint8_t*& decoded, int32_t& decodedLength) override;
    DSRESULT PokeGlobalSession(CMGGlobalSessionCoupler& coupler) override;

    // CMGSessionFramework.
    long GetChunkSize() override { return m_CompressionBudget; }
    CCryptableMG* GetSecurity() override { return &m_Security; }
    CCompressable* GetCompression() override { return &m_Compression; }
    CCompressable* GetNullCompression() override { return &m_NullCompression; }
    DSRESULT GetRegisteredPlugIn(MGServiceID serviceId, CRefPtr<CMGPlugIn>& plugIn) override;
    void StatusesDelivered(const CMessage* msg) override;
    DSRESULT SendKeepAlive(CMGOwningGlobalSession* globalSession, CMGSession* session,
                           MGServiceID serviceId) override;
    DSRESULT SendEndSession(CMGOwningGlobalSession* globalSession, CMGSession* session,
                            MGServiceID serviceId) override;
    DSRESULT SendClearSession(const CMGString<char>* gid, MGServiceID serviceId, SessionID sessionId) override;

    // COutboundNotifier.
    DSRESULT NotifyOutbound() override;

    // CMGGlobalSessionFramework.
    DSRESULT ReconnectOnError(CMGGlobalSession* globalSession, DSRESULT error, bool immediate) override;
    void AttachPendingStatuses(CMessage* msg) override;
    void LogMessage(const CMessage* msg, const char* text) override;
    DSRESULT ClearGlobalSession(CMGGlobalSession* globalSession) override;
    DSRESULT GlobalSessionEnded(CMGGlobalSession* globalSession, DSRETURN code) override;
    DSRESULT SendEndGlobalSession(CMGGlobalSession* globalSession) override;
    void FlushStatuses() override { FlushStatuses(true); }
    bool HasPendingForGlobalSession(const CMGString<char>* gid) override;
    DSRESULT ReportGlobalSessionError(CMGGlobalSession* globalSession, DSRETURN code) override;
    void LogGlobalSession(const char* text, int32_t level) override;

    // CPipeAdapterHost: what the pipe adapter the factory makes asks of us.
    CSettingsInterface* GetPipeSettings() override { return m_FW.GetServerSettings(); }
    CSettingsInterface* GetPipeSystemSettings() override { return m_FW.GetSystemSettings(); }
    CPipeSecurity* GetPipeSecurity() override { return &m_PipeSecurity; }
    void NotifyFrameworkConnected(ConnectMode mode) override;
    void NotifyFrameworkDisconnected(unsigned long data) override;
    DSRESULT ReceiveMessage(int32_t session, CByteArray* header, CByteArray* data) override;

    // CObserver: the pipe (7), the time service (6) and the settings (3).
    void Update(CObservable* observable, unsigned long param, observer_identity type,
                unsigned long additionalData) override;

    // The pipe's faces, through the current state.
    DSRESULT ReceiveMSG(CByteArray& header, CByteArray* cargo, long totalCargoSize);
    DSRESULT RetrieveMSG(CByteArray*& header, CByteArray*& cargo, unsigned long& wait, unsigned long& handle);
    void RetrievedMSGStatus(unsigned long handle, bool delivered);
    bool HasOutbound() { return m_State != nullptr && m_State->HasOutbound(*this); }
    void ReceiveUnacceptedMSGPacket(const CByteArray* bytes);
    void ReceiveNFYPacket(const CByteArray* bytes);
    void TestReplyPacket(const CByteArray* data);

    // Called by the junction's work.
    DSRESULT ActivateGlobalSession();
    // The pipe's reconnect notice (an RCN packet).
    void PipeEvent();
    // The server starts a global session (BEGIN_GLOBALSESSION).
    DSRESULT StartServerGlobalSession(const CMGString<char>* gid);

    // What the states do.
    void SetState(CMGFrameworkState::State state);
    CMGFrameworkState* GetState() const { return m_State; }
    DSRESULT PrvReceiveMSG(CByteArray& header, CByteArray* cargo, long totalCargoSize);
    DSRESULT PrvRetrieveMSG(CByteArray*& header, CByteArray*& cargo, unsigned long& wait, unsigned long& handle);
    void ReceiveUnacceptedMSG(const CByteArray* bytes);
    DSRESULT ReceiveNFY(const CByteArray* bytes);
    bool HasPendingOutbound();
    void BeginConnectionTest(const CMGString<char>* gid);
    DSRESULT StartConnectionTest();
    void ConnectionTestReply(const CByteArray* data);
    bool ExtendConnectionTest();
    void ClearConnectionTest();
    void Log(const char* text, int32_t level);

    // Inspection, for the registry and tests.
    const CMGString<char>* GetURL() const { return m_URL; }
    CPipeAdapter* GetPipe() const { return m_Pipe.Get(); }
    CSecurity& GetSecurityObject() { return m_Security; }
    CFWInterface& GetFW() { return m_FW; }
    CMGGlobalSessionStore& GetMainStore() { return m_Main; }
    CMGGlobalSessionStore& GetActiveStore() { return m_Active; }
    CMGGlobalSessionStore& GetServerStore() { return m_Server; }
    CMessageStatusList& GetPendingStatuses() { return m_PendingStatuses; }
    CMessageQueue* GetSystemOutbound() { return m_SysOutbound; }
    const std::vector<std::unique_ptr<CMGString<char>>>& GetDeadList() const { return m_Dead; }
    const std::vector<std::unique_ptr<CMGString<char>>>& GetTesterList() const { return m_Testers; }
    bool CanAcceptSimultaneousGlobalSessions() const { return (m_Flags & FLAG_SIMULTANEOUS) != 0; }
    bool IsFullReconnectPending() const { return (m_Flags & FLAG_FULLRECONNECT) != 0; }
    bool IsOutboundPending() const { return m_OutboundPending; }
    uint32_t GetPlugInCount() const { return m_PlugIns.GetCount(); }
    int GetRegisteredAppIndex(MGServiceID serviceId) const;
    bool IsDeadGlobalSession(const CMGString<char>* gid) const;
    void AddDeadGlobalSession(const CMGString<char>* gid);

    // The GID of a global session the client starts: bit 31, seven random
    // bits, the local hour, minute and second, and hundredths of a second.
    static uint32_t MakeGIDValue(int random, int hour, int minute, int second, int fraction);
    static CMGString<char>* MakeGID();

private:
    friend class CMGFrameworkStateCall;
    typedef std::vector<CRefPtr<CMGGlobalSession>> Snapshot;
    // The store's global sessions as they stand now; a walk over the copy
    // is not disturbed when a call inside it changes the store.
    static void TakeSnapshot(const CMGGlobalSessionStore& store, Snapshot& out);
    // The lookup key of a GID in a store.
    static unsigned long GIDKey(const CMGString<char>* gid) { return reinterpret_cast<unsigned long>(gid); }
    enum Flags : uint8_t { FLAG_SIMULTANEOUS = 0x01, FLAG_FULLRECONNECT = 0x02 };

    // Global sessions.
    DSRESULT MaintainPersistentConnection();
    DSRESULT ActivateMGGlobalSession(const CMGString<char>* gid, CRefPtr<CMGGlobalSession>& globalSession);
    DSRESULT AcceptGlobalSession(CMGGlobalSession* globalSession, CMGGlobalSessionCoupler** coupler);
    bool CanActivateGlobalSession() { return CanAcceptSimultaneousGlobalSessions() || m_Active.GetCount() == 0; }
    DSRESULT DropStartedGlobalSession(CMGGlobalSession* globalSession);
    void DeactivateGlobalSession(CMGGlobalSession* globalSession);
    DSRESULT ProcessGlobalSessionMSG(CMGGlobalSession* globalSession, MGServiceID serviceId, SessionID sessionId);
    DSRESULT ProcessServerEndGlobalSession(CMGGlobalSession* globalSession, DSRETURN code);
    DSRESULT GetGlobalSession(const CMGString<char>* gid, CRefPtr<CMGGlobalSession>& globalSession,
                              bool& isActive, bool create);
    void FindActiveFWGlobalSession(CMGGlobalSessionCoupler* coupler, CRefPtr<CMGGlobalSession>& globalSession);
    DSRESULT PrvEndGlobalSession(CMGGlobalSessionCoupler*& coupler, CMGSessionCoupler** sessions,
                                 CMGOutputStream** streams, DSRETURN code);
    DSRESULT UpdateGlobalSession(CMGGlobalSessionStore& store, CMGGlobalSession* globalSession, bool recordDead);
    void RemoveGlobalSession(CMGGlobalSessionStore& store, CMGGlobalSession* globalSession, bool recordDead);
    DSRESULT UpdateGlobalSessions();
    DSRESULT EndAllGlobalSessions(DSRETURN code);
    void ResetMessageRetries();
    // A partial reconnect keeps the global sessions, but an answer the
    // gateway sent on the connection that went down does not come again:
    // the sessions that wait for one end at once.
    void EndSessionsAwaitingAnswers();
    bool HasGlobalSessions() const;
    DSRESULT EndMainGlobalSession(const CMGString<char>* gid, DSRETURN code);
    DSRESULT EndServerGlobalSession(const CMGString<char>* gid);
    void FailGlobalSession(const CMGString<char>* gid, DSRETURN code);
    // The gateway may name any number of GIDs: beyond the cap a new one is
    // told to clear (true) instead of being kept.
    bool RefuseAwaiting(const CMGString<char>* gid);
    bool IsKnownGlobalSession(const CMGString<char>* gid);

    // The persistent connection.
    DSRESULT RequestFullReconnect();
    DSRESULT RequestFullReconnectLater();
    DSRESULT RequestFullReconnectNow();

    // Observer entries.
    void Dispatch(observer_identity type, unsigned long param, unsigned long additionalData);
    void UpdatePipe(uint32_t notice, unsigned long data);
    void UpdateTime(unsigned long additionalData);
    void UpdateSettings(unsigned long param);
    void ArmTimer(TimerId id, unsigned long seconds);
    void RemoveTimer(TimerId id);
    bool HasTimer(TimerId id) const;

    // Message traffic.
    DSRESULT ReceiveMessage(CMessage*& msg);
    DSRESULT ProcessStatuses(CMessageHeader* header);
    DSRESULT ProcessStatus(const CMessageStatus& status);
    void AcknowledgeMSG(const CMessageHeader& header);
    void ProcessServerStatus(const CMessageHeader& header);
    DSRESULT RetrieveMSGFromGlobalSessions(CByteArray*& header, CByteArray*& cargo, unsigned long& wait);
    DSRESULT RetrieveSystemMessage(CByteArray*& header, CByteArray*& cargo, unsigned long& handle);
    DSRESULT QueueSystemMessage(uint32_t flags, const CMGString<char>* gid, int32_t reason, MGServiceID serviceId,
                                SessionID sessionId, bool wake);
    DSRESULT SendStatuses(bool wake);
    DSRESULT SendClearGlobalSession(const CMGString<char>* gid);
    void AddPendingStatus(CMessageStatus* status);
    void FlushStatuses(bool wake);
    void RemoveTester(const CMGString<char>* gid);
    void RequestCheckMessages();
    uint32_t AwaitingCount() const;

    // Logging through the daemon framework.
    void FWLog(CMGGlobalSession* globalSession, const char* text);

    int32_t m_CompressionBudget;
    CRefPtr<CMGJunctionLink> m_Junction;
    CRefPtr<CPipeAdapter> m_Pipe;
    CMGFrameworkState* m_State;
    CMGString<char>* m_URL;
    uint8_t m_Flags;
    CSecurity m_Security;
    CSecurityPipeAdapter m_PipeSecurity;
    CCompression m_Compression;
    CNullCompression m_NullCompression;
    CFWInterface& m_FW;
    CSettingsInterface* m_Settings;  // the daemon framework's, observed while initialized
    CRefVector<CMGPlugIn> m_PlugIns;
    CMGGlobalSessionStore m_Main;
    CMGGlobalSessionStore m_Active;
    CMGGlobalSessionStore m_Server;
    CMessageStatusList m_PendingStatuses;
    std::vector<std::unique_ptr<CMGString<char>>> m_Dead;
    std::vector<std::unique_ptr<CMGString<char>>> m_Testers;
    CMessageQueue* m_SysOutbound;
    bool m_OutboundPending;
    // State objects replaced while a state operation runs are deleted once
    // the outermost one returns.
    int m_StateDepth;
    std::vector<CMGFrameworkState*> m_RetiredStates;
    bool m_ObservingSettings;
    bool m_ObservingPipe;

    static CPipeAdapter* MakeFactoryPipeAdapter(int type, CMGFramework& framework);
    static PipeAdapterMaker m_PipeAdapterMaker;
    static JunctionMaker m_JunctionMaker;
};

#endif
