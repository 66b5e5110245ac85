/*
 * Lays a few fixed answers for the request's pipe over another settings object. The has and get
 * methods answer those settings themselves and pass the rest on, while writes go straight to the
 * overlaid object. Without an overlaid object, whatever would be passed on fails with
 * SYSTEM_NULLPOINTER.
 */
#include "ClientDeploymentSettings.h"

#include "PlatformDevice.h"
#include "StringBuffer.h"

namespace {
const char kFile[] = "OnlineServices/ClientDeploymentSettings";
}

CClientDeploymentSettings::CClientDeploymentSettings(CSettingsInterface* overlaid) : m_Overlaid(overlaid), m_Address("")
{
}

DSRESULT CClientDeploymentSettings::PrvHasSetting(SettingID id, bool& has)
{
    // The transport reads a setting only when it is there: the ones answered
    // here always are.
    if (id == kDestination || id == kMethod || id == kUserAgent || id == kAlternativeRetry) {
        has = true;
        return 0;
    }
    if (m_Overlaid == nullptr)
        return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    return m_Overlaid->PrvHasSetting(id, has);
}

DSRESULT CClientDeploymentSettings::PrvGetSetting(SettingID id, uint32_t& value)
{
    if (id == kAlternativeRetry) {
        value = 0;
        return 0;
    }
    if (m_Overlaid == nullptr)
        return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    return m_Overlaid->PrvGetSetting(id, value);
}

DSRESULT CClientDeploymentSettings::PrvGetSetting(SettingID id, CByteArray*& value)
{
    if (m_Overlaid == nullptr)
        return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    return m_Overlaid->PrvGetSetting(id, value);
}

// Each string answered here is a new object that the caller must delete, as BuildURL does with the
// service base.
DSRESULT CClientDeploymentSettings::PrvGetSetting(SettingID id, CMGString<char>*& value)
{
    switch (id) {
    case kDestination:
        value = new CMGString<char>(m_Address);
        return 0;
    case kMethod:
        value = new CMGString<char>("GET");
        return 0;
    case kUserAgent: {
        CStringBuffer<char> agent(64);
        agent.Append("SettingWizard ");
        CMGString<char>* product = CPlatformDevice::GetProductName();
        // Without a product name the agent is just the prefix with its trailing space.
        if (product)
            agent.AppendString(product);
        delete product;
        value = agent.GetString();
        return 0;
    }
    default:
        if (m_Overlaid == nullptr)
            return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
        return m_Overlaid->PrvGetSetting(id, value);
    }
}

DSRESULT CClientDeploymentSettings::PrvSetSetting(SettingID id, uint32_t value)
{
    if (m_Overlaid == nullptr)
        return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    return m_Overlaid->PrvSetSetting(id, value);
}

DSRESULT CClientDeploymentSettings::PrvSetSetting(SettingID id, CByteArray* value)
{
    if (m_Overlaid == nullptr)
        return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    return m_Overlaid->PrvSetSetting(id, value);
}

// Writing kDestination here changes the overlaid object only; reading it back still gives the
// address from SetAddress.
DSRESULT CClientDeploymentSettings::PrvSetSetting(SettingID id, CMGString<char>* value)
{
    if (m_Overlaid == nullptr)
        return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    return m_Overlaid->PrvSetSetting(id, value);
}
