/*
 * Keeps a long text in a file and feeds it to a stream piece by piece instead of holding it in
 * memory. Spill copies a text from a stream into a file it owns, and Open takes an existing file;
 * both note the byte size, the character count and whether the UTF-8 is well formed. Read, Write
 * and Load later hold the file to that size, and Hold supplies the descriptor, reopening a spill
 * whose own was closed. Failures while reading the file are raised as CUnreadableFile.
 */
#include "TextFile.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>
#include <vector>

#include "ByteArrayVariant.h"
#include "DaemonHome.h"
#include "ReplacementFile.h"
#include "StreamUtils.h"
#include "WireFormat.h"

namespace {

bool IsContinuation(unsigned char byte)
{
    return byte >= 0x80 && byte <= 0xBF;
}

// The bytes a lead byte announces (1 for one that cannot lead).
size_t SequenceBytes(unsigned char lead)
{
    // 0xC3 gives 2, 0xE2 gives 3 and 0xF0 gives 4. 0xC0 and 0xC1 could only start overlong forms,
    // so they count as 1.
    return lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 1;
}

}  // namespace

unsigned CTextFile::s_HeldSpills = 0;

CRefPtr<CTextFile> CTextFile::Spill(CMGInputStream& in, uint32_t count)
{
    CRefPtr<CTextFile> text(new CTextFile());
    text->m_Path = MakeSpillFile(&text->m_Fd);
    // Set before anything is read, so that if a later step throws, the destructor removes the
    // file.
    text->m_Owned = true;
    const std::string& path = text->m_Path;
    CUtf8Counter counter;
    bool ended = false;
    // The whole count is read whatever the file keeps: the stream goes on
    // after the text.
    ReadUtf8Text(in, count, [&](const char* bytes, size_t length) {
        if (ended)
            return;
        const void* nul = memchr(bytes, 0, length);
        // The text ends at its first NUL: a piece of "ab", NUL, "cd" keeps 2 bytes, and later
        // pieces are read but dropped.
        if (nul != nullptr) {
            length = static_cast<size_t>(static_cast<const char*>(nul) - bytes);
            ended = true;
        }
        counter.Add(bytes, length);
        CheckSpillRoom(path, length);
        if (!CReplacementFile::WriteAll(text->m_Fd, bytes, length))
            throw std::runtime_error("cannot write the spill file " + path + ": " + strerror(errno));
        // A body put in place from here reaches the disk with its batch's
        // commit: what is on its way by then is not waited for there.
        sync_file_range(text->m_Fd, static_cast<off_t>(text->m_Bytes), static_cast<off_t>(length),
                        SYNC_FILE_RANGE_WRITE);
        text->m_Bytes += length;
    });
    // Malformed text is kept, not refused; Write is what turns it away.
    text->m_Malformed = !counter.Finish(text->m_Chars);
    struct stat status;
    if (fstat(text->m_Fd, &status) != 0)
        throw std::runtime_error("cannot look at the spill file " + path + ": " + strerror(errno));
    // Hold compares these after reopening by name, so they must be taken while the descriptor is
    // still open.
    text->m_Device = static_cast<uint64_t>(status.st_dev);
    text->m_Inode = static_cast<uint64_t>(status.st_ino);
    // Only the first kHeldSpills live spills keep their descriptor, which bounds how many stay
    // open; the rest reopen the file for each use.
    if (s_HeldSpills < kHeldSpills) {
        ++s_HeldSpills;
        text->m_CountedHeld = true;
    } else {
        close(text->m_Fd);
        text->m_Fd = -1;
    }
    return text;
}

CTextFile::Held::~Held()
{
    // A descriptor lent by the text stays open for its next use; only one reopened by Hold is
    // closed here.
    if (m_Owned)
        close(m_Fd);
}

CTextFile::Held CTextFile::Hold() const
{
    if (m_Fd >= 0)
        return Held(m_Fd, false);
    // Not blocking: whatever took the name meanwhile (a FIFO) must not hold
    // the loop before the check below turns it away.
    const int fd = open(m_Path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        throw CUnreadableFile("cannot open " + m_Path + " again: " + strerror(errno));
    // Takes the descriptor before the check, so the throw below closes it.
    Held held(fd, true);
    struct stat status;
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || static_cast<uint64_t>(status.st_dev) != m_Device ||
        static_cast<uint64_t>(status.st_ino) != m_Inode) {
        errno = EIO;
        throw CUnreadableFile(m_Path + " is no longer the text spilled there");
    }
    return held;
}

// Gives null with the reason in errno. The text keeps its descriptor for life, so Hold never
// reopens it and needs no device or inode. The file is not owned and outlives the object.
CRefPtr<CTextFile> CTextFile::Open(const std::string& path)
{
    const int fd = DaemonHome::Open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return nullptr;
    CRefPtr<CTextFile> text(new CTextFile());
    text->m_Path = path;
    text->m_Fd = fd;
    struct stat status;
    if (fstat(fd, &status) != 0)
        return nullptr;
    if (!S_ISREG(status.st_mode) || status.st_size < 0) {
        errno = EINVAL;
        return nullptr;
    }
    text->m_Bytes = static_cast<uint64_t>(status.st_size);
    CUtf8Counter counter;
    try {
        // One full pass counts the characters and proves that the size just noted can be read.
        text->Read([&counter](const char* bytes, size_t length) { counter.Add(bytes, length); });
    } catch (const CUnreadableFile&) {
        if (errno == 0)
            errno = EIO;
        return nullptr;
    }
    text->m_Malformed = !counter.Finish(text->m_Chars);
    return text;
}

CTextFile::~CTextFile()
{
    // Gives the place back, so a later spill may keep its descriptor.
    if (m_CountedHeld)
        --s_HeldSpills;
    if (m_Fd >= 0)
        close(m_Fd);
    if (m_Owned)
        unlink(m_Path.c_str());
}

bool CTextFile::Chars(uint64_t& count) const
{
    // The count is filled in even when the result is false.
    count = m_Chars;
    return !m_Malformed;
}

void CTextFile::Read(const std::function<void(const char*, size_t)>& piece) const
{
    const Held held = Hold();
    const int fd = held.Descriptor();
    // A lent descriptor still stands where the last write or read left it. Since the position is
    // shared, a piece callback must not read the same text again.
    if (lseek(fd, 0, SEEK_SET) != 0)
        throw CUnreadableFile("cannot read " + m_Path + ": " + strerror(errno));
    std::vector<char> buffer(kPiece);
    uint64_t total = 0;
    bool grown = false;
    for (;;) {
        // With 10 bytes noted, all read at once, the next read asks for 1: getting 0 ends the
        // loop, getting 1 means the file has grown.
        const uint64_t left = m_Bytes - total;
        // Past the size, one byte more tells a file that has grown.
        const size_t want = left == 0 ? 1 : (left < kPiece ? static_cast<size_t>(left) : kPiece);
        const ssize_t got = ::read(fd, buffer.data(), want);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw CUnreadableFile("cannot read " + m_Path + ": " + strerror(errno));
        if (got == 0)
            break;
        if (left == 0) {
            grown = true;
            break;
        }
        piece(buffer.data(), static_cast<size_t>(got));
        total += static_cast<uint64_t>(got);
    }
    // This comes after the pieces were handed on, so a caller must discard them when it throws.
    if (total != m_Bytes || grown) {
        errno = EIO;
        throw CUnreadableFile(m_Path + " does not hold its " + std::to_string(m_Bytes) + " bytes");
    }
}

void CTextFile::Write(CMGOutputStream& out, int form) const
{
    // Checked before the first byte goes out. Form 1 has 16 bits for the count and takes at most
    // 0xFFFE characters.
    if (m_Malformed || m_Chars > UINT32_MAX || (form == 1 && m_Chars > 0xFFFE))
        ThrowMalformed();
    if (form == 1) {
        // In form 1 a text of 5 characters starts with 0xFFFF, then 5.
        WriteUInt16(out, 0xFFFF);
        WriteUInt16(out, static_cast<uint16_t>(m_Chars));
    } else {
        WriteCharCount(out, static_cast<uint32_t>(m_Chars));
    }
    // The count has already been sent, so the characters are counted again: a file rewritten at
    // the same size would pass Read yet could break the count. The exception then leaves a partly
    // written stream.
    CUtf8Counter counter;
    Read([&](const char* bytes, size_t length) {
        counter.Add(bytes, length);
        WriteBytes(out, bytes, length);
    });
    uint64_t chars = 0;
    if (!counter.Finish(chars) || chars != m_Chars)
        throw CUnreadableFile(m_Path + " changed while it was written");
}

std::string CTextFile::Load() const
{
    std::string text;
    // Read delivers exactly this many bytes or throws, so the string does not grow further.
    text.reserve(static_cast<size_t>(m_Bytes));
    Read([&text](const char* bytes, size_t length) { text.append(bytes, length); });
    return text;
}

std::string CTextFile::Head(size_t n) const
{
    std::string head(n < m_Bytes ? n : static_cast<size_t>(m_Bytes), '\0');
    ssize_t got = 0;
    try {
        const Held held = Hold();
        // pread leaves the shared position alone, so taking a head does not disturb a Read of the
        // same text.
        got = head.empty() ? 0 : pread(held.Descriptor(), &head[0], head.size(), 0);
    } catch (const CUnreadableFile&) {
        // A log line goes without the text's head.
        got = 0;
    }
    head.resize(got > 0 ? static_cast<size_t>(got) : 0);
    // A character the head cuts is left out whole.
    size_t lead = head.size();
    // Afterwards lead stands just past the last byte that is not a continuation.
    while (lead > 0 && IsContinuation(static_cast<unsigned char>(head[lead - 1])))
        --lead;
    // With 61 E2 82, lead is 2: E2 announces 3 bytes but only 2 are there, so the head is cut to
    // 61.
    if (lead > 0 && SequenceBytes(static_cast<unsigned char>(head[lead - 1])) > head.size() - (lead - 1))
        head.resize(lead - 1);
    return head;
}
