#ifndef CORVANE_LOG_CFHLOGGER_H
#define CORVANE_LOG_CFHLOGGER_H

class CSimpleLogger;

// The e-mail plugin's logger: lines of a level above the plugin's are
// dropped; the others go to the logger the framework hands over, or to GLib
// while there is none.
class CFhLogger {
public:
    static int m_LogLevel;
    static CSimpleLogger* m_Logger;
    // The switch of the mail database's SQL trace (the SQLite layer reads it).
    static bool& m_LogSql;

    static void SetLogger(CSimpleLogger* logger) { m_Logger = logger; }
    static void SetLogLevel(int level) { m_LogLevel = level; }

    static void Output(const char* text);
    // The texts up to a terminating null, joined by single blanks.
    static void PrintMessage(int level, const char* first, const char* second, ...);
    static void Print(int level, const char* text);
};

#endif
