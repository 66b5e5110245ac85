#ifndef CORVANE_MOBILEGATEWAY_MESSAGES_MESSAGEHEADER_H
#define CORVANE_MOBILEGATEWAY_MESSAGES_MESSAGEHEADER_H

#include <stdint.h>

#include <memory>

#include "MGTypes.h"
#include "MessageStatus.h"
#include "String.h"

// Where a gateway message belongs (global session, session, sequence) and
// where its cargo fits, with the statuses it carries.
class CMessageHeader {
public:
    enum SequenceFlags {
        BEGIN_SESSION = 0x01,
        END_SESSION = 0x02,
        BEGIN_STREAM = 0x04,
        END_STREAM = 0x08,
        BEGIN_SUBSEQ = 0x10,
        END_SUBSEQ = 0x20,
        BEGIN_GLOBALSESSION = 0x40,
        END_GLOBALSESSION = 0x80
    };
    enum MessageType { MSGTYPE_STREAM = 0, MSGTYPE_SYSTEM = 1 };

    CMessageHeader() {}
    CMessageHeader(const CMessageHeader&) = delete;
    CMessageHeader& operator=(const CMessageHeader&) = delete;

    void MarkSent();
    // True when never sent or sent at least interval seconds ago.
    bool IsDue(long interval) const;
    // Lowers wait to the seconds left until the message is due again; only
    // for a message sent before, and never to 0 (a wait of 0 becomes 1).
    void TimeUntilDue(long interval, long& wait) const;

    // Takes the entry over when no equal one is listed; whether it was added
    // (when not, the entry stays with the caller).
    bool AddStatus(CMessageStatus* status);
    bool HasMatchingStatus(const CMessageStatus& status) const;

    const CMGString<char>* GetGID() const { return m_GID.get(); }
    // A copy of the string (null: none).
    void SetGID(const CMGString<char>* gid);
    void AdoptGID(CMGString<char>* gid) { m_GID.reset(gid); }
    const CMGString<char>* GetServerStatusString() const { return m_ServerStatusString.get(); }
    void AdoptServerStatusString(CMGString<char>* text) { m_ServerStatusString.reset(text); }

    static bool IsServerSessionID(SessionID id) { return (id & 1) == 0; }

    uint32_t m_SequenceFlags = 0;
    SequenceNum m_Sequence = -1;
    uint32_t m_CargoOffset = 0;
    uint32_t m_CargoSize = 0;
    uint32_t m_CurrentCargoSize = 0;
    // Monotonic seconds of the last send (once m_SendCount is above 0): the
    // resend waits the interval as it passes, whatever is done to the wall
    // clock meanwhile.
    int64_t m_LastSendTime = 0;
    uint32_t m_SendCount = 0;
    SessionID m_SessionID = kUnspecifiedSessionID;
    MGServiceID m_ServiceID = kNoServiceID;
    int32_t m_SecuritySequence = -1;
    int32_t m_Compression = 0;
    int32_t m_Encryption = 0;
    int32_t m_Type = MSGTYPE_STREAM;
    int32_t m_Reason = REASON_NONE;
    int32_t m_ServerStatus = 0;
    CMessageStatusList m_Statuses;

private:
    std::unique_ptr<CMGString<char>> m_GID;
    std::unique_ptr<CMGString<char>> m_ServerStatusString;
};

#endif
