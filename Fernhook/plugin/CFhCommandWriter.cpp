#include "CFhCommandWriter.h"

#include <algorithm>
#include <stdexcept>

#include "FHCommand.h"
#include "Results.h"

// One write's command, stream and outcome, shared by the writer and the work
// that writes: work that could not be abandoned at once (dropped from inside
// other waiting work) ends later, unseen, without its stream.
struct CFhCommandWriter::WriteState {
    std::unique_ptr<FHCommand> command;
    // Null once the write is dropped: the stream may be gone with its session.
    CMGOutputStream* out = nullptr;
    std::exception_ptr failure;
};

// The message stream as the command sees it. On the writer's own stack every
// write after a slice's worth of bytes first hands the thread back to the
// loop; a write abandoned there, or dropped meanwhile, fails, which ends the
// command's write. Elsewhere (a write at once, or inside other waiting work,
// which must not be suspended for it) nothing yields.
class CFhCommandWriter::SliceStream : public CMGOutputStream {
public:
    SliceStream(WriteState& write, const CQXMWaitingWork* slicer) : m_Write(write), m_Slicer(slicer) {}

    DSRESULT Write(unsigned char byte) override { return Write(&byte, 1); }
    DSRESULT Write(const void* data, long len) override
    {
        const unsigned char* bytes = static_cast<const unsigned char*>(data);
        while (len > 0) {
            if (m_SliceLeft == 0) {
                if (m_Slicer != nullptr && CQXMWaitingWork::Current() == m_Slicer &&
                    CQXMWaitingWork::YieldToLoop() == CQXMWaitingWork::kAbandoned)
                    m_Write.out = nullptr;
                m_SliceLeft = kSliceBytes;
            }
            if (m_Write.out == nullptr)
                return SOCKET_TIMEOUT;
            const long n = static_cast<long>(std::min(static_cast<size_t>(len), m_SliceLeft));
            const DSRESULT result = m_Write.out->Write(bytes, n);
            if (result != 0)
                return result;
            bytes += n;
            len -= n;
            m_SliceLeft -= static_cast<size_t>(n);
        }
        return 0;
    }
    bool CanWriteMore() override { return m_Write.out != nullptr && m_Write.out->CanWriteMore(); }
    int32_t GetOwnerTag() const override { return m_Write.out != nullptr ? m_Write.out->GetOwnerTag() : 0; }

private:
    WriteState& m_Write;
    const CQXMWaitingWork* m_Slicer;
    size_t m_SliceLeft = kSliceBytes;
};

CFhCommandWriter::~CFhCommandWriter()
{
    Drop();
}

CFhCommandWriter::Outcome CFhCommandWriter::Start(CMGOutputStream& out, std::unique_ptr<FHCommand> command,
                                                  bool sliced)
{
    Drop();
    std::shared_ptr<WriteState> write(new WriteState());
    write->command = std::move(command);
    write->out = &out;
    m_Write = write;
    const CQXMWaitingWork* slicer = &m_Work;
    if (sliced && m_Work.Start([write, slicer]() { WriteCommand(*write, slicer); })) {
        m_Writing = true;
        return Settle();
    }
    WriteCommand(*write, nullptr);
    return Settle();
}

CFhCommandWriter::Outcome CFhCommandWriter::Continue()
{
    if (m_Writing)
        m_Work.Resume();
    return Settle();
}

void CFhCommandWriter::Drop()
{
    m_Writing = false;
    if (m_Write)
        m_Write->out = nullptr;
    m_Write.reset();
    m_Work.Abandon();
}

const CMGOutputStream* CFhCommandWriter::Stream() const
{
    return m_Writing && m_Write ? m_Write->out : nullptr;
}

std::exception_ptr CFhCommandWriter::Failure() const
{
    return m_Write ? m_Write->failure : std::make_exception_ptr(std::runtime_error("no command written"));
}

void CFhCommandWriter::WriteCommand(WriteState& write, const CQXMWaitingWork* slicer)
{
    try {
        if (!write.command)
            throw std::runtime_error("no command to write");
        SliceStream stream(write, slicer);
        WriteFHCommand(stream, *write.command);
    } catch (...) {
        write.failure = std::current_exception();
    }
    // The attachment files and records go with the write, not with the
    // writer's next command.
    write.command.reset();
}

CFhCommandWriter::Outcome CFhCommandWriter::Settle()
{
    if (!m_Write)
        return kFailed;
    if (m_Writing && m_Work.IsWaiting())
        return kWriting;
    m_Writing = false;
    return m_Write->failure ? kFailed : kWritten;
}
