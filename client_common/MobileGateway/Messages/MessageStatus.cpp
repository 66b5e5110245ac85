/*
 * Keeps the status entries that are to travel in message headers and decides which stored entry an
 * incoming status concerns. Entries go into the list, AnyDue tells whether one is waiting, and
 * AttachDue stamps the due ones and gives copies of them to a header. The listed originals stay
 * until RemoveAt, RemoveEqual or Clear deletes them, so the resend interval is counted from the
 * originals' stamps.
 */
#include "MessageStatus.h"

#include "MessageHeader.h"
#include "PlatformClock.h"

namespace {

const char kFile[] = "MobileGateway/Messages/MessageStatus";

CMGString<char>* CopyOf(const CMGString<char>* text)
{
    return text ? new CMGString<char>(*text) : nullptr;
}

}  // namespace

CMessageStatus::CMessageStatus(int32_t type, const CMGString<char>* gid, SessionID sessionId, MGServiceID serviceId,
                               SequenceNum sequence, int32_t offset)
    : m_ServiceID(serviceId),
      m_SessionID(sessionId),
      m_Sequence(sequence),
      m_Offset(offset),
      m_Type(type),
      m_GID(CopyOf(gid))
{
}

// Written out because the GID sits in a unique_ptr: the copy gets its own string. The attach state
// is copied too, so a copy of a stamped entry is not due either.
CMessageStatus::CMessageStatus(const CMessageStatus& other)
    : m_ServiceID(other.m_ServiceID),
      m_SessionID(other.m_SessionID),
      m_Sequence(other.m_Sequence),
      m_Offset(other.m_Offset),
      m_Type(other.m_Type),
      m_Attached(other.m_Attached),
      m_LastSendTime(other.m_LastSendTime),
      m_GID(CopyOf(other.m_GID.get()))
{
}

void CMessageStatus::SetGID(const CMGString<char>* gid)
{
    // The new copy is made before reset frees the old string, so passing this entry's own GetGID()
    // works.
    m_GID.reset(CopyOf(gid));
}

// The scope narrows from test to test: global session, then session, then single message. The
// order matters, as each later test relies on the earlier ones having passed.
bool CMessageStatus::Matches(int32_t type, const CMGString<char>* gid, SessionID sessionId, MGServiceID serviceId,
                             SequenceNum sequence, int32_t offset) const
{
    // These concern the whole device or a stream as such, never one entry.
    if (type == SERVERDATALOSS || type == CLEARDEVICE || type == STREAMACK)
        return false;
    // An entry without a GID matches nothing, not even an incoming status that has none either;
    // Equals treats that case the other way.
    if (m_GID == nullptr || gid == nullptr || !m_GID->Equals(*gid))
        return false;
    if (type == CLEARGLOBALSESSION || m_Type == CLEARGLOBALSESSION)
        return true;
    if (serviceId != m_ServiceID || sessionId != m_SessionID)
        return false;
    // Only the stored type counts here: such an entry concerns the whole session, whatever the
    // incoming sequence and offset.
    if (m_Type == SESSIONEXPIRED || m_Type == CLEARSESSION)
        return true;
    if (sequence == m_Sequence && offset == m_Offset)
        return type == ACK && m_Type == ACK;
    return false;
}

bool CMessageStatus::Matches(const CMessageStatus& incoming) const
{
    return Matches(incoming.m_Type, incoming.GetGID(), incoming.m_SessionID, incoming.m_ServiceID,
                   incoming.m_Sequence, incoming.m_Offset);
}

// The attach state is left out, so an entry that was already sent still equals a fresh one with
// the same values and RemoveEqual can find it.
bool CMessageStatus::Equals(const CMessageStatus& other) const
{
    return m_Type == other.m_Type && m_ServiceID == other.m_ServiceID && m_Sequence == other.m_Sequence &&
           m_Offset == other.m_Offset && m_SessionID == other.m_SessionID &&
           CMGString<char>::EqualsOptional(m_GID.get(), other.m_GID.get());
}

bool CMessageStatus::IsDue(int64_t now) const
{
    // An entry attached at second 100 is not due at 114 and is due again at 115.
    return !m_Attached || now - m_LastSendTime >= kResendSeconds;
}

DSRESULT CMessageStatusList::GetAt(uint32_t index, CMessageStatus*& out) const
{
    if (index >= m_Items.GetCount())
        return DSREPORT(kFile, __LINE__, SYSTEM_INDEXOUTOFRANGE);
    return m_Items.GetAt(index, out);
}

long CMessageStatusList::FindEqual(const CMessageStatus& status) const
{
    for (uint32_t i = 0; i < m_Items.GetCount(); ++i) {
        CMessageStatus* item = nullptr;
        m_Items.GetAt(i, item);
        if (item->Equals(status))
            return static_cast<long>(i);
    }
    return -1;
}

DSRESULT CMessageStatusList::RemoveAt(uint32_t index)
{
    CMessageStatus* item = nullptr;
    // The pointer is fetched first because the slot is gone after the removal; this call also does
    // the range check.
    DSRESULT result = GetAt(index, item);
    if (result != 0)
        return result;
    m_Items.RemoveAt(index);
    delete item;
    return 0;
}

bool CMessageStatusList::RemoveEqual(const CMessageStatus& status)
{
    long index = FindEqual(status);
    if (index < 0)
        return false;
    RemoveAt(static_cast<uint32_t>(index));
    return true;
}

bool CMessageStatusList::AnyDue() const
{
    int64_t now = CPlatformClock::MonotonicSeconds();
    for (uint32_t i = 0; i < m_Items.GetCount(); ++i) {
        CMessageStatus* item = nullptr;
        m_Items.GetAt(i, item);
        if (item->IsDue(now))
            return true;
    }
    return false;
}

void CMessageStatusList::AttachDue(CMessageHeader& header)
{
    int64_t now = CPlatformClock::MonotonicSeconds();
    for (uint32_t i = 0; i < m_Items.GetCount(); ++i) {
        CMessageStatus* item = nullptr;
        m_Items.GetAt(i, item);
        if (!item->IsDue(now))
            continue;
        // Stamped before copying, so the header's copy carries the same attach state as the listed
        // entry.
        item->m_Attached = true;
        item->m_LastSendTime = now;
        CMessageStatus* copy = new CMessageStatus(*item);
        // A copy the header did not accept still belongs to this loop.
        if (!header.AddStatus(copy))
            delete copy;
    }
}
