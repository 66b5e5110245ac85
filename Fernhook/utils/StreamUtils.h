#ifndef CORVANE_FERNHOOK_STREAMUTILS_H
#define CORVANE_FERNHOOK_STREAMUTILS_H

// Copies between standard streams for message bodies and attachments.
#include <istream>
#include <ostream>
#include <stdexcept>
#include <streambuf>
#include <string>

#include "MGStreams.h"

// Copies up to n bytes in reads of at most chunk bytes, stopping early when a
// read yields nothing. Returns the count not copied.
std::streamsize CopyStream(std::istream& in, std::ostream& out, std::streamsize n,
                           std::streamsize chunk);

// As CopyStream, writing each LF that no CR precedes as CR LF (a CR that
// ends one read still pairs with a LF that starts the next). Returns the
// number of LFs converted.
std::streamsize CopyStreamLfToCrLf(std::istream& in, std::ostream& out, std::streamsize n,
                                   std::streamsize chunk);

// Base64 of everything left in the input, standard alphabet, '=' padding, no
// line breaks. Returns whether the input was read to its end without a read
// error and the output is still good; taken, when given, receives the count
// of input bytes encoded.
bool Base64EncodeStream(std::istream& in, std::ostream& out, std::streamsize* taken = nullptr);

// A body or attachment file that could not be read whole: a read failed, or
// the file held fewer bytes than were recorded for it. What was made from
// it would go out cut, so it fails instead.
class CUnreadableFile : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    CUnreadableFile(const std::string& what, const std::string& item) : std::runtime_error(what), m_Item(item) {}

    // The key of the record whose file it was, once known; "" before. A
    // failure found while the record is written names it, so that the mail
    // is set aside instead of failing every sync at the same place.
    const std::string& Item() const { return m_Item; }

private:
    std::string m_Item;
};

// Lets a standard output stream write into a gateway message stream, so the
// copies above can fill one. Bytes are passed on in blocks; once the message
// stream refuses a block nothing more is written and the standard stream
// turns bad (after its next flush at the latest).
class CMGOutputStreamBuf : public std::streambuf {
public:
    explicit CMGOutputStreamBuf(CMGOutputStream& out);
    ~CMGOutputStreamBuf() override;
    CMGOutputStreamBuf(const CMGOutputStreamBuf&) = delete;
    CMGOutputStreamBuf& operator=(const CMGOutputStreamBuf&) = delete;

    bool Failed() const { return m_Failed; }

protected:
    int_type overflow(int_type c) override;
    int sync() override;

private:
    bool Pass();

    CMGOutputStream& m_Out;
    bool m_Failed = false;
    char m_Block[4096];
};

// A standard stream buffer over a file descriptor it does not own: reads and
// writes go straight to the descriptor, through a block each way. Once a
// write fails nothing more is written and the stream turns bad.
class CFdStreamBuf : public std::streambuf {
public:
    explicit CFdStreamBuf(int fd);
    ~CFdStreamBuf() override;
    CFdStreamBuf(const CFdStreamBuf&) = delete;
    CFdStreamBuf& operator=(const CFdStreamBuf&) = delete;

protected:
    int_type underflow() override;
    int_type overflow(int_type c) override;
    int sync() override;

private:
    bool Drain();

    int m_Fd;
    bool m_Failed = false;
    char m_In[8192];
    char m_Out[8192];
};

#endif
