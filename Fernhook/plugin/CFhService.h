#ifndef CORVANE_FERNHOOK_CFHSERVICE_H
#define CORVANE_FERNHOOK_CFHSERVICE_H

#include <exception>
#include <map>
#include <memory>
#include <string>

#include "CFhCommandReader.h"
#include "CFhCommandWriter.h"
#include "CFhPluginCoupler.h"
#include "CFhRequests.h"
#include "CFhSyncEngine.h"
#include "FhServiceInterface.h"

class FHCommand;

// The e-mail service: the sync engine and the mail application's request
// handlers over one mail store. The framework configures it and makes its
// plug-in through one interface; the plug-in drives its syncs through the
// other. At most one sync is current: it is started, every received message
// is read as one command and handed to the engine, and the engine's answer
// is written back through the plug-in.
class CFhService : public CFhServiceInterface, public CFhSyncServiceInterface {
public:
    // The mail store stays the caller's; without one nothing syncs. With
    // followDaemonStore the service takes the daemon's cached handle again
    // whenever that changed (the database made anew).
    explicit CFhService(fhms_ifobj* mailStore, bool followDaemonStore = false);
    ~CFhService() override;
    CFhService(const CFhService&) = delete;
    CFhService& operator=(const CFhService&) = delete;

    // The daemon's service over its cached mail-store handle.
    static CFhServiceInterface* Create();

    // CFhServiceInterface
    CFhRemoteMethods* GetRequests() override { return &m_Requests; }
    void SetSettings(CSettingsInterface* serverSettings, CSettingsInterface* systemSettings) override;
    void OpenAttachment(const char* text) override;
    void GetAccountStatus(std::map<std::string, std::string>& status) override;
    void GetSyncResult(std::map<std::string, std::string>& result) override;
    bool HasUnsentWork() override { return m_Engine.HasUnsentWork(); }
    // Reopens the daemon's database connection and clears the mail data.
    void Reset() override;
    void MailStoreReplaced() override;
    // The daemon's levels 0, 1, 2 are the plug-in's 1, 2, 3; any other is 5.
    void SetLogLevel(int daemonLevel, bool logSql) override;
    void SetLogger(CSimpleLogger* logger) override;
    CCommonPlugIn* CreatePlugIn(CQXMFramework& framework) override;

    // CFhSyncServiceInterface
    DSRESULT StartSync(FhSyncID id, uint32_t syncFlags, const char* syncText) override;
    DSRESULT FinishSync(FhSyncID id) override;
    bool TakeSyncOwedAtOnce() override { return m_Engine.TakeSyncOwedAtOnce(); }
    DSRESULT Receive(FhSyncID id, CMGInputStream& in, bool sameSession) override;
    DSRESULT CheckTimer(FhSyncID id) override;
    bool CheckAnswerWait(FhSyncID id, bool connectionUp) override;
    bool IsSyncDone(FhSyncID id) override;
    void ExternalError(FhSyncID id, DSRESULT error) override;
    void SetPluginCoupler(CFhPluginCoupler* coupler) override { m_Coupler = coupler; }

    // Writes the command as one message of the current sync, at once; a
    // failure ends the sync.
    DSRESULT SendFhData(const FHCommand& command, bool newSession, bool endSession);

    FhSyncID GetCurrentSync() const { return m_CurrentSync; }
    CFhSyncEngine& GetEngine() { return m_Engine; }

private:
    // The command read, or its read's turn: handed to the engine and its
    // answer sent once read.
    DSRESULT Handle(CFhCommandReader::Outcome read);
    // Writes the command as one message of the current sync: a request of
    // the sync's own a slice per turn (the engine's kServiceLater while it
    // is written), anything else at once. A failure ends the sync.
    DSRESULT Send(std::unique_ptr<FHCommand> command, bool newSession, bool endSession);
    // The next slice of the message being written, if its stream is still
    // there.
    DSRESULT ContinueWrite();
    // Where the write stands: kServiceLater while it goes on; written, the
    // message goes; failed, what stopped it is thrown.
    DSRESULT EndWrite(CFhCommandWriter::Outcome written);
    void EndEngineSync();
    void FollowDaemonStore();
    // Something thrown inside a gateway callback: the sync ends on both
    // sides and the process goes on.
    DSRESULT AbortSync(const char* where, const char* what);
    // The same, the sync known by what the exception stands for.
    DSRESULT AbortSync(const char* where, const std::exception& failure);

    FhSyncID m_CurrentSync;
    FhSyncID m_LastFinished = 0;
    // The sync's first command waits for the database; sent, it opens the
    // sync's gateway session.
    bool m_StartHeld = false;
    // The sync answers the gateway's push.
    bool m_PushSync = false;
    // Whether the command being read came on a session its answer may use.
    bool m_ReadSameSession = false;
    bool m_FollowDaemonStore;
    CFhSyncEngine m_Engine;
    CFhPluginCoupler* m_Coupler;
    CFhRequests m_Requests;
    CFhCommandReader m_Reader;
    CFhCommandWriter m_Writer;
    // The stream of the message being written.
    CMGOutputStream* m_WriteStream = nullptr;
};

#endif
