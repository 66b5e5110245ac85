/*
 * Turns the bytes of a frame into calls of the implementor's HandleTag. Parse checks the magic,
 * reads the frame length and gives it to the stream as its remaining count; ReadTags then takes
 * one name and one value at a time until that count is used up. The count bounds each item length,
 * so it must be set before the first item is read. WantedFrameSize and HasUsableLength judge the
 * same header in a buffer, before any stream is involved.
 */
#include "IPPipeParser.h"

#include <memory>

#include "Assert.h"

namespace {

const char kFile[] = "MobileGateway/IPPipe/IPPipeParser";
const unsigned char kMagic[4] = {'<', ':', ')', '>'};
// Long values grow in steps, so a length that the arriving bytes do not back
// costs no more memory than what did arrive.
const long kValueStep = 64L * 1024;
// Reported under its own name where a value read ends in it.
const DSRESULT kSocketError = 256;

void AppendLengths(CStringBuffer<char>* log, const char* text, long length, const char* availableText,
                   long available)
{
    if (log == nullptr)
        return;
    log->Append(text);
    // A negative length shows as its 32-bit pattern: -1 is logged as FFFFFFFF.
    log->AppendHex(static_cast<uint32_t>(length), true);
    log->Append(availableText);
    log->AppendHex(static_cast<uint32_t>(available), true);
    log->Append(")");
}

long AvailableOf(CInputStream& in, DSRESULT& result)
{
    long available = 0;
    result = in.Available(&available);
    return available;
}

uint32_t BigEndian32(const unsigned char* bytes)
{
    return (static_cast<uint32_t>(bytes[0]) << 24) | (static_cast<uint32_t>(bytes[1]) << 16) |
           (static_cast<uint32_t>(bytes[2]) << 8) | bytes[3];
}

// Exactly n bytes or IPPIPE_INCOMPLETEDATA; failures of the stream pass.
DSRESULT ReadExactly(CInputStream& in, unsigned char* buffer, long n, int line)
{
    long got = 0;
    DSRESULT result = in.Read(buffer, n, &got);
    if (result != 0)
        return result;
    if (got != n)
        return DSREPORT(kFile, line, IPPIPE_INCOMPLETEDATA);
    return 0;
}

// Counts one level for as long as it lives, so each return and each failure in ReadTags gives its
// level back. A copy would give it back twice, hence none is allowed.
class NestingGuard {
public:
    explicit NestingGuard(int& depth) : m_Depth(depth) { ++m_Depth; }
    ~NestingGuard() { --m_Depth; }
    NestingGuard(const NestingGuard&) = delete;
    NestingGuard& operator=(const NestingGuard&) = delete;

private:
    int& m_Depth;
};

}  // namespace

namespace {

// The frame length and the size of magic and length field; false while the
// bytes do not reach that far.
bool FrameLengthOf(const unsigned char* bytes, uint32_t size, long& length, uint32_t& header)
{
    if (size < 6)
        return false;
    // Bytes 01 2C give a length of 300 with a header of 6. FF FF marks the long form: FF FF 00 01
    // 00 00 gives 65536 with a header of 10, so 65535 itself can only be sent in the long form.
    if (bytes[4] != 0xFF || bytes[5] != 0xFF) {
        length = (static_cast<long>(bytes[4]) << 8) | bytes[5];
        header = 6;
        return true;
    }
    if (size < 10)
        return false;
    length = static_cast<int32_t>(BigEndian32(bytes + 6));
    header = 10;
    return true;
}

}  // namespace

// Asks for more in steps: 4 bytes for the magic, 6 for the short length, 10 if that is FF FF, then
// the whole frame. After the magic, 01 2C gives 6 + 300 = 306. Bytes past the end of the frame do
// not raise the answer.
uint32_t CIPPipeParser::WantedFrameSize(const unsigned char* bytes, uint32_t size)
{
    if (size < 4)
        return 4;
    if (bytes[0] != kMagic[0] || bytes[1] != kMagic[1] || bytes[2] != kMagic[2] || bytes[3] != kMagic[3])
        return size;
    long length = 0;
    uint32_t header = 0;
    if (!FrameLengthOf(bytes, size, length, header))
        return size < 6 ? 6 : 10;
    if (length <= 0 || length > kMaxFrameLength)
        return size;
    return header + static_cast<uint32_t>(length);
}

bool CIPPipeParser::HasUsableLength(const unsigned char* bytes, uint32_t size)
{
    long length = 0;
    uint32_t header = 0;
    return size >= 4 && bytes[0] == kMagic[0] && bytes[1] == kMagic[1] && bytes[2] == kMagic[2] &&
           bytes[3] == kMagic[3] && FrameLengthOf(bytes, size, length, header) && length > 0 &&
           length <= kMaxFrameLength;
}

DSRESULT CIPPipeParser::ReadLength(CInputStream& in, long& length, CStringBuffer<char>* log)
{
    return ReadLengthField(in, length, -1, log);
}

DSRESULT CIPPipeParser::ReadLengthField(CInputStream& in, long& length, long limit, CStringBuffer<char>* log)
{
    unsigned char bytes[4];
    long fieldSize = 2;
    // Without room for even two bytes nothing is read and the error below reports a field of 2.
    // With a limit of 3 and a field starting FF FF, two bytes are read, the size becomes 6 and the
    // field is refused before the other four.
    if (limit < 0 || limit >= fieldSize) {
        DSRESULT result = ReadExactly(in, bytes, 2, __LINE__);
        if (result != 0)
            return result;
        if (bytes[0] != 0xFF || bytes[1] != 0xFF) {
            length = (static_cast<long>(bytes[0]) << 8) | bytes[1];
            return 0;
        }
        fieldSize = 6;
    }
    if (limit >= 0 && limit < fieldSize) {
        AppendLengths(log, "length field past the end:size(0x", fieldSize, ")available(0x", limit);
        return DSREPORT(kFile, __LINE__, IPPIPE_INCOMPLETEDATA);
    }
    DSRESULT result = ReadExactly(in, bytes, 4, __LINE__);
    if (result != 0)
        return result;
    // A value with its top bit set comes out negative; the callers refuse lengths below 1.
    length = static_cast<int32_t>(BigEndian32(bytes));
    return 0;
}

DSRESULT CIPPipeParser::ReadItemLength(CInputStream& in, long& length, long& available,
                                       CStringBuffer<char>* log)
{
    // The length field itself must lie within the frame, so a frame that
    // ends early is never read past.
    DSRESULT result = 0;
    available = AvailableOf(in, result);
    if (result == 0)
        result = ReadLengthField(in, length, available, log);
    // Asked again because the field itself used up 2 or 6 bytes; the length must fit in what
    // follows it.
    if (result == 0)
        available = AvailableOf(in, result);
    return result;
}

DSRESULT CIPPipeParser::ReadHeader(CInputStream& in, CStringBuffer<char>* log)
{
    unsigned char magic[4];
    long got = 0;
    DSRESULT result = in.Read(magic, 4, &got);
    if (result != 0)
        return result;
    if (got == 4 && magic[0] == kMagic[0] && magic[1] == kMagic[1] && magic[2] == kMagic[2] &&
        magic[3] == kMagic[3])
        return 0;
    // Too few bytes and wrong bytes are told apart here, but Parse reports both as an invalid
    // header.
    if (got < 4)
        return DSREPORT(kFile, __LINE__, IPPIPE_INCOMPLETEDATA);
    if (log) {
        log->Append("Invalid Header=");
        log->AppendHexBytes(magic, 4);
    }
    return DSREPORT(kFile, __LINE__, IPPIPE_INVALIDHEADER);
}

DSRESULT CIPPipeParser::ReadName(CInputStream& in, unsigned char*& name, CStringBuffer<char>* log)
{
    CORVANE_CHECK(name == nullptr);
    long length = 0, available = 0;
    DSRESULT result = ReadItemLength(in, length, available, log);
    if (result != 0)
        return result;
    if (length < 1 || length > available) {
        AppendLengths(log, "bad name length:namelen(0x", length, ")available(0x", available);
        return DSREPORT(kFile, __LINE__, IPPIPE_INCOMPLETEDATA);
    }
    // The extra zeroed byte ends the string. A zero byte inside the name ends it sooner for
    // whoever reads it as text.
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[length + 1]());
    long got = 0;
    result = in.Read(buffer.get(), length, &got);
    if (result != 0)
        return result;
    if (got != length) {
        AppendLengths(log, "read bad name len:namelen(0x", length, ")available(0x", available);
        return DSREPORT(kFile, __LINE__, IPPIPE_INCOMPLETEDATA);
    }
    // Handed out only once complete; the caller must free it with delete[].
    name = buffer.release();
    return 0;
}

DSRESULT CIPPipeParser::ReadValue(CInputStream& in, CByteArray& value, long& valueLength, long& readLength,
                                  CStringBuffer<char>* log)
{
    value.Clear();
    valueLength = 0;
    readLength = 0;
    long available = 0;
    DSRESULT result = ReadItemLength(in, valueLength, available, log);
    if (result != 0)
        return result;
    if (valueLength < 1 || valueLength > available) {
        AppendLengths(log, "read bad value len:valueLen(0x", valueLength, ")available(0x", available);
        return DSREPORT(kFile, __LINE__, IPPIPE_INCOMPLETEDATA);
    }
    if (valueLength <= kValueStep) {
        long got = 0;
        result = in.Read(&value, valueLength, &got);
        readLength = got > 0 ? got : 0;
    } else {
        long size = 0;
        while (readLength < valueLength) {
            if (readLength == size) {
                // Doubles the buffer, but goes straight to the full length once doubling would
                // pass it. For 200 KB the sizes are 64, 128 and 200 KB. The buffer grows only when
                // the bytes received have filled it.
                size = size == 0 ? kValueStep : (size > valueLength / 2 ? valueLength : 2 * size);
                if (!value.SetSize(size, false)) {
                    result = DSREPORT(kFile, __LINE__, SYSTEM_MEMORYLOW);
                    break;
                }
            }
            long got = 0;
            result = in.Read(value.GetWritableData() + readLength, size - readLength, &got);
            // A stream that ends early without a failure is still a success; readLength is then
            // below valueLength, and HandleTag gets both.
            if (result != 0 || got < 1)
                break;
            readLength += got;
        }
        value.Trim(readLength);
    }
    if (result != 0) {
        // A value cut short by a failing stream is never handed on.
        value.Clear();
        readLength = 0;
        if (result == kSocketError)
            DSReport(kFile, __LINE__, "socketErr", result);
    }
    return result;
}

DSRESULT CIPPipeParser::ReadTags(CInputStream& in, CIPPipeImplementor& implementor, CStringBuffer<char>* log)
{
    NestingGuard nesting(implementor.m_NestingDepth);
    // The depth is kept in the implementor, so nested calls with the same one add up: the eighth
    // level is read, the ninth refused.
    if (implementor.m_NestingDepth > kMaxNestingDepth) {
        if (log)
            log->Append("nested too deep");
        return DSREPORT(kFile, __LINE__, IPPIPE_INCOMPLETEDATA);
    }
    while (!in.IsAtEnd()) {
        unsigned char* name = nullptr;
        DSRESULT result = ReadName(in, name, log);
        if (result != 0)
            return result;
        // Freed at the end of each round, so the name passed to HandleTag is valid only during
        // that call.
        std::unique_ptr<unsigned char[]> nameHolder(name);
        const char* text = reinterpret_cast<const char*>(name);
        if (log) {
            log->Append(text);
            log->Append("[");
        }
        CByteArray value;
        long valueLength = 0, readLength = 0;
        result = ReadValue(in, value, valueLength, readLength, log);
        if (result == 0)
            result = implementor.HandleTag(text, &value, valueLength, readLength, log);
        if (result != 0)
            return result;
        if (log)
            log->Append("] ");
    }
    return 0;
}

DSRESULT CIPPipeParser::Parse(CIPPipeInputStream& in, CIPPipeImplementor& implementor, CStringBuffer<char>* log)
{
    implementor.Reset();
    bool lengthRead = false;
    long frameLength = 0;
    DSRESULT result = ReadHeader(in, log);
    if (result == 0)
        result = ReadLength(in, frameLength, log);
    if (result == 0) {
        lengthRead = true;
        if (frameLength <= 0) {
            if (log) {
                log->Append("taglen < 0:");
                log->AppendHex(static_cast<uint32_t>(frameLength), true);
            }
            result = DSREPORT(kFile, __LINE__, IPPIPE_NODATA);
        } else if (frameLength > kMaxFrameLength) {
            if (log) {
                log->Append("frame too long:");
                log->AppendHex(static_cast<uint32_t>(frameLength), true);
            }
            result = DSREPORT(kFile, __LINE__, IPPIPE_INVALIDHEADER);
        } else {
            // ReadTags stops when this count reaches zero, so the length has to be in place before
            // the call.
            in.SetRemaining(frameLength);
            result = ReadTags(in, implementor, log);
        }
    }
    // Data that ends before the frame length is known is no frame at all. Once the length has been
    // read, IPPIPE_INCOMPLETEDATA is kept, which tells the caller that the header was usable.
    if (result == IPPIPE_INCOMPLETEDATA && !lengthRead)
        result = DSREPORT(kFile, __LINE__, IPPIPE_INVALIDHEADER);
    return result;
}
