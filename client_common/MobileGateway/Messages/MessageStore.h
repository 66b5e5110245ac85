#ifndef CORVANE_MOBILEGATEWAY_MESSAGES_MESSAGESTORE_H
#define CORVANE_MOBILEGATEWAY_MESSAGES_MESSAGESTORE_H

#include <memory>

#include "MessageQueue.h"

// The two queues of one session: "IN" for what the gateway sent until the
// plug-in has read it, "OUT" for what the session sent until the gateway
// acknowledges it.
class CMessageStore {
public:
    // The largest inbound cargo accepted: one reply never needs more.
    static const uint32_t kMaxInboundCargo = 16u * 1024 * 1024;
    // kMaxInboundCargo, or in a build with the test seams a lower cap a
    // test sets in CORVANED_TEST_INBOUND_CAP_BYTES (a stream that reaches
    // the real cap takes minutes under a sanitizer on a loaded machine).
    static uint32_t InboundCargoCap();
    // Stores of a queue are named with this prefix; see PurgeLeftovers.
    static const char kStorePrefix[];

    CMessageStore() {}
    CMessageStore(const CMessageStore&) = delete;
    CMessageStore& operator=(const CMessageStore&) = delete;

    // Both queues; the first failure is returned.
    DSRESULT Init();
    // "SL_", this object's address in signed decimal, then the direction.
    DSRESULT InitQueue(const char* direction, std::unique_ptr<CMessageQueue>& queue);

    // Stores are named after object addresses, so a run that ended without
    // deleting its queues leaves stores that no later run opens again: the
    // gateway removes them at its start.
    static DSRESULT PurgeLeftovers();

    bool CanWriteMore() const { return true; }

    // Outbound side.
    bool HasOutbound() const { return m_Out && m_Out->GetCount() > 0; }
    DSRESULT AddOutbound(CMessage*& msg) { return m_Out->AddToQueue(msg); }
    DSRESULT GetOutbound(SequenceNum sequence, CMessage** msg) { return m_Out->GetFromQueue(sequence, msg, false); }
    DSRESULT FirstOutbound(CMessage** msg);
    DSRESULT NextDueOutbound(CMessage** msg, long interval, long* wait);
    DSRESULT RemoveOutbound(CMessage*& msg) { return m_Out->Remove(msg); }
    void ReleaseOutboundCargo(CMessage*& msg) { m_Out->ReleaseCargo(msg); }
    // *stillQueued: whether messages of the acknowledged message's stream
    // remain (false for a message without stream).
    DSRESULT AcknowledgeSequence(SequenceNum sequence, bool* stillQueued);
    // *streamDone: whether no message of its stream remains.
    DSRESULT AcknowledgeMessage(CMessage*& msg, bool* streamDone);
    bool IsAcknowledged() const { return m_Acknowledged; }

    // Inbound side.
    DSRESULT AddInbound(CMessage*& msg) { return m_In->AddToQueue(msg); }
    DSRESULT NextInbound(CMessage** msg) { return m_In->GetFromQueue(m_LastRead + 1, msg, true); }
    // The current message has been read: it is removed.
    DSRESULT TakeCurrent(CMessage*& msg);
    void ReleaseInboundCargo(CMessage*& msg) { m_In->ReleaseCargo(msg); }
    // Hands the inbound message of the sequence over to the caller (its
    // cargo in memory), the sequence read; *msg null when none is queued.
    DSRESULT TakeInbound(SequenceNum sequence, CMessage*& msg);
    // Queues a message taken from another store's inbound side; reading
    // starts with the first one adopted.
    DSRESULT AdoptInbound(CMessage*& msg);
    // From the sequence on: whether every message up to one carrying
    // END_STREAM is queued.
    //
    // Readiness asks headers only. It is asked again as each message of a
    // stream arrives, so reading stored cargo back for it would read a long
    // stream from disk once per message.
    DSRESULT IsStreamQueued(SequenceNum from, bool* queued);
    // Start mode -2: a stream must begin with the next message and be whole;
    // any other mode: ready at once. *compression is the next message's.
    DSRESULT IsInboundReady(long startMode, bool* ready, int32_t* compression);
    SequenceNum GetLastRead() const { return m_LastRead; }

    // Outbound first, then inbound.
    DSRESULT Clear();

    CMessageQueue* GetInbound() const { return m_In.get(); }
    CMessageQueue* GetOutbound() const { return m_Out.get(); }

private:
    std::unique_ptr<CMessageQueue> m_In;
    std::unique_ptr<CMessageQueue> m_Out;
    SequenceNum m_LastRead = -1;
    bool m_Acknowledged = false;
};

#endif
