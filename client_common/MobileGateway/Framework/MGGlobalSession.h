#ifndef CORVANE_MGFRAMEWORK_MGGLOBALSESSION_H
#define CORVANE_MGFRAMEWORK_MGGLOBALSESSION_H

#include <stdint.h>
#include <time.h>

#include <vector>

#include "Cache.h"
#include "MGGlobalSessionCoupler.h"
#include "MGGlobalSessionFramework.h"
#include "MGGlobalSessionState.h"
#include "MGOwningGlobalSession.h"
#include "MGSession.h"
#include "Observer.h"

typedef CCache<CMGSession> CMGSessionStore;

// One exchange with the gateway, named by its GID: it owns the sessions of
// the exchange, routes what the gateway sends to them, picks which of their
// messages goes next, and watches its own expiry.
class CMGGlobalSession : public CMGGlobalSessionCoupler, public CCacheable, public CObserver,
                         public CMGOwningGlobalSession {
public:
    typedef CMGGlobalSessionState::MGGlobalSessionState State;
    static constexpr uint32_t kDefaultTimeout = 1740;
    static constexpr uint32_t kKeepAliveLead = 240;
    static constexpr unsigned long kTimerSeconds = 300;
    static constexpr int kTimerId = 1;
    // Sessions the gateway may open here before BEGIN_SESSION.
    static constexpr uint32_t kMaxPlaceholders = 16;
    // Ended sessions remembered, newest kept.
    static constexpr size_t kMaxDeadSessions = 256;
    // Client-started sessions take the odd ids 1 to kMaxClientSessionID in
    // turn, skipping any a session of this global session still holds.
    static constexpr SessionID kMaxClientSessionID = 999;
    static constexpr uint32_t kClientSessionIDs = (kMaxClientSessionID + 1) / 2;

    CMGGlobalSession(CMGGlobalSessionFramework* framework, const CMGString<char>* gid);
    ~CMGGlobalSession() override;

    // CMGGlobalSessionCoupler.
    DSRESULT StartSession(CFWPlugInInterface* plugIn, CMGSessionCoupler*& coupler) override;
    DSRESULT EndSession(CMGSessionCoupler*& coupler, CMGOutputStream** stream) override;
    DSRESULT ReleaseSession(CMGSessionCoupler*& coupler) override;
    void SetTimeout(uint32_t seconds) override { m_Timeout = seconds; }
    void Touch() override;
    const CMGString<char>* GetGlobalSessionID() override { return m_GID; }

    // CObserver: the expiry timer.
    void Update(CObservable* observable, unsigned long param, observer_identity type,
                unsigned long additionalData) override;
    // CCacheable: the key points at a CMGString<char> GID.
    int Compare(unsigned long key) override;

    // CMGOwningGlobalSession.
    CMGSessionFramework* GetFramework() override { return m_Framework; }
    CMGGlobalSessionCoupler* GetCoupler() override { return this; }
    const CMGString<char>* GetGID() override { return m_GID; }
    int32_t GetReason() override { return m_Reason; }
    bool IsBeginOwed() override { return m_BeginOwed; }
    void ClearBeginOwed() override { m_BeginOwed = false; }
    bool ShouldSendEnd() override { return m_State->ShouldSendEnd(this); }
    void SetEndSent() override { m_EndSent = true; }
    void MarkTraffic() override { m_TrafficSeen = true; }
    void StampTraffic() override;
    void Log(const char* text, int32_t level) override;

    void SetReason(int32_t reason);
    DSRESULT Activate(bool alreadyKnown);
    DSRESULT ReceiveMSG(CMessage*& msg) { return m_State->ReceiveMSG(this, msg); }
    DSRESULT RetrieveMSG(CByteArray*& header, CByteArray*& cargo, unsigned long& wait)
    {
        return m_State->RetrieveMSG(this, header, cargo, wait);
    }
    DSRESULT ProcessMSG(MGServiceID serviceId, SessionID sessionId, bool& endOfGlobalSession);
    void ResetMessageRetries();
    // After a connection that went down: the sessions that wait for an
    // answer the gateway had already taken the request for end with the
    // code, so their plug-ins learn at once that it will not come.
    DSRESULT EndSessionsAwaitingAnswers(DSRETURN code);
    DSRESULT AcknowledgeStatus(MGServiceID serviceId, SessionID sessionId, SequenceNum sequence);
    DSRESULT ServerEndSession(MGServiceID serviceId, SessionID sessionId, DSRETURN code);
    DSRESULT ErrorStatus(SessionID sessionId, MGServiceID serviceId, DSRETURN code);
    DSRESULT EndGlobalSessionRequest(DSRETURN code);
    DSRESULT ClientEndGlobalSession(CMGSessionCoupler** coupler, CMGOutputStream** stream, DSRETURN code)
    {
        return m_State->ClientEndGlobalSession(this, coupler, stream, code);
    }
    DSRESULT ServerEndGlobalSession(DSRETURN code) { return m_State->ServerEndGlobalSession(this, code); }
    DSRESULT PrepareServerEndGlobalSession() { return m_State->PrepareServerEndGlobalSession(this); }
    // A plug-in that leaves: its sessions are let go, or ended.
    void RemovePlugInSessions(MGServiceID serviceId);
    void EndPlugInSessions(MGServiceID serviceId, DSRETURN code);

    bool HasSessions() const { return m_Sessions.GetCount() > 0; }
    void UpdateState();
    void Done() { m_State->Done(this); }
    bool IsDone() { return m_State->IsDone(); }
    void SetState(State state);
    CMGGlobalSessionState* GetState() const { return m_State; }
    void StopTimer();
    bool CanSendLastSession();

    // What the states do to the global session.
    DSRESULT PrvReceiveMSG(CMessage*& msg);
    DSRESULT PrvRetrieveMSG(CByteArray*& header, CByteArray*& cargo, unsigned long& wait);
    DSRESULT PrvClientStartSession(CFWPlugInInterface* plugIn, CMGSessionCoupler*& coupler);
    DSRESULT PrvClientEndSession(CMGSessionCoupler*& coupler, CMGOutputStream** stream);
    DSRESULT EndAllSessions(DSRETURN code);
    void CheckExpire();
    void EndIfOwed();
    void WindDown();
    void FinalCleanUp();
    bool IsEndSent() const { return m_EndSent; }
    CMGGlobalSessionFramework* Framework() const { return m_Framework; }
    // The coupler is one this global session handed out; it is held so that
    // its identity stays its own while the scan compares with it.
    void SetLastSession(CMGSessionCoupler* coupler) { m_LastSession = static_cast<CMGSession*>(coupler); }

    CMGSessionStore& GetSessions() { return m_Sessions; }
    CMGSessionStore& GetPlaceholders() { return m_Placeholders; }
    CMGSessionStore& GetFWSessions() { return m_FWSessions; }
    bool IsDead(SessionID sessionId, MGServiceID serviceId) const;
    size_t DeadCount() const { return m_Dead.size(); }
    bool IsActivated() const { return m_Activated; }
    bool TrafficSeen() const { return m_TrafficSeen; }
    // Monotonic seconds.
    int64_t GetLastActivity() const { return m_LastActivity; }
    int64_t GetLastTraffic() const { return m_LastTraffic; }

private:
    DSRESULT CreateSession(CMGSessionStore& store, MGServiceID serviceId, SessionID sessionId,
                           bool clientStarted, CRefPtr<CMGSession>& session);
    void RemoveSession(CMGSessionStore& store, CMGSession* session);
    DSRESULT UpdateSession(CMGSessionStore& store, CMGSession* session, bool remember);
    DSRESULT UpdateStore(CMGSessionStore& store, bool remember);
    DSRESULT UpdateAllSessions();
    DSRESULT EndStore(CMGSessionStore& store, DSRETURN code);
    DSRESULT GetSessionForApp(MGServiceID serviceId, SessionID sessionId, CRefPtr<CMGSession>& session,
                              bool create);
    void ActivateSession(MGServiceID serviceId, SessionID sessionId, CRefPtr<CMGSession>& session);
    DSRESULT ActivateFWSession(CMGSession* session, CMGSessionCoupler** coupler);
    DSRESULT ServerStartSession(MGServiceID serviceId, SessionID sessionId);
    DSRESULT ProcessOne(CMGSession* session, bool& endOfGlobalSession);
    DSRESULT FindInStores(MGServiceID serviceId, SessionID sessionId, CRefPtr<CMGSession>& session);
    void RememberDead(SessionID sessionId, MGServiceID serviceId);
    void ArmTimer();
    // The next client id no session of this global session holds;
    // SESSION_COULDNOTSTART when every one is held.
    DSRESULT NextClientSessionID(SessionID& id);

    CMGGlobalSessionState* m_State;
    CMGSessionStore m_FWSessions;
    CMGSessionStore m_Sessions;
    CMGSessionStore m_Placeholders;
    std::vector<CMGSessionID> m_Dead;
    bool m_BeginOwed = true;
    bool m_EndSent = false;
    bool m_Activated = false;
    bool m_TrafficSeen = false;
    CMGGlobalSessionFramework* m_Framework;
    CMGString<char>* m_GID = nullptr;
    // Monotonic seconds: expiry and keep-alive wait their spans as they pass,
    // whatever is done to the wall clock meanwhile.
    int64_t m_LastActivity;
    int64_t m_LastTraffic;
    uint32_t m_Timeout = kDefaultTimeout;
    // The session to end last, recognised in the scan by identity.
    CRefPtr<CMGSession> m_LastSession;
    int32_t m_Reason = REASON_NONE;
    int32_t m_ClientSessionCounter = -1;
};

#endif
