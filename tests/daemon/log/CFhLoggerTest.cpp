#include "CFhLogger.h"

#include "CQXMLogger.h"
#include "CQXMLoggerAdapter.h"
#include "CSimpleLogger.h"
#include "GLogCapture.h"
#include "LtTrace.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class RecordingLogger : public CSimpleLogger {
public:
    void Log(const char* text) override { lines.push_back(text); }
    void Log(int level, const char* text) override
    {
        lines.push_back(std::to_string(level) + ":" + text);
    }
    std::vector<std::string> lines;
};

class FhLoggerTest : public testing::Test {
protected:
    void TearDown() override
    {
        CFhLogger::SetLogger(nullptr);
        CFhLogger::SetLogLevel(1);
        CFhLogger::m_LogSql = false;
        CQXMLogger::SetLogLevel(0);
    }
};

TEST_F(FhLoggerTest, DropsLinesAboveItsLevelAndJoinsTheRest)
{
    RecordingLogger out;
    CFhLogger::SetLogger(&out);
    CFhLogger::SetLogLevel(2);
    CFhLogger::PrintMessage(2, "sync", "folder", "Inbox", nullptr);
    CFhLogger::PrintMessage(3, "too", "detailed", nullptr);
    CFhLogger::Print(1, "plain");
    CFhLogger::Output(nullptr);
    EXPECT_EQ(out.lines, (std::vector<std::string>{"sync folder Inbox", "plain"}));
}

TEST_F(FhLoggerTest, WithoutALoggerLinesGoToGLib)
{
    GLogCapture log;
    CFhLogger::Print(1, "to glib");
    EXPECT_EQ(log.At(G_LOG_LEVEL_MESSAGE), std::vector<std::string>{"to glib"});
}

TEST_F(FhLoggerTest, TheSqlSwitchIsTheTraceOfTheDatabaseLayer)
{
    CFhLogger::m_LogSql = true;
    EXPECT_TRUE(LtSqlTrace);
    GLogCapture log;
    sqlite_tracer(nullptr, "select 1");
    EXPECT_EQ(log.At(G_LOG_LEVEL_MESSAGE), std::vector<std::string>{"SQL:select 1"});
}

TEST_F(FhLoggerTest, TheAdapterWritesItsChannelAndFiltersByTheDaemonLevel)
{
    GLogCapture log;
    CQXMLoggerAdapter adapter(CQXMLogger::kPlugin);
    CSimpleLogger& logger = adapter;
    CQXMLogger::SetLogLevel(1);
    logger.Log("always");
    logger.Log(1, "level 1");
    logger.Log(2, "level 2");
    std::vector<std::string> lines = log.At(G_LOG_LEVEL_MESSAGE);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].substr(0, 4), "FH: ");
    EXPECT_EQ(lines[0].substr(lines[0].find('\t')), "\talways");
    EXPECT_EQ(lines[1].substr(lines[1].find('\t')), "\tlevel 1");
}

}  // namespace
