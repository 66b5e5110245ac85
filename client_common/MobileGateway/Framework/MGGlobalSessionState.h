#ifndef CORVANE_MGFRAMEWORK_MGGLOBALSESSIONSTATE_H
#define CORVANE_MGFRAMEWORK_MGGLOBALSESSIONSTATE_H

#include "MGStreams.h"
#include "Message.h"
#include "Results.h"

class CFWPlugInInterface;
class CMGGlobalSession;
class CMGSessionCoupler;

// The phase of a global session. One stateless instance per state; every
// operation acts through the global session's own operations.
class CMGGlobalSessionState {
public:
    enum class MGGlobalSessionState { ActiveSendRecv = 1, ActiveRecv = 2, InactiveEnding = 3, Inactive = 4, Done = 5 };

    static CMGGlobalSessionState* GetState(MGGlobalSessionState state);
    // Gateway start and stop.
    static void CreateStates();
    static void DeleteStates();

    explicit CMGGlobalSessionState(MGGlobalSessionState state) : m_State(state) {}
    virtual ~CMGGlobalSessionState() {}
    CMGGlobalSessionState(const CMGGlobalSessionState&) = delete;
    CMGGlobalSessionState& operator=(const CMGGlobalSessionState&) = delete;

    // The message is taken (the pointer cleared) only where the state takes it.
    virtual DSRESULT ReceiveMSG(CMGGlobalSession* gs, CMessage*& msg);
    virtual DSRESULT RetrieveMSG(CMGGlobalSession* gs, CByteArray*& header, CByteArray*& cargo, unsigned long& wait);
    virtual DSRESULT ClientStartSession(CMGGlobalSession* gs, CFWPlugInInterface* plugIn,
                                        CMGSessionCoupler*& coupler);
    DSRESULT ClientEndSession(CMGGlobalSession* gs, CMGSessionCoupler*& coupler, CMGOutputStream** stream);
    virtual DSRESULT ClientEndGlobalSession(CMGGlobalSession* gs, CMGSessionCoupler** coupler,
                                            CMGOutputStream** stream, DSRETURN code);
    virtual void UpdateState(CMGGlobalSession* gs);
    virtual DSRESULT ServerEndGlobalSession(CMGGlobalSession* gs, DSRETURN code);
    // Only the active state has a server end to prepare; elsewhere it is
    // logged and ignored.
    virtual DSRESULT PrepareServerEndGlobalSession(CMGGlobalSession* gs);
    virtual void Enter(CMGGlobalSession* gs);
    void Leave(CMGGlobalSession* gs);
    virtual void Done(CMGGlobalSession* gs);
    virtual bool ShouldSendEnd(CMGGlobalSession* gs);
    virtual bool IsDone() { return m_State == MGGlobalSessionState::Done; }

    MGGlobalSessionState GetState() const { return m_State; }
    const char* Name() const;

private:
    MGGlobalSessionState m_State;
};

#endif
