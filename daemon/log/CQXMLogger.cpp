#include "CQXMLogger.h"

#include "CFileLogger.h"
#include "DevicePath.h"
#include "LogText.h"
#include "LowDiskStop.h"
#include "PlatformClock.h"
#include "StringBuffer.h"

#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <string.h>
#include <time.h>

#include <string>

int CQXMLogger::m_LogLevel = 0;
int CQXMLogger::m_SyslogMask = 0;

namespace {

const char kLogDirectory[] = "/home/user/.corvaned/log";
const char kLogName[] = "corvaned";

// Every level bit, without the recursion and fatal flags.
const int kAllLevels = static_cast<int>(0xFFFFFFFCu);

// How a console in the locale's character set shows a message that GLib's
// default handler writes without escapes (valid UTF-8, no control
// characters but tabs and line feeds): false when only GLib's own
// conversion can tell.
bool ConsoleText(const char* message, std::string& shown)
{
    const char* charset = nullptr;
    const bool utf8 = g_get_charset(&charset);
    const bool ascii = !utf8 && charset != nullptr &&
                       (strcmp(charset, "ANSI_X3.4-1968") == 0 || strcmp(charset, "ASCII") == 0 ||
                        strcmp(charset, "US-ASCII") == 0);
    shown.clear();
    for (const char* p = message; *p != 0;) {
        const unsigned char byte = static_cast<unsigned char>(*p);
        if (byte < 0x80) {
            if (byte == 0x7F || (byte < 0x20 && byte != '\t' && byte != '\n'))
                return false;
            shown += *p++;
            continue;
        }
        const gunichar wc = g_utf8_get_char_validated(p, -1);
        // Invalid UTF-8 and the C1 controls are escaped by the handler.
        if (wc == static_cast<gunichar>(-1) || wc == static_cast<gunichar>(-2) || wc < 0xA0)
            return false;
        const char* next = g_utf8_next_char(p);
        if (utf8)
            shown.append(p, static_cast<size_t>(next - p));
        else if (ascii)
            shown += '?';  // the handler's fallback for a character ASCII lacks
        else
            return false;
        p = next;
    }
    return true;
}

// GLib's default handler converts every message from UTF-8 to the locale's
// character set through iconv, which cost most of what logging costs at the
// levels that pass messages on (command dumps are long). Where the result
// is known without a conversion, the message is written here in the
// handler's own layout for the default domain, "** Message: 09:26:53.058:
// text", on standard error as the handler writes it.
bool PassOnMessage(const char* message)
{
    std::string shown;
    if (!ConsoleText(message, shown))
        return false;
    const gint64 now = g_get_real_time();
    const time_t seconds = static_cast<time_t>(now / G_USEC_PER_SEC);
    struct tm local = {};
    localtime_r(&seconds, &local);
    char clock[16];
    strftime(clock, sizeof clock, "%H:%M:%S", &local);
    fprintf(stderr, "** Message: %s.%03d: %s\n", clock, static_cast<int>((now / 1000) % 1000), shown.c_str());
    fflush(stderr);
    return true;
}

// Whether the standard streams are the daemon's own files, held to the
// log's size, and the lines passed since they were last looked at.
bool s_BoundStandardStreams = false;
int s_LinesSinceCheck = 0;

// Standard output and error (by descriptor) while they are the daemon's own
// files: on a device with one file system they would otherwise take the room
// the log leaves. Never destroyed, so that a line logged while the process
// ends still finds them.
CLowDiskStop* s_StreamRoom[3] = {};

bool StandardStreamRoom(int fd, size_t bytes)
{
    if (!s_BoundStandardStreams || fd < 1 || fd > 2 || !s_StreamRoom[fd])
        return true;
    CLowDiskStop& room = *s_StreamRoom[fd];
    const bool fits = room.RoomFor(fd, bytes, [fd](const std::string& note, bool inFile) {
        if (!inFile)
            return;
        // After what the stream's buffer holds, which goes first.
        fflush(fd == 1 ? stdout : stderr);
        ssize_t written = write(fd, note.data(), note.size());
        (void)written;
    });
    if (!fits)
        room.LeftOut();
    return fits;
}

// The stream GLib's default handler writes a level to.
int StreamOf(GLogLevelFlags level)
{
    return (level & (G_LOG_LEVEL_INFO | G_LOG_LEVEL_DEBUG)) != 0 ? 1 : 2;
}

// What the default handler adds to a message: its level, the process and
// the time.
const size_t kPassedOnPrefixBytes = 64;

// A standard stream that is a file grown past the log's size is emptied: it
// repeats what the log holds, and at the higher levels it would otherwise
// grow by every line of every run.
void BoundStandardStream(int fd, off_t limit)
{
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= limit)
        return;
    if (ftruncate(fd, 0) != 0)
        return;
    char note[160];
    const int length = snprintf(note, sizeof note,
                                "corvaned: earlier output dropped at %lld bytes (logsize); the log file keeps it\n",
                                static_cast<long long>(st.st_size));
    if (length > 0) {
        // A failure here has nowhere else to be told.
        ssize_t written = write(fd, note, static_cast<size_t>(length));
        (void)written;
    }
}

// A control character inside a message, but for a tab or the line feed
// that ends it.
bool MustEscape(const char* at)
{
    const unsigned char byte = static_cast<unsigned char>(*at);
    return (byte < 0x20 && byte != '\t' && !(byte == '\n' && at[1] == 0)) || byte == 0x7F;
}

bool HasControlCharacter(const char* message)
{
    for (const char* p = message; *p != 0; ++p)
        if (MustEscape(p))
            return true;
    return false;
}

// The message with each such character written as "\xNN".
std::string EscapedControlCharacters(const char* message)
{
    std::string escaped;
    for (const char* p = message; *p != 0; ++p) {
        if (!MustEscape(p)) {
            escaped += *p;
            continue;
        }
        char code[8];
        snprintf(code, sizeof code, "\\x%02X", static_cast<unsigned int>(static_cast<unsigned char>(*p)));
        escaped += code;
    }
    return escaped;
}

}  // namespace

void CQXMLogger::BoundStandardStreams(bool on, const std::string& outPath, const std::string& errPath)
{
    s_BoundStandardStreams = on;
    s_LinesSinceCheck = 0;
    for (int fd : {1, 2}) {
        delete s_StreamRoom[fd];
        s_StreamRoom[fd] = on ? new CLowDiskStop("output", fd == 1 ? outPath : errPath) : nullptr;
    }
    CFileLogger::s_StandardStreamRoom = on ? &StandardStreamRoom : nullptr;
}

CFileLogger& CQXMLogger::FileLogger()
{
    static CFileLogger logger(DevicePath(kLogDirectory), kLogName);
    return logger;
}

void CQXMLogger::LogCallback(const char* domain, GLogLevelFlags level, const char* message,
                             void* data)
{
    // A message may carry text from outside (a bus caller's argument, a
    // setting it stored, a file name): a line feed or another control
    // character in it would start a line of the log of its own making, so
    // every output gets it escaped. Messages without one pass unchanged.
    std::string escaped;
    if (message != nullptr && HasControlCharacter(message)) {
        escaped = EscapedControlCharacters(message);
        message = escaped.c_str();
    }
    FileLogger().Log(message);
    if ((level & m_SyslogMask) != 0)
        return;
    if (s_BoundStandardStreams && ++s_LinesSinceCheck >= CFileLogger::kLinesPerCheck) {
        s_LinesSinceCheck = 0;
        fflush(nullptr);
        for (int fd : {1, 2})
            BoundStandardStream(fd, FileLogger().MaxSize());
    }
    if (!StandardStreamRoom(StreamOf(level), (message != nullptr ? strlen(message) : 0) + kPassedOnPrefixBytes))
        return;
    if (domain == nullptr && message != nullptr && level == G_LOG_LEVEL_MESSAGE && PassOnMessage(message))
        return;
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
