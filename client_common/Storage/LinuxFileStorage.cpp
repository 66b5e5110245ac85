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

#include "DevicePath.h"
#include "LinuxFileStorageInputStream.h"
#include "LinuxFileStorageOutputStream.h"
#include "StringPtr.h"

namespace {

const char kFile[] = "LinuxFileStorage";
const char kRecordRoot[] = "/home/user/.corvaned/qxm";
const mode_t kDirectoryMode = 0775;
const mode_t kRecordMode = 0600;
// Owner may write but not read: not a record.
const mode_t kPendingMode = 0200;

std::string Text(const CMGString<char>* string)
{
    const char* text = string ? CMGStringPtr<char>(*string).GetPointer() : nullptr;
    return text ? text : "";
}

std::string BaseName(const std::string& path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

void SyncDirectory(const std::string& directory)
{
    int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

}  // namespace

bool IsRecordName(const CMGString<char>* id)
{
    std::string name = Text(id);
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

bool CommitReplacement(FILE* file, const std::string& temporary, const std::string& record)
{
    struct stat existing;
    mode_t mode = kRecordMode;
    if (stat(record.c_str(), &existing) == 0 && (existing.st_mode & S_IRUSR))
        mode = existing.st_mode & 07777;
    bool ok = fflush(file) == 0 && fsync(fileno(file)) == 0 && fchmod(fileno(file), mode) == 0;
    ok = fclose(file) == 0 && ok;
    ok = ok && rename(temporary.c_str(), record.c_str()) == 0;
    if (!ok) {
        unlink(temporary.c_str());
        return false;
    }
    SyncDirectory(record.substr(0, record.rfind('/')));
    return true;
}

CLinuxFileStorage::~CLinuxFileStorage()
{
    delete m_Name;
}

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
    for (char& c : mapped) {
        if (c == '<' || c == '\\' || c == ':' || c == '>' || c == '*' || c == '/')
            c = '!';
    }
    if (mapped.empty() || mapped == "." || mapped == "..")
        return DSREPORT(kFile, __LINE__, STORAGE_CANNOTOPEN);
    delete m_Name;
    m_Name = new CMGString<char>(mapped.c_str());
    return 0;
}

DSRESULT CLinuxFileStorage::GetName(CMGString<char>** name)
{
    if (m_Name == nullptr || name == nullptr)
        return DSREPORT(kFile, __LINE__, STORAGE_GENERALERROR);
    *name = new CMGString<char>(*m_Name);
    return 0;
}

DSRESULT CLinuxFileStorage::DeleteStoresWithPrefix(const char* prefix)
{
    if (prefix == nullptr || *prefix == '\0')
        return DSREPORT(kFile, __LINE__, STORAGE_CANNOTOPEN);
    DIR* root = opendir(DevicePath(kRecordRoot).c_str());
    if (root == nullptr)
        return 0;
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
        if (first == 0)
            first = result;
    }
    return first;
}

DSRESULT CLinuxFileStorage::MakeDirectories() const
{
    std::string root = DevicePath(kRecordRoot);
    if (mkdir(root.c_str(), kDirectoryMode) != 0 && errno != EEXIST)
        return DSREPORT(kFile, __LINE__, STORAGE_CANNOTCREATE);
    if (mkdir(StoreDirectory().c_str(), kDirectoryMode) != 0 && errno != EEXIST)
        return DSREPORT(kFile, __LINE__, STORAGE_CANNOTCREATE);
    return 0;
}

DSRESULT CLinuxFileStorage::ReserveRecord(CMGString<char>** id) const
{
    std::string path = StoreDirectory() + "/XXXXXX";
    int fd = mkstemp(&path[0]);
    if (fd < 0)
        return DSREPORT(kFile, __LINE__, STORAGE_CANNOTCREATE);
    bool ok = fchmod(fd, kPendingMode) == 0;
    close(fd);
    if (!ok) {
        unlink(path.c_str());
        return DSREPORT(kFile, __LINE__, STORAGE_CANNOTCREATE);
    }
    *id = new CMGString<char>(BaseName(path).c_str());
    return 0;
}

DSRESULT CLinuxFileStorage::OpenTemporary(FILE** file, std::string* path) const
{
    *path = StoreDirectory() + "/XXXXXX.tmp";
    int fd = mkstemps(&(*path)[0], 4);
    if (fd < 0)
        return DSREPORT(kFile, __LINE__, STORAGE_CANNOTCREATE);
    *file = fchmod(fd, kPendingMode) == 0 ? fdopen(fd, "w") : nullptr;
    if (*file == nullptr) {
        close(fd);
        unlink(path->c_str());
        return DSREPORT(kFile, __LINE__, STORAGE_CANNOTCREATE);
    }
    return 0;
}

template <class Visit>
bool CLinuxFileStorage::ForEachRecordFile(Visit visit) const
{
    DIR* directory = opendir(StoreDirectory().c_str());
    if (directory == nullptr)
        return false;
    int fd = dirfd(directory);
    while (struct dirent* entry = readdir(directory)) {
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0)
            continue;
        struct stat info;
        if (fstatat(fd, entry->d_name, &info, 0) == 0 && S_ISREG(info.st_mode))
            visit(entry->d_name, info);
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

    CMGString<char>* newID = nullptr;
    if (*id == nullptr) {
        result = ReserveRecord(&newID);
        if (result != 0)
            return result;
    }
    std::string record = RecordPath(newID ? newID : *id);
    FILE* file = nullptr;
    std::string temporary;
    bool ok = OpenTemporary(&file, &temporary) == 0;
    if (ok) {
        ok = fwrite(data->GetData(), static_cast<size_t>(data->GetLength()), 1, file) == 1;
        if (ok) {
            ok = CommitReplacement(file, temporary, record);
        } else {
            fclose(file);
            unlink(temporary.c_str());
        }
    }
    if (!ok) {
        if (newID) {
            unlink(record.c_str());
            delete newID;
        }
        return DSREPORT(kFile, __LINE__, STORAGE_RECORDNOTWRITTEN);
    }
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

    FILE* file = fopen(RecordPath(id).c_str(), "r");
    if (file == nullptr)
        return DSREPORT(kFile, __LINE__, STORAGE_RECORDNOTREAD);
    struct stat info;
    CByteArray* array = nullptr;
    if (fstat(fileno(file), &info) == 0 && info.st_size > 0 && info.st_size <= INT32_MAX) {
        array = new CByteArray(static_cast<long>(info.st_size));
        if (fread(array->GetWritableData(), static_cast<size_t>(info.st_size), 1, file) != 1) {
            delete array;
            array = nullptr;
        }
    }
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
    ForEachRecordFile([keys](const char* name, const struct stat& info) {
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
    ForEachRecordFile([&count](const char*, const struct stat& info) {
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
    if (unlink(RecordPath(id).c_str()) != 0)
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
    DSRESULT result = MakeDirectories();
    if (result != 0)
        return result;
    FILE* file = fopen(RecordPath(id).c_str(), "r");
    if (file == nullptr)
        return DSREPORT(kFile, __LINE__, STORAGE_CANNOTCREATE);
    *in = new CLinuxFileStorageInputStream(file, *id);
    return 0;
}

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

    bool isNew = *id == nullptr;
    CMGString<char>* newID = nullptr;
    if (isNew) {
        result = ReserveRecord(&newID);
        if (result != 0)
            return result;
    }
    const CMGString<char>* recordID = isNew ? newID : *id;
    std::string record = RecordPath(recordID);
    if (append) {
        // Appending adds after the record's bytes and never rewrites them.
        if (isNew)
            chmod(record.c_str(), kRecordMode);
        FILE* file = fopen(record.c_str(), "a+");
        if (file == nullptr) {
            if (isNew) {
                unlink(record.c_str());
                delete newID;
            }
            return DSREPORT(kFile, __LINE__, STORAGE_CANNOTCREATE);
        }
        *out = new CLinuxFileStorageOutputStream(file, *recordID, isNew);
    } else {
        FILE* file = nullptr;
        std::string temporary;
        result = OpenTemporary(&file, &temporary);
        if (result != 0) {
            if (isNew) {
                unlink(record.c_str());
                delete newID;
            }
            return result;
        }
        *out = new CLinuxFileStorageOutputStream(file, *recordID, isNew, temporary, record);
    }
    if (isNew)
        *id = newID;
    return 0;
}

DSRESULT CLinuxFileStorage::DeleteAll()
{
    if (m_Name == nullptr)
        return DSREPORT(kFile, __LINE__, STORAGE_RECORDNOTDELETED);
    std::string directory = StoreDirectory();
    struct stat info;
    if (stat(directory.c_str(), &info) != 0) {
        if (errno == ENOENT)
            return 0;
        return DSREPORT(kFile, __LINE__, STORAGE_CANNOTOPEN);
    }
    // Every regular file goes, records and leftovers of interrupted writes.
    bool walked = ForEachRecordFile([&directory](const char* name, const struct stat&) {
        unlink((directory + "/" + name).c_str());
    });
    if (!walked)
        return DSREPORT(kFile, __LINE__, STORAGE_CANNOTOPEN);
    return 0;
}

DSRESULT CLinuxFileStorage::DeleteStore()
{
    DSRESULT result = DeleteAll();
    if (result != 0)
        return result;
    if (rmdir(StoreDirectory().c_str()) != 0 && errno != ENOENT) {
        g_message("rmdir failed with %d", errno);
        return DSREPORT(kFile, __LINE__, STORAGE_RECORDNOTDELETED);
    }
    return 0;
}
