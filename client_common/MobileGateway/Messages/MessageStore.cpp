/*
 * Queues a session's messages in both directions and lets another store take over an inbound
 * stream, even one still arriving. Inbound messages enter through AddInbound and are read in
 * sequence order, m_LastRead marking the last one read; outbound ones stay until acknowledged.
 * HandOverInbound moves the inbound queue itself to the target and, if the stream is not whole,
 * ties both stores by a shared CInboundFeed. AddInbound then passes later messages of that stream
 * through HandOn to the target. Init must come before the queues are used, except in a target,
 * which gets its inbound queue by the handover.
 */
#include "MessageStore.h"

#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include <glib.h>

#include "Assert.h"
#include "LinuxFileStorage.h"
#include "MemoryLimit.h"

namespace {

const char kFile[] = "MobileGateway/Messages/MessageStore";

}  // namespace

const char CMessageStore::kStorePrefix[] = "SL_";

// The feed is shared and outlives whichever store goes first. Clearing the target makes HandOn
// drop later messages instead of calling a deleted store; sourceGone makes AwaitsMore false in the
// reader.
CMessageStore::~CMessageStore()
{
    if (m_Feed)
        m_Feed->sourceGone = true;
    if (m_Source && m_Source->target == this)
        m_Source->target = nullptr;
}

DSRESULT CMessageStore::Init()
{
    DSRESULT result = InitQueue("IN", m_In);
    if (result == 0)
        result = InitQueue("OUT", m_Out);
    return result;
}

DSRESULT CMessageStore::InitQueue(const char* direction, std::unique_ptr<CMessageQueue>& queue)
{
    CORVANE_ASSERT(queue == nullptr, kFile, __LINE__);
    char base[64];
    // 64 bytes are ample: the prefix, at most 20 characters of a 64-bit number, and the direction.
    snprintf(base, sizeof base, "%s%" PRIdPTR "%s", kStorePrefix, reinterpret_cast<intptr_t>(this), direction);
    std::string name = base;
    // With the object at address 4096 the inbound name is SL_4096IN; while a queue still holds
    // that name, SL_4096IN.1 is tried, then SL_4096IN.2. HandOverInbound needs this, as the queue
    // it gives away keeps its name while a new one is made for the same object.
    for (unsigned n = 1; CMessageQueue::IsNameTaken(name.c_str()); ++n)
        name = std::string(base) + "." + std::to_string(n);
    queue.reset(new CMessageQueue(name.c_str(), CMemoryLimit::Get()));
    // Only the inbound queue gets a cargo cap here.
    if (strcmp(direction, "IN") == 0)
        queue->SetCargoCap(InboundCargoCap());
    return queue->Open();
}

uint32_t CMessageStore::InboundCargoCap()
{
#ifdef CORVANE_TEST_SEAMS
    // Evaluated once per process, so a later change of the variable has no effect. Text that is
    // not a number gives 0, which is out of range and leaves the real cap in place.
    static const uint32_t cap = [] {
        const char* text = getenv("CORVANED_TEST_INBOUND_CAP_BYTES");
        const long long value = text ? strtoll(text, nullptr, 10) : 0;
        return value >= 1 && value <= kMaxInboundCargo ? static_cast<uint32_t>(value) : kMaxInboundCargo;
    }();
    return cap;
#else
    return kMaxInboundCargo;
#endif
}

DSRESULT CMessageStore::PurgeLeftovers()
{
    return CLinuxFileStorage::DeleteStoresWithPrefix(kStorePrefix);
}

DSRESULT CMessageStore::FirstOutbound(CMessage** msg)
{
    long wait = 0;
    return m_Out->FindDue(msg, 0, &wait, true);
}

DSRESULT CMessageStore::NextDueOutbound(CMessage** msg, long interval, long* wait)
{
    return m_Out->FindDue(msg, interval, wait, true);
}

DSRESULT CMessageStore::AcknowledgeSequence(SequenceNum sequence, bool* stillQueued)
{
    CMessage* msg = nullptr;
    DSRESULT result = m_Out->GetFromQueue(sequence, &msg, false);
    if (result != 0)
        return result;
    // Read before Remove, which takes msg by reference. The tag is used afterwards only to look
    // for other messages of the same stream.
    const void* tag = msg ? msg->GetTag() : nullptr;
    result = m_Out->Remove(msg);
    if (result != 0)
        return result;
    m_Acknowledged = true;
    // A message without a tag leaves *stillQueued as the caller set it.
    if (tag && stillQueued)
        *stillQueued = m_Out->HasMessageWithTag(tag);
    return 0;
}

// Like AcknowledgeSequence, but for a message already at hand, and with the opposite sense:
// *streamDone is true when nothing with the tag is left.
DSRESULT CMessageStore::AcknowledgeMessage(CMessage*& msg, bool* streamDone)
{
    const void* tag = msg ? msg->GetTag() : nullptr;
    DSRESULT result = m_Out->Remove(msg);
    if (result != 0)
        return result;
    m_Acknowledged = true;
    if (tag && streamDone)
        *streamDone = !m_Out->HasMessageWithTag(tag);
    return 0;
}

DSRESULT CMessageStore::TakeCurrent(CMessage*& msg)
{
    if (msg == nullptr)
        return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    // Taken from the header while the message is still there. NextInbound asks for m_LastRead + 1,
    // so this step moves reading on.
    m_LastRead = msg->GetHeader()->m_Sequence;
    return m_In->Remove(msg);
}

DSRESULT CMessageStore::AddInbound(CMessage*& msg)
{
    if (msg == nullptr || msg->GetHeader() == nullptr)
        return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    const CMessageHeader& header = *msg->GetHeader();
    // System messages are queued here even if their sequence falls within the feed's range, as
    // they are not part of the stream.
    if (m_Feed && header.m_Type != CMessageHeader::MSGTYPE_SYSTEM && m_Feed->Carries(header.m_Sequence))
        return HandOn(msg);
    return m_In->AddToQueue(msg);
}

DSRESULT CMessageStore::HandOn(CMessage*& msg)
{
    const SequenceNum sequence = msg->GetHeader()->m_Sequence;
    const uint32_t flags = msg->GetHeader()->m_SequenceFlags;
    // Fixing the end narrows Carries: later sequences go to this store's own queue again, while a
    // missing earlier one still follows the stream.
    if (flags & CMessageHeader::END_STREAM) {
        m_Feed->end = sequence;
        // The session's next stream begins after it.
        m_LastRead = sequence;
    }
    // Collected before the message may be dropped below, so the end of a session is noticed even
    // when the stream's reader has gone.
    m_EndsHandedOn |= flags & (CMessageHeader::END_SESSION | CMessageHeader::END_GLOBALSESSION);
    if (m_Feed->target == nullptr || m_Feed->broken != 0) {
        // Its reader has let go: nothing waits for the rest of the stream.
        if (!m_Feed->dropSaid)
            g_warning("The stream from message %d was given up by its reader: the rest of it is dropped as it "
                      "comes", static_cast<int>(m_Feed->first));
        m_Feed->dropSaid = true;
        delete msg;
        msg = nullptr;
        return 0;
    }
    DSRESULT result = m_Feed->target->TakeHandedOn(msg);
    // From now on HandOn drops the rest of the stream, and the reader learns the reason through
    // FeedFailure.
    if (result != 0)
        m_Feed->broken = result;
    return result;
}

// The target's m_LastRead starts at from - 1, so at first every message of the stream passes this
// test.
DSRESULT CMessageStore::TakeHandedOn(CMessage*& msg)
{
    // A repeat of a message read already (its acknowledgement lost) would
    // be read twice, or wait in the queue for a read that never comes.
    if (msg->GetHeader()->m_Sequence <= m_LastRead) {
        delete msg;
        msg = nullptr;
        return 0;
    }
    return m_In->AddToQueue(msg);
}

DSRESULT CMessageStore::HandOverInbound(SequenceNum from, CMessageStore& target, uint32_t* ends)
{
    *ends = 0;
    // This store must have an inbound queue to give, and the target must have none, since its
    // pointer is overwritten below.
    if (!m_In || target.m_In)
        return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    // The stream: from on, up to the first message that ends a stream, if
    // that has come (messages may come out of their order).
    SequenceNum end = INT32_MAX;
    // The lowest END_STREAM at or after from wins, so the end of a later stream is not taken for
    // this one's. INT32_MAX stands for an end not yet seen.
    for (uint32_t i = 0; i < m_In->GetCount(); ++i) {
        CMessage* msg = nullptr;
        if (m_In->GetAt(i, &msg, false) != 0 || msg == nullptr)
            continue;
        const CMessageHeader& header = *msg->GetHeader();
        if (header.m_Type != CMessageHeader::MSGTYPE_SYSTEM && header.m_Sequence >= from &&
            header.m_Sequence < end && (header.m_SequenceFlags & CMessageHeader::END_STREAM))
            end = header.m_Sequence;
    }
    // Whole when every sequence up to its end is here, each with all its
    // parts; else the rest follows.
    uint64_t held = 0;
    SequenceNum last = from;
    bool partial = false;
    for (uint32_t i = 0; i < m_In->GetCount(); ++i) {
        CMessage* msg = nullptr;
        if (m_In->GetAt(i, &msg, false) != 0 || msg == nullptr)
            continue;
        const CMessageHeader& header = *msg->GetHeader();
        if (header.m_Type == CMessageHeader::MSGTYPE_SYSTEM || header.m_Sequence < from || header.m_Sequence > end)
            continue;
        ++held;
        last = header.m_Sequence > last ? header.m_Sequence : last;
        *ends |= header.m_SequenceFlags;
        partial = partial || IsInParts(*msg);
    }
    if (held == 0)
        return MESSAGE_NOTREADY;
    // With from 5 and end 8 the stream is whole at 4 held messages: 8 - 5 + 1. If 7 is missing, 3
    // are held and a feed is set up for it.
    const bool whole =
        end != INT32_MAX && !partial && held == static_cast<uint64_t>(end) - static_cast<uint64_t>(from) + 1;
    // Made before anything is moved, so a failure here leaves both stores with their queues as
    // they were.
    std::unique_ptr<CMessageQueue> fresh;
    DSRESULT result = InitQueue("IN", fresh);
    if (result != 0)
        return result;
    // Messages of other streams stay with the session. With the end still
    // to come, every later sequence is the stream's.
    for (uint32_t i = m_In->GetCount(); i-- > 0;) {
        CMessage* msg = nullptr;
        if (m_In->GetAt(i, &msg, false) != 0 || msg == nullptr)
            continue;
        const CMessageHeader& header = *msg->GetHeader();
        if (header.m_Type != CMessageHeader::MSGTYPE_SYSTEM && header.m_Sequence >= from && header.m_Sequence <= end)
            continue;
        CMessage* other = nullptr;
        const SequenceNum sequence = header.m_Sequence;
        result = m_In->TakeAt(i, other);
        if (result == 0)
            result = fresh->AddToQueue(other);
        if (result != 0) {
            // Its own stream will miss it and fail there, not this one.
            g_warning("Message %d of another stream is lost as a stream is handed over: %d",
                      static_cast<int>(sequence), static_cast<int>(result));
            delete other;
        }
    }
    target.m_In = std::move(m_In);
    target.m_In->KeepOnRefusal();
    // The target's next read asks for m_LastRead + 1, which is from.
    target.m_LastRead = from - 1;
    m_In = std::move(fresh);
    // The session's next stream begins after this one; until its end has
    // come, every later message is this one's.
    m_LastRead = end != INT32_MAX ? end : last;
    if (!whole) {
        m_Feed = std::make_shared<CInboundFeed>();
        m_Feed->target = &target;
        m_Feed->first = from;
        // If the end is known but a message before it is missing, the feed carries only up to that
        // end. Otherwise it stays open until HandOn sees END_STREAM.
        m_Feed->end = end;
        target.m_Source = m_Feed;
    }
    return 0;
}

bool CMessageStore::AwaitsMore() const
{
    // False once either side has gone or a message could not be passed on; a store that took over
    // a whole stream has no feed at all.
    return m_Source && m_Source->target == this && !m_Source->sourceGone && m_Source->broken == 0;
}

void CMessageStore::TakeEndsHandedOn(bool& endOfSession, bool& endOfGlobalSession)
{
    // The arguments are only ever set to true, so values the caller has already gathered are kept.
    if (m_EndsHandedOn & CMessageHeader::END_SESSION)
        endOfSession = true;
    if (m_EndsHandedOn & CMessageHeader::END_GLOBALSESSION)
        endOfGlobalSession = true;
    m_EndsHandedOn = 0;
}

DSRESULT CMessageStore::IsStreamQueued(SequenceNum from, bool* queued, uint64_t* bytes)
{
    *queued = false;
    if (bytes != nullptr)
        *bytes = 0;
    bool parts = false;
    // Walks up from the first sequence and stops at the first gap, leaving *queued false but
    // *bytes holding the sum so far.
    for (SequenceNum sequence = from;; ++sequence) {
        CMessage* msg = nullptr;
        DSRESULT result = m_In->GetFromQueue(sequence, &msg, false);
        if (result != 0 || msg == nullptr)
            return result;
        if (bytes != nullptr)
            *bytes += msg->GetHeader()->m_CargoSize;
        // A message still in parts does not decode yet.
        parts = parts || IsInParts(*msg);
        // A message still in parts does not stop the walk, so the byte count goes on past it, but
        // it keeps *queued false.
        if (msg->GetHeader()->m_SequenceFlags & CMessageHeader::END_STREAM) {
            *queued = !parts;
            return 0;
        }
        // Sequences are 32-bit; a queue never holds them all.
        if (sequence == INT32_MAX)
            return 0;
    }
}

DSRESULT CMessageStore::IsInboundReady(long startMode, bool* ready, int32_t* compression)
{
    *ready = false;
    CMessage* next = nullptr;
    DSRESULT result = m_In->GetFromQueue(m_LastRead + 1, &next, false);
    if (result != 0)
        return result;
    if (startMode == -2) {
        if (next == nullptr || !(next->GetHeader()->m_SequenceFlags & CMessageHeader::BEGIN_STREAM))
            return 0;
        *compression = next->GetHeader()->m_Compression;
        if (next->GetHeader()->m_SequenceFlags & CMessageHeader::END_STREAM) {
            *ready = true;
        } else {
            // A stream too long to wait for whole is read as it comes.
            uint64_t bytes = 0;
            // With the full cap of 16 MiB, a stream without its end becomes ready at 8 MiB queued
            // in a row; below that it waits for END_STREAM.
            result = IsStreamQueued(next->GetHeader()->m_Sequence, ready, &bytes);
            if (result == 0 && bytes >= HandOverBytes())
                *ready = true;
        }
    } else {
        *ready = true;
        // Without a next message the store is still ready, and *compression is left untouched.
        if (next)
            *compression = next->GetHeader()->m_Compression;
    }
    return result;
}

DSRESULT CMessageStore::Clear()
{
    // Both queues are cleared even if the first fails; the outbound failure is the one reported.
    DSRESULT result = m_Out ? m_Out->Clear() : 0;
    DSRESULT inbound = m_In ? m_In->Clear() : 0;
    return result != 0 ? result : inbound;
}
