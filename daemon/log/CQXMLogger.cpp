#include "CQXMLogger.h"

#include "CFileLogger.h"
#include "DevicePath.h"
#include "LogText.h"
#include "PlatformClock.h"
#include "StringBuffer.h"

#include <stdio.h>
#include <time.h>

int CQXMLogger::m_LogLevel = 0;
int CQXMLogger::m_SyslogMask = 0;

namespace {

const char kLogDirectory[] = "/home/user/.corvaned/log";
const char kLogName[] = "corvaned";

// Every level bit, without the recursion and fatal flags.
const int kAllLevels = static_cast<int>(0xFFFFFFFCu);

}  // namespace

CFileLogger& CQXMLogger::FileLogger()
{
    static CFileLogger logger(DevicePath(kLogDirectory), kLogName);
    return logger;
}

void CQXMLogger::LogCallback(const char* domain, GLogLevelFlags level, const char* message,
                             void* data)
{
    FileLogger().Log(message);
    if ((level & m_SyslogMask) == 0)
        g_log_default_handler(domain, level, message, data);
}

guint CQXMLogger::InstallLogHandler()
{
    return g_log_set_handler(nullptr, static_cast<GLogLevelFlags>(kAllLevels),
                             &CQXMLogger::LogCallback, nullptr);
}

const char* CQXMLogger::ChannelTag(int channel)
{
    switch (channel) {
    case kGateway:
        return "MG: ";
    case kFramework:
        return "FW: ";
    case kPlugin:
        return "FH: ";
    case kUtilities:
        return "UT: ";
    case kOnlineServices:
        return "OL: ";
    default:
        return "??: ";
    }
}

void CQXMLogger::WriteLine(int channel, const char* text)
{
    PLATFORMTIME now;
    CPlatformClock::GetTimeOfDay(now);
    time_t seconds = static_cast<time_t>(CPlatformClock::ToSeconds(now));
    struct tm local = {};
    localtime_r(&seconds, &local);
    char stamp[48];
    snprintf(stamp, sizeof stamp, "%02d/%02d %02d:%02d:%02d.%03ld\t", local.tm_mon + 1,
             local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
             static_cast<long>(now.m_Microseconds / 1000));

    CStringBuffer<char> line(kLogLineCapacity);
    line.Append(ChannelTag(channel));
    line.Append(stamp);
    line.Append(text);
    g_log(nullptr, G_LOG_LEVEL_MESSAGE, "%s", line.GetPointer());
}

void CQXMLogger::Log(int channel, const char* text)
{
    WriteLine(channel, text);
}

void CQXMLogger::LogStrings(int channel, const char* first, const char* second, ...)
{
    if (second == nullptr) {
        Log(channel, first);
        return;
    }
    CStringBuffer<char> text(kLogLineCapacity);
    va_list further;
    va_start(further, second);
    AppendJoined(text, first, second, further);
    va_end(further);
    WriteLine(channel, text.GetPointer());
}

void CQXMLogger::LogAtLevel(int level, int channel, const char* text)
{
    if (m_LogLevel >= level)
        Log(channel, text);
}

void CQXMLogger::SetLogLevel(int level)
{
    m_LogLevel = level;
    switch (level) {
    case 1:
        m_SyslogMask = G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO | G_LOG_LEVEL_DEBUG;
        break;
    case 2:
        m_SyslogMask = G_LOG_LEVEL_INFO | G_LOG_LEVEL_DEBUG;
        break;
    case 3:
        m_SyslogMask = 0;
        break;
    default:
        m_SyslogMask = G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO | G_LOG_LEVEL_DEBUG;
        break;
    }
}

void CQXMLogger::SetFileLimits(int size, int keep)
{
    FileLogger().SetLimits(size, keep);
}

void CQXMLogger::EnableFileLog(bool on)
{
    FileLogger().SetToFile(on);
}

void CQXMLogger::EnableStdoutLog(bool on)
{
    FileLogger().SetToStdout(on);
}
