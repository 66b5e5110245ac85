/*
 * Builds messages and converts them to and from their binary form. CreateSystemMessage and
 * CreateChunkMessage make outgoing messages, and SendMSG turns a message into a header block and
 * cargo bytes. ParseMSG goes the other way, using ParseHeader for the block and MakeCargo for the
 * content. Nothing is kept between calls: the session's pending begin and end marks live in the
 * CChunkMarkers that the caller passes in.
 */
#include "MessageSystem.h"

#include <memory>

#include "Assert.h"
#include "BinaryXMLParser.h"
#include "ByteArrayInputStream.h"
#include "MessageBlockDTDImplementor.h"
#include "MessageBlockImplementor.h"
#include "MessageWriter.h"

namespace {

const char kFile[] = "MobileGateway/Messages/MessageSystem";

}  // namespace

// A system message has an empty cargo, and its sequence is left at the header's default. Without
// either end flag only the reason and the type are set; the GID and the ids are then ignored.
DSRESULT CMessageSystem::CreateSystemMessage(CMessage** msg, uint32_t flags, const CMGString<char>* gid,
                                             int32_t reason, MGServiceID serviceId, SessionID sessionId)
{
    CORVANE_ASSERT(msg == nullptr || *msg == nullptr, kFile, __LINE__);
    if (msg == nullptr)
        return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    CMessageHeader* header = new CMessageHeader();
    header->m_Reason = reason;
    header->m_Type = CMessageHeader::MSGTYPE_SYSTEM;
    if (flags & SYSTEM_END_GLOBALSESSION) {
        header->SetGID(gid);
        header->m_SequenceFlags = CMessageHeader::END_GLOBALSESSION;
    }
    if (flags & SYSTEM_END_SESSION) {
        header->SetGID(gid);
        header->m_SessionID = sessionId;
        header->m_ServiceID = serviceId;
        // Added with OR, unlike the assignment above, so a message that ends both the global
        // session and the session carries both flags. The order of the two blocks matters for
        // that.
        header->m_SequenceFlags |= CMessageHeader::END_SESSION;
    }
    CMessageCargo* cargo = new CMessageCargo();
    *msg = new CMessage(header, cargo);
    return 0;
}

// Each marker is used up by the chunk that carries it. If both begins are owed, the first chunk
// gets BEGIN_GLOBALSESSION, BEGIN_STREAM and BEGIN_SESSION, a middle chunk only the two SUBSEQ
// flags. A stream of one chunk is first and last at once and gets the begin and end flags
// together.
uint32_t CMessageSystem::ChunkSequenceFlags(bool first, bool last, CChunkMarkers& markers)
{
    uint32_t flags = CMessageHeader::BEGIN_SUBSEQ | CMessageHeader::END_SUBSEQ;
    if (first) {
        if (markers.m_GlobalSessionBeginOwed) {
            markers.m_GlobalSessionBeginOwed = false;
            flags |= CMessageHeader::BEGIN_GLOBALSESSION;
        }
        flags |= CMessageHeader::BEGIN_STREAM;
        if (markers.m_SessionBeginOwed) {
            markers.m_SessionBeginOwed = false;
            flags |= CMessageHeader::BEGIN_SESSION;
        }
    }
    // A due end stays in the markers until the last chunk, so a session is not ended in the middle
    // of a stream.
    if (last) {
        if (markers.m_GlobalSessionEndDue) {
            markers.m_GlobalSessionEndDue = false;
            flags |= CMessageHeader::END_GLOBALSESSION;
        }
        flags |= CMessageHeader::END_STREAM;
        if (markers.m_SessionEndDue) {
            markers.m_SessionEndDue = false;
            flags |= CMessageHeader::END_SESSION;
        }
    }
    return flags;
}

// Takes over bytes and sets the caller's pointer to null. If msg is null, it returns before that,
// so the bytes stay with the caller and the markers are unchanged.
DSRESULT CMessageSystem::CreateChunkMessage(int32_t securitySequence, SequenceNum sequence, CByteArray*& bytes,
                                            bool first, bool last, const CMGString<char>* gid, SessionID sessionId,
                                            MGServiceID serviceId, int32_t reason, CChunkMarkers& markers,
                                            CMessage** msg)
{
    CORVANE_ASSERT(msg == nullptr || *msg == nullptr, kFile, __LINE__);
    if (msg == nullptr)
        return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    CMessageHeader* header = new CMessageHeader();
    header->SetGID(gid);
    header->m_SessionID = sessionId;
    header->m_ServiceID = serviceId;
    header->m_Sequence = sequence;
    header->m_Reason = reason;
    // Taken before the cargo gets the array; null bytes count as an empty chunk.
    header->m_CargoSize = bytes ? static_cast<uint32_t>(bytes->GetLength()) : 0;
    header->m_SecuritySequence = securitySequence;
    header->m_SequenceFlags = ChunkSequenceFlags(first, last, markers);
    CMessageCargo* cargo = new CMessageCargo(bytes);
    bytes = nullptr;
    *msg = new CMessage(header, cargo);
    return 0;
}

DSRESULT CMessageSystem::SendMSG(const CMessage& msg, CByteArray** header, CByteArray** cargo)
{
    CORVANE_ASSERT(msg.GetHeader(), kFile, __LINE__);
    CORVANE_ASSERT(msg.GetCargo(), kFile, __LINE__);
    if (header == nullptr || cargo == nullptr)
        return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    // The outputs are written only after the header was encoded, so on failure both keep their old
    // values.
    CByteArray* block = nullptr;
    DSRESULT result = CMessageWriter::Write(*msg.GetHeader(), &block);
    if (result != 0)
        return result;
    // The message keeps its own bytes and the caller gets a new array to delete. A message without
    // bytes gives an empty array, not null.
    const CByteArray* bytes = msg.GetCargo()->GetBytes();
    *header = block;
    *cargo = bytes ? new CByteArray(*bytes) : new CByteArray();
    return 0;
}

DSRESULT CMessageSystem::ParseHeader(const CByteArray* bytes, CMessageHeader** header)
{
    if (header == nullptr)
        return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    CMessageBlockDTDImplementor* dtd = CMessageBlockDTDImplementor::GetInstance();
    CByteArrayInputStream in(bytes);
    CMessageBlockImplementor handler(dtd);
    // Declared after the stream and the handler it points to, so it is destroyed before them.
    std::unique_ptr<CBinaryXMLParser> parser(
        CBinaryXMLParser::Create(&in, &handler, dtd, CMessageBlockDTDImplementor::BLOCK));
    if (!parser)
        return DSREPORT(kFile, __LINE__, MESSAGE_BADFORMAT);
    DSRESULT result = parser->ParseAll();
    if (result != 0)
        return result;
    *header = handler.TakeHeader();
    return 0;
}

CMessageCargo* CMessageSystem::MakeCargo(const CByteArray* bytes)
{
    // Null and empty input both give a cargo without a byte array.
    if (bytes == nullptr || bytes->IsEmpty())
        return new CMessageCargo();
    return new CMessageCargo(new CByteArray(const_cast<unsigned char*>(bytes->GetData()), bytes->GetLength(), true));
}

DSRESULT CMessageSystem::ParseMSG(const CByteArray* header, const CByteArray* cargo, uint32_t totalCargoSize,
                                  CMessage** msg)
{
    if (msg == nullptr)
        return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    CMessageHeader* parsed = nullptr;
    DSRESULT result = ParseHeader(header, &parsed);
    if (result != 0) {
        delete parsed;
        return result;
    }
    // Parsing can succeed without yielding a header, which is an error here since a message needs
    // one.
    if (parsed == nullptr)
        return DSREPORT(kFile, __LINE__, MESSAGE_PARSEFAILED);
    CMessageCargo* made = MakeCargo(cargo);
    // The size of the whole cargo, which may exceed the bytes given here when the rest comes
    // later. CMessageStore::IsInParts compares the cargo present with this value.
    parsed->m_CargoSize = totalCargoSize;
    *msg = new CMessage(parsed, made);
    return 0;
}
