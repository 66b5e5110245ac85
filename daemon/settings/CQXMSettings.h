#ifndef CORVANE_SETTINGS_CQXMSETTINGS_H
#define CORVANE_SETTINGS_CQXMSETTINGS_H

#include <stdint.h>

#include <string>
#include <vector>

#include "CQXMDatabaseStore.h"
#include "SettingsInterface.h"

// The daemon's settings: owns the database store over the mail database,
// makes the system and the server settings objects, fills in the defaults
// from code and reads the section "Server" of the configuration file.
//
// The system defaults and the logging keys are written at every start; user
// and server defaults only where the database is known to hold no value. The
// user and server keys of the configuration file are read while the database
// is known to have no current server or user.
class CQXMSettings {
public:
    CQXMSettings();
    // Closes the database.
    ~CQXMSettings();
    CQXMSettings(const CQXMSettings&) = delete;
    CQXMSettings& operator=(const CQXMSettings&) = delete;

    // Opens the mail database (the process's connection) for the store. When
    // that yields no mail store and recreate is set, the database is made
    // again from its schema.
    void OpenDatabase(bool recreate);
    void CloseDatabase();
    // Removes the database with its bodies and attachments, creates it from
    // the schema and opens it.
    void RecreateDatabase();

    // Two new settings objects, the system and the server settings, both the
    // caller's; their defaults are loaded.
    void CreateSettings(CSettingsInterface*& system, CSettingsInterface*& server);
    void LoadDefaults(CSettingsInterface& system, CSettingsInterface& server);
    void LoadSystemDefaults(CSettingsInterface& system);
    // Does nothing while it runs already (storing the address or the user
    // name calls it again).
    void LoadUserServerDefaults(CSettingsInterface& server);
    void ReadUserServerIni(CSettingsInterface& server);
    // Stores the key's value from the section "Server", when it has one, as
    // an integer or a string after the identifier's type.
    void ReadIniSetting(CSettingsInterface& settings, const char* key, SettingID id);
    static bool IniFileExists();
    // Reads the whole configuration file strictly: every line a blank, a
    // comment, a section header "[name]" or "key = value", the logging keys
    // numbers, and the server URL one that urlProblem finds nothing wrong
    // with. True when the file is sound or missing; otherwise false with one
    // line that names the file, the line's number and what is wrong.
    static bool CheckConfiguration(std::string& problem, std::string (*urlProblem)(const char* url));
    // What the start-up has to tell the log once it is open (a password file
    // that others may read, the database's account taken over the file's),
    // each once; the list is emptied.
    static std::vector<std::string> TakeNotices();
    static std::string IniFilePath();

    // What the database says of an identifier. Unknown when it could not
    // say now (another process holds its lock, a lookup failed with no
    // earlier read to stand in): the setting may well be stored, and a
    // default written in its place would land in the memory layer and hide
    // the stored value until the process ends. Without a database, Absent:
    // every value then lives in memory.
    enum class Presence { Absent, Present, Unknown };
    Presence Holds(SettingID id);
    // Whether the database holds the identifier (unknown counts as no).
    bool HasSetting(SettingID id);
    // Stores the value when the database is known not to hold the identifier.
    void SetDefault(CSettingsInterface& settings, SettingID id, uint32_t value);

    // A batch of writes; both throw CLtException as the store's do.
    void BeginTransaction();
    void EndTransaction();
    // Tells the settings object's observers of a change the database took:
    // at once, or, inside a batch, once the batch commits; never when it is
    // rolled back, or they would act on a value the database does not hold.
    void Announce(CSettingsInterface& settings, SettingID id);

    CQXMDatabaseStore& Store() { return m_Store; }

    // Writes of settings the database keeps that it did not take (another
    // process's lock, a file it cannot write): each value lives in memory
    // until the process ends. A batch of changes compares the count at its
    // end with the one at its start.
    void NoteUnstoredWrite() { ++m_UnstoredWrites; }
    uint64_t UnstoredWrites() const { return m_UnstoredWrites; }
    // Whether the settings object (one CreateSettings made) holds the
    // identifier's value in memory alone, the database not having taken
    // it: read back, it is not what a restart finds, so neither a write of
    // the same value may be skipped for it nor the value taken for stored.
    static bool HoldsUnstored(CSettingsInterface& settings, SettingID id);

private:
    // Tells once that the database's account is used while the file names
    // another. True when it is the file's own account and lacks both its
    // password and an issued credential: the file's password is then read.
    bool NoteAccountPrecedence();
    // Whether the database names a current server and a current user;
    // Unknown when it could not say of either.
    Presence HoldsAccount();

    bool m_Loading;
    bool m_PrecedenceTold = false;
    // The changes of the open batch, each once, in the order made.
    struct Announcement {
        CSettingsInterface* settings;
        SettingID id;
    };
    std::vector<Announcement> m_Announcements;
    uint64_t m_UnstoredWrites = 0;
    static std::vector<std::string> s_Notices;
    CQXMDatabaseStore m_Store;
};

#endif
