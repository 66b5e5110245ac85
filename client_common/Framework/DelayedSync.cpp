/*
 * Keeps syncs that cannot run yet in a list backed by persistent storage and decides when they are
 * offered again. New entries normally enter at the front and are taken from the back, so older
 * ones go first. AddSync and SyncFailed fill the list; when the alarm fires, Update notifies the
 * observers, RetrieveSync marks a batch in progress and merges it into one sync, and
 * SyncSucceeded, SyncFailed or ReleaseRetrieved settles that batch. RequestTimer only records a
 * wanted delay, which DoWork weighs with the window and the retry level before setting the alarm.
 * Start must have opened the storage before entries are added.
 */
#include "DelayedSync.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <map>

#include "Assert.h"
#include "DataInputStream.h"
#include "DataOutputStream.h"
#include "FWLogger.h"
#include "ObjectPersistentStorage.h"
#include "Phone.h"
#include "PersistentStorageFactory.h"
#include "QXMEvent.h"
#include "SettingsInterface.h"
#include "StringPtr.h"
#include "Time.h"
#include "TimeObservable.h"

namespace {

// Start appends the user name, when there is one, so each user's waiting syncs have a store of
// their own.
const char kStorePrefix[] = "SLDelayed_";
const long kStoreMode = 0;
const SettingID kUserNameSetting = 0x42000050;
const SettingID kPushEnabledSetting = 0x41000006;
// Both values are in minutes. GetRetryDelay doubles the wait up to the first and then jumps to the
// second; it falls back to 15 and 60 when they cannot be read.
const SettingID kRetryLimitMinutesSetting = 0x41000004;
const SettingID kRetryLongMinutesSetting = 0x41000005;

// Flags that never wait as delayed syncs.
const SyncFlags kDeniedFlags = 0x2002200;
// The record keeps the command line behind a 16-bit length.
const size_t kMaxCommandLine = 0xFFFF;
// Errors whose entries wait at the back and run again at once.
const DSRESULT kRefusedSync = 8192;
const DSRESULT kNotAccepted = 7682;
// Entries with this error do not wait at the back. SyncFailed has a separate rule for it when
// moving the retry level, and DoWork sets a one second alarm for it when no back-off is active.
const DSRESULT kRetryError = 5140;
// The phone states the manager follows: coverage back, call ended, ...
const int32_t kPhoneMask = 148;
// The three states below add up to kPhoneMask: 0x10 + 0x80 + 0x4 = 148. A state added here must go
// into the mask too, or the phone is not asked to report it.
const uint32_t kPhoneCoverage = 0x10;
const uint32_t kPhoneCallEnded = 0x80;
const uint32_t kPhoneRegistered = 0x4;
// The push window's flags: push and network push enabled.
const uint32_t kWindowPushFlags = 2 | 4;
// The second word of a time notification: the clock changed.
const uint32_t kTimeRescheduled = 1;

// The back of the list is served first, so an entry placed there is the next to be considered by
// RetrieveSync.
bool WaitsAtTheBack(DSRESULT error)
{
    return error == kRefusedSync || error == kNotAccepted;
}

// The sync failed because the connection to the gateway was lost or could
// not be made (and the sessions that went with it): nothing but the link
// kept it from running.
bool IsConnectionFailure(DSRESULT error)
{
    // Only the second byte of the code counts. Error 318 is 0x13E and masks to 0x0100, a socket
    // error; 5140 is 0x1414 and masks to 0x1400, which is not in the list.
    switch (error & 0xFF00) {
    case 0x0100:  // sockets
    case 0x0A00:  // the transport: nothing could be delivered
    case 0x1600:  // TLS
    case 0x1C00:  // the pipe
        return true;
    default:
        return error == SERVER_HTTPERROR || error == SESSION_DOESNOTEXIST || error == GLOBALSESSION_DOESNOTEXIST ||
               error == FRAMEWORK_CONNECTIONREFUSED;
    }
}

struct FlagName {
    SyncFlags m_Flag;
    const char* m_Name;
};

// The table order is the order of the names in the log. Bits 0x1 and 0x2 are left out because
// SyncFlagNames handles them itself, and a bit found in neither place is not shown.
const FlagName kFlagNames[] = {
    {0x10, "PC Monitor,"},       {0x20, "Delayed,"},         {0x40, "Attachment download,"},
    {0x80, "StressTest,"},       {0x100, "ReadySync"},       {0x200, "Custom Schedule,"},
    {0x400, "SMS Push,"},        {0x800, "Network Push,"},   {0x1000, "Cradle Sync,"},
    {0x2000, "Direct Push,"},    {0x4000, "No  Profile,"},   {0x8000, "Background,"},
    {0x1000000, "Abort,"},       {0x4000000, "Client Push,"}, {0x8000000, "SMTP Push,"},
    {0x10000000, "Show Auth Box,"}, {0x20000000, "Show Progress,"}, {0x40000000, "No Notify,"},
    {0x80000000, "No Exit App,"},
};

std::string Hex(uint32_t value)
{
    char text[16];
    snprintf(text, sizeof text, "%x", static_cast<unsigned int>(value));
    return text;
}

}  // namespace

// For logging only. Flags 0x20 give "Normal Sync,Delayed," while 0x820 gives "Delayed,Network
// Push,", because 0x800 lies in the mask 0xC002F00 that rules out a normal sync.
std::string SyncFlagNames(SyncFlags flags)
{
    std::string names;
    if (flags & 0x1)
        names += "Quickmarch,";
    else if (flags & 0x2)
        names += "ForcedManual,";
    else if ((flags & 0xC002F00) == 0)
        names += "Normal Sync,";
    for (const FlagName& name : kFlagNames)
        if (flags & name.m_Flag)
            names += name.m_Name;
    return names;
}

// A null and an empty command line both count as having none, which keeps IsSameSync from telling
// the two apart.
CDelayedSyncEntry::CDelayedSyncEntry(SyncFlags flags, const char* commandLine, DSRESULT error)
    : m_Flags(flags),
      m_CommandLine(commandLine ? commandLine : ""),
      m_HasCommandLine(commandLine && *commandLine),
      m_Error(error),
      m_InProgress(false),
      m_Attempts(0),
      m_Unconnected(false),
      m_Asked(false)
{
}

// Read must take the fields in this same order. The attempt count and the asked and unconnected
// marks are not in the record, so they do not survive a restart of the daemon.
DSRESULT CDelayedSyncEntry::Write(CDataOutputStream& out, void*)
{
    DSRESULT result = out.WriteInt(static_cast<long>(m_Flags));
    if (result == 0)
        result = out.WriteString(GetCommandLine());
    if (result == 0)
        result = out.WriteInt(static_cast<long>(m_Error));
    return result;
}

// The members change only once all three fields have been read, so a record cut short leaves the
// entry as it was.
DSRESULT CDelayedSyncEntry::Read(unsigned char, CDataInputStream& in)
{
    uint32_t flags = 0;
    uint32_t error = 0;
    char* text = nullptr;
    long length = 0;
    DSRESULT result = in.ReadInt(&flags);
    if (result == 0)
        result = in.ReadString(&text, &length);
    if (result == 0)
        result = in.ReadInt(&error);
    if (result == 0) {
        m_Flags = flags;
        m_CommandLine.assign(text ? text : "", text ? static_cast<size_t>(length) : 0);
        // The record has no mark for a missing command line; an empty string stands for it.
        m_HasCommandLine = !m_CommandLine.empty();
        m_Error = static_cast<DSRESULT>(error);
    }
    // ReadString hands over the buffer, which may be set even when a later read fails, so it is
    // released on both paths.
    delete[] text;
    return result;
}

long CDelayedSyncEntry::GetWriteSize()
{
    // Two bytes for the string length and four for each of the two integers: a command line of 5
    // characters takes 5 + 2 + 8 = 15 bytes. This must follow any change to Write.
    return static_cast<long>(m_CommandLine.size()) + 2 + 8;
}

bool CDelayedSyncEntry::IsSameSync(const CDelayedSyncEntry& other) const
{
    // The error is left out on purpose of the comparison: a sync that failed and a fresh request
    // for it are the same sync.
    return m_Flags == other.m_Flags && m_HasCommandLine == other.m_HasCommandLine &&
           m_CommandLine == other.m_CommandLine;
}

CDelayedSyncManager::CDelayedSyncManager(CPushDecoder* decoder, CPushSequenceStore* sequences,
                                         CSettingsInterface* settings, uint32_t maxEntries)
    : CObservable(kIdentity),
      CQXMThreadWorker("DelayedSyncManager"),
      m_Storage(nullptr),
      m_Settings(settings),
      m_MaxEntries(maxEntries),
      m_PushProcessor(decoder, sequences),
      m_RetryLevel(0),
      m_InWindow(true),
      m_WindowFlags(0),
      m_Hold(false),
      m_PendingTimer(-1),
      m_WorkFlag(0),
      m_Started(false)
{
}

// Stop comes first so that the pool, the phone and the alarm no longer call into the object while
// it is taken apart. Only the entries in memory are deleted; their records stay for the next
// Start.
CDelayedSyncManager::~CDelayedSyncManager()
{
    Stop();
    for (CDelayedSyncEntry* entry : m_Entries)
        delete entry;
    m_Entries.clear();
    CPersistentStorageFactory::Destroy(&m_Storage);
}

// Returns the fallback when there are no settings or the read fails, whatever a failed read may
// have left in the variable.
uint32_t CDelayedSyncManager::IntegerSetting(uint32_t id, uint32_t fallback) const
{
    uint32_t value = fallback;
    if (!m_Settings || m_Settings->GetSetting(id, value) != 0)
        return fallback;
    return value;
}

void CDelayedSyncManager::Log(const std::string& text, int level)
{
    CFWLogger::Log(text.c_str(), level);
}

DSRESULT CDelayedSyncManager::Start()
{
    std::string store = kStorePrefix;
    CMGString<char>* user = nullptr;
    if (m_Settings && m_Settings->GetSetting(kUserNameSetting, user) == 0 && user) {
        CMGStringPtr<char> text(*user);
        if (text.GetPointer())
            store += text.GetPointer();
    }
    delete user;
    // A failure here returns before anything is registered and with m_Started still false, so Stop
    // then has nothing to undo.
    DSRESULT result = CPersistentStorageFactory::Create(store.c_str(), &m_Storage, kStoreMode);
    if (result != 0)
        return result;
    if (CQXMProcess::GetThreadPool())
        CQXMProcess::GetThreadPool()->QueueWork(this, &m_WorkFlag, 1);
    if (CPhone::GetInstance())
        CPhone::GetInstance()->AddStateObserver(this, kPhoneMask);
    // Set before the entries are loaded: Stop must undo the registrations above even if the
    // enumeration fails, and RequestTimer wakes the event loop only when this is set.
    m_Started = true;

    // Each record on its own: one that cannot be read is dropped (the
    // storage deletes it) and the others still load.
    CVector<CMGString<char>*> keys;
    result = m_Storage->EnumerateKeys(&keys);
    if (result != 0)
        return result;
    for (uint32_t i = 0; i < keys.GetCount(); ++i) {
        CMGString<char>* key = nullptr;
        keys.GetAt(i, key);
        CDelayedSyncEntry* entry = new CDelayedSyncEntry();
        DSRESULT read = m_Storage->Read(key, *entry);
        // An entry without a persistent ID would look new to AddEntry and be written to the
        // storage a second time.
        if (read != 0 || !entry->GetPersistentID()) {
            Log("DelayedSyncManager - dropped an unreadable stored entry");
            delete entry;
        } else if (AddEntry(entry) != 0 || entry) {
            // AddEntry nulls the pointer when the list takes the entry. One that is still set here
            // was denied or joined to another, and deleting null does nothing.
            delete entry;
        }
        delete key;
    }
    if (!m_Entries.empty())
        RequestEvaluation();
    return 0;
}

// May be called more than once; the destructor calls it again. Entries and storage are left alone,
// so the records can be loaded by a later Start.
void CDelayedSyncManager::Stop()
{
    if (!m_Started)
        return;
    m_Started = false;
    if (GetPool())
        GetPool()->RemoveWork(this);
    if (CPhone::GetInstance())
        CPhone::GetInstance()->RemoveStateObserver(this);
    RemoveAlarm();
}

// Returns false only when preprocessing finds nothing to sync. True does not mean that a new entry
// exists: it may have been denied or joined to a waiting one.
bool CDelayedSyncManager::AddSync(SyncFlags flags, const char* text, unsigned long timerSeconds, bool asked)
{
    // The delayed flag marks a sync that RetrieveSync built from this list. Queuing such a sync
    // again would double entries that are already here.
    CORVANE_CHECK((flags & SYNC_DELAYED) == 0);
    Log("DelayedSyncManager->AddSync: syncFlags(" + SyncFlagNames(flags) + ") cmdline(" +
        (text ? std::string(text) : std::string("null")) + ") timer(" + std::to_string(timerSeconds) + ")");
    std::string commandLine;
    bool hasCommandLine = false;
    if (m_PushProcessor.PreprocessPush(flags, text, commandLine, hasCommandLine) != 0) {
        Log("PreprocessPush: no sync");
        return false;
    }
    CDelayedSyncEntry* entry = new CDelayedSyncEntry(flags, hasCommandLine ? commandLine.c_str() : nullptr);
    entry->m_Asked = asked;
    AddEntry(entry);
    // Null if the list took the entry; otherwise it was denied or joined and still belongs to this
    // method.
    delete entry;
    // The back-off paces the daemon's own retries, never the user.
    if (m_RetryLevel == 0 || asked)
        RequestTimer(static_cast<long>(std::min<unsigned long>(timerSeconds, kMaxRetryDelaySeconds)));
    return true;
}

// The list owns the entry only if the pointer comes back null. The result does not tell: 0 is also
// returned for a denied entry, and a storage error is returned for an entry that was added all the
// same.
DSRESULT CDelayedSyncManager::AddEntry(CDelayedSyncEntry*& entry)
{
    CORVANE_CHECK(entry != nullptr);
    CORVANE_CHECK(m_Storage != nullptr);
    bool pushDisabled = entry->IsPushKind() && IntegerSetting(kPushEnabledSetting, 1) == 0;
    // The record keeps the command line behind a 16-bit length.
    bool tooLong = entry->m_CommandLine.size() > kMaxCommandLine;
    if ((entry->m_Flags & kDeniedFlags) != 0 || pushDisabled || tooLong) {
        Log("DelayedSyncManager - Denied entry");
        return 0;
    }
    // Whatever its last try met, the same sync waiting already does what
    // this one asks: a request after a failed try is no new sync.
    if (CDelayedSyncEntry* same = FindWaiting(*entry, false)) {
        Log("DelayedSyncManager - Duplicate entry");
        return Join(*same, *entry, false);
    }
    // A request is never dropped: past the bound it joins a waiting sync of
    // its kind, which then covers both. Only when none of its kind waits
    // (all taken by syncs under way) does the list pass its bound, by one
    // entry of that kind, which the next ones join.
    if (m_Entries.size() >= m_MaxEntries) {
        if (CDelayedSyncEntry* kin = FindWaiting(*entry, true)) {
            Log("DelayedSyncManager - List full: the entry joins a waiting one of its kind");
            return Join(*kin, *entry, true);
        }
        Log("DelayedSyncManager - List full and none of its kind waits: the entry is added past the bound");
    }
    DSRESULT result = 0;
    // An entry loaded by Start already has its record and is not written again.
    if (!entry->GetPersistentID()) {
        result = m_Storage->Write(*entry, nullptr);
        if (result == 0)
            m_Storage->Commit();
        else
            Log("DelayedSyncManager - Entry not stored: it waits until the daemon stops");
    }
    if (WaitsAtTheBack(entry->m_Error))
        m_Entries.push_back(entry);
    else
        m_Entries.insert(m_Entries.begin(), entry);
    entry = nullptr;
    Log("DelayedSyncManager - Added entry");
    // Observers get state 1 for an added entry, 2 for a removed one, 3 for a cleared list and 0
    // when waiting syncs should run. A joined entry returned earlier and is not announced.
    Notify(1, 0);
    return result;
}

// Searches from the back, so the match that would run first wins. With ofItsKind, an entry with
// equal flags is preferred to the first one that is merely push or non-push alike. Entries in
// progress are skipped: they are removed when their sync succeeds, and a request joined to them
// would vanish too.
CDelayedSyncEntry* CDelayedSyncManager::FindWaiting(const CDelayedSyncEntry& entry, bool ofItsKind)
{
    CDelayedSyncEntry* kin = nullptr;
    for (auto it = m_Entries.rbegin(); it != m_Entries.rend(); ++it) {
        CDelayedSyncEntry* waiting = *it;
        if (waiting->m_InProgress)
            continue;
        if (!ofItsKind) {
            if (waiting->IsSameSync(entry))
                return waiting;
        } else if (waiting->IsPushKind() == entry.IsPushKind()) {
            if (waiting->m_Flags == entry.m_Flags)
                return waiting;
            if (!kin)
                kin = waiting;
        }
    }
    return kin;
}

// The caller keeps ownership of entry and must delete it; only its marks, error and, when
// widening, its flags and command line pass to the other. Without widen the two are already the
// same sync.
DSRESULT CDelayedSyncManager::Join(CDelayedSyncEntry& into, CDelayedSyncEntry& entry, bool widen)
{
    into.m_Asked = into.m_Asked || entry.m_Asked;
    into.m_Unconnected = into.m_Unconnected || entry.m_Unconnected;
    bool rewrite = false;
    // A failure tells how the sync's last try ended.
    if (entry.m_Error != 0 && entry.m_Error != into.m_Error) {
        into.m_Error = entry.m_Error;
        rewrite = true;
    }
    if (widen) {
        // What the two syncs would be as one retrieval, with no command line
        // (every folder) when either has none or the merged line would not
        // fit the record.
        into.m_Flags |= entry.m_Flags;
        // Stays empty unless both have a command line, and that empty string then clears the one
        // kept so far. Flags are combined either way: 0x400 and 0x800 become 0xC00.
        std::string merged;
        if (into.m_HasCommandLine && entry.m_HasCommandLine)
            merged = MergeCommandLines(into.m_CommandLine + entry.m_CommandLine);
        if (merged.size() > kMaxCommandLine)
            merged.clear();
        into.m_CommandLine = merged;
        into.m_HasCommandLine = !merged.empty();
        rewrite = true;
    }
    DSRESULT result = 0;
    if (rewrite && into.GetPersistentID()) {
        result = m_Storage->Write(into, nullptr);
        if (result == 0)
            m_Storage->Commit();
        else
            Log("DelayedSyncManager - The joined entry could not be stored anew: it waits as it is until the "
                "daemon stops");
    }
    // A stored entry read at start that joined another leaves no record.
    if (entry.GetPersistentID()) {
        // Deleted after the joined entry has been written: if the daemon stops in between, a
        // duplicate is left that the next Start joins again, not a lost request.
        m_Storage->Delete(entry);
        m_Storage->Commit();
    }
    return result;
}

// Entries in progress are invisible to FindWaiting, so the same sync may have been queued again
// meanwhile. Once they wait again, this removes the newer twin and keeps the one nearer the back
// with the marks of both.
void CDelayedSyncManager::MergeSameSyncs()
{
    // Counting down is what makes RemoveEntry usable inside the loop: erasing at i moves only
    // entries already visited.
    for (size_t i = m_Entries.size(); i-- > 0;) {
        CDelayedSyncEntry* entry = m_Entries[i];
        if (entry->m_InProgress)
            continue;
        for (size_t older = m_Entries.size(); older-- > i + 1;) {
            CDelayedSyncEntry* kept = m_Entries[older];
            if (!kept->m_InProgress && kept->IsSameSync(*entry)) {
                kept->m_Asked = kept->m_Asked || entry->m_Asked;
                kept->m_Unconnected = kept->m_Unconnected || entry->m_Unconnected;
                RemoveEntry(entry);
                break;
            }
        }
    }
}

// Takes the entry out of the list, deletes its record and frees it. This invalidates iterators
// into m_Entries, so callers that loop go by index from the end.
DSRESULT CDelayedSyncManager::RemoveEntry(CDelayedSyncEntry*& entry)
{
    CORVANE_CHECK(m_Storage != nullptr);
    auto found = std::find(m_Entries.begin(), m_Entries.end(), entry);
    if (found != m_Entries.end())
        m_Entries.erase(found);
    if (entry && entry->GetPersistentID()) {
        m_Storage->Delete(*entry);
        m_Storage->Commit();
    }
    delete entry;
    entry = nullptr;
    Log("DelayedSyncManager - Removed entry");
    Notify(2, 0);
    return 0;
}

// Drops entries in progress as well, and observers hear one state 3 instead of a state 2 for each
// entry. An alarm already set is not removed here; Update ignores it while the list is empty.
void CDelayedSyncManager::ClearAll()
{
    CORVANE_CHECK(m_Storage != nullptr);
    for (CDelayedSyncEntry* entry : m_Entries)
        delete entry;
    m_Entries.clear();
    m_Storage->DeleteAll();
    m_Storage->Commit();
    Log("DelayedSyncManager:: cleared all entries");
    ResetRetryLevel();
    Notify(3, 0);
}

// Builds one sync from up to kMaxMerged waiting entries of one kind, push or non-push. The entries
// stay in the list, marked in progress, until the outcome is reported. With queryOnly nothing is
// marked. When nothing can run it returns false and leaves the outputs untouched.
bool CDelayedSyncManager::RetrieveSync(SyncFlags* flags, std::string* commandLine, bool* hasCommandLine,
                                       bool queryOnly)
{
    SyncFlags taken = 0;
    SyncFlags callerFlags = flags ? *flags : 0;
    std::string buffer;
    bool any = false;
    bool pushKind = false;
    bool kindKnown = false;
    SyncFlags firstFlags = 0;
    uint32_t count = 0;
    // A request of the user's goes with the first sync, whatever of the
    // other kind waits before it.
    for (auto it = m_Entries.rbegin(); it != m_Entries.rend() && !kindKnown; ++it) {
        const CDelayedSyncEntry* entry = *it;
        if (!entry->m_InProgress && entry->m_Asked &&
            CPushProcessor::CanRunEntry(entry->m_Flags, entry->GetCommandLine()) == 0) {
            kindKnown = true;
            pushKind = entry->IsPushKind();
        }
    }
    // The first runnable entry from the back settles the kind unless a user request has done so.
    // Entries of the other kind are passed over and wait for a later sync.
    for (auto it = m_Entries.rbegin(); it != m_Entries.rend() && count < kMaxMerged; ++it) {
        CDelayedSyncEntry* entry = *it;
        if (entry->m_InProgress || CPushProcessor::CanRunEntry(entry->m_Flags, entry->GetCommandLine()) != 0)
            continue;
        if (!kindKnown) {
            kindKnown = true;
            pushKind = entry->IsPushKind();
        } else if (entry->IsPushKind() != pushKind) {
            continue;
        }
        if (!any) {
            any = true;
            firstFlags = entry->m_Flags;
        }
        buffer += entry->m_CommandLine;
        taken |= entry->m_Flags;
        if (!queryOnly) {
            entry->m_InProgress = true;
            ++entry->m_Attempts;
        }
        ++count;
    }
    if (!any)
        return false;
    taken |= callerFlags | SYNC_DELAYED;
    // One entry with this flag further on must not impose it on the whole batch: it stays only if
    // the caller or the first entry taken has it.
    if (((callerFlags | firstFlags) & SYNC_NOPROFILE) == 0)
        taken &= ~SYNC_NOPROFILE;
    std::string merged = buffer.empty() ? std::string() : MergeCommandLines(buffer);
    if (flags)
        *flags = taken;
    if (commandLine)
        *commandLine = merged;
    if (hasCommandLine)
        *hasCommandLine = !merged.empty();
    Log(std::string(queryOnly ? "(just for query) " : "") + "DelayedSyncManager->RetrievedSync: syncFlags(" +
        SyncFlagNames(taken) + ") cmdline(" + (merged.empty() ? std::string("null") : merged) + ")");
    return true;
}

// Brings repeated tags down to one field each, written as tag, value, slash, tag, in tag order. P
// values are joined with commas, M keeps its first value, and other tags collect the characters
// they lack. Tokens P=1, X=ab, P=2, X=bc give "P1,2/PXabc/X".
std::string CDelayedSyncManager::MergeCommandLines(const std::string& text)
{
    std::map<char, std::string> kept;
    CPushTokenizer tokens(text);
    char tag = 0;
    std::string value;
    while (tokens.NextToken(tag, value)) {
        auto found = kept.find(tag);
        if (found == kept.end()) {
            kept[tag] = value;
        } else if (tag == 'P') {
            found->second += ",";
            found->second += value;
        } else if (tag != 'M') {
            for (char c : value)
                if (found->second.find(c) == std::string::npos)
                    found->second += c;
        }
    }
    std::string merged;
    for (const auto& entry : kept) {
        merged += entry.first;
        merged += entry.second;
        merged += '/';
        merged += entry.first;
    }
    return merged;
}

// Removes the entries that were in progress. After a real success it also removes waiting ones
// that the finished sync covers; with real false those stay.
void CDelayedSyncManager::SyncSucceeded(SyncFlags flags, bool real)
{
    Log(real ? "DelayedSyncManager:: SyncSucceeded" : "DelayedSyncManager:: fake SyncSucceeded");
    ResetRetryLevel();
    // A sync covers others if it has none of the bits in 0xC002F00, or if it is a ready sync or a
    // custom schedule. Flags 0x20 have none of those bits, so they qualify. The same test picks
    // the entries that are covered.
    bool finishedCovers = !((flags & 0xC002F00) != 0 && (flags & (SYNC_READYSYNC | SYNC_CUSTOMSCHEDULE)) == 0);
    bool waitingAtTheBack = false;
    for (size_t i = m_Entries.size(); i-- > 0;) {
        CDelayedSyncEntry* entry = m_Entries[i];
        bool covered = real && finishedCovers &&
                       ((entry->m_Flags & 0xC002F00) == 0 ||
                        (entry->m_Flags & (SYNC_READYSYNC | SYNC_CUSTOMSCHEDULE)) != 0);
        if (entry->m_InProgress || covered) {
            RemoveEntry(entry);
            continue;
        }
        if (WaitsAtTheBack(entry->m_Error))
            waitingAtTheBack = true;
    }
    // Refused entries were only waiting for another sync to get through, so they run at once; the
    // rest take the normal evaluation.
    if (waitingAtTheBack)
        RequestTimer(0);
    else
        RequestEvaluation();
}

// Puts the retrieved entries back to waiting with the new error, queues the sync itself if it did
// not come from the list, and then sets the retry level and the next try.
void CDelayedSyncManager::SyncFailed(const SyncFlags* flags, const char* commandLine, DSRESULT error,
                                     bool unconnected)
{
    CORVANE_CHECK(error != 0);
    Log("DelayedSyncManager->SyncFailed: syncFlags(" + SyncFlagNames(flags ? *flags : 0) + ") cmdline(" +
        (commandLine ? std::string(commandLine) : std::string("null")) + ") err(0x" + Hex(error) + ")");
    // A try the user asked for that failed is the daemon's to retry from
    // now on, and lengthens no wait: the back-off stands where it stood.
    bool askedTry = false;
    for (CDelayedSyncEntry* entry : m_Entries) {
        if (entry->m_InProgress) {
            entry->m_InProgress = false;
            entry->m_Error = error;
            entry->m_Unconnected = unconnected;
            askedTry = askedTry || entry->m_Asked;
            entry->m_Asked = false;
        }
    }
    // Must follow the loop above, since entries still in progress are skipped, and precede
    // AddEntry, which then finds a single match to join.
    MergeSameSyncs();
    // A sync with the delayed flag is already represented by its entries. One started directly has
    // none yet and gets one here.
    if (flags && (*flags & SYNC_DELAYED) == 0) {
        CDelayedSyncEntry* entry = new CDelayedSyncEntry(*flags, commandLine, error);
        entry->m_Unconnected = unconnected;
        AddEntry(entry);
        delete entry;
    }
    if (!m_Entries.empty()) {
        bool delayed = flags && (*flags & SYNC_DELAYED) != 0;
        // The first failure starts the back-off, even for a try the user asked for. After that
        // only delayed syncs raise the level, and a kRetryError that left no waiting entry behind
        // ends the back-off.
        if (m_RetryLevel == 0) {
            RaiseRetryLevel();
        } else if (!askedTry) {
            if (error != kRetryError) {
                if (delayed)
                    RaiseRetryLevel();
            } else if (!HasWaitingEntryWithError(kRetryError, kRetryError)) {
                ResetRetryLevel();
            } else if (delayed) {
                RaiseRetryLevel();
            }
        }
    }
    // The link may have come back before the failure was known.
    if (unconnected || IsConnectionFailure(error))
        RetryConnectionFailuresNow();
    // Runs a refused entry at the back now that another sync has had its turn. If this failure was
    // itself a refusal, the evaluation decides, or the refused sync would be tried again without a
    // pause.
    if (!WaitsAtTheBack(error) && !m_Entries.empty() && WaitsAtTheBack(m_Entries.back()->m_Error))
        RequestTimer(0);
    else
        RequestEvaluation();
}

// All bits of the mask must be in one entry, and entries in progress count too.
bool CDelayedSyncManager::HasEntryWithFlags(SyncFlags mask) const
{
    for (const CDelayedSyncEntry* entry : m_Entries)
        if ((entry->m_Flags & mask) == mask)
            return true;
    return false;
}

bool CDelayedSyncManager::HasAskedEntryWaiting() const
{
    for (const CDelayedSyncEntry* entry : m_Entries)
        if (!entry->m_InProgress && entry->m_Asked)
            return true;
    return false;
}

// Both ends of the range are included. The call with 256, 511 and 318 matches any socket error but
// 318.
bool CDelayedSyncManager::HasWaitingEntryWithError(DSRESULT low, DSRESULT high, DSRESULT except) const
{
    for (const CDelayedSyncEntry* entry : m_Entries)
        if (!entry->m_InProgress && entry->m_Error >= low && entry->m_Error <= high && entry->m_Error != except)
            return true;
    return false;
}

void CDelayedSyncManager::SetHold(bool hold)
{
    // Only the change from no hold to hold is a sign-on. Repeated calls with true must not grant
    // another immediate retry.
    const bool signedOn = hold && !m_Hold;
    m_Hold = hold;
    if (signedOn)
        m_RetriedAtSignOn = false;
    // If a retry at once is asked for further down, it still wins, because RequestTimer keeps the
    // smaller delay.
    if (hold && m_RetryLevel != 0)
        RequestTimer(kWaitAgainSeconds);
    if (!signedOn)
        return;
    // What the user asked for while the connection was being made goes with
    // the first sign-on.
    if (HasAskedEntryWaiting())
        RequestTimer(0);
    RetryConnectionFailuresNow();
}

void CDelayedSyncManager::RetryConnectionFailuresNow()
{
    // Once per sign-on: a link that drops every sync falls back to the
    // back-off instead of a loop.
    if (!m_Hold || m_RetriedAtSignOn || m_RetryLevel == 0)
        return;
    for (const CDelayedSyncEntry* entry : m_Entries) {
        if (!entry->m_InProgress && (entry->m_Unconnected || IsConnectionFailure(entry->m_Error))) {
            // Set only when an entry is found, so a sync whose failure becomes known later in the
            // same sign-on can still use the one retry.
            m_RetriedAtSignOn = true;
            Log("DelayedSyncManager - connection back, retrying a sync that lost it");
            RequestTimer(0);
            return;
        }
    }
}

void CDelayedSyncManager::NotifyIfWaiting()
{
    for (const CDelayedSyncEntry* entry : m_Entries) {
        if (!entry->m_InProgress) {
            uint32_t handled = 0;
            // The observers get the address of a local variable, valid only until Notify returns.
            // Unlike Update, this method does not look at the answer.
            Notify(0, reinterpret_cast<unsigned long>(&handled));
            return;
        }
    }
}

// For a batch that was retrieved but whose sync gave no outcome: the entries wait again with their
// errors and asked marks kept, and the retry level does not move.
void CDelayedSyncManager::ReleaseRetrieved()
{
    for (CDelayedSyncEntry* entry : m_Entries)
        entry->m_InProgress = false;
    MergeSameSyncs();
    RequestEvaluation();
}

void CDelayedSyncManager::RaiseRetryLevel()
{
    // Past this level the delay cannot grow any more: stay there, so
    // failing syncs keep waiting at the longest delay instead of wrapping
    // back to none and being dropped.
    if (m_RetryLevel < kMaxRetryLevel)
        ++m_RetryLevel;
    Log("DelayedSyncManager - retry level set to " + std::to_string(m_RetryLevel));
}

void CDelayedSyncManager::ResetRetryLevel()
{
    if (m_RetryLevel != 0)
        Log("DelayedSyncManager - retry level set to 0");
    m_RetryLevel = 0;
}

uint32_t CDelayedSyncManager::GetRetryDelay() const
{
    if (m_RetryLevel == 0)
        return 0;
    // Doubles with each level: 1, 2, 4 and 8 minutes for levels 1 to 4. Level 5 gives 16, above
    // the default limit of 15, so the long delay of 60 minutes applies, or 3600 seconds. The cap
    // on the shift keeps it within the 64-bit type.
    uint64_t minutes = uint64_t(1) << std::min<uint32_t>(m_RetryLevel - 1, 32);
    if (IntegerSetting(kRetryLimitMinutesSetting, 15) < minutes)
        minutes = IntegerSetting(kRetryLongMinutesSetting, 60);
    // More than a day is cut to the longest delay, which also keeps the product below within 32
    // bits.
    if (minutes > 1440)
        return kMaxRetryDelaySeconds;
    return static_cast<uint32_t>(minutes * 60);
}

// Of several requests before DoWork runs, the shortest delay wins. A negative value leaves a
// pending delay alone and just has DoWork look at the list again.
void CDelayedSyncManager::RequestTimer(long seconds)
{
    if (seconds >= 0 && (m_PendingTimer < 0 || seconds < m_PendingTimer))
        m_PendingTimer = seconds;
    m_WorkFlag = 1;
    if (m_Started)
        CQXMEvent::SetNeedsProcessing();
}

// False as well when there is no time service.
bool CDelayedSyncManager::HasAlarm() const
{
    PLATFORMTIME when;
    return CTime::GetInstance() && CTime::GetInstance()->GetObserverAlarmTime(this, when, kAlarmId) != 0;
}

void CDelayedSyncManager::SetAlarm(unsigned long seconds, bool onlyIfEarlier)
{
    CTime* time = CTime::GetInstance();
    if (!time)
        return;
    if (onlyIfEarlier)
        time->SetAlarmIfEarlier(this, seconds, kAlarmId);
    else
        time->SetAlarm(this, seconds, kAlarmId);
}

void CDelayedSyncManager::RemoveAlarm()
{
    if (CTime::GetInstance())
        CTime::GetInstance()->RemoveTimeObserver(this, kAlarmId);
}

// Turns the requests so far into one alarm. The order of the tests is the priority: an explicit
// delay, then a user request, then the back-off, and last a default of one second.
void CDelayedSyncManager::DoWork(uint8_t* flag)
{
    if (flag)
        *flag = 0;
    m_WorkFlag = 0;
    WorkerLog("DelayedSyncManager to set timer");
    // Taken and cleared before any of the returns below, so that an old delay is not applied again
    // on a later run.
    long pending = m_PendingTimer;
    m_PendingTimer = -1;
    if (m_Entries.empty()) {
        RemoveAlarm();
        return;
    }
    // Outside the window no alarm is set. When the window opens, Update asks for a new evaluation
    // if no alarm is left.
    if (!m_InWindow)
        return;
    if (pending >= 0) {
        SetAlarm(static_cast<unsigned long>(pending), true);
        return;
    }
    // A request of the user's left waiting (a sync of the other kind went
    // first) follows it at once, whatever the back-off.
    if (HasAskedEntryWaiting()) {
        SetAlarm(0, true);
        return;
    }
    if (m_RetryLevel != 0) {
        uint32_t delay = GetRetryDelay();
        if (delay != 0) {
            Log("DelayedSyncManager - retry time set to " + std::to_string(delay) + " seconds");
            SetAlarm(delay, false);
            return;
        }
        // A retry schedule of 0 minutes means no retries: the syncs that
        // failed are given up, never run again at once in a loop.
        ResetRetryLevel();
        for (size_t i = m_Entries.size(); i-- > 0;) {
            CDelayedSyncEntry* entry = m_Entries[i];
            // Attempts count retrievals, so entries that were never taken stay and get their turn
            // after the short wait set below.
            if (entry->m_Attempts != 0)
                RemoveEntry(entry);
        }
        if (m_Entries.empty())
            RemoveAlarm();
        else
            SetAlarm(kWaitAgainSeconds, false);
        return;
    }
    // Without a back-off, an alarm already set is left to stand unless a kRetryError entry waits,
    // which brings it to one second from now.
    if (HasWaitingEntryWithError(kRetryError, kRetryError) || !HasAlarm())
        SetAlarm(1, false);
}

void CDelayedSyncManager::Notify(uint32_t state, unsigned long data)
{
    NotifyObservers(state, data);
}

// Handles three sources: the alarm and clock changes, the window state, and the phone. The meaning
// of additionalData depends on the type, so each branch casts it for itself.
void CDelayedSyncManager::Update(CObservable*, unsigned long param, observer_identity type, unsigned long additionalData)
{
    if (type == OBSERVER_TIME) {
        const CTimeNotification* notice = reinterpret_cast<const CTimeNotification*>(additionalData);
        if (notice && notice->m_Type == kTimeRescheduled) {
            RequestEvaluation();
            return;
        }
        if (m_Entries.empty())
            return;
        if (!m_InWindow) {
            Log("DelayedSyncManager - not in window");
            return;
        }
        // Without a connection the push connection's retries are awaited,
        // unless the user asked for something: that asks for one at once.
        if (m_RetryLevel != 0 && (m_WindowFlags & kWindowPushFlags) == kWindowPushFlags && !m_Hold &&
            !HasAskedEntryWaiting()) {
            RaiseRetryLevel();
            RequestEvaluation();
            return;
        }
        uint32_t handled = 0;
        Notify(0, reinterpret_cast<unsigned long>(&handled));
        // No observer took the request, so the entries are offered again after a short wait.
        if (handled == 0)
            RequestTimer(kWaitAgainSeconds);
        return;
    }
    if (type == static_cast<observer_identity>(128)) {
        const uint32_t* info = reinterpret_cast<const uint32_t*>(additionalData);
        if (!info)
            return;
        // The first word tells whether the window is open, the second holds its flags, which the
        // alarm branch above reads to see whether push is enabled.
        m_InWindow = info[0] == 1;
        if (m_InWindow && !HasAlarm())
            RequestEvaluation();
        m_WindowFlags = info[1];
        return;
    }
    if (type == OBSERVER_PHONE && m_RetryLevel != 0) {
        // Each phone state cuts the back-off short only for errors it can cure: coverage for 318,
        // an ended call for 305 and 340, registration for the other socket errors from 256 to 511.
        if (((param & kPhoneCoverage) && HasWaitingEntryWithError(318, 318)) ||
            ((param & kPhoneCallEnded) && (HasWaitingEntryWithError(305, 305) || HasWaitingEntryWithError(340, 340))) ||
            ((param & kPhoneRegistered) && HasWaitingEntryWithError(256, 511, 318)))
            RequestTimer(1);
    }
}
