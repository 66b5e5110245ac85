#ifndef CORVANE_UTILS_SETTINGSINTERFACE_H
#define CORVANE_UTILS_SETTINGSINTERFACE_H

#include <stdint.h>

#include "ByteArray.h"
#include "Observer.h"
#include "Results.h"
#include "String.h"
#include "Vector.h"

// A setting's identifier: its number in the low 16 bits, then flags, value
// type and scope. Every identifier used to read or write carries exactly one
// type bit. Without a scope bit a setting has system scope.
typedef uint32_t SettingID;

constexpr SettingID SETTINGID_NUMBER_MASK = 0x0000FFFF;
// The user's own copy of a two-copy setting (GetID).
constexpr SettingID SETTINGID_SECONDCOPY = 0x00010000;
// Never put into the database by the system and server settings store.
constexpr SettingID SETTINGID_MEMORYONLY = 0x00200000;
// Strings are kept as cipher text. Byte arrays refuse it (their cipher text
// would read back padded).
constexpr SettingID SETTINGID_ENCRYPTED = 0x00400000;
// Names the override flag of another setting (GetOverrideID).
constexpr SettingID SETTINGID_OVERRIDE = 0x00800000;
constexpr SettingID SETTINGID_TYPE_INTEGER = 0x01000000;
constexpr SettingID SETTINGID_TYPE_STRING = 0x02000000;
constexpr SettingID SETTINGID_TYPE_BYTEARRAY = 0x08000000;
// No settings table holds it.
constexpr SettingID SETTINGID_SCOPE_NOTKEPT = 0x10000000;
constexpr SettingID SETTINGID_SCOPE_SERVER = 0x20000000;
constexpr SettingID SETTINGID_SCOPE_USERSERVER = 0x40000000;

// The credentials the gateway issues, byte arrays of the user's account on
// a server, the first one kept once the account signed on. Each signs the
// account on without its password.
constexpr SettingID SETTING_ISSUED_CREDENTIAL_FIRST = 0x480000A0;
constexpr SettingID SETTING_ISSUED_CREDENTIAL_LAST = 0x480000AF;

inline bool IsIssuedCredentialSetting(SettingID id)
{
    return id >= SETTING_ISSUED_CREDENTIAL_FIRST && id <= SETTING_ISSUED_CREDENTIAL_LAST;
}

// What observers of a settings object get as the Update param: a pointer to
// this record, valid during the call.
struct SettingNotification {
    uint32_t m_Reserved;  // always 0
    SettingID m_SettingID;
};

inline const SettingNotification* SettingNotificationOf(unsigned long param)
{
    return reinterpret_cast<const SettingNotification*>(param);
}

// The one interface through which settings are read and written. Stores
// implement the Prv operations; the typed operations here add the type
// checks, the encryption of values flagged stored-encrypted, the two-copy
// scheme and the notification of observers (observable type "settings").
//
// Integer values are 32-bit on every host, as on the device.
// Arrays and strings handed out belong to the caller; those handed in stay
// the caller's. Typed access with an identifier that lacks the matching type
// bit is a programming error and ends the process.
class CSettingsInterface : public CObservable {
public:
    CSettingsInterface();
    ~CSettingsInterface() override;

    void LogNotification(const char* text, const char* observerName, unsigned long param,
                         unsigned long additionalData) override;

    // Brackets one batch of writes (a database transaction in the store).
    virtual DSRESULT BeginChanges() { return 0; }
    virtual DSRESULT EndChanges() { return 0; }

    virtual DSRESULT GetSetting(SettingID id, uint32_t& value);
    // An identifier flagged stored-encrypted gives SYSTEM_NOT_IMPLEMENTED and
    // no array, here and in SetSetting.
    virtual DSRESULT GetSetting(SettingID id, CByteArray*& value);
    // An encrypted string reads up to its first zero byte; text that cannot
    // be deciphered gives SECURITY_FAILEDDECRYPT and no string. A value stored
    // in plain text before the identifier was made encrypted is still read.
    virtual DSRESULT GetSetting(SettingID id, CMGString<char>*& value);
    virtual DSRESULT SetSetting(SettingID id, uint32_t value);
    // A null array or string clears the setting (the store's rule).
    virtual DSRESULT SetSetting(SettingID id, CByteArray* value);
    virtual DSRESULT SetSetting(SettingID id, CMGString<char>* value);

    // The store's operations. Public so that an overlay can pass them on to
    // the settings it overlays.
    virtual DSRESULT PrvHasSetting(SettingID id, bool& has) = 0;
    virtual DSRESULT PrvGetSetting(SettingID id, uint32_t& value) = 0;
    virtual DSRESULT PrvGetSetting(SettingID id, CByteArray*& value) = 0;
    virtual DSRESULT PrvGetSetting(SettingID id, CMGString<char>*& value) = 0;
    virtual DSRESULT PrvSetSetting(SettingID id, uint32_t value) = 0;
    virtual DSRESULT PrvSetSetting(SettingID id, CByteArray* value) = 0;
    virtual DSRESULT PrvSetSetting(SettingID id, CMGString<char>* value) = 0;

    // id for the first copy, id | SETTINGID_SECONDCOPY for the user's copy.
    static SettingID GetID(SettingID id, bool first);
    // The integer identifier of the override flag of a copy of id.
    static SettingID GetOverrideID(SettingID id, bool first);

    // Writes a copy of a two-copy integer setting and its override flag.
    DSRESULT SetSetting(bool first, SettingID id, uint32_t value, uint32_t override);
    // The user's copy where the server allowed an override and the user chose
    // one, else the first copy (a missing value reads 0); overridable is the
    // first copy's override flag.
    DSRESULT GetEffectiveSetting(SettingID id, uint32_t& value, bool& overridable);

    // The cipher text (upper-case hexadecimal digits, no terminator) of a
    // string's characters or an array's bytes, as a new array.
    static DSRESULT Encrypt(const CMGString<char>* value, CByteArray*& out);
    static DSRESULT Encrypt(const CByteArray* value, CByteArray*& out);
    // Deciphers stored cipher text into a new[] buffer of `length` bytes
    // followed by a zero; null when the text cannot be deciphered.
    static char* Decrypt(const CByteArray& stored, int& length);

    // Called by a store after a write that changed a value.
    void NotifySettingChanged(SettingID id);
    void SetSendNotifications(bool on);
    bool GetSendNotifications() const { return m_SendNotifications; }
    // Holds the notifications back until FlushChanges (no nesting).
    void QueueChanges();
    void FlushChanges();

    // Convenience readers.
    DSRESULT GetSettingString(SettingID id, CMGString<char>& out);
    bool IsSettingDifferent(SettingID id, const CMGString<char>* value);
    // Any setting as bytes: integers as decimal text (the local IPv4 address
    // setting in dotted form), arrays as stored, strings without their NUL;
    // null when it cannot be read. Always returns 0.
    DSRESULT GetSettingAsByteArray(SettingID id, CByteArray*& out);
    // The four bytes of value in decimal, lowest first, joined by "."; a new[]
    // text owned by the caller.
    static char* IPAddressToString(uint32_t value);

private:
    void Notify(SettingID id);

    bool m_SendNotifications;
    CVector<SettingID>* m_ChangeQueue;
};

#endif
