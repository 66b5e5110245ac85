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

// The per-user schedule settings 0x41000004 to 0x41000012, each kept in two
// copies; 0x4100000E (whether the push window is limited) is computed.
inline bool IsScheduleSettingID(SettingID id)
{
    const uint32_t offset = static_cast<uint32_t>(id) - 0x41000004u;
    return offset <= 14 && (0x7BFFu & (1u << offset)) != 0;
}

#endif
