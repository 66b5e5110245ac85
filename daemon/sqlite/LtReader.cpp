#include "LtReader.h"

#include "LtHomeVfs.h"

#include <glib.h>
#include <sys/stat.h>

namespace ltreader {

int LookBusy(void* data, int)
{
    LookShared* shared = static_cast<LookShared*>(data);
    shared->m_WaitingForLock = true;
    if (shared->m_Abandoned)
        return 0;
    g_usleep(static_cast<gulong>(kLookBusyStepMillis) * 1000);
    return 1;
}

int LookProgress(void* data)
{
    LookShared* shared = static_cast<LookShared*>(data);
    shared->m_WaitingForLock = false;
    return shared->m_Abandoned ? 1 : 0;
}


// The file's identity: what tells another file put in its place.
std::string FileMark(const std::string& path)
{
    struct stat status;
    if (stat(path.c_str(), &status) != 0)
        return std::string();
    return std::to_string(static_cast<unsigned long long>(status.st_dev)) + ":" +
           std::to_string(static_cast<unsigned long long>(status.st_ino));
}

void RunLookOn(const std::shared_ptr<LookShared>& shared, sqlite3* db, const std::string& sql)
{
    std::string answer;
    std::string message;
    sqlite3_stmt* check = nullptr;
    int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &check, nullptr);
    if (rc == SQLITE_OK) {
        rc = sqlite3_step(check);
        if (rc == SQLITE_ROW) {
            const unsigned char* text = sqlite3_column_text(check, 0);
            answer = text != nullptr ? reinterpret_cast<const char*>(text) : "";
            rc = SQLITE_OK;
        }
    }
    if (rc != SQLITE_OK)
        message = sqlite3_errmsg(db);
    sqlite3_finalize(check);
    std::lock_guard<std::mutex> hold(shared->m_Lock);
    shared->m_Code = rc;
    shared->m_Answer = std::move(answer);
    shared->m_Message = std::move(message);
}

void RunLook(std::shared_ptr<LookShared> shared, sqlite3* db, std::string sql, std::string slicedWhat)
{
    LtAbandonReadsOnThisThread(&shared->m_Abandoned);
    // Nothing may end the process from this thread: a look that failed
    // cannot tell.
    try {
        if (slicedWhat.empty())
            RunLookOn(shared, db, sql);
        else
            RunSlicedOn(shared, db, sql, slicedWhat);
    } catch (...) {
        std::lock_guard<std::mutex> hold(shared->m_Lock);
        shared->m_Code = SQLITE_NOMEM;
    }
    sqlite3_close(db);
    LtAbandonReadsOnThisThread(nullptr);
    std::lock_guard<std::mutex> hold(shared->m_Lock);
    shared->m_Done = true;
}

}  // namespace ltreader
