#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>

#include "Cache.h"
#include "LogCapture.h"
#include "Map.h"
#include "Stack.h"
#include "StringPtr.h"

namespace {

std::string Text(const CMGString<char>* string)
{
    if (string == nullptr)
        return "<absent>";
    const char* text = CMGStringPtr<char>(*string).GetPointer();
    return text ? text : "<null>";
}

class ContainersTest : public LoggedTest {};

TEST_F(ContainersTest, VectorGrowsByTheRule)
{
    struct { uint32_t items; uint32_t capacity; } steps[] = {{1, 1}, {2, 11}, {11, 11}, {12, 21}};
    CVector<int> vector;
    uint32_t added = 0;
    for (const auto& step : steps) {
        while (added < step.items)
            vector.Add(static_cast<int>(added++));
        EXPECT_EQ(vector.GetCapacity(), step.capacity) << step.items << " items";
    }
    CVector<int> eleven(11);
    eleven.Reserve(50);
    EXPECT_EQ(eleven.GetCapacity(), 50u);
    for (uint32_t i = 0; i < added; ++i) {
        int item = -1;
        ASSERT_EQ(vector.GetAt(i, item), 0);
        EXPECT_EQ(item, static_cast<int>(i));
    }
}

TEST_F(ContainersTest, VectorIndexPastTheEndIsReportedWithItsPlace)
{
    CVector<int> vector;
    vector.Add(7);
    int item = 42;
    EXPECT_EQ(vector.GetAt(1, item), SYSTEM_INDEXOUTOFRANGE);
    EXPECT_EQ(item, 42);
    ASSERT_EQ(Texts().size(), 1u);
    EXPECT_EQ(Texts()[0],
              "exception thrown: SYSTEM_INDEXOUTOFRANGE exc#(0x00000004) "
              "file(client_common/h/Vector) line#(161)");
    vector.RemoveAt(5);
    EXPECT_EQ(vector.GetCount(), 1u);
}

TEST_F(ContainersTest, VectorThatMayNotGrowRefusesQuietly)
{
    CVector<int> fixed(2, false);
    EXPECT_EQ(fixed.Add(1), 1);
    EXPECT_EQ(fixed.AddChecked(2), 0);
    EXPECT_EQ(fixed.Add(3), 0);
    EXPECT_EQ(fixed.AddChecked(3), SYSTEM_INDEXOUTOFRANGE);
    EXPECT_EQ(fixed.InsertAt(0, 0), 0);
    EXPECT_EQ(fixed.GetCount(), 2u);
    EXPECT_TRUE(Texts().empty());
}

TEST_F(ContainersTest, VectorEditsKeepOrder)
{
    CVector<int> vector;
    for (int i : {1, 2, 4})
        vector.Add(i);
    vector.InsertAt(3, 2);
    vector.InsertAt(0, 0);
    EXPECT_EQ(vector.SetAt(9, 4), 4);
    vector.RemoveItem(2);
    int expected[] = {0, 1, 3, 9};
    ASSERT_EQ(vector.GetCount(), 4u);
    for (uint32_t i = 0; i < 4; ++i) {
        int item;
        vector.GetAt(i, item);
        EXPECT_EQ(item, expected[i]);
    }
}

TEST_F(ContainersTest, DeleteAllFreesTheItems)
{
    CVector<CMGString<char>*> strings;
    strings.Add(new CMGString<char>("a"));
    strings.Add(nullptr);
    strings.Add(new CMGString<char>("b"));
    strings.DeleteAll();
    EXPECT_EQ(strings.GetCount(), 0u);
    CVector<char*> arrays;
    arrays.Add(new char[4]);
    arrays.DeleteAllArrays();
}

TEST_F(ContainersTest, IntegerKeysStaySortedWithTheirValues)
{
    CMap<int32_t, int32_t> map;
    for (int32_t key : {5, 1, 3, -7})
        map.SetAt(key, key * 10);
    int32_t expected[] = {-7, 1, 3, 5};
    ASSERT_EQ(map.GetCount(), 4u);
    for (uint32_t i = 0; i < 4; ++i) {
        int32_t key = 0, value = 0;
        ASSERT_EQ(map.GetAt(i, key, value), 0);
        EXPECT_EQ(key, expected[i]);
        EXPECT_EQ(value, expected[i] * 10);
    }
    int32_t value = 99;
    EXPECT_EQ(map.Lookup(4, value), 8);
    EXPECT_EQ(value, 99);
    EXPECT_EQ(map.Lookup(3, value), 0);
    EXPECT_EQ(value, 30);
    EXPECT_TRUE(Texts().empty());
}

TEST_F(ContainersTest, MapOrderMatchesAnOrderedMap)
{
    std::mt19937 random(12345);
    std::uniform_int_distribution<int32_t> keys(INT32_MIN, INT32_MAX);
    std::map<int32_t, int32_t> reference;
    CMap<int32_t, int32_t> map;
    for (int i = 0; i < 400; ++i) {
        int32_t key = i % 7 == 0 ? i : keys(random);
        reference[key] = i;
        map.SetAt(key, i);
    }
    ASSERT_EQ(map.GetCount(), reference.size());
    uint32_t position = 0;
    for (const auto& entry : reference) {
        int32_t key = 0, value = 0;
        map.GetAt(position++, key, value);
        EXPECT_EQ(key, entry.first);
        EXPECT_EQ(value, entry.second);
    }
}

TEST_F(ContainersTest, CaseInsensitiveKeysReplaceAndHandBackTheOldValue)
{
    CMap<CMGString<char>*, CMGString<char>*, CMapNoCaseStringKeys> headers;
    EXPECT_EQ(headers.SetAt(new CMGString<char>("Content-Type"), new CMGString<char>("text/plain")),
              nullptr);
    // The second key is not stored: the map frees it (ASan shows a leak else).
    CMGString<char>* old =
        headers.SetAt(new CMGString<char>("content-type"), new CMGString<char>("text/html"));
    ASSERT_NE(old, nullptr);
    EXPECT_EQ(Text(old), "text/plain");
    delete old;
    ASSERT_EQ(headers.GetCount(), 1u);
    CMGString<char>* key = nullptr;
    CMGString<char>* value = nullptr;
    headers.GetAt(0, key, value);
    EXPECT_EQ(Text(key), "Content-Type");
    EXPECT_EQ(Text(value), "text/html");

    // Setting the stored value again hands nothing back.
    EXPECT_EQ(headers.SetAt(key, value), nullptr);
    EXPECT_EQ(headers.GetCount(), 1u);
}

TEST_F(ContainersTest, StringKeysSortNullFirstAndLookupClearsTheOut)
{
    CMap<CMGString<char>*, CMGString<char>*> map;
    map.SetAt(new CMGString<char>("b"), new CMGString<char>("2"));
    map.SetAt(new CMGString<char>("B"), new CMGString<char>("3"));
    map.SetAt(nullptr, new CMGString<char>("null"));
    map.SetAt(new CMGString<char>("a"), nullptr);
    const char* order[] = {"<absent>", "B", "a", "b"};
    ASSERT_EQ(map.GetCount(), 4u);
    for (uint32_t i = 0; i < 4; ++i) {
        CMGString<char>* key = nullptr;
        map.GetKeyAt(i, key);
        EXPECT_EQ(Text(key), order[i]);
    }
    CMGString<char> missing("c");
    CMGString<char>* out = reinterpret_cast<CMGString<char>*>(&missing);
    EXPECT_EQ(map.Lookup(&missing, out), 8);
    EXPECT_EQ(out, nullptr);
}

TEST_F(ContainersTest, IdentityKeysKeepEqualTextsApart)
{
    CMap<CMGString<char>*, CMGString<char>*, CMapAddressKeys<CMGString<char>>> terms;
    CMGString<char>* first = new CMGString<char>("id");
    terms.SetAt(first, new CMGString<char>(""));
    terms.SetAt(new CMGString<char>("id"), new CMGString<char>("other"));
    EXPECT_EQ(terms.GetCount(), 2u);
    // Found again only through the very key object.
    CMGString<char>* old = terms.SetAt(first, new CMGString<char>("fetched"));
    EXPECT_EQ(Text(old), "");
    delete old;
    CMGString<char>* value = nullptr;
    EXPECT_EQ(terms.Lookup(first, value), 0);
    EXPECT_EQ(Text(value), "fetched");
}

TEST_F(ContainersTest, MapPositionsPastTheEndAreReported)
{
    CMap<int32_t, CMGString<char>*> map;
    map.SetAt(1, new CMGString<char>("one"));
    int32_t key = 5;
    CMGString<char>* value = nullptr;
    EXPECT_EQ(map.GetKeyAt(1, key), SYSTEM_INDEXOUTOFRANGE);
    EXPECT_EQ(map.GetValueAt(1, value), SYSTEM_INDEXOUTOFRANGE);
    EXPECT_EQ(key, 5);
    ASSERT_EQ(Texts().size(), 2u);
    EXPECT_NE(Texts()[0].find("file(client_common/h/Map) line#(119)"), std::string::npos);
    EXPECT_NE(Texts()[1].find("file(client_common/h/Map) line#(110)"), std::string::npos);

    EXPECT_EQ(map.GetAt(1, key, value), 0);
    EXPECT_EQ(key, 0);
    EXPECT_EQ(value, nullptr);

    EXPECT_EQ(map.RemoveAt(0, key, value), 0);
    EXPECT_EQ(map.GetCount(), 0u);
    EXPECT_EQ(key, 1);
    EXPECT_EQ(Text(value), "one");
    delete value;
}

TEST_F(ContainersTest, BorrowedValuesAreNotFreed)
{
    int target = 0;
    {
        CMap<int32_t, void*> requests;
        requests.SetAt(1, &target);
    }
    CMap<int32_t, CMGString<char>> names;
    names.SetAt(2, CMGString<char>("two"));
    CMGString<char> name;
    EXPECT_EQ(names.Lookup(2, name), 0);
    EXPECT_EQ(Text(&name), "two");
}

TEST_F(ContainersTest, EmptyStackPops)
{
    CStack<int> stack;
    int top = 3;
    EXPECT_EQ(stack.Pop(&top), SYSTEM_STACKEMPTY);
    EXPECT_EQ(top, 3);
    EXPECT_EQ(stack.Pop(), 0);
    ASSERT_EQ(Texts().size(), 1u);
    EXPECT_EQ(Texts()[0],
              "exception thrown: SYSTEM_STACKEMPTY exc#(0x00000006) "
              "file(client_common/h/Stack) line#(50)");

    stack.Push(1);
    stack.Push(2);
    EXPECT_EQ(stack.Pop(&top), 0);
    EXPECT_EQ(top, 2);
    EXPECT_EQ(stack.Pop(), 0);
    EXPECT_TRUE(stack.IsEmpty());
}

struct Entry : CReferenceCount, CCacheable {
    Entry(unsigned long key) : m_Key(key) {}
    int Compare(unsigned long key) override { return key == m_Key ? 0 : 1; }
    unsigned long m_Key;
};

TEST_F(ContainersTest, CacheReleasesOnlyTheFirstMatch)
{
    CCache<Entry> cache(0);
    CRefPtr<Entry> first(new Entry(7)), other(new Entry(3)), second(new Entry(7));
    cache.Add(first);
    cache.Add(other);
    cache.Add(second);

    CRefPtr<Entry> found;
    EXPECT_EQ(cache.FindElement(7, found), 0);
    EXPECT_EQ(found.Get(), first.Get());
    EXPECT_EQ(cache.GetCount(), 3u);

    CRefPtr<Entry> released;
    EXPECT_EQ(cache.ReleaseElement(7, released), 0);
    EXPECT_EQ(released.Get(), first.Get());
    ASSERT_EQ(cache.GetCount(), 2u);
    EXPECT_EQ(cache.Find(second), 1);

    CRefPtr<Entry> none;
    EXPECT_EQ(cache.ReleaseElement(99, none), 0);
    EXPECT_FALSE(none);
    EXPECT_EQ(cache.GetCount(), 2u);
}

TEST(ContainersDeathTest, CacheLookupIntoAHeldPointerEndsTheProcess)
{
    CCache<Entry> cache(0);
    CRefPtr<Entry> element(new Entry(1));
    EXPECT_DEATH(cache.FindElement(1, element),
                 "client_common/h/Cache:44: .*Assertion `element.operator->\\(\\) == __null' failed");
}

}  // namespace
