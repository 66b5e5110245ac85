#include "PlatformClock.h"

#include <stdio.h>
#include <sys/time.h>

namespace {

struct tm LocalNow()
{
    time_t now = CPlatformClock::Time();
    struct tm local;
    localtime_r(&now, &local);
    return local;
}

bool g_HasTestTime = false;
PLATFORMTIME g_TestTime = {0, 0};
int64_t g_TestMonotonic = 0;

int64_t WallMicroseconds(const PLATFORMTIME& time)
{
    return CPlatformClock::ToSeconds(time) * 1000000 + time.m_Microseconds;
}

int64_t SystemMonotonicMicroseconds()
{
    struct timespec now;
#ifdef CLOCK_BOOTTIME
    if (clock_gettime(CLOCK_BOOTTIME, &now) == 0)
        return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
#endif
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

// Moves the test wall clock by ms, carrying the microseconds.
void MoveTestWallClock(int64_t ms)
{
    int64_t micros = static_cast<int64_t>(g_TestTime.m_Microseconds) + (ms % 1000) * 1000;
    int64_t seconds = CPlatformClock::ToSeconds(g_TestTime) + ms / 1000;
    if (micros >= 1000000) {
        micros -= 1000000;
        seconds += 1;
    } else if (micros < 0) {
        micros += 1000000;
        seconds -= 1;
    }
    g_TestTime.m_Seconds = CPlatformClock::FromSeconds(seconds);
    g_TestTime.m_Microseconds = static_cast<uint32_t>(micros);
}

}  // namespace

time_t CPlatformClock::Time()
{
    if (g_HasTestTime)
        return static_cast<time_t>(g_TestTime.m_Seconds);
    return time(nullptr);
}

void CPlatformClock::SetTestTime(const PLATFORMTIME& time)
{
    if (g_HasTestTime) {
        g_TestMonotonic += WallMicroseconds(time) - WallMicroseconds(g_TestTime);
    } else {
        // Taking over from the system clocks keeps their distance, so code
        // that measured on them sees time pass, not a step. The distance is
        // rounded up to whole seconds: the two clocks' seconds then turn
        // together, and a wait counted in whole seconds on the monotonic
        // clock takes as many steps of a test as it did on the wall clock.
        PLATFORMTIME wall;
        GetTimeOfDay(wall);
        int64_t lead = SystemMonotonicMicroseconds() - WallMicroseconds(wall);
        lead = lead >= 0 ? (lead + 999999) / 1000000 * 1000000 : -(-lead / 1000000 * 1000000);
        g_TestMonotonic = WallMicroseconds(time) + lead;
    }
    g_TestTime = time;
    g_HasTestTime = true;
}

void CPlatformClock::AdvanceTestTime(int64_t ms)
{
    MoveTestWallClock(ms);
    g_TestMonotonic += ms * 1000;
}

void CPlatformClock::StepTestWallClock(int64_t ms)
{
    MoveTestWallClock(ms);
}

int64_t CPlatformClock::MonotonicMicroseconds()
{
    if (g_HasTestTime)
        return g_TestMonotonic;
    return SystemMonotonicMicroseconds();
}

void CPlatformClock::ClearTestTime()
{
    g_HasTestTime = false;
}

bool CPlatformClock::HasTestTime()
{
    return g_HasTestTime;
}

uint32_t CPlatformClock::FromSeconds(int64_t seconds)
{
    if (seconds < 0)
        return 0;
    if (seconds > static_cast<int64_t>(UINT32_MAX))
        return UINT32_MAX;
    return static_cast<uint32_t>(seconds);
}

void CPlatformClock::GetTimeOfDay(PLATFORMTIME& out)
{
    if (g_HasTestTime) {
        out = g_TestTime;
        return;
    }
    struct timeval now;
    gettimeofday(&now, nullptr);
    out.m_Seconds = FromSeconds(now.tv_sec);
    out.m_Microseconds = static_cast<uint32_t>(now.tv_usec);
}

void CPlatformClock::AddMilliseconds(PLATFORMTIME& time, int64_t ms)
{
    time.m_Seconds = FromSeconds(ToSeconds(time) + ms / 1000);
}

int CPlatformClock::Compare(const PLATFORMTIME& a, const PLATFORMTIME& b)
{
    int64_t diff = ToSeconds(a) - ToSeconds(b);
    if (diff != 0) {
        if (diff > INT32_MAX)
            return INT32_MAX;
        if (diff < -INT32_MAX)
            return -INT32_MAX;
        return static_cast<int>(diff);
    }
    if (a.m_Microseconds == b.m_Microseconds)
        return 0;
    return a.m_Microseconds < b.m_Microseconds ? -1 : 1;
}

bool CPlatformClock::IsSameWeekday(time_t seconds)
{
    struct tm then;
    localtime_r(&seconds, &then);
    return then.tm_wday == LocalNow().tm_wday;
}

void CPlatformClock::GetLocalTimeOfDay(int& hour, int& minute, int& second, int& fraction)
{
    struct tm local = LocalNow();
    hour = local.tm_hour;
    minute = local.tm_min;
    second = local.tm_sec;
    fraction = 0;
}

void CPlatformClock::GetLocalDate(int& year, int& month, int& day)
{
    struct tm local = LocalNow();
    year = 1900 + local.tm_year;
    month = local.tm_mon;
    day = local.tm_mday;
}

int CPlatformClock::GetLocalWeekday()
{
    return LocalNow().tm_wday;
}

void CPlatformClock::ToLocalTime(const PLATFORMTIME& time, PLATFORMTIME& out)
{
    time_t seconds = static_cast<time_t>(ToSeconds(time));
    struct tm local;
    localtime_r(&seconds, &local);
    out.m_Seconds = FromSeconds(ToSeconds(time) + local.tm_gmtoff);
    out.m_Microseconds = time.m_Microseconds;
}

void CPlatformClock::FormatUTC(CStringBuffer<char>& buffer, const PLATFORMTIME& time)
{
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    time_t seconds = static_cast<time_t>(ToSeconds(time));
    struct tm utc;
    gmtime_r(&seconds, &utc);
    // asctime's own layout, written with a bounded format.
    char text[64];
    snprintf(text, sizeof text, "%.3s %.3s%3d %.2d:%.2d:%.2d %d", kDays[utc.tm_wday % 7],
             kMonths[utc.tm_mon % 12], utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
             1900 + utc.tm_year);
    buffer.Append(text);
}
