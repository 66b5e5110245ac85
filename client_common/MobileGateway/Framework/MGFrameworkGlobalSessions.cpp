/*
 * Moves global sessions through three stores: m_Server holds those created by incoming messages,
 * m_Main those that have a share in the connection, m_Active those offered to or in use by the
 * daemon framework. A client start makes a GID and goes through ActivateMGGlobalSession and
 * AcceptGlobalSession; a server start takes the same path with a given GID, but may stay waiting
 * in m_Main until ActivateGlobalSession tries it again. MaintainPersistentConnection comes before
 * entry to m_Main and EndPersistentConnection after removal from it, so the two must stay paired.
 * Removed GIDs are remembered in m_Dead, so that late messages do not revive them.
 */
#include <stdio.h>

#include "Assert.h"
#include "FWLogger.h"
#include "MGFramework.h"
#include "MGFrameworkLog.h"
#include "PlatformClock.h"
#include "PlatformRandom.h"
#include "StringBuffer.h"

// The global sessions of the framework: their GIDs, starts by the client
// and by the server, acceptance and activation, their ends and the stores
// they pass through.

namespace {

const char kFile[] = "client_common/MobileGateway/Framework/MGFramework";

const DSRETURN kClientEnd = 0x1E03;
const DSRETURN kClientEndFlagged = 0x1E07;

}  // namespace

// Packs the fields from the top down: a fixed top bit, 7 random bits, 5 for the hour, 6 each for
// minute and second, and 7 for a tenth of the fraction. For example, random 5 at 13:45:30 with
// fraction 120 gives 0x856DAF0C, the last 0x0C being 120 / 10.
uint32_t CMGFramework::MakeGIDValue(int random, int hour, int minute, int second, int fraction)
{
    // Each field is held to its bits, so a clock value out of range never
    // spills into its neighbour.
    return 0x80000000u | (static_cast<uint32_t>(random) & 0x7F) << 24 | (static_cast<uint32_t>(hour) & 0x1F) << 19 |
           (static_cast<uint32_t>(minute) & 0x3F) << 13 | (static_cast<uint32_t>(second) & 0x3F) << 7 |
           (static_cast<uint32_t>(fraction / 10) & 0x7F);
}

// The caller owns the returned string. It stays null when FromNumber makes none, which
// StartGlobalSession reports as SYSTEM_OUTOFMEMORY.
CMGString<char>* CMGFramework::MakeGID()
{
    int hour = 0;
    int minute = 0;
    int second = 0;
    int fraction = 0;
    CPlatformClock::GetLocalTimeOfDay(hour, minute, second, fraction);
    const uint32_t value = MakeGIDValue(CPlatformRandom::Rand(0), hour, minute, second, fraction);
    CMGString<char>* gid = nullptr;
    CMGString<char>::FromNumber(gid, value, 10);
    return gid;
}

// Starts a global session for the client. The coupler is cleared first and set only on full
// success, so after a failure the caller holds null and has nothing to end.
DSRESULT CMGFramework::StartGlobalSession(CMGGlobalSessionCoupler*& coupler, GlobalSessionReason reason)
{
    coupler = nullptr;
    if (IsFullReconnectPending())
        return DSREPORT(kFile, __LINE__, GLOBALSESSION_COULDNOTSTART);
    // Keeps the framework alive until the method returns, as the calls below may run the loop and
    // let go of other references to it.
    CRefPtr<CMGFramework> hold = this;
    std::unique_ptr<CMGString<char>> gid(MakeGID());
    if (!gid)
        return DSREPORT(kFile, __LINE__, SYSTEM_OUTOFMEMORY);
    CRefPtr<CMGGlobalSession> gs;
    DSRESULT result = ActivateMGGlobalSession(gid.get(), gs);
    if (result != 0)
        return result;
    gs->SetReason(reason);
    CMGGlobalSessionCoupler* started = nullptr;
    result = AcceptGlobalSession(gs.Get(), &started);
    // By now the global session is in m_Main and has its share in the connection; both are undone
    // here. Unlike a server start, a refused client start is not left waiting.
    if (result != 0) {
        DropStartedGlobalSession(gs.Get());
        return result;
    }
    coupler = started;
    return 0;
}

// Starts a global session under a GID that is given rather than made. A duplicate or a refusal
// counts as success: the first is already in m_Main, and the second either waits there for
// ActivateGlobalSession or has been cleared by AcceptGlobalSession. Other failures to accept take
// it out again.
DSRESULT CMGFramework::StartServerGlobalSession(const CMGString<char>* gid)
{
    CRefPtr<CMGFramework> hold = this;
    CRefPtr<CMGGlobalSession> gs;
    DSRESULT result = ActivateMGGlobalSession(gid, gs);
    if (result == 0 && gs) {
        gs->SetReason(REASON_DIRECTPUSH);
        result = AcceptGlobalSession(gs.Get(), nullptr);
        if (result != 0 && result != SESSION_DUPLICATE && result != GLOBALSESSION_NOTACCEPTED) {
            DropStartedGlobalSession(gs.Get());
            return result;
        }
    }
    if (result == SESSION_DUPLICATE || result == GLOBALSESSION_NOTACCEPTED)
        return 0;
    return result;
}

// Brings the connection up, then puts the global session for this GID into m_Main, taking over the
// one that messages have already created in m_Server if there is one. On success the share in the
// connection is kept until the global session leaves m_Main.
DSRESULT CMGFramework::ActivateMGGlobalSession(const CMGString<char>* gid, CRefPtr<CMGGlobalSession>& globalSession)
{
    CORVANE_ASSERT(!globalSession, kFile, __LINE__);
    CRefPtr<CMGFramework> hold = this;
    DSRESULT result = MaintainPersistentConnection();
    if (result != 0)
        return result;
    // The connect may have run the loop: the stores are looked at only now.
    m_Server.ReleaseElement(GIDKey(gid), globalSession);
    // Taken over rather than made anew, so that whatever it has received while in m_Server stays
    // with it.
    if (globalSession) {
        m_Main.Add(globalSession);
        return 0;
    }
    CRefPtr<CMGGlobalSession> existing;
    m_Main.FindElement(GIDKey(gid), existing);
    if (existing) {
        CStringBuffer<char> line;
        line.Append("Global session already existed: ");
        MGAppendEscaped(line, gid);
        Log(line.GetPointer(), 0);
        result = DSREPORT(kFile, __LINE__, SESSION_DUPLICATE);
    } else {
        globalSession = new CMGGlobalSession(this, gid);
        m_Main.Add(globalSession);
        return 0;
    }
    // The duplicate adds nothing to m_Main, so the share taken by MaintainPersistentConnection
    // above is given back at once. The existing global session keeps its own.
    EndPersistentConnection();
    return result;
}

// Makes a global session active. With a coupler slot the client started it, and it is activated
// without asking; with null the daemon framework is asked first and activation follows only if it
// agrees. On failure it is out of m_Active, but whether it also leaves m_Main depends on the
// branch below or on the caller.
DSRESULT CMGFramework::AcceptGlobalSession(CMGGlobalSession* globalSession, CMGGlobalSessionCoupler** coupler)
{
    if (!CanActivateGlobalSession()) {
        DSREPORT(kFile, __LINE__, GLOBALSESSION_NOTACCEPTED);
        FWLog(globalSession, "GlobalSession not activated");
        return GLOBALSESSION_NOTACCEPTED;
    }
    CRefPtr<CMGFramework> hold = this;
    CRefPtr<CMGGlobalSession> gs = globalSession;
    // Added before activation, because FindActiveFWGlobalSession searches only m_Active: a call
    // made with the coupler from inside the accept must already find it.
    m_Active.Add(gs);
    DSRESULT result;
    if (coupler != nullptr) {
        *coupler = globalSession;
        result = globalSession->Activate(false);
        if (result != 0)
            *coupler = nullptr;
    } else {
        result = m_FW.AcceptGlobalSession(globalSession);
        if (result == 0)
            result = globalSession->Activate(true);
    }
    if (result == GLOBALSESSION_NOTACCEPTED && coupler == nullptr && CanAcceptSimultaneousGlobalSessions()) {
        // The daemon framework refused one the gateway started. Only a
        // framework that takes one at a time looks at waiting ones again;
        // here nothing would take it in later, so the gateway is told to
        // clear it and it leaves the stores now rather than wait for ever.
        FWLog(globalSession, "GlobalSession refused, clearing");
        m_Active.Remove(gs);
        ClearGlobalSession(gs.Get());
        DropStartedGlobalSession(gs.Get());
    } else if (result == GLOBALSESSION_NOTACCEPTED) {
        FWLog(globalSession, "GlobalSession not activated");
        m_Active.Remove(gs);
        // It stays in m_Main unless the caller drops it, and the timer brings the next look at
        // those waiting.
        ArmTimer(TIMER_ACTIVATE, kActivateSeconds);
    } else if (result != 0) {
        // Only a global session not started by the client is ended towards the gateway here; for a
        // client start the error goes back to StartGlobalSession, which drops it.
        if (coupler == nullptr)
            SendEndGlobalSession(globalSession);
        m_Active.Remove(gs);
    }
    return result;
}

// Undoes ActivateMGGlobalSession: the global session leaves m_Main, its GID is recorded as dead
// and its share in the connection is given back. A second call for the same one finds it gone and
// does nothing.
DSRESULT CMGFramework::DropStartedGlobalSession(CMGGlobalSession* globalSession)
{
    CRefPtr<CMGGlobalSession> gs = globalSession;
    // Taken out first, so that a loop run inside the disconnect finds it no
    // more and cannot disconnect for it a second time.
    if (!m_Main.Holds(gs.Get()))
        return 0;
    RemoveGlobalSession(m_Main, gs.Get(), true);
    // Its alarm would hold it, and wake it, long after it has gone.
    gs->StopTimer();
    return EndPersistentConnection();
}

// Leaves the global session in m_Main; only UpdateGlobalSession or a drop takes it out there.
// Where one is taken at a time, its place is now free, so the timer is armed to try the waiting
// ones.
void CMGFramework::DeactivateGlobalSession(CMGGlobalSession* globalSession)
{
    m_Active.Remove(globalSession);
    if (!CanAcceptSimultaneousGlobalSessions())
        ArmTimer(TIMER_ACTIVATE, kActivateSeconds);
}

// Offers the waiting global sessions of m_Main, those not activated but with sessions, in store
// order. The first failure ends the walk. A refusal is no error: the rest simply go on waiting and
// 0 is returned. Other errors are reported to the daemon framework and returned.
DSRESULT CMGFramework::ActivateGlobalSession()
{
    if (CanAcceptSimultaneousGlobalSessions())
        return 0;
    CRefPtr<CMGFramework> hold = this;
    Snapshot walk;
    // The walk goes over a copy that holds references, since accepting and processing can change
    // m_Main. Each entry is therefore checked against the store again before use.
    TakeSnapshot(m_Main, walk);
    bool activated = false;
    DSRESULT result = 0;
    for (CRefPtr<CMGGlobalSession>& gs : walk) {
        if (!m_Main.Holds(gs.Get()) || gs->IsActivated() || !gs->HasSessions())
            continue;
        gs->Log("Activating", 1);
        result = AcceptGlobalSession(gs.Get(), nullptr);
        if (result != 0)
            break;
        gs->Log("Activated", 1);
        activated = true;
        // Messages that came in while it waited are processed now, with no service or session
        // singled out.
        result = ProcessGlobalSessionMSG(gs.Get(), kNoServiceID, CMGSession::UNSPECIFIED_SESSIONID);
        if (result != 0)
            break;
    }
    if (result == 0) {
        if (!activated && m_Pipe) {
            CRefPtr<CPipeAdapter> pipe = m_Pipe;
            pipe->ArmCheck();
        }
        return 0;
    }
    if (result == GLOBALSESSION_NOTACCEPTED) {
        FWLog(nullptr, "GlobalSession not accepted");
        return 0;
    }
    char text[64];
    snprintf(text, sizeof text, "GlobalSession activation error %d", static_cast<int>(result));
    FWLog(nullptr, text);
    m_FW.Error(nullptr, result);
    return result;
}

// Lets the global session work through its messages and, when these show that the server has ended
// it, carries out that end with code 0. The reference keeps it alive across both steps.
DSRESULT CMGFramework::ProcessGlobalSessionMSG(CMGGlobalSession* globalSession, MGServiceID serviceId,
                                               SessionID sessionId)
{
    CRefPtr<CMGGlobalSession> gs = globalSession;
    bool ended = false;
    DSRESULT result = gs->ProcessMSG(serviceId, sessionId, ended);
    if (result != 0)
        return result;
    if (ended)
        return ProcessServerEndGlobalSession(gs.Get(), 0);
    return 0;
}

DSRESULT CMGFramework::ProcessServerEndGlobalSession(CMGGlobalSession* globalSession, DSRETURN code)
{
    if (globalSession == nullptr)
        return 0;
    CRefPtr<CMGGlobalSession> gs = globalSession;
    return gs->ServerEndGlobalSession(code);
}

bool CMGFramework::IsKnownGlobalSession(const CMGString<char>* gid)
{
    CRefPtr<CMGGlobalSession> gs;
    m_Main.FindElement(GIDKey(gid), gs);
    if (!gs)
        m_Server.FindElement(GIDKey(gid), gs);
    return static_cast<bool>(gs);
}

// Counts everything in m_Server and whatever in m_Main is not activated. With 3 in m_Server and 4
// in m_Main, 1 of them activated, the result is 6.
uint32_t CMGFramework::AwaitingCount() const
{
    uint32_t count = m_Server.GetCount();
    for (uint32_t i = 0; i < m_Main.GetCount(); ++i) {
        CRefPtr<CMGGlobalSession> gs;
        m_Main.GetAt(i, gs);
        if (gs && !gs->IsActivated())
            ++count;
    }
    return count;
}

// Returns true when the GID was refused and the gateway told to clear it. A GID already in a store
// is not refused, so the limit stops new global sessions without cutting off those under way.
// Reaching the limit exactly is already too many.
bool CMGFramework::RefuseAwaiting(const CMGString<char>* gid)
{
    if (gid == nullptr || IsKnownGlobalSession(gid) || AwaitingCount() < kMaxAwaitingGlobalSessions)
        return false;
    CStringBuffer<char> line;
    line.Append("Too many global sessions awaiting acceptance, clearing ");
    MGAppendEscaped(line, gid);
    FWLog(nullptr, line.GetPointer());
    SendClearGlobalSession(gid);
    return true;
}

// Finds the global session a message belongs to, or makes one in m_Server when create is set. The
// result is 0 even when nothing is found, so callers must test the pointer. Without create only
// m_Main is searched, and one waiting in m_Server is not returned.
DSRESULT CMGFramework::GetGlobalSession(const CMGString<char>* gid, CRefPtr<CMGGlobalSession>& globalSession,
                                        bool& isActive, bool create)
{
    CORVANE_ASSERT(!globalSession && !isActive, kFile, __LINE__);
    if (gid == nullptr)
        return 0;
    m_Main.FindElement(GIDKey(gid), globalSession);
    if (globalSession) {
        isActive = globalSession->IsActivated();
        return 0;
    }
    if (!create)
        return 0;
    // Checked before anything is made, so that a late message cannot bring back an ended global
    // session. The gateway is told to clear it instead.
    if (IsDeadGlobalSession(gid)) {
        FWLog(nullptr, "Received Message for Dead GlobalSession");
        SendClearGlobalSession(gid);
        return 0;
    }
    m_Server.FindElement(GIDKey(gid), globalSession);
    if (globalSession)
        return 0;
    if (RefuseAwaiting(gid))
        return 0;
    globalSession = new CMGGlobalSession(this, gid);
    m_Server.Add(globalSession);
    return 0;
}

// Leaves globalSession as it was when nothing matches, so callers pass an empty pointer and test
// it afterwards.
void CMGFramework::FindActiveFWGlobalSession(CMGGlobalSessionCoupler* coupler,
                                             CRefPtr<CMGGlobalSession>& globalSession)
{
    // By identity: the coupler of a global session that has gone is never
    // followed.
    for (uint32_t i = 0; i < m_Active.GetCount(); ++i) {
        CRefPtr<CMGGlobalSession> gs;
        m_Active.GetAt(i, gs);
        if (gs && static_cast<CMGGlobalSessionCoupler*>(gs.Get()) == coupler) {
            globalSession = gs;
            return;
        }
    }
}

DSRESULT CMGFramework::EndGlobalSession(CMGGlobalSessionCoupler*& coupler, bool flag)
{
    return EndGlobalSession(coupler, nullptr, nullptr, flag);
}

DSRESULT CMGFramework::EndGlobalSession(CMGGlobalSessionCoupler*& coupler, CMGSessionCoupler** sessions,
                                        CMGOutputStream** streams, bool flag)
{
    return PrvEndGlobalSession(coupler, sessions, streams, flag ? kClientEndFlagged : kClientEnd);
}

// Common end for the client's end and cancel. The coupler is null afterwards on every path, and
// the global session is out of m_Active even when ClientEndGlobalSession failed, so it cannot be
// ended twice through the coupler.
DSRESULT CMGFramework::PrvEndGlobalSession(CMGGlobalSessionCoupler*& coupler, CMGSessionCoupler** sessions,
                                           CMGOutputStream** streams, DSRETURN code)
{
    if (coupler == nullptr)
        return DSREPORT(kFile, __LINE__, GLOBALSESSION_DOESNOTEXIST);
    CRefPtr<CMGFramework> hold = this;
    CRefPtr<CMGGlobalSession> gs;
    FindActiveFWGlobalSession(coupler, gs);
    if (!gs) {
        coupler = nullptr;
        return DSREPORT(kFile, __LINE__, GLOBALSESSION_DOESNOTEXIST);
    }
    DSRESULT result = gs->ClientEndGlobalSession(sessions, streams, code);
    DeactivateGlobalSession(gs.Get());
    coupler = nullptr;
    // May leave it in m_Main: it goes only once it is done, else a later UpdateGlobalSessions
    // removes it.
    if (result == 0)
        UpdateGlobalSession(m_Main, gs.Get(), true);
    return result;
}

// Asks for a partial reconnect and has the gateway clear the global session before ending it with
// the caller's code. The clear must come first, because PrvEndGlobalSession takes it out of
// m_Active, where it is looked up.
DSRESULT CMGFramework::CancelGlobalSession(CMGGlobalSessionCoupler*& coupler, DSRETURN code)
{
    if (coupler == nullptr)
        return DSREPORT(kFile, __LINE__, GLOBALSESSION_DOESNOTEXIST);
    CRefPtr<CMGFramework> hold = this;
    if (m_Pipe) {
        CRefPtr<CPipeAdapter> pipe = m_Pipe;
        pipe->RequestPartialReconnect(true);
    }
    CRefPtr<CMGGlobalSession> gs;
    FindActiveFWGlobalSession(coupler, gs);
    if (gs)
        ClearGlobalSession(gs.Get());
    return PrvEndGlobalSession(coupler, nullptr, nullptr, code);
}

// The server has already ended this one, so nothing is sent and only its active place is freed. A
// null or unknown coupler is accepted with 0, and the caller's pointer is not cleared.
DSRESULT CMGFramework::AcknowledgeServerEndedGlobalSession(CMGGlobalSessionCoupler*& coupler)
{
    if (coupler == nullptr)
        return 0;
    CRefPtr<CMGGlobalSession> gs;
    FindActiveFWGlobalSession(coupler, gs);
    if (gs)
        DeactivateGlobalSession(gs.Get());
    return 0;
}

DSRESULT CMGFramework::PokeGlobalSession(CMGGlobalSessionCoupler& coupler)
{
    CRefPtr<CMGFramework> hold = this;
    CRefPtr<CMGGlobalSession> gs;
    FindActiveFWGlobalSession(&coupler, gs);
    if (!gs)
        return DSREPORT(kFile, __LINE__, GLOBALSESSION_DOESNOTEXIST);
    return ProcessGlobalSessionMSG(gs.Get(), kNoServiceID, CMGSession::UNSPECIFIED_SESSIONID);
}

// Removes the global session from the given store once its refreshed state says it is done. Only
// m_Main gives back a share in the connection, because entries in m_Server were made without
// taking one.
DSRESULT CMGFramework::UpdateGlobalSession(CMGGlobalSessionStore& store, CMGGlobalSession* globalSession,
                                           bool recordDead)
{
    CRefPtr<CMGGlobalSession> gs = globalSession;
    gs->UpdateState();
    if (!gs->IsDone() || !store.Holds(gs.Get()))
        return 0;
    RemoveGlobalSession(store, gs.Get(), recordDead);
    // Out of the store before the disconnect: a loop run inside it finds the
    // global session gone and cannot disconnect for it again.
    if (&store == &m_Main)
        return EndPersistentConnection();
    return 0;
}

void CMGFramework::RemoveGlobalSession(CMGGlobalSessionStore& store, CMGGlobalSession* globalSession, bool recordDead)
{
    if (globalSession == nullptr)
        return;
    // The GID is recorded while the store still holds its reference; after the removal the object
    // may be gone.
    if (recordDead)
        AddDeadGlobalSession(globalSession->GetGID());
    store.Remove(globalSession);
}

DSRESULT CMGFramework::UpdateGlobalSessions()
{
    CRefPtr<CMGFramework> hold = this;
    CMGGlobalSessionStore* stores[] = {&m_Main, &m_Server};
    for (CMGGlobalSessionStore* store : stores) {
        Snapshot walk;
        TakeSnapshot(*store, walk);
        // Walks the copy from the end and skips what an earlier step has already removed.
        for (size_t i = walk.size(); i-- > 0;) {
            if (!store->Holds(walk[i].Get()))
                continue;
            DSRESULT result = UpdateGlobalSession(*store, walk[i].Get(), true);
            if (result != 0)
                return result;
        }
    }
    // Asked for again now that finished global sessions have been taken out. A failure in the walk
    // returns before this point.
    if (IsFullReconnectPending())
        RequestFullReconnect();
    return 0;
}

// Only requests the ends; UpdateGlobalSessions then removes those that are done, and the others
// stay until a later update.
DSRESULT CMGFramework::EndAllGlobalSessions(DSRETURN code)
{
    CRefPtr<CMGFramework> hold = this;
    CMGGlobalSessionStore* stores[] = {&m_Server, &m_Main};
    for (CMGGlobalSessionStore* store : stores) {
        Snapshot walk;
        TakeSnapshot(*store, walk);
        for (size_t i = walk.size(); i-- > 0;)
            walk[i]->EndGlobalSessionRequest(code);
    }
    return UpdateGlobalSessions();
}

void CMGFramework::ResetMessageRetries()
{
    Snapshot walk;
    TakeSnapshot(m_Main, walk);
    for (size_t i = walk.size(); i-- > 0;)
        walk[i]->ResetMessageRetries();
}

void CMGFramework::EndSessionsAwaitingAnswers()
{
    CRefPtr<CMGFramework> hold = this;
    Snapshot walk;
    TakeSnapshot(m_Main, walk);
    for (size_t i = walk.size(); i-- > 0;) {
        if (!m_Main.Holds(walk[i].Get()))
            continue;
        // A failure is reported for that global session and the walk goes on, so one does not keep
        // the others from being ended.
        DSRESULT result = walk[i]->EndSessionsAwaitingAnswers(TRANSPORT_UNABLETODELIVER);
        if (result != 0)
            m_FW.Error(walk[i].Get(), result);
    }
    UpdateGlobalSessions();
}

bool CMGFramework::HasGlobalSessions() const
{
    return m_Main.GetCount() > 0 || m_Active.GetCount() > 0 || m_Server.GetCount() > 0;
}

bool CMGFramework::IsDeadGlobalSession(const CMGString<char>* gid) const
{
    if (gid == nullptr)
        return false;
    for (const auto& dead : m_Dead)
        if (dead->Equals(*gid))
            return true;
    return false;
}

// Keeps the newest GID at the front and drops the oldest when full. A GID already listed keeps its
// place. The text is copied, since the global session that owns it is about to go.
void CMGFramework::AddDeadGlobalSession(const CMGString<char>* gid)
{
    if (gid == nullptr || IsDeadGlobalSession(gid))
        return;
    if (m_Dead.size() >= kMaxDeadGlobalSessions)
        m_Dead.pop_back();
    m_Dead.insert(m_Dead.begin(), std::unique_ptr<CMGString<char>>(new CMGString<char>(*gid)));
}

DSRESULT CMGFramework::GlobalSessionEnded(CMGGlobalSession* globalSession, DSRETURN code)
{
    // The error is reported before the end, so the daemon framework has the reason when it hears
    // that the global session is over. Code 0 reports the end alone.
    if (code != 0)
        m_FW.Error(globalSession, code);
    m_FW.GlobalSessionEnded(globalSession);
    return 0;
}

DSRESULT CMGFramework::ReportGlobalSessionError(CMGGlobalSession* globalSession, DSRETURN code)
{
    m_FW.Error(globalSession, code);
    return 0;
}

// Reports the error first, then asks for a full reconnect, at once or in the ordinary way as
// immediate says.
DSRESULT CMGFramework::ReconnectOnError(CMGGlobalSession* globalSession, DSRESULT error, bool immediate)
{
    CRefPtr<CMGFramework> hold = this;
    FWLog(globalSession, "Err->Reconnect");
    m_FW.Error(globalSession, error);
    return immediate ? RequestFullReconnectNow() : RequestFullReconnect();
}

