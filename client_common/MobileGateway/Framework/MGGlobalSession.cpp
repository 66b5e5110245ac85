/*
 * Keeps the sessions of one global session and takes them from their start through their messages
 * to their end. m_Sessions holds the open ones, m_Placeholders those named by the gateway before
 * their BEGIN_SESSION, and m_FWSessions those in the hands of plug-ins, so one session can stand
 * in two stores. PrvReceiveMSG passes an inbound message to its session, ProcessMSG works it off
 * later, and PrvRetrieveMSG fetches outbound ones. A state object decides how starts, ends and
 * updates are carried out, and a repeating timer calls UpdateState. Sessions are handed to
 * plug-ins only once Activate has run.
 */
#include "MGGlobalSession.h"

#include <stdio.h>

#include <algorithm>

#include "Assert.h"
#include "FWLogger.h"
#include "FWPlugInInterface.h"
#include "MGPlugIn.h"
#include "MessageSystem.h"
#include "PlatformClock.h"
#include "StringBuffer.h"
#include "Time.h"

namespace {

const char kFile[] = "client_common/MobileGateway/Framework/MGGlobalSession";

const DSRETURN kReconnectError = 0x1414;
const DSRETURN kExpired = 0x1E04;
// EndGlobalSessionRequest ignores this code until m_TrafficSeen is set.
const DSRETURN kIdleEnd = 0x2102;

// Odd ids are drawn here by NextClientSessionID, which steps by 2 from 1; even ids belong to
// sessions the gateway begins.
bool IsClientInit(SessionID id)
{
    return (id & 1) != 0;
}

// The stores take the address of a key as the key itself, so it must outlive the call. The
// non-const reference keeps a temporary from being passed.
unsigned long KeyOf(CMGSessionID& key)
{
    return reinterpret_cast<unsigned long>(&key);
}

}  // namespace

CMGGlobalSession::CMGGlobalSession(CMGGlobalSessionFramework* framework, const CMGString<char>* gid)
    : CObserver("MGGlobalSession"), m_State(nullptr), m_Framework(framework)
{
    if (gid != nullptr)
        m_GID = new CMGString<char>(*gid);
    // Both stamps start equal, which CheckExpire reads as no local activity since the last
    // traffic, so an untouched global session sends no keepalive.
    m_LastActivity = CPlatformClock::MonotonicSeconds();
    m_LastTraffic = m_LastActivity;
    SetState(State::ActiveSendRecv);
    ArmTimer();
}

CMGGlobalSession::~CMGGlobalSession()
{
    // Comes first because the end message still needs m_GID and the state object.
    EndIfOwed();
    // A session may log as it goes, with this global session's GID: the
    // sessions go first.
    m_LastSession = nullptr;
    m_FWSessions.RemoveAll();
    m_Sessions.RemoveAll();
    m_Placeholders.RemoveAll();
    delete m_GID;
    m_GID = nullptr;
}

// Setting the current state again does nothing, so Leave and Enter run only on a real change.
// m_State is switched before Enter, which therefore already sees the new state.
void CMGGlobalSession::SetState(State state)
{
    if (m_State != nullptr && m_State->GetState() == state)
        return;
    if (m_State != nullptr)
        m_State->Leave(this);
    m_State = CMGGlobalSessionState::GetState(state);
    m_State->Enter(this);
}

// Gives 0 for a match and 1 for anything else; the result says nothing about order.
int CMGGlobalSession::Compare(unsigned long key)
{
    const CMGString<char>* gid = reinterpret_cast<const CMGString<char>*>(key);
    return CMGString<char>::EqualsOptional(m_GID, gid) ? 0 : 1;
}

// Moves only m_LastActivity. The gap this opens to m_LastTraffic is what makes CheckExpire send a
// keepalive.
void CMGGlobalSession::Touch()
{
    m_LastActivity = CPlatformClock::MonotonicSeconds();
}

void CMGGlobalSession::StampTraffic()
{
    m_LastActivity = CPlatformClock::MonotonicSeconds();
    m_LastTraffic = m_LastActivity;
}

void CMGGlobalSession::Log(const char* text, int32_t level)
{
    if (text == nullptr || CFWLogger::GetLoggingLevel() < level)
        return;
    CStringBuffer<char> line;
    line.Append(text);
    line.Append(" GlobalSession(");
    if (m_GID != nullptr)
        line.AppendString(m_GID);
    line.Append(")");
    m_Framework->LogGlobalSession(line.GetPointer(), level);
}

void CMGGlobalSession::SetReason(int32_t reason)
{
    m_Reason = reason;
    // Such a global session counts as having seen traffic from the outset, so an idle end is
    // carried out instead of ignored.
    if (reason == REASON_DIRECTPUSH)
        m_TrafficSeen = true;
}

// Hands the sessions that opened before activation to their plug-ins. A refusal does not stop the
// rest; the first error is returned at the end.
DSRESULT CMGGlobalSession::Activate(bool alreadyKnown)
{
    if (alreadyKnown)
        m_BeginOwed = false;
    // Has to be set before the loop, because ActivateFWSession asserts it.
    m_Activated = true;
    DSRESULT first = 0;
    for (uint32_t i = m_Sessions.GetCount(); i-- > 0;) {
        CRefPtr<CMGSession> session;
        m_Sessions.GetAt(i, session);
        if (!session)
            continue;
        DSRESULT result = ActivateFWSession(session.Get(), nullptr);
        if (result != 0 && first == 0)
            first = result;
    }
    return first;
}

// Session ids and stores.

DSRESULT CMGGlobalSession::NextClientSessionID(SessionID& id)
{
    // A session opened under the id of one still open here would be taken
    // by the gateway for the open one, and its answer would never come. So
    // the counter goes past every id a session of this global session
    // holds, in any store and of any service, the gateway's own included.
    std::vector<bool> held(kClientSessionIDs, false);
    CMGSessionStore* stores[] = {&m_Sessions, &m_Placeholders, &m_FWSessions};
    for (CMGSessionStore* store : stores) {
        for (uint32_t i = 0; i < store->GetCount(); ++i) {
            CRefPtr<CMGSession> session;
            store->GetAt(i, session);
            const SessionID used = session ? session->GetSessionID() : 0;
            if (IsClientInit(used) && used <= kMaxClientSessionID)
                held[used / 2] = true;
        }
    }
    for (uint32_t tried = 0; tried < kClientSessionIDs; ++tried) {
        // With ids 1 and 3 held and the counter at 1, the first step reaches 3, which is taken,
        // and the second gives 5. Past kMaxClientSessionID the count starts over at 1, and the
        // number of tries is limited so that a full table ends in an error and not in an endless
        // loop.
        m_ClientSessionCounter += 2;
        if (m_ClientSessionCounter > static_cast<int32_t>(kMaxClientSessionID))
            m_ClientSessionCounter = 1;
        if (!held[static_cast<uint32_t>(m_ClientSessionCounter) / 2]) {
            id = static_cast<SessionID>(m_ClientSessionCounter);
            return 0;
        }
    }
    Log("Every client session id is held by an open session", 0);
    return DSREPORT(kFile, __LINE__, SESSION_COULDNOTSTART);
}

bool CMGGlobalSession::IsDead(SessionID sessionId, MGServiceID serviceId) const
{
    for (const CMGSessionID& dead : m_Dead)
        if (dead.m_SessionID == sessionId && dead.m_ServiceID == serviceId)
            return true;
    return false;
}

void CMGGlobalSession::RememberDead(SessionID sessionId, MGServiceID serviceId)
{
    // Keeps one entry per pair, so the single erase in CreateSession is enough to forget it.
    if (IsDead(sessionId, serviceId))
        return;
    // The gateway may end sessions without limit over a long exchange; the
    // oldest ended ones are the least likely to be named again.
    if (m_Dead.size() >= kMaxDeadSessions)
        m_Dead.erase(m_Dead.begin());
    m_Dead.push_back(CMGSessionID{sessionId, serviceId});
}

// session must come in null and is set only on success. For a client start the id must be
// unspecified and is drawn here; otherwise it is the gateway's and must be given.
DSRESULT CMGGlobalSession::CreateSession(CMGSessionStore& store, MGServiceID serviceId, SessionID sessionId,
                                         bool clientStarted, CRefPtr<CMGSession>& session)
{
    CORVANE_ASSERT(!session, kFile, __LINE__);
    CRefPtr<CMGPlugIn> plugIn;
    DSRESULT result = m_Framework->GetRegisteredPlugIn(serviceId, plugIn);
    if (result != 0)
        return result;
    if (!plugIn)
        return DSREPORT(kFile, __LINE__, SERVICE_APPNOTFOUND);
    if (clientStarted) {
        CORVANE_ASSERT(sessionId == CMGSession::UNSPECIFIED_SESSIONID, kFile, __LINE__);
        result = NextClientSessionID(sessionId);
        if (result != 0)
            return result;
        // The counter wraps, so an id that ended earlier can come round again. Left in m_Dead, it
        // would make PrvReceiveMSG answer the new session's messages with a clear.
        for (auto it = m_Dead.begin(); it != m_Dead.end(); ++it) {
            if (it->m_SessionID == sessionId && it->m_ServiceID == serviceId) {
                m_Dead.erase(it);
                Log("Removed dead session", 0);
                break;
            }
        }
    } else {
        CORVANE_ASSERT(sessionId != CMGSession::UNSPECIFIED_SESSIONID, kFile, __LINE__);
    }
    CRefPtr<CMGSession> made = new CMGSession(this, sessionId, plugIn.Get(), m_Framework);
    // A session that fails to initialise is dropped here and never enters a store.
    result = made->Init();
    if (result != 0)
        return result;
    store.Add(made);
    session = made;
    return 0;
}

// The session must be in the store. Callers that use it afterwards need a reference of their own,
// since the one released here may be the last.
void CMGGlobalSession::RemoveSession(CMGSessionStore& store, CMGSession* session)
{
    CMGSessionID key{session->GetSessionID(), session->GetServiceID()};
    CRefPtr<CMGSession> taken;
    store.ReleaseElement(KeyOf(key), taken);
    CORVANE_ASSERT(taken.Get() == session, kFile, __LINE__);
}

// The reference keeps the session readable after it has left the store. Updating may already have
// taken it out, so Find is asked first; RemoveSession would otherwise assert.
DSRESULT CMGGlobalSession::UpdateSession(CMGSessionStore& store, CMGSession* session, bool remember)
{
    CRefPtr<CMGSession> hold = session;
    session->UpdateState();
    if (session->IsDone() && store.Find(session) >= 0) {
        RemoveSession(store, session);
        if (remember)
            RememberDead(session->GetSessionID(), session->GetServiceID());
    }
    return 0;
}

DSRESULT CMGGlobalSession::UpdateStore(CMGSessionStore& store, bool remember)
{
    for (uint32_t i = store.GetCount(); i-- > 0;) {
        // An update can remove more than its own session. If a store of 5 shrinks to 2 while index
        // 3 is handled, index 2 is skipped and the walk goes on at 1.
        if (i >= store.GetCount())
            continue;
        CRefPtr<CMGSession> session;
        store.GetAt(i, session);
        if (!session)
            continue;
        DSRESULT result = UpdateSession(store, session.Get(), remember);
        if (result != 0)
            return result;
    }
    return 0;
}

DSRESULT CMGGlobalSession::UpdateAllSessions()
{
    DSRESULT result = UpdateStore(m_Sessions, true);
    // A finished placeholder is not remembered as dead, since that would turn away a BEGIN_SESSION
    // still to come for its id.
    return result != 0 ? result : UpdateStore(m_Placeholders, false);
}

DSRESULT CMGGlobalSession::EndStore(CMGSessionStore& store, DSRETURN code)
{
    // Sweeps out the sessions already done so that they are not ended a second time; this sweep
    // records none as dead, while those ended below are recorded.
    UpdateStore(store, false);
    for (uint32_t i = store.GetCount(); i-- > 0;) {
        if (i >= store.GetCount())
            continue;
        CRefPtr<CMGSession> session;
        store.GetAt(i, session);
        if (!session)
            continue;
        DSRESULT result = session->MGEndSession(code);
        if (result != 0)
            return result;
        UpdateSession(store, session.Get(), true);
    }
    return 0;
}

DSRESULT CMGGlobalSession::EndAllSessions(DSRETURN code)
{
    DSRESULT result = EndStore(m_Sessions, code);
    if (result == 0)
        result = EndStore(m_Placeholders, code);
    if (result != 0)
        return result;
    return UpdateAllSessions();
}

// Without create only open sessions are found. With it, a message that overtook its BEGIN_SESSION
// gets a placeholder to wait in. A result of 0 with a null session means that none may be made,
// which PrvReceiveMSG answers with a clear.
DSRESULT CMGGlobalSession::GetSessionForApp(MGServiceID serviceId, SessionID sessionId,
                                            CRefPtr<CMGSession>& session, bool create)
{
    CORVANE_ASSERT(!session, kFile, __LINE__);
    CMGSessionID key{sessionId, serviceId};
    m_Sessions.FindElement(KeyOf(key), session);
    if (session || !create)
        return 0;
    // Odd ids are given out on this side, so no BEGIN_SESSION from the gateway would ever turn
    // such a placeholder into a session.
    if (IsClientInit(sessionId)) {
        Log("Cannot placehold client-init session", 0);
        return 0;
    }
    if (IsDead(sessionId, serviceId)) {
        Log("Received Message for Dead Session", 0);
        return 0;
    }
    m_Placeholders.FindElement(KeyOf(key), session);
    if (session)
        return 0;
    // Each placeholder holds two queues; the gateway may name any number of
    // session ids before their BEGIN_SESSION.
    if (m_Placeholders.GetCount() >= kMaxPlaceholders) {
        Log("Too many placeholder sessions", 0);
        return 0;
    }
    return CreateSession(m_Placeholders, serviceId, sessionId, false, session);
}

// Moves the same object across, so what the placeholder has already received stays with it.
// session stays null if there was none.
void CMGGlobalSession::ActivateSession(MGServiceID serviceId, SessionID sessionId, CRefPtr<CMGSession>& session)
{
    CORVANE_ASSERT(!session, kFile, __LINE__);
    CMGSessionID key{sessionId, serviceId};
    m_Placeholders.ReleaseElement(KeyOf(key), session);
    if (session)
        m_Sessions.Add(session);
}

// With a coupler the plug-in itself asked for the session and simply receives it. Without one the
// plug-in is offered the session and may refuse, in which case it is not added to m_FWSessions.
DSRESULT CMGGlobalSession::ActivateFWSession(CMGSession* session, CMGSessionCoupler** coupler)
{
    CORVANE_ASSERT(m_Activated, kFile, __LINE__);
    if (coupler != nullptr) {
        *coupler = session;
    } else {
        DSRESULT result = session->ActivateForPlugIn();
        if (result != 0)
            return result;
    }
    m_FWSessions.Add(CRefPtr<CMGSession>(session));
    return 0;
}

DSRESULT CMGGlobalSession::FindInStores(MGServiceID serviceId, SessionID sessionId, CRefPtr<CMGSession>& session)
{
    CMGSessionID key{sessionId, serviceId};
    m_Sessions.FindElement(KeyOf(key), session);
    if (!session)
        m_Placeholders.FindElement(KeyOf(key), session);
    return 0;
}

// Plug-ins' sessions.

DSRESULT CMGGlobalSession::StartSession(CFWPlugInInterface* plugIn, CMGSessionCoupler*& coupler)
{
    // Goes through the state object, so whether and how a session starts depends on the current
    // state; PrvClientStartSession does the actual work. EndSession is built the same way.
    return m_State->ClientStartSession(this, plugIn, coupler);
}

DSRESULT CMGGlobalSession::EndSession(CMGSessionCoupler*& coupler, CMGOutputStream** stream)
{
    return m_State->ClientEndSession(this, coupler, stream);
}

DSRESULT CMGGlobalSession::ReleaseSession(CMGSessionCoupler*& coupler)
{
    if (coupler == nullptr)
        return 0;
    // The key is read before the coupler is given up. Only the plug-in's hold ends here: a session
    // that is still in m_Sessions lives on.
    CMGSessionID key{coupler->GetSessionID(), static_cast<CMGSession*>(coupler)->GetServiceID()};
    coupler = nullptr;
    CRefPtr<CMGSession> taken;
    m_FWSessions.ReleaseElement(KeyOf(key), taken);
    return 0;
}

DSRESULT CMGGlobalSession::PrvClientStartSession(CFWPlugInInterface* plugIn, CMGSessionCoupler*& coupler)
{
    CORVANE_ASSERT(m_Activated, kFile, __LINE__);
    coupler = nullptr;
    CRefPtr<CMGSession> session;
    DSRESULT result =
        CreateSession(m_Sessions, plugIn->GetServiceID(), CMGSession::UNSPECIFIED_SESSIONID, true, session);
    if (result != 0)
        return result;
    result = ActivateFWSession(session.Get(), &coupler);
    // The session was already added to m_Sessions, so a failed hand-over has to take it out again.
    if (result != 0) {
        coupler = nullptr;
        RemoveSession(m_Sessions, session.Get());
    }
    return result;
}

DSRESULT CMGGlobalSession::PrvClientEndSession(CMGSessionCoupler*& coupler, CMGOutputStream** stream)
{
    CORVANE_ASSERT(coupler != nullptr, kFile, __LINE__);
    CMGSessionID key{coupler->GetSessionID(), static_cast<CMGSession*>(coupler)->GetServiceID()};
    CRefPtr<CMGSession> session;
    m_FWSessions.FindElement(KeyOf(key), session);
    if (!session) {
        coupler = nullptr;
        return DSREPORT(kFile, __LINE__, SESSION_DOESNOTEXIST);
    }
    // The session is ended while it is still registered. Afterwards the plug-in's hold is released
    // and the coupler nulled even on failure, so the plug-in cannot use it a second time.
    DSRESULT result = session->GetState()->ClientEndSession(session.Get(), stream);
    CRefPtr<CMGSession> taken;
    m_FWSessions.ReleaseElement(KeyOf(key), taken);
    coupler = nullptr;
    if (result != 0)
        return result;
    UpdateState();
    return 0;
}

// Drops the sessions without ending them and leaves m_Sessions alone; EndPlugInSessions is the one
// that ends them in all three stores.
void CMGGlobalSession::RemovePlugInSessions(MGServiceID serviceId)
{
    CMGSessionStore* stores[] = {&m_FWSessions, &m_Placeholders};
    for (CMGSessionStore* store : stores) {
        for (uint32_t i = store->GetCount(); i-- > 0;) {
            CRefPtr<CMGSession> session;
            store->GetAt(i, session);
            if (session && session->GetServiceID() == serviceId)
                store->RemoveAt(i);
        }
    }
}

void CMGGlobalSession::EndPlugInSessions(MGServiceID serviceId, DSRETURN code)
{
    CMGSessionStore* stores[] = {&m_FWSessions, &m_Sessions, &m_Placeholders};
    for (CMGSessionStore* store : stores) {
        for (uint32_t i = store->GetCount(); i-- > 0;) {
            if (i >= store->GetCount())
                continue;
            CRefPtr<CMGSession> session;
            store->GetAt(i, session);
            if (!session || session->GetServiceID() != serviceId)
                continue;
            session->MGEndSession(code);
            // Takes a finished session out of the store being walked only; the same session in
            // another store is met again when that store's turn comes.
            UpdateSession(*store, session.Get(), true);
        }
    }
}

// Lifecycle.

void CMGGlobalSession::UpdateState()
{
    // The state's update may lead to the last outside reference being dropped. The sessions are
    // updated first, so that the state judges by stores already rid of finished ones.
    CRefPtr<CMGGlobalSession> hold = this;
    UpdateAllSessions();
    m_State->UpdateState(this);
}

// With a timeout of 300 seconds and a lead of 60, more than 300 seconds without activity ends the
// global session, and more than 240 seconds without traffic sends a keepalive, provided there was
// activity since.
void CMGGlobalSession::CheckExpire()
{
    const int64_t now = CPlatformClock::MonotonicSeconds();
    if (m_LastActivity + m_Timeout < now) {
        Log("GlobalSess expired", 0);
        EndGlobalSessionRequest(kExpired);
        return;
    }
    // Nothing was touched since the last traffic, so no keepalive prolongs the global session and
    // it is left to run out.
    if (m_LastTraffic == m_LastActivity)
        return;
    if (m_LastTraffic + m_Timeout - static_cast<int64_t>(kKeepAliveLead) < now) {
        m_Framework->SendKeepAlive(this, nullptr, kNoServiceID);
        // The keepalive counts as traffic and makes both stamps equal again, so a further one
        // needs a new Touch.
        StampTraffic();
    }
}

DSRESULT CMGGlobalSession::EndGlobalSessionRequest(DSRETURN code)
{
    CRefPtr<CMGGlobalSession> hold = this;
    char text[64];
    // An idle end before any traffic is turned down; the global session stays open and is only
    // updated.
    if (code == kIdleEnd && !m_TrafficSeen) {
        snprintf(text, sizeof text, "MGEndGlobalSessionRequest:%d-ignored", static_cast<int>(code));
        Log(text, 0);
        UpdateState();
        return 0;
    }
    snprintf(text, sizeof text, "MGEndGlobalSessionRequest:%d", static_cast<int>(code));
    Log(text, 0);
    // The state changes before the sessions are ended, so whatever their ending calls back into
    // already finds the global session inactive. The framework is told only after the sessions
    // have been dealt with.
    SetState(State::Inactive);
    if (m_Framework->ClearGlobalSession(this) == 0)
        m_EndSent = true;
    EndAllSessions(code);
    m_Framework->GlobalSessionEnded(this, code);
    UpdateState();
    return 0;
}

void CMGGlobalSession::EndIfOwed()
{
    // m_State is null until the constructor's first SetState, so the pointer is tested before the
    // state is asked.
    if (m_State == nullptr || !m_State->ShouldSendEnd(this))
        return;
    m_Framework->SendEndGlobalSession(this);
    m_Framework->FlushStatuses();
}

// Moves one stage further as conditions allow and is meant to be called repeatedly: first the open
// sessions and placeholders must be gone, then an owed end is queued, then anything pending under
// this GID must have left.
void CMGGlobalSession::WindDown()
{
    if (m_Sessions.GetCount() > 0 || m_Placeholders.GetCount() > 0)
        return;
    if (m_State->ShouldSendEnd(this))
        EndIfOwed();
    // An end queued just above bears this GID, so while it waits the call stops here and Done is
    // left to a later one.
    if (m_Framework->HasPendingForGlobalSession(m_GID))
        return;
    m_State->Done(this);
}

void CMGGlobalSession::FinalCleanUp()
{
    EndIfOwed();
    // Placeholders are simply dropped: at this point they are no longer ended one by one.
    while (m_Placeholders.GetCount() > 0)
        m_Placeholders.RemoveAt(m_Placeholders.GetCount() - 1);
    StopTimer();
}

// The alarm is set anew after each notice. Without a time service none is set, and UpdateState
// then runs only when other code calls it.
void CMGGlobalSession::ArmTimer()
{
    if (CTime::GetInstance() != nullptr)
        CTime::GetInstance()->SetAlarm(this, kTimerSeconds, kTimerId);
}

void CMGGlobalSession::StopTimer()
{
    if (CTime::GetInstance() != nullptr)
        CTime::GetInstance()->RemoveTimeObserver(this, kTimerId);
}

void CMGGlobalSession::Update(CObservable*, unsigned long, observer_identity type, unsigned long additionalData)
{
    if (type != OBSERVER_TIME)
        return;
    const CTimeNotification* notice = reinterpret_cast<const CTimeNotification*>(additionalData);
    // The notice comes from the time service; a malformed one is dropped
    // rather than trusted.
    if (notice == nullptr || notice->m_Data == nullptr) {
        Log("Time notice without its alarm", 0);
        return;
    }
    if (notice->m_Data->m_Data != kTimerId)
        return;
    CRefPtr<CMGGlobalSession> hold = this;
    // A notice of this type only sets the alarm again and skips the update.
    if (notice->m_Type == 1) {
        ArmTimer();
        return;
    }
    UpdateState();
    // A finished global session sets no further alarm, or the time service would go on calling it.
    if (!IsDone())
        ArmTimer();
}

// Message flow.

DSRESULT CMGGlobalSession::PrvReceiveMSG(CMessage*& msg)
{
    CRefPtr<CMGGlobalSession> hold = this;
    const CMessageHeader* header = msg->GetHeader();
    const MGServiceID serviceId = header->m_ServiceID;
    const SessionID sessionId = header->m_SessionID;
    const uint32_t flags = header->m_SequenceFlags;
    m_TrafficSeen = true;
    StampTraffic();
    // Messages for these two services are never given to a session. Once activated they lead to a
    // reconnect; before that they are ignored.
    if (serviceId == 0 || serviceId == 1)
        return m_Activated ? m_Framework->ReconnectOnError(this, kReconnectError, true) : 0;
    // A message for an ended session shows that the gateway still holds it open, so the clear is
    // sent again. The comma makes the result 0 whatever the send returns.
    if (IsDead(sessionId, serviceId))
        return m_Framework->SendClearSession(m_GID, serviceId, sessionId), 0;
    if ((flags & CMessageHeader::BEGIN_SESSION) != 0) {
        DSRESULT result = ServerStartSession(serviceId, sessionId);
        if (result != 0)
            return result;
    }
    // Begin, end and delivery run in this order, so one message may open a session, announce its
    // end and still be delivered to it. The end is only prepared here; ProcessOne carries it out
    // after the message is processed.
    if ((flags & CMessageHeader::END_SESSION) != 0) {
        CRefPtr<CMGSession> ending;
        FindInStores(serviceId, sessionId, ending);
        if (ending) {
            DSRESULT result = ending->GetState()->PrepareServerEndSession(ending.Get());
            if (result != 0)
                return result;
        }
    }
    CRefPtr<CMGSession> session;
    DSRESULT result = GetSessionForApp(serviceId, sessionId, session, true);
    if (result != 0)
        return result;
    if (session)
        return session->ReceiveMSG(msg);
    // Reached when no placeholder could be made, for a client id not open here or when there are
    // too many; the gateway is told to clear the session.
    m_Framework->SendClearSession(m_GID, serviceId, sessionId);
    return 0;
}

DSRESULT CMGGlobalSession::ServerStartSession(MGServiceID serviceId, SessionID sessionId)
{
    // The id comes from the gateway: the one that names no session is a bad
    // message, not a session to make.
    if (sessionId == CMGSession::UNSPECIFIED_SESSIONID) {
        Log("Begin of a session without a session id", 0);
        return DSREPORT(kFile, __LINE__, SESSION_DOESNOTEXIST);
    }
    CRefPtr<CMGSession> session;
    // A placeholder for this id is turned into the open session first, so messages that came early
    // are kept.
    ActivateSession(serviceId, sessionId, session);
    if (!session) {
        CMGSessionID key{sessionId, serviceId};
        m_Sessions.FindElement(KeyOf(key), session);
        if (session) {
            // A repeated begin is reported but counts as success, so that the message carrying it
            // still reaches the open session.
            DSREPORT(kFile, __LINE__, SESSION_DUPLICATE);
            return 0;
        }
        DSRESULT result = CreateSession(m_Sessions, serviceId, sessionId, false, session);
        if (result != 0)
            return result;
    }
    // Before activation the session just waits in m_Sessions, and Activate hands it to its plug-in
    // later.
    if (!m_Activated)
        return 0;
    DSRESULT result = ActivateFWSession(session.Get(), nullptr);
    if (result != 0) {
        // Its plug-in refused it: nothing of it stays, and the gateway is
        // told to clear it rather than hold it open for ever.
        RemoveSession(m_Sessions, session.Get());
        RememberDead(sessionId, serviceId);
        m_Framework->SendClearSession(m_GID, serviceId, sessionId);
    }
    return result;
}

DSRESULT CMGGlobalSession::ProcessOne(CMGSession* session, bool& endOfGlobalSession)
{
    CRefPtr<CMGSession> hold = session;
    bool endGlobal = false;
    bool endSession = false;
    DSRESULT result = session->ProcessMSG(endGlobal, endSession);
    if (result != 0)
        return result;
    // Only ever set and never cleared here, so during a walk over several sessions one request to
    // end the global session is not undone by the next session.
    if (endGlobal)
        endOfGlobalSession = true;
    if (endSession)
        return ServerEndSession(session->GetServiceID(), session->GetSessionID(), 0);
    return 0;
}

DSRESULT CMGGlobalSession::ProcessMSG(MGServiceID serviceId, SessionID sessionId, bool& endOfGlobalSession)
{
    CORVANE_ASSERT(!endOfGlobalSession, kFile, __LINE__);
    CRefPtr<CMGGlobalSession> hold = this;
    // Either unspecified id selects all open sessions. Each is processed even if an earlier one
    // failed, and the first error is returned.
    if (serviceId == kNoServiceID || sessionId == CMGSession::UNSPECIFIED_SESSIONID) {
        DSRESULT first = 0;
        for (uint32_t i = m_Sessions.GetCount(); i-- > 0;) {
            if (i >= m_Sessions.GetCount())
                continue;
            CRefPtr<CMGSession> session;
            m_Sessions.GetAt(i, session);
            if (!session)
                continue;
            DSRESULT result = ProcessOne(session.Get(), endOfGlobalSession);
            if (result != 0 && first == 0)
                first = result;
        }
        return first;
    }
    CRefPtr<CMGSession> session;
    // Processing never makes a placeholder, and a session that is not open counts as success.
    GetSessionForApp(serviceId, sessionId, session, false);
    return session ? ProcessOne(session.Get(), endOfGlobalSession) : 0;
}

void CMGGlobalSession::ResetMessageRetries()
{
    for (uint32_t i = m_Sessions.GetCount(); i-- > 0;) {
        CRefPtr<CMGSession> session;
        m_Sessions.GetAt(i, session);
        if (session)
            session->ResetOutboundRetries();
    }
}

// Ends only those sessions whose answer can no longer arrive; the others stay open. An error from
// MGEndSession stops the walk.
DSRESULT CMGGlobalSession::EndSessionsAwaitingAnswers(DSRETURN code)
{
    CRefPtr<CMGGlobalSession> hold = this;
    for (uint32_t i = m_Sessions.GetCount(); i-- > 0;) {
        if (i >= m_Sessions.GetCount())
            continue;
        CRefPtr<CMGSession> session;
        m_Sessions.GetAt(i, session);
        if (!session || !session->AwaitsAnswer())
            continue;
        session->Log("Answer lost with the connection", 0);
        DSRESULT result = session->MGEndSession(code);
        if (result != 0)
            return result;
        UpdateSession(m_Sessions, session.Get(), true);
    }
    return 0;
}

// Also ends a placeholder. A session unknown here is answered with a clear, so that the gateway
// drops it too.
DSRESULT CMGGlobalSession::ServerEndSession(MGServiceID serviceId, SessionID sessionId, DSRETURN code)
{
    CRefPtr<CMGSession> session;
    FindInStores(serviceId, sessionId, session);
    if (session)
        return session->GetState()->ProcessServerEndSession(session.Get(), code);
    m_Framework->SendClearSession(m_GID, serviceId, sessionId);
    return 0;
}

// Looks among the open sessions only; an acknowledgement for a session already gone is ignored.
DSRESULT CMGGlobalSession::AcknowledgeStatus(MGServiceID serviceId, SessionID sessionId, SequenceNum sequence)
{
    CRefPtr<CMGSession> session;
    GetSessionForApp(serviceId, sessionId, session, false);
    return session ? session->AcknowledgedOutboundMessage(sequence) : 0;
}

// Takes the session id before the service id, the reverse of its neighbours, so the arguments are
// easily swapped. An error that names no session goes to the framework, any other to the plug-in,
// which may get a null session.
DSRESULT CMGGlobalSession::ErrorStatus(SessionID sessionId, MGServiceID serviceId, DSRETURN code)
{
    if (serviceId == 0 || sessionId == CMGSession::UNSPECIFIED_SESSIONID)
        return m_Framework->ReportGlobalSessionError(this, code);
    CRefPtr<CMGPlugIn> plugIn;
    m_Framework->GetRegisteredPlugIn(serviceId, plugIn);
    if (!plugIn) {
        Log("Error for unknown app", 0);
        return 0;
    }
    CRefPtr<CMGSession> session;
    DSRESULT result = GetSessionForApp(serviceId, sessionId, session, true);
    if (result != 0)
        return result;
    // A plug-in's throw must not cross the main loop.
    try {
        return plugIn->GetPlugIn()->SessionError(this, session.Get(), code);
    } catch (...) {
        Log("Plug-in failed on a session error", 0);
        return DSREPORT(kFile, __LINE__, SYSTEM_ERROR);
    }
}

// False as long as another open session holds a message that was never sent. Messages sent at
// least once and waiting for their acknowledgement do not hold the last session back.
bool CMGGlobalSession::CanSendLastSession()
{
    for (uint32_t i = 0; i < m_Sessions.GetCount(); ++i) {
        CRefPtr<CMGSession> session;
        m_Sessions.GetAt(i, session);
        if (!session || session.Get() == m_LastSession.Get())
            continue;
        CMessageQueue* queue = session->GetStore().GetOutbound();
        if (queue == nullptr)
            continue;
        for (uint32_t j = 0; j < queue->GetCount(); ++j) {
            CMessage* msg = nullptr;
            if (queue->GetAt(j, &msg, false) == 0 && msg != nullptr && msg->GetHeader() != nullptr &&
                msg->GetHeader()->m_SendCount == 0)
                return false;
        }
    }
    return true;
}

// Returns the first message any session has ready. wait is handed from session to session, so each
// can adjust what the ones before it left there.
DSRESULT CMGGlobalSession::PrvRetrieveMSG(CByteArray*& header, CByteArray*& cargo, unsigned long& wait)
{
    CRefPtr<CMGGlobalSession> hold = this;
    uint32_t i = 0;
    while (i < m_Sessions.GetCount()) {
        CRefPtr<CMGSession> session;
        m_Sessions.GetAt(i, session);
        const uint32_t countBefore = m_Sessions.GetCount();
        if (!session ||
            (m_LastSession && session.Get() == m_LastSession.Get() && !CanSendLastSession())) {
            ++i;
            continue;
        }
        CMessage* msg = nullptr;
        long sessionWait = static_cast<long>(wait);
        DSRESULT result = session->RetrieveOutboundMessage(&msg, &sessionWait);
        wait = static_cast<unsigned long>(sessionWait);
        if (result != 0)
            return result;
        if (msg != nullptr) {
            StampTraffic();
            CORVANE_ASSERT(msg->GetHeader() != nullptr, kFile, __LINE__);
            // The statuses must be attached before SendMSG builds the header bytes, or they would
            // not travel with this message.
            m_Framework->AttachPendingStatuses(msg);
            m_Framework->LogMessage(msg, "Sending MG Message");
            result = CMessageSystem::SendMSG(*msg, &header, &cargo);
            // On failure the message is not returned to its session and the error goes to the
            // caller.
            if (result == 0)
                session->ReturnOutboundMessage(msg);
            return result;
        }
        // Fetching can remove sessions and shift the indexes, so the walk starts over. If the
        // session at 0 goes, the one from 1 moves to 0 and a plain step to 1 would miss it.
        if (m_Sessions.GetCount() != countBefore)
            i = 0;
        else
            ++i;
    }
    return 0;
}
