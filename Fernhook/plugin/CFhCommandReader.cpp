#include "CFhCommandReader.h"

#include <algorithm>
#include <exception>

#include "ByteArrayVariant.h"
#include "CFhResponseTimer.h"
#include "FHCommand.h"
#include "PlatformClock.h"
#include "ResultNames.h"
#include "Results.h"

namespace {

const char kFile[] = "Fernhook/plugin/CFhCommandReader";

}  // namespace

// One read's stream and outcome, shared by the reader and the work that
// reads it: work that could not be abandoned at once (dropped from inside
// other waiting work) ends later, unseen, without its stream.
struct CFhCommandReader::ReadState {
    // The rest of the gateway's stream, taken for a read over turns.
    std::unique_ptr<CMGInputStream> own;
    // What is read; null once the read is dropped.
    CMGInputStream* in = nullptr;
    std::unique_ptr<FHCommand> command;
    std::string failure;
    bool failed = false;
    // The read waits for more of the stream to arrive.
    bool awaiting = false;
    // Bytes read so far, for what a failure says.
    uint64_t bytes = 0;
    // What the read may hold in memory (CFhCommandReader::kMemoryBytes).
    uint64_t memoryBound = kMemoryBytes;
    // SpilledBytes when the read began, and what other work spilled while
    // the read had handed the thread back: the rest this read spilled.
    uint64_t spilledAtStart = SpilledBytes();
    uint64_t spilledByOthers = 0;
};

// The stream as the command sees it. On the reader's own stack every read
// after a slice's worth of bytes first hands the thread back to the loop, and
// so does a read that has caught up with a stream still arriving, until more
// has come; a read abandoned there, dropped meanwhile, or left waiting for
// as long as an answer may take, fails, which ends the command's read.
// Elsewhere (a read at once, or inside other waiting work, which must not be
// suspended for it) nothing yields.
class CFhCommandReader::SliceStream : public CMGInputStream {
public:
    SliceStream(ReadState& read, const CQXMWaitingWork* slicer)
        : m_Read(read), m_Slicer(slicer), m_LastArrival(CPlatformClock::MonotonicSeconds())
    {
    }

    bool HasEnded() override { return m_Read.in == nullptr || m_Read.in->HasEnded(); }
    bool IsComplete() override { return m_Read.in != nullptr && m_Read.in->IsComplete(); }
    bool AtEnd() override { return m_Read.in == nullptr || m_Read.in->AtEnd(); }
    int32_t GetStartMode() override { return m_Read.in != nullptr ? m_Read.in->GetStartMode() : 0; }
    int PeekByte() override { return m_Read.in != nullptr ? m_Read.in->PeekByte() : -1; }
    int ReadNextByte() override
    {
        unsigned char byte = 0;
        long got = 0;
        if (Read(&byte, 1, &got) != 0 || got != 1)
            return -1;
        return byte;
    }
    // As much as asked unless the stream ends, across messages and slices.
    DSRESULT Read(unsigned char* buffer, long len, long* got) override
    {
        *got = 0;
        if (len < 0)
            return SYSTEM_INDEXOUTOFRANGE;
        while (len > 0) {
            long want = len;
            long piece = 0;
            DSRESULT result = Slice(&want);
            if (result == 0)
                result = m_Read.in->Read(buffer, want, &piece);
            Taken(piece);
            if (piece > 0) {
                buffer += piece;
                *got += piece;
                len -= piece;
            }
            if (result == MESSAGE_NOTREADY && len > 0) {
                result = Await();
                if (result == 0)
                    continue;
            }
            if (result == MESSAGE_NOTREADY)
                result = 0;
            if (result != 0)
                return Refused(result);
            if (piece <= 0)
                break;
        }
        return 0;
    }
    DSRESULT ReadPtr(const unsigned char** data, long len, long* got) override
    {
        *data = nullptr;
        *got = 0;
        if (len < 0)
            return SYSTEM_INDEXOUTOFRANGE;
        if (len == 0)
            return 0;
        for (;;) {
            long want = len;
            DSRESULT result = Slice(&want);
            if (result == 0)
                result = m_Read.in->ReadPtr(data, want, got);
            Taken(*got);
            if (result != MESSAGE_NOTREADY || *got > 0)
                return result == MESSAGE_NOTREADY ? 0 : Refused(result);
            result = Await();
            if (result != 0)
                return result;
        }
    }
    DSRESULT Read(CByteArray*, long, long* got) override
    {
        *got = 0;
        return SYSTEM_NOT_IMPLEMENTED;
    }

private:
    // Hands the thread back to the loop once a slice is read, and lowers len
    // to what is left of the slice.
    DSRESULT Slice(long* len)
    {
        if (m_SliceLeft == 0) {
            if (m_Slicer != nullptr && CQXMWaitingWork::Current() == m_Slicer &&
                Yield() == CQXMWaitingWork::kAbandoned)
                m_Read.in = nullptr;
            m_SliceLeft = kSliceBytes;
        }
        if (m_Read.in == nullptr)
            return SOCKET_TIMEOUT;
        // Checked before each read, when what the read before it brought
        // has gone to its spill file if it was to go there.
        if (m_Overgrown)
            return SYSTEM_MEMORYLOW;
        const uint64_t held = Held();
        if (held > m_Read.memoryBound) {
            m_Overgrown = true;
            m_Read.failure = "the reply was refused after " + std::to_string(m_Read.bytes) + " bytes: its command " +
                             "took " + std::to_string(held) + " bytes not spilled to files, more than the " +
                             std::to_string(m_Read.memoryBound) + " one command may: " +
                             ResultName(SYSTEM_MEMORYLOW);
            return DSREPORT(kFile, __LINE__, SYSTEM_MEMORYLOW);
        }
        if (static_cast<size_t>(*len) > m_SliceLeft)
            *len = static_cast<long>(m_SliceLeft);
        return 0;
    }
    // The bytes read that did not go to spill files.
    uint64_t Held() const
    {
        const uint64_t spilled = SpilledBytes() - m_Read.spilledAtStart - m_Read.spilledByOthers;
        return m_Read.bytes > spilled ? m_Read.bytes - spilled : 0;
    }
    // Other work runs meanwhile, and what it spills is not this read's.
    CQXMWaitingWork::YieldOutcome Yield()
    {
        const uint64_t before = SpilledBytes();
        const CQXMWaitingWork::YieldOutcome yielded = CQXMWaitingWork::YieldToLoop();
        m_Read.spilledByOthers += SpilledBytes() - before;
        return yielded;
    }
    void Taken(long bytes)
    {
        if (bytes <= 0)
            return;
        m_SliceLeft -= std::min(m_SliceLeft, static_cast<size_t>(bytes));
        m_Read.bytes += static_cast<uint64_t>(bytes);
        m_LastArrival = CPlatformClock::MonotonicSeconds();
    }
    // The stream could not give its bytes (a message that does not decode,
    // say): what the read fails with says which result it met.
    DSRESULT Refused(DSRESULT result)
    {
        if (m_Read.failure.empty() && m_Read.in != nullptr) {
            const char* name = ResultName(result);
            m_Read.failure = "the reply could not be read after " + std::to_string(m_Read.bytes) + " bytes: " +
                             (name != nullptr ? name : std::to_string(result));
        }
        return result;
    }
    // The read has caught up with a stream still arriving: the thread goes
    // back to the loop until the next turn, when what came meanwhile is
    // read. Only the reader's own stack can wait so.
    DSRESULT Await()
    {
        if (m_Slicer == nullptr || CQXMWaitingWork::Current() != m_Slicer) {
            m_Read.failure = "the reply had not arrived whole after " + std::to_string(m_Read.bytes) + " bytes";
            return MESSAGE_NOTREADY;
        }
        const int32_t limit = CFhResponseTimer::AnswerWaitSeconds();
        if (CPlatformClock::MonotonicSeconds() - m_LastArrival >= limit) {
            m_Read.failure = "no more of the reply came in " + std::to_string(limit) + " seconds, after " +
                             std::to_string(m_Read.bytes) + " bytes";
            return SOCKET_TIMEOUT;
        }
        m_Read.awaiting = true;
        const CQXMWaitingWork::YieldOutcome yielded = Yield();
        m_Read.awaiting = false;
        if (yielded == CQXMWaitingWork::kAbandoned)
            m_Read.in = nullptr;
        if (m_Read.in == nullptr)
            return SOCKET_TIMEOUT;
        // A turn of its own begins a new slice.
        m_SliceLeft = kSliceBytes;
        return 0;
    }

    ReadState& m_Read;
    const CQXMWaitingWork* m_Slicer;
    size_t m_SliceLeft = kSliceBytes;
    // Refused for holding too much: so is every read after.
    bool m_Overgrown = false;
    // On the monotonic clock: when the stream last gave bytes.
    int64_t m_LastArrival;
};

CFhCommandReader::~CFhCommandReader()
{
    Drop();
}

CFhCommandReader::Outcome CFhCommandReader::Start(CMGInputStream& in, bool sliced)
{
    Drop();
    std::shared_ptr<ReadState> read(new ReadState());
    read->memoryBound = m_MemoryBound;
    m_Read = read;
    // A stream handed over before its end can only be read whole by
    // following it over turns.
    if (sliced || !in.IsWhole()) {
        try {
            read->own = in.TakeRest();
        } catch (const std::exception& e) {
            // No room for the taken messages: the message fails as one that
            // does not read.
            read->failed = true;
            read->failure = e.what();
            return Settle();
        }
    }
    if (read->own) {
        read->in = read->own.get();
        const CQXMWaitingWork* slicer = &m_Work;
        if (m_Work.Start([read, slicer]() { ReadCommand(*read, slicer); })) {
            m_Reading = true;
            return Settle();
        }
    } else {
        read->in = &in;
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
    if (m_Read)
        m_Read->in = nullptr;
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
        SliceStream stream(read, slicer);
        read.command = ReadFHCommand(stream);
    } catch (const std::exception& e) {
        read.failed = true;
        // What ended the stream says more than the short read it caused.
        if (read.failure.empty() && read.in != nullptr && read.in->HasEnded() && !read.in->IsComplete())
            read.failure = "the reply ended after " + std::to_string(read.bytes) + " bytes, short of its end";
        if (read.failure.empty())
            read.failure = e.what();
    } catch (...) {
        read.failed = true;
        read.failure = "not a standard exception";
    }
    // What the command left unread goes now, not with the reader's next
    // read.
    read.in = nullptr;
    read.own.reset();
}

CFhCommandReader::Outcome CFhCommandReader::Settle()
{
    if (!m_Read)
        return kFailed;
    if (m_Reading && m_Work.IsWaiting())
        return m_Read->awaiting ? kAwaiting : kReading;
    m_Reading = false;
    return m_Read->failed ? kFailed : kRead;
}
