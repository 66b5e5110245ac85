#ifndef CORVANE_SETTINGS_CQXMSETTINGS_H
#define CORVANE_SETTINGS_CQXMSETTINGS_H

#include <stdint.h>

#include <string>

#include "CQXMDatabaseStore.h"
#include "SettingsInterface.h"

// The daemon's settings: owns the database store over the mail database,
// makes the system and the server settings objects, fills in the defaults
// from code and reads the section "Server" of the configuration file.
//
// The system defaults and the logging keys are written at every start; user
// and server defaults only where no value exists. The user and server keys
// of the configuration file are read while the database has no current
// server or user.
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
    static std::string IniFilePath();

    // Whether the database holds the identifier (a failure counts as no).
    bool HasSetting(SettingID id);
    // Stores the value when the database does not hold the identifier.
    void SetDefault(CSettingsInterface& settings, SettingID id, uint32_t value);

    // A batch of writes; both throw CLtException as the store's do.
    void BeginTransaction();
    void EndTransaction();

    CQXMDatabaseStore& Store() { return m_Store; }

private:
    bool m_Loading;
    CQXMDatabaseStore m_Store;
};

#endif
