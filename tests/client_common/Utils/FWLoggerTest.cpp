#include <gtest/gtest.h>

#include "LogCapture.h"
#include "Vector.h"

namespace {

class FWLoggerTest : public LoggedTest {};

DSRESULT RaiseAt(int line, DSRESULT code)
{
    return DSReport("client_common/io/Sample", line, "STREAM_ERROR", code);
}

TEST_F(FWLoggerTest, ReportTextNamesCodePlaceAndLine)
{
    struct { DSRESULT code; int line; const char* text; } cases[] = {
        {STREAM_ERROR, 7,
         "exception thrown: STREAM_ERROR exc#(0x00000304) file(client_common/io/Sample) line#(7)"},
        {-1, 1234,
         "exception thrown: STREAM_ERROR exc#(0xFFFFFFFF) file(client_common/io/Sample) line#(1234)"},
    };
    for (const auto& c : cases) {
        m_Log->m_Texts.clear();
        EXPECT_EQ(RaiseAt(c.line, c.code), c.code);
        ASSERT_EQ(Texts().size(), 1u);
        EXPECT_EQ(Texts()[0], c.text);
    }
    EXPECT_EQ(DSREPORT("client_common/h/Vector", 161, SOCKET_TIMEOUT), 284);
    EXPECT_EQ(Texts().back(),
              "exception thrown: SOCKET_TIMEOUT exc#(0x0000011C) file(client_common/h/Vector) line#(161)");
}

TEST_F(FWLoggerTest, LevelDecidesWhatIsDelivered)
{
    CFWLogger::SetLoggingLevel(-1);
    EXPECT_EQ(RaiseAt(1, STREAM_EOF), STREAM_EOF);
    CFWLogger::LogErrorNumber("inflate", -3);
    CFWLogger::Log("level zero", 0);
    EXPECT_TRUE(Texts().empty());

    CFWLogger::SetLoggingLevel(0);
    CFWLogger::Log("level one", 1);
    CFWLogger::Log(nullptr, 0);
    CFWLogger::Log("level zero", 0);
    CFWLogger::LogErrorNumber("inflate", -3);
    ASSERT_EQ(Texts().size(), 2u);
    EXPECT_EQ(Texts()[0], "level zero");
    EXPECT_EQ(Texts()[1], "errornumber logged: msg(inflate num(0xFFFFFFFD)");
}

TEST(FWLoggerWithoutLogger, ReportsAreDroppedAndCodesStillReturned)
{
    ASSERT_EQ(CFWLogger::GetLogger(), nullptr);
    CVector<int> vector;
    int item = 0;
    EXPECT_EQ(vector.GetAt(0, item), SYSTEM_INDEXOUTOFRANGE);
    CFWLogger::Log("nobody listens", 0);
}

}  // namespace
