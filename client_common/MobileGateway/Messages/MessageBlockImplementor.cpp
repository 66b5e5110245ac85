/*
 * Builds a message header and its statuses from the element events and opaque contents of a
 * message block. StartElement notes the current element and opens a header at BLOCK or a status at
 * STATUS; ReadOpaque then parses the content into whichever is open, and EndElement closes them by
 * counting depth. Numbers travel as decimal text and are range-checked before a field is written.
 * Each content must be consumed to its exact length, because the next element is read from the
 * same stream.
 */
#include "MessageBlockImplementor.h"

#include "InputStream.h"
#include "MessageBlockDTDImplementor.h"
#include "XMLValue.h"

namespace {

const char kFile[] = "MobileGateway/Messages/MessageBlockImplementor";

typedef CMessageBlockDTDImplementor E;

const int64_t kSignedMin = INT32_MIN;
const int64_t kSignedMax = INT32_MAX;
// Unsigned fields also take the negative text that a 32-bit writer makes of
// values above 2^31 - 1.
const int64_t kUnsignedMax = UINT32_MAX;

// Read may deliver less than asked, so this loops until the length is reached. A read without any
// bytes counts as an error, which also keeps the loop from spinning at the end of the stream.
// Length 0 succeeds without touching the stream.
DSRESULT ReadExactly(CInputStream* in, unsigned char* buffer, long length)
{
    long done = 0;
    while (done < length) {
        long got = 0;
        DSRESULT result = in->Read(buffer + done, length - done, &got);
        if (result != 0)
            return result;
        if (got < 1)
            return DSREPORT(kFile, __LINE__, STREAM_ERROR);
        done += got;
    }
    return 0;
}

DSRESULT SkipExactly(CInputStream* in, long length)
{
    if (length <= 0)
        return 0;
    long skipped = 0;
    DSRESULT result = in->Skip(length, &skipped);
    // A short skip means the stream ended inside the element, so it is reported just like a short
    // read.
    if (result == 0 && skipped < length)
        result = DSREPORT(kFile, __LINE__, STREAM_ERROR);
    return result;
}

DSRESULT ReadInteger(CInputStream* in, long length, int64_t minimum, int64_t maximum, int64_t* value)
{
    // Checked before reading, because the text goes into a fixed buffer on the stack.
    if (length > CMessageBlockImplementor::kMaxIntegerLength)
        return DSREPORT(kFile, __LINE__, MESSAGE_PARSEFAILED);
    unsigned char text[CMessageBlockImplementor::kMaxIntegerLength];
    DSRESULT result = ReadExactly(in, text, length);
    if (result == 0)
        result = CMessageBlockImplementor::ParseInteger(text, length, minimum, maximum, value);
    return result;
}

DSRESULT ReadSigned(CInputStream* in, long length, int32_t* field)
{
    int64_t value = 0;
    DSRESULT result = ReadInteger(in, length, kSignedMin, kSignedMax, &value);
    if (result == 0)
        *field = static_cast<int32_t>(value);
    return result;
}

// Accepts both spellings of a large value: "4294967295" and "-1" each store 0xFFFFFFFF. The field
// keeps its old value on failure.
DSRESULT ReadUnsigned(CInputStream* in, long length, uint32_t* field)
{
    int64_t value = 0;
    DSRESULT result = ReadInteger(in, length, kSignedMin, kUnsignedMax, &value);
    if (result == 0)
        *field = static_cast<uint32_t>(value);
    return result;
}

// high true: the service id's high byte, else its low byte.
DSRESULT ReadServiceByte(CInputStream* in, long length, bool high, MGServiceID* id)
{
    int32_t value = 0;
    DSRESULT result = ReadSigned(in, length, &value);
    if (result != 0)
        return result;
    // Each call replaces one half and keeps the other, so the two bytes may come in either order.
    // Starting from 0xFFFF, a high byte of 1 gives 0x01FF, and a low byte of 2 then gives 0x0102.
    // Only the low eight bits of the number count.
    unsigned byte = static_cast<unsigned>(value) & 0xFF;
    *id = static_cast<MGServiceID>(high ? ((*id & 0x00FF) | (byte << 8)) : ((*id & 0xFF00) | byte));
    return 0;
}

// A new string of the content; a NUL byte is refused when nulAllowed is
// false, and cuts the text where it stands otherwise.
DSRESULT ReadText(CInputStream* in, long length, long maximum, bool nulAllowed, CMGString<char>** out)
{
    if (length > maximum)
        return DSREPORT(kFile, __LINE__, MESSAGE_PARSEFAILED);
    // One char more than the content, for the terminator that the string constructor below relies
    // on. *out is set only on success, so callers have nothing to free after an error.
    std::unique_ptr<char[]> text(new char[length + 1]);
    DSRESULT result = ReadExactly(in, reinterpret_cast<unsigned char*>(text.get()), length);
    if (result != 0)
        return result;
    text[length] = '\0';
    for (long i = 0; i < length; ++i) {
        if (text[i] == '\0' && !nulAllowed)
            return DSREPORT(kFile, __LINE__, MESSAGE_PARSEFAILED);
    }
    *out = new CMGString<char>(text.get());
    return 0;
}

DSRESULT ReadGID(CInputStream* in, long length, CMGString<char>** out)
{
    return ReadText(in, length, CMessageBlockImplementor::kMaxGIDLength, false, out);
}

}  // namespace

CMessageBlockImplementor::CMessageBlockImplementor(CDTDImplementor* dtd) : m_DTD(dtd) {}

CMessageBlockImplementor::~CMessageBlockImplementor() {}

// Reads an optional minus sign and decimal digits; a plus sign, a space or any other character is
// refused. "-12" followed by NULs gives -12. Empty text gives 0 without a range check. *value is
// written only on success.
DSRESULT CMessageBlockImplementor::ParseInteger(const unsigned char* text, long length, int64_t minimum,
                                                int64_t maximum, int64_t* value)
{
    // Text after a NUL is the padding of a C string.
    long end = 0;
    while (end < length && text[end] != '\0')
        ++end;
    if (end == 0) {
        *value = 0;
        return 0;
    }
    long i = 0;
    bool negative = text[0] == '-';
    if (negative)
        ++i;
    // A minus sign without digits is refused instead of being read as 0.
    if (i == end)
        return DSREPORT(kFile, __LINE__, MESSAGE_PARSEFAILED);
    int64_t magnitude = 0;
    for (; i < end; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return DSREPORT(kFile, __LINE__, MESSAGE_PARSEFAILED);
        // The check below leaves the magnitude at most 4294967296, so this step reaches at most
        // 42949672969, far within 64 bits.
        magnitude = magnitude * 10 + (text[i] - '0');
        // Beyond every range long before it could overflow.
        if (magnitude > kUnsignedMax + 1)
            return DSREPORT(kFile, __LINE__, MESSAGE_PARSEFAILED);
    }
    int64_t result = negative ? -magnitude : magnitude;
    if (result < minimum || result > maximum)
        return DSREPORT(kFile, __LINE__, MESSAGE_PARSEFAILED);
    *value = result;
    return 0;
}

DSRESULT CMessageBlockImplementor::EmptyElementByName(CDTDImplementor*, const CMGString<char>&, CAttributes*)
{
    return 0;
}

// Runs the start and the end together so that the depth counters stay balanced. An empty STATUS
// inside a block thus still adds a status, holding the ids taken from the header.
DSRESULT CMessageBlockImplementor::EmptyElement(CDTDImplementor* dtd, int32_t tag, CAttributes* attributes)
{
    DSRESULT result = StartElement(dtd, tag, attributes);
    bool done = false;
    if (result == 0)
        result = EndElement(&done);
    return result;
}

DSRESULT CMessageBlockImplementor::StartElementByName(CDTDImplementor*, const CMGString<char>&, CAttributes*)
{
    return 0;
}

DSRESULT CMessageBlockImplementor::StartElement(CDTDImplementor*, int32_t tag, CAttributes*)
{
    ++m_Depth;
    // Counts only elements nested in an open status; the STATUS element itself sets the count to 1
    // below.
    if (m_InStatus)
        ++m_StatusDepth;
    m_Element = tag;
    if (tag == E::BLOCK) {
        m_InBlock = true;
        m_Header.reset(new CMessageHeader());
        // Counting starts again at the block, so elements around it do not delay its end.
        m_Depth = 1;
    } else if (tag == E::STATUS && m_InBlock) {
        m_StatusDepth = 1;
        m_InStatus = true;
        m_Status.reset(new CMessageStatus());
        // A status starts with the ids the header has at this point, and its own elements may then
        // override them. One that names only SERVICE_LOW keeps the header's high byte. Header
        // elements that come after the status do not change it.
        m_Status->m_ServiceID = m_Header->m_ServiceID;
        m_Status->m_SessionID = m_Header->m_SessionID;
        m_Status->SetGID(m_Header->GetGID());
    }
    return 0;
}

DSRESULT CMessageBlockImplementor::EndElementByName(CDTDImplementor*, const CMGString<char>&, bool* done)
{
    return EndElement(done);
}

// With BLOCK, STATUS and SEQUENCE open, m_Depth is 3 and m_StatusDepth is 2. The first end leaves
// 2 and 1, the second leaves 1 and 0 and hands the status to the header, and the third brings
// m_Depth to 0 and finishes the block.
DSRESULT CMessageBlockImplementor::EndElement(bool* done)
{
    // Content after an element's end belongs to no element.
    m_Element = kNoElement;
    if (m_Depth > 0)
        --m_Depth;
    if (m_InStatus) {
        --m_StatusDepth;
        if (m_StatusDepth <= 0) {
            m_InStatus = false;
            // Released first, because the header owns the status once AddStatus accepts it; a
            // refused one is still ours to delete.
            CMessageStatus* status = m_Status.release();
            if (!m_Header->AddStatus(status))
                delete status;
        }
    }
    if (m_Depth == 0 && m_InBlock) {
        m_InBlock = false;
        // Only ever set to true here, so the caller has to start it at false.
        if (done)
            *done = true;
    }
    return 0;
}

// Takes the array over and drops it; header and status fields are filled through ReadOpaque alone.
DSRESULT CMessageBlockImplementor::ByteValue(CByteArray* bytes)
{
    delete bytes;
    return 0;
}

DSRESULT CMessageBlockImplementor::Value(CXMLValue* value)
{
    delete value;
    return 0;
}

// Whatever id or name is asked for, the answer is the one document type given to the constructor.
CDTDImplementor* CMessageBlockImplementor::SelectDTD(int32_t, const char*)
{
    return m_DTD;
}

CDTDImplementor* CMessageBlockImplementor::SelectDTDByNamespace(const CMGString<char>&)
{
    return m_DTD;
}

CDTDImplementor* CMessageBlockImplementor::FindDTD(const char*)
{
    return m_DTD;
}

CDTDImplementor* CMessageBlockImplementor::CurrentDTD()
{
    return m_DTD;
}

DSRESULT CMessageBlockImplementor::ReadOpaque(CInputStream* in, long length)
{
    if (in == nullptr)
        return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    // Must come before the readers, which use the length as a buffer size.
    if (length < 0)
        return DSREPORT(kFile, __LINE__, STREAM_ERROR);
    // Asked before m_InBlock, which is also true inside a status; the other order would write
    // status values into the header.
    if (m_InStatus)
        return StatusContent(in, length);
    if (m_InBlock)
        return HeaderContent(in, length);
    // Content outside a block is still consumed, so the next element is read from the right place.
    return SkipExactly(in, length);
}

DSRESULT CMessageBlockImplementor::HeaderContent(CInputStream* in, long length)
{
    CMessageHeader& header = *m_Header;
    switch (m_Element) {
        case E::COMPRESSION:
            return ReadSigned(in, length, &header.m_Compression);
        case E::SERVICE_HIGH:
        case E::SERVICE_LOW:
            return ReadServiceByte(in, length, m_Element == E::SERVICE_HIGH, &header.m_ServiceID);
        case E::SESSION_ID:
            return ReadUnsigned(in, length, &header.m_SessionID);
        case E::SEQUENCE:
            return ReadSigned(in, length, &header.m_Sequence);
        case E::SEQUENCE_FLAGS:
            return ReadUnsigned(in, length, &header.m_SequenceFlags);
        case E::TYPE:
            return ReadSigned(in, length, &header.m_Type);
        case E::SECURITY_SEQUENCE: {
            DSRESULT result = ReadSigned(in, length, &header.m_SecuritySequence);
            // A security sequence marks the message as encrypted even without an ENCRYPTION
            // element. Where both are present, the later one decides m_Encryption.
            if (result == 0)
                header.m_Encryption = 1;
            return result;
        }
        case E::SERVER_STATUS:
            return ReadSigned(in, length, &header.m_ServerStatus);
        case E::ENCRYPTION:
            return ReadSigned(in, length, &header.m_Encryption);
        case E::CARGO_OFFSET:
            return ReadUnsigned(in, length, &header.m_CargoOffset);
        case E::SERVER_STATUS_STRING: {
            CMGString<char>* text = nullptr;
            // Unlike a GID, this text may hold NULs: "ok" followed by padding is stored as "ok".
            DSRESULT result = ReadText(in, length, kMaxServerStatusLength, true, &text);
            if (result == 0)
                header.AdoptServerStatusString(text);
            return result;
        }
        case E::GLOBALSESSION_ID: {
            CMGString<char>* gid = nullptr;
            DSRESULT result = ReadGID(in, length, &gid);
            if (result == 0)
                header.AdoptGID(gid);
            return result;
        }
        default:
            // Including the integers read and dropped (8, 14, 24, 25): their
            // values serve nothing here.
            return SkipExactly(in, length);
    }
}

// The element numbers are shared with the header, but here they fill the open status. Elements not
// listed, such as TYPE or COMPRESSION, are skipped and leave the header alone.
DSRESULT CMessageBlockImplementor::StatusContent(CInputStream* in, long length)
{
    CMessageStatus& status = *m_Status;
    switch (m_Element) {
        case E::SERVICE_HIGH:
        case E::SERVICE_LOW:
            return ReadServiceByte(in, length, m_Element == E::SERVICE_HIGH, &status.m_ServiceID);
        case E::SESSION_ID:
            return ReadUnsigned(in, length, &status.m_SessionID);
        case E::SEQUENCE:
            return ReadSigned(in, length, &status.m_Sequence);
        case E::STATUS_TYPE:
            return ReadSigned(in, length, &status.m_Type);
        case E::CARGO_OFFSET:
            // Signed here but unsigned in the header: "3000000000" is accepted as a header's
            // offset and refused as a status's, while "-1" stays -1 here and becomes 4294967295
            // there.
            return ReadSigned(in, length, &status.m_Offset);
        case E::GLOBALSESSION_ID: {
            CMGString<char>* gid = nullptr;
            DSRESULT result = ReadGID(in, length, &gid);
            if (result == 0)
                status.AdoptGID(gid);
            return result;
        }
        default:
            return SkipExactly(in, length);
    }
}
