#include "PersistentObject.h"

#include <gtest/gtest.h>

#include "StoreFixture.h"

namespace {

TEST(PersistentObjectTest, NewObjectHasNoIdAndIsModified)
{
    CNote note;
    EXPECT_EQ(note.GetPersistentID(), nullptr);
    EXPECT_TRUE(note.IsModified());
    CMGString<char>* key = reinterpret_cast<CMGString<char>*>(1);
    note.GetIndexKey(&key);
    EXPECT_EQ(key, nullptr);
}

TEST(PersistentObjectTest, SettersMarkOnlyRealChanges)
{
    CNote note(5, nullptr);
    note.SetModified(false);
    note.SetNumber(5);
    note.SetFlag(0);
    note.SetText(nullptr);
    EXPECT_FALSE(note.IsModified());
    note.SetNumber(6);
    EXPECT_TRUE(note.IsModified());
    EXPECT_EQ(note.m_Number, 6);

    note.SetModified(false);
    note.SetFlag(200);
    EXPECT_TRUE(note.IsModified());

    note.SetModified(false);
    note.SetText(new CMGString<char>("draft"));
    EXPECT_TRUE(note.IsModified());
    note.SetModified(false);
    // An equal text is taken and deleted (the leak checker sees it otherwise).
    note.SetText(new CMGString<char>("draft"));
    EXPECT_FALSE(note.IsModified());
    note.SetText(nullptr);
    EXPECT_TRUE(note.IsModified());
    EXPECT_EQ(note.m_Text, nullptr);
}

TEST(PersistentObjectTest, IdIsCopiedOrAdopted)
{
    CNote note;
    CMGString<char> id("abc123");
    note.SetPersistentID(&id);
    ASSERT_NE(note.GetPersistentID(), nullptr);
    EXPECT_NE(note.GetPersistentID(), &id);
    EXPECT_EQ(note.ID(), "abc123");
    CMGString<char>* owned = new CMGString<char>("xyz789");
    note.AdoptPersistentID(owned);
    EXPECT_EQ(note.GetPersistentID(), owned);
    note.SetPersistentID(note.GetPersistentID());  // a copy of itself
    EXPECT_EQ(note.ID(), "xyz789");
    note.SetPersistentID(nullptr);
    EXPECT_EQ(note.GetPersistentID(), nullptr);
}

}  // namespace
