#ifndef CORVANE_LOG_CQXMLOGGER_H
#define CORVANE_LOG_CQXMLOGGER_H

#include <glib.h>

#include <string>

class CFileLogger;

// The daemon log. Every GLib message of the default domain goes to the log
// file (and standard output when asked); the levels the log level does not
// mask also go on to GLib's default handler.
//
// Channel lines carry a tag of their component and the local time:
// "FW: 03/14 09:26:53.058<tab>text".
class CQXMLogger {
public:
    // Channels and their tags; any other channel is tagged "??: ".
    enum Channel { kGateway = 0, kFramework = 1, kPlugin = 2, kUtilities = 3, kOnlineServices = 4 };

    static int m_LogLevel;
    // GLib levels not passed on to GLib's default handler.
    static int m_SyslogMask;

    // The daemon's log file, <daemon home>/log/corvaned_curnt.log and its
    // archives. Made on first use, so that it follows the device root.
    static CFileLogger& FileLogger();

    static void LogCallback(const char* domain, GLogLevelFlags level, const char* message, void* data);
    // Routes every level of the default domain to LogCallback; answers the
    // GLib handler id.
    static guint InstallLogHandler();

    // The tag, the time stamp and the text as one GLib message.
    static void WriteLine(int channel, const char* text);
    // WriteLine, whatever the level.
    static void Log(int channel, const char* text);
    // The texts up to a terminating null, joined by single blanks.
    static void LogStrings(int channel, const char* first, const char* second, ...);
    // Log only when the log level is at least level.
    static void LogAtLevel(int level, int channel, const char* text);

    // 3 passes every level on to GLib's default handler, 2 messages and
    // above, 1 warnings and above, any other level errors and critical ones.
    static void SetLogLevel(int level);
    static void SetFileLimits(int size, int keep);
    static void EnableFileLog(bool on);
    static void EnableStdoutLog(bool on);
    // On once the standard streams are the daemon's own files (named by
    // outPath and errPath): each is emptied when it grows past the log
    // file's size limit, and keeps the low-disk threshold as the log does.
    static void BoundStandardStreams(bool on, const std::string& outPath = std::string(),
                                     const std::string& errPath = std::string());

    static const char* ChannelTag(int channel);
};

#endif
