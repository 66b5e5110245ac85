/*
 * Bounds the mail each caller may have the daemon keep, by count, by bytes and by the disk space
 * left. Admit books a mail as on its way; Stored later turns that booking into a held mail, while
 * Dropped cancels it. Either must pass the same uid and byte count as Admit, or the totals drift.
 */
#include "QXMDbusMailQuota.h"

#include <algorithm>

#include "DaemonHome.h"

uint64_t CQXMDbusMailQuota::s_CallerBytes = CQXMDbusMailQuota::kDefaultCallerBytes;
uint64_t CQXMDbusMailQuota::s_ReserveBytes = CQXMDbusMailQuota::kDefaultReserveBytes;

CQXMDbusMailQuota& CQXMDbusMailQuota::Instance()
{
    static CQXMDbusMailQuota quota;
    return quota;
}

bool CQXMDbusMailQuota::Admit(uid_t caller, uint64_t bytes, const std::function<bool(int32_t)>& stillStored,
                              std::string& reason)
{
    uint64_t held = 0;
    size_t mailsHeld = 0;
    auto found = m_Stored.find(caller);
    if (found != m_Stored.end()) {
        std::vector<Mail>& mails = found->second;
        std::vector<Mail> kept;
        // Mails that stillStored denies are forgotten here, so room is regained only at the
        // caller's next Admit.
        for (const Mail& mail : mails) {
            if (stillStored(mail.m_Id)) {
                kept.push_back(mail);
                held += mail.m_Bytes;
            }
        }
        mails.swap(kept);
        // Taken before the erase, which destroys the vector that mails refers to.
        mailsHeld = mails.size();
        if (mails.empty())
            m_Stored.erase(found);
    }
    uint64_t onTheirWay = 0;
    // Bookings of all callers weigh on the free space, but only this caller's on its own bounds.
    for (const auto& entry : m_OnTheirWay) {
        onTheirWay += entry.second.second;
        if (entry.first == caller) {
            mailsHeld += entry.second.first;
            held += entry.second.second;
        }
    }
    if (mailsHeld >= kMaxCallerMails) {
        reason = "SendMail: the caller has " + std::to_string(kMaxCallerMails) + " mails stored already";
        return false;
    }
    // Subtracting after the first test avoids wrapping: with a bound of 100 and 70 held, 30 more
    // pass and 31 are refused.
    if (bytes > s_CallerBytes || held > s_CallerBytes - bytes) {
        reason = "SendMail: the caller's stored mail would pass its bound of " + std::to_string(s_CallerBytes) +
                 " bytes (" + std::to_string(held) + " stored, " + std::to_string(bytes) + " more)";
        return false;
    }
    unsigned long long free = 0;
    if (!DaemonHome::FreeBytes(free)) {
        reason = "SendMail: the free space of the daemon home cannot be told";
        return false;
    }
    // Each subtraction is guarded by the test before it.
    if (free < s_ReserveBytes || free - s_ReserveBytes < onTheirWay || free - s_ReserveBytes - onTheirWay < bytes) {
        reason = "SendMail: storing " + std::to_string(bytes) + " bytes would leave less free space than the " +
                 std::to_string(s_ReserveBytes) + " bytes kept for the daemon's syncs";
        return false;
    }
    std::pair<size_t, uint64_t>& admitted = m_OnTheirWay[caller];
    ++admitted.first;
    admitted.second += bytes;
    return true;
}

void CQXMDbusMailQuota::Stored(uid_t caller, int32_t messageId, uint64_t bytes)
{
    // Ends the booking first, so the mail isn't counted twice.
    Dropped(caller, bytes);
    m_Stored[caller].push_back({messageId, bytes});
}

void CQXMDbusMailQuota::Dropped(uid_t caller, uint64_t bytes)
{
    auto found = m_OnTheirWay.find(caller);
    if (found == m_OnTheirWay.end())
        return;
    std::pair<size_t, uint64_t>& admitted = found->second;
    // Clamped at zero, since an unsigned total would wrap.
    admitted.second -= std::min(bytes, admitted.second);
    if (admitted.first <= 1)
        m_OnTheirWay.erase(found);
    else
        --admitted.first;
}
