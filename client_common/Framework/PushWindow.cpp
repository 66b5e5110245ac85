/*
 * Decides whether pushes and background syncs may run now and tells its observers. Evaluate reads
 * the enable flags, then checks day and time, battery and data connection in that order, stopping
 * at the first check that closes the window. The checks also arm what causes the next look: an
 * alarm, a battery threshold and a connection state mask. Such notices and relevant setting
 * changes arrive in Update, which runs Evaluate again. Construction evaluates nothing, so the
 * status stays PUSHWINDOW_NONE until the first Evaluate.
 */
#include "PushWindow.h"

#include <algorithm>
#include <string>

#include "Device.h"
#include "FWLogger.h"
#include "Phone.h"
#include "PlatformClock.h"
#include "PlatformDataConnection.h"
#include "SettingsInterface.h"
#include "Time.h"

namespace {

const SettingID kPushEnabledSetting = 0x41000006;
const SettingID kNetworkPushSetting = 0x41000008;
const SettingID kBatteryLimitSetting = 0x41000009;
const SettingID kBatteryCheckSetting = 0x4100000A;
const SettingID kWindowStartSetting = 0x4100000B;
const SettingID kWindowEndSetting = 0x4100000C;
const SettingID kWindowDaysSetting = 0x4100000D;
const SettingID kWindowLimitedSetting = 0x4100000E;
const SettingID kReadySyncSetting = 0x4100000F;
const SettingID kCanInitDataSetting = 0x41000010;
const SettingID kRefuseRoamingSetting = 0x41000022;

const uint32_t kUnreadable = 0xFFFFFFFFu;
const uint32_t kMinutesPerDay = 1440;
const uint32_t kMaxAlarmSeconds = 86400;
const int32_t kCellularBearer = 1024;
const int32_t kCellularMask = 768;
const int kSaturday = 6;

bool DeviceBattery(int& level)
{
    CDevice* device = CDevice::GetInstance();
    return device && device->GetBatteryLevel(level) == 0;
}

int PhoneConnectivity()
{
    CPhone* phone = CPhone::GetInstance();
    return phone ? phone->GetConnectivityState() : 0;
}

const char* StatusName(uint32_t status)
{
    // Indexed by PushWindowStatus, so the order must follow the enum's values 0 to 7.
    static const char* const kNames[] = {"NONE",     "OPEN",    "BATTERYTOOLOW", "WRONGDAY",
                                         "WRONGTIME", "REFRESH", "NOCONNECTION",  "WANDERING"};
    return status < sizeof kNames / sizeof kNames[0] ? kNames[status] : "UNKNOWN";
}

const char* StatusReason(uint32_t status)
{
    switch (status) {
    case PUSHWINDOW_NONE:
        return " because of none.";
    case PUSHWINDOW_OPEN:
        return " because the window opened.";
    case PUSHWINDOW_BATTERYTOOLOW:
        return " because the window closed since the battery is too low.";
    case PUSHWINDOW_WRONGDAY:
        return " because the window closed since it is the wrong day.";
    case PUSHWINDOW_WRONGTIME:
        return " because the window close since it is the wrong time.";
    case PUSHWINDOW_REFRESH:
        return " to refresh the observer.";
    case PUSHWINDOW_NOCONNECTION:
        return " because the window close since there is no data connection.";
    case PUSHWINDOW_WANDERING:
        return " because the window close since the device is roaming.";
    default:
        return " because of an unknown status.";
    }
}

}  // namespace

// The checks test these pointers before use: a null entry counts as battery level 100, bearer -1,
// not roaming and not connected.
CPushWindow::Platform CPushWindow::s_Platform = {&DeviceBattery, &CPlatformDataConnection::GetCurrentBearer,
                                                 &CPhone::GetRegistrationStatus, &PhoneConnectivity};

CPushWindow::CPushWindow(CSettingsInterface* settings)
    : CObserver("PushWindow"),
      CObservable(kIdentity),
      m_Settings(settings),
      m_LastStatus(PUSHWINDOW_NONE),
      m_Flags(0),
      m_MinutesUntilWindowChange(0),
      m_DataConnection(new CPlatformDataConnection()),
      m_Attached(true)
{
    if (m_Settings)
        m_Settings->AddObserver(this);
    m_DataConnection->AddStateObserver(this, 1);
}

CPushWindow::~CPushWindow()
{
    Detach();
}

void CPushWindow::Detach()
{
    // Makes a second call harmless, such as the destructor's after an explicit Detach. The
    // settings object is held by plain pointer and must still exist at the first call.
    if (!m_Attached)
        return;
    m_Attached = false;
    if (m_Settings)
        m_Settings->RemoveObserver(this);
    m_DataConnection->RemoveStateObserver(this);
    if (CDevice::GetInstance())
        CDevice::GetInstance()->RemoveObserver(this);
    if (CTime::GetInstance())
        CTime::GetInstance()->RemoveTimeObserver(this, kAlarmId);
}

uint32_t CPushWindow::Setting(uint32_t id, uint32_t fallback) const
{
    uint32_t value = fallback;
    // A failed read returns the fallback itself, since the call may have changed value.
    if (!m_Settings || m_Settings->GetSetting(id, value) != 0)
        return fallback;
    return value;
}

CPushWindow::DayTime CPushWindow::CheckDayTime(bool limited, uint32_t start, uint32_t end, uint32_t days,
                                               uint32_t now, int weekday)
{
    DayTime result{PUSHWINDOW_OPEN, 0};
    // Unreadable bounds would close the window all day: no limit then.
    if (!limited || start == kUnreadable || end == kUnreadable)
        return result;
    // Wednesday (3) gives 0x08. The bit is for the current day, so after midnight a range that
    // began the evening before needs the new day's bit.
    uint32_t today = 0x40u >> (weekday & 7);
    if ((days & today) == 0) {
        result.m_Status = PUSHWINDOW_WRONGDAY;
        // Aims two minutes past the earlier bound on the next day. Monday 10:00 with 08:00 to
        // 17:00 gives 1440 + 2 - 600 + 480 = 1322 minutes, which is 08:02 on Tuesday. Saturday
        // takes a fixed 1441 minutes, which the alarm cap cuts to one day.
        if (weekday == kSaturday)
            result.m_MinutesUntilChange = kMinutesPerDay + 1;
        else
            result.m_MinutesUntilChange = kMinutesPerDay + 2 - now + (start == end ? 0 : std::min(start, end));
        return result;
    }
    // The start minute is inside the range, the end minute is not. With 480 to 1020, now 1020 is
    // closed and waits 480 + 1440 - 1020 = 900 minutes.
    if (start < end) {
        if (now < start) {
            result = {PUSHWINDOW_WRONGTIME, start - now};
        } else if (now < end) {
            result.m_MinutesUntilChange = end - now;
        } else {
            result = {PUSHWINDOW_WRONGTIME, start + kMinutesPerDay - now};
        }
    } else if (start > end) {
        // The range runs over midnight, so the closed part is the middle of the day. With 1320 to
        // 360, now 300 is open for 60 minutes, 720 is closed for 600, and 1380 is open for 360 +
        // 1440 - 1380 = 420.
        if (now < end) {
            result.m_MinutesUntilChange = end - now;
        } else if (now < start) {
            result = {PUSHWINDOW_WRONGTIME, start - now};
        } else {
            result.m_MinutesUntilChange = end + kMinutesPerDay - now;
        }
    } else {
        // Equal bounds leave the whole day open. With both at 0 and now 600 the wait is 840
        // minutes, to midnight, when the day mask has to be tested again.
        result.m_MinutesUntilChange = start + kMinutesPerDay - now;
    }
    return result;
}

PushWindowStatus CPushWindow::CheckDayTimeWindow()
{
    int hour = 0, minute = 0, second = 0, fraction = 0;
    CPlatformClock::GetLocalTimeOfDay(hour, minute, second, fraction);
    uint32_t now = static_cast<uint32_t>(hour * 60 + minute);
    // An unset bound is midnight, as the computed "window limited" setting
    // reads it: a day mask without times limits the days only.
    DayTime dayTime = CheckDayTime(Setting(kWindowLimitedSetting, 0) != 0, Setting(kWindowStartSetting, 0),
                                   Setting(kWindowEndSetting, 0), Setting(kWindowDaysSetting, 127), now,
                                   CPlatformClock::GetLocalWeekday());
    m_MinutesUntilWindowChange = dayTime.m_MinutesUntilChange;
    if (m_MinutesUntilWindowChange != 0 && CTime::GetInstance()) {
        // Takes off the seconds already gone in this minute so the alarm meets the minute
        // boundary: 10 minutes at 20 seconds past gives 580. The comparison keeps the unsigned
        // subtraction from wrapping.
        uint64_t seconds = uint64_t(m_MinutesUntilWindowChange) * 60;
        seconds = seconds > static_cast<uint64_t>(second) ? seconds - static_cast<uint64_t>(second) : 0;
        // Waking early is harmless, because the next Evaluate works out the remaining wait and
        // sets the alarm again.
        if (seconds > kMaxAlarmSeconds)
            seconds = kMaxAlarmSeconds;
        CTime::GetInstance()->SetAlarm(this, static_cast<unsigned long>(seconds), kAlarmId);
    }
    return dayTime.m_Status;
}

PushWindowStatus CPushWindow::CheckBattery()
{
    if (Setting(kBatteryCheckSetting, 0) == 0)
        return PUSHWINDOW_OPEN;
    int32_t limit = static_cast<int32_t>(Setting(kBatteryLimitSetting, 0));
    int level = 100;
    if (!s_Platform.m_BatteryLevel || !s_Platform.m_BatteryLevel(level))
        level = 100;
    CDevice* device = CDevice::GetInstance();
    // Asks for a notice at the crossing that would change this result. With a limit of 20, level
    // 15 waits for 20 or more and level 20 waits for less than 20.
    if (level < limit) {
        if (device)
            device->ObserveBatteryAtLeast(this, limit);
        return PUSHWINDOW_BATTERYTOOLOW;
    }
    if (device)
        device->ObserveBatteryBelow(this, limit);
    return PUSHWINDOW_OPEN;
}

PushWindowStatus CPushWindow::CheckDataConnection()
{
    PushWindowStatus status = PUSHWINDOW_OPEN;
    int32_t bearer = s_Platform.m_Bearer ? s_Platform.m_Bearer() : -1;
    int32_t mask = 0;
    // -1 has all bits set, so an unknown link takes this branch too.
    if ((bearer & kCellularBearer) != 0) {
        if (Setting(kRefuseRoamingSetting, 0) != 0) {
            mask = kCellularMask;
            if (s_Platform.m_RegistrationStatus && s_Platform.m_RegistrationStatus() == 1)
                status = PUSHWINDOW_WANDERING;
        } else {
            mask = bearer;
        }
    }
    // With this setting at 0 the window needs a connection that is already up. Roaming has closed
    // the window by then, so the test is skipped.
    if (status == PUSHWINDOW_OPEN && Setting(kCanInitDataSetting, 1) == 0) {
        bool connected = s_Platform.m_Connectivity && s_Platform.m_Connectivity() != 0;
        mask |= connected ? 2 : 1;
        if (!connected)
            status = PUSHWINDOW_NOCONNECTION;
    }
    // Detach has already removed this observer, so a later Evaluate must leave the connection
    // alone.
    if (m_Attached)
        m_DataConnection->ChangeStateObserver(this, mask);
    return status;
}

void CPushWindow::Evaluate()
{
    uint32_t flags = (Setting(kPushEnabledSetting, 1) ? kPushEnabled : 0) |
                     (Setting(kReadySyncSetting, 0) ? kReadySyncEnabled : 0) |
                     (Setting(kNetworkPushSetting, 1) ? kNetworkPushEnabled : 0);
    bool flagsChanged = flags != m_Flags;
    m_Flags = flags;
    PushWindowStatus status = CheckDayTimeWindow();
    // Checks after a closed one do not run, so their observations stay as an earlier Evaluate left
    // them.
    if (status == PUSHWINDOW_OPEN)
        status = CheckBattery();
    if (status == PUSHWINDOW_OPEN)
        status = CheckDataConnection();
    CFWLogger::Log(status == PUSHWINDOW_OPEN ? "CPushWindow::Evaluate PUSHWINDOW_OPEN"
                                             : "CPushWindow::Evaluate !!NOT PUSHWINDOW_OPEN!!",
                   1);
    // Observers get a refresh when neither status nor flags changed. A change of flags alone sends
    // the same status again.
    PushWindowStatus notice = PUSHWINDOW_REFRESH;
    if (status != m_LastStatus || flagsChanged) {
        m_LastStatus = status;
        notice = status;
    }
    // Lives on this stack frame, so observers must copy what they keep before Evaluate returns.
    PushWindowInfo info{m_LastStatus, m_Flags};
    NotifyObservers(notice, reinterpret_cast<unsigned long>(&info));
}

void CPushWindow::Update(CObservable*, unsigned long param, observer_identity type, unsigned long)
{
    if (type == OBSERVER_SETTINGS) {
        if (!param)
            return;
        // Clears bits 16 and 23 so that ids differing only there match: 0x41810006 becomes
        // 0x41000006.
        uint32_t id = SettingNotificationOf(param)->m_SettingID & 0xFF7EFFFFu;
        // A setting that Evaluate reads needs to match here, or its change goes unnoticed until
        // something else runs Evaluate.
        bool relevant = id == kPushEnabledSetting || (id >= kNetworkPushSetting && id <= kCanInitDataSetting) ||
                        id == kRefuseRoamingSetting || id == 0x40000013u;
        if (relevant)
            Evaluate();
        return;
    }
    if (type == OBSERVER_TIME || type == OBSERVER_DEVICE || type == OBSERVER_PHONE ||
        type == OBSERVER_PLATFORMDATACONNECTION || type == OBSERVER_DATACONNECTION)
        Evaluate();
}

void CPushWindow::LogNotification(const char*, const char* observerName, unsigned long param,
                                  unsigned long additionalData)
{
    // param is the notice and info holds the last real status, so a refresh on a wrong day logs
    // the refresh reason with laststatus[WRONGDAY].
    const PushWindowInfo* info = reinterpret_cast<const PushWindowInfo*>(additionalData);
    std::string line = " Push is updating ";
    line += observerName ? observerName : "unnamed observer";
    line += StatusReason(static_cast<uint32_t>(param));
    if (info) {
        line += " laststatus[";
        line += StatusName(info->m_Status);
        line += "]";
        if (info->m_Flags & kPushEnabled)
            line += " Push_Enabled ";
        if (info->m_Flags & kReadySyncEnabled)
            line += " ReadySync_Enabled ";
        if (info->m_Flags & kNetworkPushEnabled)
            line += " NetworkPush_Enabled ";
    }
    CFWLogger::Log(line.c_str(), 2);
}
