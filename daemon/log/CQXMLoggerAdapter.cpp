#include "CQXMLoggerAdapter.h"

#include "CQXMLogger.h"

void CQXMLoggerAdapter::Log(const char* text)
{
    CQXMLogger::Log(m_Channel, text);
}

void CQXMLoggerAdapter::Log(int level, const char* text)
{
    CQXMLogger::LogAtLevel(level, m_Channel, text);
}
