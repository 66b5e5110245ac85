#ifndef CORVANE_DBUS_QXMDBUSSETTINGSMETHODS_H
#define CORVANE_DBUS_QXMDBUSSETTINGSMETHODS_H

#include <stddef.h>

#include <string>

#include "QXMDbusActionProcessor.h"
#include "SettingsInterface.h"

class CQXMDbus;

// Daemon settings read and written by identifier. Each class serves two
// members: the "Server" one on the server settings and the "System" one on
// the system settings, chosen when constructed. Identifiers go to the
// settings object unchanged; only their type bits are checked here.

class CQXMDbusGetSettingBaseMethodProcessor : public CQXMDbusActionProcessorFW {
public:
    CQXMDbusGetSettingBaseMethodProcessor(CQXMDbus* server, bool serverScope, const char* serverMember,
                                          const char* systemMember);
    // Answers one value for each leading INT32 identifier (see AppendValue);
    // the reply carries no result code. A setting whose read the database
    // could not answer (another process holds its lock, a read failed) fails
    // the call with org.freedesktop.DBus.Error.Failed naming it: a 0 or no
    // string would read as the stored value, and a caller that writes back
    // what it read would put that in the stored value's place.
    int Process(DBusMessage* message, DBusError* error) override;
    std::string GetIntrospection() override;

    virtual const char* ValueSignature() = 0;
    // Appends the identifier's value, or nothing, to the reply.
    virtual DSRESULT AppendValue(SettingID id, DBusMessageIter* reply) = 0;

protected:
    CSettingsInterface* Settings();
    void LogMember(const char* text);
    // False, after logging, for an identifier no settings object can place.
    bool IsAddressable(SettingID id);
    // False, after logging, for a setting stored encrypted (the account
    // password among them): those are written over the bus, never read; the
    // daemon itself still uses them. Read, they answer like an unset setting.
    bool IsReadable(SettingID id);
    // Counts a value of that many bytes into the reply; false (and the reply
    // is answered LimitsExceeded instead) when it would not fit.
    bool Reserve(size_t bytes);
    // Takes a read's result: true when it told the setting's value or its
    // absence; otherwise notes the identifier for the call's failure.
    bool Told(SettingID id, DSRESULT result);

private:
    bool m_ServerScope;
    bool m_Untold = false;
    SettingID m_UntoldId = 0;
    size_t m_ReplyBytes = 0;
    bool m_ReplyFull = false;
};

class CQXMDbusGetSettingStringMethodProcessor : public CQXMDbusGetSettingBaseMethodProcessor {
public:
    CQXMDbusGetSettingStringMethodProcessor(CQXMDbus* server, bool serverScope);
    const char* ValueSignature() override;
    // Nothing for a setting that is unset, empty or not a string.
    DSRESULT AppendValue(SettingID id, DBusMessageIter* reply) override;
};

class CQXMDbusGetSettingLongMethodProcessor : public CQXMDbusGetSettingBaseMethodProcessor {
public:
    CQXMDbusGetSettingLongMethodProcessor(CQXMDbus* server, bool serverScope);
    const char* ValueSignature() override;
    // Always one INT32: 0 for a setting that is unset or not a number.
    DSRESULT AppendValue(SettingID id, DBusMessageIter* reply) override;
};

class CQXMDbusSetSettingBaseMethodProcessor : public CQXMDbusActionProcessorFW {
public:
    CQXMDbusSetSettingBaseMethodProcessor(CQXMDbus* server, bool serverScope, const char* serverMember,
                                          const char* systemMember);
    // Sets (identifier, value) pairs in order in one batch until one fails;
    // answers 0 when all were set, else the failing pair's result. A call
    // whose arguments are not such pairs, or hold a value of the wrong type
    // or size, sets nothing and is answered with an error; so is a call
    // whose values the database did not all store (another process holds
    // its lock, it cannot be written), with org.freedesktop.DBus.Error.Failed
    // naming the settings, although the running daemon goes on using them
    // until it stops. The settings observers hear of the changes after the
    // answer has gone.
    int Process(DBusMessage* message, DBusError* error) override;
    std::string GetIntrospection() override;

    // The iterator stands on the value argument.
    virtual DSRESULT SetValue(SettingID id, DBusMessageIter* value) = 0;
    // Whether the value argument may be set to the identifier at all; else
    // the refusal and the error's name (InvalidArgs unless changed).
    virtual bool AcceptsValue(SettingID id, DBusMessageIter* value, std::string& refusal, const char*& name) = 0;
    virtual const char* ValueSignature() = 0;

protected:
    CSettingsInterface* Settings();
    void LogMember(const char* text);
    bool IsAddressable(SettingID id);

private:
    bool m_ServerScope;
};

class CQXMDbusSetSettingStringMethodProcessor : public CQXMDbusSetSettingBaseMethodProcessor {
public:
    // The longest text a setting takes from the bus: ample for addresses,
    // credentials and signatures, and no caller makes the daemon hold
    // megabytes.
    static constexpr size_t kMaxSettingTextBytes = 64 * 1024;

    CQXMDbusSetSettingStringMethodProcessor(CQXMDbus* server, bool serverScope);
    DSRESULT SetValue(SettingID id, DBusMessageIter* value) override;
    // Texts past kMaxSettingTextBytes, and a server URL the configuration
    // file could not hold either (see TextProblem), are refused.
    bool AcceptsValue(SettingID id, DBusMessageIter* value, std::string& refusal, const char*& name) override;
    const char* ValueSignature() override;

    // Empty when a bus caller may store the text under the identifier;
    // otherwise what is wrong with it. The server URL gets the start-up's
    // check of the configuration file's, wherever it comes from on the bus.
    static std::string TextProblem(SettingID id, const char* text);
};

class CQXMDbusSetSettingLongMethodProcessor : public CQXMDbusSetSettingBaseMethodProcessor {
public:
    CQXMDbusSetSettingLongMethodProcessor(CQXMDbus* server, bool serverScope);
    // An INT32 or a UINT32.
    DSRESULT SetValue(SettingID id, DBusMessageIter* value) override;
    bool AcceptsValue(SettingID id, DBusMessageIter* value, std::string& refusal, const char*& name) override;
    const char* ValueSignature() override;
};

#endif
