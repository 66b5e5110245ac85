/*
 * Decides what a session does with a message, a stream or an end, depending on how far its own end
 * has come. PrepareServerEndSession takes a session from normal life to ActiveRecv; a client end
 * takes it through InactiveEnding to Inactive, and MGEndSession takes an active one straight
 * there. From Inactive it reaches Done once nothing outbound is left, or when it expires. The
 * state objects are shared and hold nothing about a session, so each step works on the session
 * passed in.
 */
#include "MGSessionState.h"

#include <stdio.h>

#include "Assert.h"
#include "MGSession.h"

namespace {

const char kFile[] = "client_common/MobileGateway/Framework/MGSessionState";

// Ends that ask the gateway for no clear-session: it cleared the session
// itself, or the plug-in left and its sessions go with it.
const DSRETURN kSessionAlreadyCleared = 0x1E03;
const DSRETURN kPlugInLeft = 0x0D09;
// Not one of the codes that DiscardAndClear lets pass, so an expired session is cleared at the
// gateway too.
const DSRETURN kSessionExpired = 0x1107;

}  // namespace

CMGSessionActiveSendRecvState* CMGSessionActiveSendRecvState::m_Singleton = nullptr;
CMGSessionActiveRecvState* CMGSessionActiveRecvState::m_Singleton = nullptr;
CMGSessionInactiveEndingState* CMGSessionInactiveEndingState::m_Singleton = nullptr;
CMGSessionInactiveState* CMGSessionInactiveState::m_Singleton = nullptr;
CMGSessionDoneState* CMGSessionDoneState::m_Singleton = nullptr;

namespace {

template <class State>
CMGSessionState* Singleton()
{
    if (State::m_Singleton == nullptr)
        State::m_Singleton = new State();
    return State::m_Singleton;
}

template <class State>
void DeleteSingleton()
{
    delete State::m_Singleton;
    // Without the reset, the next GetState would hand out the deleted object.
    State::m_Singleton = nullptr;
}

}  // namespace

CMGSessionState* CMGSessionState::GetState(MGSessionState state)
{
    switch (state) {
    case MGSessionState::ActiveSendRecv:
        return Singleton<CMGSessionActiveSendRecvState>();
    case MGSessionState::ActiveRecv:
        return Singleton<CMGSessionActiveRecvState>();
    case MGSessionState::InactiveEnding:
        return Singleton<CMGSessionInactiveEndingState>();
    case MGSessionState::Inactive:
        return Singleton<CMGSessionInactiveState>();
    case MGSessionState::Done:
        return Singleton<CMGSessionDoneState>();
    }
    // Reached only by a value outside the enum, such as a cast 0 or 6; if the assertion lets
    // execution go on, the caller gets null.
    CORVANE_ASSERT(!"session state out of range", kFile, __LINE__);
    return nullptr;
}

void CMGSessionState::CreateStates()
{
    // Depends on the enum running from 1 to 5 without a gap. A new state needs this bound raised,
    // a case in GetState and a line in DeleteStates.
    for (int state = 1; state <= 5; ++state)
        GetState(static_cast<MGSessionState>(state));
}

void CMGSessionState::DeleteStates()
{
    DeleteSingleton<CMGSessionActiveSendRecvState>();
    DeleteSingleton<CMGSessionActiveRecvState>();
    DeleteSingleton<CMGSessionInactiveEndingState>();
    DeleteSingleton<CMGSessionInactiveState>();
    DeleteSingleton<CMGSessionDoneState>();
}

// Defaults shared by the states.

void CMGSessionState::SessionExpired(CMGSession* session)
{
    // Goes through the session, so that its present state decides: an active one ends the session
    // and tells the plug-in, while InactiveEnding only discards and clears.
    session->MGEndSession(kSessionExpired);
}

DSRESULT CMGSessionState::ProcessServerEndSession(CMGSession* session, DSRETURN code)
{
    return DiscardAndClear(session, code);
}

DSRESULT CMGSessionState::DiscardAndClear(CMGSession* session, DSRETURN code)
{
    // These codes return before anything is changed: the queues are not touched and the end is not
    // marked as sent.
    if (code == kSessionAlreadyCleared || code == kPlugInLeft)
        return 0;
    session->ClearQueues();
    CMGOwningGlobalSession* globalSession = session->GetGlobalSession();
    globalSession->GetFramework()->SendClearSession(globalSession->GetGID(), session->GetServiceID(),
                                                    session->GetSessionID());
    // InactiveEnding and Done look at this mark in ShouldSendEnd; once it is set they ask for no
    // further end.
    session->SetEndSent();
    return 0;
}

// Clears first, then records the reason, moves to Inactive and lets that state look at the
// outbound queue, so a session with nothing left to send is already Done when the plug-in is told.
// Only the result of telling the plug-in is returned.
DSRESULT CMGSessionState::ActiveEnd(CMGSession* session, DSRETURN code)
{
    DiscardAndClear(session, code);
    // Ten characters of text, at most eleven for a 32-bit int and the terminator make 22, which
    // fits. Code 0x1107 is logged as MGEndSess:4359.
    char text[48];
    snprintf(text, sizeof text, "MGEndSess:%d", static_cast<int>(code));
    session->Log(text, 0);
    session->SetReasonForEnd(code);
    session->SetState(MGSessionState::Inactive);
    session->UpdateState();
    return session->TellPlugInEnded(code);
}

// A client end that comes late or twice is no error: it is logged at the given level and answered
// with success.
DSRESULT CMGSessionState::AlreadyEnded(CMGSession* session, int32_t level)
{
    session->Log("Session already ended", level);
    return 0;
}

// ActiveSendRecv: the session's normal life.

void CMGSessionActiveSendRecvState::Enter(CMGSession* session)
{
    session->Log("CMGSessionActiveSendRecvState Enter", 2);
}

void CMGSessionActiveSendRecvState::Leave(CMGSession* session)
{
    session->Log("CMGSessionActiveSendRecvState Leave", 2);
}

DSRESULT CMGSessionActiveSendRecvState::ReceiveMSG(CMGSession* session, CMessage*& msg)
{
    return session->PrvReceiveMSG(msg);
}

DSRESULT CMGSessionActiveSendRecvState::StartOutputStream(CMGSession* session, CMGOutputStream*& stream,
                                                          CommSvrCompression compression, bool numbered)
{
    return session->PrvStartOutputStream(stream, compression, numbered);
}

DSRESULT CMGSessionActiveSendRecvState::EndOutputStream(CMGSession* session, CMGOutputStream*& stream)
{
    // The flag is true here and in InactiveEnding, where the client's last data may still go out,
    // and false in the other three states.
    return session->CloseOutputStream(stream, true);
}

void CMGSessionActiveSendRecvState::UpdateState(CMGSession* session)
{
    session->PrvCheckExpire();
}

DSRESULT CMGSessionActiveSendRecvState::MGEndSession(CMGSession* session, DSRETURN code)
{
    return ActiveEnd(session, code);
}

// Switches to InactiveEnding before closing the stream, because ShouldSendEnd is false in this
// state and true there until the end is sent; in the other order the last chunk would go without
// the end. With no stream the session passes straight on to Inactive, and an unsent end is left to
// Done.
DSRESULT CMGSessionActiveSendRecvState::ClientEndSession(CMGSession* session, CMGOutputStream** stream)
{
    session->SetState(MGSessionState::InactiveEnding);
    if (stream != nullptr) {
        // Answered by InactiveEnding: the last chunk goes, carrying the end.
        DSRESULT result = session->EndOutputStream(*stream);
        if (result != 0)
            return result;
    }
    session->SetState(MGSessionState::Inactive);
    // Inactive's UpdateState moves on to Done if nothing is outbound; otherwise the session waits
    // for a later update.
    session->UpdateState();
    return 0;
}

void CMGSessionActiveSendRecvState::Done(CMGSession* session)
{
    // Not directly to Done: messages still queued can be acknowledged first. A second call, or an
    // update with nothing outbound, finishes the session.
    session->SetState(MGSessionState::Inactive);
}

DSRESULT CMGSessionActiveSendRecvState::PrepareServerEndSession(CMGSession* session)
{
    // With the end marked as sent, ShouldSendEnd stays false in the later states, so the client
    // does not answer with an end of its own.
    session->SetEndSent();
    session->SetState(MGSessionState::ActiveRecv);
    return 0;
}

DSRESULT CMGSessionActiveSendRecvState::ProcessServerEndSession(CMGSession* session, DSRETURN code)
{
    return session->PrvProcessServerEndSession(code);
}

// ActiveRecv: the server has ended the session; what it still sends is
// delivered.

void CMGSessionActiveRecvState::Enter(CMGSession* session)
{
    session->Log("CMGSessionActiveRecvState Enter", 2);
}

void CMGSessionActiveRecvState::Leave(CMGSession* session)
{
    session->Log("CMGSessionActiveRecvState Leave", 2);
}

DSRESULT CMGSessionActiveRecvState::ReceiveMSG(CMGSession* session, CMessage*& msg)
{
    return session->PrvReceiveMSG(msg);
}

DSRESULT CMGSessionActiveRecvState::StartOutputStream(CMGSession*, CMGOutputStream*& stream, CommSvrCompression,
                                                      bool)
{
    // The slot is emptied as well, so a caller that overlooks the error finds no stream in it.
    stream = nullptr;
    return DSREPORT(kFile, __LINE__, SESSION_INVALIDFORSTATE);
}

DSRESULT CMGSessionActiveRecvState::EndOutputStream(CMGSession* session, CMGOutputStream*& stream)
{
    return session->CloseOutputStream(stream, false);
}

void CMGSessionActiveRecvState::UpdateState(CMGSession* session)
{
    session->PrvCheckExpire();
}

DSRESULT CMGSessionActiveRecvState::MGEndSession(CMGSession* session, DSRETURN code)
{
    return ActiveEnd(session, code);
}

DSRESULT CMGSessionActiveRecvState::ClientEndSession(CMGSession* session, CMGOutputStream**)
{
    return AlreadyEnded(session, 1);
}

void CMGSessionActiveRecvState::Done(CMGSession* session)
{
    session->SetState(MGSessionState::Inactive);
}

DSRESULT CMGSessionActiveRecvState::ProcessServerEndSession(CMGSession* session, DSRETURN code)
{
    return session->PrvProcessServerEndSession(code);
}

// InactiveEnding: the client's end is on its way out with the last chunk.

void CMGSessionInactiveEndingState::Enter(CMGSession* session)
{
    session->Log("CMGSessionInactiveEndingState Enter", 2);
}

void CMGSessionInactiveEndingState::Leave(CMGSession* session)
{
    session->Log("CMGSessionInactiveEndingState Leave", 2);
}

DSRESULT CMGSessionInactiveEndingState::ReceiveMSG(CMGSession*, CMessage*&)
{
    // Success with msg left as it was: the pointer still being set tells the caller that the
    // message was not taken.
    return 0;
}

DSRESULT CMGSessionInactiveEndingState::StartOutputStream(CMGSession*, CMGOutputStream*& stream,
                                                          CommSvrCompression, bool)
{
    stream = nullptr;
    return DSREPORT(kFile, __LINE__, SESSION_INVALIDFORSTATE);
}

DSRESULT CMGSessionInactiveEndingState::EndOutputStream(CMGSession* session, CMGOutputStream*& stream)
{
    return session->CloseOutputStream(stream, true);
}

DSRESULT CMGSessionInactiveEndingState::MGEndSession(CMGSession* session, DSRETURN code)
{
    // Unlike an end in an active state, this neither changes the state nor tells the plug-in.
    return DiscardAndClear(session, code);
}

DSRESULT CMGSessionInactiveEndingState::ClientEndSession(CMGSession* session, CMGOutputStream**)
{
    return AlreadyEnded(session, 1);
}

void CMGSessionInactiveEndingState::Done(CMGSession* session)
{
    session->SetState(MGSessionState::Inactive);
}

bool CMGSessionInactiveEndingState::ShouldSendEnd(CMGSession* session)
{
    return !session->IsEndSent();
}

// Inactive: the session waits for its queued messages to be acknowledged.

void CMGSessionInactiveState::Enter(CMGSession* session)
{
    session->Log("CMGSessionInactiveState Enter", 2);
}

void CMGSessionInactiveState::Leave(CMGSession* session)
{
    session->Log("CMGSessionInactiveState Leave", 2);
}

DSRESULT CMGSessionInactiveState::ReceiveMSG(CMGSession*, CMessage*&)
{
    return 0;
}

DSRESULT CMGSessionInactiveState::StartOutputStream(CMGSession*, CMGOutputStream*& stream, CommSvrCompression,
                                                    bool)
{
    stream = nullptr;
    return DSREPORT(kFile, __LINE__, SESSION_INVALIDFORSTATE);
}

DSRESULT CMGSessionInactiveState::EndOutputStream(CMGSession* session, CMGOutputStream*& stream)
{
    return session->CloseOutputStream(stream, false);
}

void CMGSessionInactiveState::UpdateState(CMGSession* session)
{
    if (!session->HasOutbound())
        session->Done();
}

DSRESULT CMGSessionInactiveState::MGEndSession(CMGSession* session, DSRETURN code)
{
    // The session stays in Inactive; once the queues are emptied, the next UpdateState finds
    // nothing outbound and finishes it.
    return DiscardAndClear(session, code);
}

DSRESULT CMGSessionInactiveState::ClientEndSession(CMGSession* session, CMGOutputStream**)
{
    return AlreadyEnded(session, 2);
}

void CMGSessionInactiveState::Done(CMGSession* session)
{
    session->SetState(MGSessionState::Done);
}

void CMGSessionInactiveState::SessionExpired(CMGSession* session)
{
    // Gives up waiting for acknowledgements. The default would call MGEndSession, which leaves an
    // inactive session in its state.
    session->Done();
}

// Done: final; the global session drops the session.

void CMGSessionDoneState::Enter(CMGSession* session)
{
    session->Log("CMGSessionDoneState Enter", 2);
    // Last chance to send the end. A client end without a stream closed no chunk that could carry
    // it, so ShouldSendEnd is still true here unless the end was marked as sent on the way.
    session->EndIfOwed();
}

void CMGSessionDoneState::Leave(CMGSession* session)
{
    session->Log("CMGSessionDoneState Leave", 2);
}

DSRESULT CMGSessionDoneState::ReceiveMSG(CMGSession*, CMessage*&)
{
    return 0;
}

DSRESULT CMGSessionDoneState::StartOutputStream(CMGSession*, CMGOutputStream*& stream, CommSvrCompression, bool)
{
    stream = nullptr;
    return DSREPORT(kFile, __LINE__, SESSION_INVALIDFORSTATE);
}

DSRESULT CMGSessionDoneState::EndOutputStream(CMGSession* session, CMGOutputStream*& stream)
{
    return session->CloseOutputStream(stream, false);
}

DSRESULT CMGSessionDoneState::MGEndSession(CMGSession* session, DSRETURN code)
{
    return DiscardAndClear(session, code);
}

DSRESULT CMGSessionDoneState::ClientEndSession(CMGSession* session, CMGOutputStream**)
{
    return AlreadyEnded(session, 1);
}

bool CMGSessionDoneState::ShouldSendEnd(CMGSession* session)
{
    return !session->IsEndSent();
}
