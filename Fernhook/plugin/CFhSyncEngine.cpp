#include "CFhSyncEngine.h"

#include <glib.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <exception>

#include "CFhException.h"
#include "CFhLogger.h"
#include "CLtConn.h"
#include "CLtException.h"
#include "CLtStmt.h"
#include "CLtTransaction.h"
#include "ChangeCache.h"
#include "ErrorResponse.h"
#include "FhMailStore.h"
#include "NeedMoreInfoResponse.h"
#include "PlatformClock.h"
#include "PushServerChangesRequest.h"
#include "PushServerChangesResponse.h"
#include "ReceiveChangesRequest.h"
#include "ReceiveChangesResponse.h"
#include "SendAddedKeysRequest.h"
#include "SendAddedKeysResponse.h"
#include "SendChangesRequest2.h"
#include "SendChangesResponse.h"
#include "SendRecordsRequest2.h"
#include "SendRecordsResponse.h"
#include "StartSessionRequest2.h"
#include "StartSessionResponse2.h"
#include "StringUtils.h"

#include <sqlite3.h>

namespace {

bool IsClass(const FHCommand& command, const Guid& id)
{
    return CompareClassID(command.getClassID(), id);
}

void Log(int level, const std::string& text)
{
    CFhLogger::Print(level, text.c_str());
}

// The monotonic clock (which tests drive by hand) in milliseconds, so that
// a wall clock set forward while the database is locked does not give the
// sync up at once as one the database refused, nor one set back hold it past
// its bound.
int64_t NowMillis()
{
    return CPlatformClock::MonotonicMicroseconds() / 1000;
}

}  // namespace

struct CFhSyncEngine::BusyStep {
    Step rerun;
    // The step stores the folder's temp anchor itself (a batch, the mark
    // after a command).
    bool storesItsAnchor = false;
    CLockRetry pace{0};
    int64_t dueMillis = 0;
};

struct CFhSyncEngine::FolderEnd {
    int folder = 0;
    // The server answered the keys before they were asked for: the client
    // anchor's commit is still owed.
    bool shortCircuited = false;
    bool wholeFolder = false;
    bool syncAgain = false;
    std::string nextSyncAnchor;
    // The commits done so far.
    int done = 0;
};

CFhSyncEngine::CFhSyncEngine(fhms_ifobj* mailStore) : m_MailStore(mailStore)
{
    if (m_MailStore) {
        ApplyHomeTimeZone();
        InitAdapters();
    }
    m_DefaultFolders = {1, 2, 5, 6};
    m_MaxChanges = ReadMaxChanges();
}

CFhSyncEngine::~CFhSyncEngine()
{
    m_Adapters.clear();
    m_MailStore = nullptr;
}

void CFhSyncEngine::SetMailStore(fhms_ifobj* mailStore)
{
    if (mailStore == m_MailStore)
        return;
    SetState(ST_SYNC_END);
    ResetSync();
    m_Adapters.clear();
    m_UnreadableMail.clear();
    m_MailStore = mailStore;
    if (m_MailStore) {
        ApplyHomeTimeZone();
        InitAdapters();
    }
}

sqlite3* CFhSyncEngine::GetDbConnection()
{
    return m_MailStore ? fhms_db(m_MailStore) : nullptr;
}

void CFhSyncEngine::SetSettings(CSettingsInterface* settings, CSettingsInterface* extendedSettings)
{
    m_Settings = settings;
    m_ExtendedSettings = extendedSettings;
}

int CFhSyncEngine::ReadMaxChanges()
{
    const char* text = getenv("KTROVERRIDE_FHCHANGES");
    if (text == nullptr)
        return kDefaultMaxChanges;
    const int value = ParseDecimalInt(text);
    return value > 0 ? value : kDefaultMaxChanges;
}

const char* CFhSyncEngine::StateName(int state)
{
    switch (state) {
    case ST_SYNC_START:
        return "starting sync";
    case ST_CHOOSE_FOLDER:
        return "choosing folder";
    case ST_FOLDER_START:
        return "starting folder";
    case ST_FOLDER_SENDCHANGES:
        return "sending changes";
    case ST_FOLDER_RECVCHANGES:
        return "receiving changes";
    case ST_FOLDER_SENDKEYS:
        return "sending keys";
    case ST_SYNC_END:
        return "ending sync";
    default:
        return "???";
    }
}

void CFhSyncEngine::InitAdapters()
{
    struct Row {
        int id, type;
        std::string name;
    };
    std::vector<Row> rows;
    {
        CLtStmt folders(fhms_db(m_MailStore), "SELECT id, name, ftype FROM folders");
        while (folders.Step())
            rows.push_back({folders.ColumnInt(0), folders.ColumnInt(2), folders.ColumnString(1)});
    }
    for (const Row& row : rows) {
        std::unique_ptr<CFhDbFolderAdapter> adapter(new CFhDbFolderAdapter(this, row.id, row.type, row.name));
        adapter->SetObserver(this);
        m_Adapters[row.id] = std::move(adapter);
    }
}

CFhDbFolderAdapter* CFhSyncEngine::AdapterOf(int folder)
{
    AdapterMap::iterator found = m_Adapters.find(folder);
    return found == m_Adapters.end() ? nullptr : found->second.get();
}

CFhDbFolderAdapter& CFhSyncEngine::RequireAdapter(int folder)
{
    CFhDbFolderAdapter* adapter = AdapterOf(folder);
    if (adapter == nullptr)
        throw CFhException(folder, 5, "no folder adapter");
    return *adapter;
}

FolderInfo* CFhSyncEngine::CurrentFolder()
{
    return m_SyncingFolder < m_Folders.size() ? &m_Folders[m_SyncingFolder] : nullptr;
}

int CFhSyncEngine::GetSyncingFolderId() const
{
    return m_SyncingFolder < m_Folders.size() ? m_Folders[m_SyncingFolder].getClientFolderIdAsInt() : 0;
}

int CFhSyncEngine::GetSetting(const char* key, int folder, int defaultValue)
{
    return fhms_get_setting_int(m_MailStore, key, folder, defaultValue);
}

void CFhSyncEngine::SetSetting(const char* key, int folder, int value)
{
    fhms_set_setting_int(m_MailStore, key, value, folder);
    // The account status follows what the sync writes, so that it can be
    // answered while another process holds the database.
    if (folder == kResponseFolder && strcmp(key, "ReceivedResponse") == 0)
        m_AccountValid = value == 1;
    else if (folder == 1 && strcmp(key, "HasSynced") == 0)
        m_InboxSynced = value == 1;
}

int CFhSyncEngine::GetOverridable(const char* key, int folder, int defaultValue)
{
    int value = defaultValue;
    int overridden = 0;
    fhms_get_overridable_setting_int(m_MailStore, key, folder, &value, &overridden);
    return value;
}

// Receiving --------------------------------------------------------------

int CFhSyncEngine::Receive(const FHCommand& command, std::unique_ptr<FHCommand>& responseCmd)
{
    return Guarded(responseCmd, [&]() {
        if (m_MailStore == nullptr)
            throw CFhException(0, 1, "no mail store");
        // The server has nothing to send while its last answer waits to be
        // stored.
        if (m_BusyStep)
            throw CFhException(GetSyncingFolderId(), 3, "a command came while the sync waits for the database");
        if (IsClass(command, ErrorResponse::CLASS_ID))
            return HndErrorResponse(static_cast<const ErrorResponse&>(command), responseCmd);
        // While a command is half applied the folder's temp anchor is
        // empty, so a process killed meanwhile never fast-syncs over it.
        // A command that leaves nothing half applied needs no such mark:
        // a batch of server changes is one transaction that stores the
        // anchor itself, and a request for more of the client's changes
        // only reads.
        // The folder's end clears it with its commits, which wait for the
        // database.
        const bool endsFolder = IsClass(command, SendAddedKeysResponse::CLASS_ID) &&
                                (m_State == ST_FOLDER_RECVCHANGES || m_State == ST_FOLDER_SENDKEYS);
        if (!LeavesNothingHalfApplied(command) && !endsFolder)
            SetTempAnchor("");
        const bool storesItsAnchor =
            m_State == ST_FOLDER_RECVCHANGES && IsClass(command, ReceiveChangesResponse::CLASS_ID);
        m_Timer.Clear();
        const int result = Dispatch(command, responseCmd);
        // A step waiting for the database marks it when it is done.
        if (!storesItsAnchor && !m_BusyStep)
            MarkCommandApplied(responseCmd);
        return result;
    });
}

void CFhSyncEngine::MarkCommandApplied(std::unique_ptr<FHCommand>& responseCmd)
{
    if ((m_State != ST_FOLDER_SENDCHANGES && m_State != ST_FOLDER_RECVCHANGES) || !CurrentFolder())
        return;
    const uint64_t busyMark = CLtConn::BusyFailures();
    try {
        SetTempAnchor(CurrentFolder()->getNextSyncAnchor());
    } catch (const std::exception& e) {
        // The command is sent once the mark is stored.
        std::shared_ptr<std::unique_ptr<FHCommand>> held(new std::unique_ptr<FHCommand>(std::move(responseCmd)));
        if (!WaitForDatabase(e, busyMark, [this, held](std::unique_ptr<FHCommand>& cmd) {
                cmd = std::move(*held);
                MarkCommandApplied(cmd);
                return 0;
            }))
            throw;
        m_BusyStep->storesItsAnchor = true;
    }
}

int CFhSyncEngine::Guarded(std::unique_ptr<FHCommand>& responseCmd, const std::function<int()>& step)
{
    responseCmd.reset();
    int result = 0;
    bool failed = false;
    try {
        result = step();
    } catch (const std::exception& e) {
        CFhLogger::PrintMessage(1, "Receive: caught", e.what(), nullptr);
        // The mail application learns it from the account status when the
        // sync has ended, not only the log.
        if (fhms_is_disk_full(e))
            m_DiskFull = true;
        NoteSyncFailure(FailureOf(e));
        failed = true;
    } catch (...) {
        // Whatever was thrown, the sync ends as for any failed handler.
        CFhLogger::Print(1, "Receive: caught an unknown exception");
        NoteSyncFailure(FH_SYNCFAILED);
        failed = true;
    }
    if (!failed && (result == kServiceLater || m_BusyStep) && !responseCmd) {
        CFhLogger::Print(1, "Receive: Service later");
        return kServiceLater;
    }
    if (!failed && result == 0 && responseCmd)
        return 0;
    CFhLogger::Print(1, "Receive: ending sync");
    responseCmd.reset();
    try {
        EndSync();
    } catch (const std::exception& e) {
        CFhLogger::PrintMessage(1, "Receive: ending sync failed:", e.what(), nullptr);
        ResetSync();
    }
    return 0;
}

int CFhSyncEngine::Dispatch(const FHCommand& command, std::unique_ptr<FHCommand>& responseCmd)
{
    const int state = m_State;
    const bool exchanging = state == ST_FOLDER_SENDCHANGES || state == ST_FOLDER_RECVCHANGES;
    if (IsClass(command, StartSessionResponse2::CLASS_ID)) {
        if (state != ST_SYNC_START)
            return kWrongState;
        return HndStartSessionResponse2(static_cast<const StartSessionResponse2&>(command), responseCmd);
    }
    if (IsClass(command, PushServerChangesRequest::CLASS_ID)) {
        if (state != ST_SYNC_START)
            return kWrongState;
        return HndPushServerChangesRequest(static_cast<const PushServerChangesRequest&>(command), responseCmd);
    }
    const bool changes = IsClass(command, SendChangesResponse::CLASS_ID);
    if (changes || IsClass(command, SendRecordsResponse::CLASS_ID)) {
        if (!exchanging || !CurrentFolder()) {
            g_warning(changes ? "SendChangesResponse - wrong state" : "SendRecordsResponse - wrong state");
            return kWrongState;
        }
        if (state == ST_FOLDER_SENDCHANGES)
            responseCmd = changes ? MakeSendChangesRequest2(false) : MakeSendRecordsRequest2(false);
        else
            responseCmd = MakeReceiveChangesRequest();
        return 0;
    }
    if (IsClass(command, ReceiveChangesResponse::CLASS_ID)) {
        if (state != ST_FOLDER_RECVCHANGES)
            return kWrongState;
        return HndReceiveChangesResponse(static_cast<const ReceiveChangesResponse&>(command), responseCmd);
    }
    if (IsClass(command, SendAddedKeysResponse::CLASS_ID)) {
        if (state != ST_FOLDER_RECVCHANGES && state != ST_FOLDER_SENDKEYS)
            return kWrongState;
        return HndSendAddedKeysResponse(static_cast<const SendAddedKeysResponse&>(command), responseCmd);
    }
    if (IsClass(command, NeedMoreInfoResponse::CLASS_ID)) {
        if (!exchanging)
            return kWrongState;
        return HndNeedMoreInfoResponse(responseCmd);
    }
    CFhLogger::Print(1, "Receive: command not handled");
    return kWrongState;
}

void CFhSyncEngine::SetState(int state)
{
    m_Timer.Clear();
    m_State = state;
    CFhLogger::PrintMessage(2, "Sync state is now", StateName(state), nullptr);
}

void CFhSyncEngine::ResetSync()
{
    m_BusyStep.reset();
    m_Folders.clear();
    m_SyncingFolder = kNoFolder;
    m_SyncOrder.clear();
    m_AllFolders = false;
    m_EditsAheadFolder = 0;
    m_EditsSentAhead.clear();
}

void CFhSyncEngine::EndSync()
{
    if (m_State == ST_SYNC_END)
        return;
    CFhLogger::Print(2, "EndSync");
    SetState(ST_SYNC_END);
    FolderInfo* current = CurrentFolder();
    const int folder = current ? current->getClientFolderIdAsInt() : 0;
    ResetSync();
    if (current != nullptr)
        if (CFhDbFolderAdapter* adapter = AdapterOf(folder))
            adapter->EndFolderSync();
}

bool CFhSyncEngine::LeavesNothingHalfApplied(const FHCommand& command) const
{
    if (m_State == ST_FOLDER_RECVCHANGES && IsClass(command, ReceiveChangesResponse::CLASS_ID))
        return true;
    const bool exchanging = m_State == ST_FOLDER_SENDCHANGES || m_State == ST_FOLDER_RECVCHANGES;
    return exchanging &&
           (IsClass(command, SendChangesResponse::CLASS_ID) || IsClass(command, SendRecordsResponse::CLASS_ID));
}

void CFhSyncEngine::SetTempAnchor(const std::string& anchor)
{
    FolderInfo* current = CurrentFolder();
    if (current == nullptr)
        return;
    CFhDbFolderAdapter::StoreTempAnchor(fhms_db(m_MailStore), current->getClientFolderIdAsInt(), anchor);
}

std::string CFhSyncEngine::ReadTempAnchor(int folder)
{
    CLtStmt temp(fhms_db(m_MailStore), "SELECT tempanchor FROM folders where id = ?");
    temp.BindInt(1, folder);
    if (!temp.Step())
        return std::string();
    const unsigned char* text = temp.ColumnText(0);
    return text ? reinterpret_cast<const char*>(text) : std::string();
}

void CFhSyncEngine::ResetAnchors(int folder)
{
    CLtStmt reset(fhms_db(m_MailStore),
                  "update FOLDERS set CLIENTANCHOR = '<NULL>', TEMPANCHOR = '<NULL>' where ID = ?");
    reset.BindInt(1, folder);
    reset.Step();
}

void CFhSyncEngine::PurgeFolder(int folder, bool keepHeld)
{
    sqlite3* db = fhms_db(m_MailStore);
    // What the device made and has not sent is in no answer of the server.
    const std::string notHeld = keepHeld ? std::string(" and ID not in (select SITEM from SERVERKEYS) and ID not in "
                                                       "(select SITEM from EDITLOG where ETYPE = ") +
                                               std::to_string(CFhDbFolderAdapter::kItemCreated) +
                                               " and coalesce(ARG1, '') <> '" + CFhDbFolderAdapter::kServerMark + "')"
                                         : std::string();
    std::vector<std::string> deleted;
    {
        CLtTransaction transaction(db);
        std::vector<int> ids;
        {
            CLtStmt items(db, ("select id from SITEMS where FOLDER = ?" + notHeld).c_str());
            items.BindInt(1, folder);
            while (items.Step())
                ids.push_back(items.ColumnInt(0));
        }
        for (int id : ids) {
            CFhDbFolderAdapter::DeleteItem(m_MailStore, id);
            deleted.push_back(std::to_string(id));
        }
        transaction.Commit();
    }
    if (!deleted.empty()) {
        std::vector<std::string> none, touched;
        std::vector<std::vector<std::string>> updated;
        m_DbusClient.ChangeMessageNotification(none, deleted, touched, updated);
    }
    {
        CLtStmt items(db, ("delete from SITEMS where FOLDER = ?" + notHeld).c_str());
        items.BindInt(1, folder);
        items.Step();
    }
    {
        CLtStmt fields(db, ("delete from MAILFIELDS where FOLDER = ?" + notHeld).c_str());
        fields.BindInt(1, folder);
        fields.Step();
    }
    ResetAnchors(folder);
}

// Requests ----------------------------------------------------------------

std::unique_ptr<FHCommand> CFhSyncEngine::MakeSendChangesRequest2(bool first)
{
    FolderInfo& info = *CurrentFolder();
    CFhDbFolderAdapter& adapter = RequireAdapter(info.getClientFolderIdAsInt());
    LiteArray<Change> changes;
    bool done = false;
    adapter.CollectChanges(changes, m_MaxChanges, done);
    NoteUnreadableMail(adapter);
    std::unique_ptr<SendChangesRequest2> request(new SendChangesRequest2());
    request->setSessionId(m_SessionId);
    request->setFolderId(info.getFolderId());
    request->setChanges(changes);
    request->setFirstRequest(first ? 1 : 0);
    request->setLastRequest(done ? 1 : 0);
    if (done)
        SetState(ST_FOLDER_RECVCHANGES);
    return std::unique_ptr<FHCommand>(request.release());
}

std::unique_ptr<FHCommand> CFhSyncEngine::MakeSendRecordsRequest2(bool first)
{
    FolderInfo& info = *CurrentFolder();
    CFhDbFolderAdapter& adapter = RequireAdapter(info.getClientFolderIdAsInt());
    std::vector<int16_t> fields;
    adapter.GetFields(fields);
    LiteArray<Record> records;
    bool done = false;
    bool fullResync = false;
    adapter.CollectRecords(records, m_MaxChanges, done, fullResync);
    NoteUnreadableMail(adapter);
    std::unique_ptr<SendRecordsRequest2> request(new SendRecordsRequest2());
    request->setSessionId(m_SessionId);
    request->setFolderId(info.getFolderId());
    request->setFields(std::vector<short>(fields.begin(), fields.end()));
    request->setRecords(records);
    request->setFirstRequest(first ? 1 : 0);
    request->setLastRequest(done ? 1 : 0);
    request->setFullResync(fullResync ? 1 : 0);
    if (done)
        SetState(ST_FOLDER_RECVCHANGES);
    return std::unique_ptr<FHCommand>(request.release());
}

void CFhSyncEngine::NoteUnreadableMail(const CFhDbFolderAdapter& adapter)
{
    const std::set<int>& unreadable = adapter.GetUnreadableItems();
    if (unreadable.empty())
        return;
    // Named, not a failure of the sync: what else it carried went, and a
    // sync counted as failed would hold the user's later work back for its
    // retry. The next sync tries the mail again.
    for (int item : unreadable)
        m_UnreadableMail[item] = adapter.GetFolderId();
}

std::unique_ptr<FHCommand> CFhSyncEngine::MakeReceiveChangesRequest()
{
    std::unique_ptr<ReceiveChangesRequest> request(new ReceiveChangesRequest());
    request->setSessionId(m_SessionId);
    request->setFolderId(CurrentFolder()->getFolderId());
    return std::unique_ptr<FHCommand>(request.release());
}

std::unique_ptr<FHCommand> CFhSyncEngine::MakePushServerChangesResponse(int folder)
{
    CKeyList keys;
    RequireAdapter(folder).TakeServerInserts(keys);
    std::unique_ptr<PushServerChangesResponse> response(new PushServerChangesResponse());
    response->setSessionId(m_SessionId);
    response->setFolderId(folder);
    response->takeAddedKeys(keys);
    return std::unique_ptr<FHCommand>(response.release());
}

// Server changes and commits ------------------------------------------------

void CFhSyncEngine::ApplyServerChanges(CFhDbFolderAdapter& adapter, const LiteArray<Change>& changes,
                                       const std::string* tempAnchor, bool* committed)
{
    CChangeCache cache(this, adapter.GetFolderType(), adapter.GetFolderName(), "CHANGENOTIF");
    adapter.CommitChanges(changes, cache, tempAnchor);
    if (committed)
        *committed = true;
    AnnounceServerChanges(adapter, cache);
}

void CFhSyncEngine::AnnounceServerChanges(CFhDbFolderAdapter& adapter, const CChangeCache& cache)
{
    std::vector<std::string> inserted, deleted, touched;
    cache.GetInserted(inserted);
    cache.GetDeleted(deleted);
    cache.GetTouched(touched);
    std::vector<std::vector<std::string>> updated;
    cache.GetUpdatedAsTexts(updated);
    // Mail stored shows the disk has room again, whoever wrote it: a push
    // as well as a sync's batch.
    if (!inserted.empty() || !deleted.empty() || !touched.empty() || !updated.empty())
        m_DiskFull = false;
    if (CFhLogger::m_LogLevel > 4) {
        const std::string counts = "Changes from server... Inserts:" + std::to_string(inserted.size()) +
                                   ", Deletes:" + std::to_string(deleted.size()) +
                                   ", Updates:" + std::to_string(updated.size()) +
                                   ", Touches:" + std::to_string(touched.size());
        Log(5, counts);
    }
    // A held item matched again is the server's answer for it, not a new
    // message: the mail application heard of it when it was stored.
    const std::set<std::string>& matched = adapter.GetMatchedHeld();
    inserted.erase(std::remove_if(inserted.begin(), inserted.end(),
                                  [&matched](const std::string& key) { return matched.count(key) != 0; }),
                   inserted.end());
    m_DbusClient.ChangeMessageNotification(inserted, deleted, touched, updated);
    adapter.SendNewMailNotifications();
}

void CFhSyncEngine::ClientCommitSync(int folder, const std::string& anchor)
{
    CFhDbFolderAdapter& adapter = RequireAdapter(folder);
    // The edits sent ahead of the records leave the folder where it was:
    // its records are still owed, whenever the sync ends.
    const std::string kept = folder == m_EditsAheadFolder ? std::string("<NULL>") : anchor;
    m_ClientAnchors[folder] = kept;
    {
        CLtStmt update(fhms_db(m_MailStore), "UPDATE folders SET clientanchor = ? WHERE id = ?");
        update.BindText(1, kept.c_str());
        update.BindInt(2, folder);
        update.Step();
    }
    adapter.ClientCommitSync();
}

void CFhSyncEngine::ServerCommitSync(int folder, bool clearStore)
{
    RequireAdapter(folder).ServerCommitSync(clearStore);
}

int CFhSyncEngine::HndReceiveChangesResponse(const ReceiveChangesResponse& response,
                                             std::unique_ptr<FHCommand>& responseCmd)
{
    CFhLogger::Print(4, "Handling ReceiveChangesResponse");
    // The command goes when this handler returns: a batch that waits for
    // the database is kept as a copy, which the batch budget keeps small.
    // Made only then, as almost every batch is stored at once.
    std::shared_ptr<const LiteArray<Change>> changes(&response.getChanges(), [](const LiteArray<Change>*) {});
    return ApplyReceivedBatch(changes, response.getLastResponse(), false, responseCmd);
}

int CFhSyncEngine::ApplyReceivedBatch(const std::shared_ptr<const LiteArray<Change>>& changes, bool last,
                                      bool stored, std::unique_ptr<FHCommand>& responseCmd)
{
    FolderInfo* info = CurrentFolder();
    if (info == nullptr || m_State != ST_FOLDER_RECVCHANGES)
        return kWrongState;
    const int folder = info->getClientFolderIdAsInt();
    // After the last batch the folder's commits follow: the anchor is
    // cleared with the batch until they are done.
    const std::string tempAnchor = last ? std::string() : info->getNextSyncAnchor();
    if (!stored) {
        const uint64_t busyMark = CLtConn::BusyFailures();
        bool committed = false;
        try {
            ApplyServerChanges(RequireAdapter(folder), *changes, &tempAnchor, &committed);
        } catch (const CFhServerResentException&) {
            RestartSession(responseCmd);
            return 0;
        } catch (const std::exception& e) {
            // Once stored, the batch is never applied again.
            if (committed)
                throw;
            // A batch run again is the copy already.
            std::shared_ptr<const LiteArray<Change>> kept =
                m_Rerunning ? changes : std::make_shared<const LiteArray<Change>>(*changes);
            if (!WaitForDatabase(e, busyMark, [this, kept, last](std::unique_ptr<FHCommand>& cmd) {
                    return ApplyReceivedBatch(kept, last, false, cmd);
                }))
                throw;
            m_BusyStep->storesItsAnchor = true;
            return kServiceLater;
        }
    }
    if (!last) {
        responseCmd = MakeReceiveChangesRequest();
        return 0;
    }
    // The mail application reads what it was just told of: the anchor's
    // writes may meet its read and wait for it as the batch would.
    const uint64_t busyMark = CLtConn::BusyFailures();
    try {
        ClientCommitSync(folder, info->getNextSyncAnchor());
    } catch (const std::exception& e) {
        if (!WaitForDatabase(e, busyMark, [this, last](std::unique_ptr<FHCommand>& cmd) {
                return ApplyReceivedBatch(nullptr, last, true, cmd);
            }))
            throw;
        return kServiceLater;
    }
    SetState(ST_FOLDER_SENDKEYS);
    CKeyList keys;
    RequireAdapter(folder).TakeServerInserts(keys);
    std::unique_ptr<SendAddedKeysRequest> request(new SendAddedKeysRequest());
    request->setSessionId(m_SessionId);
    request->setFolderId(info->getFolderId());
    request->takeAddedKeys(keys);
    request->setFirstRequest(1);
    responseCmd.reset(request.release());
    return 0;
}

bool CFhSyncEngine::WaitForDatabase(const std::exception& failure, uint64_t busyMark, Step rerun)
{
    const CLtException* database = dynamic_cast<const CLtException*>(&failure);
    if (database == nullptr || (database->Code() & 0xff) != SQLITE_BUSY)
        return false;
    const int64_t now = NowMillis();
    const BusyStep* before = m_Rerunning;
    CLockRetry pace = before ? before->pace : CLockRetry(now);
    if (!pace.Next(now, static_cast<int64_t>(kBusyRetrySeconds) * 1000)) {
        // The failure stays counted: the sync ends as one the database
        // refused.
        g_warning("The database stayed locked for %d s: the sync of folder %d is given up", kBusyRetrySeconds,
                  GetSyncingFolderId());
        return false;
    }
    std::unique_ptr<BusyStep> waiting(new BusyStep());
    waiting->rerun = std::move(rerun);
    waiting->pace = pace;
    waiting->dueMillis = now + pace.StepMillis();
    // What met the lock is tried again, so no sync lost anything by it yet.
    CLtConn::TakeBackBusyFailures(busyMark);
    g_message("The database is locked by another process: the sync of folder %d goes on in %d ms",
              GetSyncingFolderId(), pace.StepMillis());
    m_BusyStep = std::move(waiting);
    return true;
}

int CFhSyncEngine::RetryBusyStep(std::unique_ptr<FHCommand>& responseCmd)
{
    responseCmd.reset();
    const int64_t now = NowMillis();
    if (now < m_BusyStep->dueMillis)
        return kServiceLater;
    std::unique_ptr<BusyStep> step(std::move(m_BusyStep));
    m_Rerunning = step.get();
    const int result = Guarded(responseCmd, [&]() {
        const int stepResult = step->rerun(responseCmd);
        if (!step->storesItsAnchor && !m_BusyStep)
            MarkCommandApplied(responseCmd);
        return stepResult;
    });
    m_Rerunning = nullptr;
    return result;
}

int CFhSyncEngine::HndSendAddedKeysResponse(const SendAddedKeysResponse& response,
                                            std::unique_ptr<FHCommand>& responseCmd)
{
    FolderInfo* info = CurrentFolder();
    if (info == nullptr)
        return kWrongState;
    std::shared_ptr<FolderEnd> end(new FolderEnd());
    end->folder = info->getClientFolderIdAsInt();
    end->shortCircuited = m_State != ST_FOLDER_SENDKEYS;
    end->wholeFolder = m_State == ST_FOLDER_SENDKEYS && !response.getSyncAgain();
    end->syncAgain = response.getSyncAgain() != 0;
    end->nextSyncAnchor = response.getNextSyncAnchor();
    return FinishFolder(end, responseCmd);
}

int CFhSyncEngine::FinishFolder(const std::shared_ptr<FolderEnd>& end, std::unique_ptr<FHCommand>& responseCmd)
{
    FolderInfo* info = CurrentFolder();
    if (info == nullptr || info->getClientFolderIdAsInt() != end->folder)
        return kWrongState;
    const int folder = end->folder;
    const uint64_t busyMark = CLtConn::BusyFailures();
    try {
        if (end->done < 1) {
            // Until the commits are done the folder is half applied.
            SetTempAnchor("");
            if (end->shortCircuited) {
                CFhLogger::Print(2, "Server short-circuited");
                ClientCommitSync(folder, info->getNextSyncAnchor());
            }
            end->done = 1;
        }
        if (end->done < 2) {
            if (end->wholeFolder) {
                // The server sent everything it had for the folder and
                // committed it: a held message it did not send again is one
                // it has deleted.
                std::vector<std::string> deleted = RequireAdapter(folder).RemoveServerDeleted();
                if (!deleted.empty()) {
                    std::vector<std::string> none, touched;
                    std::vector<std::vector<std::string>> updated;
                    m_DbusClient.ChangeMessageNotification(none, deleted, touched, updated);
                }
            }
            end->done = 2;
        }
        if (end->done < 3) {
            ServerCommitSync(folder, true);
            end->done = 3;
        }
        if (end->done < 4) {
            SetSetting("FolderNeedsConfigure", folder, 0);
            SetSetting("HasSynced", folder, 1);
            end->done = 4;
        }
    } catch (const std::exception& e) {
        if (!WaitForDatabase(e, busyMark, [this, end](std::unique_ptr<FHCommand>& cmd) {
                return FinishFolder(end, cmd);
            }))
            throw;
        return kServiceLater;
    }
    // The folder's anchors move on only once its commits are all done.
    if (end->syncAgain) {
        info->setLastSyncAnchor(info->getNextSyncAnchor());
        info->setNextSyncAnchor(end->nextSyncAnchor);
        info->setPendingChanges(1);
    }
    m_DiskFull = false;
    RequireAdapter(folder).EndFolderSync();
    SetState(ST_CHOOSE_FOLDER);
    // The next folder's start waits for the database on its own.
    if (folder == m_EditsAheadFolder) {
        // The records of the folder follow its edits.
        m_EditsAheadFolder = 0;
        m_EditsSentAhead.insert(folder);
        end->syncAgain = true;
    }
    if (end->syncAgain) {
        StartFolder(responseCmd);
        if (responseCmd || m_BusyStep)
            return 0;
    }
    StartNextFolder(responseCmd);
    return 0;
}

void CFhSyncEngine::RestartSession(std::unique_ptr<FHCommand>& responseCmd)
{
    const int folder = GetSyncingFolderId();
    RequireAdapter(folder).EndFolderSync();
    if (++m_SessionRestarts > kMaxSessionRestarts) {
        g_warning("Server sent messages of folder %d again %d times; the folder waits for the next sync", folder,
                  m_SessionRestarts - 1);
        ChooseNextFolder(responseCmd);
        return;
    }
    g_message("Server sent messages of folder %d again; its session starts anew", folder);
    m_SyncOrder.push_front(folder);
    m_Folders.clear();
    m_SyncingFolder = kNoFolder;
    SetState(ST_SYNC_START);
    responseCmd.reset(MakeStartSessionRequest2().release());
}

int CFhSyncEngine::HndNeedMoreInfoResponse(std::unique_ptr<FHCommand>& responseCmd)
{
    if (CurrentFolder() == nullptr) {
        g_warning("NeedMoreInfo: no folder");
        return 0;
    }
    const int folder = GetSyncingFolderId();
    g_message("NeedMoreInfo: set for full resync, sync again");
    ResetAnchors(folder);
    m_DbusClient.SyncFolder(folder);
    StartNextFolder(responseCmd);
    return 0;
}

// Folder loop -----------------------------------------------------------------

bool CFhSyncEngine::IsFolderActive(int folder)
{
    const char* key = "Active";
    int value = 0;
    switch (folder) {
    case 1:
        value = 1;
        break;
    case 2:
        key = "OutboxActive";
        value = 1;
        break;
    case 3:
        key = "CalendarActive";
        break;
    case 4:
        key = "ContactsActive";
        break;
    default:
        break;
    }
    value = GetOverridable(key, folder, value);
    g_message("Folder Active value is %d for Folder ID %d", value, folder);
    return value != 0;
}

void CFhSyncEngine::NextFolder()
{
    while (!m_SyncOrder.empty()) {
        const int folder = m_SyncOrder.front();
        m_SyncOrder.pop_front();
        size_t found = kNoFolder;
        for (size_t i = 0; i < m_Folders.size() && found == kNoFolder; ++i)
            if (m_Folders[i].getClientFolderIdAsInt() == folder)
                found = i;
        if (found == kNoFolder) {
            CFhLogger::Print(3, "Folder does not exist");
            continue;
        }
        if (!IsFolderActive(folder))
            continue;
        // A folder made after the engine was built has no adapter: it waits
        // for the next engine rather than stopping this sync.
        if (AdapterOf(folder) == nullptr) {
            g_warning("No folder adapter for folder %d, skipped", folder);
            continue;
        }
        m_SyncingFolder = found;
        CFhLogger::Print(4, "NextFolder: Starting next folder");
        SetState(ST_FOLDER_START);
        return;
    }
    CFhLogger::Print(3, "NextFolder: Sync order is empty");
    EndSync();
}

void CFhSyncEngine::StartNextFolder(std::unique_ptr<FHCommand>& responseCmd)
{
    NextFolder();
    if (m_State == ST_FOLDER_START)
        StartFolder(responseCmd);
    else
        EndSync();
}

void CFhSyncEngine::ChooseNextFolder(std::unique_ptr<FHCommand>& responseCmd)
{
    SetState(ST_CHOOSE_FOLDER);
    StartNextFolder(responseCmd);
}

// Server push -----------------------------------------------------------------

struct CFhSyncEngine::Push {
    int folder = 0;
    CByteArrayVariant sessionId;
    std::string lastAnchor;
    std::string nextAnchor;
    std::shared_ptr<const LiteArray<Change>> changes;
};

int CFhSyncEngine::HndPushServerChangesRequest(const PushServerChangesRequest& request,
                                               std::unique_ptr<FHCommand>& responseCmd)
{
    int folder = 0;
    CFhDbFolderAdapter* adapter =
        ParseWholeDecimal(request.getFolderId(), folder) ? AdapterOf(folder) : nullptr;
    if (adapter == nullptr) {
        g_warning("Push for a folder without adapter: %s", request.getFolderId().c_str());
        m_DbusClient.SyncFolder(0);
        return 0;
    }
    SetState(ST_SERVER_PUSH);
    std::shared_ptr<Push> push(new Push());
    push->folder = folder;
    push->sessionId = request.getSessionId();
    push->lastAnchor = request.getLastSyncAnchor();
    push->nextAnchor = request.getNextSyncAnchor();
    // The changes are copied only for a push that waits for the database.
    push->changes.reset(&request.getChanges(), [](const LiteArray<Change>*) {});
    return ApplyPush(push, responseCmd);
}

void CFhSyncEngine::ReadAnchors(int folder, std::string& client, std::string& pending)
{
    client = pending = "<NULL>";
    CLtStmt anchors(fhms_db(m_MailStore), "SELECT clientanchor, tempanchor FROM folders where id = ?");
    anchors.BindInt(1, folder);
    if (!anchors.Step())
        return;
    if (const unsigned char* text = anchors.ColumnText(0))
        client = reinterpret_cast<const char*>(text);
    if (const unsigned char* text = anchors.ColumnText(1))
        pending = reinterpret_cast<const char*>(text);
}

int CFhSyncEngine::ApplyPush(const std::shared_ptr<const Push>& push, std::unique_ptr<FHCommand>& responseCmd)
{
    const int folder = push->folder;
    CFhDbFolderAdapter& adapter = RequireAdapter(folder);
    CChangeCache cache(this, adapter.GetFolderType(), adapter.GetFolderName(), "CHANGENOTIF");
    const uint64_t busyMark = CLtConn::BusyFailures();
    int reason = 0;
    bool prepared = false;
    try {
        // The gateway answers no push's answer, and may not take it (it
        // keeps only so many pushes open): that it took one shows only in
        // the anchor it builds on next. So the client anchor stays the one
        // the gateway is known to stand at, and the push's next anchor waits
        // as the folder's temp anchor, as an exchange's does: a session
        // whose last anchor it is takes it for the client anchor. A push
        // built on the pending anchor shows the gateway took the answer;
        // one built on the client anchor while a push is pending may have
        // left before the gateway took it, so where the gateway stands is
        // not known, and a sync settles it.
        CFhDbFolderAdapter::ServerCommit commit(adapter);
        std::string client, pending;
        ReadAnchors(folder, client, pending);
        const bool pushPending = !pending.empty() && pending != "<NULL>";
        Log(2, "Anchors for id " + std::to_string(folder) + ": client=" + client + ", last=" + push->lastAnchor);
        if (pushPending)
            Log(2, "The push answered last, not known to be taken: " + pending);
        if (!m_Folders.empty()) {
            reason = 1;
        } else if (push->lastAnchor != (pushPending ? pending : client)) {
            reason = 2;
        } else if (NeedsConfigure(folder)) {
            reason = 4;
        } else {
            m_SessionId = push->sessionId;
            bool hasChanges = false;
            // Held under no anchor: an item the gateway sends again is
            // matched by its key whether or not it took this push.
            adapter.SetServerAnchors(push->lastAnchor, std::string());
            prepared = true;
            adapter.PrepareSync(CFhFolderAdapter::kPushSync, false, hasChanges);
            if (hasChanges) {
                reason = 3;
            } else {
                adapter.CommitChanges(*push->changes, cache, commit);
                {
                    CLtStmt anchors(fhms_db(m_MailStore),
                                    "UPDATE folders SET clientanchor = ?, tempanchor = ? WHERE id = ?");
                    anchors.BindText(1, push->lastAnchor.c_str());
                    anchors.BindText(2, push->nextAnchor.c_str());
                    anchors.BindInt(3, folder);
                    anchors.Step();
                }
                adapter.ClientCommitPush();
                commit.Commit();
                m_ClientAnchors[folder] = push->lastAnchor;
            }
        }
    } catch (const std::exception& e) {
        if (prepared)
            adapter.EndFolderSync();
        std::shared_ptr<const Push> kept = push;
        if (!m_Rerunning) {
            std::shared_ptr<Push> copy(new Push(*push));
            copy->changes = std::make_shared<const LiteArray<Change>>(*push->changes);
            kept = copy;
        }
        if (!WaitForDatabase(e, busyMark, [this, kept](std::unique_ptr<FHCommand>& cmd) {
                return ApplyPush(kept, cmd);
            }))
            throw;
        return kServiceLater;
    }
    if (reason == 0) {
        try {
            AnnounceServerChanges(adapter, cache);
            responseCmd = MakePushServerChangesResponse(folder);
            ServerCommitSync(folder, false);
        } catch (...) {
            adapter.EndFolderSync();
            throw;
        }
    }
    if (prepared)
        adapter.EndFolderSync();
    EndSync();
    if (reason != 0) {
        Log(2, "Conflict reason " + std::to_string(reason) + " for " + std::to_string(adapter.GetFolderType()) +
                   " (id of " + std::to_string(folder) + ")");
        m_DbusClient.SyncFolder(reason == 1 ? 0 : folder);
    }
    return 0;
}
