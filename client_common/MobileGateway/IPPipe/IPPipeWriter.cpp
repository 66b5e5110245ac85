/*
 * Encodes tag lists into the bytes of the pipe's protocol and builds the matching log line
 * alongside. An item is a name length, a name, a value length and the value; a frame puts a marker
 * and the total length in front. GetTagBlock flattens a list into one array, while BuildFrame
 * keeps separate pieces, and both take their item headers from GetTagHeader. Enclosing headers are
 * made last, because they hold the size of what they enclose.
 */
#include "IPPipeWriter.h"

#include <memory>

#include "ByteArrayOutputStream.h"
#include "IPPipeLog.h"

namespace {

// The value itself is excluded from the short form: its two bytes would be FF FF, which announce
// the long form.
const long kTwoByteLimit = 0xFFFF;
const long kLogHexBytes = 8;

}  // namespace

DSRESULT CIPPipeWriter::WriteLength(COutputStream& out, long length)
{
    unsigned char field[6];
    long size = 2;
    // High byte first: 300 becomes 01 2C. In the long form 65535 becomes FF FF 00 00 FF FF and
    // 70000 becomes FF FF 00 01 11 70. A negative length also takes the long form, as its 32-bit
    // pattern.
    if (length >= 0 && length < kTwoByteLimit) {
        field[0] = static_cast<unsigned char>(length >> 8);
        field[1] = static_cast<unsigned char>(length);
    } else {
        uint32_t value = static_cast<uint32_t>(length);
        field[0] = 0xFF;
        field[1] = 0xFF;
        field[2] = static_cast<unsigned char>(value >> 24);
        field[3] = static_cast<unsigned char>(value >> 16);
        field[4] = static_cast<unsigned char>(value >> 8);
        field[5] = static_cast<unsigned char>(value);
        size = 6;
    }
    return out.Write(static_cast<const void*>(field), size);
}

DSRESULT CIPPipeWriter::GetFrameHeader(CByteArray*& header, long frameLength)
{
    header = nullptr;
    // Room for the four marker bytes and the longest length field of six.
    CByteArrayOutputStream out(10L);
    DSRESULT result = out.Write("<:)>", 4);
    if (result == 0)
        result = WriteLength(out, frameLength);
    if (result != 0)
        return result;
    header = out.ToByteArray();
    return 0;
}

DSRESULT CIPPipeWriter::AddNumberTag(CVector<CIPPipeTag*>& tags, int tag, unsigned long number)
{
    CStringBuffer<char> digits;
    // Only the low 32 bits count where unsigned long is wider.
    digits.AppendNumber(static_cast<uint32_t>(number));
    std::unique_ptr<CIPPipeTag> item(new CIPPipeTag(
        tag, new CByteArray(reinterpret_cast<unsigned char*>(const_cast<char*>(digits.GetPointer())),
                            digits.GetLength(), true)));
    // Until the list accepts the item, the smart pointer owns it, so a failed add frees the item
    // and its value. After a success it must be released, or the list would hold a deleted item.
    DSRESULT result = tags.AddChecked(item.get());
    if (result == 0)
        item.release();
    return result;
}

void CIPPipeWriter::RenderValue(CStringBuffer<char>* log, int tag, const CByteArray* value)
{
    if (log == nullptr)
        return;
    if (value == nullptr) {
        log->Append("NULL");
        return;
    }
    // Tags without a case of their own, PWD and CRED among them, show up as a hex prefix, and so
    // will a new tag until it is listed here.
    switch (tag) {
    case IPPIPETAG_EID:
    case IPPIPETAG_DID:
        AppendPrintable(log, value);
        break;
    case IPPIPETAG_STRM:
    case IPPIPETAG_PNG:
    case IPPIPETAG_DTYP:
    case IPPIPETAG_CHNK:
    case IPPIPETAG_RTRY:
    case IPPIPETAG_CMP:
        log->AppendInt(static_cast<int32_t>(value->ToInteger()));
        break;
    default:
        AppendHexPrefix(log, value, kLogHexBytes);
        break;
    }
}

DSRESULT CIPPipeWriter::GetTagHeader(CByteArray*& header, int tag, int index, long valueLength,
                                     CStringBuffer<char>* log) const
{
    header = nullptr;
    CMGString<char>* found = nullptr;
    DSRESULT result = m_Tags->GetTagName(tag, index, found);
    if (result != 0)
        return result;
    // Takes over the new string, so the returns below free it.
    std::unique_ptr<CMGString<char>> name(found);
    long nameLength = name->GetLength();
    // The name plus two length fields of at most six bytes each. PNG with a value of two bytes
    // gives 00 03 50 4E 47 00 02.
    CByteArrayOutputStream out(nameLength + 12);
    result = WriteLength(out, nameLength);
    if (result == 0)
        result = out.WriteString(name.get());
    if (result == 0)
        result = WriteLength(out, valueLength);
    if (result != 0)
        return result;
    // Logged only once the header is complete, so a failure leaves no open bracket. The caller
    // closes it after rendering the value.
    if (log) {
        log->AppendString(name.get());
        log->Append("[");
    }
    header = out.ToByteArray();
    return 0;
}

DSRESULT CIPPipeWriter::GetTagBlock(CVector<CIPPipeTag*>& tags, CByteArray*& block, CStringBuffer<char>* log) const
{
    block = nullptr;
    CByteArrayOutputStream out;
    for (uint32_t i = 0; i < tags.GetCount(); ++i) {
        CIPPipeTag* item = nullptr;
        tags.GetAt(i, item);
        CByteArray* header = nullptr;
        // A null value is sent as length 0 with no bytes after it, the same as an empty one; only
        // the log tells them apart, with "NULL".
        DSRESULT result = GetTagHeader(header, item->m_Tag, item->m_Index,
                                       item->m_Value ? item->m_Value->GetLength() : 0, log);
        if (result != 0)
            return result;
        std::unique_ptr<CByteArray> holder(header);
        result = out.Write(header);
        if (result == 0 && item->m_Value)
            result = out.Write(item->m_Value);
        if (result != 0)
            return result;
        RenderValue(log, item->m_Tag, item->m_Value);
        if (log)
            log->Append("] ");
    }
    block = out.ToByteArray();
    return 0;
}

// The pieces must be empty on entry, since the lengths below are taken from their total size.
DSRESULT CIPPipeWriter::BuildFrame(CByteArrayVector& pieces, int outerTag, CVector<CIPPipeTag*>& tags,
                                   CStringBuffer<char>* log) const
{
    // Inside an outer tag the items' rendering follows the outer name, which
    // is only known once the items are measured.
    CStringBuffer<char> inner;
    CStringBuffer<char>* itemLog = (log && outerTag != 0) ? &inner : log;
    DSRESULT result = 0;
    for (uint32_t i = 0; i < tags.GetCount() && result == 0; ++i) {
        CIPPipeTag* item = nullptr;
        tags.GetAt(i, item);
        CByteArray* header = nullptr;
        result = GetTagHeader(header, item->m_Tag, item->m_Index,
                              item->m_Value ? item->m_Value->GetLength() : 0, itemLog);
        if (result != 0)
            break;
        pieces.Append(header);
        // Copied, because the tag owns its value and deletes it; the header was made for the
        // pieces and goes in as it is.
        if (item->m_Value)
            pieces.Append(new CByteArray(*item->m_Value));
        RenderValue(itemLog, item->m_Tag, item->m_Value);
        if (itemLog)
            itemLog->Append("] ");
    }
    if (result == 0 && outerTag != 0) {
        CByteArray* outer = nullptr;
        // Measured before the outer header is inserted, so the length covers just the items. A PNG
        // item of 7 header and 2 value bytes inside MSG gives an outer length of 9.
        result = GetTagHeader(outer, outerTag, 0, pieces.GetTotalSize(), log);
        if (result == 0) {
            pieces.InsertAt(outer, 0);
            if (log)
                log->Append(" ");
        }
    }
    // Runs after a failure too, so the log shows the items reached; the closing bracket is added
    // only for a complete list.
    if (log && outerTag != 0) {
        log->Append(inner.GetPointer());
        if (result == 0)
            log->Append("] ");
    }
    if (result != 0)
        return result;
    CByteArray* frame = nullptr;
    // Counts everything after the frame header, so it must be taken before the insert. In the
    // example above that is 7 bytes of MSG header and 9 of item, hence 16.
    result = GetFrameHeader(frame, pieces.GetTotalSize());
    if (result == 0)
        pieces.InsertAt(frame, 0);
    return result;
}
