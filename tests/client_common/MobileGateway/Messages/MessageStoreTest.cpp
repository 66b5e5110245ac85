/*
 * Exercises the pair of queues, inbound and outbound, that a message store keeps, and the record
 * directories they leave on disk. The fixture gives its tests an opened store under a memory limit
 * of 1000, while tests about records set the limit to 0 and count what the record root then holds.
 * Helpers build messages and hand them to the store, which is then asked whether streams are
 * acknowledged, ready or queued. Some tests swap a queue's storage once it is open, to count reads
 * or to leave records behind as a dying process would. The daemon home has to be made before a
 * store or queue is opened.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <inttypes.h>
#include <stdio.h>
#include <string.h>

#include <memory>
#include <string>

#include "ChildProcess.h"
#include "KillPoint.h"
#include "MessageStore.h"
#include "MessageTestSupport.h"
#include "QueueTestSupport.h"
#include "StringPtr.h"

namespace {

class StoreTest : public testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so the tests can rely on a store that
    // is open.
    void SetUp() override
    {
        ASSERT_TRUE(MakeDaemonHome());
        ASSERT_EQ(m_Store.Init(), 0);
    }

    // Nothing is deleted after the call, because an accepted message belongs to the store. A
    // refused one stays with the caller, as InboundCargoIsCapped shows. ASSERT_EQ leaves only this
    // helper, so the calling test runs on after a failure.
    void Inbound(SequenceNum sequence, uint32_t flags, int32_t compression = 0)
    {
        CMessage* msg = MakeWhole(sequence, 20);
        msg->GetHeader()->m_SequenceFlags = flags;
        msg->GetHeader()->m_Compression = compression;
        ASSERT_EQ(m_Store.AddInbound(msg), 0);
    }
    // The tag is an address that stands for the sending stream. Messages with the same tag are
    // counted together when the store tells whether more of that stream is queued.
    void Outbound(SequenceNum sequence, const void* tag)
    {
        CMessage* msg = MakeWhole(sequence, 20);
        msg->SetTag(tag);
        ASSERT_EQ(m_Store.AddOutbound(msg), 0);
    }

    // Declared before the store, so the limit is in force when the store is built and is lifted
    // only after the store is gone.
    TestMemoryLimit m_Limit{1000};
    CMessageStore m_Store;
};

// Store directories of message queues in the record root.
int QueueStoresOnDisk()
{
    // CORVANED_ROOT must be set by now, since a std::string cannot be built from a null pointer.
    const std::string root = std::string(getenv("CORVANED_ROOT")) + "/home/user/.corvaned/qxm";
    int stores = 0;
    // A root that cannot be opened counts as 0 stores, so a result of 0 means something only after
    // an earlier count above 0.
    if (DIR* listing = opendir(root.c_str())) {
        while (const dirent* entry = readdir(listing))
            stores += strncmp(entry->d_name, CMessageStore::kStorePrefix, strlen(CMessageStore::kStorePrefix)) == 0;
        closedir(listing);
    }
    return stores;
}

}  // namespace

TEST_F(StoreTest, QueuesAreNamedAfterTheStore)
{
    // A 64 bit address takes at most 20 characters in decimal, sign included, so 32 are enough. A
    // store at address 4096 would name its queues SL_4096IN and SL_4096OUT.
    char address[32];
    snprintf(address, sizeof address, "%" PRIdPTR, reinterpret_cast<intptr_t>(&m_Store));
    EXPECT_TRUE(m_Store.GetInbound()->GetName().Equals(("SL_" + std::string(address) + "IN").c_str()));
    EXPECT_TRUE(m_Store.GetOutbound()->GetName().Equals(("SL_" + std::string(address) + "OUT").c_str()));
    EXPECT_TRUE(m_Store.CanWriteMore());
}

TEST(MessageQueueStoreTest, AReopenedNameStartsEmpty)
{
    ASSERT_TRUE(MakeDaemonHome());
    // With no memory allowed, the message added below goes to disk, which the record count of 1
    // confirms.
    TestMemoryLimit limit(0);
    {
        // The block ends this queue before its name is opened again. While it lived, the second
        // queue would get another name, as ANameALiveQueueHoldsIsNotOpenedAgain shows.
        CMessageQueue earlier("SL_77IN", 0);
        ASSERT_EQ(earlier.Open(), 0);
        CMessage* msg = MakeWhole(1, 30);
        ASSERT_EQ(earlier.AddToQueue(msg), 0);
        EXPECT_EQ(RecordCount("SL_77IN"), 1);
        // A crash: the queue never gets to delete its store.
        CLinuxFileStorage* files = new CLinuxFileStorage();
        ASSERT_EQ(files->Open("SL_77IN_elsewhere"), 0);
        // From here the queue works on the other directory, so its destructor cleans up there and
        // the record under SL_77IN survives.
        earlier.SetStorage(new CObjectPersistentStorage(files));
    }
    EXPECT_EQ(RecordCount("SL_77IN"), 1);
    CMessageQueue later("SL_77IN", 0);
    ASSERT_EQ(later.Open(), 0);
    EXPECT_EQ(later.GetCount(), 0u);
    EXPECT_EQ(RecordCount("SL_77IN"), 0);
}

TEST(MessageQueueStoreTest, PurgeRemovesLeftoverQueueStores)
{
    ASSERT_TRUE(MakeDaemonHome());
    CLinuxFileStorage planted;
    ASSERT_EQ(planted.Open("SL_123IN"), 0);
    // WriteRecord hands back an id that the caller deletes. The pointer is set to null again
    // before the second write, so the deleted id is not passed in.
    CMGString<char>* id = nullptr;
    CByteArray data(4L);
    ASSERT_EQ(planted.WriteRecord(&id, &data), 0);
    delete id;
    CLinuxFileStorage other;
    ASSERT_EQ(other.Open("KEEP_ME"), 0);
    id = nullptr;
    ASSERT_EQ(other.WriteRecord(&id, &data), 0);
    delete id;
    std::string root = std::string(getenv("CORVANED_ROOT")) + "/home/user/.corvaned/qxm/";
    // Shows that the directory was there before the purge, so its absence afterwards is the
    // purge's doing.
    ASSERT_EQ(access((root + "SL_123IN").c_str(), F_OK), 0);

    ASSERT_EQ(CMessageStore::PurgeLeftovers(), 0);
    EXPECT_NE(access((root + "SL_123IN").c_str(), F_OK), 0);
    EXPECT_EQ(RecordCount("KEEP_ME"), 1);
}

// Why the queues' records are never synced: whatever a killed run left of
// them, both directions, a record half written included, is gone at the next
// start, and the next run's queues begin empty. Nothing of it is replayed.
TEST(MessageQueueStoreTest, AKilledRunLeavesNothingTheNextStartReplays)
{
    ASSERT_TRUE(MakeDaemonHome());
    TestMemoryLimit limit(0);
    // The child's exit codes name the step that went wrong: 2 for opening, 3 for the first two
    // messages, 4 for outliving the kill point. The expected -1 means it did not exit by itself.
    const int status = ExitStatusOf([] {
        CMessageStore store;
        if (store.Init() != 0)
            _exit(2);
        CMessage* in = MakeWhole(1, 300);
        CMessage* out = MakeWhole(1, 300);
        if (store.AddInbound(in) != 0 || store.AddOutbound(out) != 0)
            _exit(3);
        // Armed after one record in each direction has been written, so it is the third write that
        // dies at its rename.
        ArmKillPoint(KillCall::Rename);
        CMessage* cut = MakeWhole(2, 300);
        store.AddInbound(cut);
        _exit(4);
    });
    ASSERT_EQ(status, -1) << "the child was to die in its third record write";
    EXPECT_GT(QueueStoresOnDisk(), 0) << "the killed run left its stores";

    ASSERT_EQ(CMessageStore::PurgeLeftovers(), 0);
    EXPECT_EQ(QueueStoresOnDisk(), 0);
    CMessageStore next;
    ASSERT_EQ(next.Init(), 0);
    EXPECT_EQ(next.GetInbound()->GetCount(), 0u);
    EXPECT_EQ(next.GetOutbound()->GetCount(), 0u);
}

// Messages 1 and 2 share a tag and 3 has its own. After 1 is acknowledged, 2 still waits, so
// stillQueued is true. After 2 it is false, although 3 is still in the queue.
TEST_F(StoreTest, AcknowledgementsTellWhetherTheStreamIsDone)
{
    int streamA = 0, streamB = 0;
    Outbound(1, &streamA);
    Outbound(2, &streamA);
    Outbound(3, &streamB);
    EXPECT_FALSE(m_Store.IsAcknowledged());
    bool stillQueued = false;
    ASSERT_EQ(m_Store.AcknowledgeSequence(1, &stillQueued), 0);
    EXPECT_TRUE(stillQueued);
    EXPECT_TRUE(m_Store.IsAcknowledged());
    ASSERT_EQ(m_Store.AcknowledgeSequence(2, &stillQueued), 0);
    EXPECT_FALSE(stillQueued);

    CMessage* third = nullptr;
    ASSERT_EQ(m_Store.GetOutbound(3, &third), 0);
    bool done = false;
    // The answer is the reverse of stillQueued: done is true when nothing more of the stream
    // waits. The call also sets the pointer to null, so there is nothing here to delete.
    ASSERT_EQ(m_Store.AcknowledgeMessage(third, &done), 0);
    EXPECT_TRUE(done);
    EXPECT_EQ(third, nullptr);
    EXPECT_FALSE(m_Store.HasOutbound());
    // An unknown sequence still counts as an acknowledgement.
    ASSERT_EQ(m_Store.AcknowledgeSequence(40, &stillQueued), 0);
}

// A record store that counts what is read back from it.
class CountingReads : public CLinuxFileStorage {
public:
    explicit CountingReads(int& reads) : CLinuxFileStorage(Durability::Scratch), m_Reads(reads) {}
    DSRESULT ReadRecord(CMGString<char>* id, CByteArray** data) override
    {
        // Counted before the base class is called, so a read that fails counts too.
        ++m_Reads;
        return CLinuxFileStorage::ReadRecord(id, data);
    }
    DSRESULT OpenRecordInput(CMGString<char>* id, CInputStream** in) override
    {
        ++m_Reads;
        return CLinuxFileStorage::OpenRecordInput(id, in);
    }

private:
    int& m_Reads;
};

// A long stream, every part stored beyond the memory budget, is checked for
// readiness as each part arrives: headers answer that, and no stored part is
// read back until the stream is read.
TEST(MessageStoreReadinessTest, StoredPartsAreNotReadBackToTellReadiness)
{
    ASSERT_TRUE(MakeDaemonHome());
    TestMemoryLimit limit(0);
    CMessageStore store;
    ASSERT_EQ(store.Init(), 0);
    int reads = 0;
    CountingReads* files = new CountingReads(reads);
    // Opened under the queue's own name, so RecordCount finds the records by that name. The swap
    // comes before the first message, so no record misses the counter.
    ASSERT_EQ(files->Open(CMGStringPtr<char>(store.GetInbound()->GetName()).GetPointer()), 0);
    store.GetInbound()->SetStorage(new CObjectPersistentStorage(files));

    const SequenceNum parts = 6;
    for (SequenceNum sequence = 0; sequence < parts; ++sequence) {
        CMessage* msg = MakeWhole(sequence, 4000);
        msg->GetHeader()->m_SequenceFlags = (sequence == 0 ? CMessageHeader::BEGIN_STREAM : 0) |
                                            (sequence == parts - 1 ? CMessageHeader::END_STREAM : 0);
        ASSERT_EQ(store.AddInbound(msg), 0);
        bool ready = false;
        int32_t compression = 0;
        ASSERT_EQ(store.IsInboundReady(-2, &ready, &compression), 0);
        // Ready is expected at sequence 5 alone, the last of the parts 0 to 5.
        EXPECT_EQ(ready, sequence == parts - 1) << sequence;
    }
    EXPECT_EQ(reads, 0);
    EXPECT_EQ(RecordCount(CMGStringPtr<char>(store.GetInbound()->GetName()).GetPointer()), parts);

    CMessage* first = nullptr;
    ASSERT_EQ(store.NextInbound(&first), 0);
    ASSERT_NE(first, nullptr);
    std::unique_ptr<CMessage> expected(MakeWhole(0, 4000));
    EXPECT_EQ(ToHex(first->GetCargo()->GetBytes()), ToHex(expected->GetCargo()->GetBytes()));
    EXPECT_EQ(reads, 1);
}

TEST_F(StoreTest, InboundIsReadyOnlyWithTheWholeStream)
{
    bool ready = true;
    // An odd value that shows the call leaves compression alone while the queue is empty.
    int32_t compression = -7;
    ASSERT_EQ(m_Store.IsInboundReady(-2, &ready, &compression), 0);
    EXPECT_FALSE(ready);
    ASSERT_EQ(m_Store.IsInboundReady(-1, &ready, &compression), 0);
    EXPECT_TRUE(ready) << "other start modes read as soon as anything comes";
    EXPECT_EQ(compression, -7);

    Inbound(0, CMessageHeader::BEGIN_STREAM, 2);
    // Queued ahead of message 1 to make a gap. The compression of message 0 is reported even while
    // the stream is not ready.
    Inbound(2, CMessageHeader::END_STREAM);
    ASSERT_EQ(m_Store.IsInboundReady(-2, &ready, &compression), 0);
    EXPECT_FALSE(ready) << "message 1 is missing";
    EXPECT_EQ(compression, 2);
    bool queued = true;
    ASSERT_EQ(m_Store.IsStreamQueued(0, &queued), 0);
    EXPECT_FALSE(queued);

    Inbound(1, 0);
    ASSERT_EQ(m_Store.IsInboundReady(-2, &ready, &compression), 0);
    EXPECT_TRUE(ready);
    ASSERT_EQ(m_Store.IsStreamQueued(1, &queued), 0);
    EXPECT_TRUE(queued);

    CMessage* next = nullptr;
    ASSERT_EQ(m_Store.NextInbound(&next), 0);
    ASSERT_NE(next, nullptr);
    // Taking message 0 leaves 1 and 2. Mode -2 wants the beginning of a stream at the front, while
    // mode -1 does not.
    ASSERT_EQ(m_Store.TakeCurrent(next), 0);
    EXPECT_EQ(m_Store.GetLastRead(), 0);
    ASSERT_EQ(m_Store.IsInboundReady(-2, &ready, &compression), 0);
    EXPECT_FALSE(ready) << "message 1 does not begin a stream";
    ASSERT_EQ(m_Store.IsInboundReady(-1, &ready, &compression), 0);
    EXPECT_TRUE(ready);

    ASSERT_EQ(m_Store.Clear(), 0);
    EXPECT_EQ(m_Store.GetInbound()->GetCount(), 0u);
}

// A stream too long to wait for whole is handed over once half the cap of
// it is queued in a row from its beginning, and read as the rest comes;
// before that, and with a gap, it waits.
TEST_F(StoreTest, AStreamIsReadyWhenWholeOrWhenHalfTheCapOfItIsQueued)
{
    const uint32_t half = CMessageStore::HandOverBytes();
    ASSERT_EQ(half, CMessageStore::InboundCargoCap() / 2);
    // Each message announces its share and brings its first bytes.
    CMessage* first = MakePart(0, 0, half / 2, 10);
    first->GetHeader()->m_SequenceFlags = CMessageHeader::BEGIN_STREAM;
    ASSERT_EQ(m_Store.AddInbound(first), 0);
    CMessage* third = MakePart(2, 0, half / 2, 10);
    ASSERT_EQ(m_Store.AddInbound(third), 0);
    bool ready = true;
    int32_t compression = 0;
    ASSERT_EQ(m_Store.IsInboundReady(-2, &ready, &compression), 0);
    EXPECT_FALSE(ready) << "message 1 is missing";
    // The announced sizes count, not the 10 bytes that came with each. If half were 1000, messages
    // 0 and 1 would give 500 + 499 = 999, one short, and message 2 brings it to 1499.
    CMessage* second = MakePart(1, 0, half / 2 - 1, 10);
    ASSERT_EQ(m_Store.AddInbound(second), 0);
    ASSERT_EQ(m_Store.IsInboundReady(-2, &ready, &compression), 0);
    EXPECT_TRUE(ready);
    bool queued = true;
    uint64_t bytes = 0;
    ASSERT_EQ(m_Store.IsStreamQueued(0, &queued, &bytes), 0);
    EXPECT_FALSE(queued);
    EXPECT_EQ(bytes, 3ull * (half / 2) - 1);
}

// A queue handed over keeps the name of the store it came from, which a
// store made later at that address must not take: its opening would empty
// the records of the queue still being read.
TEST(MessageQueueStoreTest, ANameALiveQueueHoldsIsNotOpenedAgain)
{
    ASSERT_TRUE(MakeDaemonHome());
    TestMemoryLimit limit(0);
    CMessageStore store;
    char taken[64];
    snprintf(taken, sizeof taken, "SL_%" PRIdPTR "IN", reinterpret_cast<intptr_t>(&store));
    // Takes the very name the store will want, before the store is opened. The store then has to
    // add .1 to it, and the record here stays.
    CMessageQueue handedOver(taken, 0);
    ASSERT_EQ(handedOver.Open(), 0);
    CMessage* msg = MakeWhole(1, 30);
    ASSERT_EQ(handedOver.AddToQueue(msg), 0);
    ASSERT_EQ(store.Init(), 0);
    EXPECT_TRUE(store.GetInbound()->GetName().Equals((std::string(taken) + ".1").c_str()));
    EXPECT_EQ(RecordCount(taken), 1);
    CMessage* read = nullptr;
    ASSERT_EQ(handedOver.GetFromQueue(1, &read, true), 0);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->GetCargo()->GetByteCount(), 30);
}

TEST_F(StoreTest, InboundCargoIsCapped)
{
    // The announced size is one over the cap though only 10 bytes are present, so the refusal
    // rests on the header. The message stays with the caller, who deletes it.
    CMessage* huge = MakePart(0, 0, CMessageStore::kMaxInboundCargo + 1, 10);
    EXPECT_EQ(m_Store.AddInbound(huge), MESSAGE_CARGOMISMATCH);
    ASSERT_NE(huge, nullptr);
    delete huge;
    CMessage* outbound = MakePart(0, 0, CMessageStore::kMaxInboundCargo + 1, 10);
    EXPECT_EQ(m_Store.AddOutbound(outbound), 0) << "the cap is for what the gateway sends";
}
