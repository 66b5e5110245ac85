#ifndef CORVANE_FERNHOOK_CFHSYNCENGINE_H
#define CORVANE_FERNHOOK_CFHSYNCENGINE_H

#include <stddef.h>
#include <stdint.h>

#include <exception>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ByteArrayVariant.h"
#include "CFhDbFolderAdapter.h"
#include "CFhDbusClient.h"
#include "CFhResponseTimer.h"
#include "ChangeCache.h"
#include "FHCommand.h"
#include "FhDataStore.h"
#include "FhRequestServices.h"
#include "FolderInfo.h"
#include "LiteMap.h"
#include "LockRetry.h"
#include "Results.h"
#include "SettingsInterface.h"

class ErrorResponse;
class NeedMoreInfoResponse;
class PushServerChangesRequest;
class ReceiveChangesResponse;
class SendAddedKeysResponse;
class StartSessionRequest2;
class StartSessionResponse2;

// Runs one e-mail sync between the mail database and the sync server: opens
// the session, walks the folders of the sync order one after the other
// (choosing a fast, slow or all-touch sync from the anchors), sends the
// client's changes or records in batches, applies the server's changes and
// commits the anchors on both sides; or answers one server push. Everything
// folder-specific is done by one folder adapter per folder.
class CFhSyncEngine : public CFhChangeObserver, public CFhDataStore, public CFhRequestServices {
public:
    enum State {
        ST_SYNC_START = 0,
        ST_CHOOSE_FOLDER = 1,
        ST_FOLDER_START = 2,
        ST_FOLDER_SENDCHANGES = 3,
        ST_FOLDER_RECVCHANGES = 4,
        ST_FOLDER_SENDKEYS = 5,
        ST_SYNC_END = 6,
        ST_SERVER_PUSH = 7,
    };

    static constexpr int kServiceLater = 0x2204;
    static constexpr int kWrongState = 0x2206;
    static constexpr int kDefaultMaxChanges = 50000;
    // Session starts anew in one sync after the server served a folder
    // again from an earlier point; past them the folder waits for the next
    // sync.
    static constexpr int kMaxSessionRestarts = 5;
    // Pseudo-folders of the folder-settings table.
    static constexpr int kGlobalKeysFolder = 253;
    static constexpr int kResponseFolder = 252;
    // A step of the sync that met another process's lock (a batch of the
    // server's changes, a folder's commits, the next folder's start) is
    // run again from the loop's turns at the pace of CLockRetry; once the
    // first try is kBusyRetrySeconds old the sync ends as one the database
    // refused, to be retried with the sync back-off. A minute outlasts any transaction
    // of the mail application by far and stays well within the server's
    // patience with a session.
    static constexpr int kBusyRetryFirstStepMillis = CLockRetry::kFirstStepMillis;
    static constexpr int kBusyRetryLongestStepMillis = CLockRetry::kLongestStepMillis;
    static constexpr int kBusyRetrySeconds = 60;
    static constexpr int kGlobalSetupSettingUser = 0x42000050;
    static constexpr int kSettingDeviceName = 0x0200000D;
    // A status entry stays short however many mails do not read.
    static constexpr size_t kMaxNamedUnreadable = 50;

    // Works on the given mail store, which stays the caller's (the daemon's
    // cached handle); without one nothing can be synced.
    explicit CFhSyncEngine(fhms_ifobj* mailStore);
    ~CFhSyncEngine();
    CFhSyncEngine(const CFhSyncEngine&) = delete;
    CFhSyncEngine& operator=(const CFhSyncEngine&) = delete;

    // CFhDataStore
    fhms_ifobj* GetMailStore() override { return m_MailStore; }
    sqlite3* GetDbConnection() override;
    // CFhChangeObserver
    void ItemChanged(const std::string&, int, int) override {}

    void SetSettings(CSettingsInterface* settings, CSettingsInterface* extendedSettings);
    // Works on another mail store from now on (the daemon's database was
    // made again and the old handle is gone): a running sync is dropped
    // without touching the old store.
    void SetMailStore(fhms_ifobj* mailStore);

    // The first command of a client-initiated sync; the caller sends it.
    // None while the start waits for another process's lock: the command
    // then comes from CheckResponseTimer.
    std::unique_ptr<FHCommand> StartClientInitSync(const char* syncText);
    // A push sync: nothing is sent, the server's push is awaited.
    void StartServerInitSync();
    // Handles one command of the server; responseCmd receives the command to
    // send, or nothing. 0, or kServiceLater while the response timer runs.
    int Receive(const FHCommand& command, std::unique_ptr<FHCommand>& responseCmd);
    // 0 with nothing to do or a command to send; kServiceLater while waiting
    // (for the timer or for the database).
    int CheckResponseTimer(std::unique_ptr<FHCommand>& responseCmd);
    // The wait for the answer to the command just sent; anything received
    // for the sync ends it.
    void AwaitAnswer();
    void AnswerArrived() { m_Timer.AnswerArrived(); }
    // Ends the sync, logged as a time-out, once its answer is overdue;
    // true when it did.
    bool CheckAnswerWait(bool connectionUp);
    void EndSync();
    bool IsIdle() const { return m_State == ST_SYNC_END; }
    bool WaitsForDatabase() const { return m_BusyStep != nullptr; }

    // Seen by the sync service and by tests.
    int GetState() const { return m_State; }
    int GetMaxChanges() const { return m_MaxChanges; }
    bool GetAllFolders() const { return m_AllFolders; }
    const std::list<int>& GetSyncOrder() const { return m_SyncOrder; }
    const std::vector<FolderInfo>& GetFolders() const { return m_Folders; }
    const CFhResponseTimer& GetTimer() const { return m_Timer; }
    // The current folder's id, or 0.
    int GetSyncingFolderId() const;
    CFhDbusClient& GetDbusClient() { return m_DbusClient; }

    // Session start and folder choice.
    void ParseSyncOrder(const char* text);
    std::unique_ptr<StartSessionRequest2> MakeStartSessionRequest2();
    std::string GetClientLocationId();
    bool NeedsConfigure(int folder);
    void ApplyAccountProperties(const LiteMap<std::string>& properties);
    void ApplyHomeTimeZone();
    bool IsFolderActive(int folder);

    // Services outside any sync; only ClearMailData changes the sync state.
    // CFhRequestServices
    int FolderOfMessage(int messageId) override;
    bool WriteMessageFile(int messageId, const std::string& path) override;
    // A deleted mail is no longer named as one that does not read.
    void MessageDeleted(int messageId) override;
    // The folder of the current session; CFhException code 5 when the
    // session has no such folder.
    FolderInfo& GetFolderInfo(int folder);
    // The folders that can sync (type 255 cannot), in table order.
    std::vector<int> ListFolders();
    // Whether the edit log holds a change of the device's own (a mail made
    // on it, an edit, a deletion) rather than only the server's items held
    // for a sync not committed; true also when it cannot be read.
    bool HasUnsentWork();
    // Whether the server has ever answered a session start.
    bool HasReceivedResponse();
    bool HasSynced(int folder);
    // Adds "account_valid" and "inbox_synced" as they hold, and the
    // result of the last sync (AddSyncResult); removes nothing. While the
    // database cannot be read the two are as the last read found them, and
    // the failure is named: "database_locked" while another process locks
    // it, "sync_error" "database_readonly" while its file is write-protected.
    void AddAccountStatus(std::map<std::string, std::string>& status);
    // Adds "sync_error" when the last sync fell short: "disk_full" when it
    // stopped on a full disk, else the name of its failure (SyncErrorName);
    // and "unreadable_mail", the ids of the queued mails it left unsent as
    // they did not read whole (decimal, comma-separated, ascending, at most
    // kMaxNamedUnreadable of them; a sync whose only trouble they were went
    // well; named until a sync of their folder reads them or they are
    // deleted); removes nothing.
    void AddSyncResult(std::map<std::string, std::string>& result);
    // Why the running sync, or the last one once it has ended, fell short of
    // what it was asked (a folder the server refused, a handler that failed,
    // a database that refused its writes); 0 while it goes well. Each sync
    // starts without one.
    DSRESULT GetSyncFailure() const { return m_SyncFailure; }
    // The first failure of a sync is the one it is known by.
    void NoteSyncFailure(DSRESULT failure);
    // The failure a handler's exception stands for.
    static DSRESULT FailureOf(const std::exception& failure);
    // A request of the current folder could not be written: a mail whose
    // file failed part-way through (the failure names it) is set aside and
    // named, so that the next sync leaves it out instead of stopping at it.
    void SetAsideUnwritten(const std::exception& failure);
    // Once per ended sync: whether it ended on a mail set aside, so that a
    // sync at once would send the rest it carried; at most kMaxSyncsAtOnce
    // such syncs follow one another.
    bool TakeSyncOwedAtOnce();
    static constexpr int kMaxSyncsAtOnce = 5;
    // A download text "FH:DWNA: <message>,<number>" starts the download when
    // the folder's absolute attachment limit allows it and tells the mail
    // user interface either way; any other text does nothing.
    void RequestAttachmentDownload(const char* text);
    // Ends a running sync and empties the mail folders and the sync's tables,
    // so the next sync starts as the first one. The purge is written down
    // as owed with the anchors' reset and crossed out once it has ended
    // well: cut short (a kill, a failed write), it is finished by
    // SettleMailAccount.
    void ClearMailData();
    // The store holds the mail of one account. Before anything of it goes to
    // the gateway (a session's start) and when the daemon starts: a purge
    // owed by a reset cut short, or mail of another account than the one
    // whose user name the settings give now (its change stored, its reset
    // never begun), is purged first; then that account is written down as
    // the store's. A user name that cannot be read changes nothing but an
    // owed purge. Throws what the purge meets; the purge stays owed then.
    void SettleMailAccount();

    // The batch budget the environment asks for, or the default.
    static int ReadMaxChanges();
    // The state's log name.
    static const char* StateName(int state);

private:
    struct BusyStep;
    struct Push;
    typedef std::function<int(std::unique_ptr<FHCommand>&)> Step;
    struct FolderEnd;
    struct SessionStart;
    typedef std::map<int, std::unique_ptr<CFhDbFolderAdapter>> AdapterMap;
    static constexpr size_t kNoFolder = static_cast<size_t>(-1);

    void InitAdapters();
    CFhDbFolderAdapter* AdapterOf(int folder);
    CFhDbFolderAdapter& RequireAdapter(int folder);
    FolderInfo* CurrentFolder();
    int Dispatch(const FHCommand& command, std::unique_ptr<FHCommand>& responseCmd);
    // Runs one step of the sync: whatever it throws ends the sync, as does a
    // step that neither sends anything nor waits.
    int Guarded(std::unique_ptr<FHCommand>& responseCmd, const std::function<int()>& step);
    void SetState(int state);
    void ResetSync();
    // Whether the command, handled in the present state, either commits all
    // it changes in one transaction or changes nothing.
    bool LeavesNothingHalfApplied(const FHCommand& command) const;
    void SetTempAnchor(const std::string& anchor);
    std::string ReadTempAnchor(int folder);
    void ResetAnchors(int folder);
    // With keepHeld, items the server sent in a sync it never committed
    // stay: the server sends them again and they are matched, not stored
    // anew, so an interrupted first sync keeps its progress. So do the
    // items the device made and has not sent, which go as records.
    void PurgeFolder(int folder, bool keepHeld = false);

    // The session's start request, written settings and all; one that
    // meets a lock waits to be made again.
    void OpenSession(std::unique_ptr<FHCommand>& request);
    int HndStartSessionResponse2(const StartSessionResponse2& response, std::unique_ptr<FHCommand>& responseCmd);
    // The session's settings and account properties, each written once
    // however often a lock makes them run again, then the first folder.
    int BeginSession(const std::shared_ptr<SessionStart>& start, std::unique_ptr<FHCommand>& responseCmd);
    int HndPushServerChangesRequest(const PushServerChangesRequest& request,
                                    std::unique_ptr<FHCommand>& responseCmd);
    // Takes or refuses the push in one transaction: its changes, the
    // folder's anchors and its bookkeeping commit together. One that meets
    // a lock waits, the push kept, to be taken again.
    int ApplyPush(const std::shared_ptr<const Push>& push, std::unique_ptr<FHCommand>& responseCmd);
    // The folder's client anchor and the anchor of the push it answered
    // last while it is not known whether the gateway took it (its temp
    // anchor), as stored; a missing one is "<NULL>".
    void ReadAnchors(int folder, std::string& client, std::string& pending);
    int HndReceiveChangesResponse(const ReceiveChangesResponse& response, std::unique_ptr<FHCommand>& responseCmd);
    // Stores a batch of the current folder and asks for what follows
    // (stored: only its client anchor's commit is left).
    int ApplyReceivedBatch(const std::shared_ptr<const LiteArray<Change>>& changes, bool last, bool stored,
                           std::unique_ptr<FHCommand>& responseCmd);
    // Whether the failure is a lock to wait for; rerun is then kept to be
    // run again from the loop's turns, nothing else of the sync proceeds
    // meanwhile, and the failures counted since busyMark are taken back.
    // Whatever rerun stores before it fails again it must not store twice.
    bool WaitForDatabase(const std::exception& failure, uint64_t busyMark, Step rerun);
    int RetryBusyStep(std::unique_ptr<FHCommand>& responseCmd);
    // After a command that half applies, the folder exchanged is marked
    // whole again; a mark that meets a lock holds responseCmd until it is
    // stored.
    void MarkCommandApplied(std::unique_ptr<FHCommand>& responseCmd);
    int HndSendAddedKeysResponse(const SendAddedKeysResponse& response, std::unique_ptr<FHCommand>& responseCmd);
    int HndNeedMoreInfoResponse(std::unique_ptr<FHCommand>& responseCmd);
    // The server sent a message of this folder sync again: the place of
    // its session is lost, so the keys the device reports would no longer
    // name the messages the server counts. The folder's sync starts again
    // in a new session, where what is held answers for what comes again.
    void RestartSession(std::unique_ptr<FHCommand>& responseCmd);
    int HndErrorResponse(const ErrorResponse& response, std::unique_ptr<FHCommand>& responseCmd);

    // The mails of the folder's last batch that did not read: named, while
    // the rest goes on.
    void NoteUnreadableMail(const CFhDbFolderAdapter& adapter);
    std::unique_ptr<FHCommand> MakeSendChangesRequest2(bool first);
    std::unique_ptr<FHCommand> MakeSendRecordsRequest2(bool first);
    std::unique_ptr<FHCommand> MakeReceiveChangesRequest();
    std::unique_ptr<FHCommand> MakePushServerChangesResponse(int folder);
    // The batch is committed with tempAnchor, unless null, as the folder's
    // temp anchor; committed, unless null, is set once it is.
    void ApplyServerChanges(CFhDbFolderAdapter& adapter, const LiteArray<Change>& changes,
                            const std::string* tempAnchor, bool* committed = nullptr);
    // Tells the mail application what the committed changes of the cache
    // changed, and of the new mail among them.
    void AnnounceServerChanges(CFhDbFolderAdapter& adapter, const CChangeCache& cache);
    void ClientCommitSync(int folder, const std::string& anchor);
    void ServerCommitSync(int folder, bool clearStore);
    // The folder's commits after the server took its keys, each done once
    // however often a lock makes them run again, then the next folder.
    int FinishFolder(const std::shared_ptr<FolderEnd>& end, std::unique_ptr<FHCommand>& responseCmd);
    void NextFolder();
    void StartNextFolder(std::unique_ptr<FHCommand>& responseCmd);
    void ChooseNextFolder(std::unique_ptr<FHCommand>& responseCmd);
    // Starts the current folder's exchange; one that meets a lock undoes
    // its preparation and waits to start again.
    void StartFolder(std::unique_ptr<FHCommand>& responseCmd);
    void PrepareFolder(std::unique_ptr<FHCommand>& responseCmd);
    void AddFolderConfig(FolderInfo& info, int folder, int folderType);
    std::unique_ptr<Filter> MakeDateFilter(int folder);
    std::string ReadStringSetting(int id);
    // The anchors' reset with the purge's mark, the purge, and the mark
    // crossed out when every part of it went well; what a table's emptying
    // met is logged and the first of it given back (the mark then stays).
    // What the reset and the folders' purge meet is thrown.
    std::exception_ptr ResetMailData();

    int GetSetting(const char* key, int folder, int defaultValue);
    void SetSetting(const char* key, int folder, int value);
    int GetOverridable(const char* key, int folder, int defaultValue);

    CFhResponseTimer m_Timer;
    CFhDbusClient m_DbusClient;
    CSettingsInterface* m_Settings = nullptr;
    CSettingsInterface* m_ExtendedSettings = nullptr;
    int m_State = ST_SYNC_END;
    CByteArrayVariant m_SessionId;
    fhms_ifobj* m_MailStore;
    std::vector<FolderInfo> m_Folders;
    size_t m_SyncingFolder = kNoFolder;
    std::list<int> m_SyncOrder;
    std::vector<int> m_DefaultFolders;
    std::map<int, std::string> m_ClientAnchors;
    AdapterMap m_Adapters;
    int m_MaxChanges = kDefaultMaxChanges;
    bool m_AllFolders = false;
    // The folder whose edits are being sent ahead of its records: its
    // anchor is not committed, and its records follow (0: none).
    int m_EditsAheadFolder = 0;
    // Folders whose edits went ahead in this sync and were committed: once
    // each, so that rows a commit could not remove never keep a folder
    // from its records.
    std::set<int> m_EditsSentAhead;
    int m_SessionRestarts = 0;
    // The last write of mail met a full disk; cleared when a folder
    // completes or mail is stored again.
    bool m_DiskFull = false;
    DSRESULT m_SyncFailure = 0;
    // The queued mails named as not reading whole, by id, with their folder:
    // each stays named until its folder is synced again (which names it
    // again while it still does not read) or it is deleted.
    std::map<int, int> m_UnreadableMail;
    // The sync ended on a mail it set aside; the syncs ended so in a row.
    bool m_SetAsideNow = false;
    int m_SetAsideRuns = 0;
    // The account status as last read from the database.
    bool m_AccountValid = false;
    bool m_InboxSynced = false;
    // The step waiting for the database, or null; the one being run again,
    // whose first try a new wait counts from.
    std::unique_ptr<BusyStep> m_BusyStep;
    const BusyStep* m_Rerunning = nullptr;
};

#endif
