#ifndef CORVANE_SETTINGS_CQXMDATABASESTORE_H
#define CORVANE_SETTINGS_CQXMDATABASESTORE_H

#include <stdint.h>

#include <map>
#include <string>

#include "ByteArray.h"
#include "SettingsInterface.h"

class CLtTransaction;
struct fhms_ifobj;
struct sqlite3;

// The daemon's settings in the mail database, by setting identifier: system
// settings in QXMSYSTEMSETTINGS, per-server ones in QXMSERVERSETTINGS under
// the current server, per-user ones in QXMUSERSERVERSETTINGS under the
// current server and user. Identifiers of the scope kept outside the
// database are refused.
//
// The current server is the one whose address (0x22000001) equals the system
// string 0x0200000E; on it, the current user is the one whose name
// (0x42000050) equals the system string 0x0200000F. Writing an address or a
// user name selects that server or user, adding it when it is new; server
// and user ids are the largest existing one plus 1.
//
// Reads and writes never throw: they answer false when the store is not open
// or the database fails. A read the database fails answers what the last
// read of that identifier found (a write-protected file whose refused write
// left its journal cannot be read at all until it is writable again), else
// the setting is absent; not under another process's lock, which its readers
// wait out and read again. A read that answers false without having read
// (the lock, or a failure with no earlier read to stand in) says so through
// ReadUnknown: the setting may well be stored.
// Each write is all or nothing: a savepoint inside an open transaction, else
// a transaction of its own. Server addresses and user names are always bound
// as parameters, never pasted into a statement.
class CQXMDatabaseStore {
public:
    CQXMDatabaseStore() = default;
    // Commits a batch still open.
    ~CQXMDatabaseStore();
    CQXMDatabaseStore(const CQXMDatabaseStore&) = delete;
    CQXMDatabaseStore& operator=(const CQXMDatabaseStore&) = delete;

    // The mail store whose connection the statements use (not owned); null
    // closes the store. A batch still open is committed first.
    void SetMailStore(fhms_ifobj* handle);
    fhms_ifobj* GetMailStore() const { return m_MailStore; }
    bool IsOpen() const { return m_MailStore != nullptr; }
    // Whether a batch is open: what its writes changed may still be undone.
    bool InBatch() const { return m_Transaction != nullptr; }
    // Whether the identifier's scope is one the database keeps at all.
    static bool Keeps(SettingID id);

    // Commits an open batch, then begins a new one. Throws CLtException when
    // the store is not open or BEGIN fails.
    void BeginTransaction();
    // Commits the batch and forgets it; returns 0. A failing COMMIT throws
    // after the batch is rolled back: nothing of it is stored, then or later.
    int EndTransaction();

    bool GetSetting(SettingID id, uint32_t& value);
    bool GetSetting(SettingID id, std::string& value);
    // Whether the last GetSetting or HasSetting that answered false could
    // not tell, rather than found the setting absent.
    bool ReadUnknown() const { return m_ReadUnknown; }
    // A new array with a copy of the stored bytes; null and false when there
    // are none.
    bool GetSetting(SettingID id, CByteArray*& value);

    // changed tells whether the write changed the stored value (a value that
    // was absent counts as changed; a byte array always does).
    bool SetSetting(SettingID id, uint32_t value, bool& changed);
    // Null deletes the setting.
    bool SetSetting(SettingID id, const char* value, bool& changed);
    // Null or empty deletes the setting.
    bool SetSetting(SettingID id, const CByteArray* value, bool& changed);
    // A byte-array setting kept enciphered: its cipher text is stored as
    // text, which tells it from the bytes an older store kept in clear.
    bool SetEncipheredBytes(SettingID id, const char* cipherText, bool& changed);
    // The stored value of a byte-array setting, and whether it is cipher
    // text (stored as text) or bytes in clear.
    bool GetSetting(SettingID id, CByteArray*& value, bool& enciphered);

    // has: a row exists; false when the query could not run (ReadUnknown
    // then tells it from a store that keeps no such identifier).
    bool HasSetting(SettingID id, bool& has);
    // needs: the table of the id's scope is empty.
    bool NeedsDefaultValues(SettingID id, bool& needs);
    // Removes a server and its users' settings; false for the current server
    // (nothing is deleted) or an unknown address.
    bool DeleteServer(const char* address);

    // The statements for the id under the current server and user; the value
    // of the insert is its one parameter. Throw CLtException when the
    // current server or user cannot be looked up.
    std::string GetSettingSelectSql(SettingID id);
    std::string GetSettingInsertSql(SettingID id);
    std::string GetSettingDeleteSql(SettingID id);

private:
    // The connection; throws CLtException when the store is not open.
    sqlite3* Db();
    // Commits a batch on closing; a failure is logged and the batch rolled back.
    void FinishTransaction();

    std::string Condition(SettingID id);
    int CurrentServerId();
    int CurrentUserId(int serverId);
    bool FindServer(const char* address, int& serverId);
    bool FindUser(int serverId, const char* name, int& userId);
    void AddServer(const char* address);
    void AddUser(int serverId, const char* name);
    void SelectServer(const char* address);
    void SelectUser(const char* name);

    // These throw CLtException; the public operations catch it.
    bool ReadInteger(SettingID id, uint32_t& value);
    bool ReadText(SettingID id, std::string& value);
    bool ReadBytes(SettingID id, CByteArray*& value, bool* isText = nullptr);
    bool RowExists(SettingID id);
    void WriteText(SettingID id, const char* value);
    // Deletes the row, then inserts one when a value is given; the binder
    // binds it as parameter 1.
    template <class Binder>
    void Write(SettingID id, bool hasValue, Binder bind);

    // What a read found, kept for the reads the database fails later: an
    // integer, or a text or a byte array's bytes (stored as text or not).
    struct LastRead {
        uint32_t integer = 0;
        std::string bytes;
        bool isText = false;
    };
    // Ids the store keeps a last read for, at most: more than the daemon
    // has, so that ids a bus caller makes up cannot grow it without bound.
    static constexpr size_t kMaxLastReads = 512;
    // After a read that ran: keeps what it found, or forgets the id when it
    // found nothing. After one the database failed: what the last read
    // found, or null.
    const LastRead* Settle(SettingID id, bool ran, bool found, LastRead read);
    // Before a write of the id, which its batch may still roll back: until
    // it is read again nothing stands for it. A write that may select
    // another server or user forgets every id, whose reads then find other
    // rows.
    void ForgetLastRead(SettingID id);

    // Notes that the read could not tell; answers false.
    bool Unknown();

    CLtTransaction* m_Transaction = nullptr;
    // The connection's count of changed rows when the batch began: a batch
    // that changed none read only what was committed before it.
    int64_t m_ChangesAtBegin = 0;
    fhms_ifobj* m_MailStore = nullptr;
    bool m_ReadUnknown = false;
    std::map<SettingID, LastRead> m_LastReads;
};

#endif
