#include "CLtException.h"

#include "CLtConn.h"
#include "FreeSpace.h"

#include <errno.h>
#include <sqlite3.h>
#include <unistd.h>

namespace {

// SQLite reports a write that the file or its file system refused as an I/O
// error, or as a journal it could not open: what the user can act on (a
// write-protected file, a full disk) is read from the file itself. The
// error number SQLite keeps is only a hint, as later calls may have
// replaced it by then.
int32_t CauseOf(int32_t code, sqlite3* db, std::string& why)
{
    const int primary = code & 0xff;
    if (db == nullptr || (primary != SQLITE_IOERR && primary != SQLITE_CANTOPEN))
        return code;
    const int error = sqlite3_system_errno(db);
    const char* file = sqlite3_db_filename(db, "main");
    const bool named = file != nullptr && *file != '\0';
    unsigned long long free = 0;
    unsigned long long block = 0;
    if (error == ENOSPC || error == EDQUOT || (named && CFreeSpace::Of(file, free, block) && free == 0)) {
        why = "the disk is full";
        return SQLITE_FULL;
    }
    if (named && access(file, W_OK) != 0 && (errno == EPERM || errno == EROFS || errno == EACCES)) {
        why = "the database file is write-protected";
        return SQLITE_READONLY;
    }
    return code;
}

}  // namespace

CLtException CLtException::FromConnection(int32_t code, sqlite3* db)
{
    CLtConn::NoteFailure(code, db);
    const char* text = db ? sqlite3_errmsg(db) : nullptr;
    std::string message = text ? text : "";
    std::string why;
    const int32_t cause = CauseOf(code, db, why);
    if (!why.empty())
        message += ": " + why;
    return CLtException(cause, message);
}
