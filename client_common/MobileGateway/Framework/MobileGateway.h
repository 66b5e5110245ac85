#ifndef CORVANE_MGFRAMEWORK_MOBILEGATEWAY_H
#define CORVANE_MGFRAMEWORK_MOBILEGATEWAY_H

#include "FWInterface.h"
#include "MGFramework.h"
#include "MobileGatewayCore.h"
#include "Vector.h"

// The registered gateway frameworks: one per daemon framework, and never
// two for the same server URL.
class CMGFrameworkStore {
public:
    CMGFrameworkStore() : m_Frameworks(0) {}
    CMGFrameworkStore(const CMGFrameworkStore&) = delete;
    CMGFrameworkStore& operator=(const CMGFrameworkStore&) = delete;
    // Frameworks still registered are terminated and released.
    ~CMGFrameworkStore();

    // MG2_FWALREADYREGISTERED, MG2_URLALREADYREGISTERED, or the failure of
    // the new framework's Initialize (then nothing is kept).
    DSRESULT Add(CFWInterface* fw);
    // Always 0; an unknown daemon framework changes nothing.
    DSRESULT Remove(CFWInterface* fw);
    bool FindByFramework(const CFWInterface* fw, uint32_t& index) const;
    // Two absent URLs are equal; the match, or none.
    DSRESULT FindByURL(const CMGString<char>* url, CRefPtr<CMGFramework>& out) const;
    uint32_t GetCount() const { return m_Frameworks.GetCount(); }

private:
    CRefVector<CMGFramework> m_Frameworks;
};

// The process-wide gateway: started and stopped once by the daemon, through
// which each daemon framework gets its gateway framework.
class CMobileGateway {
public:
    static DSRESULT Start();
    static DSRESULT Stop();
    static CMobileGateway* GetInstance() { return m_Instance; }
    static DSRESULT RegisterFramework(CFWInterface* fw);
    static DSRESULT UnregisterFramework(CFWInterface* fw);

    virtual ~CMobileGateway();
    CMGFrameworkStore& GetStore() { return *m_Store; }

    static CMobileGateway* m_Instance;

private:
    CMobileGateway() : m_Store(new CMGFrameworkStore()) {}

    CMGFrameworkStore* m_Store;
};

// The gateway as the daemon framework reaches it: installed once at
// start-up, it starts and stops the process-wide gateway and registers each
// daemon framework with it.
class CMobileGatewayService : public CMobileGatewayCore {
public:
    static CMobileGatewayService& Get();

    DSRESULT Start() override { return CMobileGateway::Start(); }
    void Stop() override { CMobileGateway::Stop(); }
    DSRESULT RegisterFramework(CFWInterface& framework) override
    {
        return CMobileGateway::RegisterFramework(&framework);
    }
    DSRESULT UnregisterFramework(CFWInterface& framework) override;
};

#endif
