#ifndef CORVANE_UTILS_TESTSETTINGS_H
#define CORVANE_UTILS_TESTSETTINGS_H

#include <stdint.h>

#include "ByteArray.h"
#include "SettingsInterface.h"
#include "String.h"
#include "Vector.h"

// A settings store that keeps its values in memory only and never writes
// them anywhere. The system and server settings use one as the layer for
// values the database does not take.
//
// An identifier has at most one entry: every write removes the old one
// first, whatever its type. A read of a missing value, or of one stored
// under another type, reports and returns SYSTEM_NULLPOINTER. Changes are
// announced to this object's own observers.
class CTestSettings : public CSettingsInterface {
public:
    CTestSettings();
    ~CTestSettings() override;

    DSRESULT PrvHasSetting(SettingID id, bool& has) override;
    DSRESULT PrvGetSetting(SettingID id, uint32_t& value) override;
    // A new array or string that shares the stored bytes or text.
    DSRESULT PrvGetSetting(SettingID id, CByteArray*& value) override;
    DSRESULT PrvGetSetting(SettingID id, CMGString<char>*& value) override;
    DSRESULT PrvSetSetting(SettingID id, uint32_t value) override;
    // A null array or string deletes the setting.
    DSRESULT PrvSetSetting(SettingID id, CByteArray* value) override;
    DSRESULT PrvSetSetting(SettingID id, CMGString<char>* value) override;

private:
    enum Kind { kInteger = 1, kByteArray = 2, kString = 3 };

    struct Entry {
        Entry(SettingID id, uint32_t number);
        Entry(SettingID id, const CByteArray& bytes);
        Entry(SettingID id, const CMGString<char>& text);
        ~Entry();
        Entry(const Entry&) = delete;
        Entry& operator=(const Entry&) = delete;

        int m_Kind;
        SettingID m_ID;
        uint32_t m_Number;
        CByteArray* m_Bytes;
        CMGString<char>* m_Text;
    };

    // The entry of the identifier; with a kind, only one of that kind.
    Entry* Find(SettingID id, int kind = 0) const;
    void Remove(SettingID id);
    // Writes an array or a string (null deletes) and announces a change.
    template <class Value>
    DSRESULT Store(SettingID id, const Value* value);
    static bool Holds(const Entry& entry, const CByteArray& value);
    static bool Holds(const Entry& entry, const CMGString<char>& value);

    CVector<Entry*> m_Entries;
};

#endif
