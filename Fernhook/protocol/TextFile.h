#ifndef CORVANE_FERNHOOK_TEXTFILE_H
#define CORVANE_FERNHOOK_TEXTFILE_H

// A text value that lies in a file instead of memory: a mail body of many
// megabytes is read from the wire into a spill file as it arrives, and one
// that goes out is written from its body file, a piece at a time either way.
// The file is held open, so every reader sees the same bytes whatever
// happens to the name meanwhile; but one reply may carry more long texts
// than the process has descriptors, so past kHeldSpills spill files a spill
// file is closed once written and opened again by its name while it is read
// (the name is the daemon's own, and a file found there that is not the one
// spilled does not read).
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
    // Spill files held open at most, across every text.
    static constexpr unsigned kHeldSpills = 16;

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
    // The file open for reading while the holder lives, for whoever puts
    // the text in place.
    class Held {
    public:
        Held(Held&& other) noexcept : m_Fd(other.m_Fd), m_Owned(other.m_Owned) { other.m_Owned = false; }
        ~Held();
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;
        Held& operator=(Held&&) = delete;
        int Descriptor() const { return m_Fd; }

    private:
        friend class CTextFile;
        Held(int fd, bool owned) : m_Fd(fd), m_Owned(owned) {}
        int m_Fd;
        bool m_Owned;
    };
    // CUnreadableFile when a spill file cannot be opened again or is no
    // longer the one spilled.
    Held Hold() const;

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

    static unsigned s_HeldSpills;

    std::string m_Path;
    // Held for the text's life; -1 for a spill file past kHeldSpills.
    int m_Fd = -1;
    bool m_Owned = false;
    // A spill file held open, one of kHeldSpills.
    bool m_CountedHeld = false;
    // The spill file's identity, checked when it is opened again.
    uint64_t m_Device = 0;
    uint64_t m_Inode = 0;
    uint64_t m_Bytes = 0;
    uint64_t m_Chars = 0;
    bool m_Malformed = false;
};

#endif
