// What the user made offline that a remake could not read from the damaged
// file (reads that failed): owed from the kept copy, taken up at a later
// start whose reads of it succeed, each row once.
#include "CDbAdmin.h"

#include "CLtConn.h"
#include "CLtException.h"
#include "CLtStmt.h"
#include "CLtTransaction.h"
#include "DaemonHome.h"
#include "DbAdminCarry.h"
#include "DbAdminFiles.h"
#include "DbAdminRestore.h"
#include "DevicePath.h"
#include "LtHomeVfs.h"
#include "PlatformClock.h"
#include "ReplacementFile.h"
#include "UnreadableTally.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <glib.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <vector>

namespace {

// A kept copy whose unsent work is owed: the file (its inode), and the
// token under which the database records what was carried from it.
struct Owed {
    std::string file;
    std::string token;
};

// Two copies are kept at most; a line each.
const size_t kMaxOwedBytes = 1024;

std::vector<Owed> ReadOwed(const std::string& database)
{
    std::vector<Owed> owed;
    std::string text;
    if (!DaemonHome::ReadRegularFile(database + CDbAdmin::kUnsentOwedSuffix, kMaxOwedBytes, text))
        return owed;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const size_t blank = line.find(' ');
        if (blank == std::string::npos || blank == 0 || blank + 1 == line.size())
            continue;
        owed.push_back(Owed{line.substr(0, blank), line.substr(blank + 1)});
    }
    return owed;
}

bool WriteOwed(const std::string& database, const std::vector<Owed>& owed)
{
    const std::string path = database + CDbAdmin::kUnsentOwedSuffix;
    if (owed.empty())
        return DaemonHome::Unlink(path) == 0 || errno == ENOENT;
    std::string text;
    for (const Owed& copy : owed)
        text += copy.file + " " + copy.token + "\n";
    CReplacementFile file;
    return file.Begin(path, dbadmin::kPrivateFileMode) && file.Write(text.data(), text.size()) && file.Commit();
}

// Where the copy is kept now: a second damage may have moved it to the
// other kept name.
std::string KeptPathOf(const std::string& database, const Owed& copy)
{
    for (const char* suffix : {CDbAdmin::kDamagedSuffix, CDbAdmin::kOtherDamagedSuffix}) {
        struct stat status;
        if (DaemonHome::Status(database + suffix, status) == 0 && dbadmin::NamesFile(copy.file, status))
            return database + suffix;
    }
    return std::string();
}

// The account a database's mail is of: the settings' user name, or the one
// its rows still give. Throws CLtException.
std::string AccountOf(sqlite3* db)
{
    CLtStmt current(db, "select VALUE from QXMSYSTEMSETTINGS where IKEY = 33554447 and VALUE is not null");
    if (current.Step())
        return current.ColumnAsText(0);
    std::string user;
    int server = 0;
    dbadmin::NameLeftInRows(db, user, server);
    return user;
}

// The highest number a file of the directory is named by (a second body's
// "r" after it), 0 for none.
int64_t HighestFileNumber(const char* directory)
{
    const int fd = DaemonHome::Open(DevicePath(directory), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    DIR* listing = fd >= 0 ? fdopendir(fd) : nullptr;
    if (listing == nullptr) {
        if (fd >= 0)
            close(fd);
        return 0;
    }
    int64_t highest = 0;
    while (const struct dirent* entry = readdir(listing)) {
        char* end = nullptr;
        const long long number = strtoll(entry->d_name, &end, 10);
        if (end != entry->d_name && (*end == '\0' || (end[0] == 'r' && end[1] == '\0')) && number > highest)
            highest = number;
    }
    closedir(listing);
    return highest;
}

}  // namespace

std::string CDbAdmin::UnsentToken()
{
    return std::to_string(static_cast<long long>(CPlatformClock::Time())) + "-" +
           std::to_string(static_cast<long long>(getpid())) + "-" +
           std::to_string(static_cast<long long>(CPlatformClock::MonotonicMicroseconds()));
}

bool CDbAdmin::OweUnsent(const std::string& database, const std::string& kept, const std::string& token)
{
    struct stat status;
    if (DaemonHome::Status(kept, status) != 0)
        return false;
    std::string file = dbadmin::Identity(status);
    file.pop_back();
    std::vector<Owed> owed = ReadOwed(database);
    owed.erase(std::remove_if(owed.begin(), owed.end(), [&file](const Owed& copy) { return copy.file == file; }),
               owed.end());
    owed.push_back(Owed{file, token});
    if (!WriteOwed(database, owed)) {
        const int error = errno;
        g_warning("The unsent work left in the kept copy %s not marked: %s", kept.c_str(), g_strerror(error));
        errno = error;
        return false;
    }
    return true;
}

bool CDbAdmin::UnsentOwed(const std::string& database)
{
    return !ReadOwed(database).empty();
}

bool CDbAdmin::UnsentOwedFrom(const std::string& database, const std::string& kept)
{
    struct stat status;
    if (DaemonHome::Status(kept, status) != 0)
        return false;
    for (const Owed& copy : ReadOwed(database))
        if (dbadmin::NamesFile(copy.file, status))
            return true;
    return false;
}

void CDbAdmin::ForgetUnsent(const std::string& database)
{
    DaemonHome::Unlink(database + kUnsentOwedSuffix);
}

void CDbAdmin::RaiseIdsAboveMailFiles(sqlite3* db)
{
    const std::pair<const char*, int64_t> highest[] = {{"SITEMS", HighestFileNumber(dbadmin::kBodyDirectory)},
                                                       {"ATTACHMENTS", HighestFileNumber(dbadmin::kAttachmentDirectory)}};
    for (const auto& table : highest)
        dbadmin::RaiseSequence(db, table.first, table.second);
}

bool CDbAdmin::TakeUpUnsentFrom(const std::string& kept, const std::string& token, sqlite3* db)
{
    const uint64_t faultsBefore = LtReadFaults();
    CLtRawHandle source;
    int checks = 0;
    dbadmin::OpenToRead(kept, source, checks);
    CLtTransaction transaction(db);
    dbadmin::TakeUp takeUp;
    if (!dbadmin::CarriedBefore(db, token, takeUp)) {
        transaction.Commit();
        return true;
    }
    const bool opened = source.Get() != nullptr;
    std::string account;
    bool accountKnown = false;
    if (opened) {
        try {
            account = AccountOf(source.Get());
            accountKnown = true;
        } catch (const CLtException& e) {
            g_message("Account of the kept copy %s not read: %s", kept.c_str(), e.what());
        }
    }
    const std::string ours = AccountOf(db);
    // The work of an account that went is never sent as another's.
    const bool foreign = accountKnown && !account.empty() && !ours.empty() && account != ours;
    dbadmin::Carried carried;
    if (foreign)
        g_warning("The unsent work left in the kept copy %s is of the account '%s', not of '%s': not taken up",
                  kept.c_str(), account.c_str(), ours.c_str());
    else if (opened)
        carried = dbadmin::CarryUnsent(source.Get(), db, &takeUp);
    if (opened)
        dbadmin::NoteCarried(db, token, carried);
    // Read without a failure, the copy gave all it ever will.
    bool done = true;
    if (!foreign && LtReadFaults() != faultsBefore) {
        // A place that never reads again through minutes of starts holds
        // what is lost with it; the rest went.
        done = CUnreadableTally::TakenForDamage(CUnreadableTally::Note(kept, LtLastReadFaultOffset()));
        g_warning("Reads of the kept copy %s failed: %s", kept.c_str(),
                  done ? "what they held of the unsent mail and changes is lost"
                       : "what they hold of the unsent mail and changes is taken up at a later start");
    } else if (!opened) {
        g_warning("The kept copy %s does not open: the unsent work left in it is lost", kept.c_str());
    }
    if (done)
        dbadmin::NoteTakeUpDone(db, token);
    transaction.Commit();
    if (done)
        CUnreadableTally::Forget(kept);
    g_message("Unsent work taken up from the kept copy %s: %zu unsent messages and %zu changes not yet sent; %zu "
              "messages and %zu changes could not be carried; %zu changes to messages the sync brought anew since "
              "could not go",
              kept.c_str(), carried.outbox, carried.edits, carried.outboxLost, carried.editsLost, carried.editsStale);
    return done;
}

void CDbAdmin::TakeUpUnsent(const std::string& database)
{
    const std::vector<Owed> owed = ReadOwed(database);
    CLtConn* connection = CLtConn::Instance();
    if (owed.empty() || connection == nullptr)
        return;
    std::vector<Owed> left;
    for (const Owed& copy : owed) {
        const std::string kept = KeptPathOf(database, copy);
        if (kept.empty()) {
            g_warning("The kept copy that held unsent work not taken up yet is gone: that work is lost");
            continue;
        }
        bool done = false;
        try {
            done = TakeUpUnsentFrom(kept, copy.token, connection->Handle());
        } catch (const CLtException& e) {
            g_warning("The unsent work left in the kept copy %s not taken up: %s", kept.c_str(), e.what());
        }
        if (!done)
            left.push_back(copy);
    }
    if (left.size() != owed.size() && !WriteOwed(database, left))
        g_warning("The unsent work taken up not crossed out: %s; the next start finds it taken up",
                  g_strerror(errno));
}
