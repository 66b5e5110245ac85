#ifndef CORVANE_FERNHOOK_CFHCOMMANDREADER_H
#define CORVANE_FERNHOOK_CFHCOMMANDREADER_H

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>

#include "MGStreams.h"
#include "MessageStore.h"
#include "QXMEvent.h"

class FHCommand;

// Reads one command of the gateway from its message. Sliced, the command is
// read on a stack of its own, kSliceBytes at a time, each slice one turn of
// the loop: reading a mail body of many megabytes held the daemon (the bus,
// a stop) for the whole read. A message read in slices is first taken from
// its session as it came (TakeRest: compressed and encrypted, its cargo in
// memory up to its queue's budget), and each slice decrypts and inflates
// only the messages it reads: neither the message nor the command is ever
// whole in memory (a long text goes to a file as it arrives), and the
// gateway session it came on may go meanwhile. A message handed over before
// its end (one too long to hold whole) is read as it arrives, the read
// waiting between turns for what is still to come. A command that ends
// within its first slice is read in the turn it is started.
class CFhCommandReader {
public:
    // kAwaiting: reading, and waiting for more of the message to arrive; a
    // turn before it has is no use.
    enum Outcome { kRead, kReading, kAwaiting, kFailed };

    static constexpr size_t kSliceBytes = 256 * 1024;
    // The most bytes one command's read may take in, what went to spill
    // files (long texts, large byte arrays) not counted. A reply followed
    // as it arrives has no cap of its own, and a gateway that keeps sending
    // small records in one command would grow the daemon until it runs out
    // of memory. Four inbound caps: a reply the cap once allowed whole (all
    // of it compressed in memory) still reads once inflated into records,
    // and a handheld can spare that for the one command read at a time.
    // It bounds memory only roughly: a record with little in it takes
    // several times its bytes once read.
    static constexpr uint64_t kMemoryBytes = 4ull * CMessageStore::kMaxInboundCargo;

    CFhCommandReader() = default;
    // A read under way is dropped first.
    ~CFhCommandReader();
    CFhCommandReader(const CFhCommandReader&) = delete;
    CFhCommandReader& operator=(const CFhCommandReader&) = delete;

    // Reads what it can now: kRead when the command is read (or the message
    // names none: no command), kReading or kAwaiting when the rest comes
    // from Continue, kFailed when the message could not be had or read
    // (Failure() says why). In slices when sliced, or when the message has
    // not arrived whole, and the stream can give its rest away; else the
    // whole command in this turn, straight from the stream.
    Outcome Start(CMGInputStream& in, bool sliced);
    // One more slice of the read under way.
    Outcome Continue();
    // Ends a read under way without its command.
    void Drop();
    bool IsReading() const { return m_Reading; }
    // Lowers kMemoryBytes for the reads to come (a test's command need not
    // be tens of megabytes).
    void SetMemoryBound(uint64_t bytes) { m_MemoryBound = bytes; }

    // The command read; null when the message named none.
    std::unique_ptr<FHCommand> TakeCommand();
    std::string Failure() const;

private:
    struct ReadState;
    class SliceStream;

    // Slices only on slicer's stack (null: none).
    static void ReadCommand(ReadState& read, const CQXMWaitingWork* slicer);
    Outcome Settle();

    std::shared_ptr<ReadState> m_Read;
    bool m_Reading = false;
    uint64_t m_MemoryBound = kMemoryBytes;
    CQXMWaitingWork m_Work;
};

#endif
