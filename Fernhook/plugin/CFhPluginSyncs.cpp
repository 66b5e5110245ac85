#include "CFhPluginSyncs.h"

#include "FWGlobalSessionInfo.h"

FhSyncID CFhPluginSyncs::NextId()
{
    // 0 means no sync, so the counter skips it when it wraps.
    if (++m_LastId == 0)
        m_LastId = 1;
    return m_LastId;
}

CFhSyncInfo* CFhPluginSyncs::AddSync(CFWGlobalSessionInfo* info)
{
    CFhSyncInfo* added = nullptr;
    if (Find(info) == nullptr) {
        m_Syncs.emplace_back(new CFhSyncInfo(info, NextId()));
        added = m_Syncs.back().get();
    }
    ActivateSync();
    return added;
}

bool CFhPluginSyncs::ActivateSync()
{
    if (m_Syncs.empty() || Active() != nullptr)
        return false;
    m_Syncs.front()->active = true;
    return true;
}

bool CFhPluginSyncs::RemoveSync(CFWGlobalSessionInfo* info)
{
    for (auto it = m_Syncs.begin(); it != m_Syncs.end(); ++it) {
        if ((*it)->info != info)
            continue;
        const bool wasActive = (*it)->active;
        m_Syncs.erase(it);
        return wasActive && ActivateSync();
    }
    return false;
}

CFhSyncInfo* CFhPluginSyncs::Find(FhSyncID id) const
{
    for (const auto& sync : m_Syncs)
        if (sync->syncId == id)
            return sync.get();
    return nullptr;
}

CFhSyncInfo* CFhPluginSyncs::Find(const CFWGlobalSessionInfo* info) const
{
    for (const auto& sync : m_Syncs)
        if (sync->info == info)
            return sync.get();
    return nullptr;
}

CFhSyncInfo* CFhPluginSyncs::FindByGlobalSession(const CMGGlobalSessionCoupler* globalSession) const
{
    for (const auto& sync : m_Syncs)
        if (sync->info != nullptr && sync->info->GetGlobalSession() == globalSession)
            return sync.get();
    return nullptr;
}

CFhSyncInfo* CFhPluginSyncs::Active() const
{
    for (const auto& sync : m_Syncs)
        if (sync->active)
            return sync.get();
    return nullptr;
}
