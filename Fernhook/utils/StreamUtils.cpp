/*
 * Copies bytes between standard streams in bounded blocks, and adapts message streams and file
 * descriptors to std::streambuf so that the copies work on them too. Both adapters collect output
 * in a block that is passed on when it is full, on a flush and on destruction. A failed write sets
 * m_Failed for good: later blocks are dropped, and overflow and sync report it to the stream. The
 * destructor has no way to report, so flush first where the outcome matters.
 */
#include "StreamUtils.h"

#include <errno.h>
#include <unistd.h>

#include <vector>

#include "Base64.h"
#include "ByteArrayOutputStream.h"

namespace {

// Whole groups of three, so only the last read can end with a partial group.
const std::streamsize kBase64Read = 3 * 1024;

// A short read sets eofbit and failbit although its bytes are valid, so callers go by the count;
// the next call then yields 0.
std::streamsize ReadSome(std::istream& in, char* buffer, std::streamsize want)
{
    in.read(buffer, want);
    return in.gcount();
}

}  // namespace

std::streamsize CopyStream(std::istream& in, std::ostream& out, std::streamsize n,
                           std::streamsize chunk)
{
    if (chunk < 1)
        chunk = 1;
    // The buffer is the smaller of chunk and n, but at least one byte: n = 10 with chunk 4096
    // allocates 10, n = 0 allocates 1.
    std::vector<char> buffer(static_cast<size_t>(chunk < n ? chunk : (n > 0 ? n : 1)));
    while (n > 0) {
        std::streamsize want = n < static_cast<std::streamsize>(buffer.size())
                                   ? n
                                   : static_cast<std::streamsize>(buffer.size());
        std::streamsize got = ReadSome(in, buffer.data(), want);
        if (got <= 0)
            break;
        out.write(buffer.data(), got);
        // If n is 10 and the input ends after 7 bytes, 3 is returned.
        n -= got;
    }
    return n;
}

std::streamsize CopyStreamLfToCrLf(std::istream& in, std::ostream& out, std::streamsize n,
                                   std::streamsize chunk)
{
    if (chunk < 1)
        chunk = 1;
    std::vector<char> buffer(static_cast<size_t>(chunk < n ? chunk : (n > 0 ? n : 1)));
    std::streamsize converted = 0;
    char previous = 0;
    while (n > 0) {
        std::streamsize want = n < static_cast<std::streamsize>(buffer.size())
                                   ? n
                                   : static_cast<std::streamsize>(buffer.size());
        std::streamsize got = ReadSome(in, buffer.data(), want);
        if (got <= 0)
            break;
        // runStart is the first byte not yet written. For "a\nb" the run "a" goes out, then CR LF,
        // and "b" follows after the loop.
        std::streamsize runStart = 0;
        for (std::streamsize i = 0; i < got; ++i) {
            char c = buffer[static_cast<size_t>(i)];
            if (c == '\n' && previous != '\r') {
                out.write(buffer.data() + runStart, i - runStart);
                out.write("\r\n", 2);
                runStart = i + 1;
                ++converted;
            }
            previous = c;
        }
        out.write(buffer.data() + runStart, got - runStart);
        // n counts input bytes; the output is longer by one byte for each LF converted.
        n -= got;
    }
    return converted;
}

bool Base64EncodeStream(std::istream& in, std::ostream& out, std::streamsize* taken)
{
    if (taken)
        *taken = 0;
    CBase64Encoder encoder;
    std::vector<char> buffer(kBase64Read);
    for (;;) {
        std::streamsize got = ReadSome(in, buffer.data(), kBase64Read);
        if (got <= 0)
            break;
        // Each group of three bytes gives four characters, and the extra 4 hold a padded last
        // group: 4 input bytes need 8.
        CByteArrayOutputStream text(got / 3 * 4 + 4);
        if (encoder.EncodeTo(reinterpret_cast<const unsigned char*>(buffer.data()),
                             static_cast<long>(got), &text, CBase64::Alphabet::Standard) != 0) {
            out.setstate(std::ios::badbit);
            break;
        }
        long length = 0;
        text.GetPosition(&length);
        out.write(reinterpret_cast<const char*>(text.GetData()), length);
        if (taken)
            *taken += got;
        // A short read may have ended in padding, and no more Base64 may follow that, so the loop
        // stops here.
        if (got < kBase64Read)
            break;
    }
    // A read that failed (the standard stream turns bad) ends the loop as
    // the input's end would: only the state tells the two apart.
    return out.good() && !in.bad();
}

CMGOutputStreamBuf::CMGOutputStreamBuf(CMGOutputStream& out) : m_Out(out)
{
    setp(m_Block, m_Block + sizeof m_Block);
}

CMGOutputStreamBuf::~CMGOutputStreamBuf()
{
    Pass();
}

bool CMGOutputStreamBuf::Pass()
{
    const long length = static_cast<long>(pptr() - pbase());
    if (length > 0 && !m_Failed) {
        // The destructor calls this too, and an exception leaving a destructor would end the
        // program, so it becomes a failure flag.
        try {
            m_Failed = m_Out.Write(pbase(), length) != 0;
        } catch (...) {
            m_Failed = true;
        }
    }
    // The block is emptied even after a failure; its bytes are dropped.
    setp(m_Block, m_Block + sizeof m_Block);
    return !m_Failed;
}

CMGOutputStreamBuf::int_type CMGOutputStreamBuf::overflow(int_type c)
{
    if (!Pass())
        return traits_type::eof();
    // c is the character that found the block full, and it goes first into the emptied one. With
    // eof the call only flushes.
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
        *pptr() = traits_type::to_char_type(c);
        pbump(1);
    }
    return traits_type::not_eof(c);
}

int CMGOutputStreamBuf::sync()
{
    return Pass() ? 0 : -1;
}

CFdStreamBuf::CFdStreamBuf(int fd) : m_Fd(fd)
{
    // The empty read area makes the first read call underflow.
    setg(m_In, m_In, m_In);
    setp(m_Out, m_Out + sizeof m_Out);
}

CFdStreamBuf::~CFdStreamBuf()
{
    Drain();
}

CFdStreamBuf::int_type CFdStreamBuf::underflow()
{
    if (gptr() < egptr())
        return traits_type::to_int_type(*gptr());
    ssize_t got;
    do {
        got = read(m_Fd, m_In, sizeof m_In);
    } while (got < 0 && errno == EINTR);
    if (got <= 0)
        return traits_type::eof();
    // Up to 8192 bytes are taken ahead, so the descriptor's position can lie beyond what the
    // stream's reader has consumed.
    setg(m_In, m_In, m_In + got);
    return traits_type::to_int_type(*gptr());
}

bool CFdStreamBuf::Drain()
{
    const char* at = pbase();
    while (!m_Failed && at < pptr()) {
        // write may accept only part: if it takes 5000 of 8192 bytes, the next turn offers the
        // remaining 3192.
        ssize_t written = write(m_Fd, at, static_cast<size_t>(pptr() - at));
        if (written < 0 && errno == EINTR)
            continue;
        // A result of 0 counts as failure as well, or the loop could turn forever.
        if (written <= 0)
            m_Failed = true;
        else
            at += written;
    }
    setp(m_Out, m_Out + sizeof m_Out);
    return !m_Failed;
}

CFdStreamBuf::int_type CFdStreamBuf::overflow(int_type c)
{
    if (!Drain())
        return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
        *pptr() = traits_type::to_char_type(c);
        pbump(1);
    }
    return traits_type::not_eof(c);
}

int CFdStreamBuf::sync()
{
    return Drain() ? 0 : -1;
}
