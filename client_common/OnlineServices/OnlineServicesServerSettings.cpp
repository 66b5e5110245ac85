/*
 * Lays the online-services answers over another settings store. While active, it answers the
 * destination, the method and the alternative-retry setting itself and passes other reads to the
 * overlaid store; while inactive, all reads pass through. Writes go to the overlaid store in both
 * states.
 */
#include "OnlineServicesServerSettings.h"

#include "HTTPHelper.h"

namespace {
const char kFile[] = "OnlineServices/OnlineServicesServerSettings";
}

DSRESULT COnlineServicesServerSettings::PrvHasSetting(SettingID id, bool& has)
{
    if (m_Overlaid == nullptr)
        return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    if (m_Active) {
        // The destination is built from the online-services address, so it is there just when that
        // address is.
        if (id == kDestination)
            return m_Overlaid->PrvHasSetting(kOnlineServicesAddress, has);
        // The transport reads a setting only when it is there: the ones
        // answered here always are.
        if (id == kMethod || id == kAlternativeRetry) {
            has = true;
            return 0;
        }
    }
    return m_Overlaid->PrvHasSetting(id, has);
}

DSRESULT COnlineServicesServerSettings::PrvGetSetting(SettingID id, uint32_t& value)
{
    // Answered before the store is checked, so this read works even without one.
    if (m_Active && id == kAlternativeRetry) {
        value = 0;
        return 0;
    }
    if (m_Overlaid == nullptr)
        return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    return m_Overlaid->PrvGetSetting(id, value);
}

DSRESULT COnlineServicesServerSettings::PrvGetSetting(SettingID id, CByteArray*& value)
{
    if (m_Overlaid == nullptr)
        return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    return m_Overlaid->PrvGetSetting(id, value);
}

DSRESULT COnlineServicesServerSettings::PrvGetSetting(SettingID id, CMGString<char>*& value)
{
    if (m_Overlaid == nullptr)
        return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    if (m_Active && id == kMethod) {
        value = new CMGString<char>("POST");
        return 0;
    }
    // The fetched address is freed here; the caller receives a separate HTTPS string. A failed
    // lookup or conversion leaves value null and returns its error, while a null address with
    // result 0 gives a null value and 0.
    if (m_Active && id == kDestination) {
        value = nullptr;
        CMGString<char>* address = nullptr;
        DSRESULT result = m_Overlaid->GetSetting(kOnlineServicesAddress, address);
        if (result == 0 && address) {
            CMGString<char> https;
            result = CHTTPHelper::MakeHTTPSURL(*address, https);
            if (result == 0)
                value = new CMGString<char>(https);
        }
        delete address;
        return result;
    }
    return m_Overlaid->PrvGetSetting(id, value);
}

DSRESULT COnlineServicesServerSettings::PrvSetSetting(SettingID id, uint32_t value)
{
    if (m_Overlaid == nullptr)
        return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    return m_Overlaid->PrvSetSetting(id, value);
}

DSRESULT COnlineServicesServerSettings::PrvSetSetting(SettingID id, CByteArray* value)
{
    if (m_Overlaid == nullptr)
        return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    return m_Overlaid->PrvSetSetting(id, value);
}

DSRESULT COnlineServicesServerSettings::PrvSetSetting(SettingID id, CMGString<char>* value)
{
    if (m_Overlaid == nullptr)
        return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    // Setting the destination while active changes the store's own entry, not the address that
    // reads then use.
    return m_Overlaid->PrvSetSetting(id, value);
}
