#ifndef CORVANE_FERNHOOK_WIREFORMAT_H
#define CORVANE_FERNHOOK_WIREFORMAT_H

// The byte layer under every sync command and value: little-endian integers
// and the three wire forms of a text on the gateway message streams.
//
// Malformed input (a short read, bad UTF-8, a bad marker or surrogate) raises
// a plain std::exception; the command readers above let it pass to whoever
// asked for the command. The string writers check everything before they
// write, so a refused string leaves the stream as it was.
#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <string>

#include "MGStreams.h"

// The exception every malformed or short input raises.
[[noreturn]] void ThrowMalformed();

void WriteUInt8(CMGOutputStream& out, uint8_t value);
void WriteBool(CMGOutputStream& out, bool value);
void WriteUInt16(CMGOutputStream& out, uint16_t value);
void WriteInt16(CMGOutputStream& out, int16_t value);
void WriteUInt32(CMGOutputStream& out, uint32_t value);
// Low half first, each half little-endian: plain little-endian as a whole.
void WriteUInt64(CMGOutputStream& out, uint32_t low, uint32_t high);
void WriteBytes(CMGOutputStream& out, const void* data, size_t length);

uint8_t ReadUInt8(CMGInputStream& in);
bool ReadBool(CMGInputStream& in);
uint16_t ReadUInt16(CMGInputStream& in);
int16_t ReadInt16(CMGInputStream& in);
uint32_t ReadUInt32(CMGInputStream& in);
uint64_t ReadUInt64(CMGInputStream& in);
// Exactly n bytes into the buffer, or the exception.
void ReadExact(CMGInputStream& in, void* buffer, size_t n);

// The count field of the counted form: u16 up to 0xFFFE, else 0xFFFF and u32.
void WriteCharCount(CMGOutputStream& out, uint32_t count);
uint32_t ReadCharCount(CMGInputStream& in);

// Form 0 (counted), form 1 (marked) and form 2 (UTF-16LE with terminator).
void WriteUtf8String(CMGOutputStream& out, const std::string& text);
void WriteMarkedUtf8String(CMGOutputStream& out, const std::string& text);
void WriteUtf16String(CMGOutputStream& out, const std::string& text);
// Each appends what it read to text.
void ReadUtf8String(CMGInputStream& in, std::string& text);
void ReadMarkedUtf8String(CMGInputStream& in, std::string& text);
void ReadUtf16String(CMGInputStream& in, std::string& text);
// The characters after a form-0 or form-1 count, appended to text.
void ReadUtf8Chars(CMGInputStream& in, uint32_t count, std::string& text);
// The characters after a form-0 or form-1 count as they arrive, handed to
// piece a piece at a time (at most about 1 MiB each, each ending on a
// character's end), NULs and all: a text of any length is read in bounded
// memory. Refuses what ReadUtf8String refuses.
void ReadUtf8Text(CMGInputStream& in, uint32_t count, const std::function<void(const char*, size_t)>& piece);
// The bytes each form writes; they refuse what the writer refuses.
size_t Utf8StringSize(const std::string& text);
size_t MarkedUtf8StringSize(const std::string& text);
size_t Utf16StringSize(const std::string& text);

// A holder's string-form selector: 0 picks form 0, 1 form 1, any other
// value form 2.
void WriteStringForm(CMGOutputStream& out, const std::string& text, int form);
void ReadStringForm(CMGInputStream& in, std::string& text, int form);
size_t StringFormSize(const std::string& text, int form);

// The number of UTF-8 lead bytes; a byte that cannot lead, or a sequence
// announced past the end of the text, raises the exception.
size_t Utf8CharCount(const std::string& text);
// Counts characters as Utf8CharCount does, over bytes that come in pieces.
class CUtf8Counter {
public:
    void Add(const char* bytes, size_t length);
    // The count of every byte added; false when a byte cannot lead or the
    // last character is cut short.
    bool Finish(uint64_t& count) const;

private:
    uint64_t m_Count = 0;
    // Bytes the last lead byte still announces.
    size_t m_Owed = 0;
    bool m_Malformed = false;
};
// The next code point; moves the cursor and lowers remaining by the length
// of its sequence. Overlong forms, encoded surrogates and values above
// U+10FFFF pass.
uint32_t Utf8DecodeChar(const unsigned char*& cursor, size_t& remaining);

#endif
