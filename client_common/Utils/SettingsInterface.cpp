#include "SettingsInterface.h"

#include <stdio.h>
#include <string.h>

#include "FWLogger.h"
#include "SettingsCipher.h"
#include "StringBuffer.h"
#include "StringPtr.h"
#include "String_qxm.h"

namespace {

const char kFile[] = "client_common/Utils/SettingsInterface";

// The device's local IPv4 address, read out in dotted form.
const SettingID kLocalIPv4AddressSetting = 0x01000009;

bool HasType(SettingID id, SettingID type)
{
    return (id & type) != 0;
}

// Cipher text reads back padded to whole blocks, which a string reader cuts
// at its first zero but an array cannot tell from its bytes: an array kept
// encrypted would come back changed, so no array is.
DSRESULT RefuseEncryptedArray(SettingID id, int line)
{
    if (!HasType(id, SETTINGID_ENCRYPTED))
        return 0;
    return DSREPORT(kFile, line, SYSTEM_NOT_IMPLEMENTED);
}

void LogWithID(const char* text, SettingID id, int32_t level)
{
    if (CFWLogger::GetLoggingLevel() < level)
        return;
    CStringBuffer<char> line(128);
    line.Append(text);
    line.AppendHex0x(id, true);
    CFWLogger::Log(line.GetPointer(), level);
}

DSRESULT EncryptBytes(const unsigned char* bytes, long length, CByteArray*& out)
{
    CORVANE_CHECK(length >= 0 && length <= INT32_MAX);
    CSettingsCipher cipher;
    char* text = cipher.Encrypt(reinterpret_cast<const char*>(bytes), static_cast<int>(length));
    CORVANE_CHECK(text != nullptr);
    out = new CByteArray();
    out->ReplaceAndCopyBytes(reinterpret_cast<const unsigned char*>(text), static_cast<long>(strlen(text)));
    delete[] text;
    return 0;
}

// Stores the cipher text of a string as an array: the store keeps every
// encrypted value in that form.
DSRESULT StoreEncrypted(CSettingsInterface& settings, SettingID id, const CMGString<char>* value)
{
    CByteArray* cipherText = nullptr;
    CSettingsInterface::Encrypt(value, cipherText);
    DSRESULT result = settings.PrvSetSetting(id, cipherText);
    delete cipherText;
    return result;
}

}  // namespace

CSettingsInterface::CSettingsInterface()
    : CObservable(OBSERVER_SETTINGS), m_SendNotifications(true), m_ChangeQueue(nullptr)
{
}

CSettingsInterface::~CSettingsInterface()
{
    delete m_ChangeQueue;
}

void CSettingsInterface::LogNotification(const char* text, const char* observerName, unsigned long param,
                                         unsigned long)
{
    if (CFWLogger::GetLoggingLevel() <= 2)
        return;
    const SettingNotification* notification = SettingNotificationOf(param);
    CStringBuffer<char> line(128);
    line.Append(text);
    line.Append(" Settings is updating ");
    line.Append(observerName ? observerName : "unnamed observer");
    line.Append(" because setting_id[");
    line.AppendHex0x(notification ? notification->m_SettingID : 0, true);
    line.Append("] changed");
    CFWLogger::Log(line.GetPointer(), 3);
}

DSRESULT CSettingsInterface::GetSetting(SettingID id, uint32_t& value)
{
    CORVANE_CHECK(HasType(id, SETTINGID_TYPE_INTEGER));
    // Integers are never enciphered, flagged or not.
    return PrvGetSetting(id, value);
}

DSRESULT CSettingsInterface::GetSetting(SettingID id, CByteArray*& value)
{
    CORVANE_CHECK(HasType(id, SETTINGID_TYPE_BYTEARRAY));
    DSRESULT result = RefuseEncryptedArray(id, __LINE__);
    if (result != 0) {
        value = nullptr;
        return result;
    }
    return PrvGetSetting(id, value);
}

DSRESULT CSettingsInterface::GetSetting(SettingID id, CMGString<char>*& value)
{
    CORVANE_CHECK(HasType(id, SETTINGID_TYPE_STRING));
    if (!HasType(id, SETTINGID_ENCRYPTED))
        return PrvGetSetting(id, value);

    CByteArray* stored = nullptr;
    DSRESULT result = PrvGetSetting(id, stored);
    if (stored == nullptr)
        return result == 0 ? 0 : PrvGetSetting(id, value);
    if (result != 0) {
        delete stored;
        return result;
    }
    int length = 0;
    char* plain = Decrypt(*stored, length);
    delete stored;
    if (plain == nullptr)
        return DSREPORT(kFile, __LINE__, SECURITY_FAILEDDECRYPT);
    value = new CMGString<char>(plain);
    delete[] plain;
    return 0;
}

DSRESULT CSettingsInterface::SetSetting(SettingID id, uint32_t value)
{
    CORVANE_CHECK(HasType(id, SETTINGID_TYPE_INTEGER));
    return PrvSetSetting(id, value);
}

DSRESULT CSettingsInterface::SetSetting(SettingID id, CByteArray* value)
{
    CORVANE_CHECK(HasType(id, SETTINGID_TYPE_BYTEARRAY));
    DSRESULT result = RefuseEncryptedArray(id, __LINE__);
    return result != 0 ? result : PrvSetSetting(id, value);
}

DSRESULT CSettingsInterface::SetSetting(SettingID id, CMGString<char>* value)
{
    CORVANE_CHECK(HasType(id, SETTINGID_TYPE_STRING));
    if (value == nullptr || !HasType(id, SETTINGID_ENCRYPTED))
        return PrvSetSetting(id, value);
    return StoreEncrypted(*this, id, value);
}

SettingID CSettingsInterface::GetID(SettingID id, bool first)
{
    CORVANE_CHECK((id & SETTINGID_SECONDCOPY) == 0);
    return first ? id : id | SETTINGID_SECONDCOPY;
}

SettingID CSettingsInterface::GetOverrideID(SettingID id, bool first)
{
    CORVANE_CHECK((id & SETTINGID_OVERRIDE) == 0);
    return GetID((id & 0xF07FFFFF) | SETTINGID_TYPE_INTEGER | SETTINGID_OVERRIDE, first);
}

DSRESULT CSettingsInterface::SetSetting(bool first, SettingID id, uint32_t value, uint32_t override)
{
    CORVANE_CHECK(HasType(id, SETTINGID_TYPE_INTEGER));
    DSRESULT result = SetSetting(GetID(id, first), value);
    if (result != 0)
        return result;
    return SetSetting(GetOverrideID(id, first), override);
}

DSRESULT CSettingsInterface::GetEffectiveSetting(SettingID id, uint32_t& value, bool& overridable)
{
    value = 0;
    overridable = true;
    uint32_t serverAllows = 0, userChose = 0;
    if (GetSetting(GetOverrideID(id, true), serverAllows) != 0)
        serverAllows = 0;
    if (GetSetting(GetOverrideID(id, false), userChose) != 0)
        userChose = 0;
    overridable = serverAllows != 0;

    uint32_t read = 0;
    if (serverAllows != 0 && userChose != 0 && GetSetting(GetID(id, false), read) == 0) {
        value = read;
        return 0;
    }
    DSRESULT result = GetSetting(GetID(id, true), read);
    value = result == 0 ? read : 0;
    return result;
}

DSRESULT CSettingsInterface::Encrypt(const CMGString<char>* value, CByteArray*& out)
{
    CORVANE_CHECK(value != nullptr);
    CMGStringPtr<char> text(*value);
    return EncryptBytes(reinterpret_cast<const unsigned char*>(text.GetPointer()), text.GetLength(), out);
}

DSRESULT CSettingsInterface::Encrypt(const CByteArray* value, CByteArray*& out)
{
    CORVANE_CHECK(value != nullptr);
    return EncryptBytes(value->GetData(), value->GetLength(), out);
}

char* CSettingsInterface::Decrypt(const CByteArray& stored, int& length)
{
    long textLength = stored.GetLength();
    if (textLength > INT32_MAX)
        return nullptr;
    CSettingsCipher cipher;
    return cipher.Decrypt(reinterpret_cast<const char*>(stored.GetData()), static_cast<int>(textLength),
                          &length);
}

void CSettingsInterface::NotifySettingChanged(SettingID id)
{
    if (!m_SendNotifications) {
        LogWithID("Settings will not send update notification for ", id, 3);
        return;
    }
    if (m_ChangeQueue) {
        m_ChangeQueue->Add(id);
        return;
    }
    Notify(id);
}

void CSettingsInterface::Notify(SettingID id)
{
    SettingNotification notification = {0, id};
    NotifyObservers(reinterpret_cast<unsigned long>(&notification), 0);
}

void CSettingsInterface::SetSendNotifications(bool on)
{
    if (on != m_SendNotifications)
        CFWLogger::Log(on ? "Settings: Send notifications" : "Settings: !Send notifications", 2);
    m_SendNotifications = on;
}

void CSettingsInterface::QueueChanges()
{
    if (m_ChangeQueue)
        return;
    m_ChangeQueue = new CVector<SettingID>(32);
    CFWLogger::Log("Queue setting changes...", 3);
}

void CSettingsInterface::FlushChanges()
{
    if (m_ChangeQueue == nullptr) {
        CFWLogger::Log("Flushing settings... nothing to flush", 3);
        return;
    }
    // The queue is taken away before anyone hears of it: a change that an
    // observer makes during the flush is then announced at once instead of
    // being queued behind the flush and lost with the queue.
    CVector<SettingID>* queue = m_ChangeQueue;
    m_ChangeQueue = nullptr;
    if (m_SendNotifications) {
        CFWLogger::Log("Flushing settings...", 3);
        for (uint32_t i = 0; i < queue->GetCount(); ++i) {
            SettingID id = 0;
            queue->GetAt(i, id);
            if (id != 0)
                Notify(id);
        }
    } else {
        CFWLogger::Log("Flushing settings... but not sending", 3);
    }
    delete queue;
}

DSRESULT CSettingsInterface::GetSettingString(SettingID id, CMGString<char>& out)
{
    out = CMGString<char>();
    CMGString<char>* value = nullptr;
    DSRESULT result = GetSetting(id, value);
    if (result == 0 && value)
        out = *value;
    delete value;
    return result;
}

bool CSettingsInterface::IsSettingDifferent(SettingID id, const CMGString<char>* value)
{
    CMGString<char>* stored = nullptr;
    bool exists = GetSetting(id, stored) == 0 && stored != nullptr;
    bool different = value ? !(exists && stored->Equals(*value)) : exists;
    delete stored;
    return different;
}

DSRESULT CSettingsInterface::GetSettingAsByteArray(SettingID id, CByteArray*& out)
{
    out = nullptr;
    if (HasType(id, SETTINGID_TYPE_INTEGER)) {
        uint32_t value = 0;
        if (GetSetting(id, value) != 0)
            return 0;
        char digits[INTTOSTRING_BUFFER_SIZE];
        char* dotted = id == kLocalIPv4AddressSetting ? IPAddressToString(value) : nullptr;
        const char* text = dotted ? dotted : IntegerToString(value, 10, digits);
        out = new CByteArray();
        out->ReplaceAndCopyBytes(reinterpret_cast<const unsigned char*>(text), static_cast<long>(strlen(text)));
        delete[] dotted;
    } else if (HasType(id, SETTINGID_TYPE_BYTEARRAY)) {
        CByteArray* value = nullptr;
        if (GetSetting(id, value) == 0)
            out = value;
        else
            delete value;
    } else if (HasType(id, SETTINGID_TYPE_STRING)) {
        CMGString<char>* value = nullptr;
        if (GetSetting(id, value) == 0)
            out = value ? value->ToByteArray() : new CByteArray();
        delete value;
    }
    return 0;
}

char* CSettingsInterface::IPAddressToString(uint32_t value)
{
    char* text = new char[16];
    snprintf(text, 16, "%u.%u.%u.%u", value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF,
             (value >> 24) & 0xFF);
    return text;
}
