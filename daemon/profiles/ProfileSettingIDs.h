#ifndef CORVANE_PROFILES_PROFILESETTINGIDS_H
#define CORVANE_PROFILES_PROFILESETTINGIDS_H

#include "SettingsInterface.h"

// Settings the server profile reads and writes.
constexpr SettingID SETTING_PROFILE_LAST_REQUEST = 0x41000026;  // seconds
constexpr SettingID SETTING_PROFILE_SYNC_CRC = 0x41100001;      // the sync settings part
constexpr SettingID SETTING_PROFILE_READYSYNC = 0x4100000F;
constexpr SettingID SETTING_PROFILE_INTERVAL = 0x41000012;
constexpr SettingID SETTING_PROFILE_DAYS = 0x4100000D;
constexpr SettingID SETTING_PROFILE_START = 0x4100000B;         // minutes of the day
constexpr SettingID SETTING_PROFILE_END = 0x4100000C;
constexpr SettingID SETTING_PROFILE_PUSH = 0x41000006;
constexpr SettingID SETTING_PROFILE_BATTERY_ENABLED = 0x4100000A;
constexpr SettingID SETTING_PROFILE_BATTERY = 0x41000009;
constexpr SettingID SETTING_PROFILE_FIRST_RETRY = 0x41000004;
constexpr SettingID SETTING_PROFILE_SECOND_RETRY = 0x41000005;
constexpr SettingID SETTING_PROFILE_PASSCODE = 0x48000015;
constexpr SettingID SETTING_PROFILE_WEBSERVER = 0x42000016;
// Reported once after the sync settings changed, in place of each of them.
constexpr SettingID SETTING_PROFILE_SYNC_CHANGED = 0x40000013;

#endif
