/*
 * Keeps records as plain files, one directory per store under a fixed root, with the file name
 * serving as the record's id. Open comes first, because it sets m_Name, from which the store's
 * paths are built. Whole writes go through CReplacementFile and take the record's place on commit,
 * while appending to a given id works on the record file itself. Reading, listing and counting
 * accept regular files only, and listings leave out temporary names.
 */
#include "LinuxFileStorage.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <glib.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "DaemonHome.h"
#include "DevicePath.h"
#include "LinuxFileStorageInputStream.h"
#include "LinuxFileStorageOutputStream.h"
#include "ReplacementFile.h"
#include "StringPtr.h"

namespace {

const char kFile[] = "LinuxFileStorage";
const char kRecordRoot[] = "/home/user/.corvaned/qxm";
const mode_t kRecordMode = 0600;

// A null string object and a null text inside it both become "", so IsRecordName can refuse them
// with one test.
std::string Text(const CMGString<char>* string)
{
    const char* text = string ? CMGStringPtr<char>(*string).GetPointer() : nullptr;
    return text ? text : "";
}

// The mode a record keeps when it is written again.
mode_t RecordMode(const std::string& record)
{
    struct stat existing;
    // The mask drops the file type: 0100640 becomes 0640. A record its owner cannot read falls
    // back to 0600, because keeping its mode would leave it out of EnumerateKeys and Count even
    // after a new write.
    if (DaemonHome::Status(record, existing) == 0 && S_ISREG(existing.st_mode) && (existing.st_mode & S_IRUSR))
        return existing.st_mode & 07777;
    return kRecordMode;
}

// A directory of the record root for listing; null when it cannot be opened.
DIR* OpenListing(const std::string& directory)
{
    int fd = DaemonHome::Open(directory, O_RDONLY | O_DIRECTORY);
    DIR* listing = fd >= 0 ? fdopendir(fd) : nullptr;
    // fdopendir takes over the descriptor only when it succeeds; on failure it still has to be
    // closed here.
    if (listing == nullptr && fd >= 0)
        close(fd);
    return listing;
}

// A record file to read: a regular file, opened without waiting (a FIFO
// put in a record's place must not hold the loop) and without following a
// link. Null with errno set otherwise.
FILE* OpenRecordFile(const std::string& path)
{
    int fd = DaemonHome::Open(path, O_RDONLY | O_NONBLOCK);
    if (fd < 0)
        return nullptr;
    struct stat info;
    // The check is made on the open descriptor and not on the path, so it concerns the very file
    // that will be read.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        // Set after close, which may change errno. It must not be ENOENT, which OpenRecordInput
        // takes to mean that the record is gone.
        errno = EINVAL;
        return nullptr;
    }
    FILE* file = fdopen(fd, "r");
    if (file == nullptr)
        close(fd);
    return file;
}

}  // namespace

// An id becomes the last part of a path, so it must stay a single name: "a/b", ".." and an empty
// id are refused. Temporary names are refused too, because they belong to writes in progress or
// interrupted ones.
bool IsRecordName(const CMGString<char>* id)
{
    std::string name = Text(id);
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           !CReplacementFile::IsTemporaryName(name.c_str());
}

CLinuxFileStorage::~CLinuxFileStorage()
{
    delete m_Name;
}

// With no name set this would give the record root followed by a slash, so the public methods
// check m_Name before they get here.
std::string CLinuxFileStorage::StoreDirectory() const
{
    return DevicePath(kRecordRoot) + "/" + Text(m_Name);
}

std::string CLinuxFileStorage::RecordPath(const CMGString<char>* id) const
{
    return StoreDirectory() + "/" + Text(id);
}

DSRESULT CLinuxFileStorage::Open(const char* name)
{
    if (name == nullptr)
        return DSREPORT(kFile, __LINE__, STORAGE_CANNOTOPEN);
    std::string mapped = name;
    // "a/b:c" becomes "a!b!c", which keeps the store to one directory directly under the root.
    // Names that differ only in these characters therefore mean the same store.
    for (char& c : mapped) {
        if (c == '<' || c == '\\' || c == ':' || c == '>' || c == '*' || c == '/')
            c = '!';
    }
    // These survive the mapping but would name the root itself or its parent. A refused name
    // leaves the previously opened store in place.
    if (mapped.empty() || mapped == "." || mapped == "..")
        return DSREPORT(kFile, __LINE__, STORAGE_CANNOTOPEN);
    delete m_Name;
    m_Name = new CMGString<char>(mapped.c_str());
    // Clears what interrupted writes left behind. The directory may not exist yet; MakeDirectories
    // sees to that on the first read or write.
    CReplacementFile::Sweep(StoreDirectory());
    return 0;
}

DSRESULT CLinuxFileStorage::GetName(CMGString<char>** name)
{
    // The caller receives a copy of its own, as mapped by Open, which stays valid when m_Name is
    // replaced.
    if (m_Name == nullptr || name == nullptr)
        return DSREPORT(kFile, __LINE__, STORAGE_GENERALERROR);
    *name = new CMGString<char>(*m_Name);
    return 0;
}

DSRESULT CLinuxFileStorage::DeleteStoresWithPrefix(const char* prefix)
{
    // An empty prefix would match every entry and so delete all stores.
    if (prefix == nullptr || *prefix == '\0')
        return DSREPORT(kFile, __LINE__, STORAGE_CANNOTOPEN);
    DIR* root = OpenListing(DevicePath(kRecordRoot));
    if (root == nullptr)
        return 0;
    // Names are gathered before anything is deleted, so the listing is not read while its
    // directory changes. The prefix is compared with names as they are on disk: a store opened as
    // "a:b" is found by "a!".
    std::vector<std::string> names;
    size_t length = strlen(prefix);
    while (struct dirent* entry = readdir(root)) {
        if (strncmp(entry->d_name, prefix, length) == 0)
            names.push_back(entry->d_name);
    }
    closedir(root);
    DSRESULT first = 0;
    for (const std::string& name : names) {
        CLinuxFileStorage store;
        DSRESULT result = store.Open(name.c_str());
        if (result == 0)
            result = store.DeleteStore();
        // One store's failure does not stop the others; the first error is the one returned.
        if (first == 0)
            first = result;
    }
    return first;
}

// The root comes before the store's directory, which lies inside it. The failure argument is the
// code to report, so that a caller can tell this case from its other errors.
DSRESULT CLinuxFileStorage::MakeDirectories(DSRESULT failure) const
{
    // Made through the home's handle, private: the records are the
    // daemon's alone, and a link in the place of either directory is refused.
    for (const std::string& path : {DevicePath(kRecordRoot), StoreDirectory()}) {
        std::string relative;
        int directory = DaemonHome::Relative(path, relative) ? DaemonHome::OpenDirectory(relative) : -1;
        if (directory < 0)
            return DSREPORT(kFile, __LINE__, failure);
        close(directory);
    }
    return 0;
}

// With an id, prepares a replacement for that record and leaves *newID null. Without one, a fresh
// name is chosen in the store, and the caller owns *newID until it passes it on or deletes it.
DSRESULT CLinuxFileStorage::BeginRecord(CMGString<char>* id, CReplacementFile& file,
                                        CMGString<char>** newID, DSRESULT failure) const
{
    *newID = nullptr;
    if (id) {
        std::string record = RecordPath(id);
        if (!file.Begin(record, RecordMode(record)))
            return DSREPORT(kFile, __LINE__, failure);
        return 0;
    }
    std::string name;
    if (!file.BeginNew(StoreDirectory(), kRecordMode, &name))
        return DSREPORT(kFile, __LINE__, STORAGE_CANNOTCREATE);
    *newID = new CMGString<char>(name.c_str());
    return 0;
}

// Calls visit with the directory's descriptor, the entry's name and its status, so a visitor can
// act on the entry without building a path. Returns false only when the directory cannot be
// opened; an empty store gives true.
template <class Visit>
bool CLinuxFileStorage::ForEachRecordFile(Visit visit) const
{
    DIR* directory = OpenListing(StoreDirectory());
    if (directory == nullptr)
        return false;
    // This descriptor belongs to the listing and goes with closedir, so it must not be closed
    // separately.
    int fd = dirfd(directory);
    while (struct dirent* entry = readdir(directory)) {
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0 ||
            CReplacementFile::IsTemporaryName(entry->d_name))
            continue;
        // A link is no record, whatever it points to.
        struct stat info;
        if (fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode))
            visit(fd, entry->d_name, info);
    }
    closedir(directory);
    return true;
}

DSRESULT CLinuxFileStorage::WriteRecord(CMGString<char>** id, CByteArray* data)
{
    if (data == nullptr)
        return DSREPORT(kFile, __LINE__, STORAGE_NOTHINGTOWRITE);
    if (m_Name == nullptr)
        return DSREPORT(kFile, __LINE__, STORAGE_CANNOTOPEN);
    // Checked first: an empty write must not cost the record that is there.
    if (id == nullptr || data->GetLength() == 0 || (*id && !IsRecordName(*id)))
        return DSREPORT(kFile, __LINE__, STORAGE_RECORDNOTWRITTEN);
    DSRESULT result = MakeDirectories();
    if (result != 0)
        return result;

    CReplacementFile file;
    CMGString<char>* newID = nullptr;
    result = BeginRecord(*id, file, &newID, STORAGE_RECORDNOTWRITTEN);
    if (result != 0)
        return result;
    // The data counts as written only once Commit succeeds. On failure the new name is deleted and
    // *id stays null, so the caller never holds the id of a record that was not stored.
    if (!file.Write(data->GetData(), static_cast<size_t>(data->GetLength())) || !file.Commit(CommitSync())) {
        delete newID;
        return DSREPORT(kFile, __LINE__, STORAGE_RECORDNOTWRITTEN);
    }
    // Set only when *id was null on entry, so no string of the caller's is lost; the new one is
    // the caller's.
    if (newID)
        *id = newID;
    return 0;
}

DSRESULT CLinuxFileStorage::ReadRecord(CMGString<char>* id, CByteArray** data)
{
    if (data == nullptr)
        return DSREPORT(kFile, __LINE__, STORAGE_RECORDNOTREAD);
    *data = nullptr;
    if (m_Name == nullptr)
        return DSREPORT(kFile, __LINE__, STORAGE_CANNOTOPEN);
    if (!IsRecordName(id))
        return DSREPORT(kFile, __LINE__, STORAGE_RECORDNOTREAD);
    DSRESULT result = MakeDirectories();
    if (result != 0)
        return result;

    FILE* file = OpenRecordFile(RecordPath(id));
    if (file == nullptr)
        return DSREPORT(kFile, __LINE__, STORAGE_RECORDNOTREAD);
    struct stat info;
    CByteArray* array = nullptr;
    // An empty file is treated as unreadable, and so is one above 2147483647 bytes. The size is
    // checked before the cast and the allocation.
    if (fstat(fileno(file), &info) == 0 && info.st_size > 0 && info.st_size <= INT32_MAX) {
        array = new CByteArray(static_cast<long>(info.st_size));
        // Reads the file as one item of its full size, so the result is 1 only if every byte
        // arrived; a file that shrank after fstat fails here.
        if (fread(array->GetWritableData(), static_cast<size_t>(info.st_size), 1, file) != 1) {
            delete array;
            array = nullptr;
        }
    }
    // Closed on every path from here, whether or not the bytes were read.
    bool closed = fclose(file) == 0;
    if (array == nullptr)
        return DSREPORT(kFile, __LINE__, STORAGE_RECORDNOTREAD);
    *data = array;
    if (!closed)
        return DSREPORT(kFile, __LINE__, STORAGE_RECORDNOTREAD);
    return 0;
}

DSRESULT CLinuxFileStorage::EnumerateKeys(CVector<CMGString<char>*>* keys)
{
    if (m_Name == nullptr || keys == nullptr)
        return DSREPORT(kFile, __LINE__, STORAGE_GENERALERROR);
    keys->DeleteAll();
    // Records their owner cannot read are left out. When the directory cannot be opened, the list
    // stays empty and the result is still 0.
    ForEachRecordFile([keys](int, const char* name, const struct stat& info) {
        if (info.st_mode & S_IRUSR)
            keys->Add(new CMGString<char>(name));
    });
    return 0;
}

DSRESULT CLinuxFileStorage::Count(long* n)
{
    if (m_Name == nullptr || n == nullptr)
        return DSREPORT(kFile, __LINE__, STORAGE_GENERALERROR);
    long count = 0;
    // The same test as in EnumerateKeys, so the number agrees with the keys listed as long as the
    // store does not change in between.
    ForEachRecordFile([&count](int, const char*, const struct stat& info) {
        if (info.st_mode & S_IRUSR)
            ++count;
    });
    *n = count;
    return 0;
}

DSRESULT CLinuxFileStorage::DeleteRecord(CMGString<char>* id)
{
    if (m_Name == nullptr || !IsRecordName(id))
        return DSREPORT(kFile, __LINE__, STORAGE_RECORDNOTDELETED);
    // ENOENT is not excused here, unlike in DeleteStore: deleting a record that is not there is an
    // error.
    if (DaemonHome::Unlink(RecordPath(id)) != 0)
        return DSREPORT(kFile, __LINE__, STORAGE_RECORDNOTDELETED);
    return 0;
}

DSRESULT CLinuxFileStorage::OpenRecordInput(CMGString<char>* id, CInputStream** in)
{
    if (in == nullptr)
        return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    *in = nullptr;
    if (m_Name == nullptr)
        return DSREPORT(kFile, __LINE__, STORAGE_CANNOTOPEN);
    if (!IsRecordName(id))
        return DSREPORT(kFile, __LINE__, STORAGE_CANNOTCREATE);
    // Directories that cannot be opened now (no descriptor left, say) say
    // nothing about the record, which callers must then keep.
    DSRESULT result = MakeDirectories(STORAGE_RECORDCANNOTOPEN);
    if (result != 0)
        return result;
    FILE* file = OpenRecordFile(RecordPath(id));
    // errno must be read before any other call that could change it, because it decides between
    // the two codes below.
    if (file == nullptr) {
        // Only a missing record is gone; any other failure says nothing
        // about the record's bytes, and callers must keep it.
        if (errno == ENOENT)
            return DSREPORT(kFile, __LINE__, STORAGE_CANNOTCREATE);
        return DSREPORT(kFile, __LINE__, STORAGE_RECORDCANNOTOPEN);
    }
    *in = new CLinuxFileStorageInputStream(file, *id);
    return 0;
}

// Appending to a given id opens the record itself. Every other case fills a replacement file,
// including appending without an id, where a new record is started. The long argument is ignored.
DSRESULT CLinuxFileStorage::CreateRecordOutput(CMGString<char>** id, long, CStorageOutputStream** out,
                                               bool append)
{
    if (out == nullptr || id == nullptr)
        return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    *out = nullptr;
    if (m_Name == nullptr)
        return DSREPORT(kFile, __LINE__, STORAGE_CANNOTOPEN);
    if (*id && !IsRecordName(*id))
        return DSREPORT(kFile, __LINE__, STORAGE_CANNOTCREATE);
    DSRESULT result = MakeDirectories();
    if (result != 0)
        return result;

    if (append && *id) {
        // Appending adds after the record's bytes and never rewrites them.
        int fd = DaemonHome::Open(RecordPath(*id), O_RDWR | O_CREAT | O_APPEND, kRecordMode);
        // "a+" reads as well as writes, so the descriptor has to be opened with O_RDWR for fdopen
        // to accept it.
        FILE* file = fd >= 0 ? fdopen(fd, "a+") : nullptr;
        if (file == nullptr) {
            if (fd >= 0)
                close(fd);
            return DSREPORT(kFile, __LINE__, STORAGE_CANNOTCREATE);
        }
        *out = new CLinuxFileStorageOutputStream(file, **id, false);
        return 0;
    }

    // On the heap because the stream goes on using it after this call returns; until the stream
    // exists, the error path below has to delete it.
    CReplacementFile* file = new CReplacementFile;
    CMGString<char>* newID = nullptr;
    result = BeginRecord(*id, *file, &newID, STORAGE_CANNOTCREATE);
    if (result == 0 && file->Stream(append ? "a+" : "w") == nullptr)
        result = DSREPORT(kFile, __LINE__, STORAGE_CANNOTCREATE);
    if (result != 0) {
        delete file;
        delete newID;
        return result;
    }
    // A new record written by appending is kept even when its stream is
    // deleted unclosed, like the bytes appended to an existing record.
    *out = new CLinuxFileStorageOutputStream(file, newID ? *newID : **id, newID != nullptr, append, CommitSync());
    // The id is handed out now, while the bytes are still to come through the stream; WriteRecord
    // gives it only after the commit.
    if (newID)
        *id = newID;
    return 0;
}

DSRESULT CLinuxFileStorage::DeleteAll()
{
    if (m_Name == nullptr)
        return DSREPORT(kFile, __LINE__, STORAGE_RECORDNOTDELETED);
    std::string directory = StoreDirectory();
    struct stat info;
    // A store whose directory was never made has nothing to delete and counts as success, so
    // DeleteStore accepts it too.
    if (DaemonHome::Status(directory, info) != 0) {
        if (errno == ENOENT)
            return 0;
        return DSREPORT(kFile, __LINE__, STORAGE_CANNOTOPEN);
    }
    // Every record goes, and every leftover of an interrupted write; files
    // that writers are filling now are theirs.
    bool walked = ForEachRecordFile([](int fd, const char* name, const struct stat&) { unlinkat(fd, name, 0); });
    if (!walked)
        return DSREPORT(kFile, __LINE__, STORAGE_CANNOTOPEN);
    // The walk above skips temporary names, so the leftovers need this separate pass.
    CReplacementFile::Sweep(directory);
    return 0;
}

DSRESULT CLinuxFileStorage::DeleteStore()
{
    DSRESULT result = DeleteAll();
    if (result != 0)
        return result;
    // Only an empty directory can be removed, so a subdirectory, a link or a file still being
    // written makes this fail after the records are already gone. A directory that no longer
    // exists is fine.
    if (DaemonHome::Unlink(StoreDirectory(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
        g_message("rmdir failed with %d", errno);
        return DSREPORT(kFile, __LINE__, STORAGE_RECORDNOTDELETED);
    }
    return 0;
}
