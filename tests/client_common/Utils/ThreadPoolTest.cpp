// The cooperative work scheduler.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "ThreadPool.h"

namespace {

int g_Deleted = 0;

class Worker : public CQXMThreadWorker {
public:
    explicit Worker(std::vector<uint8_t> flags) : m_Flags(std::move(flags)) {}
    ~Worker() override { ++g_Deleted; }
    void DoWork(uint8_t* flag) override
    {
        m_Calls.push_back(static_cast<int>(flag - m_Flags.data()));
        if (m_OnWork)
            m_OnWork(flag);
    }
    void Update(CObservable*, unsigned long, observer_identity, unsigned long) override {}

    std::vector<uint8_t> m_Flags;
    std::vector<int> m_Calls;
    std::function<void(uint8_t*)> m_OnWork;
};

class ThreadPoolTest : public testing::Test {
protected:
    void SetUp() override
    {
        g_Deleted = 0;
        ASSERT_EQ(CQXMSingleThreadPool::Create(), 0);
        m_Pool = CQXMProcess::GetThreadPool();
        ASSERT_NE(m_Pool, nullptr);
    }
    void TearDown() override
    {
        CQXMProcess::DeleteThreadPool();
        EXPECT_EQ(CQXMProcess::GetThreadPool(), nullptr);
    }
    CRefPtr<Worker> Queue(std::vector<uint8_t> flags)
    {
        CRefPtr<Worker> worker(new Worker(std::move(flags)));
        m_Pool->QueueWork(worker.Get(), worker->m_Flags.data(),
                          static_cast<uint32_t>(worker->m_Flags.size()));
        return worker;
    }

    CQXMSingleThreadPool* m_Pool = nullptr;
};

TEST_F(ThreadPoolTest, CallsEachWorkerOnceForItsFirstSetFlag)
{
    CRefPtr<Worker> third = Queue({0, 0, 1});
    CRefPtr<Worker> none = Queue({0, 0, 0});
    CRefPtr<Worker> empty = Queue({});
    CRefPtr<Worker> both = Queue({1, 1});
    EXPECT_EQ(third->GetPool(), m_Pool);

    EXPECT_TRUE(m_Pool->RunPending());
    EXPECT_EQ(third->m_Calls, std::vector<int>({2}));
    EXPECT_TRUE(none->m_Calls.empty());
    EXPECT_TRUE(empty->m_Calls.empty());
    EXPECT_EQ(both->m_Calls, std::vector<int>({0}));

    // A byte left set brings the worker back; a cleared one does not.
    both->m_Flags[0] = 0;
    third->m_Flags[2] = 0;
    EXPECT_TRUE(m_Pool->RunPending());
    EXPECT_EQ(both->m_Calls, std::vector<int>({0, 1}));
    both->m_Flags[1] = 0;
    EXPECT_FALSE(m_Pool->RunPending());
}

TEST_F(ThreadPoolTest, RemovedWorkerIsNotCalledAndIsReleased)
{
    Worker* worker = Queue({1}).Get();  // the scheduler holds the only reference
    EXPECT_EQ(g_Deleted, 0);
    CRefPtr<Worker> held(worker);
    EXPECT_EQ(m_Pool->RemoveWork(worker), 0);
    EXPECT_EQ(worker->GetPool(), nullptr);
    EXPECT_FALSE(m_Pool->RunPending());
    EXPECT_TRUE(worker->m_Calls.empty());
    held.Release();
    EXPECT_EQ(g_Deleted, 1);
    CRefPtr<Worker> never(new Worker({}));
    EXPECT_EQ(m_Pool->RemoveWork(never.Get()), 0);  // never queued: nothing
    EXPECT_EQ(never->GetReferenceCount(), 1);
}

TEST_F(ThreadPoolTest, WorkersMayQueueAndRemoveDuringAPass)
{
    CRefPtr<Worker> first = Queue({1});
    CRefPtr<Worker> second = Queue({1});
    CRefPtr<Worker> third = Queue({1});
    CRefPtr<Worker> added;
    // The first takes the second off and queues a new one; the second then
    // removed releases its last reference and goes at once.
    first->m_OnWork = [&](uint8_t*) {
        m_Pool->RemoveWork(second.Get());
        second.Release();
        added = Queue({1});
    };
    // The third removes itself while it runs.
    third->m_OnWork = [&](uint8_t*) { m_Pool->RemoveWork(third.Get()); };

    EXPECT_TRUE(m_Pool->RunPending());
    EXPECT_EQ(g_Deleted, 1);
    EXPECT_EQ(first->m_Calls.size(), 1u);
    EXPECT_EQ(third->m_Calls.size(), 1u);
    EXPECT_TRUE(added->m_Calls.empty());  // queued during the pass: next pass
    EXPECT_EQ(m_Pool->GetEntryCount(), 2u);

    first->m_OnWork = nullptr;
    EXPECT_TRUE(m_Pool->RunPending());
    EXPECT_EQ(first->m_Calls.size(), 2u);
    EXPECT_EQ(added->m_Calls.size(), 1u);
    EXPECT_EQ(third->m_Calls.size(), 1u);
}

TEST_F(ThreadPoolTest, AWorkerQueuedTwiceRunsPerEntryAndDestroyingThePoolFreesWorkers)
{
    Worker* twice = new Worker({1});
    m_Pool->QueueWork(twice, twice->m_Flags.data(), 1);
    m_Pool->QueueWork(twice, twice->m_Flags.data(), 1);
    m_Pool->RunPending();
    EXPECT_EQ(twice->m_Calls.size(), 2u);
    CRefPtr<Worker> outliving = Queue({1});
    CQXMProcess::DeleteThreadPool();
    EXPECT_EQ(g_Deleted, 1);
    EXPECT_EQ(outliving->GetPool(), nullptr);
    ASSERT_EQ(CQXMSingleThreadPool::Create(), 0);
}

}  // namespace
