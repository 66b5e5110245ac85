/*
 * Checks how objects become records in the store "notes", and how they are read back, found,
 * iterated and deleted through the object layer over the file store. The fixture creates the store
 * before a test and destroys it afterwards, while tests reach past it to the raw files to see
 * exact bytes or to damage them. An object receives its id from its first Write, and later Write,
 * Read and Delete calls act on that id. Child processes stand in for earlier runs, killed writers
 * or a process out of descriptors, and the parent then examines the directory they shared.
 */
#include "ObjectPersistentStorage.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <vector>

#include "ChildProcess.h"
#include "KillPoint.h"
#include "LinuxFileStorage.h"
#include "PersistentObjectIterator.h"
#include "PersistentStorageFactory.h"
#include "ReplacementFile.h"
#include "StoreFixture.h"

namespace {

class ObjectStorageTest : public StoreTest {
protected:
    // The base runs first to prepare the place where stores live; creating the store before that
    // would use whatever was there.
    void SetUp() override
    {
        StoreTest::SetUp();
        ASSERT_EQ(CPersistentStorageFactory::Create("notes", &m_Store, 1), 0);
        ASSERT_NE(m_Store, nullptr);
    }
    void TearDown() override
    {
        CPersistentStorageFactory::Destroy(&m_Store);
        EXPECT_EQ(m_Store, nullptr);
    }

    // Meaningful only after a Write or a Read has given the note its id.
    std::string Path(const CNote& note) const { return StoreDirectory("notes") + "/" + note.ID(); }

    // Writes a note and answers its id.
    std::string Store(int32_t number, const char* text)
    {
        CNote note(number, text);
        EXPECT_EQ(m_Store->Write(note, nullptr), 0);
        return note.ID();
    }

    CObjectPersistentStorage* m_Store = nullptr;
};

// Match callback for Find. The casts are unchecked, so it may be used only on stores whose objects
// are CNote.
bool SameNumber(CPersistentObject* prototype, CPersistentObject* candidate)
{
    return static_cast<CNote*>(prototype)->m_Number == static_cast<CNote*>(candidate)->m_Number;
}

TEST_F(ObjectStorageTest, RecordIsFormatByteThenTheObjectsBytes)
{
    // Four different bytes make the order visible: a little-endian number would begin with 04.
    CNote note(0x01020304, "hi");
    note.m_Bytes = new CByteArray(reinterpret_cast<unsigned char*>(const_cast<char*>("\xAA")), 1, true);
    ASSERT_EQ(m_Store->Write(note, nullptr), 0);
    ASSERT_EQ(note.ID().size(), 6u);
    EXPECT_EQ(Files("notes"), std::set<std::string>{note.ID()});
    // One format byte, four for the number with the high byte first, a two-byte length and "hi",
    // then a four-byte length and AA: 1 + 4 + 2 + 2 + 4 + 1 = 14. The explicit size is needed
    // because the data contains zero bytes.
    const std::string expected("\x06\x01\x02\x03\x04\x00\x02hi\x00\x00\x00\x01\xAA", 14);
    EXPECT_EQ(ReadFileText(Path(note)), expected);

    // Writing again replaces the same file.
    std::string id = note.ID();
    // The note still has its id, so the next Write replaces that record instead of adding one.
    note.m_Number = 7;
    delete note.m_Text;
    note.m_Text = nullptr;
    ASSERT_EQ(m_Store->Write(note, nullptr), 0);
    EXPECT_EQ(note.ID(), id);
    // A null text is stored as length zero with no bytes after it: 1 + 4 + 2 + 4 + 1 = 12. Being
    // two bytes shorter, it also shows that the old tail is gone.
    EXPECT_EQ(ReadFileText(Path(note)), std::string("\x06\x00\x00\x00\x07\x00\x00\x00\x00\x00\x01\xAA", 12));
    EXPECT_EQ(Files("notes"), std::set<std::string>{id});
}

// Another process (a restart of the daemon) reads what this one wrote.
TEST_F(ObjectStorageTest, RecordsOutliveTheProcess)
{
    // The writer leaves with _exit, so nothing kept in memory can help the parent, which has only
    // the files to read.
    int status = ExitStatusOf([] {
        CObjectPersistentStorage* store = nullptr;
        if (CPersistentStorageFactory::Create("notes", &store, 1) != 0)
            _exit(3);
        for (int i = 1; i <= 3; ++i) {
            CNote note(i, ("note " + std::to_string(i)).c_str());
            if (store->Write(note, nullptr) != 0)
                _exit(4);
        }
        CPersistentStorageFactory::Destroy(&store);
        _exit(0);
    });
    ASSERT_EQ(status, 0);

    CVector<CPersistentObject*> notes;
    CNote prototype;
    ASSERT_EQ(m_Store->ReadAll(&notes, prototype), 0);
    // Keyed by number because no order of ReadAll is relied on.
    std::map<int32_t, std::string> read;
    for (uint32_t i = 0; i < notes.GetCount(); ++i) {
        CPersistentObject* object = nullptr;
        notes.GetAt(i, object);
        // The cast relies on ReadAll making objects of the prototype's type.
        auto* note = static_cast<CNote*>(object);
        read[note->m_Number] = note->Text();
        EXPECT_EQ(note->ID().size(), 6u);
    }
    notes.DeleteAll();
    EXPECT_EQ(read, (std::map<int32_t, std::string>{{1, "note 1"}, {2, "note 2"}, {3, "note 3"}}));
}

// Damaged files give an error, never a crash; the record is deleted so the
// next start does not meet it again.
TEST_F(ObjectStorageTest, DamagedRecordsFailAndAreDeleted)
{
    // The lengths are wrong in different ways: FFFF claims 65535 characters where two follow,
    // 7FFFFFFF claims 2147483647 bytes where two follow, and FFFFFFF0 is -16 as a signed number.
    // The last case has a well-formed body, so only its format byte can be at fault. "ab" is a
    // separate literal because a and b are hex digits and would otherwise be taken into the \xFF
    // escape.
    struct { const char* what; std::string bytes; } cases[] = {
        {"empty file", ""},
        {"format byte only", "\x06"},
        {"cut in the number", std::string("\x06\x00\x00", 3)},
        {"string longer than the record", std::string("\x06\x00\x00\x00\x01\xFF\xFF" "ab", 9)},
        {"byte array longer than the record", std::string("\x06\x00\x00\x00\x01\x00\x00\x7F\xFF\xFF\xFFxy", 13)},
        {"negative byte array length", std::string("\x06\x00\x00\x00\x01\x00\x00\xFF\xFF\xFF\xF0", 11)},
        {"unknown format", std::string("\x09\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00", 11)},
    };
    for (const auto& c : cases) {
        // A good record is written first to obtain a real id; its file is then overwritten behind
        // the store's back.
        std::string id = Store(1, "whole");
        WriteFileText(StoreDirectory("notes") + "/" + id, c.bytes);
        CNote note;
        CMGString<char> key(id.c_str());
        EXPECT_NE(m_Store->Read(&key, note), 0) << c.what;
        // After a failed read the note must not keep the id, because the record it names has been
        // deleted.
        EXPECT_EQ(note.GetPersistentID(), nullptr) << c.what;
        EXPECT_TRUE(Files("notes").empty()) << c.what;
    }
    CNote missing;
    CMGString<char> nowhere("nosuch");
    EXPECT_NE(m_Store->Read(&nowhere, missing), 0);
    // A note that was never written or read has no id, so there is no record to look for.
    CNote noID;
    EXPECT_NE(m_Store->Read(noID), 0);
}

// A record that is whole but cannot be opened now stays; only a record whose
// bytes are bad goes.
TEST_F(ObjectStorageTest, RecordThatCannotBeOpenedNowIsKept)
{
    std::string id = Store(5, "whole");
    int status = ExitStatusOf([&] {
        // The descriptor table is full: the open fails with EMFILE.
        std::vector<int> held;
        // Copies descriptor 0 until dup fails, which leaves no free slot. This is done in a child
        // so that the test process keeps its own descriptors.
        for (int fd; (fd = dup(0)) >= 0;)
            held.push_back(fd);
        CNote note;
        CMGString<char> key(id.c_str());
        DSRESULT result = m_Store->Read(&key, note);
        for (int fd : held)
            close(fd);
        // The id must stay on the note here, unlike after damage, so that the caller can try the
        // same record again later.
        _exit(result == STORAGE_RECORDCANNOTOPEN && note.ID() == id ? 0 : 3);
    });
    EXPECT_EQ(status, 0);
    CNote note;
    CMGString<char> key(id.c_str());
    // The parent has free descriptors, so the same read now succeeds and proves that the file was
    // left alone.
    ASSERT_EQ(m_Store->Read(&key, note), 0);
    EXPECT_EQ(note.Text(), "whole");
}

// What a writer killed at each step of a write leaves: the records as they
// were, nothing that lists as a record, and leftovers swept at the next open.
// A scratch store takes no sync, but still replaces a record by renaming.
struct KilledWrite {
    const char* name;
    bool rewrite;     // else a new record
    // The system call at which the writer is killed, which decides how far the write has come.
    KillCall call;
    bool scratch = false;
};

void PrintTo(const KilledWrite& write, std::ostream* out)
{
    *out << write.name << "/" << KillCallName(write.call);
}

// ObjectStorageTest is not parameterized itself, so the parameter comes from the second base.
class KilledWriteTest : public ObjectStorageTest, public testing::WithParamInterface<KilledWrite> {};

TEST_P(KilledWriteTest, LeavesTheOldRecordsAndNoKey)
{
    std::map<std::string, int32_t> before;
    for (int32_t i = 1; i <= 3; ++i)
        before[Store(i, "old")] = i;
    // The lowest id in the map. A rewrite case targets this record, whose text must still be "old"
    // after the kill.
    const std::string rewritten = before.begin()->first;

    int status = ExitStatusOf([&] {
        CNote note(99, "new");
        // An id set before Write makes it a replacement; without one, the write would add a new
        // record.
        if (GetParam().rewrite)
            note.SetPersistentID(new CMGString<char>(rewritten.c_str()));
        // Built and opened in all cases, before the kill point is armed, so that preparing the
        // store cannot set it off.
        std::unique_ptr<CLinuxFileStorage> scratch(
            new CLinuxFileStorage(CLinuxFileStorage::Durability::Scratch));
        if (scratch->Open("notes") != 0)
            _exit(8);
        CObjectPersistentStorage scratchStore(scratch.release());
        // Armed last, so the kill falls inside the Write on the next line.
        ArmKillPoint(GetParam().call);
        (GetParam().scratch ? &scratchStore : m_Store)->Write(note, nullptr);
        // Reached only if the kill point was not met. The parent would then see 7 instead of -1.
        _exit(7);
    });
    ASSERT_EQ(status, -1) << "the writer was not killed";

    std::set<std::string> records;
    size_t leftovers = 0;
    for (const std::string& name : Files("notes")) {
        if (CReplacementFile::IsTemporaryName(name.c_str()))
            ++leftovers;
        else
            records.insert(name);
    }
    // Exactly one temporary file proves that the writer died after creating it and before it
    // became a record; zero would mean the kill missed the write.
    EXPECT_EQ(leftovers, 1u);
    std::set<std::string> ids;
    for (const auto& record : before)
        ids.insert(record.first);
    EXPECT_EQ(records, ids);

    // A restart opens the store: every old record reads, once, unchanged.
    CObjectPersistentStorage* reopened = nullptr;
    ASSERT_EQ(CPersistentStorageFactory::Create("notes", &reopened, 1), 0);
    // Opening through the factory has already removed the temporary file, before any record is
    // read.
    EXPECT_EQ(Files("notes"), ids);
    CVector<CPersistentObject*> notes;
    CNote prototype;
    EXPECT_EQ(reopened->ReadAll(&notes, prototype), 0);
    std::map<std::string, int32_t> read;
    for (uint32_t i = 0; i < notes.GetCount(); ++i) {
        CPersistentObject* object = nullptr;
        notes.GetAt(i, object);
        auto* note = static_cast<CNote*>(object);
        EXPECT_EQ(note->Text(), "old");
        read[note->ID()] = note->m_Number;
    }
    notes.DeleteAll();
    CPersistentStorageFactory::Destroy(&reopened);
    EXPECT_EQ(read, before);

    // A further check on a live scratch store: its write must complete without a sync, which the
    // killed writer could not show.
    if (GetParam().scratch) {
        CLinuxFileStorage* files = new CLinuxFileStorage(CLinuxFileStorage::Durability::Scratch);
        ASSERT_EQ(files->Open("notes"), 0);
        CObjectPersistentStorage scratchStore(files);
        // Taken after the store is opened, so only syncs made by the write itself count. The
        // message on the later check is evaluated only if that check fails, so back() is not
        // called on an empty list when it passes.
        const size_t syncsBefore = SyncedPaths().size();
        CNote note(99, "new");
        const CMGString<char> id(rewritten.c_str());
        note.SetPersistentID(&id);
        ASSERT_EQ(scratchStore.Write(note, nullptr), 0);
        EXPECT_EQ(SyncedPaths().size(), syncsBefore) << "a scratch write synced " << SyncedPaths().back();
        CNote back;
        CMGString<char> key(rewritten.c_str());
        ASSERT_EQ(scratchStore.Read(&key, back), 0);
        EXPECT_EQ(back.Text(), "new");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Steps, KilledWriteTest,
    testing::Values(KilledWrite{"New", false, KillCall::Fchmod}, KilledWrite{"New", false, KillCall::Fsync},
                    KilledWrite{"New", false, KillCall::Rename},
                    KilledWrite{"Rewrite", true, KillCall::Fchmod},
                    KilledWrite{"Rewrite", true, KillCall::Fsync},
                    KilledWrite{"Rewrite", true, KillCall::Rename},
                    KilledWrite{"ScratchRewrite", true, KillCall::Rename, true}),
    [](const testing::TestParamInfo<KilledWrite>& info) {
        // The call is part of the name because cases share their first part: three are called
        // "New", and gtest requires unique names.
        return std::string(info.param.name) + "_" + KillCallName(info.param.call);
    });

// A new record written by appending is not a record before its stream ends.
TEST_F(ObjectStorageTest, KilledAppenderOfANewRecordLeavesNoKey)
{
    std::string id = Store(1, "old");
    int status = ExitStatusOf([&] {
        CLinuxFileStorage storage;
        storage.Open("notes");
        CMGString<char>* fresh = nullptr;
        CStorageOutputStream* out = nullptr;
        if (storage.CreateRecordOutput(&fresh, 0, &out, true) != 0)
            _exit(3);
        // SIGKILL cannot be caught and runs no destructors, so the stream never ends in an orderly
        // way.
        kill(getpid(), SIGKILL);
    });
    ASSERT_EQ(status, -1);
    CVector<CMGString<char>*> keys;
    // m_Store was opened before the child ran, so the unfinished record is hidden by the listing
    // itself and not by a sweep at opening.
    ASSERT_EQ(m_Store->EnumerateKeys(&keys), 0);
    ASSERT_EQ(keys.GetCount(), 1u);
    CMGString<char>* key = nullptr;
    keys.GetAt(0, key);
    EXPECT_EQ(std::string(CMGStringPtr<char>(*key).GetPointer()), id);
    keys.DeleteAll();
    long count = 0;
    EXPECT_EQ(m_Store->Count(&count), 0);
    EXPECT_EQ(count, 1);
}

TEST_F(ObjectStorageTest, FailedObjectWriteKeepsTheOldRecord)
{
    CNote note(1, "first version");
    ASSERT_EQ(m_Store->Write(note, nullptr), 0);
    std::string before = ReadFileText(Path(note));
    note.m_Number = 2;
    // Makes the note fail while it writes itself, so the error starts in the object and must come
    // back from Write unchanged.
    note.m_FailAfter = 0;
    EXPECT_EQ(m_Store->Write(note, nullptr), STREAM_ERROR);
    EXPECT_EQ(ReadFileText(Path(note)), before);
    // One file means that the abandoned attempt was also cleaned up, not merely left out of the
    // listing.
    EXPECT_EQ(Files("notes").size(), 1u);

    CNote fresh(3, "never whole");
    fresh.m_FailAfter = 0;
    EXPECT_EQ(m_Store->Write(fresh, nullptr), STREAM_ERROR);
    long n = 0;
    EXPECT_EQ(m_Store->Count(&n), 0);
    EXPECT_EQ(n, 1);
}

TEST_F(ObjectStorageTest, ReadFirstAndDelete)
{
    CNote note;
    // An empty store is reported as an error, so callers have to tell this code apart from a real
    // failure.
    EXPECT_EQ(m_Store->ReadFirst(note), STORAGE_RECORDNOTFOUND);
    EXPECT_EQ(m_Store->Delete(note), STORAGE_NOUNIQUEID);
    std::string id = Store(42, "only");
    ASSERT_EQ(m_Store->ReadFirst(note), 0);
    EXPECT_EQ(note.m_Number, 42);
    EXPECT_EQ(note.ID(), id);
    EXPECT_EQ(m_Store->Delete(note), 0);
    // The id is cleared with the record, so a later Write of this note would not aim at the
    // deleted file.
    EXPECT_EQ(note.GetPersistentID(), nullptr);
    EXPECT_TRUE(Files("notes").empty());
}

TEST_F(ObjectStorageTest, IteratorRemovalVisitsEveryOtherRecordOnce)
{
    std::set<std::string> ids;
    for (int i = 0; i < 6; ++i)
        ids.insert(Store(i, "n"));
    CPersistentObjectIterator iterator(m_Store);
    ASSERT_EQ(iterator.Reset(), 0);
    // A multiset, so a record visited twice would make it differ from the ids, which a plain set
    // would hide.
    std::multiset<std::string> visited;
    std::set<std::string> kept;
    CNote note;
    while (iterator.HasMore()) {
        ASSERT_EQ(iterator.Next(note), 0);
        visited.insert(note.ID());
        // Removes 0, 2 and 4 while the iteration is under way and keeps 1, 3 and 5. An iterator
        // that moved its position on a removal would skip the neighbour.
        if (note.m_Number % 2 == 0)
            ASSERT_EQ(iterator.Remove(note), 0);
        else
            kept.insert(note.ID());
    }
    EXPECT_EQ(visited, std::multiset<std::string>(ids.begin(), ids.end()));
    // Going past the end is an error, so HasMore has to be asked first.
    EXPECT_EQ(iterator.Next(note), STORAGE_RECORDNOTREAD);
    EXPECT_EQ(Files("notes"), kept);
    EXPECT_EQ(kept.size(), 3u);

    CSortedPersistentObjectIterator sorted(m_Store);
    ASSERT_EQ(sorted.Reset(), 0);
    int count = 0;
    while (sorted.HasMore()) {
        ASSERT_EQ(sorted.Next(note, false), 0);
        // Membership and count are checked here, not the order of the visit.
        EXPECT_EQ(kept.count(note.ID()), 1u);
        ++count;
    }
    EXPECT_EQ(count, 3);
}

TEST_F(ObjectStorageTest, FindByMatchOrCachedObject)
{
    Store(1, "one");
    Store(2, "two");
    // The text can be null because SameNumber compares nothing but the number.
    CNote prototype(2, nullptr);
    CPersistentObject* found = nullptr;
    ASSERT_EQ(m_Store->Find(prototype, SameNumber, &found), 0);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(static_cast<CNote*>(found)->Text(), "two");
    delete found;

    CNote absent(3, nullptr);
    // Finding nothing is not an error: the call answers 0 and sets found to null, so callers must
    // test the pointer as well as the result.
    ASSERT_EQ(m_Store->Find(absent, SameNumber, &found), 0);
    EXPECT_EQ(found, nullptr);

    // No record with number 3 was written, so a hit can only come from the cached object.
    CNote* cached = new CNote(3, "cached");
    m_Store->SetCached(cached);
    m_Store->SetCached(nullptr);  // changes nothing
    ASSERT_EQ(m_Store->Find(absent, SameNumber, &found), 0);
    EXPECT_EQ(found, cached);  // handed out: no longer the storage's
    delete found;
    // The cached object is given out once. The same search now falls back to the records and finds
    // none.
    ASSERT_EQ(m_Store->Find(absent, SameNumber, &found), 0);
    EXPECT_EQ(found, nullptr);
}

TEST_F(ObjectStorageTest, IndexFollowsWritesAndDeletes)
{
    CKeyedNote one(1, "alpha");
    CKeyedNote two(2, "beta");
    ASSERT_EQ(m_Store->Write(one, nullptr), 0);
    ASSERT_EQ(m_Store->Write(two, nullptr), 0);

    // The number is 0, unlike that of any stored note, so a match can only come from the key
    // "beta".
    CKeyedNote probe(0, "beta");
    CPersistentObject* found = nullptr;
    ASSERT_EQ(m_Store->Find(probe, nullptr, &found), 0);  // builds the index
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(static_cast<CNote*>(found)->m_Number, 2);
    delete found;

    CKeyedNote three(3, "gamma");
    // Written after the index was built, so it is found only if Write also updates the index.
    ASSERT_EQ(m_Store->Write(three, nullptr), 0);
    CKeyedNote probe3(0, "gamma");
    ASSERT_EQ(m_Store->Find(probe3, nullptr, &found), 0);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(static_cast<CNote*>(found)->m_Number, 3);
    delete found;

    // A deleted record is no longer found, rather than failing to read.
    ASSERT_EQ(m_Store->Delete(two), 0);
    ASSERT_EQ(m_Store->Find(probe, nullptr, &found), 0);
    EXPECT_EQ(found, nullptr);
    CKeyedNote unknown(0, "delta");
    ASSERT_EQ(m_Store->Find(unknown, nullptr, &found), 0);
    EXPECT_EQ(found, nullptr);

    EXPECT_EQ(m_Store->DeleteAll(), 0);
    // The index must be emptied along with the files; a stale entry for "gamma" would lead to a
    // record that is gone.
    ASSERT_EQ(m_Store->Find(probe3, nullptr, &found), 0);
    EXPECT_EQ(found, nullptr);
}

TEST_F(ObjectStorageTest, DamagedRecordDoesNotHideOthersFromTheIndex)
{
    CKeyedNote one(1, "alpha");
    CKeyedNote two(2, "beta");
    ASSERT_EQ(m_Store->Write(one, nullptr), 0);
    ASSERT_EQ(m_Store->Write(two, nullptr), 0);
    // Only the format byte is left, so reading this record for its key fails.
    WriteFileText(Path(one), "\x06");
    CKeyedNote probe(0, "beta");
    CPersistentObject* found = nullptr;
    // Either the damaged record is met while building (its error, and the
    // next Find builds again), or it comes after "beta" was indexed.
    if (m_Store->Find(probe, nullptr, &found) != 0) {
        // The second attempt can succeed because the failed read deleted the damaged record, so it
        // is not met again.
        ASSERT_EQ(m_Store->Find(probe, nullptr, &found), 0);
    }
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(static_cast<CNote*>(found)->m_Number, 2);
    delete found;
}

TEST_F(ObjectStorageTest, FactoryRefusesBadStoreNames)
{
    // A non-null junk value, so the check below proves that a failed Create clears the pointer.
    CObjectPersistentStorage* store = reinterpret_cast<CObjectPersistentStorage*>(1);
    EXPECT_EQ(CPersistentStorageFactory::Create("..", &store, 1), STORAGE_CANNOTOPEN);
    EXPECT_EQ(store, nullptr);
    EXPECT_EQ(m_Store->Commit(), 0);
}

}  // namespace
