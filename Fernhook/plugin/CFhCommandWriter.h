#ifndef CORVANE_FERNHOOK_CFHCOMMANDWRITER_H
#define CORVANE_FERNHOOK_CFHCOMMANDWRITER_H

#include <stddef.h>

#include <exception>
#include <memory>

#include "MGStreams.h"
#include "QXMEvent.h"

class FHCommand;

// Writes one command of the sync into a gateway message stream. Sliced, the
// command is written on a stack of its own, kSliceBytes at a time, each
// slice one turn of the loop: compressing and encrypting a request that
// carries attachment files of many megabytes held the daemon (the bus, a
// stop) for the whole write. A command that fits one slice is written in the
// turn it is started. Between slices the stream belongs to its session,
// which may end: whoever resumes the write checks the stream is still there
// first, and a dropped write never touches its stream again.
class CFhCommandWriter {
public:
    enum Outcome { kWritten, kWriting, kFailed };

    static constexpr size_t kSliceBytes = 256 * 1024;

    CFhCommandWriter() = default;
    // A write under way is dropped first.
    ~CFhCommandWriter();
    CFhCommandWriter(const CFhCommandWriter&) = delete;
    CFhCommandWriter& operator=(const CFhCommandWriter&) = delete;

    // Writes what it can now: kWritten when the whole command is in the
    // stream, kWriting when the rest comes from Continue, kFailed when the
    // command could not be written (Failure() holds why). The writer keeps
    // the command while it writes it.
    Outcome Start(CMGOutputStream& out, std::unique_ptr<FHCommand> command, bool sliced);
    // One more slice of the write under way.
    Outcome Continue();
    // Ends a write under way; its stream is not touched again.
    void Drop();
    bool IsWriting() const { return m_Writing; }
    // The stream of the write under way, or null.
    const CMGOutputStream* Stream() const;

    // What ended the last write that failed, to be rethrown; null otherwise.
    std::exception_ptr Failure() const;

private:
    struct WriteState;
    class SliceStream;

    static void WriteCommand(WriteState& write, const CQXMWaitingWork* slicer);
    Outcome Settle();

    std::shared_ptr<WriteState> m_Write;
    bool m_Writing = false;
    CQXMWaitingWork m_Work;
};

#endif
