#ifndef CORVANE_MOBILEGATEWAY_MESSAGES_MESSAGE_H
#define CORVANE_MOBILEGATEWAY_MESSAGES_MESSAGE_H

#include <memory>

#include "MessageCargo.h"
#include "MessageHeader.h"

// One unit exchanged with the gateway: its header, its cargo and the tag of
// the output stream that produced it (null for others).
class CMessage {
public:
    // Takes both parts over and clears the caller's pointers; both must be
    // given.
    CMessage(CMessageHeader*& header, CMessageCargo*& cargo);
    CMessage(const CMessage&) = delete;
    CMessage& operator=(const CMessage&) = delete;

    // Current Cargo Size := the cargo's byte count.
    void CargoUpdated();
    // By sequence: 0 equal, 1 when the other's is lower, else -1.
    int Compare(const CMessage* other) const;
    // A new message with the placement fields of the header, a copy of the
    // cargo bytes and the same tag; sending history, security sequence, type,
    // server status and statuses start afresh.
    CMessage* Clone() const;

    CMessageHeader* GetHeader() const { return m_Header.get(); }
    CMessageCargo* GetCargo() const { return m_Cargo.get(); }
    const void* GetTag() const { return m_Tag; }
    void SetTag(const void* tag) { m_Tag = tag; }

private:
    std::unique_ptr<CMessageHeader> m_Header;
    std::unique_ptr<CMessageCargo> m_Cargo;
    const void* m_Tag = nullptr;
};

#endif
