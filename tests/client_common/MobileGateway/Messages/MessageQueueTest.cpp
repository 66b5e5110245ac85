/*
 * Drives CMessageQueue through adding, joining, spilling, finding and removing messages, against
 * record stores under a daemon home made for the test. A test builds a raw message and passes its
 * pointer to AddToQueue: the queue nulls the pointer when it takes or drops the message, and
 * leaves it with the caller when it refuses. Cargo within a queue's budget stays in memory and the
 * rest goes to records, which the tests count from outside by store name. Budgets and spilled
 * bytes are also summed in static totals over the queues, so a memory limit has to be in force
 * before a queue is constructed, and tests of those totals depend on queues giving their share
 * back.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "AllocationWatch.h"
#include "HandleGrowthBudget.h"
#include "KillPoint.h"
#include "MessageQueue.h"
#include "MessageTestSupport.h"
#include "QueueTestSupport.h"

namespace {

const uint32_t kMB = 1024 * 1024;

// Names the record store after the running test, so that tests in the fixture do not see each
// other's records. It works only while a test runs, because current_test_info() is null outside
// one.
std::string TestName()
{
    return std::string("Q_") + testing::UnitTest::GetInstance()->current_test_info()->name();
}

// A queue with its own record store, granted the whole budget it asks for.
class QueueTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(MakeDaemonHome());
        Make(1000);
    }
    // Replaces the queue, so a test can ask for another budget than the 1000 bytes of SetUp.
    void Make(uint32_t budget)
    {
        // Destroy the old queue first: with a single reset(new ...) the new one would be
        // constructed, and would claim its budget, while the old one still held its own under the
        // same store name.
        m_Queue.reset();
        m_Queue.reset(new CMessageQueue(TestName().c_str(), budget));
        ASSERT_EQ(m_Queue->Open(), 0);
    }
    // Looks a message up by sequence. With load false the message is seen as the queue holds it,
    // so spilled cargo shows null bytes; with load true its bytes are read back first. The queue
    // still owns the result, so callers must not delete it.
    CMessage* Get(SequenceNum sequence, bool load)
    {
        CMessage* msg = nullptr;
        EXPECT_EQ(m_Queue->GetFromQueue(sequence, &msg, load), 0);
        return msg;
    }
    long Records() { return RecordCount(TestName().c_str()); }

    // Declared before m_Queue, so the limit is in place when a queue is constructed and outlives
    // it on teardown.
    TestMemoryLimit m_Limit{100 * kMB / 20};
    std::unique_ptr<CMessageQueue> m_Queue;
};

}  // namespace

// Budgets are granted at construction, first come first served, which is why no queue is opened
// here. Each asks for 5 MB and the shared total is 4 * 5 = 20 MB, so the first four get all they
// ask for and the next two get nothing.
TEST(MessageQueueBudgetTest, QueuesShareFourTimesTheMemoryLimit)
{
    TestMemoryLimit limit(100 * kMB / 20);
    // The total is static, so the checks are relative to what it held before this test.
    uint64_t start = CMessageQueue::m_AllCacheSize;
    {
        std::vector<std::unique_ptr<CMessageQueue>> queues;
        for (int i = 0; i < 6; ++i)
            queues.emplace_back(new CMessageQueue("budget", CMemoryLimit::Get()));
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(queues[i]->GetBudget(), 5 * kMB) << i;
        EXPECT_EQ(queues[4]->GetBudget(), 0u);
        EXPECT_EQ(queues[5]->GetBudget(), 0u);
        EXPECT_EQ(CMessageQueue::m_AllCacheSize, start + 20 * kMB);
    }
    // The inner scope has destroyed the queues, and with them their grants must be gone from the
    // total.
    EXPECT_EQ(CMessageQueue::m_AllCacheSize, start);
}

// MakePart takes the sequence, the offset, the full cargo size and the length of this part. A
// continuation is accepted when its offset equals the bytes joined so far: 100, then 200, up to
// the full 300.
TEST_F(QueueTest, PartsJoinAndDuplicatesAreDropped)
{
    CMessage* first = MakePart(4, 0, 300, 100);
    ASSERT_EQ(m_Queue->AddToQueue(first), 0);
    EXPECT_EQ(first, nullptr);
    // A repeated first part is a duplicate only while its sizes match.
    CMessage* repeat = MakePart(4, 0, 300, 100);
    ASSERT_EQ(m_Queue->AddToQueue(repeat), 0);
    EXPECT_EQ(repeat, nullptr);

    CMessage* second = MakePart(4, 100, 300, 100);
    ASSERT_EQ(m_Queue->AddToQueue(second), 0);
    // 200 bytes are joined by now, so a part at offset 150 neither continues the cargo nor repeats
    // it.
    CMessage* misplaced = MakePart(4, 150, 300, 100);
    EXPECT_EQ(m_Queue->AddToQueue(misplaced), MESSAGE_CARGOMISMATCH);
    ASSERT_NE(misplaced, nullptr) << "the caller keeps a refused part";
    delete misplaced;
    // The same part was dropped as a duplicate earlier, when the queue also held 100 bytes. Now it
    // holds 200, so the sizes no longer match and the part is refused.
    CMessage* stale = MakePart(4, 0, 300, 100);
    EXPECT_EQ(m_Queue->AddToQueue(stale), MESSAGE_CARGOMISMATCH) << "sizes differ from the joined message";
    delete stale;
    CMessage* third = MakePart(4, 200, 300, 100);
    ASSERT_EQ(m_Queue->AddToQueue(third), 0);

    ASSERT_EQ(m_Queue->GetCount(), 1u);
    CMessage* joined = Get(4, true);
    ASSERT_NE(joined, nullptr);
    EXPECT_EQ(joined->GetHeader()->m_CurrentCargoSize, 300u);
    // One part covering the full 300 bytes serves as the expected result of the join.
    std::unique_ptr<CMessage> whole(MakePart(4, 0, 300, 300));
    EXPECT_EQ(ToHex(joined->GetCargo()->GetBytes()), ToHex(whole->GetCargo()->GetBytes()));
    // The dropped duplicate and the two refused parts add nothing to the count.
    EXPECT_EQ(m_Queue->GetUsed(), 300u);
}

// A message in many parts, held in memory: each byte is copied a bounded
// number of times however many parts there are (joining by copying all
// bytes so far for every part costs about parts / 2 times the message), and
// a part that finds no memory leaves what was joined before as it was.
TEST_F(QueueTest, ManyPartsJoinInMemoryAtACostLinearInTheMessage)
{
    const uint32_t kParts = 64, kPart = 100, kTotal = kParts * kPart;
    // Twice the full 6400 bytes, so the cargo stays in memory and no record takes part in the
    // join.
    Make(2 * kTotal);
    size_t allocated = 0;
    for (uint32_t i = 0; i < kParts; ++i) {
        // Halfway, with 32 parts or 3200 bytes joined, the same next part is first refused for
        // want of memory and then added normally. That it still fits afterwards shows the failed
        // attempt left no trace.
        if (i == kParts / 2) {
            std::unique_ptr<CMessage> before(MakePart(9, 0, kTotal, static_cast<long>(i * kPart)));
            CMessage* refused = MakePart(9, i * kPart, kTotal, kPart);
            {
                // The scope keeps the zero growth budget to this one call; the checks below need
                // memory themselves.
                CHandleGrowthBudget none(0);
                EXPECT_EQ(m_Queue->AddToQueue(refused), SYSTEM_OUTOFMEMORY);
            }
            ASSERT_NE(refused, nullptr) << "the caller keeps a refused part";
            delete refused;
            EXPECT_EQ(ToHex(Get(9, false)->GetCargo()->GetBytes()), ToHex(before->GetCargo()->GetBytes()));
            EXPECT_EQ(Get(9, false)->GetHeader()->m_CurrentCargoSize, i * kPart);
        }
        CMessage* part = MakePart(9, i * kPart, kTotal, kPart);
        // Started after the part is built, so that the part's own buffer is not charged to the
        // join.
        AllocationWatch watch;
        ASSERT_EQ(m_Queue->AddToQueue(part), 0) << i;
        allocated += AllocationWatch::Total();
    }
    std::unique_ptr<CMessage> whole(MakeWhole(9, kTotal));
    EXPECT_EQ(ToHex(Get(9, false)->GetCargo()->GetBytes()), ToHex(whole->GetCargo()->GetBytes()));
    EXPECT_EQ(Get(9, false)->GetHeader()->m_CurrentCargoSize, kTotal);
    // The bound is 25600 bytes. Copying everything joined so far for each part would take 100 * (1
    // + 2 + ... + 64) = 208000 and fail by far.
    EXPECT_LE(allocated, 4u * kTotal);
}

// System messages are told apart by object, not by content: adding the same object again changes
// nothing, while a second object made the same way gets its own entry.
TEST_F(QueueTest, SystemMessageObjectIsQueuedOnce)
{
    CMessage* system = MakeSystem();
    // AddToQueue nulls the pointer it is given, so a second one is needed to offer the same object
    // again. The queue still owns that object, so it must not be deleted here.
    CMessage* again = system;
    ASSERT_EQ(m_Queue->AddToQueue(system), 0);
    ASSERT_EQ(m_Queue->AddToQueue(again), 0);
    EXPECT_EQ(again, nullptr);
    CMessage* other = MakeSystem();
    ASSERT_EQ(m_Queue->AddToQueue(other), 0);
    EXPECT_EQ(m_Queue->GetCount(), 2u);
}

// The budget is 1000: a cargo of 1500 cannot fit and goes to a record, while the 500 that follow
// stay in memory and are what GetUsed counts.
TEST_F(QueueTest, CargoBeyondTheBudgetGoesToARecord)
{
    CMessage* big = MakeWhole(1, 1500);
    // The bytes are copied out now, because the pointer is null once the queue has the message.
    std::string bigBytes = ToHex(big->GetCargo()->GetBytes());
    ASSERT_EQ(m_Queue->AddToQueue(big), 0);
    CMessage* small = MakeWhole(2, 500);
    ASSERT_EQ(m_Queue->AddToQueue(small), 0);
    EXPECT_EQ(m_Queue->GetUsed(), 500u);
    EXPECT_EQ(Records(), 1);

    // The header keeps the cargo size after the bytes have left memory, so null bytes do not mean
    // an empty message.
    CMessage* stored = Get(1, false);
    EXPECT_EQ(stored->GetCargo()->GetBytes(), nullptr) << "stored bytes leave memory";
    EXPECT_EQ(stored->GetHeader()->m_CurrentCargoSize, 1500u);
    EXPECT_NE(Get(2, false)->GetCargo()->GetBytes(), nullptr);

    stored = Get(1, true);
    EXPECT_EQ(ToHex(stored->GetCargo()->GetBytes()), bigBytes);
    // ReleaseCargo drops the loaded bytes and nulls the caller's pointer, but the message and its
    // record stay in the queue, as the lookup and the removal below show.
    m_Queue->ReleaseCargo(stored);
    EXPECT_EQ(stored, nullptr);
    EXPECT_EQ(Get(1, false)->GetCargo()->GetBytes(), nullptr);

    ASSERT_EQ(m_Queue->RemoveSequence(1), 0);
    EXPECT_EQ(Records(), 0);
    EXPECT_EQ(m_Queue->GetUsed(), 500u) << "a stored cargo was never counted";
    ASSERT_EQ(m_Queue->RemoveSequence(2), 0);
    EXPECT_EQ(m_Queue->GetUsed(), 0u);
}

// A stream that never ends: messages past the cap are refused, and what
// was queued, memory and records, goes with them.
TEST_F(QueueTest, CargoOfAllMessagesStaysUnderTheCap)
{
    // Four messages of 1200 make 4800 and fit; a fifth would make 6000. Each is also above the
    // budget of 1000, so the queue holds records when the refusal comes.
    m_Queue->SetCargoCap(5000);
    SequenceNum sequence = 0;
    for (; sequence < 4; ++sequence) {
        CMessage* msg = MakeWhole(sequence, 1200);
        ASSERT_EQ(m_Queue->AddToQueue(msg), 0) << sequence;
    }
    EXPECT_EQ(m_Queue->GetQueued(), 4800u);
    EXPECT_GT(Records(), 0);
    CMessage* over = MakeWhole(sequence, 1200);
    EXPECT_EQ(m_Queue->AddToQueue(over), MESSAGE_CARGOMISMATCH);
    // The refusal empties the queue, yet the refused message itself is still the caller's to
    // delete.
    delete over;
    EXPECT_EQ(m_Queue->GetCount(), 0u);
    EXPECT_EQ(m_Queue->GetQueued(), 0u);
    EXPECT_EQ(m_Queue->GetUsed(), 0u);
    EXPECT_EQ(Records(), 0);
    // Room again for what comes next, counted as it is read away.
    CMessage* next = MakeWhole(++sequence, 1200);
    ASSERT_EQ(m_Queue->AddToQueue(next), 0);
    ASSERT_EQ(m_Queue->RemoveSequence(sequence), 0);
    EXPECT_EQ(m_Queue->GetQueued(), 0u);
}

// The full size announced by the first part, 2000, is over the budget of 1000, so its 600 bytes
// are spilled though they would fit. The second part must then extend the record, not leave a
// second one beside it.
TEST_F(QueueTest, ContinuationOfAStoredCargoRewritesItsRecord)
{
    CMessage* first = MakePart(7, 0, 2000, 600);
    ASSERT_EQ(m_Queue->AddToQueue(first), 0);
    CMessage* rest = MakePart(7, 600, 2000, 1400);
    ASSERT_EQ(m_Queue->AddToQueue(rest), 0);
    EXPECT_EQ(Records(), 1);
    CMessage* joined = Get(7, false);
    EXPECT_EQ(joined->GetCargo()->GetBytes(), nullptr);
    EXPECT_EQ(joined->GetHeader()->m_CurrentCargoSize, 2000u);
    joined = Get(7, true);
    std::unique_ptr<CMessage> whole(MakePart(7, 0, 2000, 2000));
    EXPECT_EQ(ToHex(joined->GetCargo()->GetBytes()), ToHex(whole->GetCargo()->GetBytes()));
}

// Spilled cargo is memory put aside for this run (a restart discards it), so
// its records cost no disk sync; reading it back still gives every byte.
TEST_F(QueueTest, SpilledCargoTakesNoDiskSync)
{
    // The list of synced paths covers earlier work in this process too, so only entries added
    // after this point are judged.
    const size_t syncsBefore = SyncedPaths().size();
    CMessage* whole = MakeWhole(1, 1500);
    const std::string wholeBytes = ToHex(whole->GetCargo()->GetBytes());
    ASSERT_EQ(m_Queue->AddToQueue(whole), 0);
    CMessage* first = MakePart(2, 0, 2000, 600);
    ASSERT_EQ(m_Queue->AddToQueue(first), 0);
    CMessage* rest = MakePart(2, 600, 2000, 1400);
    ASSERT_EQ(m_Queue->AddToQueue(rest), 0);
    EXPECT_EQ(Records(), 2);

    EXPECT_EQ(ToHex(Get(1, true)->GetCargo()->GetBytes()), wholeBytes);
    std::unique_ptr<CMessage> joined(MakePart(2, 0, 2000, 2000));
    EXPECT_EQ(ToHex(Get(2, true)->GetCargo()->GetBytes()), ToHex(joined->GetCargo()->GetBytes()));
    // Clearing comes before the list is read, so deleting the records is held to the same rule as
    // writing and rewriting them.
    ASSERT_EQ(m_Queue->Clear(), 0);
    EXPECT_EQ(Records(), 0);

    std::vector<std::string> synced(SyncedPaths().begin() + static_cast<long>(syncsBefore), SyncedPaths().end());
    // The message is built only when the check fails, that is when the list has an entry, so
    // front() is not called on an empty list.
    EXPECT_TRUE(synced.empty()) << synced.size() << " syncs, the first of " << synced.front();
}

TEST_F(QueueTest, SizeWrapStillSpills)
{
    CMessage* counted = MakeWhole(1, 500);
    ASSERT_EQ(m_Queue->AddToQueue(counted), 0);
    // 500 + 0xFFFFFF00 wraps to a small number in 32 bits.
    CMessage* huge = MakePart(2, 0, 0xFFFFFF00u, 10);
    ASSERT_EQ(m_Queue->AddToQueue(huge), 0);
    // The wrapped sum is 244, which would pass as within the budget of 1000. A persistent id shows
    // that the cargo went to a record instead, though the part carries just 10 bytes.
    EXPECT_NE(Get(2, false)->GetCargo()->GetPersistentID(), nullptr);
    EXPECT_EQ(m_Queue->GetUsed(), 500u);
}

// FindDue walks the messages in order and stops at the first due one. The wait it returns is the
// shortest time left among the messages it passed on the way, starting from the interval of 40
// seconds.
TEST_F(QueueTest, FindDueGivesTheFirstDueAndTheShortestWait)
{
    TestClock clock(3000000);
    // An odd starting value, so that a wait left untouched can be told from one that was set.
    long wait = 99;
    CMessage* none = nullptr;
    ASSERT_EQ(m_Queue->FindDue(&none, 40, &wait, true), 0);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(wait, 99) << "an empty queue leaves the wait alone";

    for (SequenceNum s = 0; s < 3; ++s) {
        CMessage* msg = MakeWhole(s, 10);
        ASSERT_EQ(m_Queue->AddToQueue(msg), 0);
    }
    Get(0, false)->GetHeader()->MarkSent();
    clock.AdvanceSeconds(10);
    Get(1, false)->GetHeader()->MarkSent();
    clock.AdvanceSeconds(5);
    CMessage* due = nullptr;
    ASSERT_EQ(m_Queue->FindDue(&due, 40, &wait, true), 0);
    EXPECT_EQ(due, Get(2, false));
    // Message 0 was sent 15 seconds ago and has 25 left, message 1 was sent 5 seconds ago and has
    // 35. Message 2 was not sent yet, so it is due at once.
    EXPECT_EQ(wait, 25);

    Get(2, false)->GetHeader()->MarkSent();
    // Message 0 is now exactly 40 seconds old, which counts as due. Message 1 has 10 seconds left,
    // but the search ends before reaching it, so the wait stays at 40.
    clock.AdvanceSeconds(25);
    ASSERT_EQ(m_Queue->FindDue(&due, 40, &wait, true), 0);
    EXPECT_EQ(due, Get(0, false));
    EXPECT_EQ(wait, 40) << "the wait starts at the interval";

    // One second back, message 0 is 39 seconds old: nothing is due, the pointer left from the last
    // call is set to null, and the wait is 1.
    clock.AdvanceSeconds(-1);
    ASSERT_EQ(m_Queue->FindDue(&due, 40, &wait, true), 0);
    EXPECT_EQ(due, nullptr);
    EXPECT_EQ(wait, 1);

    // Resetting clears send count and send time, which makes the messages due again without moving
    // the clock.
    m_Queue->ResetSendState();
    ASSERT_EQ(m_Queue->FindDue(&due, 40, &wait, true), 0);
    EXPECT_EQ(due, Get(0, false));
    EXPECT_EQ(Get(1, false)->GetHeader()->m_SendCount, 0u);
    EXPECT_EQ(Get(1, false)->GetHeader()->m_LastSendTime, 0u);
}

// Remove finds a system message by its object and a stream message by its sequence. Finding
// nothing is no error: the result is 0, and a pointer that is not null tells the caller it still
// owns the message.
TEST_F(QueueTest, RemoveTakesTheObjectOrTheSequence)
{
    CMessage* system = MakeSystem();
    CMessage* keep = system;
    ASSERT_EQ(m_Queue->AddToQueue(system), 0);
    CMessage* lookalike = MakeSystem();
    ASSERT_EQ(m_Queue->Remove(lookalike), 0);
    EXPECT_NE(lookalike, nullptr) << "another system object is not the queued one";
    delete lookalike;
    ASSERT_EQ(m_Queue->Remove(keep), 0);
    EXPECT_EQ(keep, nullptr);
    EXPECT_EQ(m_Queue->GetCount(), 0u);

    CMessage* stream = MakeWhole(5, 10);
    ASSERT_EQ(m_Queue->AddToQueue(stream), 0);
    // The copy differs in length, 3 bytes against 10, but its sequence 5 is enough to remove the
    // queued message. Both objects are gone afterwards.
    CMessage* copy = MakeWhole(5, 3);
    ASSERT_EQ(m_Queue->Remove(copy), 0);
    EXPECT_EQ(copy, nullptr) << "the caller's copy is destroyed";
    EXPECT_EQ(m_Queue->GetCount(), 0u);
    // A negative index is accepted and does nothing, while 0 on an empty queue is out of range.
    EXPECT_EQ(m_Queue->RemoveAt(-1), 0);
    EXPECT_EQ(m_Queue->RemoveAt(0), SYSTEM_INDEXOUTOFRANGE);
}

TEST_F(QueueTest, ClearDestroysEverythingWhenARecordCannotBeDeleted)
{
    // With no budget even 10 bytes go to a record, so there are three records to delete.
    Make(0);
    // The pointer is kept to switch failures on later, but the test does not delete it: it is
    // handed on to the queue inside the storage. It opens the store under the test's name, which
    // is where Records() looks.
    FlakyStorage* files = new FlakyStorage();
    ASSERT_EQ(files->Open(TestName().c_str()), 0);
    m_Queue->SetStorage(new CObjectPersistentStorage(files));
    for (SequenceNum s = 0; s < 3; ++s) {
        CMessage* msg = MakeWhole(s, 10);
        ASSERT_EQ(m_Queue->AddToQueue(msg), 0);
    }
    EXPECT_EQ(Records(), 3);
    files->m_FailDelete = true;
    // The error is reported, but it must not stop the clearing partway and leave messages behind.
    EXPECT_NE(m_Queue->Clear(), 0);
    EXPECT_EQ(m_Queue->GetCount(), 0u);
    EXPECT_EQ(Records(), 0) << "the store is emptied all the same";
}

// Streams each well under their own cap whose records together pass the
// shared cap: the stream whose cargo would pass it is refused and emptied,
// its records deleted, and the others keep theirs. A queue of what the
// device sends keeps its messages; the refused one stays with the caller.
TEST(MessageQueueSpillTest, AllQueuesTogetherStayUnderTheSharedCap)
{
    ASSERT_TRUE(MakeDaemonHome());
    TestMemoryLimit limit(0);
    TestSpillLimits limits(6000);
    // The sums below are absolute, so nothing may be left in the shared total by earlier queues.
    ASSERT_EQ(CMessageQueue::m_AllSpilled, 0u);
    CMessageQueue a("SPILL_A", 0), b("SPILL_B", 0), out("SPILL_OUT", 0);
    for (CMessageQueue* queue : {&a, &b, &out})
        ASSERT_EQ(queue->Open(), 0);
    a.SetCargoCap(5000);
    b.SetCargoCap(5000);
    // Adds one message of 1200 bytes. A pointer that is still set means a refusal, so the result
    // must be an error and the message is deleted here.
    auto add = [](CMessageQueue& queue, SequenceNum sequence) {
        CMessage* msg = MakeWhole(sequence, 1200);
        DSRESULT result = queue.AddToQueue(msg);
        if (msg != nullptr) {
            EXPECT_NE(result, 0);
            delete msg;
        }
        return result;
    };
    for (SequenceNum s = 0; s < 3; ++s)
        ASSERT_EQ(add(a, s), 0) << s;
    for (SequenceNum s = 0; s < 2; ++s)
        ASSERT_EQ(add(b, s), 0) << s;
    // Five records of 1200 reach the shared cap exactly, which is still allowed.
    EXPECT_EQ(CMessageQueue::m_AllSpilled, 6000u);

    // Queue b would hold 3600, below its own cap of 5000, but the shared total would be 7200. Its
    // two records go, which leaves the 3600 bytes of queue a.
    EXPECT_EQ(add(b, 2), STORAGE_RECORDNOTWRITTEN);
    EXPECT_EQ(b.GetCount(), 0u);
    EXPECT_EQ(RecordCount("SPILL_B"), 0);
    EXPECT_EQ(a.GetCount(), 3u);
    EXPECT_EQ(RecordCount("SPILL_A"), 3);
    EXPECT_EQ(CMessageQueue::m_AllSpilled, 3600u);

    // This queue has no cargo cap set, and that makes the difference: its third message is refused
    // at 6000 as well, but the two already queued stay.
    ASSERT_EQ(add(out, 0), 0);
    ASSERT_EQ(add(out, 1), 0);
    EXPECT_EQ(add(out, 2), STORAGE_RECORDNOTWRITTEN);
    EXPECT_EQ(out.GetCount(), 2u);
    EXPECT_EQ(RecordCount("SPILL_OUT"), 2);

    // Records read away make room again.
    ASSERT_EQ(a.RemoveSequence(0), 0);
    EXPECT_EQ(add(out, 2), 0);
    EXPECT_EQ(CMessageQueue::m_AllSpilled, 6000u);
}

// The disk has a given room above its low-disk threshold: a record, or the
// growth of a stored cargo, that does not fit is refused as a full disk
// (which the user can act on, unlike the queues' own cap) and the stream
// goes; cargo kept in memory needs no room.
TEST(MessageQueueSpillTest, RecordsNeverTakeTheDiskBelowTheLowDiskThreshold)
{
    ASSERT_TRUE(MakeDaemonHome());
    TestMemoryLimit limit(1000);
    // The second value is the room on the disk. It is a fixed figure that earlier records do not
    // use up: 1000 bytes and then 800 are both accepted against it.
    TestSpillLimits limits(CMessageQueue::kDefaultSpillCap, 1000);
    CMessageQueue queue("SPILL_DISK", 0);
    ASSERT_EQ(queue.Open(), 0);
    // Setting a cap makes the queue drop its whole content on a refusal; 16 MB is far above the
    // sizes used here, so the disk room is the limit that is met.
    queue.SetCargoCap(16u * 1024 * 1024);
    CMessage* fits = MakeWhole(1, 1000);
    ASSERT_EQ(queue.AddToQueue(fits), 0);
    CMessage* first = MakePart(2, 0, 3000, 800);
    ASSERT_EQ(queue.AddToQueue(first), 0);
    EXPECT_EQ(RecordCount("SPILL_DISK"), 2);
    // The growth of 1200 is over the room of 1000. The first part passed with its 800 bytes
    // although it announced 3000, so the bytes to be written count, not the announced total.
    CMessage* rest = MakePart(2, 800, 3000, 1200);
    EXPECT_EQ(queue.AddToQueue(rest), STORAGE_DISKFULL);
    ASSERT_NE(rest, nullptr);
    delete rest;
    EXPECT_EQ(queue.GetCount(), 0u);
    EXPECT_EQ(RecordCount("SPILL_DISK"), 0);
    EXPECT_EQ(CMessageQueue::m_AllSpilled, 0u);
    // One byte over the room; the 1000 bytes of the first message just fitted.
    CMessage* whole = MakeWhole(3, 1001);
    EXPECT_EQ(queue.AddToQueue(whole), STORAGE_DISKFULL);
    delete whole;

    // With no room at all a record would be refused, so success here shows that the cargo stayed
    // in memory.
    limits.SetRoom(0);
    CMessageQueue inMemory("SPILL_MEMORY", 5000);
    ASSERT_EQ(inMemory.Open(), 0);
    CMessage* kept = MakeWhole(1, 2000);
    ASSERT_EQ(inMemory.AddToQueue(kept), 0);
    EXPECT_EQ(RecordCount("SPILL_MEMORY"), 0);
}

struct BadPartCase {
    // Becomes part of the test's name and of the store's name, so it must be unique and made of
    // letters, digits and underscores.
    const char* name;
    bool capped;
    // Also gives the queue a budget of 0, since a failing write matters only when the cargo has to
    // go to a record.
    bool failWrite;
    // The queued message first (length 0: none), then the refused part.
    uint32_t queuedSize;
    long queuedLength;
    uint32_t offset;
    uint32_t cargoSize;
    long length;
    DSRESULT expected;
};

class BadPartTest : public testing::TestWithParam<BadPartCase> {};

// A refused part must come back as the same object with its header unchanged, so the caller can
// use it again, and a message queued before must survive the refusal.
TEST_P(BadPartTest, RefusedAndLeftWithTheCaller)
{
    const BadPartCase& c = GetParam();
    ASSERT_TRUE(MakeDaemonHome());
    TestMemoryLimit limit(1000);
    std::string name = std::string("BAD_") + c.name;
    CMessageQueue queue(name.c_str(), c.failWrite ? 0 : 1000);
    FlakyStorage* files = new FlakyStorage();
    ASSERT_EQ(files->Open(name.c_str()), 0);
    queue.SetStorage(new CObjectPersistentStorage(files));
    if (c.capped)
        queue.SetCargoCap(16u * 1024 * 1024);
    if (c.queuedLength > 0) {
        CMessage* queued = MakePart(9, 0, c.queuedSize, c.queuedLength);
        ASSERT_EQ(queue.AddToQueue(queued), 0);
    }
    // Switched on only now, so that the first message could be stored and just the write for the
    // part under test fails.
    files->m_FailWrite = c.failWrite;
    CMessage* part = MakePart(9, c.offset, c.cargoSize, c.length);
    CMessage* original = part;
    EXPECT_EQ(queue.AddToQueue(part), c.expected);
    ASSERT_EQ(part, original);
    EXPECT_EQ(part->GetHeader()->m_CargoOffset, c.offset);
    EXPECT_EQ(part->GetHeader()->m_CurrentCargoSize, static_cast<uint32_t>(c.length));
    delete part;
    if (c.queuedLength > 0) {
        CMessage* queued = nullptr;
        // Loading the cargo also shows that a failed rewrite left the earlier record readable.
        ASSERT_EQ(queue.GetFromQueue(9, &queued, true), 0);
        EXPECT_EQ(queued->GetHeader()->m_CurrentCargoSize, static_cast<uint32_t>(c.queuedLength));
    } else {
        EXPECT_EQ(queue.GetCount(), 0u);
    }
}

// The rows break one rule each. An offset of 100 has no message to continue; a part of 100 exceeds
// its total of 50; 100 queued plus 100 make 200, over the total of 150; a total of 0xFFFFFFFF
// passes the 16 MB cap though only 10 bytes come; a total of 400 contradicts the queued 300. The
// last two fail in writing, once for a new record and once for an existing one.
INSTANTIATE_TEST_SUITE_P(
    Table, BadPartTest,
    testing::Values(BadPartCase{"FirstPartWithOffset", false, false, 0, 0, 100, 300, 100, MESSAGE_CARGOMISMATCH},
                    BadPartCase{"FirstPartBeyondItsTotal", false, false, 0, 0, 0, 50, 100, MESSAGE_CARGOMISMATCH},
                    BadPartCase{"cargo_overrun", false, false, 150, 100, 100, 150, 100, MESSAGE_CARGOMISMATCH},
                    BadPartCase{"HugeTotalOnCappedQueue", true, false, 0, 0, 0, 0xFFFFFFFFu, 10,
                                MESSAGE_CARGOMISMATCH},
                    BadPartCase{"OtherTotal", false, false, 300, 100, 100, 400, 100, MESSAGE_CARGOMISMATCH},
                    BadPartCase{"FailingRecordWrite", false, true, 0, 0, 0, 100, 100, STORAGE_RECORDNOTWRITTEN},
                    BadPartCase{"FailingRewriteOfStoredCargo", false, true, 300, 100, 100, 300, 100,
                                STORAGE_RECORDNOTWRITTEN}),
    [](const testing::TestParamInfo<BadPartCase>& info) { return std::string(info.param.name); });

// What the queues hold in memory is counted from their messages' cargo, not
// from their own bookkeeping: 200 MiB of 64 KiB cargo over eight queues on a
// device of 100 MB never keeps more bytes than the budgets granted.
TEST(MessageQueueMemoryTest, TwoHundredMebibytesStayWithinTheGrantedBudgets)
{
    ASSERT_TRUE(MakeDaemonHome());
    TestMemoryLimit limit(100 * kMB / 20);
    // Memory is the subject here: the records may take what they need.
    TestSpillLimits limits(UINT64_MAX);
    const long kCargo = 64 * 1024;
    const int kQueues = 8;
    const int kPerQueue = 200 * 16 / kQueues;   // 200 MiB in 64 KiB pieces
    std::vector<std::unique_ptr<CMessageQueue>> queues;
    uint64_t granted = 0;
    for (int q = 0; q < kQueues; ++q) {
        // Each queue asks for the full 5 MB, so the first four use up the shared 20 MB and the
        // other four work with a budget of 0, spilling all their cargo.
        queues.emplace_back(new CMessageQueue(("Q_memory_" + std::to_string(q)).c_str(), CMemoryLimit::Get()));
        ASSERT_EQ(queues.back()->Open(), 0);
        granted += queues.back()->GetBudget();
    }
    EXPECT_LE(granted, 4ull * CMemoryLimit::Get());

    uint64_t peak = 0;
    for (int i = 0; i < kPerQueue; ++i) {
        for (int q = 0; q < kQueues; ++q) {
            CMessage* msg = MakeWhole(static_cast<SequenceNum>(i + 1), kCargo);
            ASSERT_EQ(queues[q]->AddToQueue(msg), 0);
        }
        // Measure after every 16 rounds, when each queue has taken in another 1 MiB, and after the
        // last one. Walking all messages in each round would be slow.
        if (i % 16 != 15 && i != kPerQueue - 1)
            continue;
        uint64_t held = 0;
        for (auto& queue : queues) {
            uint64_t inQueue = 0;
            for (uint32_t n = 0; n < queue->GetCount(); ++n) {
                CMessage* msg = nullptr;
                // Load must be false: reading stored cargo back would put into memory the very
                // bytes being measured.
                ASSERT_EQ(queue->GetAt(n, &msg, false), 0);
                inQueue += static_cast<uint64_t>(msg->GetCargo()->GetByteCount());
            }
            // A budget of 5 MB holds at most 80 pieces of 64 KiB, out of the 400 each queue
            // receives.
            EXPECT_LE(inQueue, queue->GetBudget());
            held += inQueue;
        }
        peak = std::max(peak, held);
    }
    EXPECT_LE(peak, granted);
    // Without this the test would also pass if the queues spilled everything.
    EXPECT_GT(peak, 0u) << "cargo within the budgets stays in memory";
    // Spilling moves the cargo but loses no message: all 400 are still queued.
    for (auto& queue : queues)
        EXPECT_EQ(queue->GetCount(), static_cast<uint32_t>(kPerQueue));
}
