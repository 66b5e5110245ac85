/*
 * Serialises a message header into the binary XML bytes of one message block. Write sets up the
 * byte stream and the XML writer, and WriteBlock then emits the elements in a fixed order between
 * the block's start and end. The identifying fields go out as one comma-separated text when
 * CompactText can fill all its required places, otherwise as separate elements that can be left
 * out one by one. A result of 0 means success throughout, and each step runs only while it is
 * still 0, so the first failure stops the output and is what the caller receives.
 */
#include "MessageWriter.h"

#include <memory>

#include "Assert.h"
#include "BinaryXMLWriter.h"
#include "ByteArrayOutputStream.h"
#include "MessageBlockDTDImplementor.h"
#include "StringBuffer.h"

namespace {

const char kFile[] = "MobileGateway/Messages/MessageWriter";
const long kInitialBytes = 256;
const uint32_t kWriterOptions = static_cast<uint32_t>(-1);

typedef CMessageBlockDTDImplementor E;

DSRESULT WriteInt(CGenericWriter& writer, int32_t tag, int64_t value)
{
    // Truncation to 32 bits is the wire form: unsigned fields above 2^31 - 1
    // become their negative two's-complement text.
    return writer.WriteIntElement(E::GetInstance(), tag, static_cast<long>(static_cast<int32_t>(value)));
}

// Splits the id into two byte-sized elements: 0x0102 goes out as high 1 and low 2. With no service
// id neither element is written, and that counts as success.
DSRESULT WriteServiceId(CGenericWriter& writer, MGServiceID id)
{
    if (id == kNoServiceID)
        return 0;
    DSRESULT result = WriteInt(writer, E::SERVICE_HIGH, (id >> 8) & 0xFF);
    if (result == 0)
        result = WriteInt(writer, E::SERVICE_LOW, id & 0xFF);
    return result;
}

DSRESULT WriteSeparateForm(CGenericWriter& writer, const CMessageHeader& header)
{
    CDTDImplementor* dtd = E::GetInstance();
    DSRESULT result = writer.WriteCStringElement(dtd, E::FORM, "2");
    // A value of -1 means there is no security sequence. This form can drop the element, while the
    // compact text has to spell out the -1 to keep its places.
    if (result == 0 && header.m_SecuritySequence != -1)
        result = WriteInt(writer, E::SECURITY_SEQUENCE, header.m_SecuritySequence);
    if (result == 0)
        result = WriteServiceId(writer, header.m_ServiceID);
    if (result == 0 && header.m_SessionID != kUnspecifiedSessionID)
        result = WriteInt(writer, E::SESSION_ID, header.m_SessionID);
    // With a sequence number the flags always follow it, even when they are 0. Without one, the
    // flags are written only if some are set.
    if (result == 0) {
        if (header.m_Sequence == -1) {
            if (header.m_SequenceFlags != 0)
                result = WriteInt(writer, E::SEQUENCE_FLAGS, header.m_SequenceFlags);
        } else {
            result = WriteInt(writer, E::SEQUENCE, header.m_Sequence);
            if (result == 0)
                result = WriteInt(writer, E::SEQUENCE_FLAGS, header.m_SequenceFlags);
        }
    }
    if (result == 0)
        result = writer.WriteStringElement(dtd, E::GLOBALSESSION_ID, header.GetGID());
    if (result == 0 && header.m_Compression != 0)
        result = WriteInt(writer, E::COMPRESSION, header.m_Compression);
    return result;
}

// Writes one status as a nested element. It uses the same tags for session, service and sequence
// as the header does, so the enclosing start and end are what tell the two apart.
DSRESULT WriteStatus(CGenericWriter& writer, const CMessageHeader& header, const CMessageStatus& status)
{
    CDTDImplementor* dtd = E::GetInstance();
    DSRESULT result = writer.WriteStartElement(dtd, E::STATUS);
    if (result == 0)
        result = WriteInt(writer, E::STATUS_TYPE, status.m_Type);
    if (result == 0 && status.m_SessionID != kUnspecifiedSessionID)
        result = WriteInt(writer, E::SESSION_ID, status.m_SessionID);
    if (result == 0)
        result = WriteServiceId(writer, status.m_ServiceID);
    // Unlike the optional fields around it, the sequence is written whatever its value.
    if (result == 0)
        result = WriteInt(writer, E::SEQUENCE, status.m_Sequence);
    if (result == 0 && status.m_Offset != 0)
        result = WriteInt(writer, E::CARGO_OFFSET, status.m_Offset);
    // The receiver takes the header's GID for a status without one.
    const CMGString<char>* gid = status.GetGID();
    if (result == 0 && gid != nullptr && !CMGString<char>::EqualsOptional(gid, header.GetGID()))
        result = writer.WriteStringElement(dtd, E::GLOBALSESSION_ID, gid);
    if (result == 0)
        result = writer.WriteEndElement(dtd, E::STATUS);
    return result;
}

}  // namespace

bool CMessageWriter::CompactText(const CMessageHeader& header, CMGString<char>& text)
{
    // The compact text is positional, so a header that lacks one of these fields cannot use it. In
    // that case the text stays untouched and WriteBlock falls back to separate elements.
    const CMGString<char>* gid = header.GetGID();
    if (gid == nullptr || header.m_ServiceID == kNoServiceID || header.m_SessionID == kUnspecifiedSessionID ||
        header.m_Sequence == -1 || header.m_SequenceFlags == 0)
        return false;
    CStringBuffer<char> buffer;
    buffer.Append("1,2,");
    buffer.AppendString(gid);
    // The order is the wire order. With GID G, service 0x0102, session 5, sequence 3, flags 7,
    // security sequence -1 and no compression, the text is 1,2,G,1,2,5,3,7,-1. The casts give
    // large unsigned values the same negative text as WriteInt does.
    const int32_t fields[] = {(header.m_ServiceID >> 8) & 0xFF,
                              header.m_ServiceID & 0xFF,
                              static_cast<int32_t>(header.m_SessionID),
                              header.m_Sequence,
                              static_cast<int32_t>(header.m_SequenceFlags),
                              header.m_SecuritySequence,
                              header.m_Compression};
    // The compression goes last and only when there is one.
    size_t count = header.m_Compression != 0 ? 7 : 6;
    for (size_t i = 0; i < count; ++i) {
        buffer.AppendChar(',');
        buffer.AppendInt(fields[i]);
    }
    text.Assign(buffer);
    return true;
}

DSRESULT CMessageWriter::WriteBlock(CGenericWriter& writer, const CMessageHeader& header)
{
    CDTDImplementor* dtd = E::GetInstance();
    DSRESULT result = writer.WriteStartElement(dtd, E::BLOCK);
    if (result == 0) {
        CMGString<char> compact;
        if (CompactText(header, compact))
            result = writer.WriteStringElement(dtd, E::COMPACT_HEADER, &compact);
        else
            result = WriteSeparateForm(writer, header);
    }
    if (result == 0 && header.m_Encryption != 0)
        result = WriteInt(writer, E::ENCRYPTION, 0);
    // A reason of REASON_DIRECTPUSH is left out of the block, as is a cargo offset of 0 below.
    if (result == 0 && header.m_Reason != REASON_DIRECTPUSH)
        result = WriteInt(writer, E::REASON, header.m_Reason);
    if (result == 0 && header.m_CargoOffset != 0)
        result = WriteInt(writer, E::CARGO_OFFSET, header.m_CargoOffset);
    // Statuses keep their list order. A failed lookup or write ends the loop and also skips the
    // rest of the block, including its end element.
    for (uint32_t i = 0; result == 0 && i < header.m_Statuses.GetCount(); ++i) {
        CMessageStatus* status = nullptr;
        result = header.m_Statuses.GetAt(i, status);
        if (result == 0)
            result = WriteStatus(writer, header, *status);
    }
    // Only system messages carry a type element; other types are sent without one.
    if (result == 0 && header.m_Type == CMessageHeader::MSGTYPE_SYSTEM)
        result = WriteInt(writer, E::TYPE, 1);
    if (result == 0)
        result = writer.WriteEndElement(dtd, E::BLOCK);
    return result;
}

DSRESULT CMessageWriter::Write(const CMessageHeader& header, CByteArray** out)
{
    if (out == nullptr)
        return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    CORVANE_ASSERT(*out == nullptr, kFile, __LINE__);
    CByteArrayOutputStream stream(kInitialBytes);
    DSRESULT result = 0;
    {
        // The writer points at the stream, so it lives in an inner scope and is gone before the
        // stream is flushed and its bytes are taken.
        CBinaryXMLWriter writer(E::GetInstance(), false, kInitialBytes, kWriterOptions, &stream);
        result = WriteBlock(writer, header);
    }
    if (result == 0)
        result = stream.Flush();
    if (result == 0)
        *out = stream.ToByteArray();
    return result;
}
