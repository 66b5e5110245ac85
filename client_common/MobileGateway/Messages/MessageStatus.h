#ifndef CORVANE_MOBILEGATEWAY_MESSAGES_MESSAGESTATUS_H
#define CORVANE_MOBILEGATEWAY_MESSAGES_MESSAGESTATUS_H

#include <stdint.h>
#include <time.h>

#include <memory>

#include "Results.h"
#include "String.h"
#include "MGTypes.h"
#include "Vector.h"

class CMessageHeader;

// One status entry of a message header: an acknowledgement or an order about
// a global session, a session or one message of it.
class CMessageStatus {
public:
    enum Type {
        ACK = 1,
        EXPIRED = 2,
        CLEARSESSION = 3,
        CLEARGLOBALSESSION = 4,
        CLEARDEVICE = 5,
        RESETDEVICE = 6,
        SERVERDATALOSS = 7,
        NOSERVICE = 8,
        STREAMACK = 9,
        SESSIONEXPIRED = 10,
        RANGEACK = 11,
        KEEPALIVE = 12
    };

    // A pending status goes out again with the next message this long after
    // it was last attached.
    static const long kResendSeconds = 15;

    CMessageStatus() {}
    // The GID is copied (null: none).
    CMessageStatus(int32_t type, const CMGString<char>* gid, SessionID sessionId, MGServiceID serviceId,
                   SequenceNum sequence, int32_t offset);
    CMessageStatus(const CMessageStatus& other);
    CMessageStatus& operator=(const CMessageStatus&) = delete;

    // Whether an incoming status of these values concerns this stored entry.
    bool Matches(int32_t type, const CMGString<char>* gid, SessionID sessionId, MGServiceID serviceId,
                 SequenceNum sequence, int32_t offset) const;
    bool Matches(const CMessageStatus& incoming) const;
    // Same type, service, session, sequence, offset and GID (two absent GIDs
    // are equal).
    bool Equals(const CMessageStatus& other) const;

    // Due when never attached or attached at least kResendSeconds ago; now
    // in monotonic seconds.
    bool IsDue(int64_t now) const;

    const CMGString<char>* GetGID() const { return m_GID.get(); }
    // A copy of the string (null: none).
    void SetGID(const CMGString<char>* gid);
    // Takes the string over.
    void AdoptGID(CMGString<char>* gid) { m_GID.reset(gid); }

    MGServiceID m_ServiceID = kNoServiceID;
    SessionID m_SessionID = kUnspecifiedSessionID;
    SequenceNum m_Sequence = -1;
    int32_t m_Offset = 0;
    int32_t m_Type = 0;
    // Monotonic seconds of the last attaching, once m_Attached.
    bool m_Attached = false;
    int64_t m_LastSendTime = 0;

private:
    std::unique_ptr<CMGString<char>> m_GID;
};

// Status entries in insertion order; the list owns them.
class CMessageStatusList {
public:
    CMessageStatusList() {}
    CMessageStatusList(const CMessageStatusList&) = delete;
    CMessageStatusList& operator=(const CMessageStatusList&) = delete;
    ~CMessageStatusList() { m_Items.DeleteAll(); }

    uint32_t GetCount() const { return m_Items.GetCount(); }
    // SYSTEM_INDEXOUTOFRANGE past the count.
    DSRESULT GetAt(uint32_t index, CMessageStatus*& out) const;
    // Takes the entry over.
    void Add(CMessageStatus* status) { m_Items.Add(status); }
    // Index of the first entry equal to the given one, or -1.
    long FindEqual(const CMessageStatus& status) const;
    // Deletes the entry; SYSTEM_INDEXOUTOFRANGE past the count.
    DSRESULT RemoveAt(uint32_t index);
    // Deletes the first entry equal to the given one; whether there was one.
    bool RemoveEqual(const CMessageStatus& status);
    void Clear() { m_Items.DeleteAll(); }

    bool AnyDue() const;
    // Stamps every due entry with the current time and adds a copy of it to
    // the header's statuses. The entries stay listed until removed, so an
    // unanswered one goes out again every kResendSeconds.
    void AttachDue(CMessageHeader& header);

private:
    CVector<CMessageStatus*> m_Items;
};

#endif
