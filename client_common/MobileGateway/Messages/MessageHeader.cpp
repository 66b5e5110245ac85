/*
 * Keeps a message's resend timing and its status list. MarkSent records the count and time that
 * IsDue and TimeUntilDue work from, so it belongs with each send.
 */
#include "MessageHeader.h"

#include "PlatformClock.h"

void CMessageHeader::MarkSent()
{
    ++m_SendCount;
    m_LastSendTime = CPlatformClock::MonotonicSeconds();
}

bool CMessageHeader::IsDue(long interval) const
{
    // Before the first MarkSent the stored time means nothing, so the count decides.
    if (m_SendCount == 0)
        return true;
    return CPlatformClock::MonotonicSeconds() >= m_LastSendTime + interval;
}

void CMessageHeader::TimeUntilDue(long interval, long& wait) const
{
    if (m_SendCount == 0)
        return;
    int64_t now = CPlatformClock::MonotonicSeconds();
    int64_t remaining = 0;
    // With interval 30, sent at 100 and now 110, remaining is 20 and a wait of 60 drops to 20. At
    // 130 or later remaining is 0.
    if (now - m_LastSendTime <= interval)
        remaining = interval + m_LastSendTime - now;
    if (remaining < wait)
        wait = static_cast<long>(remaining);
    if (wait == 0)
        wait = 1;
}

bool CMessageHeader::AddStatus(CMessageStatus* status)
{
    if (status == nullptr || m_Statuses.FindEqual(*status) >= 0)
        return false;
    m_Statuses.Add(status);
    return true;
}

bool CMessageHeader::HasMatchingStatus(const CMessageStatus& status) const
{
    for (uint32_t i = 0; i < m_Statuses.GetCount(); ++i) {
        CMessageStatus* item = nullptr;
        m_Statuses.GetAt(i, item);
        if (item->Matches(status))
            return true;
    }
    return false;
}

void CMessageHeader::SetGID(const CMGString<char>* gid)
{
    m_GID.reset(gid ? new CMGString<char>(*gid) : nullptr);
}
