#include "FWLogger.h"

#include "StringBuffer.h"

CFWLogger* CFWLogger::m_Logger = nullptr;
int32_t CFWLogger::m_LoggingLevel = 0;

DSRESULT CFWLogger::CreateLogger()
{
    if (m_Logger == nullptr)
        m_Logger = new CFWLogger();
    return 0;
}

void CFWLogger::DeleteLogger()
{
    CFWLogger* logger = m_Logger;
    m_Logger = nullptr;
    delete logger;
}

void CFWLogger::Log(const char* text, int32_t level)
{
    if (m_Logger == nullptr || text == nullptr || level > m_LoggingLevel)
        return;
    m_Logger->NotifyObservers(0, reinterpret_cast<unsigned long>(text));
}

void CFWLogger::LogException(const char* file, int line, const char* name, DSRESULT code)
{
    if (m_Logger == nullptr || m_LoggingLevel < 0)
        return;
    CStringBuffer<char> text(128);
    text.Append("exception thrown: ");
    text.Append(name);
    text.Append(" exc#(");
    // Printed as its 32-bit two's complement on every host.
    text.AppendHex0x(static_cast<uint32_t>(code), true);
    text.Append(") file(");
    text.Append(file);
    text.Append(") line#(");
    text.AppendInt(line);
    text.Append(")");
    Log(text.GetPointer(), 0);
}

void CFWLogger::LogErrorNumber(const char* text, long number)
{
    if (m_Logger == nullptr || m_LoggingLevel < 0)
        return;
    CStringBuffer<char> line(128);
    line.Append("errornumber logged: msg(");
    line.Append(text);
    line.Append(" num(");
    line.AppendHex0x(static_cast<uint32_t>(number), true);
    line.Append(")");
    Log(line.GetPointer(), 0);
}

DSRESULT DSReport(const char* file, int line, const char* name, DSRESULT code)
{
    CFWLogger::LogException(file, line, name, code);
    return code;
}
