#include "FrameworkUtilities.h"

#include "ConnectionSettings.h"
#include "Device.h"
#include "FWLogger.h"
#include "Phone.h"
#include "ThreadPool.h"
#include "Time.h"
#include "Transport.h"

namespace {

CMGString<char>* DeviceID(CSettingsInterface* settings)
{
    return CDevice::GetUniqueID(settings);
}

// Pipes name the device to the gateway by its unique id, so they learn it
// only once the device is up.
DSRESULT StartDevice()
{
    DSRESULT result = CDevice::CreateInstance();
    if (result == 0)
        CConnectionSettings::SetDeviceIDSource(&DeviceID);
    return result;
}

void StopDevice()
{
    CConnectionSettings::SetDeviceIDSource(nullptr);
    CDevice::DestroyInstance();
}

// Each singleton needs those above it: the log first, the clock for every
// timed object, the phone and device that the pipes ask, the scheduler
// before anything queues work, and the transport last, so it goes first.
const CRuntimeStep kRuntimeSteps[] = {
    {"logger", &CFWLogger::CreateLogger, &CFWLogger::DeleteLogger},
    {"time", &CTime::CreateInstance, &CTime::DestroyInstance},
    {"phone", &CPhone::CreateInstance, &CPhone::DestroyInstance},
    {"device", &StartDevice, &StopDevice},
    {"scheduler", &CQXMSingleThreadPool::Create, &CQXMProcess::DeleteThreadPool},
    {"transport", &CTransport::Initialize, &CTransport::Terminate},
};

}  // namespace

uint8_t CFrameworkUtilities::m_Initialized = 0;
const CRuntimeStep* CFrameworkUtilities::m_Steps = nullptr;
uint32_t CFrameworkUtilities::m_StepCount = 0;

const CRuntimeStep* CFrameworkUtilities::GetRuntimeSteps(uint32_t& count)
{
    count = sizeof kRuntimeSteps / sizeof kRuntimeSteps[0];
    return kRuntimeSteps;
}

DSRESULT CFrameworkUtilities::Initialize()
{
    uint32_t count = 0;
    const CRuntimeStep* steps = GetRuntimeSteps(count);
    return Initialize(steps, count);
}

DSRESULT CFrameworkUtilities::Initialize(const CRuntimeStep* steps, uint32_t count)
{
    if (m_Initialized)
        return 0;
    m_Initialized = 1;
    m_Steps = steps;
    m_StepCount = count;
    for (uint32_t i = 0; i < count; ++i) {
        DSRESULT result = steps[i].m_Start();
        if (result != 0) {
            StopFrom(i);
            m_Initialized = 0;
            m_Steps = nullptr;
            m_StepCount = 0;
            return result;
        }
    }
    return 0;
}

void CFrameworkUtilities::StopFrom(uint32_t count)
{
    while (count > 0)
        m_Steps[--count].m_Stop();
}

void CFrameworkUtilities::Terminate()
{
    if (!m_Initialized)
        return;
    m_Initialized = 0;
    StopFrom(m_StepCount);
    m_Steps = nullptr;
    m_StepCount = 0;
}
