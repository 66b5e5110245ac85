#ifndef CORVANE_MAILSTORE_FHMAILSTOREIMPL_H
#define CORVANE_MAILSTORE_FHMAILSTOREIMPL_H

// The store object behind a mail-store handle, and what the store's two
// source files share.
#include "FhMailStore.h"

#include <stdint.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

class CLtConn;

class FhMailStore {
public:
    struct TagInfo {
        std::string name;
        int16_t dataType = 0;
        std::string table;   // "MAILFIELDS" when the field has a column there, else empty
    };

    FhMailStore(CLtConn* connection, std::string path)
        : m_Connection(connection), m_Path(std::move(path)) {}
    // Settles the files of a committed deletion and leaves the connection's
    // hooks.
    ~FhMailStore();
    FhMailStore(const FhMailStore&) = delete;
    FhMailStore& operator=(const FhMailStore&) = delete;

    sqlite3* Db() const;

    // Reads SFIELDTYPES and the column names of MAILFIELDS; throws CLtException.
    void LoadTagTables();
    // The tag of a field name; false for a name SFIELDTYPES does not know.
    bool FindTag(const std::string& name, int* tag) const;
    const TagInfo* Info(int tag) const;
    static bool IsInteger(const TagInfo* info);
    // Writes the pending fields of the new item and empties them.
    void CommitPending();

    // Files of deleted rows are removed only once the deletion is committed:
    // at once outside a transaction, else after the outermost transaction's
    // COMMIT (seen by the next call into the store), never after a rollback.
    void RemoveFilesOnCommit(const std::vector<std::string>& paths);
    // Removes the files of a transaction that has committed since, or
    // forgets those of one that rolled back.
    void SettleFiles();
    // Inside a transaction, keeps the item's body file as it is before its
    // first replacement, so that a rollback puts it back; nothing outside.
    void KeepBodyForRollback(int msgId);
    // Whether a file written now can wait for the open transaction's commit
    // to reach the disk.
    bool InTransaction();
    // A file that rows of the open transaction will name reaches the disk
    // with the other files of that transaction: the commit hook syncs the
    // file system of their directories once, before SQLite makes the commit
    // durable, and a failed sync turns the commit into a rollback. A batch
    // of a thousand files so costs one sync instead of a thousand, and the
    // writers have started each file's write-back already. Outside a
    // transaction the file and its directory are synced at once; false when
    // that fails.
    bool SyncWithCommit(const std::string& path);

    // Whether no file stands under the name of an item or attachment that
    // has no row: the sweep of such files has run since the store opened
    // and no transaction has rolled back since (a rolled-back row's id is
    // handed out again). Until then a new row's names are cleared first.
    bool m_FilesSwept = false;

    CLtConn* m_Connection;
    std::map<std::string, int> m_TagByName;
    std::map<int, TagInfo> m_TagInfo;
    std::map<std::string, std::string> m_Pending;   // the item being made
    std::map<std::string, std::string> m_Loaded;    // the message last read
    // Its SFIELDS rows by tag, read with it in one query: a record asks for
    // a dozen fields, and a statement prepared for each cost more than the
    // rest of the record. A NULL content is listed apart.
    std::map<int, std::string> m_LoadedFields;
    std::set<int> m_LoadedNullFields;
    // MAILFIELDS columns, besides ID and FOLDER, that no field type names.
    int m_UntypedColumns = 0;
    int64_t m_NewItemId = 0;
    int32_t m_LoadedMsgId = 0;
    std::string m_Path;
    fhms_ifobj* m_Handle = nullptr;

private:
    // Puts the commit and rollback hooks on the connection's current handle;
    // files pending from a handle that is gone are forgotten (its open
    // transaction rolled back, or its fate is unknown: the check at the next
    // start sweeps what it left).
    void WatchTransactions(sqlite3* db);
    static int OnCommit(void* store);
    static void OnRollback(void* store);

    // Syncs the files waiting for the commit; false when one failed.
    bool SyncFilesOfCommit();

    // Puts back the bodies kept for a transaction that did not commit.
    void RestoreBodies();
    // Drops the kept bodies of a committed transaction, or puts them back.
    void SettleKeptBodies(bool committed);
    // Whether the open transaction has files to settle when it ends.
    bool HasFilesToSettle() const { return !m_FilesToRemove.empty() || !m_KeptBodies.empty(); }

    struct KeptBody {
        std::string body;   // the body file's path
        std::string copy;   // a link to its old content, empty when there was none
    };
    // Puts the kept copy back in its body's place.
    static bool PutBack(const KeptBody& kept);
    std::vector<std::string> m_FilesToRemove;
    std::vector<KeptBody> m_KeptBodies;
    // Names the bodies kept by the open transaction, in their links' names
    // and in the KEPTBODIES rows it writes.
    std::string m_KeepToken;
    // The directories of the files the open transaction has written.
    std::set<std::string> m_DirectoriesToSync;
    bool m_CommitSeen = false;
    sqlite3* m_WatchedDb = nullptr;
};

namespace mailstore {

// The suffix of the link that keeps a body's old content while a transaction
// may still roll back its replacement; the transaction's token follows it
// after a dot, as in the KEPTBODIES row that its commit leaves.
constexpr const char* kKeptBodySuffix = ".kept";

// Puts a kept body back under its body's name inside the directory; a copy
// that is the body itself is removed instead. False, with errno, when the
// copy is still there.
bool PutBackKeptBody(int directory, const std::string& copy, const std::string& body);

// The store of a handle; throws CFhException code 1 or 2 under the function's name.
FhMailStore* Store(fhms_ifobj* handle, const char* function);
// Throws CFhException (id, 3, text) unless the argument is present.
void Require(bool present, const char* text, int32_t id = 0);
// The function's name followed by ": missing info".
std::string MissingInfo(const char* function);

// Decimal text read like strtol in base 10 (leading blanks and a sign,
// stopping at the first non-digit, no digits giving 0), saturated to 32 bits
// so that every host reads the same number.
int32_t ParseDecimal(const char* text);

// A table or column name as a quoted SQL identifier.
std::string QuoteIdentifier(const std::string& name);
// A text as an SQL string literal (for log lines that show a statement).
std::string QuoteLiteral(const std::string& text);

// Replaces the file with the bytes (mode 0600) through a temporary file in
// the same directory, so that a crash or a full disk leaves the old content
// whole.
bool ReplaceFile(const std::string& path, const char* data, size_t length);
// Writes the file of an item that the open transaction makes (mode 0600):
// no row names it before the commit, so it is synced with the commit
// (FhMailStore::SyncWithCommit); outside a transaction as ReplaceFile.
bool WriteNewItemFile(FhMailStore* store, const std::string& path, const char* data, size_t length);
// Writes a new file (mode 0600) that rows of the open transaction will
// name, filled by fill from its descriptor: created under its name at once,
// since no committed row names it, its write-back started, and synced with
// the commit (FhMailStore::SyncWithCommit). A file found under the name is
// a leftover of rows that never committed and is replaced. Outside a
// transaction as ReplaceFile. False, with errno, when it is not written.
bool WriteNewFile(FhMailStore* store, const std::string& path, const std::function<bool(int fd)>& fill);
// The daemon home's body or attachments folder, held open for the life of
// the process and reached again when its name in the home no longer leads
// to it; -1 for any other directory, or when it cannot be opened.
int HeldFolder(const std::string& directory);
// The folder a new file at path is made in, open, and the file's name in it:
// the held folder where path lies in one (held true, never closed), else the
// path's parent, which the caller closes. -1 where it does not open.
int OpenNewFileFolder(const std::string& path, std::string& name, bool& held);
// Throws CFhException (id, 3, function + ": no such item") unless SITEMS has
// the item: nothing may be written for an id that a later item can get.
void RequireItem(FhMailStore* store, int itemId, const char* function);

}  // namespace mailstore

#endif
