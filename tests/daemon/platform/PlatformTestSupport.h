#ifndef CORVANE_TESTS_PLATFORM_PLATFORMTESTSUPPORT_H
#define CORVANE_TESTS_PLATFORM_PLATFORMTESTSUPPORT_H

#include <string>
#include <vector>

#include "Observer.h"
#include "PlatformBus.h"
#include "PlatformDBus.h"
#include "TestSettings.h"
#include "Time.h"

// Records every Update it gets.
class Recorder : public CObserver {
public:
    struct Heard {
        observer_identity type;
        unsigned long param;
        unsigned long data;
    };
    explicit Recorder(const char* name = "Recorder") : CObserver(name) {}
    void Update(CObservable*, unsigned long param, observer_identity type, unsigned long data) override
    {
        m_Heard.push_back({type, param, data});
    }
    std::vector<unsigned long> Params() const
    {
        std::vector<unsigned long> params;
        for (const Heard& h : m_Heard)
            params.push_back(h.param);
        return params;
    }
    std::vector<Heard> m_Heard;
};

// Settings that take byte arrays under string identifiers, as the IP pipe's
// own settings do for the SIM identities.
class PipeLikeSettings : public CTestSettings {
public:
    using CSettingsInterface::SetSetting;
    DSRESULT SetSetting(SettingID id, CByteArray* value) override { return PrvSetSetting(id, value); }

    std::string Bytes(SettingID id)
    {
        CByteArray* value = nullptr;
        if (PrvGetSetting(id, value) != 0 || value == nullptr)
            return "<none>";
        std::string text(reinterpret_cast<const char*>(value->GetData()), static_cast<size_t>(value->GetLength()));
        delete value;
        return text;
    }
};

// The private bus and the stand-in, the time service on the test clock, and
// platform calls that wait for the stand-in however slow the machine (a test
// of a silent service shortens the wait itself).
class PlatformServicesTest : public PlatformBusTest {
protected:
    static constexpr uint32_t kStart = 1299335981;

    void SetUp() override
    {
        PlatformBusTest::SetUp();
        CPlatformDBus::m_CallTimeoutMs = kOutcomeDeadlineMs;
        CPlatformClock::SetTestTime(PLATFORMTIME{kStart, 0});
        CTime::CreateInstance();
    }
    void TearDown() override
    {
        CTime::DestroyInstance();
        CPlatformClock::ClearTestTime();
        CPlatformDBus::m_CallTimeoutMs = CPlatformDBus::kDefaultCallTimeoutMs;
        PlatformBusTest::TearDown();
    }

    // Moves the test clock on and has the due alarms told.
    void Advance(unsigned long seconds)
    {
        CPlatformClock::AdvanceTestTime(static_cast<int64_t>(seconds) * 1000);
        CTime::GetInstance()->CheckAlarms();
    }
};

#endif
