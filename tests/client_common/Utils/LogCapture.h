#ifndef CORVANE_TESTS_LOGCAPTURE_H
#define CORVANE_TESTS_LOGCAPTURE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FWLogger.h"

// Observes the framework logger and keeps every text it carries.
class CLogCapture : public CObserver {
public:
    CLogCapture() : CObserver("capture") {}
    void Update(CObservable*, unsigned long, observer_identity type, unsigned long data) override
    {
        EXPECT_EQ(type, OBSERVER_LOGGER);
        m_Texts.push_back(reinterpret_cast<const char*>(data));
    }
    bool Contains(const std::string& part) const
    {
        for (const auto& text : m_Texts)
            if (text.find(part) != std::string::npos)
                return true;
        return false;
    }
    std::vector<std::string> m_Texts;
};

// A logger at level 0 whose texts are captured; removed again afterwards.
class LoggedTest : public testing::Test {
protected:
    void SetUp() override
    {
        m_SavedLevel = CFWLogger::GetLoggingLevel();
        CFWLogger::SetLoggingLevel(0);
        CFWLogger::CreateLogger();
        m_Log = new CLogCapture();
        CFWLogger::GetLogger()->AddObserver(m_Log.Get());
    }
    void TearDown() override
    {
        CFWLogger::DeleteLogger();
        CFWLogger::SetLoggingLevel(m_SavedLevel);
    }
    const std::vector<std::string>& Texts() const { return m_Log->m_Texts; }

    CRefPtr<CLogCapture> m_Log;
    int32_t m_SavedLevel = 0;
};

#endif
