#include "CFhLogger.h"

#include "CSimpleLogger.h"
#include "LogText.h"
#include "LtTrace.h"

#include <glib.h>

int CFhLogger::m_LogLevel = 1;
CSimpleLogger* CFhLogger::m_Logger = nullptr;
bool& CFhLogger::m_LogSql = LtSqlTrace;

void CFhLogger::Output(const char* text)
{
    if (text == nullptr)
        return;
    if (m_Logger)
        m_Logger->Log(text);
    else
        g_log(nullptr, G_LOG_LEVEL_MESSAGE, "%s", text);
}

void CFhLogger::PrintMessage(int level, const char* first, const char* second, ...)
{
    if (m_LogLevel < level)
        return;
    CStringBuffer<char> text(kLogLineCapacity);
    va_list further;
    va_start(further, second);
    AppendJoined(text, first, second, further);
    va_end(further);
    Output(text.GetPointer());
}

void CFhLogger::Print(int level, const char* text)
{
    PrintMessage(level, text, nullptr);
}
