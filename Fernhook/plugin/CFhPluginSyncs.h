#ifndef CORVANE_FERNHOOK_CFHPLUGINSYNCS_H
#define CORVANE_FERNHOOK_CFHPLUGINSYNCS_H

#include <stdint.h>

#include <memory>
#include <vector>

class CFWGlobalSessionInfo;
class CMGGlobalSessionCoupler;
class CMGOutputStream;
class CMGSessionCoupler;

// Names one sync of the e-mail plug-in; 0 is no sync.
typedef uint32_t FhSyncID;

// One sync the framework opened for the plug-in.
struct CFhSyncInfo {
    CFhSyncInfo(CFWGlobalSessionInfo* globalInfo, FhSyncID id) : info(globalInfo), syncId(id) {}

    bool IsActive() const { return active; }
    bool HasStarted() const { return started; }

    // The framework's record of the global session; not owned.
    CFWGlobalSessionInfo* info;
    // The gateway session the sync uses now, or none; not owned.
    CMGSessionCoupler* session = nullptr;
    // The output stream open on that session, or none; not owned: it goes
    // with its end or its session's.
    const CMGOutputStream* stream = nullptr;
    FhSyncID syncId;
    bool active = false;
    bool started = false;
};

// The plug-in's syncs in arrival order. Only one runs at a time: whenever
// none is active, the first one becomes active.
class CFhPluginSyncs {
public:
    // lastId is the id handed out before the first; tests start near the
    // wrap.
    explicit CFhPluginSyncs(FhSyncID lastId = 0) : m_LastId(lastId) {}
    CFhPluginSyncs(const CFhPluginSyncs&) = delete;
    CFhPluginSyncs& operator=(const CFhPluginSyncs&) = delete;

    // A new record for info, or none when info has one already.
    CFhSyncInfo* AddSync(CFWGlobalSessionInfo* info);
    // Makes the first record active when none is; whether it did.
    bool ActivateSync();
    // Drops the record of info; whether that made another record active.
    bool RemoveSync(CFWGlobalSessionInfo* info);

    CFhSyncInfo* Find(FhSyncID id) const;
    CFhSyncInfo* Find(const CFWGlobalSessionInfo* info) const;
    CFhSyncInfo* FindByGlobalSession(const CMGGlobalSessionCoupler* globalSession) const;
    CFhSyncInfo* Active() const;
    size_t Count() const { return m_Syncs.size(); }

private:
    FhSyncID NextId();

    std::vector<std::unique_ptr<CFhSyncInfo>> m_Syncs;
    FhSyncID m_LastId;
};

#endif
