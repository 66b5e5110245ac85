#ifndef CORVANE_FERNHOOK_TEXTFILE_H
#define CORVANE_FERNHOOK_TEXTFILE_H

// A text value that lies in a file instead of memory: a mail body of many
// megabytes is read from the wire into a spill file as it arrives, and one
// that goes out is written from its body file, a piece at a time either way.
// The file is held open, so every reader sees the same bytes whatever
// happens to the name meanwhile.
#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <string>

#include "MGStreams.h"
#include "RefPtr.h"
#include "ReferenceCount.h"

class CTextFile : public CReferenceCount {
public:
    // A text read from the wire with more characters than this is spilled.
    static constexpr uint32_t kSpillChars = 64 * 1024;
    // Bytes read from or written to the file at a time.
    static constexpr size_t kPiece = 64 * 1024;

    // The characters after a form-0 count, read as they arrive into a new
    // spill file (the directory SweepSpillFiles clears), which goes with the
    // object. As in memory, the text ends at a NUL among its characters.
    // Raises what the string readers raise, the partial file removed.
    static CRefPtr<CTextFile> Spill(CMGInputStream& in, uint32_t count);
    // The regular file at the path as a text to send, read once to count its
    // characters. Null, errno saying why, when nothing is there, when it is
    // no regular file or when it does not read whole: the caller sets the
    // mail aside rather than end the sync.
    static CRefPtr<CTextFile> Open(const std::string& path);

    ~CTextFile() override;
    CTextFile(const CTextFile&) = delete;
    CTextFile& operator=(const CTextFile&) = delete;

    uint64_t Bytes() const { return m_Bytes; }
    // The characters as Utf8CharCount counts them; false when a byte cannot
    // lead one (the string writers refuse such a text).
    bool Chars(uint64_t& count) const;
    // The held file, for whoever puts the text in place.
    int Descriptor() const { return m_Fd; }

    // Every byte from the first, handed to piece a piece at a time.
    // CUnreadableFile when a read fails or the file no longer holds Bytes().
    void Read(const std::function<void(const char*, size_t)>& piece) const;
    // Writes the text in form 0 (or 1: marked) as the string writers would
    // write its bytes. Checks what they check before anything is written;
    // CUnreadableFile when the file gives other bytes than were counted.
    void Write(CMGOutputStream& out, int form) const;
    // The whole text in memory.
    std::string Load() const;
    // At most the first n bytes, cut where a character starts: for logs.
    std::string Head(size_t n) const;

private:
    CTextFile() = default;

    std::string m_Path;
    int m_Fd = -1;
    bool m_Owned = false;
    uint64_t m_Bytes = 0;
    uint64_t m_Chars = 0;
    bool m_Malformed = false;
};

#endif
