/*
 * Decides what a global session does in each of its five states. Each state value has a single
 * object shared by all global sessions, so whatever belongs to one session lives in the
 * CMGGlobalSession passed in as gs. A call on the global session comes here, is refused, ignored
 * or allowed according to m_State, and goes back to gs to do the work or change state. Entering
 * Done triggers the final cleanup.
 */
#include "MGGlobalSessionState.h"

#include "Assert.h"
#include "MGGlobalSession.h"

namespace {

const char kFile[] = "client_common/MobileGateway/Framework/MGGlobalSessionState";
const DSRETURN kEndNowCodes[] = {0x2006, 0x1E07};

typedef CMGGlobalSessionState::MGGlobalSessionState S;

CMGGlobalSessionState* g_States[5] = {};

}  // namespace

CMGGlobalSessionState* CMGGlobalSessionState::GetState(MGGlobalSessionState state)
{
    // State values run from 1 to 5 and the slots from 0 to 4, so value 1 uses slot 0.
    const int index = static_cast<int>(state) - 1;
    CORVANE_ASSERT(index >= 0 && index < 5, kFile, __LINE__);
    if (g_States[index] == nullptr)
        g_States[index] = new CMGGlobalSessionState(state);
    return g_States[index];
}

void CMGGlobalSessionState::CreateStates()
{
    for (int i = 1; i <= 5; ++i)
        GetState(static_cast<MGGlobalSessionState>(i));
}

// Global sessions keep plain pointers to these objects, so none may use its state after this. The
// cleared slots let GetState build new objects later.
void CMGGlobalSessionState::DeleteStates()
{
    for (CMGGlobalSessionState*& state : g_States) {
        delete state;
        state = nullptr;
    }
}

const char* CMGGlobalSessionState::Name() const
{
    switch (m_State) {
    case S::ActiveSendRecv:
        return "CMGGlobalSessionActiveSendRecvState";
    case S::ActiveRecv:
        return "CMGGlobalSessionActiveRecvState";
    case S::InactiveEnding:
        return "CMGGlobalSessionInactiveEndingState";
    case S::Inactive:
        return "CMGGlobalSessionInactiveState";
    case S::Done:
        break;
    }
    return "CMGGlobalSessionDoneState";
}

DSRESULT CMGGlobalSessionState::ReceiveMSG(CMGGlobalSession* gs, CMessage*& msg)
{
    // Returns success with msg untouched, so the message is still in the caller's slot.
    if (m_State == S::InactiveEnding || m_State == S::Done)
        return 0;
    return gs->PrvReceiveMSG(msg);
}

DSRESULT CMGGlobalSessionState::RetrieveMSG(CMGGlobalSession* gs, CByteArray*& header, CByteArray*& cargo,
                                            unsigned long& wait)
{
    if (m_State == S::Done) {
        CORVANE_ASSERT(header == nullptr && cargo == nullptr, kFile, __LINE__);
        return 0;
    }
    return gs->PrvRetrieveMSG(header, cargo, wait);
}

DSRESULT CMGGlobalSessionState::ClientStartSession(CMGGlobalSession* gs, CFWPlugInInterface* plugIn,
                                                   CMGSessionCoupler*& coupler)
{
    if (m_State == S::ActiveSendRecv)
        return gs->PrvClientStartSession(plugIn, coupler);
    // Empties the slot so that a refused caller is not left with an old coupler.
    coupler = nullptr;
    return DSREPORT(kFile, __LINE__, SESSION_INVALIDFORSTATE);
}

DSRESULT CMGGlobalSessionState::ClientEndSession(CMGGlobalSession* gs, CMGSessionCoupler*& coupler,
                                                 CMGOutputStream** stream)
{
    return gs->PrvClientEndSession(coupler, stream);
}

DSRESULT CMGGlobalSessionState::ClientEndGlobalSession(CMGGlobalSession* gs, CMGSessionCoupler** coupler,
                                                       CMGOutputStream** stream, DSRETURN code)
{
    if (m_State != S::ActiveSendRecv)
        return DSREPORT(kFile, __LINE__, GLOBALSESSION_ALREADYENDED);
    // Keeps gs alive to the end of this method, even if ending its sessions drops other
    // references.
    CRefPtr<CMGGlobalSession> hold = gs;
    gs->SetState(S::InactiveEnding);
    // The last session is ended while the state is still InactiveEnding, before EndAllSessions
    // reaches the others. An error returns at once and leaves the state reached so far.
    if (coupler != nullptr && *coupler != nullptr) {
        gs->SetLastSession(*coupler);
        DSRESULT result = gs->EndSession(*coupler, stream);
        if (result != 0)
            return result;
    }
    gs->SetState(S::Inactive);
    DSRESULT result = gs->EndAllSessions(code);
    if (result != 0)
        return result;
    // These codes go on to Done at once; with any other code the session stays Inactive here and
    // UpdateState follows.
    for (DSRETURN now : kEndNowCodes)
        if (code == now)
            gs->SetState(S::Done);
    gs->UpdateState();
    return 0;
}

void CMGGlobalSessionState::UpdateState(CMGGlobalSession* gs)
{
    switch (m_State) {
    case S::ActiveSendRecv:
    case S::ActiveRecv:
        gs->CheckExpire();
        break;
    case S::InactiveEnding:
    case S::Inactive:
        gs->WindDown();
        break;
    case S::Done:
        break;
    }
}

DSRESULT CMGGlobalSessionState::ServerEndGlobalSession(CMGGlobalSession* gs, DSRETURN code)
{
    if (m_State != S::ActiveSendRecv && m_State != S::ActiveRecv)
        return 0;
    // Set before leaving the active states, because ShouldSendEnd would otherwise return true once
    // Inactive and an end would be owed to the gateway that has just sent one.
    gs->SetEndSent();
    gs->SetState(S::Inactive);
    return gs->Framework()->GlobalSessionEnded(gs, code);
}

DSRESULT CMGGlobalSessionState::PrepareServerEndGlobalSession(CMGGlobalSession* gs)
{
    if (m_State != S::ActiveSendRecv) {
        gs->Log("Server end of an ended global session ignored", 0);
        return 0;
    }
    gs->SetEndSent();
    // ActiveRecv refuses new client sessions but still passes messages both ways.
    gs->SetState(S::ActiveRecv);
    return 0;
}

void CMGGlobalSessionState::Enter(CMGGlobalSession* gs)
{
    CStringBuffer<char> text;
    text.Append(Name());
    text.Append("::Enter");
    gs->Log(text.GetPointer(), 2);
    if (m_State == S::Done)
        gs->FinalCleanUp();
}

void CMGGlobalSessionState::Leave(CMGGlobalSession* gs)
{
    CStringBuffer<char> text;
    text.Append(Name());
    text.Append("::Leave");
    gs->Log(text.GetPointer(), 2);
}

// Moves one stage per call: an active session needs two calls, first to Inactive, then to Done.
void CMGGlobalSessionState::Done(CMGGlobalSession* gs)
{
    switch (m_State) {
    case S::ActiveSendRecv:
    case S::ActiveRecv:
    case S::InactiveEnding:
        gs->SetState(S::Inactive);
        break;
    case S::Inactive:
        gs->SetState(S::Done);
        break;
    case S::Done:
        break;
    }
}

bool CMGGlobalSessionState::ShouldSendEnd(CMGGlobalSession* gs)
{
    if (m_State == S::ActiveSendRecv || m_State == S::ActiveRecv)
        return false;
    return !gs->IsEndSent();
}
