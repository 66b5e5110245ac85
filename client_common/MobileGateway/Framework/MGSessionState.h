/*
 * Splits a session's behaviour by stage: a base class names the operations, and one subclass per
 * stage answers them. The state object a session is in calls back into that session to do the work
 * or to move it to another state. The base supplies defaults where stages agree: a state counts as
 * active unless it says otherwise, but grants no capabilities unless it says so. CreateStates and
 * DeleteStates bracket the use of the shared instances.
 */
#ifndef CORVANE_MGFRAMEWORK_MGSESSIONSTATE_H
#define CORVANE_MGFRAMEWORK_MGSESSIONSTATE_H

#include "MGSessionCoupler.h"
#include "Message.h"
#include "Results.h"

class CMGSession;

// Where a session stands in its life. The states hold no session data: each
// operation acts on the session it is given, through the session's own
// operations. One instance per state lives from gateway start to stop.
class CMGSessionState {
public:
    // Numbered from 1 without gaps, since CreateStates walks the values from 1 to 5.
    enum class MGSessionState { ActiveSendRecv = 1, ActiveRecv = 2, InactiveEnding = 3, Inactive = 4, Done = 5 };

    // The state's one instance, made on first use.
    static CMGSessionState* GetState(MGSessionState state);
    // Gateway start and stop.
    static void CreateStates();
    // Sessions must have stopped using their states by then, since the shared instances are
    // deleted.
    static void DeleteStates();

    explicit CMGSessionState(MGSessionState state) : m_State(state) {}
    virtual ~CMGSessionState() {}
    CMGSessionState(const CMGSessionState&) = delete;
    CMGSessionState& operator=(const CMGSessionState&) = delete;

    // Enter and Leave log the change; only Done's Enter does more, through EndIfOwed.
    virtual void Enter(CMGSession* session) = 0;
    virtual void Leave(CMGSession* session) = 0;
    // The message is taken (the pointer cleared) only where the state
    // accepts messages.
    virtual DSRESULT ReceiveMSG(CMGSession* session, CMessage*& msg) = 0;
    virtual DSRESULT StartOutputStream(CMGSession* session, CMGOutputStream*& stream,
                                       CommSvrCompression compression, bool numbered) = 0;
    // Allowed in each state, so a stream still open when the session ends can be closed; the
    // states differ only in the flag they pass to CloseOutputStream.
    virtual DSRESULT EndOutputStream(CMGSession* session, CMGOutputStream*& stream) = 0;
    // Active states check for expiry, Inactive checks whether anything outbound is left, and
    // InactiveEnding and Done do nothing.
    virtual void UpdateState(CMGSession* session) = 0;
    // In an active state this also moves the session to Inactive and tells the plug-in; elsewhere
    // the state stays as it is.
    virtual DSRESULT MGEndSession(CMGSession* session, DSRETURN code) = 0;
    // Here stream points to the caller's slot and may be null when there is no stream to close.
    // Only ActiveSendRecv looks at it.
    virtual DSRESULT ClientEndSession(CMGSession* session, CMGOutputStream** stream) = 0;
    // One step towards the end: states 1, 2 and 3 go to 4, state 4 goes to 5, and 5 stays.
    virtual void Done(CMGSession* session) = 0;
    // True only in InactiveEnding and Done, and there only until the end is marked as sent.
    virtual bool ShouldSendEnd(CMGSession* session) = 0;
    // By default an MGEndSession with the expiry code; Inactive finishes the session instead.
    virtual void SessionExpired(CMGSession* session);
    virtual SessionCapabilities GetCapabilities() { return 0; }
    // Only ActiveSendRecv has anything to prepare; in the other states the call succeeds without
    // effect, so a repeated call changes nothing.
    virtual DSRESULT PrepareServerEndSession(CMGSession*) { return 0; }
    virtual DSRESULT ProcessServerEndSession(CMGSession* session, DSRETURN code);
    virtual MGSessionState GetState() { return m_State; }
    virtual bool IsActive() { return true; }
    virtual bool IsDone() { return false; }

protected:
    // Both queues emptied and the gateway asked to clear the session, except
    // for the ends that need no clearing (see the source).
    static DSRESULT DiscardAndClear(CMGSession* session, DSRETURN code);
    // The end that a session in an active state is asked for.
    static DSRESULT ActiveEnd(CMGSession* session, DSRETURN code);
    static DSRESULT AlreadyEnded(CMGSession* session, int32_t level);

private:
    // Fixed at construction: a session changes state by moving to another instance, not by
    // altering this one.
    MGSessionState m_State;
};

class CMGSessionActiveSendRecvState : public CMGSessionState {
public:
    CMGSessionActiveSendRecvState() : CMGSessionState(MGSessionState::ActiveSendRecv) {}
    // Public because the helper templates in the source file read, set and delete it.
    static CMGSessionActiveSendRecvState* m_Singleton;

    void Enter(CMGSession* session) override;
    void Leave(CMGSession* session) override;
    DSRESULT ReceiveMSG(CMGSession* session, CMessage*& msg) override;
    DSRESULT StartOutputStream(CMGSession* session, CMGOutputStream*& stream, CommSvrCompression compression,
                               bool numbered) override;
    DSRESULT EndOutputStream(CMGSession* session, CMGOutputStream*& stream) override;
    void UpdateState(CMGSession* session) override;
    DSRESULT MGEndSession(CMGSession* session, DSRETURN code) override;
    DSRESULT ClientEndSession(CMGSession* session, CMGOutputStream** stream) override;
    void Done(CMGSession* session) override;
    // A stream closed in normal life must not carry the end of the session; ClientEndSession
    // therefore changes the state first.
    bool ShouldSendEnd(CMGSession*) override { return false; }
    SessionCapabilities GetCapabilities() override { return kSessionCanSend | kSessionCanReceive; }
    DSRESULT PrepareServerEndSession(CMGSession* session) override;
    DSRESULT ProcessServerEndSession(CMGSession* session, DSRETURN code) override;
};

// The half-closed stage: receiving goes on, while new output streams are refused.
class CMGSessionActiveRecvState : public CMGSessionState {
public:
    CMGSessionActiveRecvState() : CMGSessionState(MGSessionState::ActiveRecv) {}
    static CMGSessionActiveRecvState* m_Singleton;

    void Enter(CMGSession* session) override;
    void Leave(CMGSession* session) override;
    DSRESULT ReceiveMSG(CMGSession* session, CMessage*& msg) override;
    DSRESULT StartOutputStream(CMGSession* session, CMGOutputStream*& stream, CommSvrCompression compression,
                               bool numbered) override;
    DSRESULT EndOutputStream(CMGSession* session, CMGOutputStream*& stream) override;
    void UpdateState(CMGSession* session) override;
    DSRESULT MGEndSession(CMGSession* session, DSRETURN code) override;
    DSRESULT ClientEndSession(CMGSession* session, CMGOutputStream** stream) override;
    void Done(CMGSession* session) override;
    bool ShouldSendEnd(CMGSession*) override { return false; }
    SessionCapabilities GetCapabilities() override { return kSessionCanReceive; }
    DSRESULT ProcessServerEndSession(CMGSession* session, DSRETURN code) override;
};

class CMGSessionInactiveEndingState : public CMGSessionState {
public:
    CMGSessionInactiveEndingState() : CMGSessionState(MGSessionState::InactiveEnding) {}
    static CMGSessionInactiveEndingState* m_Singleton;

    void Enter(CMGSession* session) override;
    void Leave(CMGSession* session) override;
    DSRESULT ReceiveMSG(CMGSession* session, CMessage*& msg) override;
    DSRESULT StartOutputStream(CMGSession* session, CMGOutputStream*& stream, CommSvrCompression compression,
                               bool numbered) override;
    DSRESULT EndOutputStream(CMGSession* session, CMGOutputStream*& stream) override;
    // An update does not move the session on from here; ClientEndSession does so after the last
    // stream is closed, or Done when called.
    void UpdateState(CMGSession*) override {}
    DSRESULT MGEndSession(CMGSession* session, DSRETURN code) override;
    DSRESULT ClientEndSession(CMGSession* session, CMGOutputStream** stream) override;
    void Done(CMGSession* session) override;
    bool ShouldSendEnd(CMGSession* session) override;
    bool IsActive() override { return false; }
};

class CMGSessionInactiveState : public CMGSessionState {
public:
    CMGSessionInactiveState() : CMGSessionState(MGSessionState::Inactive) {}
    static CMGSessionInactiveState* m_Singleton;

    void Enter(CMGSession* session) override;
    void Leave(CMGSession* session) override;
    DSRESULT ReceiveMSG(CMGSession* session, CMessage*& msg) override;
    DSRESULT StartOutputStream(CMGSession* session, CMGOutputStream*& stream, CommSvrCompression compression,
                               bool numbered) override;
    DSRESULT EndOutputStream(CMGSession* session, CMGOutputStream*& stream) override;
    void UpdateState(CMGSession* session) override;
    DSRESULT MGEndSession(CMGSession* session, DSRETURN code) override;
    DSRESULT ClientEndSession(CMGSession* session, CMGOutputStream** stream) override;
    void Done(CMGSession* session) override;
    // An end that is still unsent waits for Done.
    bool ShouldSendEnd(CMGSession*) override { return false; }
    void SessionExpired(CMGSession* session) override;
    bool IsActive() override { return false; }
};

class CMGSessionDoneState : public CMGSessionState {
public:
    CMGSessionDoneState() : CMGSessionState(MGSessionState::Done) {}
    static CMGSessionDoneState* m_Singleton;

    void Enter(CMGSession* session) override;
    void Leave(CMGSession* session) override;
    DSRESULT ReceiveMSG(CMGSession* session, CMessage*& msg) override;
    DSRESULT StartOutputStream(CMGSession* session, CMGOutputStream*& stream, CommSvrCompression compression,
                               bool numbered) override;
    DSRESULT EndOutputStream(CMGSession* session, CMGOutputStream*& stream) override;
    void UpdateState(CMGSession*) override {}
    DSRESULT MGEndSession(CMGSession* session, DSRETURN code) override;
    DSRESULT ClientEndSession(CMGSession* session, CMGOutputStream** stream) override;
    // No state follows, so further calls have no effect.
    void Done(CMGSession*) override {}
    bool ShouldSendEnd(CMGSession* session) override;
    bool IsActive() override { return false; }
    bool IsDone() override { return true; }
};

#endif
