/*
 * Drives the file-backed record store and checks its answers against what really lies on disk. A
 * typical test opens a store by name, writes through WriteRecord or an output stream, and compares
 * the returned codes, ids and bytes with the files in the store's directory. Passing a null id
 * asks for a new record, and passing an existing one addresses that record. A replacement stream
 * has to be closed before its bytes count, while an append stream adds to the record itself.
 * Deaths and size limits are staged in child processes, whose exit status tells the parent which
 * step went wrong.
 */
#include "LinuxFileStorage.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include "ChildProcess.h"
#include "LinuxFileStorageInputStream.h"
#include "StoreFixture.h"

namespace {

// The length comes from size(), so embedded zero bytes survive. Callers pass temporary strings
// that are gone before the array is used, so the array must not depend on text once this returns.
CByteArray Bytes(const std::string& text)
{
    return CByteArray(reinterpret_cast<unsigned char*>(const_cast<char*>(text.data())),
                      static_cast<long>(text.size()), true);
}

std::string Text(const CMGString<char>* string)
{
    return string ? CMGStringPtr<char>(*string).GetPointer() : "<none>";
}

// A null array and an empty one both read as an empty string; a test that must tell them apart has
// to check the pointer.
std::string Text(const CByteArray* array)
{
    if (array == nullptr || array->GetLength() == 0)
        return std::string();
    return std::string(reinterpret_cast<const char*>(array->GetData()),
                       static_cast<size_t>(array->GetLength()));
}

class FileStorageTest : public StoreTest {
protected:
    // A new record with the given bytes; its id.
    std::string NewRecord(CLinuxFileStorage& storage, const std::string& bytes)
    {
        CByteArray data = Bytes(bytes);
        // The null id asks the store to choose a name. WriteRecord hands back a string that the
        // caller deletes.
        CMGString<char>* id = nullptr;
        // EXPECT_EQ rather than ASSERT_EQ, because the ASSERT macros return without a value and
        // cannot be used in a function that returns a string.
        EXPECT_EQ(storage.WriteRecord(&id, &data), 0);
        std::string name = Text(id);
        delete id;
        return name;
    }
};

TEST_F(FileStorageTest, StoreNamesMapToOneDirectoryUnderTheRoot)
{
    struct { const char* name; const char* directory; } cases[] = {
        {"a/b:c", "a!b!c"}, {"<x>\\*", "!x!!!"}, {"SLDelayed_user", "SLDelayed_user"}, {"..a", "..a"},
    };
    for (const auto& c : cases) {
        CLinuxFileStorage storage;
        ASSERT_EQ(storage.Open(c.name), 0) << c.name;
        CMGString<char>* name = nullptr;
        ASSERT_EQ(storage.GetName(&name), 0);
        EXPECT_EQ(Text(name), c.directory);
        delete name;
        std::string id = NewRecord(storage, "x");
        // The single entry proves both the mapped directory name and that the write left nothing
        // beside the record.
        EXPECT_EQ(Files(c.directory), std::set<std::string>{id}) << c.name;
    }
    // Names that would be the root itself or its parent.
    for (const char* name : {"", ".", ".."}) {
        CLinuxFileStorage storage;
        EXPECT_EQ(storage.Open(name), STORAGE_CANNOTOPEN) << name;
    }
    CLinuxFileStorage storage;
    EXPECT_EQ(storage.Open(nullptr), STORAGE_CANNOTOPEN);
}

// The store is never opened here. Callers can't test for one common code: reads and writes,
// listings, and deletions each answer with their own error.
TEST_F(FileStorageTest, ClosedStoreAnswersEveryOperation)
{
    CLinuxFileStorage storage;
    CByteArray data = Bytes("x");
    CMGString<char>* id = nullptr;
    CMGString<char> some("abcdef");
    CByteArray* read = nullptr;
    CVector<CMGString<char>*> keys;
    long n = 0;
    CInputStream* in = nullptr;
    CStorageOutputStream* out = nullptr;
    EXPECT_EQ(storage.WriteRecord(&id, &data), STORAGE_CANNOTOPEN);
    EXPECT_EQ(storage.ReadRecord(&some, &read), STORAGE_CANNOTOPEN);
    EXPECT_EQ(storage.EnumerateKeys(&keys), STORAGE_GENERALERROR);
    EXPECT_EQ(storage.Count(&n), STORAGE_GENERALERROR);
    EXPECT_EQ(storage.DeleteRecord(&some), STORAGE_RECORDNOTDELETED);
    EXPECT_EQ(storage.OpenRecordInput(&some, &in), STORAGE_CANNOTOPEN);
    EXPECT_EQ(storage.CreateRecordOutput(&id, 0, &out, false), STORAGE_CANNOTOPEN);
    EXPECT_EQ(storage.DeleteAll(), STORAGE_RECORDNOTDELETED);
    EXPECT_EQ(storage.DeleteStore(), STORAGE_RECORDNOTDELETED);
    EXPECT_EQ(storage.GetName(&id), STORAGE_GENERALERROR);
    // The same id was offered as the output of WriteRecord, CreateRecordOutput and GetName, so
    // this shows that none of the three set it on failure.
    EXPECT_EQ(id, nullptr);
}

TEST_F(FileStorageTest, RecordsRoundTripAndNewStoresAreEmpty)
{
    CLinuxFileStorage storage;
    ASSERT_EQ(storage.Open("records"), 0);
    CVector<CMGString<char>*> keys;
    // Starts at -1 so that the zero checked below must have been stored by Count.
    long n = -1;
    EXPECT_EQ(storage.EnumerateKeys(&keys), 0);
    EXPECT_EQ(keys.GetCount(), 0u);
    EXPECT_EQ(storage.Count(&n), 0);
    EXPECT_EQ(n, 0);

    // The explicit length of 7 keeps the zero byte in the middle; without it the string would end
    // after the first "one". A store that treated the bytes as text would lose the second half.
    std::string first = NewRecord(storage, std::string("one\0one", 7));
    std::string second = NewRecord(storage, "two");
    EXPECT_EQ(first.size(), 6u);
    EXPECT_NE(first, second);
    EXPECT_EQ(ReadFileText(StoreDirectory("records") + "/" + first), std::string("one\0one", 7));

    CMGString<char> id(first.c_str());
    CByteArray* data = nullptr;
    ASSERT_EQ(storage.ReadRecord(&id, &data), 0);
    EXPECT_EQ(Text(data), std::string("one\0one", 7));
    delete data;

    // Rewriting keeps the name and replaces the bytes.
    CMGString<char>* same = new CMGString<char>(id);
    // One byte over seven: if the old file were written over without being cut, "ne\0one" would
    // remain after it.
    CByteArray shorter = Bytes("1");
    ASSERT_EQ(storage.WriteRecord(&same, &shorter), 0);
    EXPECT_EQ(Text(same), first);
    delete same;
    EXPECT_EQ(ReadFileText(StoreDirectory("records") + "/" + first), "1");
    EXPECT_EQ(Files("records"), (std::set<std::string>{first, second}));

    ASSERT_EQ(storage.EnumerateKeys(&keys), 0);
    // The keys go into a set because the test relies on no listing order.
    std::set<std::string> listed;
    for (uint32_t i = 0; i < keys.GetCount(); ++i) {
        CMGString<char>* key = nullptr;
        keys.GetAt(i, key);
        listed.insert(Text(key));
    }
    keys.DeleteAll();
    EXPECT_EQ(listed, (std::set<std::string>{first, second}));
    EXPECT_EQ(storage.Count(&n), 0);
    EXPECT_EQ(n, 2);
}

TEST_F(FileStorageTest, EmptyOrMissingDataNeverCostsTheRecord)
{
    CLinuxFileStorage storage;
    ASSERT_EQ(storage.Open("records"), 0);
    std::string name = NewRecord(storage, "precious");
    CMGString<char>* id = new CMGString<char>(name.c_str());
    // An empty array and a null one are refused with different codes, and neither may truncate the
    // existing file on the way to the refusal.
    CByteArray empty;
    EXPECT_EQ(storage.WriteRecord(&id, &empty), STORAGE_RECORDNOTWRITTEN);
    EXPECT_EQ(storage.WriteRecord(&id, nullptr), STORAGE_NOTHINGTOWRITE);
    EXPECT_EQ(ReadFileText(StoreDirectory("records") + "/" + name), "precious");
    CMGString<char>* none = nullptr;
    // A refused new record must leave neither an id nor a file; the file count below would be 2 if
    // one had been created first.
    EXPECT_EQ(storage.WriteRecord(&none, &empty), STORAGE_RECORDNOTWRITTEN);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(Files("records").size(), 1u);
    delete id;
}

TEST_F(FileStorageTest, UnreadableRecordsAndForeignIdsFail)
{
    CLinuxFileStorage storage;
    ASSERT_EQ(storage.Open("records"), 0);
    NewRecord(storage, "x");
    // A file of no bytes under a six-character name, the length of the store's own ids, so it
    // looks like a record and fails only for being empty.
    WriteFileText(StoreDirectory("records") + "/empty0", "");
    // Placed where "../outside" would lead if an id were simply joined to the store's path.
    WriteFileText(DevicePath("/home/user/.corvaned/qxm") + "/outside", "secret");
    // Starts as a non-null junk value, so the null check in the loop proves that a failed
    // ReadRecord clears the output.
    CByteArray* data = reinterpret_cast<CByteArray*>(1);
    CInputStream* in = nullptr;
    for (const char* name : {"empty0", "nosuch", "../outside", "..", ".", ""}) {
        CMGString<char> id(name);
        EXPECT_EQ(storage.ReadRecord(&id, &data), STORAGE_RECORDNOTREAD) << name;
        EXPECT_EQ(data, nullptr);
        // The empty file does exist in the store, so the open and delete refusals are checked only
        // for the names that must not resolve to a record.
        if (std::string(name) != "empty0") {
            EXPECT_NE(storage.OpenRecordInput(&id, &in), 0) << name;
            EXPECT_EQ(in, nullptr);
            EXPECT_EQ(storage.DeleteRecord(&id), STORAGE_RECORDNOTDELETED) << name;
        }
    }
    EXPECT_EQ(storage.ReadRecord(nullptr, &data), STORAGE_RECORDNOTREAD);
    CMGString<char> outside("../outside");
    CByteArray bytes = Bytes("overwrite");
    // The id here is a stack object, so the failed write must leave the caller's string alone and
    // not free it.
    CMGString<char>* escape = &outside;
    EXPECT_EQ(storage.WriteRecord(&escape, &bytes), STORAGE_RECORDNOTWRITTEN);
    EXPECT_EQ(ReadFileText(DevicePath("/home/user/.corvaned/qxm") + "/outside"), "secret");
}

// Links put in the place of a record or of a store directory (the home's
// parent belongs to the device account) are never followed, and a FIFO in a
// record's place does not hold the caller: what lies outside the home stays
// as it was.
TEST_F(FileStorageTest, LinksAndFifosInTheStoreAreNotFollowed)
{
    const std::string outside = DevicePath("/tmp/outside");
    // The parent directory may already exist, but the one below it must be new, since its entries
    // are counted at the end.
    ASSERT_TRUE(mkdir(DevicePath("/tmp").c_str(), 0700) == 0 || errno == EEXIST);
    ASSERT_EQ(mkdir(outside.c_str(), 0700), 0);
    WriteFileText(outside + "/victim", "secret");
    WriteFileText(outside + "/rec001", "secret");

    CLinuxFileStorage storage;
    ASSERT_EQ(storage.Open("records"), 0);
    const std::string kept = NewRecord(storage, "x");
    ASSERT_EQ(symlink((outside + "/victim").c_str(), (StoreDirectory("records") + "/linked").c_str()), 0);
    // A plain blocking open of a FIFO for reading waits until a writer appears. None ever does
    // here, so such an open would hang the test instead of failing it.
    ASSERT_EQ(mkfifo((StoreDirectory("records") + "/fifo00").c_str(), 0600), 0);
    for (const char* name : {"linked", "fifo00"}) {
        CMGString<char> id(name);
        CByteArray* data = nullptr;
        EXPECT_EQ(storage.ReadRecord(&id, &data), STORAGE_RECORDNOTREAD) << name;
        CInputStream* in = nullptr;
        EXPECT_NE(storage.OpenRecordInput(&id, &in), 0) << name;
        EXPECT_EQ(in, nullptr);
    }
    CMGString<char> linked("linked");
    CMGString<char>* id = &linked;
    CStorageOutputStream* out = nullptr;
    // Opening for append is the dangerous case for a link: following it would add bytes to the
    // file outside.
    EXPECT_NE(storage.CreateRecordOutput(&id, 0, &out, true), 0);
    EXPECT_EQ(out, nullptr);
    CVector<CMGString<char>*> keys;
    ASSERT_EQ(storage.EnumerateKeys(&keys), 0);
    // The directory holds three entries, but the link and the FIFO are not listed as keys.
    ASSERT_EQ(keys.GetCount(), 1u);
    CMGString<char>* key = nullptr;
    ASSERT_EQ(keys.GetAt(0, key), 0);
    EXPECT_EQ(Text(key), kept);
    keys.DeleteAll();

    // A store directory that is a link to a directory outside.
    ASSERT_EQ(symlink(outside.c_str(), StoreDirectory("linkedstore").c_str()), 0);
    CLinuxFileStorage elsewhere;
    // Opening the linked store succeeds; the refusal comes from the operations that follow, so a
    // zero from Open does not prove that the directory is usable.
    ASSERT_EQ(elsewhere.Open("linkedstore"), 0);
    CMGString<char> record("rec001");
    CByteArray* data = nullptr;
    EXPECT_NE(elsewhere.ReadRecord(&record, &data), 0);
    EXPECT_EQ(data, nullptr);
    CByteArray bytes = Bytes("overwrite");
    CMGString<char>* existing = &record;
    EXPECT_NE(elsewhere.WriteRecord(&existing, &bytes), 0);
    // A null id takes the path that creates a file, which would show up outside as a fifth
    // directory entry.
    CMGString<char>* fresh = nullptr;
    EXPECT_NE(elsewhere.WriteRecord(&fresh, &bytes), 0);
    EXPECT_EQ(fresh, nullptr);
    EXPECT_NE(elsewhere.DeleteRecord(&record), 0);
    // The result is ignored on purpose of the check: what matters is that the files behind the
    // link are still there afterwards.
    elsewhere.DeleteStore();
    EXPECT_EQ(ReadFileText(outside + "/rec001"), "secret");
    EXPECT_EQ(ReadFileText(outside + "/victim"), "secret");
    DIR* listing = opendir(outside.c_str());
    ASSERT_NE(listing, nullptr);
    int entries = 0;
    while (readdir(listing))
        ++entries;
    closedir(listing);
    EXPECT_EQ(entries, 4) << "only ., .., victim and rec001";
}

TEST_F(FileStorageTest, RecordStreamReadsExactlyAndEndsWithRecordError)
{
    CLinuxFileStorage storage;
    ASSERT_EQ(storage.Open("records"), 0);
    CMGString<char> id(NewRecord(storage, "abcdef").c_str());
    CInputStream* in = nullptr;
    ASSERT_EQ(storage.OpenRecordInput(&id, &in), 0);
    // The cast is unchecked and relies on OpenRecordInput handing out this concrete type.
    auto* file = static_cast<CLinuxFileStorageInputStream*>(in);
    long count = 0;
    EXPECT_EQ(file->Available(&count), 0);
    EXPECT_EQ(count, 6);
    unsigned char buffer[8] = {};
    long got = 0;
    EXPECT_EQ(file->Read(buffer, 4, &got), 0);
    EXPECT_EQ(got, 4);
    EXPECT_EQ(file->Available(&count), 0);
    EXPECT_EQ(count, 2);
    // Two bytes are left and four are asked for. The stream reports an error rather than a short
    // read, so a caller must not expect to learn the end of the record from a smaller count.
    EXPECT_EQ(file->Read(buffer, 4, &got), STORAGE_RECORDNOTREAD);
    long position = 0;
    // Offset 5 is the last of the six bytes, 'f'. The seek also shows that the stream can still be
    // used after a failed read.
    EXPECT_EQ(file->Seek(5, &position), 0);
    long byte = 0;
    EXPECT_EQ(file->ReadByte(&byte), 0);
    EXPECT_EQ(byte, 'f');
    EXPECT_EQ(file->ReadByte(&byte), STORAGE_RECORDNOTREAD);
    delete in;
}

TEST_F(FileStorageTest, AppendingAddsAfterTheRecord)
{
    CLinuxFileStorage storage;
    ASSERT_EQ(storage.Open("records"), 0);
    CMGString<char>* id = new CMGString<char>(NewRecord(storage, "head").c_str());
    CStorageOutputStream* out = nullptr;
    // The final argument selects appending; with false the stream would replace the record.
    ASSERT_EQ(storage.CreateRecordOutput(&id, 0, &out, true), 0);
    EXPECT_EQ(out->Write("+tail", 5L), 0);
    EXPECT_EQ(out->Close(), 0);
    // A second Close is harmless and answers 0 again.
    EXPECT_EQ(out->Close(), 0);
    delete out;
    EXPECT_EQ(ReadFileText(StoreDirectory("records") + "/" + Text(id)), "head+tail");
    delete id;

    // With no id given, an append stream starts a new record and hands back its id at once, before
    // a byte is written.
    CMGString<char>* fresh = nullptr;
    ASSERT_EQ(storage.CreateRecordOutput(&fresh, 0, &out, true), 0);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(out->Write("new", 3L), 0);
    // No Close is called, yet the bytes are kept: deleting an append stream finishes the record,
    // whereas deleting an unclosed replacement stream drops it.
    delete out;
    EXPECT_EQ(ReadFileText(StoreDirectory("records") + "/" + Text(fresh)), "new");
    delete fresh;
}

// A replacement becomes the record only when it is closed after every write
// succeeded; anything else leaves the old record whole.
TEST_F(FileStorageTest, InterruptedReplacementLeavesTheOldRecord)
{
    CLinuxFileStorage storage;
    ASSERT_EQ(storage.Open("records"), 0);
    std::string name = NewRecord(storage, "old record");
    std::string path = StoreDirectory("records") + "/" + name;

    CMGString<char>* id = new CMGString<char>(name.c_str());
    CStorageOutputStream* out = nullptr;
    ASSERT_EQ(storage.CreateRecordOutput(&id, 0, &out, false), 0);
    EXPECT_EQ(out->Write("new", 3L), 0);
    // The new bytes are still apart from the record at this point, so a reader sees the old
    // content in full.
    EXPECT_EQ(ReadFileText(path), "old record");
    delete out;  // never closed
    EXPECT_EQ(ReadFileText(path), "old record");

    ASSERT_EQ(storage.CreateRecordOutput(&id, 0, &out, false), 0);
    EXPECT_EQ(out->Write("new", 3L), 0);
    // A write of no bytes counts as a failure, and the failure sticks: Close then refuses the
    // replacement even though "new" was written before it.
    EXPECT_EQ(out->Write("", 0L), STORAGE_RECORDNOTWRITTEN);
    EXPECT_EQ(out->Close(), STORAGE_RECORDNOTWRITTEN);
    delete out;
    EXPECT_EQ(ReadFileText(path), "old record");

    long written = 0;
    ASSERT_EQ(storage.CreateRecordOutput(&id, 0, &out, false), 0);
    EXPECT_EQ(out->Write("new bytes", 9L), 0);
    // Offset 4 of "new bytes" is the 'b' after the space, so the result is "new Bytes" with the
    // length unchanged.
    EXPECT_EQ(out->WriteAt("B", 1, 4, &written), 0);
    EXPECT_EQ(written, 1);
    EXPECT_EQ(out->Close(), 0);
    delete out;
    EXPECT_EQ(ReadFileText(path), "new Bytes");
    EXPECT_EQ(Files("records"), std::set<std::string>{name});
    delete id;

    // A process that dies mid-write leaves the old record and no key.
    int status = ExitStatusOf([&] {
        CLinuxFileStorage other;
        other.Open("records");
        CMGString<char>* same = new CMGString<char>(name.c_str());
        CStorageOutputStream* half = nullptr;
        if (other.CreateRecordOutput(&same, 0, &half, false) != 0 || half->Write("half", 4L) != 0)
            _exit(3);
        // Pushes the buffered bytes out before the process ends. _exit runs no destructors, so the
        // stream gets no chance to tidy up, as in a real crash.
        half->Flush();
        _exit(0);
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(ReadFileText(path), "new Bytes");
    long n = 0;
    EXPECT_EQ(storage.Count(&n), 0);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(storage.DeleteAll(), 0);
    // Goes beyond the count of keys: whatever the dead process left in the directory must be gone
    // as well.
    EXPECT_TRUE(Files("records").empty());
}

// A full file system, made by a file-size limit in a child process.
TEST_F(FileStorageTest, FailedWriteOnFullDiskKeepsTheOldRecord)
{
    CLinuxFileStorage storage;
    ASSERT_EQ(storage.Open("records"), 0);
    std::string name = NewRecord(storage, "old record");
    std::string path = StoreDirectory("records") + "/" + name;

    // A child is used because the lowered limit holds for a whole process, and an ordinary process
    // cannot raise its hard limit again.
    int status = ExitStatusOf([&] {
        // By default SIGXFSZ kills the process. Once ignored, the write that passes the limit
        // fails with EFBIG and the store gets to handle it.
        signal(SIGXFSZ, SIG_IGN);
        // Both writes must pass 4096 bytes: the array has 100000, and the stream below sends 50 *
        // 100 = 5000.
        struct rlimit limit = {4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        CLinuxFileStorage other;
        other.Open("records");
        CMGString<char>* id = new CMGString<char>(name.c_str());
        std::string big(100000, 'n');
        CByteArray data = Bytes(big);
        if (other.WriteRecord(&id, &data) != STORAGE_RECORDNOTWRITTEN)
            _exit(3);
        CStorageOutputStream* out = nullptr;
        if (other.CreateRecordOutput(&id, 0, &out, false) != 0)
            _exit(4);
        // Small writes stay buffered: the failure shows at Close.
        for (int i = 0; i < 50; ++i)
            out->Write(big.data(), 100L);
        if (out->Close() != STORAGE_RECORDNOTWRITTEN)
            _exit(5);
        delete out;
        CMGString<char>* fresh = nullptr;
        // A new record that cannot be written must not hand out an id for a file that is not
        // there.
        if (other.WriteRecord(&fresh, &data) != STORAGE_RECORDNOTWRITTEN || fresh != nullptr)
            _exit(6);
        _exit(0);
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(ReadFileText(path), "old record");
    EXPECT_EQ(Files("records"), std::set<std::string>{name});
}

TEST_F(FileStorageTest, DeleteStoreRemovesRecordsAndDirectory)
{
    CLinuxFileStorage storage;
    ASSERT_EQ(storage.Open("gone"), 0);
    EXPECT_EQ(storage.DeleteAll(), 0);  // never created
    // Deleting a store that has no directory yet is a success, and the object stays usable: the
    // next write makes the directory.
    EXPECT_EQ(storage.DeleteStore(), 0);
    CMGString<char> first(NewRecord(storage, "1").c_str());
    NewRecord(storage, "2");
    EXPECT_EQ(storage.DeleteRecord(&first), 0);
    // Deleting is not repeatable without an error: the second call finds no such record.
    EXPECT_EQ(storage.DeleteRecord(&first), STORAGE_RECORDNOTDELETED);
    EXPECT_EQ(Files("gone").size(), 1u);
    EXPECT_EQ(storage.DeleteStore(), 0);
    struct stat info;
    // A non-zero result from stat means the directory itself is gone, not just the record that was
    // left in it.
    EXPECT_NE(stat(StoreDirectory("gone").c_str(), &info), 0);
}

}  // namespace
