/*
 * Moves messages between the gateway and the framework's global sessions. A retrieve pass asks the
 * global sessions first and turns to the queue of system messages only when they hand out nothing;
 * due statuses ride along on what is sent. A received message is parsed, its statuses are carried
 * out, its own acknowledgement is noted, and then it is handled as a system message or passed to
 * its global session. Both directions share m_PendingStatuses, m_SysOutbound and
 * m_OutboundPending. StatusesDelivered takes a status off the pending list once a message that
 * carried it got through.
 */
#include <stdio.h>
#include <string.h>

#include "Assert.h"
#include "FWLogger.h"
#include "MGFramework.h"
#include "MGFrameworkLog.h"
#include "MessageSystem.h"
#include "PlatformClock.h"

namespace {

const char kFile[] = "client_common/MobileGateway/Framework/MGFramework";

// ProcessServerStatus chooses between the first two codes; ProcessStatus uses the others, as end
// codes or as errors shown to a plug-in first.
const DSRETURN kServerStatus = 0x1000;
const DSRETURN kServerStatusNine = 0x1001;
const DSRETURN kServerDataLoss = 0x1002;
const DSRETURN kNoService = 0x1003;
const DSRETURN kClearGlobalSession = 0x1E06;
const DSRETURN kSessionExpired = 0x1107;
const DSRETURN kClearSession = 0x1108;

// ReceiveNFY takes the text between these two as the command. FindMarker compares by length and
// not up to a terminator, so both must stay exactly kNFYMarkerLength characters long.
const char kNFYStart[] = "SYNCLOGC:)";
const char kNFYEnd[] = "(:CGOLCNYS";
const size_t kNFYMarkerLength = 10;

// The offset an acknowledgement of the message carries: where the next part
// begins for a part of a larger cargo, 0 for a whole message.
int32_t AckOffset(const CMessageHeader& h)
{
    // A part of 400 bytes at offset 800 of a 2000-byte cargo gives 1200. The last part, at offset
    // 1600, gives 2000 and not 0, because only a message that holds the whole cargo takes this
    // branch.
    if (h.m_CurrentCargoSize == h.m_CargoSize)
        return 0;
    return static_cast<int32_t>(h.m_CargoOffset + h.m_CurrentCargoSize);
}

// First occurrence of the marker within [from, end), or null.
const char* FindMarker(const char* from, const char* end, const char* marker, size_t length)
{
    // Rules out a reversed or too short range before the loop forms p + length, which could
    // otherwise point past the end.
    if (end < from || static_cast<size_t>(end - from) < length)
        return nullptr;
    // The bound lets a marker match that finishes exactly at end: in 12 bytes a marker of 10 is
    // tried at offsets 0, 1 and 2.
    for (const char* p = from; p + length <= end; ++p)
        if (memcmp(p, marker, length) == 0)
            return p;
    return nullptr;
}

}  // namespace

// Statuses and system messages.

void CMGFramework::RequestCheckMessages()
{
    if (m_Junction)
        m_Junction->RequestCheckMessages();
}

// The flag goes up before the junction is asked, so a check that consults HasPendingOutbound at
// once already sees it. Without a junction the flag is all that remains of the notice.
DSRESULT CMGFramework::NotifyOutbound()
{
    m_OutboundPending = true;
    RequestCheckMessages();
    return 0;
}

// The new message stays in m_SysOutbound on success and is deleted here on failure. The pending
// flag is raised even when wake is false; wake only decides whether the junction is asked now. A
// retrieve pass uses false because it reads the queue itself right afterwards.
DSRESULT CMGFramework::QueueSystemMessage(uint32_t flags, const CMGString<char>* gid, int32_t reason,
                                          MGServiceID serviceId, SessionID sessionId, bool wake)
{
    if (m_SysOutbound == nullptr)
        return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    CMessage* msg = nullptr;
    DSRESULT result = CMessageSystem::CreateSystemMessage(&msg, flags, gid, reason, serviceId, sessionId);
    if (result != 0)
        return result;
    result = m_SysOutbound->AddToQueue(msg);
    if (result != 0) {
        delete msg;
        return result;
    }
    m_OutboundPending = true;
    if (wake)
        RequestCheckMessages();
    return 0;
}

// The end is marked as sent before it is queued, so the mark stands whatever QueueSystemMessage
// returns. ClearGlobalSession, by contrast, marks it only after success.
DSRESULT CMGFramework::SendEndGlobalSession(CMGGlobalSession* globalSession)
{
    globalSession->SetEndSent();
    return QueueSystemMessage(CMessageSystem::SYSTEM_END_GLOBALSESSION, globalSession->GetGID(),
                              globalSession->GetReason(), kNoServiceID, CMGSession::UNSPECIFIED_SESSIONID, true);
}

// The session supplies only its id; the reason sent is the one stored in the global session.
DSRESULT CMGFramework::SendEndSession(CMGOwningGlobalSession* globalSession, CMGSession* session,
                                      MGServiceID serviceId)
{
    return QueueSystemMessage(CMessageSystem::SYSTEM_END_SESSION, globalSession->GetGID(),
                              globalSession->GetReason(), serviceId, session->GetSessionID(), true);
}

// With no flags and no GID the message has nothing to say by itself. RetrieveSystemMessage
// attaches the due statuses to it, or drops it if there are none.
DSRESULT CMGFramework::SendStatuses(bool wake)
{
    return QueueSystemMessage(0, nullptr, REASON_NONE, 0, 0, wake);
}

// Takes over the status: it is either listed or deleted as a duplicate, so callers must not touch
// it afterwards. Keeping one entry per value means a message received three times still leaves a
// single pending ACK.
void CMGFramework::AddPendingStatus(CMessageStatus* status)
{
    if (m_PendingStatuses.FindEqual(*status) >= 0) {
        delete status;
        return;
    }
    m_PendingStatuses.Add(status);
}

// The -1 and 0 stand where an ACK carries its sequence number and offset. The status is flushed at
// once, unlike ACK and KEEPALIVE, which wait for the timer.
DSRESULT CMGFramework::SendClearSession(const CMGString<char>* gid, MGServiceID serviceId, SessionID sessionId)
{
    AddPendingStatus(new CMessageStatus(CMessageStatus::CLEARSESSION, gid, sessionId, serviceId, -1, 0));
    FlushStatuses(true);
    return 0;
}

DSRESULT CMGFramework::SendClearGlobalSession(const CMGString<char>* gid)
{
    AddPendingStatus(new CMessageStatus(CMessageStatus::CLEARGLOBALSESSION, gid, CMGSession::UNSPECIFIED_SESSIONID,
                                        kNoServiceID, -1, 0));
    // ReceiveMessage asks for dead global sessions after a begin, to tell one that was refused and
    // cleared from one that started.
    AddDeadGlobalSession(gid);
    FlushStatuses(true);
    return 0;
}

// The clear takes the place of an end message, so once it is noted the global session counts as
// having sent its end.
DSRESULT CMGFramework::ClearGlobalSession(CMGGlobalSession* globalSession)
{
    DSRESULT result = SendClearGlobalSession(globalSession->GetGID());
    if (result == 0)
        globalSession->SetEndSent();
    return result;
}

// Only listed and left to TIMER_STATUSES, so that a message going out in the meantime can carry
// it. A null session makes it a keepalive for the whole global session, as
// CMGGlobalSession::CheckExpire asks.
DSRESULT CMGFramework::SendKeepAlive(CMGOwningGlobalSession* globalSession, CMGSession* session,
                                     MGServiceID serviceId)
{
    AddPendingStatus(new CMessageStatus(CMessageStatus::KEEPALIVE, globalSession->GetGID(),
                                        session != nullptr ? session->GetSessionID()
                                                           : CMGSession::UNSPECIFIED_SESSIONID,
                                        serviceId, -1, 0));
    ArmTimer(TIMER_STATUSES, kStatusSeconds);
    return 0;
}

// Due statuses need a message to ride on, so one is queued for them. If none is due but system
// messages still wait, the junction is asked whatever wake says; PrvRetrieveMSG calls this only
// with an empty queue and so never gets there.
void CMGFramework::FlushStatuses(bool wake)
{
    if (m_PendingStatuses.AnyDue()) {
        SendStatuses(wake);
    } else if (m_SysOutbound != nullptr && m_SysOutbound->GetCount() > 0) {
        m_OutboundPending = true;
        RequestCheckMessages();
    }
}

// Attaching does not settle a status: it stays on the pending list until StatusesDelivered removes
// it, so a lost message does not lose its statuses.
void CMGFramework::AttachPendingStatuses(CMessage* msg)
{
    if (msg != nullptr && msg->GetHeader() != nullptr)
        m_PendingStatuses.AttachDue(*msg->GetHeader());
}

void CMGFramework::StatusesDelivered(const CMessage* msg)
{
    if (msg == nullptr || msg->GetHeader() == nullptr)
        return;
    const CMessageStatusList& carried = msg->GetHeader()->m_Statuses;
    for (uint32_t i = 0; i < carried.GetCount(); ++i) {
        CMessageStatus* status = nullptr;
        // Entries are matched by value, and the loop goes on until no equal one is left.
        if (carried.GetAt(i, status) == 0 && status != nullptr)
            while (m_PendingStatuses.RemoveEqual(*status)) {
            }
    }
    if (m_PendingStatuses.GetCount() == 0)
        RemoveTimer(TIMER_STATUSES);
}

// CMGGlobalSession::WindDown puts off its last step while this is true, so that an end or a clear
// bearing its GID can still go out. A null gid matches no status.
bool CMGFramework::HasPendingForGlobalSession(const CMGString<char>* gid)
{
    for (uint32_t i = 0; i < m_PendingStatuses.GetCount(); ++i) {
        CMessageStatus* status = nullptr;
        if (m_PendingStatuses.GetAt(i, status) == 0 && status != nullptr && gid != nullptr &&
            status->GetGID() != nullptr && status->GetGID()->Equals(*gid))
            return true;
    }
    return m_SysOutbound != nullptr && m_SysOutbound->HasMessageForGID(gid);
}

// A listed status that is not due yet does not count, or one just sent would keep the connection
// busy until its delivery is known.
bool CMGFramework::HasPendingOutbound()
{
    return m_OutboundPending || m_PendingStatuses.AnyDue() ||
           (m_SysOutbound != nullptr && m_SysOutbound->GetCount() > 0);
}

// The handle is the address RetrieveSystemMessage gave out, and 0 means that the pass handed out
// no system message. Delivery settles the statuses and removes the message; failure leaves both in
// place for another try.
void CMGFramework::RetrievedMSGStatus(unsigned long handle, bool delivered)
{
    if (handle == 0 || m_SysOutbound == nullptr)
        return;
    // The handle is one this framework gave out; it is followed only while
    // the message is still queued.
    CMessage* msg = nullptr;
    for (uint32_t i = 0; i < m_SysOutbound->GetCount(); ++i) {
        CMessage* candidate = nullptr;
        if (m_SysOutbound->GetAt(i, &candidate, false) == 0 &&
            reinterpret_cast<unsigned long>(candidate) == handle) {
            msg = candidate;
            break;
        }
    }
    if (msg == nullptr || msg->GetHeader() == nullptr ||
        msg->GetHeader()->m_Type != CMessageHeader::MSGTYPE_SYSTEM) {
        Log("MGFramework: status of an unknown system message ignored", 0);
        return;
    }
    if (!delivered) {
        m_SysOutbound->ReleaseCargo(msg);
        return;
    }
    // The statuses are read from the message, so this has to come before Remove takes it out of
    // the queue.
    StatusesDelivered(msg);
    m_SysOutbound->Remove(msg);
}

// Retrieving.

DSRESULT CMGFramework::PrvRetrieveMSG(CByteArray*& header, CByteArray*& cargo, unsigned long& wait,
                                      unsigned long& handle)
{
    CORVANE_ASSERT(header == nullptr && cargo == nullptr, kFile, __LINE__);
    // Keeps the framework alive should a call below drop the last outside reference to it.
    CRefPtr<CMGFramework> hold = this;
    wait = 0;
    handle = 0;
    // The notice is served by this pass, unless the global sessions may
    // hold more: a message handed out may have followers (the pipe's sent
    // notice asks again), and one awaiting its acknowledgement is owed a
    // resend when the wait runs out.
    m_OutboundPending = false;
    DSRESULT result = RetrieveMSGFromGlobalSessions(header, cargo, wait);
    if (result == 0 && (header != nullptr || wait != 0))
        m_OutboundPending = true;
    if (result == 0 && header == nullptr) {
        // Due statuses get a carrier message here, which RetrieveSystemMessage picks up in this
        // same pass; hence no wake. If a system message is already queued it will carry them, and
        // no second one is made.
        if (m_SysOutbound != nullptr && m_SysOutbound->GetCount() == 0)
            FlushStatuses(false);
        result = RetrieveSystemMessage(header, cargo, handle);
    }
    // Runs after a failed retrieve too, so finished global sessions do not linger because of an
    // error elsewhere.
    UpdateGlobalSessions();
    return result;
}

// Walks from the last global session to the first and stops at the first message or error. The
// snapshot keeps each one alive while RetrieveMSG runs, and Holds skips those that left m_Main
// during the walk.
DSRESULT CMGFramework::RetrieveMSGFromGlobalSessions(CByteArray*& header, CByteArray*& cargo, unsigned long& wait)
{
    Snapshot walk;
    TakeSnapshot(m_Main, walk);
    for (size_t i = walk.size(); i-- > 0;) {
        if (!m_Main.Holds(walk[i].Get()))
            continue;
        DSRESULT result = walk[i]->RetrieveMSG(header, cargo, wait);
        // An undeliverable message is not passed on as an error: a connection test starts for its
        // global session, and the pass ends as if nothing had been found.
        if (result == TRANSPORT_UNABLETODELIVER) {
            BeginConnectionTest(walk[i]->GetGID());
            return 0;
        }
        if (result != 0 || header != nullptr)
            return result;
    }
    return 0;
}

DSRESULT CMGFramework::RetrieveSystemMessage(CByteArray*& header, CByteArray*& cargo, unsigned long& handle)
{
    if (m_SysOutbound == nullptr || m_SysOutbound->GetCount() == 0)
        return 0;
    CMessage* msg = nullptr;
    long wait = 0;
    DSRESULT result = m_SysOutbound->FindDue(&msg, 0, &wait, true);
    if (result != 0 || msg == nullptr)
        return result;
    CMessageHeader* h = msg->GetHeader();
    if (h == nullptr) {
        m_SysOutbound->Remove(msg);
        return 0;
    }
    // Must come before the emptiness test below, since for a message without flags the attached
    // statuses are its whole content.
    AttachPendingStatuses(msg);
    if (h->m_SequenceFlags == 0 && h->m_Statuses.GetCount() == 0) {
        // Its statuses went out less than a resend interval ago.
        m_SysOutbound->Remove(msg);
        return 0;
    }
    result = CMessageSystem::SendMSG(*msg, &header, &cargo);
    if (result != 0)
        return result;
    // The message stays queued, and its address serves as the handle by which RetrievedMSGStatus
    // finds it again.
    handle = reinterpret_cast<unsigned long>(msg);
    LogMessage(msg, "Sending System Message");
    return 0;
}

// Receiving.

DSRESULT CMGFramework::PrvReceiveMSG(CByteArray& header, CByteArray* cargo, long totalCargoSize)
{
    CRefPtr<CMGFramework> hold = this;
    CMessage* msg = nullptr;
    // A negative size counts as 0, as the cast alone would turn -1 into 4294967295.
    const uint32_t total = totalCargoSize < 0 ? 0 : static_cast<uint32_t>(totalCargoSize);
    DSRESULT result = CMessageSystem::ParseMSG(&header, cargo, total, &msg);
    if (result != 0)
        return result;
    if (msg == nullptr || msg->GetHeader() == nullptr) {
        delete msg;
        return DSREPORT(kFile, __LINE__, MESSAGE_BADFORMAT);
    }
    LogMessage(msg, "Received MG Message");
    result = ReceiveMessage(msg);
    // ReceiveMessage has msg by reference and it comes back null once a session has taken the
    // message, so this frees only what nobody took; deleting null does nothing.
    delete msg;
    return result;
}

DSRESULT CMGFramework::ReceiveMessage(CMessage*& msg)
{
    CMessageHeader* h = msg->GetHeader();
    const CMGString<char>* headerGID = h->GetGID();
    // A pending ACK for the same ids, sequence and offset means this message was received before.
    // The search has to precede AcknowledgeMSG, which lists this message's own ACK and would make
    // each message look like a repeat.
    bool duplicate = false;
    if (headerGID != nullptr) {
        for (uint32_t i = 0; i < m_PendingStatuses.GetCount() && !duplicate; ++i) {
            CMessageStatus* status = nullptr;
            if (m_PendingStatuses.GetAt(i, status) == 0 && status != nullptr)
                duplicate = status->Matches(CMessageStatus::ACK, headerGID, h->m_SessionID, h->m_ServiceID,
                                            h->m_Sequence, AckOffset(*h));
        }
    }
    DSRESULT result = ProcessStatuses(h);
    if (result != 0)
        return result;
    // Duplicates are acknowledged as well, since a resend suggests that the first ACK did not
    // arrive.
    AcknowledgeMSG(*h);
    ProcessServerStatus(*h);
    if (duplicate) {
        LogMessage(msg, "Ignored MG Message (already received)");
        return 0;
    }
    std::unique_ptr<CMGString<char>> gid(headerGID != nullptr ? new CMGString<char>(*headerGID) : nullptr);
    const uint32_t flags = h->m_SequenceFlags;
    CRefPtr<CMGGlobalSession> gs;
    bool isActive = false;
    if (h->m_Type == CMessageHeader::MSGTYPE_SYSTEM) {
        if (!gid)
            return 0;
        RemoveTester(gid.get());
        // With both end flags set the session is ended first, while its global session can still
        // be found.
        if (flags & CMessageHeader::END_SESSION) {
            result = GetGlobalSession(gid.get(), gs, isActive, false);
            if (result == 0 && gs)
                result = gs->ServerEndSession(h->m_ServiceID, h->m_SessionID, 0);
        }
        if (result == 0 && (flags & CMessageHeader::END_GLOBALSESSION))
            result = EndMainGlobalSession(gid.get(), 0);
        if (result != 0 && gs)
            m_FW.Error(gs.Get(), result);
        return result;
    }
    // Copied now because msg may be null by the time ProcessGlobalSessionMSG needs them.
    MGServiceID serviceId = h->m_ServiceID;
    SessionID sessionId = h->m_SessionID;
    if (flags & CMessageHeader::BEGIN_GLOBALSESSION) {
        if (RefuseAwaiting(gid.get()))
            return 0;
        result = StartServerGlobalSession(gid.get());
        // Refused and cleared: its message goes no further.
        if (result == 0 && !IsKnownGlobalSession(gid.get()) && IsDeadGlobalSession(gid.get()))
            return 0;
        // These are the values for which CMGGlobalSession::ProcessMSG walks all open sessions
        // instead of looking up one.
        serviceId = kNoServiceID;
        sessionId = CMGSession::UNSPECIFIED_SESSIONID;
    }
    // This only prepares the end. The message that carries the flag is still delivered below, so
    // its content is not lost.
    if (result == 0 && (flags & CMessageHeader::END_GLOBALSESSION))
        result = EndServerGlobalSession(gid.get());
    if (result == 0) {
        RemoveTester(gid.get());
        result = GetGlobalSession(gid.get(), gs, isActive, true);
        if (result == 0 && gs) {
            result = gs->ReceiveMSG(msg);
            // A null msg shows that a session took the message, so there is something new to
            // process; that is done only for the active global session.
            if (result == 0 && msg == nullptr && isActive)
                result = ProcessGlobalSessionMSG(gs.Get(), serviceId, sessionId);
        }
    }
    if (result != 0 && gs)
        m_FW.Error(gs.Get(), result);
    return result;
}

// Removes each equal entry and steps over empty ones. erase already returns the next position, so
// the iterator must not be advanced as well.
void CMGFramework::RemoveTester(const CMGString<char>* gid)
{
    if (gid == nullptr)
        return;
    for (auto it = m_Testers.begin(); it != m_Testers.end();) {
        if (*it && (*it)->Equals(*gid))
            it = m_Testers.erase(it);
        else
            ++it;
    }
}

DSRESULT CMGFramework::EndMainGlobalSession(const CMGString<char>* gid, DSRETURN code)
{
    CRefPtr<CMGGlobalSession> gs;
    m_Main.FindElement(GIDKey(gid), gs);
    return gs ? ProcessServerEndGlobalSession(gs.Get(), code) : 0;
}

// Looks in m_Main first and in m_Server only if that fails; an unknown GID counts as success.
// EndMainGlobalSession never looks in m_Server.
DSRESULT CMGFramework::EndServerGlobalSession(const CMGString<char>* gid)
{
    CRefPtr<CMGGlobalSession> gs;
    m_Main.FindElement(GIDKey(gid), gs);
    if (!gs)
        m_Server.FindElement(GIDKey(gid), gs);
    return gs ? gs->PrepareServerEndGlobalSession() : 0;
}

// System messages get no ACK. The others have theirs listed and left to the timer, so that one
// message can carry several.
void CMGFramework::AcknowledgeMSG(const CMessageHeader& h)
{
    if (h.m_Type == CMessageHeader::MSGTYPE_SYSTEM)
        return;
    AddPendingStatus(new CMessageStatus(CMessageStatus::ACK, h.GetGID(), h.m_SessionID, h.m_ServiceID,
                                        h.m_Sequence, AckOffset(h)));
    ArmTimer(TIMER_STATUSES, kStatusSeconds);
}

void CMGFramework::ProcessServerStatus(const CMessageHeader& h)
{
    // The error is reported without a global session, and it does not stop the message from being
    // handled further.
    if (h.m_ServerStatus != 0)
        m_FW.Error(nullptr, h.m_ServerStatus == 9 ? kServerStatusNine : kServerStatus);
}

DSRESULT CMGFramework::ProcessStatuses(CMessageHeader* h)
{
    if (h == nullptr)
        return 0;
    CRefPtr<CMGFramework> hold = this;
    for (uint32_t i = 0; i < h->m_Statuses.GetCount(); ++i) {
        CMessageStatus* status = nullptr;
        if (h->m_Statuses.GetAt(i, status) != 0 || status == nullptr)
            continue;
        RemoveTester(status->GetGID());
        // The result is dropped on purpose of the loop: one failing status must not keep the ones
        // after it from being handled.
        ProcessStatus(*status);
    }
    // The statuses have done their work here, so the message that goes on to a session no longer
    // carries them.
    h->m_Statuses.Clear();
    return UpdateGlobalSessions();
}

DSRESULT CMGFramework::ProcessStatus(const CMessageStatus& status)
{
    const CMGString<char>* gid = status.GetGID();
    CRefPtr<CMGGlobalSession> gs;
    bool isActive = false;
    switch (status.m_Type) {
    case CMessageStatus::ACK:
        GetGlobalSession(gid, gs, isActive, false);
        return gs ? gs->AcknowledgeStatus(status.m_ServiceID, status.m_SessionID, status.m_Sequence) : 0;
    case CMessageStatus::CLEARSESSION:
        GetGlobalSession(gid, gs, isActive, false);
        return gs ? gs->ServerEndSession(status.m_ServiceID, status.m_SessionID, kClearSession) : 0;
    case CMessageStatus::CLEARGLOBALSESSION:
        return EndMainGlobalSession(gid, kClearGlobalSession);
    case CMessageStatus::SERVERDATALOSS:
    case CMessageStatus::NOSERVICE: {
        GetGlobalSession(gid, gs, isActive, false);
        if (!gs)
            return 0;
        // Either error also settles the outbound message it names, just as an ACK would. This
        // happens even if the global session is not active; only the report below is limited to
        // the active one.
        gs->AcknowledgeStatus(status.m_ServiceID, status.m_SessionID, status.m_Sequence);
        if (!isActive)
            return 0;
        DSRESULT code = status.m_Type == CMessageStatus::SERVERDATALOSS ? kServerDataLoss : kNoService;
        const int index = GetRegisteredAppIndex(status.m_ServiceID);
        if (index >= 0) {
            CRefPtr<CMGPlugIn> plugIn;
            m_PlugIns.GetAt(static_cast<uint32_t>(index), plugIn);
            // The store is searched through the address of this key, so the key has to live until
            // the call returns. The session may not be found, and the plug-in then gets null.
            CMGSessionID key{status.m_SessionID, status.m_ServiceID};
            CRefPtr<CMGSession> session;
            gs->GetSessions().FindElement(reinterpret_cast<unsigned long>(&key), session);
            // A plug-in's throw must not cross the main loop.
            try {
                // The plug-in's answer replaces the code: 0 means that it dealt with the error and
                // nothing more is reported. If it throws, the original code stands and goes to
                // m_FW.Error.
                code = plugIn->GetPlugIn()->SessionError(gs.Get(), session.Get(), code);
            } catch (...) {
                Log("MGFramework: plug-in failed on a server error", 0);
            }
        }
        if (code != 0)
            m_FW.Error(gs.Get(), code);
        return 0;
    }
    case CMessageStatus::SESSIONEXPIRED:
        if (gid == nullptr)
            return 0;
        GetGlobalSession(gid, gs, isActive, false);
        return gs ? gs->ServerEndSession(status.m_ServiceID, status.m_SessionID, kSessionExpired) : 0;
    default: {
        char text[64];
        snprintf(text, sizeof text, "MGFramework: status type %d ignored", static_cast<int>(status.m_Type));
        Log(text, 1);
        return 0;
    }
    }
}

void CMGFramework::ReceiveUnacceptedMSG(const CByteArray* bytes)
{
    CMessage* msg = nullptr;
    // Parsed for the log alone: the message is not acknowledged and not routed.
    if (CMessageSystem::ParseMSG(bytes, nullptr, 0, &msg) != 0 || msg == nullptr) {
        FWLog(nullptr, "MGFramework ignored MSG");
        delete msg;
        return;
    }
    // Until the pipe is authenticated nobody vouches for the sender: its
    // statuses could end any global session.
    LogMessage(msg, "Ignored MG Message (not accepting)");
    delete msg;
}

// Notifications.

DSRESULT CMGFramework::ReceiveNFY(const CByteArray* bytes)
{
    FWLog(nullptr, "Received NFY");
    if (bytes == nullptr || bytes->GetData() == nullptr || bytes->GetLength() <= 0)
        return 0;
    // The packet carries no terminator: the text ends at its first NUL or
    // at the end of its bytes.
    const char* text = reinterpret_cast<const char*>(bytes->GetData());
    const void* nul = memchr(text, 0, static_cast<size_t>(bytes->GetLength()));
    const char* end = nul != nullptr ? static_cast<const char*>(nul) : text + bytes->GetLength();
    const char* start = FindMarker(text, end, kNFYStart, kNFYMarkerLength);
    const char* stop = FindMarker(text, end, kNFYEnd, kNFYMarkerLength);
    // Each search finds the first marker in the whole text, so an end marker in front of the start
    // marker drops the notice. With the start marker at 5 the command begins at 15, and an end
    // marker at 15 gives an empty command.
    if (start == nullptr || stop == nullptr || start + kNFYMarkerLength > stop)
        return 0;
    const char* command = start + kNFYMarkerLength;
    if (m_FW.AddPushSync(command, static_cast<size_t>(stop - command)) != 0)
        FWLog(nullptr, "Receive NFY failed");
    return 0;
}

// The outputs must come in as null and 0. A text that does not decrypt also returns 0 but leaves
// decoded null, so callers have to check the pointer as well as the result.
DSRESULT CMGFramework::DecodeNFY(const uint8_t* text, int32_t length, uint8_t*& decoded, int32_t& decodedLength)
{
    if (decoded != nullptr || decodedLength != 0 || (text == nullptr && length != 0) || length < 0)
        return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    CByteArray* key = nullptr;
    if (m_Settings == nullptr || m_Settings->GetSetting(kNFYKeySetting, key) != 0 || key == nullptr) {
        delete key;
        return DSREPORT(kFile, __LINE__, MG2SETTINGS_ERR_NOTFOUND);
    }
    std::unique_ptr<CByteArray> keySource(key);
    CByteArray data(const_cast<unsigned char*>(text), length, true);
    CByteArray* plain = nullptr;
    DSRESULT result = m_Security.DecryptNFY(keySource.get(), &data, plain);
    // Held before the result is checked, so that a buffer filled by a failed call is freed too.
    std::unique_ptr<CByteArray> held(plain);
    if (result != 0)
        return result;
    if (!held) {
        FWLog(nullptr, "NFY could not be decrypted");
        return 0;
    }
    unsigned char* bytes = nullptr;
    long size = 0;
    result = held->CopyOut(bytes, size);
    if (result != 0)
        return result;
    decoded = bytes;
    decodedLength = static_cast<int32_t>(size);
    return 0;
}

// The message dump.

void CMGFramework::LogMessage(const CMessage* msg, const char* text)
{
    // A line built for every message costs more than the message's own
    // handling: it is built only when the debug output is asked for.
    if (msg == nullptr || CFWLogger::GetLoggingLevel() < kMGMessageDumpLevel)
        return;
    CStringBuffer<char> line(500);
    MGDumpMessage(line, text, *msg);
    m_FW.Log(0, line.GetPointer());
}
