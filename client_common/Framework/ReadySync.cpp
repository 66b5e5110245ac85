/*
 * Decides when observers are told that a periodic sync is due. Notices from the push window,
 * phone, settings and time service arrive in Update, which refreshes the stored state and hands
 * most decisions to Check. Check either announces a sync and starts the next interval or reports
 * why it did not. ScheduleFrom keeps the base and the next sync time and, while ready sync is
 * enabled, the alarm that leads back to Update. The settings object must stay valid until Detach
 * has run, which the destructor sees to if nobody called it before.
 */
#include "ReadySync.h"

#include <string>

#include "FWLogger.h"
#include "Phone.h"
#include "PlatformClock.h"
#include "PushWindow.h"
#include "SettingsInterface.h"
#include "Time.h"
#include "TimeObservable.h"

namespace {

const SettingID kCanInitDataSetting = 0x41000010;
const SettingID kSyncOnPhoneOnSetting = 0x41000011;
const SettingID kIntervalSetting = 0x41000012;
const SettingID kIntervalSetting2 = 0x40000013;
const SettingID kSuppressForPushSetting = 0x4100001A;
const SettingID kPushUsersSetting = 0x41000021;
const uint32_t kPhoneTurnedOn = 1;
const uint32_t kTimeRescheduled = 1;

// The index is the reason number handed to Check, so the order must follow it, and the bound of 4
// in LogNotification must change with the length.
const char* const kReasons[] = {"timer went off", "push window opened", "phone turned on",
                                "a data connection was established"};
const int64_t kMicroseconds = 1000000;

int64_t WallMicrosecondsNow()
{
    PLATFORMTIME now;
    CPlatformClock::GetTimeOfDay(now);
    return CPlatformClock::ToSeconds(now) * kMicroseconds + now.m_Microseconds;
}

// A wall time, as the clock reads now, as a point on the monotonic clock.
int64_t MonotonicOf(time_t wall)
{
    // With the wall clock at 1000 s and the monotonic clock at 500 s, a wall time of 940 s lies 60
    // s back and becomes 440 s. A time before the monotonic clock's zero comes out negative, which
    // the signed type carries.
    int64_t ago = WallMicrosecondsNow() - static_cast<int64_t>(wall) * kMicroseconds;
    return CPlatformClock::MonotonicMicroseconds() - ago;
}

// A point on the monotonic clock as a wall time, as the clock reads now.
time_t WallTimeOf(int64_t monotonic)
{
    int64_t wall = WallMicrosecondsNow() + (monotonic - CPlatformClock::MonotonicMicroseconds());
    // A point at or before the epoch comes back as 0, never as a negative time.
    return wall > 0 ? static_cast<time_t>(wall / kMicroseconds) : 0;
}

}  // namespace

// Base and next sync start at wall time 0. Until something schedules, the next sync therefore
// reads as long overdue, and the first Check with the window open and ready sync enabled finds it
// due. m_NextMonotonic copies m_BaseMonotonic and relies on being declared after it.
CReadySync::CReadySync(CSettingsInterface* settings)
    : CObservable(kIdentity),
      CObserver("ReadySync"),
      m_Settings(settings),
      m_Enabled(false),
      m_WindowOpen(false),
      m_PushUser(false),
      m_ObservingPhone(false),
      m_AlarmSet(false),
      m_Attached(true),
      m_IntervalMinutes(kDefaultIntervalMinutes),
      m_BaseMonotonic(MonotonicOf(0)),
      m_NextMonotonic(m_BaseMonotonic)
{
    if (m_Settings)
        m_Settings->AddObserver(this);
    ReadInterval();
}

CReadySync::~CReadySync()
{
    Detach();
}

void CReadySync::Detach()
{
    // Makes a second call do nothing, such as the destructor's after an explicit Detach.
    if (!m_Attached)
        return;
    m_Attached = false;
    if (m_Settings)
        m_Settings->RemoveObserver(this);
    ObservePhone(false);
    RemoveAlarm();
}

uint32_t CReadySync::Setting(uint32_t id, uint32_t fallback) const
{
    uint32_t value = fallback;
    // A nonzero result means the read failed; the fallback itself is returned then, whatever the
    // call left in value.
    if (!m_Settings || m_Settings->GetSetting(id, value) != 0)
        return fallback;
    return value;
}

void CReadySync::ReadInterval()
{
    uint32_t minutes = Setting(kIntervalSetting, 0);
    m_IntervalMinutes = minutes == 0 ? kDefaultIntervalMinutes : minutes;
}

time_t CReadySync::GetNextSyncTime() const
{
    return WallTimeOf(m_NextMonotonic);
}

void CReadySync::SetAlarmAt(int64_t monotonic)
{
    m_AlarmSet = true;
    int64_t remaining = monotonic - CPlatformClock::MonotonicMicroseconds();
    // Rounds up to whole seconds so that the alarm is not asked for too early: 1.2 s left gives 2,
    // and a point already past gives 0.
    unsigned long seconds =
        remaining > 0 ? static_cast<unsigned long>((remaining + kMicroseconds - 1) / kMicroseconds) : 0;
    if (CTime::GetInstance())
        CTime::GetInstance()->SetAlarm(this, seconds, kAlarmId);
}

void CReadySync::RemoveAlarm()
{
    m_AlarmSet = false;
    if (CTime::GetInstance())
        CTime::GetInstance()->RemoveTimeObserver(this, kAlarmId);
}

void CReadySync::ObservePhone(bool observe)
{
    if (observe == m_ObservingPhone)
        return;
    m_ObservingPhone = observe;
    CPhone* phone = CPhone::GetInstance();
    if (!phone)
        return;
    if (observe)
        phone->AddStateObserver(this, kPhoneTurnedOn);
    else
        phone->RemoveStateObserver(this);
}

void CReadySync::Schedule(time_t base, bool ask)
{
    ScheduleFrom(MonotonicOf(base), ask);
}

void CReadySync::ScheduleFrom(int64_t baseMonotonic, bool ask)
{
    ReadInterval();
    uint32_t minutes = m_IntervalMinutes;
    if (ask) {
        // Observers get a pointer to this copy and may lower it. With 240 minutes, an answer of 60
        // schedules 60, while 300 leaves 240. m_IntervalMinutes keeps the setting's value either
        // way.
        uint32_t wanted = minutes;
        NotifyObservers(kScheduling, reinterpret_cast<unsigned long>(&wanted));
        if (wanted < minutes)
            minutes = wanted;
    }
    // Stored even while ready sync is disabled, so that Check can judge and arm from these values
    // once it is enabled.
    m_BaseMonotonic = baseMonotonic;
    m_NextMonotonic = baseMonotonic + static_cast<int64_t>(minutes) * 60 * kMicroseconds;
    if (!m_Enabled) {
        RemoveAlarm();
        return;
    }
    SetAlarmAt(m_NextMonotonic);
    NotifyObservers(kScheduled, reinterpret_cast<unsigned long>(&minutes));
}

void CReadySync::Restart(const time_t* from)
{
    ReadInterval();
    if (m_AlarmSet)
        return;
    time_t now = CPlatformClock::Time();
    // Without a start time the base lies one interval back, at 240 minutes 14400 s ago, so the
    // next sync falls on now. This needs the interval read above.
    Schedule(from ? *from : now - static_cast<time_t>(m_IntervalMinutes) * 60, false);
}

void CReadySync::SyncDone(uint32_t syncFlags)
{
    // These flags spare only a running alarm; without one, even such a sync starts a new interval.
    if ((syncFlags & 0xC002C00) != 0 && m_AlarmSet)
        return;
    Schedule(CPlatformClock::Time(), true);
}

void CReadySync::Check(bool phoneTurnedOn, uint32_t reason)
{
    // No alarm is set on this path; the notice of the opening window brings the next Check.
    if (!m_WindowOpen) {
        NotifyObservers(kNotInWindow, 0);
        return;
    }
    if (!(phoneTurnedOn && m_Enabled)) {
        // The extra second lets a timer that fires slightly early still count as due. A push user
        // is due at every Check unless the setting suppresses it, even with ready sync disabled.
        bool due = (m_Enabled && m_NextMonotonic <= CPlatformClock::MonotonicMicroseconds() + kMicroseconds) ||
                   (m_PushUser && m_WindowOpen && Setting(kSuppressForPushSetting, 0) == 0);
        if (!due) {
            NotifyObservers(kNotTime, 0);
            // Update cleared the alarm mark if a timer led here, so the alarm is set again for the
            // same point, with the base unchanged.
            if (m_Enabled)
                SetAlarmAt(m_NextMonotonic);
            return;
        }
    }
    bool connected = CPushWindow::s_Platform.m_Connectivity && CPushWindow::s_Platform.m_Connectivity() != 0;
    // A platform without a connectivity hook counts as not connected. Returning here leaves the
    // schedule as it was, so an overdue sync is still due at the next Check.
    if (Setting(kCanInitDataSetting, 1) == 0 && !connected) {
        NotifyObservers(kNoDataConnection, 0);
        return;
    }
    NotifyObservers(kSyncReady, reason);
    Schedule(CPlatformClock::Time(), false);
}

void CReadySync::Update(CObservable*, unsigned long param, observer_identity type, unsigned long additionalData)
{
    switch (static_cast<uint32_t>(type)) {
    case OBSERVER_PHONE:
        if (param & kPhoneTurnedOn)
            Check(Setting(kSyncOnPhoneOnSetting, 0) != 0, 2);
        break;
    case OBSERVER_SETTINGS: {
        if (!param)
            break;
        uint32_t id = SettingNotificationOf(param)->m_SettingID;
        if (id == kIntervalSetting || id == kIntervalSetting2) {
            ReadInterval();
            // The new interval counts from the old base: a change from 240 to 60 minutes, made 90
            // minutes after the base, makes the sync due at once.
            if (m_AlarmSet)
                ScheduleFrom(m_BaseMonotonic, true);
        }
        break;
    }
    case OBSERVER_TIME: {
        const CTimeNotification* notice = reinterpret_cast<const CTimeNotification*>(additionalData);
        if (notice && notice->m_Type == kTimeRescheduled) {
            Schedule(CPlatformClock::Time(), true);
        } else {
            // The alarm is spent. Left marked as set, it would make Restart believe that a
            // schedule is still running.
            m_AlarmSet = false;
            Check(false, 0);
        }
        break;
    }
    case CPushWindow::kIdentity: {
        const PushWindowInfo* info = reinterpret_cast<const PushWindowInfo*>(additionalData);
        if (!info)
            break;
        // Window, enabled and push state are all updated before Check, which reads the three
        // together.
        m_WindowOpen = info->m_Status == PUSHWINDOW_OPEN;
        m_Enabled = (info->m_Flags & CPushWindow::kReadySyncEnabled) != 0;
        ObservePhone(m_Enabled);
        m_PushUser = (info->m_Flags & CPushWindow::kPushEnabled) != 0 && Setting(kPushUsersSetting, 0) == 1;
        Check(false, 1);
        break;
    }
    default:
        break;
    }
}

void CReadySync::LogNotification(const char*, const char* observerName, unsigned long param,
                                 unsigned long additionalData)
{
    std::string line = " ReadySync is updating ";
    line += observerName ? observerName : "unnamed observer";
    switch (param) {
    case kSyncReady:
        line += " because a sync is ready since ";
        line += additionalData < 4 ? kReasons[additionalData] : "of an unknown reason";
        break;
    case kScheduling:
    case kScheduled: {
        // Points at a local variable of ScheduleFrom, so it may be read only during the
        // notification.
        const uint32_t* minutes = reinterpret_cast<const uint32_t*>(additionalData);
        line += param == kScheduling ? " because readysync wants to schedule a sync in "
                                     : " because a sync is scheduled in ";
        line += std::to_string(minutes ? *minutes : 0);
        line += " minutes";
        break;
    }
    case kNoDataConnection:
        line += " because there is no data connection to do a sync";
        break;
    case kNotTime:
        line += " because it is not time to do a sync";
        break;
    default:
        line += " because outside the push window";
        break;
    }
    CFWLogger::Log(line.c_str(), 2);
}
