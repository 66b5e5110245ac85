#include "WireFormat.h"

#include <stdint.h>
#include <string.h>

#include <exception>
#include <memory>
#include <vector>

namespace {

// Reads of a peer's length go in pieces of this size, so a length that the
// message cannot back costs no more than the bytes that are really there.
const size_t kReadPiece = 4096;
// A long text is read in pieces of up to this size.
const size_t kLargestPiece = 1u << 20;

// The length of the sequence a lead byte starts; 0 for a byte that cannot
// lead.
size_t SequenceLength(uint8_t lead)
{
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    return 0;
}

void PutLE(std::string& buffer, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        buffer.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

void AppendUtf8(std::string& text, uint32_t cp)
{
    if (cp < 0x80) {
        text.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        text.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        text.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        text.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        text.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        text.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        text.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        text.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        text.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        text.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// The UTF-16LE units of the text with the terminator, as form 2 carries them.
std::string Utf16Units(const std::string& text)
{
    std::string units;
    units.reserve(2 * text.size() + 2);
    const unsigned char* cursor = reinterpret_cast<const unsigned char*>(text.data());
    size_t remaining = text.size();
    while (remaining > 0) {
        uint32_t cp = Utf8DecodeChar(cursor, remaining);
        if (cp > 0xFFFF) {
            PutLE(units, 0xD800 | ((cp - 0x10000) >> 10), 2);
            PutLE(units, 0xDC00 | (cp & 0x3FF), 2);
        } else {
            PutLE(units, cp, 2);
        }
    }
    PutLE(units, 0, 2);
    if (units.size() > UINT32_MAX)
        ThrowMalformed();
    return units;
}

uint32_t CheckedCount(const std::string& text)
{
    size_t count = Utf8CharCount(text);
    if (count > UINT32_MAX)
        ThrowMalformed();
    return static_cast<uint32_t>(count);
}

// The characters of forms 0 and 1 after their count, a piece at a time:
// each piece is read into the room that room(n) gives (n + 3 bytes) and
// handed to done(bytes, length) once it ends on a character's end. Every
// character takes at least one byte, so the characters still owed are always
// the string's bytes to read in one piece; only the tail of a character cut
// by a piece's end is read on its own, into the same piece. Pieces grow with
// what has arrived, so a count the message cannot back reserves nothing.
template <typename Room, typename Done>
void ReadUtf8Pieces(CMGInputStream& in, uint32_t count, Room room, Done done)
{
    size_t total = 0;
    uint32_t left = count;
    while (left > 0) {
        size_t want = total < kReadPiece ? kReadPiece : (total < kLargestPiece ? total : kLargestPiece);
        if (want > left)
            want = left;
        char* bytes = room(want + 3);
        ReadExact(in, bytes, want);
        size_t next = 0;  // where the next character starts
        while (next < want && left > 0) {
            const size_t length = SequenceLength(static_cast<uint8_t>(bytes[next]));
            if (length == 0)
                ThrowMalformed();
            // Continuation bytes travel unchecked: peers rely on these forms
            // passing whatever they were given.
            next += length;
            --left;
        }
        size_t length = want;
        if (next > want) {
            ReadExact(in, bytes + want, next - want);
            length = next;
        }
        total += length;
        done(bytes, length);
    }
}

}  // namespace

// The characters in memory. The pieces are joined once: growing one string
// instead copied and cleared a large body many times over.
void ReadUtf8Chars(CMGInputStream& in, uint32_t count, std::string& text)
{
    struct Piece {
        std::unique_ptr<char[]> bytes;
        size_t length;
    };
    std::vector<Piece> pieces;
    size_t total = 0;
    ReadUtf8Pieces(
        in, count,
        [&pieces](size_t room) {
            pieces.push_back(Piece{std::unique_ptr<char[]>(new char[room]), 0});
            return pieces.back().bytes.get();
        },
        [&pieces, &total](const char*, size_t length) {
            pieces.back().length = length;
            total += length;
        });
    std::string chars;
    chars.reserve(total);
    for (const Piece& piece : pieces) {
        // The text ends at a NUL among the characters.
        const void* nul = memchr(piece.bytes.get(), 0, piece.length);
        if (nul != nullptr) {
            chars.append(piece.bytes.get(), static_cast<const char*>(nul) - piece.bytes.get());
            break;
        }
        chars.append(piece.bytes.get(), piece.length);
    }
    // A reader that starts empty, as every record field does, takes the
    // bytes without a further copy.
    if (text.empty())
        text.swap(chars);
    else
        text.append(chars);
}

void ThrowMalformed()
{
    throw std::exception();
}

void WriteBytes(CMGOutputStream& out, const void* data, size_t length)
{
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    while (length > 0) {
        size_t piece = length < (1u << 30) ? length : (1u << 30);
        if (out.Write(bytes, static_cast<long>(piece)) != 0)
            ThrowMalformed();
        bytes += piece;
        length -= piece;
    }
}

void WriteUInt8(CMGOutputStream& out, uint8_t value)
{
    WriteBytes(out, &value, 1);
}

void WriteBool(CMGOutputStream& out, bool value)
{
    WriteUInt8(out, value ? 1 : 0);
}

void WriteUInt16(CMGOutputStream& out, uint16_t value)
{
    const unsigned char bytes[2] = {static_cast<unsigned char>(value),
                                    static_cast<unsigned char>(value >> 8)};
    WriteBytes(out, bytes, 2);
}

void WriteInt16(CMGOutputStream& out, int16_t value)
{
    WriteUInt16(out, static_cast<uint16_t>(value));
}

void WriteUInt32(CMGOutputStream& out, uint32_t value)
{
    std::string bytes;
    PutLE(bytes, value, 4);
    WriteBytes(out, bytes.data(), 4);
}

void WriteUInt64(CMGOutputStream& out, uint32_t low, uint32_t high)
{
    WriteUInt32(out, low);
    WriteUInt32(out, high);
}

void ReadExact(CMGInputStream& in, void* buffer, size_t n)
{
    unsigned char* bytes = static_cast<unsigned char*>(buffer);
    size_t done = 0;
    while (done < n) {
        size_t want = n - done < (1u << 30) ? n - done : (1u << 30);
        long got = 0;
        if (in.Read(bytes + done, static_cast<long>(want), &got) != 0 || got <= 0 ||
            static_cast<size_t>(got) > want)
            ThrowMalformed();
        done += static_cast<size_t>(got);
    }
}

uint8_t ReadUInt8(CMGInputStream& in)
{
    uint8_t value = 0;
    ReadExact(in, &value, 1);
    return value;
}

bool ReadBool(CMGInputStream& in)
{
    return ReadUInt8(in) != 0;
}

uint16_t ReadUInt16(CMGInputStream& in)
{
    unsigned char b[2];
    ReadExact(in, b, 2);
    return static_cast<uint16_t>(b[0] | (b[1] << 8));
}

int16_t ReadInt16(CMGInputStream& in)
{
    return static_cast<int16_t>(ReadUInt16(in));
}

uint32_t ReadUInt32(CMGInputStream& in)
{
    unsigned char b[4];
    ReadExact(in, b, 4);
    return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
           (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

uint64_t ReadUInt64(CMGInputStream& in)
{
    unsigned char b[8];
    ReadExact(in, b, 8);
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i)
        value = (value << 8) | b[i];
    return value;
}

void WriteCharCount(CMGOutputStream& out, uint32_t count)
{
    std::string field;
    if (count <= 0xFFFE) {
        PutLE(field, count, 2);
    } else {
        PutLE(field, 0xFFFF, 2);
        PutLE(field, count, 4);
    }
    WriteBytes(out, field.data(), field.size());
}

uint32_t ReadCharCount(CMGInputStream& in)
{
    uint16_t shortCount = ReadUInt16(in);
    return shortCount == 0xFFFF ? ReadUInt32(in) : shortCount;
}

void WriteUtf8String(CMGOutputStream& out, const std::string& text)
{
    uint32_t count = CheckedCount(text);
    WriteCharCount(out, count);
    WriteBytes(out, text.data(), text.size());
}

void WriteMarkedUtf8String(CMGOutputStream& out, const std::string& text)
{
    uint32_t count = CheckedCount(text);
    if (count > 0xFFFE)
        ThrowMalformed();
    std::string field;
    PutLE(field, 0xFFFF, 2);
    PutLE(field, count, 2);
    WriteBytes(out, field.data(), field.size());
    WriteBytes(out, text.data(), text.size());
}

void WriteUtf16String(CMGOutputStream& out, const std::string& text)
{
    std::string units = Utf16Units(text);
    WriteUInt32(out, static_cast<uint32_t>(units.size()));
    WriteBytes(out, units.data(), units.size());
}

void ReadUtf8String(CMGInputStream& in, std::string& text)
{
    ReadUtf8Chars(in, ReadCharCount(in), text);
}

void ReadMarkedUtf8String(CMGInputStream& in, std::string& text)
{
    if (ReadUInt16(in) != 0xFFFF)
        ThrowMalformed();
    uint16_t count = ReadUInt16(in);
    if (count == 0xFFFF)
        ThrowMalformed();
    ReadUtf8Chars(in, count, text);
}

void ReadUtf8Text(CMGInputStream& in, uint32_t count, const std::function<void(const char*, size_t)>& piece)
{
    std::vector<char> buffer;
    ReadUtf8Pieces(
        in, count,
        [&buffer](size_t room) {
            if (buffer.size() < room)
                buffer.resize(room);
            return buffer.data();
        },
        [&piece](const char* bytes, size_t length) { piece(bytes, length); });
}

void ReadUtf16String(CMGInputStream& in, std::string& text)
{
    uint32_t length = ReadUInt32(in);
    if (length == 0)
        return;
    if (length == 1)
        ThrowMalformed();
    // The length is the peer's word: read what the message really holds and
    // fail at its end rather than allocating the length up front.
    std::string raw;
    while (raw.size() < length) {
        size_t piece = length - raw.size() < kReadPiece ? length - raw.size() : kReadPiece;
        size_t at = raw.size();
        raw.resize(at + piece);
        ReadExact(in, &raw[at], piece);
    }

    std::string decoded;
    const unsigned char* units = reinterpret_cast<const unsigned char*>(raw.data());
    size_t i = 0;
    while (i + 1 < length) {
        uint32_t unit = units[i] | (units[i + 1] << 8);
        i += 2;
        uint32_t cp = unit;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (i + 1 >= length)
                ThrowMalformed();
            uint32_t low = units[i] | (units[i + 1] << 8);
            if (low < 0xDC00 || low > 0xDFFF)
                ThrowMalformed();
            i += 2;
            cp = 0x10000 + (((unit & 0x3FF) << 10) | (low & 0x3FF));
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            ThrowMalformed();
        }
        AppendUtf8(decoded, cp);
    }
    if (i < length)
        ThrowMalformed();
    // The text ends at its terminator; whatever follows it is dropped.
    text.append(decoded.c_str());
}

size_t Utf8StringSize(const std::string& text)
{
    return text.size() + (CheckedCount(text) <= 0xFFFE ? 2 : 6);
}

size_t MarkedUtf8StringSize(const std::string& text)
{
    if (CheckedCount(text) > 0xFFFE)
        ThrowMalformed();
    return text.size() + 4;
}

size_t Utf16StringSize(const std::string& text)
{
    size_t size = 4 + 2;
    const unsigned char* cursor = reinterpret_cast<const unsigned char*>(text.data());
    size_t remaining = text.size();
    while (remaining > 0)
        size += Utf8DecodeChar(cursor, remaining) > 0xFFFF ? 4 : 2;
    if (size - 4 > UINT32_MAX)
        ThrowMalformed();
    return size;
}

void WriteStringForm(CMGOutputStream& out, const std::string& text, int form)
{
    if (form == 0)
        WriteUtf8String(out, text);
    else if (form == 1)
        WriteMarkedUtf8String(out, text);
    else
        WriteUtf16String(out, text);
}

void ReadStringForm(CMGInputStream& in, std::string& text, int form)
{
    if (form == 0)
        ReadUtf8String(in, text);
    else if (form == 1)
        ReadMarkedUtf8String(in, text);
    else
        ReadUtf16String(in, text);
}

size_t StringFormSize(const std::string& text, int form)
{
    if (form == 0)
        return Utf8StringSize(text);
    if (form == 1)
        return MarkedUtf8StringSize(text);
    return Utf16StringSize(text);
}

void CUtf8Counter::Add(const char* bytes, size_t length)
{
    size_t i = m_Owed < length ? m_Owed : length;
    m_Owed -= i;
    while (i < length && !m_Malformed) {
        // Eight plain ASCII bytes at a time: most of a mail body, counted
        // quickly enough to leave the loop its turns.
        while (length - i >= 8) {
            uint64_t word;
            memcpy(&word, bytes + i, sizeof word);
            if (word & 0x8080808080808080ull)
                break;
            m_Count += 8;
            i += 8;
        }
        if (i >= length)
            break;
        const size_t sequence = SequenceLength(static_cast<uint8_t>(bytes[i]));
        if (sequence == 0) {
            m_Malformed = true;
            return;
        }
        ++m_Count;
        if (sequence > length - i) {
            m_Owed = sequence - (length - i);
            return;
        }
        i += sequence;
    }
}

bool CUtf8Counter::Finish(uint64_t& count) const
{
    count = m_Count;
    // A lead byte announcing more than the text holds is as malformed as one
    // that cannot lead.
    return !m_Malformed && m_Owed == 0;
}

size_t Utf8CharCount(const std::string& text)
{
    CUtf8Counter counter;
    counter.Add(text.data(), text.size());
    uint64_t count = 0;
    if (!counter.Finish(count) || count > SIZE_MAX)
        ThrowMalformed();
    return static_cast<size_t>(count);
}

uint32_t Utf8DecodeChar(const unsigned char*& cursor, size_t& remaining)
{
    if (remaining == 0)
        ThrowMalformed();
    uint8_t lead = cursor[0];
    size_t length = SequenceLength(lead);
    if (length == 0 || length > remaining)
        ThrowMalformed();
    static const uint8_t kLeadBits[5] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    uint32_t cp = lead & kLeadBits[length];
    for (size_t i = 1; i < length; ++i) {
        uint8_t next = cursor[i];
        if (next < 0x80 || next > 0xBF)
            ThrowMalformed();
        cp = (cp << 6) | (next & 0x3F);
    }
    cursor += length;
    remaining -= length;
    return cp;
}
