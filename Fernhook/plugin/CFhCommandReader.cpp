#include "CFhCommandReader.h"

#include <string.h>

#include <algorithm>
#include <exception>

#include "FHCommand.h"
#include "Results.h"

namespace {

// The message is copied in pieces of at most this size, as the stream
// gives them: a message's size is the gateway's, so nothing is reserved for
// it ahead.
const long kCopyPiece = 1L << 20;

}  // namespace

// The copied message as the command's stream. On the reader's own stack
// every read after a slice's worth of bytes first hands the thread back to
// the loop; a read abandoned there fails, which ends the command's read.
// Elsewhere (a read at once, or inside other waiting work, which must not
// be suspended for it) nothing yields.
class CFhCommandReader::SliceStream : public CMGInputStream {
public:
    SliceStream(const std::vector<std::string>& pieces, const CQXMWaitingWork* slicer)
        : m_Pieces(pieces), m_Slicer(slicer)
    {
    }

    bool HasEnded() override { return AtEnd(); }
    bool IsComplete() override { return AtEnd(); }
    bool AtEnd() override
    {
        SkipReadPieces();
        return m_Piece >= m_Pieces.size();
    }
    int32_t GetStartMode() override { return 0; }
    int PeekByte() override
    {
        const unsigned char* data = nullptr;
        long got = 0;
        if (Take(&data, 1, &got, false) != 0 || got != 1)
            return -1;
        return data[0];
    }
    int ReadNextByte() override
    {
        unsigned char byte = 0;
        long got = 0;
        if (Read(&byte, 1, &got) != 0 || got != 1)
            return -1;
        return byte;
    }
    DSRESULT Read(unsigned char* buffer, long len, long* got) override
    {
        const unsigned char* data = nullptr;
        DSRESULT result = Take(&data, len, got, true);
        if (result == 0 && *got > 0)
            memcpy(buffer, data, static_cast<size_t>(*got));
        return result;
    }
    DSRESULT ReadPtr(const unsigned char** data, long len, long* got) override
    {
        return Take(data, len, got, true);
    }
    DSRESULT Read(CByteArray*, long, long* got) override
    {
        *got = 0;
        return SYSTEM_NOT_IMPLEMENTED;
    }

private:
    void SkipReadPieces()
    {
        while (m_Piece < m_Pieces.size() && m_Offset >= m_Pieces[m_Piece].size()) {
            ++m_Piece;
            m_Offset = 0;
        }
    }

    // At most the rest of the current piece and of the slice.
    DSRESULT Take(const unsigned char** data, long len, long* got, bool advance)
    {
        *data = nullptr;
        *got = 0;
        if (len < 0)
            return SYSTEM_INDEXOUTOFRANGE;
        if (len == 0)
            return 0;
        if (m_SliceLeft == 0) {
            if (m_Slicer != nullptr && CQXMWaitingWork::Current() == m_Slicer &&
                CQXMWaitingWork::YieldToLoop() == CQXMWaitingWork::kAbandoned)
                return SOCKET_TIMEOUT;
            m_SliceLeft = kSliceBytes;
        }
        SkipReadPieces();
        if (m_Piece >= m_Pieces.size())
            return 0;
        const std::string& piece = m_Pieces[m_Piece];
        const size_t n = std::min({static_cast<size_t>(len), piece.size() - m_Offset, m_SliceLeft});
        *data = reinterpret_cast<const unsigned char*>(piece.data()) + m_Offset;
        *got = static_cast<long>(n);
        if (advance) {
            m_Offset += n;
            m_SliceLeft -= n;
        }
        return 0;
    }

    const std::vector<std::string>& m_Pieces;
    const CQXMWaitingWork* m_Slicer;
    size_t m_Piece = 0;
    size_t m_Offset = 0;
    size_t m_SliceLeft = kSliceBytes;
};

// One read's message and outcome, shared by the reader and the work that
// reads it: work that could not be abandoned at once (dropped from inside
// other waiting work) ends later on its own copy, unseen.
struct CFhCommandReader::ReadState {
    std::vector<std::string> message;
    std::unique_ptr<FHCommand> command;
    std::string failure;
    bool failed = false;
};

CFhCommandReader::~CFhCommandReader()
{
    Drop();
}

CFhCommandReader::Outcome CFhCommandReader::Start(CMGInputStream& in, bool sliced)
{
    Drop();
    std::shared_ptr<ReadState> read(new ReadState());
    m_Read = read;
    try {
        size_t bytes = 0;
        for (;;) {
            const unsigned char* data = nullptr;
            long got = 0;
            // A message that cannot be had to its end is read as far as it
            // goes, as the command's own reads would: the command may end
            // before the fault.
            if (in.ReadPtr(&data, kCopyPiece, &got) != 0 || got <= 0 || data == nullptr)
                break;
            read->message.emplace_back(reinterpret_cast<const char*>(data), static_cast<size_t>(got));
            bytes += static_cast<size_t>(got);
        }
        const CQXMWaitingWork* slicer = &m_Work;
        if (sliced && bytes > kSliceBytes && m_Work.Start([read, slicer]() { ReadCommand(*read, slicer); })) {
            m_Reading = true;
            return Settle();
        }
    } catch (const std::exception& e) {
        // No room for the copy: the message fails as one that does not read.
        read->failed = true;
        read->failure = e.what();
        read->message.clear();
        return Settle();
    }
    ReadCommand(*read, nullptr);
    return Settle();
}

CFhCommandReader::Outcome CFhCommandReader::Continue()
{
    if (m_Reading)
        m_Work.Resume();
    return Settle();
}

void CFhCommandReader::Drop()
{
    m_Reading = false;
    m_Read.reset();
    m_Work.Abandon();
}

std::unique_ptr<FHCommand> CFhCommandReader::TakeCommand()
{
    return m_Read ? std::move(m_Read->command) : nullptr;
}

std::string CFhCommandReader::Failure() const
{
    return m_Read ? m_Read->failure : std::string("no message");
}

void CFhCommandReader::ReadCommand(ReadState& read, const CQXMWaitingWork* slicer)
{
    try {
        SliceStream stream(read.message, slicer);
        read.command = ReadFHCommand(stream);
    } catch (const std::exception& e) {
        read.failed = true;
        read.failure = e.what();
    } catch (...) {
        read.failed = true;
        read.failure = "not a standard exception";
    }
    read.message.clear();
    read.message.shrink_to_fit();
}

CFhCommandReader::Outcome CFhCommandReader::Settle()
{
    if (!m_Read)
        return kFailed;
    if (m_Reading && m_Work.IsWaiting())
        return kReading;
    m_Reading = false;
    return m_Read->failed ? kFailed : kRead;
}
