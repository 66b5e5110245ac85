#ifndef CORVANE_MGFRAMEWORK_MGSESSION_H
#define CORVANE_MGFRAMEWORK_MGSESSION_H

#include <stdint.h>
#include <time.h>

#include "Cache.h"
#include "MGOwningGlobalSession.h"
#include "MGSessionCoupler.h"
#include "MGSessionFramework.h"
#include "MGSessionState.h"
#include "MessageOutputStream.h"
#include "MessageStore.h"
#include "OutboundNotifier.h"
#include "ReferenceCount.h"
#include "Sendable.h"

class CMGPlugIn;

// The key of a session within its global session.
struct CMGSessionID {
    SessionID m_SessionID;
    MGServiceID m_ServiceID;
};

// One service's conversation inside a global session: it numbers, queues,
// resends and acknowledges the messages that carry its plug-in's streams,
// delivers what the gateway sends, and watches its own expiry. What depends
// on where it stands in its life is asked of its state.
class CMGSession : public CMGSessionCoupler, public CSendable, public CCacheable, public CReferenceCount {
public:
    static const SessionID UNSPECIFIED_SESSIONID = kUnspecifiedSessionID;
    // An unacknowledged message goes out again after this many seconds, and
    // at most twice in all.
    static const long kResendInterval = 40;
    static const uint32_t kDefaultTimeout = 1740;
    // A keep-alive goes this many seconds before the session would expire.
    static const uint32_t kKeepAliveLead = 300;
    static const int32_t kDeliverWholeStreams = -2;
    static const int32_t kDeliverEachMessage = -1;

    // The id must be specified. The plug-in gives only its service id: the
    // session looks its plug-in up whenever it needs it, as the plug-in may
    // leave first.
    CMGSession(CMGOwningGlobalSession* globalSession, SessionID sessionId, CMGPlugIn* plugIn,
               COutboundNotifier* notifier);
    // A session that still owes its end has lost it: that is logged.
    ~CMGSession() override;
    CMGSession(const CMGSession&) = delete;
    CMGSession& operator=(const CMGSession&) = delete;

    // The inbound queue, then the outbound one; the first failure.
    DSRESULT Init();

    // CMGSessionCoupler.
    DSRETURN StartOutputStream(CMGOutputStream*& stream, CommSvrCompression compression, bool numbered) override;
    DSRETURN EndOutputStream(CMGOutputStream*& stream) override;
    SessionID GetSessionID() override { return m_SessionID; }
    void SetTimeout(uint32_t seconds) override { m_Timeout = seconds; }
    void Touch() override;
    void SetReceiveMode(int32_t mode) override;
    void GetCapabilities(SessionCapabilities& capabilities) override;
    DSRETURN GetReasonForEnd() override { return m_WhyEnded; }

    // CCacheable: the key points at a CMGSessionID.
    int Compare(unsigned long key) override;

    // CSendable: one finished chunk of an output stream becomes a message.
    DSRESULT Send(int32_t ownerTag, CByteArray*& chunk, int32_t compression, int32_t securityNumber, bool first,
                  bool last) override;
    bool CanSend() override { return true; }

    // Gateway traffic, forwarded to the state.
    DSRESULT ReceiveMSG(CMessage*& msg);
    // Gives the plug-in every stream that is ready. Both flags must be false
    // on entry; they tell whether a delivered stream ended the global
    // session or this session.
    DSRESULT ProcessMSG(bool& endOfGlobalSession, bool& endOfSession);

    // The next message due to go (none: *msg null); *wait is lowered to the
    // seconds until a queued message is due. A message already sent twice
    // gives TRANSPORT_UNABLETODELIVER and stays queued. The message stays
    // the queue's.
    DSRESULT RetrieveOutboundMessage(CMessage** msg, long* wait);
    // The message went out: its send is counted and it waits in the queue
    // for its acknowledgement.
    void ReturnOutboundMessage(CMessage*& msg);
    // Every queued message goes out again as new.
    void ResetOutboundRetries();
    DSRESULT AcknowledgedOutboundMessage(SequenceNum sequence);
    // A session the device opened whose requests the gateway has all
    // acknowledged, and whose answer has not yet come whole: an answer the
    // gateway sent on a connection that went down since is not sent again.
    bool AwaitsAnswer() const;

    // A session the server started, handed to its plug-in.
    DSRESULT ActivateForPlugIn();

    void UpdateState() { m_State->UpdateState(this); }
    void Done() { m_State->Done(this); }
    bool IsDone() { return m_State->IsDone(); }
    bool ShouldSendEnd() { return m_State->ShouldSendEnd(this); }
    DSRESULT MGEndSession(DSRETURN code) { return m_State->MGEndSession(this, code); }
    CMGSessionState* GetState() const { return m_State; }
    // Setting the current state again does nothing.
    void SetState(CMGSessionState::MGSessionState state);

    // What the states do to the session.
    DSRESULT PrvReceiveMSG(CMessage*& msg);
    DSRESULT PrvStartOutputStream(CMGOutputStream*& stream, CommSvrCompression compression, bool numbered);
    DSRESULT CloseOutputStream(CMGOutputStream*& stream, bool send);
    void PrvCheckExpire();
    DSRESULT PrvProcessServerEndSession(DSRETURN code);
    // Tells the plug-in that the session ended, or, without one, lets the
    // global session drop it.
    DSRESULT TellPlugInEnded(DSRETURN code);
    // The first reason stays; a later one is logged.
    void SetReasonForEnd(DSRETURN code);
    void EndIfOwed();
    DSRESULT ClearQueues() { return m_Store.Clear(); }
    bool HasOutbound() const { return m_Store.HasOutbound(); }
    bool IsEndSent() const { return m_EndSent; }
    void SetEndSent() { m_EndSent = true; }
    void Log(const char* text, int32_t level);

    CMGOwningGlobalSession* GetGlobalSession() const { return m_GlobalSession; }
    MGServiceID GetServiceID() const { return m_ServiceID; }
    int32_t GetReceiveMode() const { return m_ReceiveMode; }
    // Monotonic seconds.
    int64_t GetLastActivity() const { return m_LastActivity; }
    int64_t GetLastTraffic() const { return m_LastTraffic; }
    CMessageStore& GetStore() { return m_Store; }

private:
    CMGSessionFramework* Framework() const { return m_GlobalSession->GetFramework(); }
    CCompressable* CompressorFor(int32_t kind) const;
    void StampTraffic();

    CMGSessionState* m_State;
    CMessageStore m_Store;
    MGServiceID m_ServiceID;
    CMGOwningGlobalSession* m_GlobalSession;
    SequenceNum m_LastSequence = -1;
    int32_t m_ReceiveMode = kDeliverWholeStreams;
    SessionID m_SessionID;
    bool m_BeginOwed = true;
    bool m_EndSent = false;
    COutboundNotifier* m_Notifier;
    // Monotonic seconds: expiry and keep-alive wait their spans as they pass,
    // whatever is done to the wall clock meanwhile.
    int64_t m_LastActivity;
    int64_t m_LastTraffic;
    uint32_t m_Timeout = kDefaultTimeout;
    DSRETURN m_WhyEnded = 0;
    int32_t m_StreamCounter = 0;
    // Set when the gateway has acknowledged every queued message, cleared
    // when the end of a stream arrives or a new message is queued.
    bool m_AnswerOwed = false;
    // The one output stream that may be open.
    CMessageOutputStream* m_OpenStream = nullptr;
};

#endif
