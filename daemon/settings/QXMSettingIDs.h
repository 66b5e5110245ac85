#ifndef CORVANE_SETTINGS_QXMSETTINGIDS_H
#define CORVANE_SETTINGS_QXMSETTINGIDS_H

#include "SettingsInterface.h"

// Identifiers with a role in how the settings are kept: the server address
// and the user name select the rows of the per-server and per-user settings,
// and the system strings of the current server and user remember them.
constexpr SettingID SETTING_SERVER_CONNECTION_URL = 0x22000001;
constexpr SettingID SETTING_USERSERVER_ACCOUNT_USERNAME = 0x42000050;
// Memory only, stored encrypted.
constexpr SettingID SETTING_USERSERVER_ACCOUNT_PASSWORD = 0x42600070;
constexpr SettingID SETTING_SYSTEM_CURRENT_SERVER = 0x0200000E;
constexpr SettingID SETTING_SYSTEM_CURRENT_USER = 0x0200000F;

// Logging, from the configuration file's keys loglevel, logout, logkeep,
// logsize, logfile and logsql.
constexpr SettingID SETTING_SYSTEM_LOG_LEVEL = 0x01000013;
constexpr SettingID SETTING_SYSTEM_LOG_STDOUT = 0x01000015;
constexpr SettingID SETTING_SYSTEM_LOG_KEEP = 0x01000016;
constexpr SettingID SETTING_SYSTEM_LOG_SIZE = 0x01000017;
constexpr SettingID SETTING_SYSTEM_LOG_FILE = 0x01000019;
constexpr SettingID SETTING_SYSTEM_LOG_SQL = 0x0100001A;

// The per-user schedule settings 0x41000004 to 0x41000012, each kept in two
// copies; 0x4100000E (whether the push window is limited) is computed.
inline bool IsScheduleSettingID(SettingID id)
{
    const uint32_t offset = static_cast<uint32_t>(id) - 0x41000004u;
    return offset <= 14 && (0x7BFFu & (1u << offset)) != 0;
}

#endif
