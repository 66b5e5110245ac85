#include "CQXMSettings.h"

#include "Assert.h"
#include "CDbAdmin.h"
#include "CFhException.h"
#include "CLtException.h"
#include "CQXMLogger.h"
#include "CQXMSettingsImpl.h"
#include "DevicePath.h"
#include "IniParser.h"
#include "QXMSettingIDs.h"

#include <glib.h>
#include <stdio.h>
#include <stdlib.h>

#include <exception>

namespace {

const char kIniFile[] = "/etc/corvane.conf";
const char kIniSection[] = "Server";
// The reader's text results hold at most 127 characters and a zero.
const size_t kIniValueSize = 128;

const SettingID kCertificatePath = 0x02000018;
const char kDefaultCertificate[] = "/home/user/.corvaned/kplex_cert.der";
const SettingID kEntityId = 0x2200000E;
const char kDefaultEntityId[] = "entid";
const SettingID kDeploymentService = 0x22000017;

struct IntegerDefault {
    SettingID id;
    uint32_t value;
};

// Timing values and the device type, written at every start.
const IntegerDefault kSystemDefaults[] = {
    {0x01000001, 60}, {0x01000002, 60}, {0x01000003, 60}, {0x01000005, 60},
    {0x01000006, 10}, {0x01000007, 10}, {0x01000008, 10}, {0x0100000A, 14},
};

struct IniKey {
    const char* key;
    SettingID id;
};

// Logging comes from the configuration file alone: 0 unless it says more.
const IniKey kLoggingKeys[] = {
    {"loglevel", SETTING_SYSTEM_LOG_LEVEL}, {"logout", SETTING_SYSTEM_LOG_STDOUT},
    {"logfile", SETTING_SYSTEM_LOG_FILE},   {"logkeep", SETTING_SYSTEM_LOG_KEEP},
    {"logsize", SETTING_SYSTEM_LOG_SIZE},   {"logsql", SETTING_SYSTEM_LOG_SQL},
};

// What the configuration file tells about the account while the database
// has none.
const IniKey kAccountKeys[] = {
    {"url", SETTING_SERVER_CONNECTION_URL},
    {"username", SETTING_USERSERVER_ACCOUNT_USERNAME},
    {"password", SETTING_USERSERVER_ACCOUNT_PASSWORD},
    {"eid", kEntityId},
};

// Written only where the database holds no value.
const IntegerDefault kUserServerDefaults[] = {
    {0x21000008, 1}, {0x41000019, 1}, {0x41000006, 1}, {0x41000008, 1}, {0x4100000D, 127},
    {0x4100000F, 0}, {0x41000011, 0}, {0x41000012, 0}, {0x41000009, 5}, {0x41000010, 1},
};

void LogFramework(const char* text)
{
    CQXMLogger::Log(CQXMLogger::kFramework, text);
}

}  // namespace

CQXMSettings::CQXMSettings() : m_Loading(false)
{
}

CQXMSettings::~CQXMSettings()
{
    CloseDatabase();
}

void CQXMSettings::OpenDatabase(bool recreate)
{
    CloseDatabase();
    fhms_ifobj* mailStore = nullptr;
    try {
        mailStore = CDbAdmin::OpenMailStore(nullptr);
    } catch (const CLtException&) {
        g_message("Must reinit db");
    } catch (const CFhException& e) {
        g_message("Settings database not opened: %s", e.what());
    }
    if (mailStore != nullptr)
        m_Store.SetMailStore(mailStore);
    else if (recreate)
        RecreateDatabase();
}

void CQXMSettings::CloseDatabase()
{
    if (!m_Store.IsOpen())
        return;
    m_Store.SetMailStore(nullptr);
    CDbAdmin::CloseDatabase();
}

void CQXMSettings::RecreateDatabase()
{
    CloseDatabase();
    CDbAdmin::RecreateDatabase(nullptr, nullptr);
    OpenDatabase(false);
}

void CQXMSettings::CreateSettings(CSettingsInterface*& system, CSettingsInterface*& server)
{
    system = new CQXMSettingsImpl(*this);
    server = new CQXMSettingsImpl(*this);
    LoadDefaults(*system, *server);
}

void CQXMSettings::LoadDefaults(CSettingsInterface& system, CSettingsInterface& server)
{
    LoadSystemDefaults(system);
    LoadUserServerDefaults(server);
}

void CQXMSettings::LoadSystemDefaults(CSettingsInterface& system)
{
    try {
        system.BeginChanges();
        for (const IntegerDefault& d : kSystemDefaults)
            system.SetSetting(d.id, d.value);
        if (!HasSetting(kCertificatePath)) {
            CMGString<char> path(DevicePath(kDefaultCertificate).c_str());
            system.SetSetting(kCertificatePath, &path);
        }
        for (const IniKey& k : kLoggingKeys)
            system.SetSetting(k.id, 0u);
        if (IniFileExists()) {
            for (const IniKey& k : kLoggingKeys)
                ReadIniSetting(system, k.key, k.id);
        }
    } catch (const std::exception&) {
        g_message("Exception loading system settings");
    }
    system.EndChanges();
}

void CQXMSettings::LoadUserServerDefaults(CSettingsInterface& server)
{
    if (m_Loading)
        return;
    LogFramework("Loading user & server defaults");
    // Cleared however the loading ends, or it would never run again.
    struct LoadingFlag {
        explicit LoadingFlag(bool& flag) : m_Flag(flag) { m_Flag = true; }
        ~LoadingFlag() { m_Flag = false; }
        bool& m_Flag;
    } loading(m_Loading);

    ReadUserServerIni(server);
    if (HasSetting(SETTING_SYSTEM_CURRENT_SERVER) && HasSetting(SETTING_SYSTEM_CURRENT_USER)) {
        if (!HasSetting(kEntityId)) {
            CMGString<char> entityId(kDefaultEntityId);
            server.SetSetting(kEntityId, &entityId);
        }
        for (const IntegerDefault& d : kUserServerDefaults)
            SetDefault(server, d.id, d.value);
    } else {
        LogFramework("settings - no user or server");
    }
    LogFramework("Loading user & server defaults DONE");
}

void CQXMSettings::ReadUserServerIni(CSettingsInterface& server)
{
    if (!IniFileExists()) {
        LogFramework("settings - no ini file");
        return;
    }
    if (HasSetting(SETTING_SYSTEM_CURRENT_SERVER) && HasSetting(SETTING_SYSTEM_CURRENT_USER)) {
        LogFramework("settings - has user & server");
    } else {
        LogFramework("settings - needs user or server");
        for (const IniKey& k : kAccountKeys)
            ReadIniSetting(server, k.key, k.id);
    }
    bool has = false;
    server.PrvHasSetting(kDeploymentService, has);
    if (!has)
        ReadIniSetting(server, "ccds", kDeploymentService);
}

void CQXMSettings::ReadIniSetting(CSettingsInterface& settings, const char* key, SettingID id)
{
    char value[kIniValueSize] = {};
    if (IniParser_GetValue(IniFilePath().c_str(), kIniSection, key, value, 0) <= 0)
        return;
    if (id & SETTINGID_TYPE_INTEGER) {
        // Read in 64 bits on every host; the setting keeps the low 32.
        settings.SetSetting(id, static_cast<uint32_t>(strtoll(value, nullptr, 10)));
    } else if (id & SETTINGID_TYPE_STRING) {
        CMGString<char> text(value);
        settings.SetSetting(id, &text);
    } else {
        CORVANE_CHECK(!"byte arrays are not read from the configuration file");
    }
}

std::string CQXMSettings::IniFilePath()
{
    return DevicePath(kIniFile);
}

bool CQXMSettings::IniFileExists()
{
    FILE* file = fopen(IniFilePath().c_str(), "r");
    if (file == nullptr)
        return false;
    fclose(file);
    return true;
}

bool CQXMSettings::HasSetting(SettingID id)
{
    bool has = false;
    return m_Store.HasSetting(id, has) && has;
}

void CQXMSettings::SetDefault(CSettingsInterface& settings, SettingID id, uint32_t value)
{
    if (!HasSetting(id))
        settings.SetSetting(id, value);
}

void CQXMSettings::BeginTransaction()
{
    m_Store.BeginTransaction();
}

void CQXMSettings::EndTransaction()
{
    m_Store.EndTransaction();
}
