/*
 * Keeps the settings of a restricted connection in three heap arrays and two constant strings.
 * Reads hand out a new copy and writes store one, so a caller and this class never share a
 * pointer. Serves tells which ids belong here, Slot which of them have storage: an id that passes
 * the first but not the second drops writes, and both calls still return 0.
 */
#include "IPPipeRestrictedSettings.h"

const char CIPPipeRestrictedSettings::kUserName[] = "!4+=Kpr~#^(8Lm*37Dxn?";
const char CIPPipeRestrictedSettings::kPassword[] = "QtB!~5*=wRNS+!*)Hpc<";

CIPPipeRestrictedSettings::CIPPipeRestrictedSettings()
    : m_Credential(nullptr), m_LastUserName(nullptr), m_Spare(nullptr)
{
}

CIPPipeRestrictedSettings::~CIPPipeRestrictedSettings()
{
    delete m_Credential;
    delete m_LastUserName;
    delete m_Spare;
}

bool CIPPipeRestrictedSettings::Serves(SettingID id)
{
    // Claims the whole credential range although Slot stores just its first id. A later id in the
    // range is thus answered here as absent and does not reach the user's stored settings.
    return id == kUserNameSetting || id == kPasswordSetting ||
           (id >= kFirstCredentialSetting && id <= kLastCredentialSetting) || id == kLastUserNameSetting ||
           id == kSpareSetting;
}

CByteArray** CIPPipeRestrictedSettings::Slot(SettingID id)
{
    if (id == kFirstCredentialSetting)
        return &m_Credential;
    if (id == kLastUserNameSetting)
        return &m_LastUserName;
    if (id == kSpareSetting)
        return &m_Spare;
    return nullptr;
}

// Leaves value as the caller set it and still returns 0, so a caller needs a default in it
// beforehand.
DSRESULT CIPPipeRestrictedSettings::GetSetting(SettingID, uint32_t&)
{
    return 0;
}

DSRESULT CIPPipeRestrictedSettings::GetSetting(SettingID id, CByteArray*& value)
{
    value = nullptr;
    CByteArray** slot = Slot(id);
    // An id without a slot and an empty slot look the same to the caller: null with result 0. Test
    // the pointer, not the result; a copy that is returned is the caller's to delete.
    if (slot && *slot)
        value = new CByteArray(**slot);
    return 0;
}

DSRESULT CIPPipeRestrictedSettings::GetSetting(SettingID id, CMGString<char>*& value)
{
    value = nullptr;
    if (id == kUserNameSetting)
        value = new CMGString<char>(kUserName);
    else if (id == kPasswordSetting)
        value = new CMGString<char>(kPassword);
    return 0;
}

DSRESULT CIPPipeRestrictedSettings::SetSetting(SettingID, uint32_t)
{
    return 0;
}

DSRESULT CIPPipeRestrictedSettings::SetSetting(SettingID id, CByteArray* value)
{
    CByteArray** slot = Slot(id);
    if (slot == nullptr)
        return 0;
    delete *slot;
    *slot = value ? new CByteArray(*value) : nullptr;
    return 0;
}

DSRESULT CIPPipeRestrictedSettings::SetSetting(SettingID, CMGString<char>*)
{
    return 0;
}

DSRESULT CIPPipeRestrictedSettings::PrvHasSetting(SettingID id, bool& has)
{
    has = false;
    if (!Serves(id))
        return 0;
    CByteArray* value = nullptr;
    // A read that failed says nothing of the slot: its caller hears so.
    const DSRESULT result = GetSetting(id, value);
    has = result == 0 && value != nullptr;
    delete value;
    return result;
}
