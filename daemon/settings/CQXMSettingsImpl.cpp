#include "CQXMSettingsImpl.h"

#include "Assert.h"
#include "CLtException.h"
#include "CQXMSettings.h"
#include "PlatformClock.h"
#include "QXMSettingIDs.h"
#include "StringPtr.h"

#include <glib.h>

#include <string>

namespace {

const SettingID kWindowStart = 0x4100000B;
const SettingID kWindowEnd = 0x4100000C;
const SettingID kWindowDays = 0x4100000D;
const SettingID kWindowLimited = 0x4100000E;
const SettingID kBatteryLimit = 0x41000009;
const SettingID kStoredBatteryLimit = 0x41100002;
const SettingID kSyncedToday = 0x4100001A;
const SettingID kLastSyncTime = 0x41000023;
const uint32_t kEveryDay = 127;
// An issued credential is a short token; a stored value beyond this is not one.
const long kMaxCredentialBytes = 64 * 1024;

// Set while a two-copy integer is read through its effective copy, so that
// the reads of the copies themselves take the plain path.
bool s_TwoCopyRead = false;

bool IsTwoCopy(SettingID id)
{
    return IsScheduleSettingID(id);
}

// The account's password is flagged memory-only, but kept in memory alone
// it is lost to any stop before the first sign-on, after which the account
// can never sign on again: it is stored enciphered, as the other secrets
// are, until the sign-on clears it.
bool IsMemoryOnly(SettingID id)
{
    return (id & SETTINGID_MEMORYONLY) != 0 && id != SETTING_USERSERVER_ACCOUNT_PASSWORD;
}

// The cipher pads to whole blocks: the length goes first, four bytes big
// endian, so the bytes come back exactly.
bool Encipher(const CByteArray& value, std::string& cipherText)
{
    const long length = value.GetLength();
    if (length <= 0 || length > kMaxCredentialBytes)
        return false;
    std::string plain(4, '\0');
    for (int i = 0; i < 4; ++i)
        plain[static_cast<size_t>(i)] = static_cast<char>((static_cast<uint32_t>(length) >> (24 - 8 * i)) & 0xFF);
    plain.append(reinterpret_cast<const char*>(value.GetData()), static_cast<size_t>(length));
    CByteArray framed;
    framed.ReplaceAndCopyBytes(reinterpret_cast<const unsigned char*>(plain.data()), static_cast<long>(plain.size()));
    CByteArray* text = nullptr;
    if (CSettingsInterface::Encrypt(&framed, text) != 0 || text == nullptr) {
        delete text;
        return false;
    }
    cipherText.assign(reinterpret_cast<const char*>(text->GetData()), static_cast<size_t>(text->GetLength()));
    delete text;
    return true;
}

bool Decipher(const CByteArray& cipherText, CByteArray*& value)
{
    const long textLength = cipherText.GetLength();
    if (textLength <= 0 || textLength > 2 * (kMaxCredentialBytes + 16))
        return false;
    int count = 0;
    char* plain = CSettingsInterface::Decrypt(cipherText, count);
    if (plain == nullptr)
        return false;
    bool read = false;
    if (count >= 4) {
        uint32_t length = 0;
        for (int i = 0; i < 4; ++i)
            length = (length << 8) | static_cast<unsigned char>(plain[i]);
        if (length > 0 && length <= static_cast<uint32_t>(count - 4)) {
            value = new CByteArray();
            value->ReplaceAndCopyBytes(reinterpret_cast<const unsigned char*>(plain + 4), static_cast<long>(length));
            read = true;
        }
    }
    delete[] plain;
    return read;
}

}  // namespace

CQXMSettingsImpl::CQXMSettingsImpl(CQXMSettings& settings) : m_Settings(&settings)
{
}

CQXMSettingsImpl::~CQXMSettingsImpl()
{
}

DSRESULT CQXMSettingsImpl::BeginChanges()
{
    m_UnstoredAtBegin = m_Settings->UnstoredWrites();
    try {
        m_Settings->BeginTransaction();
    } catch (const CLtException& e) {
        g_message("Settings: changes not batched: %d %s", e.Code(), e.what());
        return SYSTEM_ERROR;
    }
    return 0;
}

DSRESULT CQXMSettingsImpl::EndChanges()
{
    try {
        m_Settings->EndTransaction();
    } catch (const CLtException& e) {
        g_message("Settings: changes not committed: %d %s", e.Code(), e.what());
        return SYSTEM_ERROR;
    }
    return m_Settings->UnstoredWrites() == m_UnstoredAtBegin ? 0 : SYSTEM_ERROR;
}

bool CQXMSettingsImpl::StoreRead(SettingID id, uint32_t& value)
{
    return m_Settings->Store().GetSetting(id, value);
}

// An issued credential signs the account on without its password, so it is
// kept enciphered like the other secrets.
bool CQXMSettingsImpl::StoreRead(SettingID id, CByteArray*& value)
{
    if (!IsIssuedCredentialSetting(id))
        return m_Settings->Store().GetSetting(id, value);
    bool enciphered = false;
    if (!m_Settings->Store().GetSetting(id, value, enciphered))
        return false;
    // A credential an older daemon stored in clear reads as it was.
    if (!enciphered)
        return true;
    CByteArray* cipherText = value;
    value = nullptr;
    const bool read = Decipher(*cipherText, value);
    delete cipherText;
    return read;
}

bool CQXMSettingsImpl::StoreRead(SettingID id, CMGString<char>*& value)
{
    std::string text;
    if (!m_Settings->Store().GetSetting(id, text))
        return false;
    value = new CMGString<char>(text.c_str());
    return true;
}

bool CQXMSettingsImpl::StoreWrite(SettingID id, uint32_t value, bool& changed)
{
    return m_Settings->Store().SetSetting(id, value, changed);
}

bool CQXMSettingsImpl::StoreWrite(SettingID id, CByteArray* value, bool& changed)
{
    if (!IsIssuedCredentialSetting(id) || value == nullptr || value->GetLength() <= 0)
        return m_Settings->Store().SetSetting(id, value, changed);
    std::string cipherText;
    if (!Encipher(*value, cipherText))
        return false;
    return m_Settings->Store().SetEncipheredBytes(id, cipherText.c_str(), changed);
}

bool CQXMSettingsImpl::StoreWrite(SettingID id, CMGString<char>* value, bool& changed)
{
    const char* text = nullptr;
    if (value != nullptr) {
        text = CMGStringPtr<char>(*value).GetPointer();
        if (text == nullptr)
            text = "";
    }
    return m_Settings->Store().SetSetting(id, text, changed);
}

template <class Value>
DSRESULT CQXMSettingsImpl::Read(SettingID id, Value& value)
{
    bool inMemory = false;
    m_MemorySettings.PrvHasSetting(id, inMemory);
    if (inMemory)
        return m_MemorySettings.PrvGetSetting(id, value);
    if (IsMemoryOnly(id))
        return SYSTEM_NOTFOUND;
    if (StoreRead(id, value))
        return 0;
    // Stored or not, the database could not say: no caller may take it for
    // a setting never made, and write a default or a value it holds back
    // over the stored one.
    return m_Settings->Store().ReadUnknown() ? SYSTEM_ERROR : SYSTEM_NOTFOUND;
}

template <class Value>
DSRESULT CQXMSettingsImpl::Write(SettingID id, Value value, bool& announce)
{
    announce = false;
    bool changed = false;
    if (IsMemoryOnly(id))
        return m_MemorySettings.PrvSetSetting(id, value);
    if (!StoreWrite(id, value, changed)) {
        if (CQXMDatabaseStore::Keeps(id))
            m_Settings->NoteUnstoredWrite();
        return m_MemorySettings.PrvSetSetting(id, value);
    }
    // The database holds the newest value now; one kept in memory after an
    // earlier failed write must no longer hide it.
    bool inMemory = false;
    m_MemorySettings.PrvHasSetting(id, inMemory);
    if (inMemory)
        m_MemorySettings.PrvSetSetting(id, static_cast<CMGString<char>*>(nullptr));
    // A password is never announced, wherever it is kept.
    announce = changed && id != SETTING_USERSERVER_ACCOUNT_PASSWORD;
    return 0;
}

bool CQXMSettingsImpl::HoldsUnstored(SettingID id)
{
    if (IsMemoryOnly(id) || !CQXMDatabaseStore::Keeps(id))
        return false;
    bool inMemory = false;
    m_MemorySettings.PrvHasSetting(id, inMemory);
    return inMemory;
}

DSRESULT CQXMSettingsImpl::PrvHasSetting(SettingID id, bool& has)
{
    has = false;
    if (IsMemoryOnly(id))
        return m_MemorySettings.PrvHasSetting(id, has);
    const CQXMSettings::Presence stored = m_Settings->Holds(id);
    if (stored == CQXMSettings::Presence::Present) {
        has = true;
        return 0;
    }
    const DSRESULT result = m_MemorySettings.PrvHasSetting(id, has);
    // As a read the database could not answer: no caller may take the
    // setting for one never made and put a default in its place.
    if (!has && stored == CQXMSettings::Presence::Unknown)
        return SYSTEM_ERROR;
    return result;
}

DSRESULT CQXMSettingsImpl::PrvGetSetting(SettingID id, uint32_t& value)
{
    if (IsTwoCopy(id) && !s_TwoCopyRead) {
        // Neither copy set is "not found", as for any other setting: callers
        // then use their own defaults (a retry schedule of 0 minutes read for
        // an unset one made failed syncs run again at once, for ever).
        s_TwoCopyRead = true;
        bool overridable = false;
        const DSRESULT result = GetEffectiveSetting(id, value, overridable);
        s_TwoCopyRead = false;
        return result;
    }
    if (id == kWindowLimited) {
        uint32_t start = 0, end = 0, days = 0;
        GetSetting(kWindowStart, start);
        GetSetting(kWindowEnd, end);
        GetSetting(kWindowDays, days);
        value = start == end && days == kEveryDay ? 0 : 1;
        return 0;
    }
    if (id == kSyncedToday) {
        uint32_t lastSync = 0;
        GetSetting(kLastSyncTime, lastSync);
        value = lastSync != 0 && CPlatformClock::IsSameWeekday(static_cast<time_t>(lastSync)) ? 1 : 0;
        return 0;
    }
    if (id == kStoredBatteryLimit) {
        uint32_t limit = 0;
        if (m_Settings->Store().GetSetting(kBatteryLimit, limit))
            value = limit;
        return 0;
    }
    return Read(id, value);
}

DSRESULT CQXMSettingsImpl::PrvGetSetting(SettingID id, CByteArray*& value)
{
    CORVANE_CHECK(value == nullptr);
    return Read(id, value);
}

DSRESULT CQXMSettingsImpl::PrvGetSetting(SettingID id, CMGString<char>*& value)
{
    return Read(id, value);
}

DSRESULT CQXMSettingsImpl::PrvSetSetting(SettingID id, uint32_t value)
{
    bool announce = false;
    DSRESULT result = Write(id, value, announce);
    if (result == 0 && announce)
        m_Settings->Announce(*this, id);
    return result;
}

DSRESULT CQXMSettingsImpl::PrvSetSetting(SettingID id, CByteArray* value)
{
    bool announce = false;
    DSRESULT result = Write(id, value, announce);
    if (result == 0 && announce)
        m_Settings->Announce(*this, id);
    return result;
}

DSRESULT CQXMSettingsImpl::PrvSetSetting(SettingID id, CMGString<char>* value)
{
    bool announce = false;
    DSRESULT result = Write(id, value, announce);
    if (result != 0)
        return result;
    if (id == SETTING_SERVER_CONNECTION_URL || id == SETTING_USERSERVER_ACCOUNT_USERNAME)
        m_Settings->LoadUserServerDefaults(*this);
    if (announce)
        m_Settings->Announce(*this, id);
    return 0;
}
