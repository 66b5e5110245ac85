/*
 * Answers D-Bus calls that read or write daemon settings by numeric identifier, on either the
 * server or the system settings object. Both base classes run the call in Process: Matches claims
 * the message, Authorize checks it, and subclass hooks do the type-specific part, AppendValue for
 * reads, AcceptsValue and then SetValue for writes. A read collects its identifiers before
 * building the reply, and AppendValue signals trouble through flags that Process turns into an
 * error after the loop. A write checks all pairs first, sets them between BeginChanges and
 * EndChanges, answers, and announces the queued changes last.
 */
#include "QXMDbusSettingsMethods.h"

#include <stdio.h>
#include <string.h>

#include <exception>
#include <vector>

#include "CQXMLogger.h"
#include "ConnectionSettings.h"
#include "QXMDbus.h"
#include "QXMDbusUtf8.h"
#include "QXMWorkTimer.h"
#include "StringPtr.h"

namespace {

// No identifier uses the top bit, and a store cannot place one that has it
// without a scope bit: such an identifier from a caller is refused here.
constexpr SettingID kUnusedSettingBits = 0x80000000u;

// Looks the settings object up afresh on each call and gives null when there is no server or no
// framework yet, so callers test the result before use. The static_cast holds because both base
// constructors accept only a CQXMDbus.
CSettingsInterface* ScopedSettings(CQXMDbusServer* server, bool serverScope)
{
    CQXMDbus* daemon = static_cast<CQXMDbus*>(server);
    CQXMWorkTimer* framework = daemon ? daemon->GetFramework() : nullptr;
    if (framework == nullptr)
        return nullptr;
    return serverScope ? framework->GetServerSettings() : framework->GetSystemSettings();
}

void LogWithMember(const std::string& member, const char* text)
{
    CQXMLogger::LogStrings(CQXMLogger::kUtilities, member.c_str(), text, nullptr);
}

bool Addressable(const std::string& member, SettingID id)
{
    // Identifiers arrive as INT32, so the top bit is the sign: -1 becomes 0xFFFFFFFF and is
    // refused, while 0x00000001 passes.
    if ((id & kUnusedSettingBits) == 0)
        return true;
    LogWithMember(member, " setting id out of range");
    return false;
}

// Once changes are queued they are announced however the call ends: a
// change must not stay queued for good because something threw on the way.
class ChangeFlush {
public:
    // Null is accepted and makes the destructor do nothing. The settings object is not owned and
    // has to outlive this guard.
    explicit ChangeFlush(CSettingsInterface* settings) : m_Settings(settings) {}
    ~ChangeFlush()
    {
        if (m_Settings == nullptr)
            return;
        // A destructor is noexcept by default, so an exception leaving it would end the daemon
        // through std::terminate; hence the catch of everything.
        try {
            m_Settings->FlushChanges();
        } catch (...) {
        }
    }
    // A copy would flush the same queue a second time when it is destroyed.
    ChangeFlush(const ChangeFlush&) = delete;
    ChangeFlush& operator=(const ChangeFlush&) = delete;

private:
    CSettingsInterface* m_Settings;
};

}  // namespace

// Get.

CQXMDbusGetSettingBaseMethodProcessor::CQXMDbusGetSettingBaseMethodProcessor(CQXMDbus* server, bool serverScope,
                                                                             const char* serverMember,
                                                                             const char* systemMember)
    : CQXMDbusActionProcessorFW(server, 1, CQXMDbus::kInterface), m_ServerScope(serverScope)
{
    // The scope flag picks the member name here and the settings object in Settings(), so name and
    // object stay matched for the life of the processor.
    SetMember(serverScope ? serverMember : systemMember);
}

CSettingsInterface* CQXMDbusGetSettingBaseMethodProcessor::Settings()
{
    return ScopedSettings(Server(), m_ServerScope);
}

void CQXMDbusGetSettingBaseMethodProcessor::LogMember(const char* text)
{
    LogWithMember(GetMember(), text);
}

bool CQXMDbusGetSettingBaseMethodProcessor::IsAddressable(SettingID id)
{
    return Addressable(GetMember(), id);
}

bool CQXMDbusGetSettingBaseMethodProcessor::IsReadable(SettingID id)
{
    // The encrypted mark is a bit of the identifier itself, so this needs no look at the stored
    // setting and can run before any read.
    if ((id & SETTINGID_ENCRYPTED) == 0)
        return true;
    LogMember(" setting is write-only");
    return false;
}

bool CQXMDbusGetSettingBaseMethodProcessor::Reserve(size_t bytes)
{
    // Comparing with the room left, not with a sum, keeps a huge size from wrapping around. It
    // relies on m_ReplyBytes never passing the maximum. With a maximum of 100 and 90 counted, 10
    // more bytes fit and 11 do not. Once one value is refused, all later ones are too, even
    // smaller ones that would fit.
    if (m_ReplyFull || bytes > kQXMDbusMaxReplyBytes - m_ReplyBytes) {
        m_ReplyFull = true;
        return false;
    }
    m_ReplyBytes += bytes;
    return true;
}

bool CQXMDbusGetSettingBaseMethodProcessor::Told(SettingID id, DSRESULT result)
{
    // A setting that is not there is a definite answer and counts as told; any other nonzero
    // result means the value is unknown.
    if (result == 0 || result == SYSTEM_NOTFOUND)
        return true;
    // Keeps the first identifier that failed, which is the one the error names.
    if (!m_Untold) {
        m_Untold = true;
        m_UntoldId = id;
    }
    return false;
}

std::string CQXMDbusGetSettingBaseMethodProcessor::GetIntrospection()
{
    return MethodFragment(GetMember(), {{"SettingID", "i", "in"}, {"SettingValue", ValueSignature(), "out"}});
}

// Returns 0 only when the message is not for this member. After that it returns 1 on every path,
// failures included, because the call has then been dealt with.
int CQXMDbusGetSettingBaseMethodProcessor::Process(DBusMessage* message, DBusError* error)
{
    if (!Matches(message))
        return 0;
    if (!Authorize(message))
        return 1;
    std::vector<SettingID> ids;
    DBusMessageIter args;
    // With no arguments the identifier list stays empty, and the caller gets an empty reply, not
    // an error.
    if (!dbus_message_iter_init(message, &args)) {
        LogMember("Message has no arguments!");
    } else {
        do {
            // One argument of another type refuses the whole call, wherever it stands in the list.
            if (dbus_message_iter_get_arg_type(&args) != DBUS_TYPE_INT32) {
                dbus_set_error(error, DBUS_ERROR_INVALID_ARGS, "%s takes INT32 setting identifiers",
                               GetMember().c_str());
                return 1;
            }
            dbus_int32_t id = 0;
            dbus_message_iter_get_basic(&args, &id);
            ids.push_back(static_cast<SettingID>(id));
        } while (dbus_message_iter_next(&args));
    }
    // A setting the bus may write but never read back is refused by name,
    // not answered with nothing or a made-up value.
    const SettingID typeBit = ValueSignature()[0] == 's' ? SETTINGID_TYPE_STRING : SETTINGID_TYPE_INTEGER;
    // A single write-only identifier refuses the call before anything is read. Identifiers with
    // the top bit set, or without this member's type bit, are passed over here and left to
    // AppendValue, which answers them with nothing or 0.
    for (SettingID id : ids) {
        if ((id & kUnusedSettingBits) == 0 && (id & typeBit) != 0 && !IsReadable(id)) {
            char text[96];
            snprintf(text, sizeof text, ": setting 0x%08X is write-only", static_cast<unsigned int>(id));
            ReplyError(message, DBUS_ERROR_ACCESS_DENIED, GetMember() + text);
            return 1;
        }
    }

    DBusMessage* reply = dbus_message_new_method_return(message);
    if (reply == nullptr)
        return 1;
    DBusMessageIter out;
    dbus_message_iter_init_append(reply, &out);
    // These fields outlast a call, so they start afresh here; a flag left from an earlier call
    // would fail this one. The count begins at the fixed overhead so that it covers the message
    // and not just its values.
    m_ReplyBytes = kQXMDbusReplyOverheadBytes;
    m_ReplyFull = false;
    m_Untold = false;
    CSettingsInterface* settings = Settings();
    if (settings)
        settings->BeginChanges();
    try {
        for (SettingID id : ids) {
            AppendValue(id, &out);
            // Either flag means the reply will be replaced by an error, so reading further
            // settings would be wasted.
            if (m_ReplyFull || m_Untold)
                break;
        }
    } catch (const std::exception&) {
        LogMember(" Exception when getting");
    }
    // Outside the first try block, so the batch opened by BeginChanges is also closed after a
    // std::exception from a read.
    if (settings) {
        try {
            settings->EndChanges();
        } catch (const std::exception&) {
            LogMember(" Exception when ending transaction");
        }
    }
    // The loop stops at the first flag raised and AppendValue raises at most one, so the order of
    // these tests does not matter. In both error cases the partly filled reply is never sent.
    if (m_Untold) {
        char text[128];
        snprintf(text, sizeof text, ": setting 0x%08X could not be read now (the database is busy or failing)",
                 static_cast<unsigned int>(m_UntoldId));
        LogMember(text);
        ReplyError(message, DBUS_ERROR_FAILED, GetMember() + text);
    } else if (m_ReplyFull)
        ReplyError(message, DBUS_ERROR_LIMITS_EXCEEDED, GetMember() + ": the values do not fit into one reply");
    else
        SendReply(reply);
    // Drops the reference taken when the reply was created, whether or not the reply was sent.
    dbus_message_unref(reply);
    return 1;
}

CQXMDbusGetSettingStringMethodProcessor::CQXMDbusGetSettingStringMethodProcessor(CQXMDbus* server, bool serverScope)
    : CQXMDbusGetSettingBaseMethodProcessor(server, serverScope, "GetServerSettingString", "GetSystemSettingString")
{
}

const char* CQXMDbusGetSettingStringMethodProcessor::ValueSignature()
{
    return "s";
}

// Skipped identifiers leave no gap: three identifiers with the second unset give two strings, so a
// caller that must match values to identifiers asks for one at a time.
DSRESULT CQXMDbusGetSettingStringMethodProcessor::AppendValue(SettingID id, DBusMessageIter* reply)
{
    if ((id & SETTINGID_TYPE_STRING) == 0) {
        LogMember(" IS_SETTING_STR check failed");
        return 1;
    }
    CSettingsInterface* settings = Settings();
    if (settings == nullptr || !IsAddressable(id) || !IsReadable(id))
        return 1;
    CMGString<char> value;
    DSRESULT result = settings->GetSettingString(id, value);
    const char* text = CMGStringPtr<char>(value).GetPointer();
    // Tested before the text is looked at, so that a failed read is not mistaken for an empty
    // setting.
    if (!Told(id, result))
        return result;
    if (result == 0 && text && *text) {
        // D-Bus strings must be valid UTF-8. The size is taken after the conversion, since that is
        // the text that goes into the reply.
        std::string valid = QXMDbusValidUtf8(text);
        if (Reserve(QXMDbusStringBytes(valid.size())))
            QXMDbusAppendString(reply, valid);
    }
    return result;
}

CQXMDbusGetSettingLongMethodProcessor::CQXMDbusGetSettingLongMethodProcessor(CQXMDbus* server, bool serverScope)
    : CQXMDbusGetSettingBaseMethodProcessor(server, serverScope, "GetServerSettingLong", "GetSystemSettingLong")
{
}

const char* CQXMDbusGetSettingLongMethodProcessor::ValueSignature()
{
    return "i";
}

DSRESULT CQXMDbusGetSettingLongMethodProcessor::AppendValue(SettingID id, DBusMessageIter* reply)
{
    dbus_int32_t zero = 0;
    // Room is taken first because each path below that appends a value appends exactly one INT32
    // of 4 bytes.
    if (!Reserve(4))
        return 1;
    if ((id & SETTINGID_TYPE_INTEGER) == 0) {
        dbus_message_iter_append_basic(reply, DBUS_TYPE_INT32, &zero);
        LogMember(" IS_SETTING_LONG check failed");
        return 1;
    }
    CSettingsInterface* settings = Settings();
    if (settings == nullptr) {
        dbus_message_iter_append_basic(reply, DBUS_TYPE_INT32, &zero);
        LogMember(" couldn't access settings");
        return 1;
    }
    if (!IsAddressable(id) || !IsReadable(id)) {
        dbus_message_iter_append_basic(reply, DBUS_TYPE_INT32, &zero);
        return 1;
    }
    uint32_t value = 0;
    DSRESULT result = settings->GetSetting(id, value);
    // Nothing is appended here, which breaks the one value per identifier rule without harm: the
    // flag makes Process drop this reply.
    if (!Told(id, result))
        return result;
    // The 32 bits go out unchanged, so values above 2147483647 appear negative: 3000000000 is sent
    // as -1294967296.
    dbus_int32_t wire = static_cast<dbus_int32_t>(value);
    dbus_message_iter_append_basic(reply, DBUS_TYPE_INT32, &wire);
    return result;
}

// Set.

CQXMDbusSetSettingBaseMethodProcessor::CQXMDbusSetSettingBaseMethodProcessor(CQXMDbus* server, bool serverScope,
                                                                             const char* serverMember,
                                                                             const char* systemMember)
    : CQXMDbusActionProcessorFW(server, 1, CQXMDbus::kInterface), m_ServerScope(serverScope)
{
    SetMember(serverScope ? serverMember : systemMember);
}

CSettingsInterface* CQXMDbusSetSettingBaseMethodProcessor::Settings()
{
    return ScopedSettings(Server(), m_ServerScope);
}

void CQXMDbusSetSettingBaseMethodProcessor::LogMember(const char* text)
{
    LogWithMember(GetMember(), text);
}

bool CQXMDbusSetSettingBaseMethodProcessor::IsAddressable(SettingID id)
{
    return Addressable(GetMember(), id);
}

std::string CQXMDbusSetSettingBaseMethodProcessor::GetIntrospection()
{
    // Describes one pair, the smallest valid call; Process takes any number of pairs and still
    // gives one result for them all.
    return MethodFragment(GetMember(), {{"SettingID", "i", "in"},
                                        {"SettingValue", ValueSignature(), "in"},
                                        {"DSRESULT", "i", "out"}});
}

int CQXMDbusSetSettingBaseMethodProcessor::Process(DBusMessage* message, DBusError* error)
{
    if (!Matches(message))
        return 0;
    if (!Authorize(message))
        return 1;
    CSettingsInterface* settings = Settings();
    DBusMessageIter args;
    if (!dbus_message_iter_init(message, &args)) {
        LogMember("Message has no arguments!");
        dbus_set_error(error, DBUS_ERROR_INVALID_ARGS, "%s takes (INT32 identifier, value) pairs",
                       GetMember().c_str());
        return 1;
    }
    // The pairs are looked at whole before any is set: a call of the wrong
    // shape, or with a text past the bound of a setting, sets nothing.
    std::string refusal;
    const char* refusalName = DBUS_ERROR_INVALID_ARGS;
    // A libdbus iterator can be copied by assignment, so checking moves only the copy and args
    // still stands on the first identifier for the setting loop.
    DBusMessageIter check = args;
    for (bool more = true; more && refusal.empty();) {
        dbus_int32_t id = 0;
        if (dbus_message_iter_get_arg_type(&check) == DBUS_TYPE_INT32)
            dbus_message_iter_get_basic(&check, &id);
        // Catches an identifier without a value: for (id, value, id) the first pass succeeds, the
        // second finds nothing after the identifier, and the whole call is refused.
        if (dbus_message_iter_get_arg_type(&check) != DBUS_TYPE_INT32 || !dbus_message_iter_next(&check)) {
            refusal = GetMember() + " takes (INT32 identifier, value) pairs";
            break;
        }
        // An AcceptsValue that returns false must also fill in refusal, because the test after the
        // loop looks only at that text to decide whether to go on and set values.
        if (!AcceptsValue(static_cast<SettingID>(id), &check, refusal, refusalName))
            break;
        more = dbus_message_iter_next(&check);
    }
    if (!refusal.empty()) {
        LogMember((" refused: " + refusal).c_str());
        ReplyError(message, refusalName, refusal);
        return 1;
    }
    // Created only after the refusals have returned, so a refused call announces nothing. From
    // here the order is queue, begin, set, end, answer, flush.
    ChangeFlush flush(settings);
    if (settings) {
        settings->QueueChanges();
        settings->BeginChanges();
    }
    dbus_int32_t result = 0;
    std::string written;
    // A call that names no setting has set nothing: that is no success.
    if (dbus_message_iter_get_arg_type(&args) != DBUS_TYPE_INT32) {
        LogMember(" no setting id");
        result = 1;
    }
    // The first nonzero result ends the loop. Pairs before it were already handed to the settings
    // object, and nothing here takes them back.
    while (result == 0 && dbus_message_iter_get_arg_type(&args) == DBUS_TYPE_INT32) {
        dbus_int32_t id = 0;
        dbus_message_iter_get_basic(&args, &id);
        if (!dbus_message_iter_next(&args)) {
            result = 1;
            break;
        }
        // The longest piece is ", 0x" and eight digits, 12 characters and the terminator, so 16
        // bytes are enough.
        char name[16];
        snprintf(name, sizeof name, "%s0x%08X", written.empty() ? "" : ", ", static_cast<unsigned int>(id));
        // Noted before SetValue runs, so the list also names a pair that then fails or throws.
        written += name;
        try {
            result = SetValue(static_cast<SettingID>(id), &args);
        } catch (const std::exception&) {
            LogMember(" Exception when setting");
            result = 1;
            break;
        }
        // The return value can be ignored: past the last argument the type reads as
        // DBUS_TYPE_INVALID, which ends the loop.
        dbus_message_iter_next(&args);
    }
    DSRESULT ended = 0;
    if (settings) {
        try {
            ended = settings->EndChanges();
        } catch (const std::exception&) {
            LogMember(" Exception when ending transaction");
        }
    }
    // A failed store outranks the result of the pairs: even if every SetValue gave 0, the caller
    // gets an error and not that 0.
    if (ended != 0 && !written.empty()) {
        // The running daemon uses what the memory layer holds, but the
        // caller must not take it for stored: a restart loses it.
        const std::string text = ": the database did not store every value of " + written +
                                 " now (another process holds it, or it cannot be written); the daemon keeps what "
                                 "it did not store only until it stops";
        LogMember(text.c_str());
        ReplyError(message, DBUS_ERROR_FAILED, GetMember() + text);
    } else {
        // A pair that failed to set is reported as a nonzero number in a normal reply, not as a
        // D-Bus error.
        ReplyInt(message, result);
    }
    // The answer leaves before any observer hears of the changes (the flush
    // at the end of this scope).
    if (settings && Server() && Server()->GetConnection())
        dbus_connection_flush(Server()->GetConnection());
    return 1;
}

CQXMDbusSetSettingStringMethodProcessor::CQXMDbusSetSettingStringMethodProcessor(CQXMDbus* server, bool serverScope)
    : CQXMDbusSetSettingBaseMethodProcessor(server, serverScope, "SetServerSettingString", "SetSystemSettingString")
{
}

const char* CQXMDbusSetSettingStringMethodProcessor::ValueSignature()
{
    return "s";
}

// Looks at the value's type and text but not at the identifier's type bits. A number setting given
// a string passes here and is turned down later by SetValue with 1, after earlier pairs have been
// set.
bool CQXMDbusSetSettingStringMethodProcessor::AcceptsValue(SettingID id, DBusMessageIter* value,
                                                           std::string& refusal, const char*& name)
{
    if (dbus_message_iter_get_arg_type(value) != DBUS_TYPE_STRING) {
        refusal = GetMember() + ": a setting's value is a STRING";
        return false;
    }
    // libdbus hands out a pointer into the message, not a copy, so the text is valid only while
    // the message lives.
    const char* text = nullptr;
    dbus_message_iter_get_basic(value, &text);
    if (IsTooLong(text, kMaxSettingTextBytes, "a setting's text", refusal)) {
        // Only excess length changes the error name; the other refusals keep the InvalidArgs that
        // Process set beforehand.
        name = DBUS_ERROR_LIMITS_EXCEEDED;
        return false;
    }
    const std::string problem = TextProblem(id, text);
    if (!problem.empty()) {
        refusal = GetMember() + ": " + problem;
        return false;
    }
    return true;
}

std::string CQXMDbusSetSettingStringMethodProcessor::TextProblem(SettingID id, const char* text)
{
    // A server URL the daemon cannot connect to would only fail later, as
    // a connection error with little said; kept, it outlives a restart.
    if (id == CConnectionSettings::kServerURLSetting)
        return CConnectionSettings::ServerURLProblem(text);
    return std::string();
}

DSRESULT CQXMDbusSetSettingStringMethodProcessor::SetValue(SettingID id, DBusMessageIter* value)
{
    if (dbus_message_iter_get_arg_type(value) != DBUS_TYPE_STRING) {
        LogMember("Argument is not STRING");
        return 1;
    }
    if ((id & SETTINGID_TYPE_STRING) == 0) {
        LogMember(" IS_SETTING_STR check failed");
        return 1;
    }
    CSettingsInterface* settings = Settings();
    if (settings == nullptr || !IsAddressable(id))
        return 1;
    const char* text = nullptr;
    dbus_message_iter_get_basic(value, &text);
    // Builds a string object from the message's text, with an empty text standing in for a null
    // pointer.
    CMGString<char> string(text ? text : "");
    return settings->SetSetting(id, &string);
}

CQXMDbusSetSettingLongMethodProcessor::CQXMDbusSetSettingLongMethodProcessor(CQXMDbus* server, bool serverScope)
    : CQXMDbusSetSettingBaseMethodProcessor(server, serverScope, "SetServerSettingLong", "SetSystemSettingLong")
{
}

const char* CQXMDbusSetSettingLongMethodProcessor::ValueSignature()
{
    return "i";
}

bool CQXMDbusSetSettingLongMethodProcessor::AcceptsValue(SettingID, DBusMessageIter* value, std::string& refusal,
                                                         const char*&)
{
    // Every number is acceptable for every identifier, so only the wire type is checked and the
    // identifier goes unused.
    const int type = dbus_message_iter_get_arg_type(value);
    if (type != DBUS_TYPE_INT32 && type != DBUS_TYPE_UINT32) {
        refusal = GetMember() + ": a setting's value is an INT32 or a UINT32";
        return false;
    }
    return true;
}

DSRESULT CQXMDbusSetSettingLongMethodProcessor::SetValue(SettingID id, DBusMessageIter* value)
{
    int type = dbus_message_iter_get_arg_type(value);
    if (type != DBUS_TYPE_INT32 && type != DBUS_TYPE_UINT32) {
        LogMember("Argument is not INT32");
        return 1;
    }
    // Like the string variant, an identifier of the wrong type gives 1 and so stops the remaining
    // pairs.
    if ((id & SETTINGID_TYPE_INTEGER) == 0) {
        LogMember(" IS_SETTING_LONG check failed");
        return 1;
    }
    CSettingsInterface* settings = Settings();
    if (settings == nullptr || !IsAddressable(id))
        return 1;
    // INT32 and UINT32 share one wire form.
    dbus_uint32_t number = 0;
    // Reading into an unsigned variable keeps the bits: an INT32 of -1 is passed on as 4294967295,
    // and the matching read member sends those bits back as -1.
    dbus_message_iter_get_basic(value, &number);
    return settings->SetSetting(id, static_cast<uint32_t>(number));
}
