/*
 * Turns setting identifiers into rows of three SQLite tables, the table and key columns following
 * from the identifier's scope bits. A public read or write refuses when the store is closed or the
 * scope is not kept, then runs its private helpers inside Guarded, which converts exceptions into
 * false plus an outcome. Setters drop the remembered read first and put their statements in a
 * CWriteGroup; value reads go through Settle, which remembers results by identifier and stands in
 * for a failing database. The helpers throw and share the connection from Db(), so they belong
 * inside Guarded or a caller ready to catch. A batch begun with BeginTransaction spans several
 * writes and must end while its connection is still open.
 */
#include "CQXMDatabaseStore.h"

#include "Assert.h"
#include "CFhException.h"
#include "CLtException.h"
#include "CLtStmt.h"
#include "CLtTransaction.h"
#include "FhMailStore.h"
#include "QXMSettingIDs.h"

#include <glib.h>
#include <sqlite3.h>

#include <string>

namespace {


// Differs from SQLITE_BUSY (5) and SQLITE_LOCKED (6), so Guarded counts use of a closed store as
// Failed and not as Locked.
const int32_t kNotOpenedCode = 1;

// NotKept has no table; the public operations turn it away before a statement is built.
enum class Scope { System, Server, UserServer, NotKept };

// The first matching bit wins, so the order of the tests decides for an identifier that carries
// more than one scope bit.
Scope ScopeOf(SettingID id)
{
    if (id & SETTINGID_SCOPE_USERSERVER)
        return Scope::UserServer;
    if (id & SETTINGID_SCOPE_SERVER)
        return Scope::Server;
    if (id & SETTINGID_SCOPE_NOTKEPT)
        return Scope::NotKept;
    // What is left must have its top four bits clear, as 0x0200000E has. An identifier with an
    // unknown scope bit would otherwise be filed among the system settings.
    CORVANE_CHECK((id & 0xF0000000) == 0);
    return Scope::System;
}

// The default branch also takes NotKept, so this function does not refuse such an identifier; its
// callers have to.
const char* TableOf(Scope scope)
{
    switch (scope) {
    case Scope::UserServer:
        return "QXMUSERSERVERSETTINGS";
    case Scope::Server:
        return "QXMSERVERSETTINGS";
    default:
        return "QXMSYSTEMSETTINGS";
    }
}

// Names and addresses come from the server and the user: a text that
// cannot be bound must not turn into a NULL that matches nothing.
void BindText(CLtStmt& statement, int index, const char* text)
{
    if (statement.BindText(index, text) != SQLITE_OK)
        throw CLtException(SQLITE_NOMEM, "Settings store: text not bound");
}

// The statements of one write, all or none: a savepoint inside a transaction
// that is already open (the caller's batch), else a transaction of its own.
// Without it a failure between the DELETE and the INSERT of a write would
// lose the old value.
class CWriteGroup {
public:
    explicit CWriteGroup(sqlite3* db) : m_Db(db)
    {
        // A nonzero autocommit state means that no transaction is open on the connection, so this
        // write needs one of its own.
        if (sqlite3_get_autocommit(db)) {
            m_Transaction = new CLtTransaction(db);
            return;
        }
        // A savepoint nests in the open transaction: undoing this write leaves the earlier writes
        // of the batch in place. If the statement fails, the constructor throws and the destructor
        // does not run.
        Exec("SAVEPOINT qxm_setting_write");
    }
    // Undoes whatever was not committed. An exception must not leave a destructor, least of all
    // while another one is unwinding the stack, so a failed rollback is logged here.
    ~CWriteGroup()
    {
        if (m_Transaction) {
            try {
                delete m_Transaction;
            } catch (const CLtException& e) {
                g_warning("Settings write: rollback failed: %s", e.what());
            }
            return;
        }
        // A failure that ended the whole transaction inside SQLite leaves no
        // savepoint to go back to.
        if (!m_Released && !sqlite3_get_autocommit(m_Db)) {
            // ROLLBACK TO undoes the changes but keeps the savepoint on SQLite's stack; the
            // RELEASE after it takes it off. Without the second statement the savepoint would stay
            // open for the rest of the batch.
            sqlite3_exec(m_Db, "ROLLBACK TO qxm_setting_write", nullptr, nullptr, nullptr);
            sqlite3_exec(m_Db, "RELEASE qxm_setting_write", nullptr, nullptr, nullptr);
        }
    }
    // A copy would delete the same m_Transaction a second time.
    CWriteGroup(const CWriteGroup&) = delete;
    CWriteGroup& operator=(const CWriteGroup&) = delete;

    // In savepoint mode this merely merges the write into the surrounding transaction; it reaches
    // the disk when that transaction commits.
    void Commit()
    {
        if (m_Transaction)
            m_Transaction->Commit();
        else
            Exec("RELEASE qxm_setting_write");
        // Set after the statement succeeded: a RELEASE that throws leaves the flag false, and the
        // destructor then rolls back.
        m_Released = true;
    }

private:
    void Exec(const char* sql)
    {
        int rc = sqlite3_exec(m_Db, sql, nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK)
            throw CLtException::FromConnection(rc, m_Db);
    }

    sqlite3* m_Db;
    // Owned. Null means that the group works with a savepoint.
    CLtTransaction* m_Transaction = nullptr;
    bool m_Released = false;
};

// How an operation of the store ended: another process's lock is told from
// any other failure.
enum class Outcome { Ran, Locked, Failed };

// Runs one operation of the store; a database failure answers false.
template <class Operation>
bool Guarded(const char* what, SettingID id, Operation operation, Outcome& outcome)
{
    // Set before the call, so an operation that itself returns false still counts as Ran. That is
    // how a caller tells "no such row" from "the database failed".
    outcome = Outcome::Ran;
    try {
        return operation();
    } catch (const CLtException& e) {
        g_message("Settings store: %s 0x%08X failed: %d %s", what, id, e.Code(), e.what());
        // Extended result codes keep the primary code in their low byte. SQLITE_BUSY_SNAPSHOT, for
        // example, is 517, and 517 & 0xff is 5, which is SQLITE_BUSY.
        const int code = e.Code() & 0xff;
        outcome = code == SQLITE_BUSY || code == SQLITE_LOCKED ? Outcome::Locked : Outcome::Failed;
    } catch (const CFhException& e) {
        g_message("Settings store: %s 0x%08X failed: %s", what, id, e.what());
        outcome = Outcome::Failed;
    }
    return false;
}

// For operations whose callers need no distinction between a lock and another failure.
template <class Operation>
bool Guarded(const char* what, SettingID id, Operation operation)
{
    Outcome outcome;
    return Guarded(what, id, operation, outcome);
}

}  // namespace

CQXMDatabaseStore::~CQXMDatabaseStore()
{
    FinishTransaction();
}

// Setting the handle already in use leaves an open batch and the remembered reads alone. For
// another handle the batch is committed first, while its connection is still the current one, and
// the reads are dropped because they describe the old database.
void CQXMDatabaseStore::SetMailStore(fhms_ifobj* handle)
{
    if (handle != m_MailStore) {
        FinishTransaction();
        m_LastReads.clear();
    }
    m_MailStore = handle;
}

bool CQXMDatabaseStore::Keeps(SettingID id)
{
    return ScopeOf(id) != Scope::NotKept;
}

void CQXMDatabaseStore::ForgetLastRead(SettingID id)
{
    switch (id) {
    case SETTING_USERSERVER_ACCOUNT_USERNAME:
    case SETTING_SERVER_CONNECTION_URL:
    case SETTING_SYSTEM_CURRENT_SERVER:
    case SETTING_SYSTEM_CURRENT_USER:
        // Remembered reads are filed by identifier alone, without server or user. After a switch,
        // a failed read of a per-user identifier would otherwise answer with the previous user's
        // value.
        m_LastReads.clear();
        break;
    default:
        m_LastReads.erase(id);
        break;
    }
}

// Null covers two cases: the read ran, or it failed with nothing remembered. Callers therefore
// look at the outcome as well. A pointer returned here leads into m_LastReads and holds until that
// entry is erased or the map cleared.
const CQXMDatabaseStore::LastRead* CQXMDatabaseStore::Settle(SettingID id, bool ran, bool found, LastRead read)
{
    if (!ran) {
        // The failure itself is logged with the read.
        auto last = m_LastReads.find(id);
        return last == m_LastReads.end() ? nullptr : &last->second;
    }
    // With 512 identifiers remembered, a new one is not added, while one already present is still
    // refreshed, so no entry falls behind a later successful read.
    if (!found)
        m_LastReads.erase(id);
    else if (m_LastReads.size() < kMaxLastReads || m_LastReads.count(id) != 0)
        m_LastReads[id] = std::move(read);
    return nullptr;
}

bool CQXMDatabaseStore::Unknown()
{
    m_ReadUnknown = true;
    return false;
}

// The counterpart of EndTransaction for closing: failures are logged instead of thrown, which lets
// the destructor use it.
void CQXMDatabaseStore::FinishTransaction()
{
    if (m_Transaction == nullptr)
        return;
    CLtTransaction* transaction = m_Transaction;
    // Cleared before the commit, so the store no longer counts as being in a batch whatever
    // happens next.
    m_Transaction = nullptr;
    try {
        transaction->Commit();
    } catch (const CLtException& e) {
        g_warning("Settings store: commit failed, changes rolled back: %d %s", e.Code(), e.what());
    }
    try {
        delete transaction;
    } catch (const CLtException& e) {
        g_warning("Settings store: rollback failed: %d %s", e.Code(), e.what());
    }
}

sqlite3* CQXMDatabaseStore::Db()
{
    if (m_MailStore == nullptr)
        throw CLtException(kNotOpenedCode, "Datastore used without being opened");
    return fhms_db(m_MailStore);
}

// When the commit of the previous batch throws, no new batch is begun and none is open afterwards.
void CQXMDatabaseStore::BeginTransaction()
{
    EndTransaction();
    // Taken before the batch can write. SQLite counts the rows changed since the connection was
    // opened, so only the difference from this number matters.
    m_ChangesAtBegin = static_cast<int64_t>(sqlite3_total_changes64(Db()));
    m_Transaction = new CLtTransaction(Db());
}

int CQXMDatabaseStore::EndTransaction()
{
    if (m_Transaction == nullptr)
        return 0;
    CLtTransaction* transaction = m_Transaction;
    // Forgotten before the commit: even if that throws, InBatch() answers false and a second call
    // returns 0 without touching the transaction again.
    m_Transaction = nullptr;
    sqlite3* db = m_MailStore != nullptr ? fhms_db(m_MailStore) : nullptr;
    try {
        transaction->Commit();
    } catch (const CLtException&) {
        // With a count of 40 at the begin, a batch that changed two rows shows 42 and has written;
        // one that only read still shows 40. Without a connection to ask, the batch is taken to
        // have written.
        const bool wrote = db == nullptr || static_cast<int64_t>(sqlite3_total_changes64(db)) != m_ChangesAtBegin;
        // Rolled back before the caller hears "not stored": a batch kept
        // open would hold SQLite's pending lock against every other process,
        // refuse the daemon's own transactions, and commit what was answered
        // as not stored with the next batch that ends.
        try {
            delete transaction;
        } catch (const CLtException& e) {
            g_warning("Settings store: rollback of a batch that did not commit failed: %d %s", e.Code(), e.what());
        }
        // What the batch's reads found of its own writes is undone with
        // it; a batch of reads alone found what stood before it, which a
        // later failed read may still answer with.
        if (wrote)
            m_LastReads.clear();
        // The inner handler has finished by now, so this passes on the exception of the commit,
        // not that of the rollback.
        throw;
    }
    delete transaction;
    return 0;
}

// Statements.

std::string CQXMDatabaseStore::Condition(SettingID id)
{
    // Numbers alone are pasted into the text. For identifier 0x41000019 under server 1 and user 2
    // the result is "SERVERID=1 and USERID=2 and IKEY=1090519065". Without a current server or
    // user the id is 0, below the 1 that AddServer and AddUser start from.
    switch (ScopeOf(id)) {
    case Scope::UserServer: {
        int serverId = CurrentServerId();
        int userId = CurrentUserId(serverId);
        return "SERVERID=" + std::to_string(serverId) + " and USERID=" + std::to_string(userId) +
               " and IKEY=" + std::to_string(id);
    }
    case Scope::Server:
        return "SERVERID=" + std::to_string(CurrentServerId()) + " and IKEY=" + std::to_string(id);
    case Scope::System:
        return " IKEY=" + std::to_string(id);
    case Scope::NotKept:
        break;
    }
    // A string literal is not null, so its negation is false and the check fails whenever control
    // gets here.
    CORVANE_CHECK(!"a setting kept outside the database has no statement");
    return std::string();
}

// The text holds for the server and user that are current now; after a switch it has to be built
// again.
std::string CQXMDatabaseStore::GetSettingSelectSql(SettingID id)
{
    return std::string("select VALUE from ") + TableOf(ScopeOf(id)) + " where " + Condition(id);
}

std::string CQXMDatabaseStore::GetSettingDeleteSql(SettingID id)
{
    return std::string("delete from ") + TableOf(ScopeOf(id)) + " where " + Condition(id);
}

std::string CQXMDatabaseStore::GetSettingInsertSql(SettingID id)
{
    Scope scope = ScopeOf(id);
    // Both strings must list the leading columns in the same order; the identifier and the '?'
    // follow the values. Identifier 0x2200000E under server 1 gives columns "SERVERID, IKEY,
    // VALUE" and values "1,570425358,?".
    std::string columns, values;
    switch (scope) {
    case Scope::UserServer: {
        int serverId = CurrentServerId();
        columns = "SERVERID, USERID, IKEY, VALUE";
        values = std::to_string(serverId) + "," + std::to_string(CurrentUserId(serverId)) + ",";
        break;
    }
    case Scope::Server:
        columns = "SERVERID, IKEY, VALUE";
        values = std::to_string(CurrentServerId()) + ",";
        break;
    case Scope::System:
        columns = "IKEY, VALUE";
        break;
    case Scope::NotKept:
        CORVANE_CHECK(!"a setting kept outside the database has no statement");
    }
    return std::string("insert into ") + TableOf(scope) + "( " + columns + ") values ( " + values + std::to_string(id) +
           ",?)";
}

// Servers and users.

int CQXMDatabaseStore::CurrentServerId()
{
    // The keys are 0x22000001 and 0x0200000E in decimal. The query is written out because
    // GetSettingSelectSql would call Condition, which calls this method again. An answer of 0
    // means that there is no current server.
    CLtStmt find(Db(), "select s.SERVERID from QXMSERVERSETTINGS as s, QXMSYSTEMSETTINGS as y "
                       "where s.IKEY = 570425345 and y.IKEY = 33554446 and s.VALUE = y.VALUE");
    return find.Step() ? find.ColumnInt(0) : 0;
}

int CQXMDatabaseStore::CurrentUserId(int serverId)
{
    // The same join one level down: 0x42000050 against 0x0200000F, limited to one server because
    // user ids are counted per server.
    CLtStmt find(Db(), "select s.USERID from QXMUSERSERVERSETTINGS as s, QXMSYSTEMSETTINGS as y "
                       "where s.SERVERID = ? and s.IKEY = 1107296336 and y.IKEY = 33554447 and s.VALUE = y.VALUE");
    find.BindInt(1, serverId);
    return find.Step() ? find.ColumnInt(0) : 0;
}

// Answers with serverId 0 when the address is unknown. The callers rule out a null address
// beforehand.
bool CQXMDatabaseStore::FindServer(const char* address, int& serverId)
{
    CLtStmt find(Db(), "select SERVERID from QXMSERVERSETTINGS where IKEY = 570425345 and VALUE = ?");
    BindText(find, 1, address);
    serverId = find.Step() ? find.ColumnInt(0) : 0;
    return serverId != 0;
}

bool CQXMDatabaseStore::FindUser(int serverId, const char* name, int& userId)
{
    CLtStmt find(Db(), "select USERID from QXMUSERSERVERSETTINGS where IKEY = 1107296336 and SERVERID = ? "
                       "and VALUE = ?");
    find.BindInt(1, serverId);
    BindText(find, 2, name);
    userId = find.Step() ? find.ColumnInt(0) : 0;
    return userId != 0;
}

void CQXMDatabaseStore::AddServer(const char* address)
{
    int serverId = 0;
    {
        CLtStmt last(Db(), "select max(SERVERID) from QXMSERVERSETTINGS where IKEY = 570425345");
        // max() over no rows still yields one row, holding NULL, which reads as 0: the first
        // server gets id 1. With ids 1 and 3 the next is 4; the gap is not filled.
        serverId = (last.Step() ? last.ColumnInt(0) : 0) + 1;
    }
    {
        CLtStmt add(Db(), "insert into QXMSERVERSETTINGS( SERVERID, IKEY, VALUE ) values ( ?,570425345,?)");
        add.BindInt(1, serverId);
        BindText(add, 2, address);
        add.Step();
    }
    // The first server becomes the current one by itself. The row above must exist by now:
    // WriteText looks the address up and would otherwise call AddServer again, without end.
    if (!RowExists(SETTING_SYSTEM_CURRENT_SERVER))
        WriteText(SETTING_SYSTEM_CURRENT_SERVER, address);
}

void CQXMDatabaseStore::AddUser(int serverId, const char* name)
{
    int userId = 0;
    {
        CLtStmt last(Db(), "select max(USERID) from QXMUSERSERVERSETTINGS where IKEY = 1107296336 and SERVERID = ?");
        last.BindInt(1, serverId);
        // Counted within the server: users 1 and 2 there make this one 3, while another server's
        // first user is again 1. A user is thus identified by the pair of ids.
        userId = (last.Step() ? last.ColumnInt(0) : 0) + 1;
    }
    {
        CLtStmt add(Db(), "insert into QXMUSERSERVERSETTINGS( SERVERID, USERID, IKEY, VALUE ) "
                          "values ( ?,?,1107296336,?)");
        add.BindInt(1, serverId);
        add.BindInt(2, userId);
        BindText(add, 3, name);
        add.Step();
    }
    // As in AddServer, the inserted row is what stops WriteText from adding the name again. That
    // lookup uses the current server, so serverId must be the current server's id.
    if (!RowExists(SETTING_SYSTEM_CURRENT_USER))
        WriteText(SETTING_SYSTEM_CURRENT_USER, name);
}

// The user of the name becomes the current user of the current server; no
// name leaves no current user.
void CQXMDatabaseStore::SelectUser(const char* name)
{
    if (name != nullptr) {
        int serverId = CurrentServerId();
        int userId = 0;
        if (!FindUser(serverId, name, userId))
            AddUser(serverId, name);
    }
    // Changes the system row alone. With a null name that row is deleted, and the user rows stay.
    WriteText(SETTING_SYSTEM_CURRENT_USER, name);
}

// The server of the address becomes the current server, and the current
// user's name moves with it; no address leaves no current server.
void CQXMDatabaseStore::SelectServer(const char* address)
{
    if (address == nullptr) {
        WriteText(SETTING_SYSTEM_CURRENT_SERVER, nullptr);
        return;
    }
    std::string userName;
    // Must come before the switch. The user name is found through the current server and user, and
    // on a newly added server that lookup gives user id 0 until SelectUser has added the name
    // there.
    bool hasUser = ReadText(SETTING_USERSERVER_ACCOUNT_USERNAME, userName);
    int serverId = 0;
    if (!FindServer(address, serverId))
        AddServer(address);
    WriteText(SETTING_SYSTEM_CURRENT_SERVER, address);
    // Runs after the switch, so the name is looked up, and if need be added, under the new server.
    if (hasUser)
        SelectUser(userName.c_str());
}

// Rows.

bool CQXMDatabaseStore::ReadInteger(SettingID id, uint32_t& value)
{
    CLtStmt read(Db(), GetSettingSelectSql(id).c_str());
    if (!read.Step())
        return false;
    // The column is read as a signed number and the cast restores the bits: 0xFFFFFFFF is bound as
    // -1 and comes back as 4294967295.
    value = static_cast<uint32_t>(read.ColumnInt(0));
    return true;
}

bool CQXMDatabaseStore::ReadText(SettingID id, std::string& value)
{
    CLtStmt read(Db(), GetSettingSelectSql(id).c_str());
    if (!read.Step())
        return false;
    const unsigned char* text = read.ColumnText(0);
    // A row whose value is NULL counts as absent here, although RowExists still reports it.
    if (text == nullptr)
        return false;
    // The length is asked for after the text, so it counts the bytes of that form; zero bytes
    // inside the value are kept.
    value.assign(reinterpret_cast<const char*>(text), static_cast<size_t>(read.ColumnBytes(0)));
    return true;
}

bool CQXMDatabaseStore::ReadBytes(SettingID id, CByteArray*& value, bool* isText)
{
    CLtStmt read(Db(), GetSettingSelectSql(id).c_str());
    if (!read.Step())
        return false;
    // Asked before the value is fetched, because SQLite leaves the type undefined once a column
    // has been converted.
    if (isText != nullptr)
        *isText = read.ColumnType(0) == SQLITE_TEXT;
    const void* bytes = read.ColumnBlob(0);
    int count = read.ColumnBytes(0);
    // SQLite gives a null pointer for an empty blob, so an empty value reads as absent.
    if (bytes == nullptr || count <= 0)
        return false;
    // The caller owns the new array. When the answer is false, value has not been touched.
    value = new CByteArray();
    value->ReplaceAndCopyBytes(static_cast<const unsigned char*>(bytes), count);
    return true;
}

bool CQXMDatabaseStore::RowExists(SettingID id)
{
    CLtStmt find(Db(), (std::string("select 1 from ") + TableOf(ScopeOf(id)) + " where " + Condition(id)).c_str());
    return find.Step();
}

// Removing the old row first keeps one row per key without relying on a unique index. Callers hold
// a CWriteGroup, because between the two statements the value is gone.
template <class Binder>
void CQXMDatabaseStore::Write(SettingID id, bool hasValue, Binder bind)
{
    {
        CLtStmt remove(Db(), GetSettingDeleteSql(id).c_str());
        remove.Step();
    }
    if (!hasValue)
        return;
    CLtStmt insert(Db(), GetSettingInsertSql(id).c_str());
    bind(insert);
    insert.Step();
}

// Recursion ends at the two system strings. For a new address in an empty database, SelectServer
// calls AddServer, which stores the server row and calls back with SETTING_SYSTEM_CURRENT_SERVER;
// FindServer now succeeds and Write stores the string.
void CQXMDatabaseStore::WriteText(SettingID id, const char* value)
{
    int found = 0;
    switch (id) {
    case SETTING_USERSERVER_ACCOUNT_USERNAME:
        SelectUser(value);
        return;
    case SETTING_SERVER_CONNECTION_URL:
        SelectServer(value);
        return;
    case SETTING_SYSTEM_CURRENT_SERVER:
        // Writing this string directly selects the server but does not carry the user name over,
        // as SelectServer does.
        if (value != nullptr && !FindServer(value, found))
            AddServer(value);
        break;
    case SETTING_SYSTEM_CURRENT_USER:
        if (value != nullptr && !FindUser(CurrentServerId(), value, found))
            AddUser(CurrentServerId(), value);
        break;
    default:
        break;
    }
    // The binder is not called for a null value, since Write returns after the delete.
    Write(id, value != nullptr, [value](CLtStmt& insert) { BindText(insert, 1, value); });
}

// Operations.

bool CQXMDatabaseStore::GetSetting(SettingID id, uint32_t& value)
{
    // The identifier has to carry the bit of the type asked for; the text overloads test
    // 0x02000000 in the same way.
    CORVANE_CHECK((id & 0x01000000) == 0x01000000);
    m_ReadUnknown = false;
    if (ScopeOf(id) == Scope::NotKept || !IsOpen())
        return false;
    Outcome outcome;
    uint32_t read = 0;
    const bool found = Guarded("read", id, [&] { return ReadInteger(id, read); }, outcome);
    // Returns before Settle: a lock neither uses nor changes the remembered read, and the caller
    // may try again.
    if (outcome == Outcome::Locked)
        return Unknown();
    LastRead kept;
    kept.integer = read;
    // If an earlier read found 5 and this one fails, Settle returns that entry and the answer is 5
    // with true. With no entry, the failure is reported through ReadUnknown. The caller's value is
    // written on success alone.
    if (const LastRead* last = Settle(id, outcome == Outcome::Ran, found, kept))
        read = last->integer;
    else if (outcome == Outcome::Failed)
        return Unknown();
    else if (!found)
        return false;
    value = read;
    return true;
}

bool CQXMDatabaseStore::GetSetting(SettingID id, std::string& value)
{
    CORVANE_CHECK((id & 0x02000000) == 0x02000000);
    m_ReadUnknown = false;
    if (ScopeOf(id) == Scope::NotKept || !IsOpen())
        return false;
    Outcome outcome;
    LastRead kept;
    const bool found = Guarded("read", id, [&] { return ReadText(id, kept.bytes); }, outcome);
    if (outcome == Outcome::Locked)
        return Unknown();
    kept.isText = true;
    // Settle receives a copy of kept and moves that one into the map, so kept.bytes is still
    // intact for the branch that found a row.
    if (const LastRead* last = Settle(id, outcome == Outcome::Ran, found, kept))
        value = last->bytes;
    else if (outcome == Outcome::Failed)
        return Unknown();
    else if (found)
        value = kept.bytes;
    else
        return false;
    return true;
}

// Drops the answer whether the bytes are cipher text; a caller that has to know uses the
// three-argument overload.
bool CQXMDatabaseStore::GetSetting(SettingID id, CByteArray*& value)
{
    bool isText = false;
    return GetSetting(id, value, isText);
}

bool CQXMDatabaseStore::SetSetting(SettingID id, uint32_t value, bool& changed)
{
    CORVANE_CHECK((id & 0x01000000) == 0x01000000);
    changed = false;
    if (ScopeOf(id) == Scope::NotKept || !IsOpen())
        return false;
    ForgetLastRead(id);
    return Guarded("write", id, [&] {
        // Opened before the comparison, so the read and the write belong to one transaction. The
        // return for an unchanged value skips Commit and lets the destructor end the group.
        CWriteGroup group(Db());
        uint32_t stored = 0;
        // Set before the write, so it tells something only when the method answers true.
        changed = !ReadInteger(id, stored) || stored != value;
        // The value stored already: a write would cost a commit and its
        // disk syncs for nothing (at a stop, one per sync it ends).
        if (!changed)
            return true;
        Write(id, true, [value](CLtStmt& insert) { insert.BindInt(1, static_cast<int>(value)); });
        group.Commit();
        return true;
    });
}

bool CQXMDatabaseStore::SetSetting(SettingID id, const char* value, bool& changed)
{
    CORVANE_CHECK((id & 0x02000000) == 0x02000000);
    changed = false;
    if (ScopeOf(id) == Scope::NotKept || !IsOpen())
        return false;
    ForgetLastRead(id);
    return Guarded("write", id, [&] {
        CWriteGroup group(Db());
        // Read before WriteText, which may select another server or user; afterwards the same
        // identifier would name the new row, and the comparison would be with the value just
        // written.
        std::string stored;
        // Deleting a stored text is a change too.
        changed = !ReadText(id, stored) || value == nullptr || stored.empty() || stored != value;
        // Unlike the integer overload, an equal text is written again, with changed left false.
        WriteText(id, value);
        group.Commit();
        return true;
    });
}

bool CQXMDatabaseStore::SetSetting(SettingID id, const CByteArray* value, bool& changed)
{
    // Either bit will do here, while SetEncipheredBytes insists on 0x08000000.
    CORVANE_CHECK(((id & 0x08000000) == 0x08000000) || ((id & 0x00400000) == 0x00400000));
    changed = false;
    if (ScopeOf(id) == Scope::NotKept || !IsOpen())
        return false;
    ForgetLastRead(id);
    return Guarded("write", id, [&] {
        CWriteGroup group(Db());
        changed = true;
        bool hasValue = value != nullptr && value->GetLength() > 0;
        // Runs only when hasValue is true, which is why value can be used without a test for null.
        Write(id, hasValue, [value](CLtStmt& insert) {
            insert.BindBlob(1, static_cast<int>(value->GetLength()), value->GetData());
        });
        group.Commit();
        return true;
    });
}

bool CQXMDatabaseStore::SetEncipheredBytes(SettingID id, const char* cipherText, bool& changed)
{
    CORVANE_CHECK((id & 0x08000000) == 0x08000000);
    changed = false;
    // A null text is refused and the stored row kept, whereas null deletes the setting in the
    // other pointer overloads.
    if (ScopeOf(id) == Scope::NotKept || !IsOpen() || cipherText == nullptr)
        return false;
    ForgetLastRead(id);
    return Guarded("write", id, [&] {
        CWriteGroup group(Db());
        changed = true;
        // Bound as text on purpose: the column type is the one mark by which ReadBytes later
        // reports the value as enciphered.
        Write(id, true, [cipherText](CLtStmt& insert) { BindText(insert, 1, cipherText); });
        group.Commit();
        return true;
    });
}

bool CQXMDatabaseStore::GetSetting(SettingID id, CByteArray*& value, bool& enciphered)
{
    value = nullptr;
    enciphered = false;
    m_ReadUnknown = false;
    if (ScopeOf(id) == Scope::NotKept || !IsOpen())
        return false;
    Outcome outcome;
    CByteArray* read = nullptr;
    bool isText = false;
    const bool found = Guarded("read", id, [&] { return ReadBytes(id, read, &isText); }, outcome);
    if (outcome == Outcome::Locked)
        return Unknown();
    LastRead kept;
    if (found) {
        // The string serves as a plain byte container here; the explicit length keeps zero bytes.
        kept.bytes.assign(reinterpret_cast<const char*>(read->GetData()), static_cast<size_t>(read->GetLength()));
        kept.isText = isText;
    }
    if (const LastRead* last = Settle(id, outcome == Outcome::Ran, found, kept)) {
        // After a failed read there is normally no array yet, and deleting null does nothing. The
        // caller gets a fresh copy, so the remembered entry stays the store's own.
        delete read;
        read = new CByteArray();
        read->ReplaceAndCopyBytes(reinterpret_cast<const unsigned char*>(last->bytes.data()),
                                  static_cast<long>(last->bytes.size()));
        isText = last->isText;
    } else if (outcome == Outcome::Failed) {
        return Unknown();
    } else if (!found) {
        return false;
    }
    value = read;
    enciphered = isText;
    return true;
}

// The return value says whether the answer is known, has says what it is. A closed store or a
// scope that is not kept gives false with ReadUnknown() false as well.
bool CQXMDatabaseStore::HasSetting(SettingID id, bool& has)
{
    has = false;
    m_ReadUnknown = false;
    if (ScopeOf(id) == Scope::NotKept || !IsOpen())
        return false;
    Outcome outcome;
    const bool exists = Guarded("lookup", id, [&] { return RowExists(id); }, outcome);
    if (outcome == Outcome::Ran) {
        has = exists;
        return true;
    }
    // As its reads answer.
    has = outcome == Outcome::Failed && m_LastReads.count(id) != 0;
    // Under a lock has is false at this point, so a remembered read does not count and the answer
    // is unknown.
    return has || Unknown();
}

bool CQXMDatabaseStore::NeedsDefaultValues(SettingID id, bool& needs)
{
    needs = true;
    if (ScopeOf(id) == Scope::NotKept || !IsOpen())
        return false;
    return Guarded("lookup", id, [&] {
        // Looks at the whole table, not at the current server or user: one row of another server
        // is enough to make needs false. If the lookup fails, needs keeps its initial true and the
        // method answers false.
        CLtStmt any(Db(), (std::string("select 1 from ") + TableOf(ScopeOf(id))).c_str());
        needs = !any.Step();
        return true;
    });
}

bool CQXMDatabaseStore::DeleteServer(const char* address)
{
    if (address == nullptr || !IsOpen())
        return false;
    return Guarded("server deletion", SETTING_SERVER_CONNECTION_URL, [&] {
        std::string current;
        // Tested before the group is opened, so refusing the current server leaves nothing to
        // undo.
        if (ReadText(SETTING_SYSTEM_CURRENT_SERVER, current) && current == address)
            return false;
        CWriteGroup group(Db());
        int serverId = 0;
        bool found = FindServer(address, serverId);
        // Both deletes share one group. User rows that outlived their server would reappear under
        // a later server, because AddServer can hand out the same id again once the largest one is
        // gone.
        for (const char* sql : {"delete from QXMUSERSERVERSETTINGS where SERVERID = ?",
                                "delete from QXMSERVERSETTINGS where SERVERID = ?"}) {
            CLtStmt remove(Db(), sql);
            remove.BindInt(1, serverId);
            remove.Step();
        }
        group.Commit();
        return found;
    });
}
