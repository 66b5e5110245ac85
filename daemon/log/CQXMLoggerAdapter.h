#ifndef CORVANE_LOG_CQXMLOGGERADAPTER_H
#define CORVANE_LOG_CQXMLOGGERADAPTER_H

#include "CSimpleLogger.h"

// Hands one channel of the daemon log to code written against CSimpleLogger:
// the e-mail plugin gets channel 2, the online-services plug-in channel 4.
class CQXMLoggerAdapter : public CSimpleLogger {
public:
    explicit CQXMLoggerAdapter(int channel) : m_Channel(channel) {}

    void Log(const char* text) override;
    // Dropped when the daemon log level is below level.
    void Log(int level, const char* text) override;

private:
    int m_Channel;
};

#endif
