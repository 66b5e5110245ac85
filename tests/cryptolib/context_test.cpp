// The global context: creating and destroying it, finding the callbacks
// that serve a delegating context, and the objects made through it.
#include "CryptoTestContext.h"

#include "common/husw_mem.h"
#include "common/object.h"

#include <wrx57/wrx57_context.h>

#include <algorithm>
#include <cstring>

namespace {

TEST(CryptoContextCreateTest, RefusesAnyMissingCallbackAndAllocatesNothing)
{
    using A = CountingAllocator;
    struct Case {
        const char* missing;
        CryptoAllocFn alloc;
        CryptoFreeFn free;
        CryptoCopyFn copy;
        CryptoCompareFn compare;
        CryptoFillFn fill;
        CryptoTimeFn time;
    };
    const Case cases[] = {
        {"allocate", nullptr, A::Free, A::Copy, A::Compare, A::Fill, A::Time},
        {"free", A::Alloc, nullptr, A::Copy, A::Compare, A::Fill, A::Time},
        {"copy", A::Alloc, A::Free, nullptr, A::Compare, A::Fill, A::Time},
        {"compare", A::Alloc, A::Free, A::Copy, nullptr, A::Fill, A::Time},
        {"fill", A::Alloc, A::Free, A::Copy, A::Compare, nullptr, A::Time},
        {"time", A::Alloc, A::Free, A::Copy, A::Compare, A::Fill, nullptr},
    };
    CountingAllocator allocator;
    for (const Case& c : cases) {
        CryptoGlobalContext* out = reinterpret_cast<CryptoGlobalContext*>(&allocator);
        EXPECT_EQ(CryptoContextCreate(c.alloc, c.free, c.copy, c.compare, c.fill, c.time, &allocator, &out),
                  WRX57_E_NULL_POINTER)
            << c.missing;
        EXPECT_EQ(out, nullptr) << c.missing;
    }
    EXPECT_EQ(CryptoContextCreate(A::Alloc, A::Free, A::Copy, A::Compare, A::Fill, A::Time, &allocator, nullptr),
              WRX57_E_NULL_GLOBAL_CONTEXT_PTR);
    EXPECT_EQ(allocator.Allocations(), 0u);
}

TEST(CryptoContextCreateTest, OutOfMemoryLeavesNoContext)
{
    CountingAllocator allocator;
    CryptoGlobalContext* ctx = nullptr;
    const CryptoStatus status = RunOutOfMemorySweep(
        allocator, [&] { return allocator.CreateContext(&ctx); },
        [&] { EXPECT_EQ(ctx, nullptr); });
    ASSERT_EQ(status, WRX57_OK);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(ctx->delegation, 0u);
    EXPECT_EQ(ctx->userData, &allocator);
    EXPECT_EQ(ctx->allocFn, &CountingAllocator::Alloc);
    EXPECT_EQ(ctx->compareFn, &CountingAllocator::Compare);
    EXPECT_EQ(ctx->copyFn, &CountingAllocator::Copy);
    // Fresh blocks are garbage-filled by the allocator: every slot must
    // still read empty.
    const unsigned char* slots = reinterpret_cast<const unsigned char*>(&ctx->providers);
    EXPECT_EQ(std::count(slots, slots + sizeof(ctx->providers), 0), static_cast<long>(sizeof(ctx->providers)));
    EXPECT_EQ(CryptoContextDestroy(&ctx), WRX57_OK);
    allocator.ExpectNoLiveBlocks();
}

int g_cleanups;
CryptoGlobalContext* g_cleanedContext;

void CountCleanup(CryptoGlobalContext* ctx)
{
    g_cleanups++;
    g_cleanedContext = ctx;
}

TEST(CryptoContextDestroyTest, RunsTheCleanupOnceClearsFreesAndNulls)
{
    CountingAllocator allocator;
    CryptoGlobalContext* ctx = nullptr;
    ASSERT_EQ(allocator.CreateContext(&ctx), WRX57_OK);
    CryptoGlobalContext* const created = ctx;
    ctx->cleanupFn = CountCleanup;
    g_cleanups = 0;

    EXPECT_EQ(CryptoContextDestroy(&ctx), WRX57_OK);  // the allocator checks the block was cleared
    EXPECT_EQ(ctx, nullptr);
    EXPECT_EQ(g_cleanups, 1);
    EXPECT_EQ(g_cleanedContext, created);
    EXPECT_EQ(allocator.LiveBlocks(), 0u);

    EXPECT_EQ(CryptoContextDestroy(&ctx), WRX57_E_NULL_GLOBAL_CONTEXT);
    EXPECT_EQ(CryptoContextDestroy(nullptr), WRX57_E_NULL_GLOBAL_CONTEXT_PTR);
    EXPECT_EQ(g_cleanups, 1);
    EXPECT_EQ(allocator.Frees(), 1u);
}

// parent: the fixture's context. child delegates to parent, grandchild to
// child, greatGrandchild to grandchild; delegating contexts carry no
// callbacks of their own.
class DelegationTest : public CryptoContextTest {
protected:
    void SetUp() override
    {
        CryptoContextTest::SetUp();
        Delegate(&child_, ctx());
        Delegate(&grandchild_, &child_);
        Delegate(&greatGrandchild_, &grandchild_);
    }

    static void Delegate(CryptoGlobalContext* c, CryptoGlobalContext* parent)
    {
        memset(c, 0, sizeof(*c));
        c->delegation = 1;
        c->userData = parent;
    }

    CryptoGlobalContext child_;
    CryptoGlobalContext grandchild_;
    CryptoGlobalContext greatGrandchild_;
};

TEST_F(DelegationTest, CallsArriveAtTheParentWithItsUserData)
{
    using Malloc = void* (*)(size_t, CryptoGlobalContext*);
    using Free = void (*)(void*, CryptoGlobalContext*);
    struct Case {
        const char* what;
        Malloc malloc;
        Free free;
        CryptoGlobalContext* through;
        bool served;  // by the parent's callbacks
    };
    const Case cases[] = {
        {"husw_ on the parent", husw_malloc, husw_free, ctx(), true},
        {"husw_ one link", husw_malloc, husw_free, &child_, true},
        {"husw_ two links", husw_malloc, husw_free, &grandchild_, true},
        {"husw_ three links", husw_malloc, husw_free, &greatGrandchild_, false},
        {"wx_ on the parent", wx_malloc, wx_free, ctx(), true},
        {"wx_ one link", wx_malloc, wx_free, &child_, true},
        {"wx_ two links", wx_malloc, wx_free, &grandchild_, false},
    };
    for (const Case& c : cases) {
        const size_t before = allocator().Allocations();
        void* block = c.malloc(24, c.through);
        if (!c.served) {
            // The context that would serve has no callbacks: a clean failure.
            EXPECT_EQ(block, nullptr) << c.what;
            EXPECT_EQ(allocator().Allocations(), before) << c.what;
            continue;
        }
        ASSERT_NE(block, nullptr) << c.what;
        // The allocator's callbacks take their user data as the allocator
        // itself: any other user data would not find the block.
        EXPECT_EQ(allocator().Allocations(), before + 1) << c.what;
        EXPECT_EQ(allocator().LastAllocContext(), c.through) << c.what;
        memset(block, 0, 24);
        c.free(block, c.through);
        EXPECT_EQ(allocator().LastFreeContext(), c.through) << c.what;
    }
    EXPECT_EQ(allocator().LiveBlocks(), 1u);  // the context itself
}

TEST_F(DelegationTest, ByteOperationsUseTheParentCallbacks)
{
    const size_t copies = allocator().Copies();
    const size_t compares = allocator().Compares();
    const size_t fills = allocator().Fills();
    unsigned char a[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    unsigned char b[8] = {};
    husw_memcpy(b, a, sizeof(a), &grandchild_);
    EXPECT_EQ(allocator().Copies(), copies + 1);
    EXPECT_EQ(memcmp(a, b, sizeof(a)), 0);
    EXPECT_EQ(wx_memcmp(a, b, sizeof(a), &child_), 0);
    EXPECT_EQ(allocator().Compares(), compares + 1);
    wx_memset(b, 0x5C, sizeof(b), &child_);
    EXPECT_EQ(allocator().Fills(), fills + 1);
    EXPECT_EQ(b[0], 0x5C);
    EXPECT_EQ(b[7], 0x5C);
}

// A context that names no parent or lacks callbacks must not crash the
// library or leave bytes unwritten.
TEST(MisbuiltContextTest, FailsAllocationCleanlyAndStillMovesBytes)
{
    CryptoGlobalContext orphan;
    memset(&orphan, 0, sizeof(orphan));
    orphan.delegation = 1;
    CryptoGlobalContext bare;
    memset(&bare, 0, sizeof(bare));

    for (CryptoGlobalContext* c : {&orphan, &bare, static_cast<CryptoGlobalContext*>(nullptr)}) {
        EXPECT_EQ(husw_malloc(16, c), nullptr);
        EXPECT_EQ(wx_malloc(16, c), nullptr);
        unsigned char a[5] = {9, 8, 7, 6, 5};
        unsigned char b[5] = {};
        husw_free(b, c);
        husw_memcpy(b, a, sizeof(a), c);
        EXPECT_EQ(memcmp(a, b, sizeof(a)), 0);
        EXPECT_EQ(husw_memcmp(a, b, sizeof(a), c), 0);
        wx_memset(b, 0, sizeof(b), c);
        EXPECT_EQ(b[4], 0);
        EXPECT_NE(wx_memcmp(a, b, sizeof(a), c), 0);
    }
}

struct TestObject {
    uint32_t tag;
    uint8_t secret[29];
};

using ObjectTest = CryptoContextTest;

TEST_F(ObjectTest, NewObjectsAreTaggedAndZeroedAndDeletedClean)
{
    TestObject* obj = nullptr;
    ASSERT_EQ(RunOutOfMemorySweep([&] {
                  obj = ihusw_New<TestObject>(WRX57_TAG_AES_KEY_BOTH, ctx());
                  return obj != nullptr ? WRX57_OK : WRX57_E_OUT_OF_MEMORY;
              }),
              WRX57_OK);
    EXPECT_EQ(obj->tag, WRX57_TAG_AES_KEY_BOTH);
    for (uint8_t byte : obj->secret)
        EXPECT_EQ(byte, 0);
    EXPECT_EQ(hu_KeyTag(reinterpret_cast<CryptoKey>(obj)), WRX57_TAG_AES_KEY_BOTH);
    EXPECT_EQ(hu_ParamsTag(reinterpret_cast<CryptoParams>(obj)), WRX57_TAG_AES_KEY_BOTH);
    EXPECT_EQ(hu_ContextTag(reinterpret_cast<CryptoAlgContext>(obj)), WRX57_TAG_AES_KEY_BOTH);

    memset(obj->secret, 0x77, sizeof(obj->secret));
    ihusw_Delete(&obj, ctx());  // the allocator fails the test if any byte stays
    EXPECT_EQ(obj, nullptr);
    ihusw_Delete(&obj, ctx());
    EXPECT_EQ(allocator().LiveBlocks(), 1u);
}

TEST(ObjectTagTest, NullHandleHasTagZero)
{
    EXPECT_EQ(hu_ParamsTag(nullptr), 0u);
    EXPECT_EQ(hu_KeyTag(nullptr), 0u);
    EXPECT_EQ(hu_ContextTag(nullptr), 0u);
}

}  // namespace
