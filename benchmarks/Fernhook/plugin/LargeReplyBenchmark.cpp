// One reply of the gateway carrying two large mail bodies, from the message
// blocks as the pipe hands them over to the command the engine takes: the
// blocks parsed into a session's inbound queue, then the stream decrypted
// under the message-layer key, inflated and read as a sync command. Prints
// the seconds of each step; the reading step is what holds the main loop
// once the reply's last message has arrived.
//
//     large_reply_benchmark [BODY_BYTES [CHUNK_BYTES]]
//         (default 16000000 and 32768, the simulator's chunk)
#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "Change.h"
#include "Compression.h"
#include "CorvaneEntry.h"
#include "DevicePath.h"
#include "FHCommand.h"
#include "LiteArray.h"
#include "MessageInputStream.h"
#include "MessageOutputStream.h"
#include "MessageSystem.h"
#include "QueueTestSupport.h"
#include "ReceiveChangesResponse.h"
#include "KeyedSecurity.h"
#include "Security.h"
#include "Variant.h"

namespace {

// Both records of the reply carry their generated text under this one field.
const short kBodyField = 158;

// Seconds on a clock that setting the system time does not move, so only the difference of two
// readings means anything. 5 s and 250000000 ns read as 5.25.
double Now()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

// Keeps each chunk message as its header block and its cargo.
class BlockSession : public CSendable {
public:
    // Builds the chunk's message, serialises it and stores the blocks and the message together. A
    // failure stores neither, so m_Blocks[i] and m_Sent[i] belong to the same message, which main
    // relies on when it pairs them by index.
    DSRESULT Send(int32_t, CByteArray*& chunk, int32_t compression, int32_t number, bool first, bool last) override
    {
        CMessage* msg = nullptr;
        DSRESULT result = CMessageSystem::CreateChunkMessage(number, m_Next++, chunk, first, last, &m_Gid, 1,
                                                             0x0402, REASON_NONE, m_Markers, &msg);
        if (result != 0)
            return result;
        // From here each return frees the message unless it has been moved into m_Sent.
        std::unique_ptr<CMessage> held(msg);
        // Set before SendMSG gets the message, and read again by main, which copies it into the
        // parsed header.
        msg->GetHeader()->m_Compression = compression;
        CByteArray* header = nullptr;
        CByteArray* cargo = nullptr;
        result = CMessageSystem::SendMSG(*msg, &header, &cargo);
        if (result == 0) {
            m_Blocks.emplace_back(std::unique_ptr<CByteArray>(header), std::unique_ptr<CByteArray>(cargo));
            m_Sent.push_back(std::move(held));
        }
        return result;
    }
    bool CanSend() override { return true; }

    // The header block is first in each pair, the cargo second, in the order the stream sent them.
    std::vector<std::pair<std::unique_ptr<CByteArray>, std::unique_ptr<CByteArray>>> m_Blocks;
    // The device's header block is its outbound form: what the gateway's
    // form would carry is taken from the message itself.
    std::vector<std::unique_ptr<CMessage>> m_Sent;

private:
    CMGString<char> m_Gid{"2147483650"};
    SequenceNum m_Next = 0;
    CChunkMarkers m_Markers{true, true, false, false};
};

// The same length and seed give the same text, so runs can be compared. The result may be up to
// two bytes shorter than length.
std::string Body(size_t length, unsigned seed)
{
    static const char* const words[] = {"meeting ", "budget ", "Straße ", "café ", "\r\n", "report ", "Re: "};
    std::mt19937 random(seed);
    std::string body;
    while (body.size() < length)
        body += words[random() % 7];
    // The last word usually overshoots, and the cut may fall inside a two-byte character such as
    // é.
    body.resize(length);
    // Continuation bytes go first, then the lead byte they leave bare, because a lead byte without
    // its sequence is malformed to the UTF-8 count. A text cut after the C3 of "café" loses that
    // byte; one ending in a whole C3 A9 loses both.
    while (!body.empty() && (static_cast<unsigned char>(body.back()) & 0xC0) == 0x80)
        body.pop_back();
    if (!body.empty() && static_cast<unsigned char>(body.back()) >= 0xC0)
        body.pop_back();
    return body;
}

}  // namespace

int main(int argc, char** argv)
{
    const size_t bodyBytes = argc > 1 ? strtoul(argv[1], nullptr, 10) : 16000000;
    const long chunk = argc > 2 ? strtol(argv[2], nullptr, 10) : 32768;
    // The daemon's allocator settings: large buffers are mapped and
    // returned when freed.
    mallopt(M_MMAP_THRESHOLD, CCorvaneEntry::kLargeBufferBytes);
    // Setting these thresholds also stops glibc from adjusting them itself as mapped blocks are
    // freed, so they hold for the whole run.
    mallopt(M_TRIM_THRESHOLD, CCorvaneEntry::kLargeBufferBytes);
    // A writable array, since mkdtemp puts the final name in place of the X characters.
    char root[] = "/tmp/large_reply_XXXXXX";
    if (mkdtemp(root) == nullptr) {
        perror("mkdtemp");
        return 1;
    }
    // Replaces a root the caller may have set, so the run stays in the directory that is removed
    // at its end.
    setenv("CORVANED_ROOT", root, 1);
    if (!MakeDaemonHome()) {
        perror("home");
        return 1;
    }

    ReceiveChangesResponse reply;
    LiteArray<Change> changes;
    // The index is also the seed, so the two bodies differ.
    for (unsigned i = 0; i < 2; ++i) {
        std::unique_ptr<Record> record(new Record());
        record->setKey("key" + std::to_string(i));
        std::unique_ptr<CStringVariant> body(new CStringVariant(Body(bodyBytes, i), 0));
        record->setField(kBodyField, std::move(body));
        Change change;
        change.setOperationType(1);
        change.setRecord(std::move(record));
        changes.add(change);
    }
    reply.setChanges(changes);
    reply.setLastResponse(1);

    std::unique_ptr<CSecurity> security = KeyedSecurity(true);
    if (!security) {
        fprintf(stderr, "no message-layer key\n");
        return 1;
    }
    CCompression compression(chunk);
    BlockSession session;
    {
        // The stream lives in a scope of its own and is gone before the clock starts; writing the
        // reply is not part of either figure.
        CMessageOutputStream out(&session, 1, security.get(), &compression, chunk);
        if (out.AllocateBuffer() != 0) {
            fprintf(stderr, "no buffer\n");
            return 1;
        }
        WriteFHCommand(out, reply);
        if (out.Close() != 0) {
            fprintf(stderr, "writing failed\n");
            return 1;
        }
    }

    // Setting up the store's queues counts towards the parse figure.
    double start = Now();
    CMessageStore store;
    if (store.Init() != 0) {
        fprintf(stderr, "no queues\n");
        return 1;
    }
    for (size_t i = 0; i < session.m_Blocks.size(); ++i) {
        auto& block = session.m_Blocks[i];
        CMessage* msg = nullptr;
        DSRESULT result = CMessageSystem::ParseMSG(block.first.get(), block.second.get(),
                                                   static_cast<uint32_t>(block.second->GetLength()), &msg);
        if (result == 0) {
            const CMessageHeader& sent = *session.m_Sent[i]->GetHeader();
            CMessageHeader& h = *msg->GetHeader();
            h.m_SequenceFlags = sent.m_SequenceFlags;
            h.m_Sequence = sent.m_Sequence;
            h.m_CurrentCargoSize = h.m_CargoSize;
            h.m_SessionID = sent.m_SessionID;
            h.m_ServiceID = sent.m_ServiceID;
            h.m_SecuritySequence = sent.m_SecuritySequence;
            h.m_Compression = sent.m_Compression;
            // A sequence of 0 or more marks the message as encrypted, a negative one as plain: 0
            // gives 1, -1 gives 0.
            h.m_Encryption = sent.m_SecuritySequence >= 0 ? 1 : 0;
            result = store.AddInbound(msg);
        }
        // Catches a block that did not parse as well as a message the queue refused.
        if (result != 0) {
            fprintf(stderr, "parse failed: 0x%x\n", static_cast<unsigned>(result));
            return 1;
        }
    }
    const double parsed = Now() - start;

    start = Now();
    // All messages are queued by now, so this step measures work on them and no waiting for a
    // sender.
    CMessageInputStream in(&store, security.get(), &compression, CMessageInputStream::kWholeStream);
    const DSRESULT opened = in.Open();
    if (opened != 0) {
        fprintf(stderr, "no stream: 0x%x\n", static_cast<unsigned>(opened));
        return 1;
    }
    std::unique_ptr<FHCommand> command;
    // The wire readers report malformed or short input by throwing.
    try {
        command = ReadFHCommand(in);
    } catch (...) {
        fprintf(stderr, "read failed\n");
        return 1;
    }
    const double read = Now() - start;
    // The clock has stopped before this check. The cast gives null for any other command as well
    // as for none.
    const ReceiveChangesResponse* back = dynamic_cast<const ReceiveChangesResponse*>(command.get());
    if (back == nullptr || back->getChanges().size() != 2) {
        fprintf(stderr, "wrong command read\n");
        return 1;
    }
    // Prints the body size asked for, which the trimming in Body may undercut slightly.
    printf("bodies 2 x %zu bytes, %zu messages of %ld bytes\n", bodyBytes, session.m_Blocks.size(), chunk);
    printf("parse into the queue  %8.3f s\n", parsed);
    printf("decode and read       %8.3f s\n", read);
    system((std::string("rm -rf ") + root).c_str());
    return 0;
}
