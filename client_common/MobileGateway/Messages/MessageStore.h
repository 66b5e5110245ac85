#ifndef CORVANE_MOBILEGATEWAY_MESSAGES_MESSAGESTORE_H
#define CORVANE_MOBILEGATEWAY_MESSAGES_MESSAGESTORE_H

#include <memory>

#include "MessageQueue.h"

class CMessageStore;

// The tie between a session's inbound side and a store that took the rest of
// a stream from it while the stream was still arriving: the messages of the
// stream that come later go there, and each side sees the other go.
struct CInboundFeed {
    // Where the stream's later messages go; null once its reader has let
    // go, and they are then dropped as they come.
    CMessageStore* target = nullptr;
    // The session's store is gone: nothing more of the stream comes.
    bool sourceGone = false;
    // A later message the target could not take (its queue full, say): the
    // stream cannot be read whole.
    DSRESULT broken = 0;
    // The stream's sequences: from first to the one that carries
    // END_STREAM, once that has come.
    SequenceNum first = 0;
    SequenceNum end = INT32_MAX;
    // The dropping has been logged.
    bool dropSaid = false;

    bool Carries(SequenceNum sequence) const { return sequence >= first && sequence <= end; }
};

// The two queues of one session: "IN" for what the gateway sent until the
// plug-in has read it, "OUT" for what the session sent until the gateway
// acknowledges it.
class CMessageStore {
public:
    // The most unread cargo one inbound stream may hold. A reply may be
    // larger: past half of this it is handed over while it still arrives
    // (IsInboundReady), and a reader that follows it reads it as it comes.
    static const uint32_t kMaxInboundCargo = 16u * 1024 * 1024;
    // kMaxInboundCargo, or in a build with the test seams a lower cap a
    // test sets in CORVANED_TEST_INBOUND_CAP_BYTES (a stream that reaches
    // the real cap takes minutes under a sanitizer on a loaded machine).
    static uint32_t InboundCargoCap();
    // The queued cargo of a stream still arriving at which it is handed over
    // to be read as it comes.
    static uint32_t HandOverBytes() { return InboundCargoCap() / 2; }
    // Stores of a queue are named with this prefix; see PurgeLeftovers.
    static const char kStorePrefix[];

    CMessageStore() {}
    // A stream fed from or to this store learns that it has gone.
    ~CMessageStore();
    CMessageStore(const CMessageStore&) = delete;
    CMessageStore& operator=(const CMessageStore&) = delete;

    // Both queues; the first failure is returned.
    DSRESULT Init();
    // "SL_", this object's address in signed decimal, then the direction; a
    // name a live queue still holds (one handed over from a store that had
    // this address) gets a dot and a number after it.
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
    // A message of a stream whose rest was handed over goes after it (or,
    // its reader gone, is dropped); any other is queued.
    DSRESULT AddInbound(CMessage*& msg);
    DSRESULT NextInbound(CMessage** msg) { return m_In->GetFromQueue(m_LastRead + 1, msg, true); }
    // The current message has been read: it is removed.
    DSRESULT TakeCurrent(CMessage*& msg);
    void ReleaseInboundCargo(CMessage*& msg) { m_In->ReleaseCargo(msg); }
    // Hands the inbound queue over to target (a store that has no inbound
    // queue of its own yet) without touching a message: the stream that
    // begins with sequence from, the messages of it still to come following
    // as they arrive, and target's reading starts with from. Messages of
    // other streams stay here, in a queue made anew. *ends gets the sequence
    // flags of the stream's messages handed over.
    DSRESULT HandOverInbound(SequenceNum from, CMessageStore& target, uint32_t* ends);
    // This store is a target: whether more of its stream may still come.
    bool AwaitsMore() const;
    // Why the stream this store is fed cannot be read whole; 0 while it
    // can.
    DSRESULT FeedFailure() const { return m_Source ? m_Source->broken : 0; }
    // The END_SESSION and END_GLOBALSESSION that messages handed on to a
    // target carried since the last call: the session ends as if it had
    // read them.
    void TakeEndsHandedOn(bool& endOfSession, bool& endOfGlobalSession);
    // Whether more of the message's cargo is still to come.
    static bool IsInParts(const CMessage& msg)
    {
        return msg.GetHeader()->m_CurrentCargoSize < msg.GetHeader()->m_CargoSize;
    }
    // From the sequence on: whether every message up to one carrying
    // END_STREAM is queued whole; bytes, when given, gets the Cargo Size of the
    // messages queued in a row from it, that one included.
    //
    // Readiness asks headers only. It is asked again as each message of a
    // stream arrives, so reading stored cargo back for it would read a long
    // stream from disk once per message.
    DSRESULT IsStreamQueued(SequenceNum from, bool* queued, uint64_t* bytes = nullptr);
    // Start mode -2: a stream must begin with the next message and be whole,
    // or have HandOverBytes of it queued; any other mode: ready at once.
    // *compression is the next message's.
    DSRESULT IsInboundReady(long startMode, bool* ready, int32_t* compression);
    SequenceNum GetLastRead() const { return m_LastRead; }

    // Outbound first, then inbound.
    DSRESULT Clear();

    CMessageQueue* GetInbound() const { return m_In.get(); }
    CMessageQueue* GetOutbound() const { return m_Out.get(); }

private:
    // A message of the stream handed over: after it, or dropped.
    DSRESULT HandOn(CMessage*& msg);
    // The target's side of HandOn: a message read already is a repeat.
    DSRESULT TakeHandedOn(CMessage*& msg);

    std::unique_ptr<CMessageQueue> m_In;
    std::unique_ptr<CMessageQueue> m_Out;
    SequenceNum m_LastRead = -1;
    bool m_Acknowledged = false;
    // The stream whose rest this store handed over while it arrived.
    std::shared_ptr<CInboundFeed> m_Feed;
    // The stream this store took over and is fed.
    std::shared_ptr<CInboundFeed> m_Source;
    // Sequence flags of messages handed on, not yet taken.
    uint32_t m_EndsHandedOn = 0;
};

#endif
