#ifndef CORVANE_ADMIN_DBADMINRESTORE_H
#define CORVANE_ADMIN_DBADMINRESTORE_H

// What a database made anew takes over from the file it replaces: the mail
// folders with their settings, the default folders it lacks, the account's
// settings, the ids handed out, and what the server has not had yet.
#include "DbAdminCarry.h"

#include <stddef.h>
#include <stdint.h>
#include <string>
#include <vector>

class CLtRawHandle;
struct sqlite3;

namespace dbadmin {

// The folders and folder settings read from a damaged file at most.
const int kMaxFoldersRead = 8192;
const int kMaxFolderSettingsRead = 8 * kMaxFoldersRead;

struct Restored {
    size_t folders = 0;
    size_t defaults = 0;
    size_t settings = 0;
    Carried carried;
    // Folders made active whose settings did not read, or lost the setting
    // that made them active while the file shows them synced: their names.
    std::vector<std::string> activeUnread;
    std::vector<std::string> activeLost;
    size_t fromIndex = 0;
    // The account's name the settings lost, taken from its rows.
    std::string nameTaken;
    bool bounded = false;
    // Rows whose texts pass their bounds, and rows the new database
    // refused: counted, never the end of the remake.
    size_t oversized = 0;
    size_t refused = 0;
    // Whether the record of what was taken up from kept copies read whole
    // (see CarryRecord).
    bool recordWhole = true;
};

// The table's ids are handed out above the id from now on (AUTOINCREMENT's
// record raised to it). Throws CLtException.
void RaiseSequence(sqlite3* db, const char* table, int64_t id);

// Opens a database file that may be damaged for reading alone, as it lies,
// its work bounded (checks counts it); the handle is null when it does not
// open.
void OpenToRead(const std::string& path, CLtRawHandle& handle, int& checks);

// Gives a database made anew for a damaged one, inside its transaction, its
// mail folders back, so that the next sync brings the mail again without
// the user: the folders the damaged file still gives, and the default
// folders it lacks; with them the account's settings and the ids handed
// out. The damaged file is read as it lies, never written.
Restored Restore(sqlite3* fresh, const std::string& damagedPath);

}  // namespace dbadmin

#endif
