#ifndef CORVANE_LOG_CSIMPLELOGGER_H
#define CORVANE_LOG_CSIMPLELOGGER_H

// A line logger for code that does not know where its lines go (the e-mail
// plugin, the online-services plug-in).
class CSimpleLogger {
public:
    virtual void Log(const char* text) = 0;
    // Only when the logger's level is at least level.
    virtual void Log(int level, const char* text) = 0;
    virtual ~CSimpleLogger() = default;
};

#endif
