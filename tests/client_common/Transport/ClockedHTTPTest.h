#ifndef CORVANE_TESTS_TRANSPORT_CLOCKEDHTTPTEST_H
#define CORVANE_TESTS_TRANSPORT_CLOCKEDHTTPTEST_H

// An HTTP connection under test on a running transport, with the settable
// clock frozen at the start and the process alarms going by it: a test moves
// time on with PassTime instead of waiting.
#include <gtest/gtest.h>

#include <memory>

#include "ConnectionRecorder.h"
#include "HTTPConnection.h"
#include "LoopbackPeer.h"
#include "PlatformClock.h"
#include "PlatformTransport.h"
#include "Time.h"

class ClockedHTTPTest : public testing::Test {
protected:
    void SetUp() override
    {
        CPlatformTransport::Initialize();
        CConnectionSettings::SetDeviceIDSource(&DeviceID);
        ASSERT_EQ(CTime::CreateInstance(), 0);
        PLATFORMTIME now;
        CPlatformClock::GetTimeOfDay(now);
        CPlatformClock::SetTestTime(now);
    }
    void TearDown() override
    {
        if (m_Connection) {
            m_Connection->Disconnect();
            m_Connection->RemoveStateObserver(m_Recorder.Get());
        }
        m_Connection.Release();
        m_Settings.reset();
        CTime::DestroyInstance();
        CPlatformClock::ClearTestTime();
        CConnectionSettings::SetDeviceIDSource(nullptr);
        CPlatformTransport::Terminate();
    }

    CConnectionSettings& cs() { return m_Settings->m_Settings; }
    void PassTime(int64_t ms)
    {
        CPlatformClock::AdvanceTestTime(ms);
        CTime::GetInstance()->CheckAlarms();
    }

    std::unique_ptr<LoopbackSettings> m_Settings;
    CRefPtr<ConnectionRecorder> m_Recorder = new ConnectionRecorder();
    CRefPtr<CHTTPConnection> m_Connection;

private:
    static CMGString<char>* DeviceID(CSettingsInterface*) { return new CMGString<char>("device-1"); }
};

#endif
