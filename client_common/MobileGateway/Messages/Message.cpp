/*
 * Binds a header and a cargo into one owned unit and keeps the header's current cargo size in step
 * with the cargo. The constructor measures the cargo once; code that changes the cargo later has
 * to call CargoUpdated itself.
 */
#include "Message.h"

#include "Assert.h"

namespace {

const char kFile[] = "MobileGateway/Messages/Message";

}  // namespace

CMessage::CMessage(CMessageHeader*& header, CMessageCargo*& cargo) : m_Header(header), m_Cargo(cargo)
{
    // The members own both parts from here on; clearing the caller's pointers prevents a second
    // delete.
    header = nullptr;
    cargo = nullptr;
    CargoUpdated();
}

void CMessage::CargoUpdated()
{
    CORVANE_ASSERT(m_Cargo, kFile, __LINE__);
    CORVANE_ASSERT(m_Header, kFile, __LINE__);
    m_Header->m_CurrentCargoSize = static_cast<uint32_t>(m_Cargo->GetByteCount());
}

int CMessage::Compare(const CMessage* msg) const
{
    CORVANE_ASSERT(msg, kFile, __LINE__);
    SequenceNum mine = m_Header->m_Sequence;
    SequenceNum theirs = msg->m_Header->m_Sequence;
    // Sequence 5 compared with 3 gives 1, and 3 with 5 gives -1.
    if (mine == theirs)
        return 0;
    return theirs < mine ? 1 : -1;
}

CMessage* CMessage::Clone() const
{
    CMessageHeader* header = new CMessageHeader();
    header->m_Sequence = m_Header->m_Sequence;
    header->m_CurrentCargoSize = m_Header->m_CurrentCargoSize;
    header->m_CargoOffset = m_Header->m_CargoOffset;
    header->m_CargoSize = m_Header->m_CargoSize;
    header->m_SequenceFlags = m_Header->m_SequenceFlags;
    header->SetGID(m_Header->GetGID());
    header->m_Encryption = m_Header->m_Encryption;
    header->m_SessionID = m_Header->m_SessionID;
    header->m_ServiceID = m_Header->m_ServiceID;
    header->m_Compression = m_Header->m_Compression;
    header->m_Reason = m_Header->m_Reason;
    // Null and empty bytes are treated alike: the copy's cargo is then made from null.
    const CByteArray* bytes = m_Cargo->GetBytes();
    CMessageCargo* cargo = new CMessageCargo(
        bytes && !bytes->IsEmpty()
            ? new CByteArray(const_cast<unsigned char*>(bytes->GetData()), bytes->GetLength(), true)
            : nullptr);
    // The constructor measures the new cargo, so its size replaces the m_CurrentCargoSize copied
    // above.
    CMessage* copy = new CMessage(header, cargo);
    copy->m_Tag = m_Tag;
    return copy;
}
