#ifndef CORVANE_UTILS_FWLOGGER_H
#define CORVANE_UTILS_FWLOGGER_H

#include <stdint.h>

#include "Observer.h"
#include "Results.h"

// Carries the log texts of the core runtime to whoever observes it (the
// framework writes them to the daemon log). A text of level L goes out only
// when L <= m_LoggingLevel; before CreateLogger and after DeleteLogger every
// text is dropped.
class CFWLogger : public CObservable {
public:
    static DSRESULT CreateLogger();
    static void DeleteLogger();
    static CFWLogger* GetLogger() { return m_Logger; }
    static void SetLoggingLevel(int32_t level) { m_LoggingLevel = level; }
    static int32_t GetLoggingLevel() { return m_LoggingLevel; }

    // Every observer's Update gets (logger, 0, logger identity, text). The
    // text lives only during the call.
    static void Log(const char* text, int32_t level);

    // The one report of a raised result code, at level 0. The caller then
    // returns the code itself (see DSREPORT).
    static void LogException(const char* file, int line, const char* name, DSRESULT code);
    // A number from outside (an HTTP status, a zlib return value), at level 0.
    static void LogErrorNumber(const char* text, long number);

    // Notifications of the logger are never logged themselves.
    void LogNotification(const char*, const char*, unsigned long, unsigned long) override {}

    static CFWLogger* m_Logger;
    static int32_t m_LoggingLevel;

private:
    CFWLogger() : CObservable(OBSERVER_LOGGER) {}
};

#endif
