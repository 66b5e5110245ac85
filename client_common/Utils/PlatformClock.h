#ifndef CORVANE_UTILS_PLATFORMCLOCK_H
#define CORVANE_UTILS_PLATFORMCLOCK_H

#include <stdint.h>
#include <time.h>

#include "StringBuffer.h"

// A point in time as two 32-bit words: seconds since the epoch, then
// microseconds. The seconds word is read unsigned and every calculation runs
// in 64 bits, so nothing wraps in 2038.
struct PLATFORMTIME {
    uint32_t m_Seconds;
    uint32_t m_Microseconds;
};

// An alarm registration of the time observable: the alarm time and a data
// word (the observer's timer id; 0 when a caller builds one to hand a time
// on).
struct CTimeData {
    PLATFORMTIME* m_Time;
    int32_t m_Data;
};

// The clock operations every layer uses. They keep no state; the platform
// time class offers them under its own name.
class CPlatformClock {
public:
    static time_t Time();
    static time_t CurrentTime() { return Time(); }
    static time_t GetSeconds() { return Time(); }
    static void GetTimeOfDay(PLATFORMTIME& out);

    // Whole seconds of ms are added (the remainder is dropped); microseconds
    // stay.
    static void AddMilliseconds(PLATFORMTIME& time, int64_t ms);
    // a.seconds - b.seconds when they differ (held to the int range), else
    // -1, 0 or 1 by the microseconds.
    static int Compare(const PLATFORMTIME& a, const PLATFORMTIME& b);

    static bool IsSameWeekday(time_t seconds);
    static void GetLocalTimeOfDay(int& hour, int& minute, int& second, int& fraction);
    // Full year, month 0 to 11, day 1 to 31.
    static void GetLocalDate(int& year, int& month, int& day);
    // 0 = Sunday.
    static int GetLocalWeekday();

    // Moved by the local offset from UTC at that moment.
    static void ToLocalTime(const PLATFORMTIME& time, PLATFORMTIME& out);
    // Appends the asctime text of the time read as UTC, without its newline.
    static void FormatUTC(CStringBuffer<char>& buffer, const PLATFORMTIME& time);

    // The seconds word as a 64-bit count, and back (held to the word's range).
    static int64_t ToSeconds(const PLATFORMTIME& time) { return time.m_Seconds; }
    static uint32_t FromSeconds(int64_t seconds);

    // Microseconds on a clock that nobody sets and that counts on through
    // suspend: only its differences mean anything. Alarms are measured on it,
    // so a wall clock set back or forward neither holds them nor brings them
    // early.
    static int64_t MonotonicMicroseconds();
    // Its whole seconds (rounded down, also before its zero), for deadlines
    // kept in seconds.
    static int64_t MonotonicSeconds()
    {
        int64_t micros = MonotonicMicroseconds();
        return micros >= 0 ? micros / 1000000 : -((999999 - micros) / 1000000);
    }

    // Tests drive time by hand: while a test time is set, Time,
    // GetTimeOfDay and MonotonicMicroseconds answer it instead of the system
    // clocks. Setting or advancing it is time passing: both clocks move.
    // Stepping it moves only the wall clock, as a user or network time does.
    // Only tests call these; the daemon always runs on the system clocks.
    static void SetTestTime(const PLATFORMTIME& time);
    static void AdvanceTestTime(int64_t ms);
    static void StepTestWallClock(int64_t ms);
    static void ClearTestTime();
    static bool HasTestTime();
};

#endif
