#ifndef CORVANE_SETTINGS_CQXMSETTINGSIMPL_H
#define CORVANE_SETTINGS_CQXMSETTINGSIMPL_H

#include <stdint.h>

#include "SettingsInterface.h"
#include "TestSettings.h"

class CQXMSettings;

// The system or the server settings. A value lives in the database store
// unless its identifier is memory only, its scope is kept outside the
// database, or the database did not take it; then it lives in the in-memory
// layer for the life of the process. Changes that reach the database are
// announced to this object's observers (those of a batch once it commits);
// those held in memory are not.
//
// A value the in-memory layer holds is read from there first: it was
// written after the database last took a value for the identifier. A read
// the database could not answer (another process's lock, a failure with no
// earlier read to stand in) is SYSTEM_ERROR, never SYSTEM_NOTFOUND; so is
// PrvHasSetting (has false) when the database cannot say whether it holds
// the identifier and the memory layer does not.
//
// Computed integers: 0x4100000E (the push window is limited), 0x4100001A (a
// sync happened today) and 0x41100002 (the stored battery limit); the
// two-copy push-window and ready-sync integers read their effective copy.
class CQXMSettingsImpl : public CSettingsInterface {
public:
    explicit CQXMSettingsImpl(CQXMSettings& settings);
    ~CQXMSettingsImpl() override;

    // A batch of writes in one database transaction; without a database,
    // SYSTEM_ERROR (logged) and the writes go on one by one. EndChanges
    // answers SYSTEM_ERROR when the batch did not commit, or when a write of
    // it (through either settings object) went to the memory layer because
    // the database did not take it: the running daemon uses such a value,
    // but it is lost when the process ends, and whoever asked for the write
    // must hear that it was not stored.
    DSRESULT BeginChanges() override;
    DSRESULT EndChanges() override;

    // Whether the memory layer holds a value of an identifier the database
    // keeps: one the database did not take.
    bool HoldsUnstored(SettingID id);

    DSRESULT PrvHasSetting(SettingID id, bool& has) override;
    DSRESULT PrvGetSetting(SettingID id, uint32_t& value) override;
    DSRESULT PrvGetSetting(SettingID id, CByteArray*& value) override;
    DSRESULT PrvGetSetting(SettingID id, CMGString<char>*& value) override;
    DSRESULT PrvSetSetting(SettingID id, uint32_t value) override;
    DSRESULT PrvSetSetting(SettingID id, CByteArray* value) override;
    // Storing the server address or the user name reloads the user and
    // server defaults.
    DSRESULT PrvSetSetting(SettingID id, CMGString<char>* value) override;

private:
    bool StoreRead(SettingID id, uint32_t& value);
    bool StoreRead(SettingID id, CByteArray*& value);
    bool StoreRead(SettingID id, CMGString<char>*& value);
    bool StoreWrite(SettingID id, uint32_t value, bool& changed);
    bool StoreWrite(SettingID id, CByteArray* value, bool& changed);
    bool StoreWrite(SettingID id, CMGString<char>* value, bool& changed);

    template <class Value>
    DSRESULT Read(SettingID id, Value& value);
    // announce: the database took the value and it changed.
    template <class Value>
    DSRESULT Write(SettingID id, Value value, bool& announce);

    CQXMSettings* m_Settings;
    uint64_t m_UnstoredAtBegin = 0;
    CTestSettings m_MemorySettings;
};

#endif
