#include "MessageStore.h"

#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>

#include "Assert.h"
#include "LinuxFileStorage.h"
#include "MemoryLimit.h"

namespace {

const char kFile[] = "MobileGateway/Messages/MessageStore";

}  // namespace

const char CMessageStore::kStorePrefix[] = "SL_";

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
    char name[64];
    snprintf(name, sizeof name, "%s%" PRIdPTR "%s", kStorePrefix, reinterpret_cast<intptr_t>(this), direction);
    queue.reset(new CMessageQueue(name, CMemoryLimit::Get()));
    if (&queue == &m_In)
        queue->SetCargoCap(InboundCargoCap());
    return queue->Open();
}

uint32_t CMessageStore::InboundCargoCap()
{
#ifdef CORVANE_TEST_SEAMS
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
    const void* tag = msg ? msg->GetTag() : nullptr;
    result = m_Out->Remove(msg);
    if (result != 0)
        return result;
    m_Acknowledged = true;
    if (tag && stillQueued)
        *stillQueued = m_Out->HasMessageWithTag(tag);
    return 0;
}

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
    m_LastRead = msg->GetHeader()->m_Sequence;
    return m_In->Remove(msg);
}

DSRESULT CMessageStore::TakeInbound(SequenceNum sequence, CMessage*& msg)
{
    DSRESULT result = m_In->TakeOut(sequence, msg);
    if (result == 0 && msg != nullptr)
        m_LastRead = sequence;
    return result;
}

DSRESULT CMessageStore::AdoptInbound(CMessage*& msg)
{
    if (msg == nullptr)
        return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    if (m_In->GetCount() == 0)
        m_LastRead = msg->GetHeader()->m_Sequence - 1;
    return m_In->AddToQueue(msg);
}

DSRESULT CMessageStore::IsStreamQueued(SequenceNum from, bool* queued)
{
    *queued = false;
    for (SequenceNum sequence = from;; ++sequence) {
        CMessage* msg = nullptr;
        DSRESULT result = m_In->GetFromQueue(sequence, &msg, false);
        if (result != 0 || msg == nullptr)
            return result;
        if (msg->GetHeader()->m_SequenceFlags & CMessageHeader::END_STREAM) {
            *queued = true;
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
        if (next->GetHeader()->m_SequenceFlags & CMessageHeader::END_STREAM)
            *ready = true;
        else
            result = IsStreamQueued(next->GetHeader()->m_Sequence, ready);
    } else {
        *ready = true;
        if (next)
            *compression = next->GetHeader()->m_Compression;
    }
    return result;
}

DSRESULT CMessageStore::Clear()
{
    DSRESULT result = m_Out ? m_Out->Clear() : 0;
    DSRESULT inbound = m_In ? m_In->Clear() : 0;
    return result != 0 ? result : inbound;
}
