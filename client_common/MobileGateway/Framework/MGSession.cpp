/*
 * Carries one service's traffic inside a global session. Outgoing, a plug-in's stream hands
 * finished chunks to Send, which numbers and queues them; RetrieveOutboundMessage lends out the
 * next due message, ReturnOutboundMessage counts the send, and AcknowledgedOutboundMessage settles
 * it. Incoming, ReceiveMSG queues messages through the state and ProcessMSG reads them out to the
 * plug-in. The Prv operations do the work that the state objects allow. Two time stamps, activity
 * and traffic, drive expiry and keep-alive.
 */
#include "MGSession.h"

#include <inttypes.h>
#include <stdio.h>

#include <memory>

#include "Assert.h"
#include "FWLogger.h"
#include "MGPlugIn.h"
#include "MessageInputStream.h"
#include "MessageSystem.h"
#include "PlatformClock.h"
#include "StringBuffer.h"

namespace {

const char kFile[] = "client_common/MobileGateway/Framework/MGSession";

// Reads back the number that Send stored in the tag's pointer value; there is no memory behind
// that pointer.
int32_t TagValue(const CMessage* msg)
{
    return static_cast<int32_t>(reinterpret_cast<intptr_t>(msg->GetTag()));
}

}  // namespace

// m_State starts as null so that the first SetState has no old state to leave and only enters
// ActiveSendRecv. The time stamps are set before that, so Enter meets a session with all its
// fields filled.
CMGSession::CMGSession(CMGOwningGlobalSession* globalSession, SessionID sessionId, CMGPlugIn* plugIn,
                       COutboundNotifier* notifier)
    : m_State(nullptr),
      m_ServiceID(plugIn != nullptr ? plugIn->GetServiceID() : kNoServiceID),
      m_GlobalSession(globalSession),
      m_SessionID(sessionId),
      m_Notifier(notifier)
{
    CORVANE_ASSERT(sessionId != UNSPECIFIED_SESSIONID, kFile, __LINE__);
    m_LastActivity = CPlatformClock::MonotonicSeconds();
    m_LastTraffic = m_LastActivity;
    SetState(CMGSessionState::MGSessionState::ActiveSendRecv);
}

// The global session must still exist here, since Log goes through the plain m_GlobalSession
// pointer. An open stream belongs to the session, so a pointer a plug-in still has to it is dead
// afterwards.
CMGSession::~CMGSession()
{
    // A client end whose last chunk could not be queued leaves the session
    // owing its end; the gateway clears the session by its own expiry, so
    // losing the end is reported rather than fatal.
    if (m_State != nullptr && ShouldSendEnd())
        Log("Session released without sending its end", 0);
    delete m_OpenStream;
}

DSRESULT CMGSession::Init()
{
    return m_Store.Init();
}

void CMGSession::SetState(CMGSessionState::MGSessionState state)
{
    if (m_State != nullptr && m_State->GetState() == state)
        return;
    // Leave runs while GetState still gives the old state, Enter once it gives the new one.
    if (m_State != nullptr)
        m_State->Leave(this);
    m_State = CMGSessionState::GetState(state);
    m_State->Enter(this);
}

DSRETURN CMGSession::StartOutputStream(CMGOutputStream*& stream, CommSvrCompression compression, bool numbered)
{
    return m_State->StartOutputStream(this, stream, compression, numbered);
}

DSRETURN CMGSession::EndOutputStream(CMGOutputStream*& stream)
{
    return m_State->EndOutputStream(this, stream);
}

void CMGSession::Touch()
{
    // Only activity moves, not traffic. That difference is what tells PrvCheckExpire that the
    // session is in use without messages and needs a keep-alive.
    m_LastActivity = CPlatformClock::MonotonicSeconds();
    m_GlobalSession->Touch();
}

void CMGSession::StampTraffic()
{
    m_LastActivity = CPlatformClock::MonotonicSeconds();
    // Equal stamps mean that the last activity was itself traffic, so PrvCheckExpire sends no
    // keep-alive until a later Touch parts them.
    m_LastTraffic = m_LastActivity;
}

void CMGSession::SetReceiveMode(int32_t mode)
{
    // Any value other than kDeliverEachMessage falls back to whole streams: 0 or 7 both give -2.
    m_ReceiveMode = mode == kDeliverEachMessage ? kDeliverEachMessage : kDeliverWholeStreams;
}

void CMGSession::GetCapabilities(SessionCapabilities& capabilities)
{
    capabilities = m_State->GetCapabilities();
}

int CMGSession::Compare(unsigned long key)
{
    const CMGSessionID* id = reinterpret_cast<const CMGSessionID*>(key);
    CORVANE_ASSERT(id != nullptr, kFile, __LINE__);
    // Service id and session id must both match. The -1 means only "different"; it gives no order
    // to sort by.
    return id->m_SessionID == m_SessionID && id->m_ServiceID == m_ServiceID ? 0 : -1;
}

CCompressable* CMGSession::CompressorFor(int32_t kind) const
{
    // Kinds -1 and 1 get the framework's compressor, any other the null one. Streams in both
    // directions choose here, so the two must stay in step.
    return kind == -1 || kind == 1 ? Framework()->GetCompression() : Framework()->GetNullCompression();
}

DSRESULT CMGSession::PrvStartOutputStream(CMGOutputStream*& stream, CommSvrCompression compression, bool numbered)
{
    if (m_OpenStream != nullptr)
        return DSREPORT(kFile, __LINE__, SESSION_STREAMMAX);
    CORVANE_ASSERT(stream == nullptr, kFile, __LINE__);
    const long chunkSize = Framework()->GetChunkSize();
    if (CFWLogger::GetLoggingLevel() > 1) {
        char text[96];
        snprintf(text, sizeof text, "StartOutputStream: serviceid(0x%08X) SeqSize(0x%08lX)",
                 static_cast<unsigned>(m_ServiceID), static_cast<unsigned long>(chunkSize));
        Log(text, 2);
    }
    // Numbered streams count 1, 2, 3 and so on; 0 stands for no number, and a tag of 0 brings no
    // OutboundMessage call on acknowledgement. The counter moves before the buffer is allocated,
    // so a failed start leaves a number unused.
    const int32_t streamId = numbered ? ++m_StreamCounter : 0;
    std::unique_ptr<CMessageOutputStream> created(new CMessageOutputStream(
        this, streamId, Framework()->GetSecurity(), CompressorFor(compression), chunkSize));
    // On failure the unique_ptr frees the stream, and neither m_OpenStream nor the caller's
    // pointer has been set, so a new start can be tried.
    DSRESULT result = created->AllocateBuffer();
    if (result != 0)
        return result;
    // The session owns the stream from here on; the caller's pointer is only lent until
    // CloseOutputStream clears it.
    m_OpenStream = created.release();
    stream = m_OpenStream;
    return 0;
}

DSRESULT CMGSession::CloseOutputStream(CMGOutputStream*& stream, bool send)
{
    if (CFWLogger::GetLoggingLevel() > 1) {
        char text[96];
        snprintf(text, sizeof text, "EndOutputStream: serverid(0x%08X)%s", static_cast<unsigned>(m_ServiceID),
                 send ? "" : " not sending");
        Log(text, 2);
    }
    if (stream == nullptr)
        return 0;
    // Only this session's open stream can be closed here: anything else in
    // the slot is not ours to destroy.
    if (m_OpenStream == nullptr || stream != static_cast<CMGOutputStream*>(m_OpenStream))
        return DSREPORT(kFile, __LINE__, SYSTEM_ERROR);
    // Both pointers are cleared before Close, so even when Close fails the caller holds no dead
    // stream and the session can open another. The stream itself is deleted on return. Without
    // send it is dropped unclosed, but chunks it queued earlier stay in the queue.
    std::unique_ptr<CMessageOutputStream> closing(m_OpenStream);
    m_OpenStream = nullptr;
    stream = nullptr;
    return send ? closing->Close() : 0;
}

DSRESULT CMGSession::Send(int32_t ownerTag, CByteArray*& chunk, int32_t compression, int32_t securityNumber,
                          bool first, bool last)
{
    m_GlobalSession->MarkTraffic();
    // m_LastSequence starts at -1, so the first message gets number 0. The member itself moves
    // only after the message is queued.
    const SequenceNum sequence = m_LastSequence + 1;
    // Begins ride on a stream's first chunk and ends on its last. A stream that fits one chunk has
    // first and last both true, so a single message can open and close the session.
    CChunkMarkers markers;
    markers.m_GlobalSessionBeginOwed = first && m_GlobalSession->IsBeginOwed();
    markers.m_SessionBeginOwed = first && m_BeginOwed;
    markers.m_GlobalSessionEndDue = last && m_GlobalSession->ShouldSendEnd();
    markers.m_SessionEndDue = last && ShouldSendEnd();
    // The flags are settled from this copy after queuing, whatever has become of markers by then.
    const CChunkMarkers owed = markers;

    CMessage* msg = nullptr;
    DSRESULT result =
        CMessageSystem::CreateChunkMessage(securityNumber, sequence, chunk, first, last, m_GlobalSession->GetGID(),
                                           m_SessionID, m_ServiceID, m_GlobalSession->GetReason(), markers, &msg);
    if (result != 0)
        return result;
    msg->SetTag(reinterpret_cast<const void*>(static_cast<intptr_t>(ownerTag)));
    msg->GetHeader()->m_Compression = compression;
    result = m_Store.AddOutbound(msg);
    // A message the queue refused is still ours to delete.
    if (result != 0) {
        delete msg;
        return result;
    }
    m_AnswerOwed = false;
    // The number and the markers count as spent only once the message is
    // queued: a message that never goes must leave no gap in the sequence
    // and no begin or end that the gateway never saw.
    m_LastSequence = sequence;
    if (owed.m_GlobalSessionBeginOwed)
        m_GlobalSession->ClearBeginOwed();
    if (owed.m_SessionBeginOwed)
        m_BeginOwed = false;
    if (owed.m_GlobalSessionEndDue)
        m_GlobalSession->SetEndSent();
    if (owed.m_SessionEndDue)
        m_EndSent = true;
    // Told last, so that whatever this sets off finds the message queued and the begin and end
    // flags up to date.
    if (m_Notifier != nullptr)
        m_Notifier->NotifyOutbound();
    return 0;
}

DSRESULT CMGSession::ReceiveMSG(CMessage*& msg)
{
    return m_State->ReceiveMSG(this, msg);
}

DSRESULT CMGSession::PrvReceiveMSG(CMessage*& msg)
{
    CORVANE_ASSERT(msg != nullptr, kFile, __LINE__);
    StampTraffic();
    // The header is read before AddInbound gets the message, which need not be ours afterwards.
    if (msg->GetHeader() != nullptr && (msg->GetHeader()->m_SequenceFlags & CMessageHeader::END_STREAM) != 0)
        m_AnswerOwed = false;
    return m_Store.AddInbound(msg);
}

DSRESULT CMGSession::ProcessMSG(bool& endOfGlobalSession, bool& endOfSession)
{
    endOfGlobalSession = false;
    endOfSession = false;
    SessionCapabilities capabilities = 0;
    // Asked once before the loop: every stream delivered in this call gets the same canSend, even
    // if the plug-in changes the session's state meanwhile.
    GetCapabilities(capabilities);
    const bool canSend = (capabilities & kSessionCanSend) != 0;

    // The reference keeps the wrapper alive through the loop, even if the plug-in is unregistered
    // during a delivery. With no plug-in the messages stay queued and the call still succeeds.
    CRefPtr<CMGPlugIn> plugIn;
    if (Framework()->GetRegisteredPlugIn(m_ServiceID, plugIn) != 0 || !plugIn)
        return 0;
    for (;;) {
        bool more = false;
        int32_t compression = 0;
        DSRESULT result = m_Store.IsInboundReady(m_ReceiveMode, &more, &compression);
        if (result != 0)
            return result;
        if (!more) {
            // A stream handed over while it arrived ends the session as if
            // read here.
            m_Store.TakeEndsHandedOn(endOfSession, endOfGlobalSession);
            return 0;
        }
        // Asked before each stream is opened, so that a refusal leaves it whole in the queue for a
        // later call.
        if (!plugIn->ReadyToReceive(m_GlobalSession->GetCoupler(), this)) {
            Log("Plugin not ready to receive", 0);
            return 0;
        }
        CMessageInputStream stream(&m_Store, Framework()->GetSecurity(), CompressorFor(compression), m_ReceiveMode);
        result = stream.Open();
        // Message by message, "ready" only means the mode takes whatever
        // comes; with nothing queued there is nothing to hand over.
        if (result == MESSAGE_NOTREADY)
            return 0;
        if (result == 0)
            result = plugIn->Receive(m_GlobalSession->GetCoupler(), this, &stream, canSend);
        // What the plug-in left unread goes, and so does a message that
        // could not be decoded: otherwise the same stream would come round
        // again for ever.
        stream.Drain();
        // The flags are only ever raised inside the loop, so an end in an early stream is not lost
        // to a later one. They are read before the error return, so a failed delivery still
        // reports its end.
        if (stream.SawEndOfGlobalSession())
            endOfGlobalSession = true;
        if (stream.SawEndOfSession())
            endOfSession = true;
        // A failure stops the loop; streams behind the failed one wait for the next call.
        if (result != 0)
            return result;
    }
}

DSRESULT CMGSession::RetrieveOutboundMessage(CMessage** msg, long* wait)
{
    *msg = nullptr;
    CMessage* due = nullptr;
    DSRESULT result = m_Store.NextDueOutbound(&due, kResendInterval, wait);
    if (result != 0)
        return result;
    // With nothing due, the state gets its chance to move the session on.
    if (due == nullptr) {
        UpdateState();
        return 0;
    }
    // Each send is counted by ReturnOutboundMessage: at count 0 the message goes for the first
    // time, at 1 it is the resend after kResendInterval, and at 2 it is given up.
    if (due->GetHeader()->m_SendCount > 1) {
        due->GetHeader()->MarkSent();
        m_Store.ReleaseOutboundCargo(due);
        return DSREPORT(kFile, __LINE__, TRANSPORT_UNABLETODELIVER);
    }
    StampTraffic();
    *msg = due;
    return 0;
}

void CMGSession::ReturnOutboundMessage(CMessage*& msg)
{
    if (msg == nullptr)
        return;
    // The message stays in the queue, which still owns it; only the caller's pointer is cleared.
    msg->GetHeader()->MarkSent();
    m_Store.ReleaseOutboundCargo(msg);
    msg = nullptr;
}

void CMGSession::ResetOutboundRetries()
{
    // Messages that had used up both sends get them again instead of ending in
    // TRANSPORT_UNABLETODELIVER.
    if (m_Store.GetOutbound() != nullptr)
        m_Store.GetOutbound()->ResetSendState();
}

DSRESULT CMGSession::AcknowledgedOutboundMessage(SequenceNum sequence)
{
    // -1 is where m_LastSequence starts, before any message has a number, so there is nothing to
    // look up.
    if (sequence == -1)
        return 0;
    CMessage* msg = nullptr;
    DSRESULT result = m_Store.GetOutbound(sequence, &msg);
    if (result != 0)
        return result;
    // An acknowledgement may come again for a message already settled; that is logged and counts
    // as success.
    if (msg == nullptr) {
        Log("Could not find message for ACK", 1);
        return 0;
    }
    // The statuses and the tag are taken while the message surely exists; after AcknowledgeMessage
    // msg must not be used.
    Framework()->StatusesDelivered(msg);
    const int32_t tag = TagValue(msg);
    bool streamDone = false;
    result = m_Store.AcknowledgeMessage(msg, &streamDone);
    if (result != 0)
        return result;
    if (!m_Store.HasOutbound())
        m_AnswerOwed = true;
    // The plug-in hears of a numbered stream once, when the store reports it done, and not for
    // each chunk.
    if (tag != 0 && streamDone) {
        CRefPtr<CMGPlugIn> plugIn;
        if (Framework()->GetRegisteredPlugIn(m_ServiceID, plugIn) == 0 && plugIn)
            plugIn->OutboundMessage(m_SessionID, tag);
    }
    return 0;
}

bool CMGSession::AwaitsAnswer() const
{
    // Sessions the gateway opened carry its pushes, whose answers it does
    // not answer again.
    const bool clientStarted = (m_SessionID & 1) != 0;
    return clientStarted && m_AnswerOwed && !m_Store.HasOutbound() && m_State->IsActive();
}

void CMGSession::PrvCheckExpire()
{
    const int64_t now = CPlatformClock::MonotonicSeconds();
    const int64_t activity = m_LastActivity;
    const int64_t traffic = m_LastTraffic;
    // Expiry is tested first, so an expired session sends no keep-alive. With the default timeout
    // of 1740, a session last active at second 1000 is still alive at 2740 and expires at 2741.
    if (activity + m_Timeout < now) {
        Log("Session expired", 0);
        m_State->SessionExpired(this);
        return;
    }
    // Without a Touch since the last message there is nothing to keep alive, and the session is
    // left to run out.
    if (traffic == activity)
        return;
    // By default this is reached 1441 seconds after the last traffic (1740 - 300 = 1440, and the
    // test is strict). A timeout under 300 puts the limit before the traffic itself, so the
    // keep-alive goes at the first check after a Touch.
    if (traffic + m_Timeout - static_cast<int64_t>(kKeepAliveLead) < now) {
        Framework()->SendKeepAlive(m_GlobalSession, this, m_ServiceID);
        // Stamping both sessions makes activity and traffic equal again, so the next check does
        // not send another.
        StampTraffic();
        m_GlobalSession->StampTraffic();
    }
}

DSRESULT CMGSession::PrvProcessServerEndSession(DSRETURN code)
{
    typedef CMGSessionState::MGSessionState State;
    const State state = m_State->GetState();
    // Callers must come here only from one of the two active states.
    CORVANE_ASSERT(state == State::ActiveRecv || state == State::ActiveSendRecv, kFile, __LINE__);
    // Reason, end mark and state are all set before the plug-in is told, so anything it asks of
    // the session during the call already sees it ended. The end counts as sent because the
    // gateway made it and is owed none back.
    SetReasonForEnd(code);
    m_EndSent = true;
    SetState(State::Inactive);
    return TellPlugInEnded(code);
}

DSRESULT CMGSession::TellPlugInEnded(DSRETURN code)
{
    CRefPtr<CMGPlugIn> plugIn;
    if (Framework()->GetRegisteredPlugIn(m_ServiceID, plugIn) == 0 && plugIn) {
        plugIn->EndSession(m_GlobalSession->GetCoupler(), this, code);
        return 0;
    }
    // ReleaseSession takes a pointer by reference, hence the local copy of this. It may drop the
    // last hold on the session, so no member may be touched after it.
    CMGSessionCoupler* coupler = this;
    return m_GlobalSession->ReleaseSession(coupler);
}

DSRESULT CMGSession::ActivateForPlugIn()
{
    // The server began this session; left set, the flag would make Send put a session begin on the
    // first chunk.
    m_BeginOwed = false;
    CRefPtr<CMGPlugIn> plugIn;
    if (Framework()->GetRegisteredPlugIn(m_ServiceID, plugIn) != 0 || !plugIn)
        return DSREPORT(kFile, __LINE__, SERVICE_APPNOTFOUND);
    return plugIn->StartSession(m_GlobalSession->GetCoupler(), this);
}

// A code of 0 records nothing: m_WhyEnded stays 0 and a later reason is still taken.
void CMGSession::SetReasonForEnd(DSRETURN code)
{
    // Both recording paths start from gateway traffic; a second reason must
    // not end the process, and the first one is what the plug-in was told.
    if (m_WhyEnded != 0) {
        char text[96];
        snprintf(text, sizeof text, "Second reason for the end ignored: %" PRId32 " (kept %" PRId32 ")", code,
                 m_WhyEnded);
        Log(text, 0);
        return;
    }
    m_WhyEnded = code;
}

void CMGSession::EndIfOwed()
{
    if (!ShouldSendEnd())
        return;
    // For an end that goes without a stream of the plug-in's. Send marks the ends its last chunks
    // carry; this one has to be marked here.
    Framework()->SendEndSession(m_GlobalSession, this, m_ServiceID);
    m_EndSent = true;
}

void CMGSession::Log(const char* text, int32_t level)
{
    // Tested before the line is built, so messages above the logging level cost no formatting.
    if (text == nullptr || CFWLogger::GetLoggingLevel() < level)
        return;
    CStringBuffer<char> line;
    line.Append(text);
    line.Append(" SessionID(");
    line.AppendHex0x(m_SessionID, true);
    line.Append(")");
    m_GlobalSession->Log(line.GetPointer(), level);
}
