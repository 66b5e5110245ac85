/*
 * Starts and stops the gateway and keeps its list of registered frameworks, refusing a daemon
 * framework or a URL that is already in it. The static functions pass each call to the one
 * instance and on to its store, which creates, initializes and terminates the frameworks. Start
 * must come before registering; Stop takes down the frameworks first and the shared states after
 * them.
 */
#include "MobileGateway.h"

#include <stdio.h>

#include "FWLogger.h"
#include "IPPipePlumberState.h"
#include "Junction.h"
#include "MGGlobalSessionState.h"
#include "MGSessionState.h"
#include "MemoryLimit.h"
#include "MessageBlockDTDImplementor.h"
#include "MessageStore.h"
#include "PlatformDevice.h"
#include "StringBuffer.h"

namespace {

const char kFile[] = "client_common/MobileGateway/Framework/MGFrameworkStore";
const SettingID kURLSetting = 0x22000001;

uint32_t DeviceMemoryLimit()
{
    unsigned long limit = CPlatformDevice::GetMemoryLimit();
    // Clamped because unsigned long may be 64 bits wide: 5368709120 becomes 4294967295, where a
    // bare cast would leave 1073741824.
    return limit > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(limit);
}

}  // namespace

CMobileGateway* CMobileGateway::m_Instance = nullptr;

// The store.

CMGFrameworkStore::~CMGFrameworkStore()
{
    // A framework and its junction hold each other until the framework is
    // terminated: one still registered here would outlive the gateway with
    // its pipe and timers still observed.
    while (m_Frameworks.GetCount() > 0) {
        // The local reference keeps the framework alive after its entry is removed, until
        // Terminate has run.
        CRefPtr<CMGFramework> framework;
        m_Frameworks.GetAt(m_Frameworks.GetCount() - 1, framework);
        m_Frameworks.RemoveAt(m_Frameworks.GetCount() - 1);
        if (!framework)
            continue;
        CStringBuffer<char> line;
        line.Append("MobileGateway: framework still registered at stop, terminated: ");
        line.AppendString(framework->GetURL());
        CFWLogger::Log(line.GetPointer(), 0);
        framework->Terminate();
    }
}

// Compares addresses; index is written only on a match.
bool CMGFrameworkStore::FindByFramework(const CFWInterface* fw, uint32_t& index) const
{
    for (uint32_t i = 0; i < m_Frameworks.GetCount(); ++i) {
        CRefPtr<CMGFramework> framework;
        m_Frameworks.GetAt(i, framework);
        if (framework && &framework->GetFW() == fw) {
            index = i;
            return true;
        }
    }
    return false;
}

// The result is always 0; a null out is what says that nothing was found.
DSRESULT CMGFrameworkStore::FindByURL(const CMGString<char>* url, CRefPtr<CMGFramework>& out) const
{
    out = nullptr;
    for (uint32_t i = 0; i < m_Frameworks.GetCount(); ++i) {
        CRefPtr<CMGFramework> framework;
        m_Frameworks.GetAt(i, framework);
        if (framework && CMGString<char>::EqualsOptional(framework->GetURL(), url)) {
            out = framework;
            return 0;
        }
    }
    return 0;
}

DSRESULT CMGFrameworkStore::Add(CFWInterface* fw)
{
    if (fw == nullptr)
        return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    uint32_t index = 0;
    if (FindByFramework(fw, index))
        return DSREPORT(kFile, __LINE__, MG2_FWALREADYREGISTERED);
    CMGString<char>* url = nullptr;
    CSettingsInterface* settings = fw->GetServerSettings();
    if (settings == nullptr || settings->GetSetting(kURLSetting, url) != 0) {
        // A framework without a readable URL setting is looked up with a null URL; whatever a
        // failed call left in url is freed first.
        delete url;
        url = nullptr;
    }
    CRefPtr<CMGFramework> existing;
    FindByURL(url, existing);
    delete url;
    if (existing)
        return DSREPORT(kFile, __LINE__, MG2_URLALREADYREGISTERED);
    CRefPtr<CMGFramework> framework = new CMGFramework(*fw);
    // In the list before Initialize runs, so a lookup made meanwhile finds it; a failure takes it
    // out again.
    m_Frameworks.Add(framework);
    DSRESULT result = framework->Initialize(0);
    if (result != 0) {
        // Whatever Initialize set up goes with it.
        framework->Terminate();
        m_Frameworks.Remove(framework);
        return result;
    }
    return 0;
}

DSRESULT CMGFrameworkStore::Remove(CFWInterface* fw)
{
    uint32_t index = 0;
    // Removing an unknown framework counts as success, so the call may be repeated.
    if (!FindByFramework(fw, index))
        return 0;
    CRefPtr<CMGFramework> framework;
    m_Frameworks.GetAt(index, framework);
    m_Frameworks.RemoveAt(index);
    if (framework)
        framework->Terminate();
    return 0;
}

// The gateway.

CMobileGateway::~CMobileGateway()
{
    delete m_Store;
    m_Store = nullptr;
}

DSRESULT CMobileGateway::Start()
{
    // A second Start keeps the instance and its registered frameworks.
    if (m_Instance == nullptr)
        m_Instance = new CMobileGateway();
    CMGSessionState::CreateStates();
    CMGGlobalSessionState::CreateStates();
    CJunctionStore::Create();
    // The queues keep cargo in memory up to the device's limit.
    CMemoryLimit::SetProvider(&DeviceMemoryLimit);
    // Queue records of an earlier run mean nothing now.
    CMessageStore::PurgeLeftovers();
    return 0;
}

DSRESULT CMobileGateway::Stop()
{
    if (m_Instance != nullptr) {
        CMobileGateway* instance = m_Instance;
        // Cleared before the delete, so that a registration attempted while frameworks are being
        // terminated is refused.
        m_Instance = nullptr;
        delete instance;
    }
    // Only now, because terminating the remaining frameworks may still need their junctions and
    // session states.
    CJunctionStore::Destroy();
    CMGSessionState::DeleteStates();
    CMGGlobalSessionState::DeleteStates();
    CMessageBlockDTDImplementor::Release();
    CIPPipePlumberState::ReleaseInstances();
    CMemoryLimit::SetProvider(nullptr);
    return 0;
}

DSRESULT CMobileGateway::RegisterFramework(CFWInterface* fw)
{
    if (m_Instance == nullptr)
        return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    return m_Instance->GetStore().Add(fw);
}

DSRESULT CMobileGateway::UnregisterFramework(CFWInterface* fw)
{
    // With the gateway already stopped there is nothing to remove, and success lets the service
    // still detach the coupler.
    if (m_Instance == nullptr)
        return 0;
    return m_Instance->GetStore().Remove(fw);
}

// The service.

CMobileGatewayService& CMobileGatewayService::Get()
{
    // Built on the first call and kept until the program exits.
    static CMobileGatewayService service;
    return service;
}

DSRESULT CMobileGatewayService::UnregisterFramework(CFWInterface& framework)
{
    DSRESULT result = CMobileGateway::UnregisterFramework(&framework);
    // The terminated gateway framework may live on a moment in the hands of
    // its last holders; the daemon framework is done with it now.
    if (result == 0)
        framework.SetFWCoupler(nullptr);
    return result;
}
