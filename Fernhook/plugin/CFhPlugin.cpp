#include "CFhPlugin.h"

#include <string>

#include "Assert.h"
#include "CFhLogger.h"
#include "CFhSyncEngine.h"
#include "FWGlobalSessionInfo.h"
#include "MGGlobalSessionCoupler.h"
#include "MGSessionCoupler.h"
#include "QXMFramework.h"

namespace {

const char kFile[] = "Fernhook/plugin/CFhPlugin";
// Every message of a sync is deflated.
const CommSvrCompression kCompression = 1;

}  // namespace

CFhPlugin::CFhPlugin(CQXMFramework& framework, CFhSyncServiceInterface& service, FhSyncID lastId)
    : CCommonPlugIn(kServiceID),
      m_Syncs(lastId),
      m_Service(service),
      m_QXMFramework(framework),
      m_StartPending(false),
      m_ServiceLater(false)
{
    m_Service.SetPluginCoupler(this);
}

CFhPlugin::~CFhPlugin()
{
    m_Service.SetPluginCoupler(nullptr);
    if (m_Syncs.Count() != 0)
        CFhLogger::Print(1, "Plugin still has syncs");
}

DSRESULT CFhPlugin::InitializeSync(CFWGlobalSessionInfo& info)
{
    return m_Syncs.AddSync(&info) ? 0 : FH_UNKNOWNSYNC;
}

DSRESULT CFhPlugin::FinalizeSync(CFWGlobalSessionInfo& info)
{
    return EndService(info);
}

bool CFhPlugin::NeedsService(CFWGlobalSessionInfo& info)
{
    return m_Syncs.Find(&info) != nullptr;
}

DSRESULT CFhPlugin::StartService(CFWGlobalSessionInfo& info)
{
    CFhSyncInfo* sync = m_Syncs.Find(&info);
    if (!sync)
        return FH_UNKNOWNSYNC;
    // Every message of a direct push comes through here; only the first
    // starts the sync.
    if (!sync->IsActive() || sync->HasStarted())
        return 0;
    return StartFhSync();
}

DSRESULT CFhPlugin::StartFhSync()
{
    CFhSyncInfo* sync = m_Syncs.Active();
    if (!sync)
        return FH_UNKNOWNSYNC;
    CORVANE_CHECK(!sync->HasStarted());
    sync->started = true;
    const DSRESULT result = m_Service.StartSync(sync->syncId, sync->info->GetSyncFlags(), sync->info->GetFolder());
    if (result == CFhSyncEngine::kServiceLater) {
        m_ServiceLater = true;
        return 0;
    }
    return result;
}

DSRESULT CFhPlugin::Service(CFWGlobalSessionInfo& info)
{
    CFhSyncInfo* sync = m_Syncs.Active();
    if (!sync || sync->info != &info)
        return 0;
    if (!(m_StartPending || m_ServiceLater)) {
        // The wait that ran out ended the engine's sync; the framework's
        // end of it must count it as failed.
        if (sync->HasStarted() &&
            m_Service.CheckAnswerWait(sync->syncId, m_QXMFramework.GetServerConnection().IsConnected()))
            info.SetError(SOCKET_TIMEOUT);
        return 0;
    }
    if (m_StartPending) {
        m_StartPending = false;
        const FhSyncID id = sync->syncId;
        DSRESULT result = 0;
        if (info.IsDirectPush())
            result = m_QXMFramework.PokeGlobalSession(info);
        else if (!sync->HasStarted())
            result = StartFhSync();
        if (result != 0) {
            CFhLogger::Print(1, "Poke failed");
            if (CFhSyncInfo* still = m_Syncs.Find(id))
                RemoveSync(*still);
        }
        return 0;
    }
    m_ServiceLater = m_Service.CheckTimer(sync->syncId) == CFhSyncEngine::kServiceLater;
    return 0;
}

bool CFhPlugin::IsServiceDone(CFWGlobalSessionInfo& info)
{
    CFhSyncInfo* sync = m_Syncs.Find(&info);
    if (!sync)
        return true;
    if (!sync->IsActive() || !sync->HasStarted())
        return false;
    return m_Service.IsSyncDone(sync->syncId);
}

DSRESULT CFhPlugin::EndService(CFWGlobalSessionInfo& info)
{
    CFhSyncInfo* sync = m_Syncs.Find(&info);
    return sync ? EndServiceOf(*sync) : 0;
}

DSRESULT CFhPlugin::EndServiceOf(CFhSyncInfo& sync)
{
    // A direct push's end of its global session may have ended the
    // framework's record already (the gateway reports the end at once):
    // then there is no record to read or to tell.
    CFWGlobalSessionInfo* record = m_QXMFramework.HoldsRecord(sync.info) ? sync.info : nullptr;
    // A sync the framework ended for a reason of its own (a re-registration,
    // hibernation) ends on that reason, not as one the server cut short.
    if (!m_Service.IsSyncDone(sync.syncId) && record && record->GetError() != 0)
        m_Service.ExternalError(sync.syncId, record->GetError());
    DSRESULT result = m_Service.FinishSync(sync.syncId);
    // A sync that fell short ends as a failed one: the framework's end of it
    // reads the failure from its record, so the sync is retried and the
    // mail application told.
    if (result != 0 && record && record->GetError() == 0)
        record->SetError(result);
    // What stopped it is left out from now on: the rest of what it carried
    // (the other mails, the other folders' changes) need not wait for the
    // back-off.
    const bool again = m_Service.TakeSyncOwedAtOnce() && record && !record->IsDirectPush();
    const uint32_t flags = again ? record->GetSyncFlags() : 0;
    const std::string folder = again && record->GetFolder() ? record->GetFolder() : "";
    const bool hasFolder = again && record->GetFolder() != nullptr;
    RemoveSync(sync);
    if (again) {
        CFhLogger::Print(1, "A mail set aside ended the sync: the rest follows at once");
        m_QXMFramework.AddSync(true, flags, hasFolder ? folder.c_str() : nullptr);
    }
    return result;
}

void CFhPlugin::RemoveSync(CFhSyncInfo& sync)
{
    // Both belong to the active sync: one that ended waiting for its timer
    // must not leave the next sync's first message taken for a wait.
    if (sync.IsActive()) {
        m_StartPending = false;
        m_ServiceLater = false;
    }
    if (m_Syncs.RemoveSync(sync.info))
        m_StartPending = true;
}

DSRETURN CFhPlugin::StartSession(CMGGlobalSessionCoupler* globalSession, CMGSessionCoupler* session)
{
    CFhSyncInfo* sync = m_Syncs.FindByGlobalSession(globalSession);
    if (!sync || !globalSession)
        return DSREPORT(kFile, __LINE__, FH_UNKNOWNSYNC);
    if (sync->session) {
        CMGSessionCoupler* previous = sync->session;
        sync->session = nullptr;
        sync->stream = nullptr;
        globalSession->EndSession(previous, nullptr);
    }
    sync->session = session;
    return 0;
}

void CFhPlugin::SessionEnded(CMGGlobalSessionCoupler* globalSession, CMGSessionCoupler* session)
{
    CFhSyncInfo* sync = m_Syncs.FindByGlobalSession(globalSession);
    if (sync && session && sync->session == session) {
        sync->session = nullptr;
        sync->stream = nullptr;
        // The sync's last message went out on this session and its answer
        // would have come on it: unless the service waits on its own timer,
        // nothing will come any more, and the sync would hang until the
        // gateway gave up on the global session.
        if (sync->IsActive() && sync->HasStarted() && !m_ServiceLater && !m_Service.IsSyncDone(sync->syncId)) {
            const DSRETURN reason = session->GetReasonForEnd();
            FailSync(*sync, reason != 0 ? reason : SESSION_DOESNOTEXIST);
        }
    }
    if (globalSession) {
        CMGSessionCoupler* released = session;
        globalSession->ReleaseSession(released);
    }
}

DSRESULT CFhPlugin::Receive(CMGGlobalSessionCoupler* globalSession, CMGSessionCoupler*, CMGInputStream* stream,
                            bool flag)
{
    CFhSyncInfo* sync = m_Syncs.FindByGlobalSession(globalSession);
    if (!sync || !sync->IsActive())
        return kFhSyncNotActive;
    const FhSyncID id = sync->syncId;
    if (sync->info->IsDirectPush()) {
        DSRESULT result = StartService(*sync->info);
        if (result != 0)
            return result;
    }
    if (!stream)
        return kFhUnknownCommand;
    // The record may be gone once the service has answered.
    DSRESULT result = m_Service.Receive(id, *stream, flag);
    if (result == CFhSyncEngine::kServiceLater) {
        m_ServiceLater = true;
        // A direct push gets the framework's turns only once it has to wait
        // for them (for the database): they take it up again.
        CFhSyncInfo* waiting = m_Syncs.Find(id);
        if (waiting && waiting->info && waiting->info->IsDirectPush())
            m_QXMFramework.MarkSessionServiced(*waiting->info);
        return 0;
    }
    return result;
}

DSRESULT CFhPlugin::SessionError(CMGGlobalSessionCoupler* globalSession, CMGSessionCoupler* session,
                                 DSRETURN error)
{
    if (!globalSession)
        return 0;
    CFhSyncInfo* sync = m_Syncs.FindByGlobalSession(globalSession);
    if (sync && (!session || session == sync->session) && error != 0)
        FailSync(*sync, error);
    return 0;
}

void CFhPlugin::FailSync(CFhSyncInfo& sync, DSRESULT error)
{
    // The framework's end of the sync reads the failure from its record;
    // without it a refused or lost sync counts as done and is never retried.
    if (sync.info)
        sync.info->SetError(error);
    m_Service.ExternalError(sync.syncId, error);
}

bool CFhPlugin::ReadyToReceive(CMGGlobalSessionCoupler* globalSession, CMGSessionCoupler*)
{
    CFhSyncInfo* sync = m_Syncs.FindByGlobalSession(globalSession);
    if (!sync)
        return false;
    if (sync->IsActive())
        return true;
    m_QXMFramework.MarkSessionServiced(*sync->info);
    return false;
}

DSRESULT CFhPlugin::StartOutputStream(FhSyncID id, bool newSession, CMGOutputStream*& out)
{
    CORVANE_CHECK(out == nullptr);
    CFhSyncInfo* sync = m_Syncs.Find(id);
    if (!sync || !sync->IsActive())
        return DSREPORT(kFile, __LINE__, FH_UNKNOWNSYNC);
    CMGGlobalSessionCoupler* globalSession = sync->info->GetGlobalSession();
    // The gateway may have taken the global session back already.
    if (!globalSession)
        return DSREPORT(kFile, __LINE__, FH_NOMGSESSION);
    if (newSession && sync->session) {
        CMGSessionCoupler* previous = sync->session;
        DSRESULT result = globalSession->EndSession(previous, nullptr);
        if (result != 0)
            return result;
        sync->session = nullptr;
        sync->stream = nullptr;
    }
    if (newSession || !sync->session) {
        CMGSessionCoupler* started = nullptr;
        DSRESULT result = globalSession->StartSession(this, started);
        if (result != 0)
            return result;
        sync->session = started;
        if (!started)
            return DSREPORT(kFile, __LINE__, FH_NOMGSESSION);
    }
    const DSRESULT result = sync->session->StartOutputStream(out, kCompression, false);
    sync->stream = result == 0 ? out : nullptr;
    return result;
}

DSRESULT CFhPlugin::EndOutputStream(FhSyncID id, CMGOutputStream*& out, bool, bool endSession)
{
    CFhSyncInfo* sync = m_Syncs.Find(id);
    if (!sync)
        return DSREPORT(kFile, __LINE__, FH_UNKNOWNSYNC);
    sync->stream = nullptr;
    if (!out || !sync->session) {
        EndFhSync(id);
        return 0;
    }
    if (endSession) {
        CMGSessionCoupler* session = sync->session;
        sync->session = nullptr;
        CFWGlobalSessionInfo* info = sync->info;
        // Ending a direct push ends its global session, and with it the
        // framework's record and possibly this sync's.
        DSRESULT result = m_QXMFramework.PlugInEndSync(info, &session, &out, false);
        if (result != 0)
            return result;
        if (CFhSyncInfo* still = m_Syncs.Find(id))
            EndServiceOf(*still);
    } else {
        DSRESULT result = sync->session->EndOutputStream(out);
        if (result != 0)
            return result;
    }
    if (out) {
        // The gateway owns the stream once it is ended; ours is only a
        // pointer to forget.
        CFhLogger::Print(2, "EndOutputStream: stream still set after its end");
        out = nullptr;
    }
    return 0;
}

bool CFhPlugin::HoldsOutputStream(FhSyncID id, const CMGOutputStream* out)
{
    const CFhSyncInfo* sync = m_Syncs.Find(id);
    return out != nullptr && sync != nullptr && sync->IsActive() && sync->session != nullptr && sync->stream == out;
}

DSRESULT CFhPlugin::EndFhSync(FhSyncID id)
{
    CFhSyncInfo* sync = m_Syncs.Find(id);
    if (!sync || !sync->info)
        return 0;
    CFWGlobalSessionInfo* info = sync->info;
    CMGSessionCoupler* session = sync->session;
    DSRESULT result = m_QXMFramework.PlugInEndSync(info, session ? &session : nullptr, nullptr, false);
    if (result == 0)
        if (CFhSyncInfo* still = m_Syncs.Find(id))
            EndServiceOf(*still);
    return result;
}
