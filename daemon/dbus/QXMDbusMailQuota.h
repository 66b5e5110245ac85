#ifndef CORVANE_DBUS_QXMDBUSMAILQUOTA_H
#define CORVANE_DBUS_QXMDBUSMAILQUOTA_H

#include <stdint.h>
#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

// What bus callers may store through SendMail: each caller (by account) only
// so many bytes of mail that are still in the mail store, and no caller so
// much that the daemon home's file system keeps less free than the daemon's
// own syncs need.
class CQXMDbusMailQuota {
public:
    // Bytes of stored mail one caller may have at a time; tests lower it.
    static constexpr uint64_t kDefaultCallerBytes = 64ull * 1024 * 1024;
    static uint64_t s_CallerBytes;
    // Bytes kept free on the home's file system for the daemon's syncs;
    // tests raise it.
    static constexpr uint64_t kDefaultReserveBytes = 32ull * 1024 * 1024;
    static uint64_t s_ReserveBytes;
    // Mails one caller may have stored at a time, however small: each is
    // looked up again at the caller's next mail.
    static constexpr size_t kMaxCallerMails = 1000;

    // The one quota of the daemon's service.
    static CQXMDbusMailQuota& Instance();

    // Whether a mail of that many bytes from the caller may be stored; the
    // reason when not. stillStored tells whether a message the caller stored
    // earlier is still in the mail store (what the mail application deleted
    // or the daemon sent and removed counts no more). A mail admitted counts
    // as on its way (its caller's and the reserve's) until it is Stored or
    // Dropped: mails that wait to be stored pass no bound together.
    bool Admit(uid_t caller, uint64_t bytes, const std::function<bool(int32_t)>& stillStored,
               std::string& reason);
    // Notes a mail the caller stored, admitted before.
    void Stored(uid_t caller, int32_t messageId, uint64_t bytes);
    // An admitted mail that was not stored.
    void Dropped(uid_t caller, uint64_t bytes);
    // Forgets every caller's mail (tests).
    void Clear()
    {
        m_Stored.clear();
        m_OnTheirWay.clear();
    }

private:
    struct Mail {
        int32_t m_Id;
        uint64_t m_Bytes;
    };
    std::map<uid_t, std::vector<Mail>> m_Stored;
    // The admitted mails not stored yet, by caller: their count and bytes.
    std::map<uid_t, std::pair<size_t, uint64_t>> m_OnTheirWay;
};

#endif
