#include <gtest/gtest.h>

#include "RefPtr.h"
#include "Vector.h"

namespace {

// Counts live objects so a test sees exactly when one is deleted.
struct Tracked : CReferenceCount {
    Tracked() { ++s_Alive; }
    ~Tracked() override { --s_Alive; }
    static int s_Alive;
};
int Tracked::s_Alive = 0;

// A chain in which each link holds the only reference to the next.
struct Link : Tracked {
    CRefPtr<Link> m_Next;
};

// A destructor that hands itself to a holder and lets it go.
struct SelfReferencing : Tracked {
    ~SelfReferencing() override { CRefPtr<SelfReferencing> self(this); }
};

class ReferenceCountTest : public testing::Test {
protected:
    void SetUp() override { Tracked::s_Alive = 0; }
    void TearDown() override { EXPECT_EQ(Tracked::s_Alive, 0); }
};

TEST_F(ReferenceCountTest, LastHolderDeletes)
{
    Tracked* object = new Tracked();
    EXPECT_EQ(object->GetReferenceCount(), 0);
    {
        CRefPtr<Tracked> first(object);
        EXPECT_EQ(object->GetReferenceCount(), 1);
        CRefPtr<Tracked> second = first;
        EXPECT_EQ(object->GetReferenceCount(), 2);
        second = first;  // already held: unchanged
        second = second.Get();
        EXPECT_EQ(object->GetReferenceCount(), 2);
        second.Release();
        EXPECT_EQ(object->GetReferenceCount(), 1);
        EXPECT_EQ(Tracked::s_Alive, 1);
    }
    EXPECT_EQ(Tracked::s_Alive, 0);
}

TEST_F(ReferenceCountTest, DestructorTakingItsOwnReferenceDeletesOnce)
{
    CRefPtr<SelfReferencing> holder(new SelfReferencing());
    holder.Release();
}

TEST_F(ReferenceCountTest, AssigningALinkKeptAliveOnlyByTheOldObject)
{
    Link* head = new Link();
    head->m_Next = new Link();
    head->m_Next->m_Next = new Link();
    CRefPtr<Link> walker(head);
    walker = walker->m_Next.Get();
    EXPECT_EQ(Tracked::s_Alive, 2);
    walker = walker->m_Next;
    EXPECT_EQ(Tracked::s_Alive, 1);
    EXPECT_EQ(walker->GetReferenceCount(), 1);
}

TEST_F(ReferenceCountTest, VectorHoldsOneReferencePerItem)
{
    CRefPtr<Tracked> a(new Tracked()), b(new Tracked()), c(new Tracked());
    CRefVector<Tracked> vector(0);
    vector.Add(a);
    vector.Add(b);
    vector.Add(a);
    EXPECT_EQ(vector.GetCount(), 3u);
    EXPECT_EQ(a->GetReferenceCount(), 3);

    vector.Remove(a);  // the first occurrence only
    ASSERT_EQ(vector.GetCount(), 2u);
    EXPECT_EQ(a->GetReferenceCount(), 2);
    CRefPtr<Tracked> item;
    vector.GetAt(0, item);
    EXPECT_EQ(item.Get(), b.Get());
    item.Release();

    vector.RemoveAt(7);
    EXPECT_EQ(vector.GetCount(), 2u);
    EXPECT_EQ(vector.GetAt(2, item), SYSTEM_INDEXOUTOFRANGE);
    EXPECT_FALSE(item);
}

TEST_F(ReferenceCountTest, RemoveAtTheFrontKeepsOrderAndCounts)
{
    CRefPtr<Tracked> items[3] = {new Tracked(), new Tracked(), new Tracked()};
    CRefVector<Tracked> vector(0);
    for (auto& item : items)
        vector.Add(item);
    vector.RemoveAt(0);
    ASSERT_EQ(vector.GetCount(), 2u);
    for (uint32_t i = 0; i < 2; ++i) {
        CRefPtr<Tracked> item;
        vector.GetAt(i, item);
        EXPECT_EQ(item.Get(), items[i + 1].Get());
    }
    EXPECT_EQ(items[0]->GetReferenceCount(), 1);
    EXPECT_EQ(items[1]->GetReferenceCount(), 2);
    EXPECT_EQ(items[2]->GetReferenceCount(), 2);
}

TEST_F(ReferenceCountTest, VectorGrowthAndDestructionReleaseEverything)
{
    {
        CRefVector<Tracked> vector(0);
        for (int i = 0; i < 100; ++i)
            vector.Add(new Tracked());
        EXPECT_EQ(Tracked::s_Alive, 100);
        vector.RemoveAt(50);
        EXPECT_EQ(Tracked::s_Alive, 99);
    }
    EXPECT_EQ(Tracked::s_Alive, 0);
}

TEST_F(ReferenceCountTest, AskingAboutAnUnheldObjectLeavesItAlive)
{
    Tracked* loose = new Tracked();
    CRefVector<Tracked> vector(0);
    EXPECT_EQ(vector.Find(loose), -1);
    vector.Remove(loose);
    EXPECT_EQ(Tracked::s_Alive, 1);
    delete loose;
}

TEST(ReferenceCountDeathTest, DecrementingAFreshObjectEndsTheProcess)
{
    Tracked::s_Alive = 0;
    Tracked object;
    EXPECT_DEATH(object.DecrementReferenceCount(),
                 "client_common/Utils/ReferenceCount:25: long int "
                 "CReferenceCount::DecrementReferenceCount\\(\\): Assertion `m_ReferenceCount >= 1' failed");
    Tracked::s_Alive = 0;
}

}  // namespace
