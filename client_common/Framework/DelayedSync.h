#ifndef CORVANE_FRAMEWORK_DELAYEDSYNC_H
#define CORVANE_FRAMEWORK_DELAYEDSYNC_H

#include <stdint.h>
#include <time.h>

#include <string>
#include <vector>

#include "Observer.h"
#include "PersistentObject.h"
#include "PushProcessor.h"
#include "Results.h"
#include "ThreadPool.h"

class CObjectPersistentStorage;
class CSettingsInterface;

typedef uint32_t SyncFlags;

constexpr SyncFlags SYNC_FORCEDMANUAL = 0x2;
constexpr SyncFlags SYNC_DELAYED = 0x20;
constexpr SyncFlags SYNC_READYSYNC = 0x100;
constexpr SyncFlags SYNC_CUSTOMSCHEDULE = 0x200;
constexpr SyncFlags SYNC_NOPROFILE = 0x4000;
constexpr SyncFlags SYNC_PUSHKINDS = 0xC000C00;

// The flags' names for log lines ("ForcedManual,Delayed,...").
std::string SyncFlagNames(SyncFlags flags);

// One sync waiting to run, kept as a record so that it survives a restart.
class CDelayedSyncEntry : public CPersistentObject {
public:
    CDelayedSyncEntry(SyncFlags flags = 0, const char* commandLine = nullptr, DSRESULT error = 0);

    DSRESULT Write(CDataOutputStream& out, void* context) override;
    DSRESULT Read(unsigned char format, CDataInputStream& in) override;
    CPersistentObject* CreateInstance() override { return new CDelayedSyncEntry(); }
    long GetWriteSize() override;

    // The same sync: the same flags and command line, whatever the last try
    // of either met.
    bool IsSameSync(const CDelayedSyncEntry& other) const;
    bool IsPushKind() const { return (m_Flags & SYNC_PUSHKINDS) != 0; }
    // Null when there is none.
    const char* GetCommandLine() const { return m_HasCommandLine ? m_CommandLine.c_str() : nullptr; }

    SyncFlags m_Flags;
    std::string m_CommandLine;
    bool m_HasCommandLine;
    DSRESULT m_Error;
    // Not stored: set while the entry is part of a retrieved sync.
    bool m_InProgress;
    uint32_t m_Attempts;
    // Not stored: the sync failed before any connection to the gateway was
    // made, whatever code the failure came with.
    bool m_Unconnected;
    // Not stored: the user asked for it (a mark, a mail, a deletion, a
    // sync) and it has not been tried since: no back-off holds it.
    bool m_Asked;
};

// Keeps every sync that cannot or should not run at once (pushes, retries,
// scheduled syncs) on disk, tells its observers when one is ready, merges
// waiting entries into one sync, backs off after failures and follows the
// push window. Observers hear: 0 a sync is ready (additional data: a
// pointer to a count the observer raises when it starts the sync), 1 an
// entry added, 2 removed, 3 all cleared.
class CDelayedSyncManager : public CObservable, public CQXMThreadWorker {
public:
    static constexpr observer_identity kIdentity = static_cast<observer_identity>(129);
    static constexpr uint32_t kMaxMerged = 32;
    static constexpr unsigned long kWaitAgainSeconds = 90;
    // Retries never wait longer than this.
    static constexpr uint32_t kMaxRetryDelaySeconds = 86400;
    // The level at which the delay has reached its maximum for any setting.
    static constexpr uint32_t kMaxRetryLevel = 12;
    static constexpr int kAlarmId = 0;

    // The store is "SLDelayed_" and the user name.
    CDelayedSyncManager(CPushDecoder* decoder, CPushSequenceStore* sequences, CSettingsInterface* settings,
                        uint32_t maxEntries);
    ~CDelayedSyncManager() override;

    // Opens the store and loads what it holds; records that cannot be read
    // are dropped (logged) and the others loaded.
    DSRESULT Start();
    // Leaves the scheduler, the phone and the time service.
    void Stop();

    // asked: the user's request, which runs once at once whatever the
    // back-off of earlier failures; the daemon's own wait for it.
    bool AddSync(SyncFlags flags, const char* text, unsigned long timerSeconds, bool asked = false);
    // 0 also when the entry was denied or joined one that waits (then the
    // caller keeps it, and entry stays set); on success the manager owns it
    // and entry becomes null. An entry for a sync that waits already joins
    // it, whatever the last try of either met; past the bound it joins a
    // waiting entry of its kind, widened to cover it. An entry the manager
    // cannot store stays in the list until the daemon stops, and the write's
    // error is answered.
    DSRESULT AddEntry(CDelayedSyncEntry*& entry);
    DSRESULT RemoveEntry(CDelayedSyncEntry*& entry);
    void ClearAll();

    // A request of the user's is taken first, with the waiting entries of
    // its kind.
    bool RetrieveSync(SyncFlags* flags, std::string* commandLine, bool* hasCommandLine, bool queryOnly);
    void SyncSucceeded(SyncFlags flags, bool real);
    // unconnected: no connection to the gateway could be made for the sync,
    // so the next sign-on runs it whatever the error names (a front's answer,
    // a time-out).
    void SyncFailed(const SyncFlags* flags, const char* commandLine, DSRESULT error, bool unconnected = false);

    bool HasEntryWithFlags(SyncFlags mask) const;
    bool HasReadySyncEntry() const { return HasEntryWithFlags(SYNC_READYSYNC); }
    bool HasDelayedEntry() const { return HasEntryWithFlags(SYNC_DELAYED); }
    // The framework's connected flag: while it is set the retry level does
    // not grow, and the sign-on that sets it runs the user's requests and a
    // sync that failed for want of a connection at once instead of at its
    // back-off step.
    void SetHold(bool hold);
    void NotifyIfWaiting();
    void ReleaseRetrieved();

    uint32_t GetRetryLevel() const { return m_RetryLevel; }
    uint32_t GetRetryDelay() const;
    size_t GetEntryCount() const { return m_Entries.size(); }
    const CDelayedSyncEntry* GetEntry(size_t index) const
    {
        return index < m_Entries.size() ? m_Entries[index] : nullptr;
    }
    // The seconds of the pending timer request (-1: none).
    long GetPendingTimer() const { return m_PendingTimer; }

    // One value per tag, tags in ascending order.
    static std::string MergeCommandLines(const std::string& text);

    // CQXMThreadWorker
    void DoWork(uint8_t* flag) override;
    // CObserver: time, push window, phone.
    void Update(CObservable* observable, unsigned long param, observer_identity type,
                unsigned long additionalData) override;

private:
    void RequestTimer(long seconds);
    void RequestEvaluation() { RequestTimer(-1); }
    void SetAlarm(unsigned long seconds, bool onlyIfEarlier);
    bool HasAlarm() const;
    void RemoveAlarm();
    void RaiseRetryLevel();
    void RetryConnectionFailuresNow();
    void ResetRetryLevel();
    bool HasWaitingEntryWithError(DSRESULT low, DSRESULT high, DSRESULT except = 0) const;
    bool HasAskedEntryWaiting() const;
    // A waiting entry for the same sync as the entry, or (ofItsKind) one of
    // its kind, the same flags first; null when none waits.
    CDelayedSyncEntry* FindWaiting(const CDelayedSyncEntry& entry, bool ofItsKind);
    // The entry joins the waiting one (widened to cover it when asked to);
    // a record the entry had is deleted. The rewrite's error, else 0.
    DSRESULT Join(CDelayedSyncEntry& into, CDelayedSyncEntry& entry, bool widen);
    // Entries back from a try that are the same sync join the oldest.
    void MergeSameSyncs();
    void Notify(uint32_t state, unsigned long data);
    void Log(const std::string& text, int level = 1);
    uint32_t IntegerSetting(uint32_t id, uint32_t fallback) const;

    std::vector<CDelayedSyncEntry*> m_Entries;
    CObjectPersistentStorage* m_Storage;
    CSettingsInterface* m_Settings;
    uint32_t m_MaxEntries;
    CPushProcessor m_PushProcessor;
    uint32_t m_RetryLevel;
    bool m_InWindow;
    uint32_t m_WindowFlags;
    bool m_Hold;
    // A sync that failed for want of a connection was brought forward since
    // the last sign-on.
    bool m_RetriedAtSignOn = false;
    long m_PendingTimer;
    uint8_t m_WorkFlag;
    bool m_Started;
};

#endif
