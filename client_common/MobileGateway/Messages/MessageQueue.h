#ifndef CORVANE_MOBILEGATEWAY_MESSAGES_MESSAGEQUEUE_H
#define CORVANE_MOBILEGATEWAY_MESSAGES_MESSAGEQUEUE_H

#include <stdint.h>

#include <memory>
#include <set>
#include <string>

#include "Message.h"
#include "ObjectPersistentStorage.h"
#include "Vector.h"

// Messages in arrival order, found by sequence, with the parts of a message
// that arrives in pieces joined into one. Cargo stays in memory up to the
// queue's budget; beyond it a cargo lives in a record of the queue's store
// and is read back when asked for.
//
// Sizes and offsets come from the gateway: a part must begin a sequence at
// offset 0, continue it exactly where the joined bytes end, keep its Cargo
// Size and stay within it; a queue with a cargo cap refuses larger totals.
//
// The records of all queues together stay under a shared spill cap and
// within the disk room the daemon core grants (CSpillRoom). A cargo that
// would pass either is refused like a failed record write; a queue with a
// cargo cap (a stream being received) is then emptied as well, since its
// stream can never be read whole.
class CMessageQueue {
public:
    // Every live queue's budget, summed.
    static uint64_t m_AllCacheSize;
    // Cargo bytes in the records of every live queue, summed.
    static uint64_t m_AllSpilled;
    // Two whole inbound streams at their cap may be spilled at once.
    static const uint64_t kDefaultSpillCap = 32ull * 1024 * 1024;
    // The shared spill cap; tests set a small one.
    static uint64_t m_SpillCap;

    // requestedBudget is granted while the budgets already granted are below
    // four times the device's memory limit, else the budget is 0.
    CMessageQueue(const char* name, uint32_t requestedBudget);
    CMessageQueue(const CMessageQueue&) = delete;
    CMessageQueue& operator=(const CMessageQueue&) = delete;
    ~CMessageQueue();

    // Creates the record store of the queue's name and empties it: records
    // of an earlier run mean nothing now.
    DSRESULT Open();
    // For tests: a store of the caller's making, taken over, instead of Open.
    void SetStorage(CObjectPersistentStorage* storage) { m_Storage.reset(storage); }

    // Refuses (MESSAGE_CARGOMISMATCH) messages whose Cargo Size exceeds the
    // cap, and a message that would take the cargo of all queued messages,
    // in memory and in records, past it: the queue is then emptied, its
    // records deleted, since what it held can never be read whole. 0: no
    // cap.
    void SetCargoCap(uint32_t cap) { m_CargoCap = cap; }
    // A refused message no longer empties the queue: a reader part way
    // through it holds its current message, and meets the gap the refused
    // one leaves instead.
    void KeepOnRefusal() { m_KeepOnRefusal = true; }

    // Takes the message over (the caller's pointer is cleared) unless it is
    // refused: MESSAGE_CARGOMISMATCH, or a record store error.
    DSRESULT AddToQueue(CMessage*& msg);

    // Messages handed out stay the queue's; load reads a stored cargo back.
    DSRESULT GetFromQueue(SequenceNum sequence, CMessage** msg, bool load);
    // The first message due for the interval; *wait starts at the interval
    // and is lowered to the time until the passed messages are due.
    DSRESULT FindDue(CMessage** msg, long interval, long* wait, bool load);
    DSRESULT GetAt(uint32_t index, CMessage** msg, bool load);
    uint32_t GetCount() const { return m_Messages.GetCount(); }

    // Index -1 does nothing.
    DSRESULT RemoveAt(long index);
    DSRESULT RemoveSequence(SequenceNum sequence);
    // A system message is the very object, another the same sequence; the
    // caller's pointer ends cleared, and a caller's copy is destroyed.
    DSRESULT Remove(CMessage*& msg);
    // Destroys every message, also when a record cannot be deleted.
    DSRESULT Clear();
    // A stored cargo forgets its bytes in memory again.
    void ReleaseCargo(CMessage*& msg);
    // Hands the message at the index over to the caller, who owns it from
    // now: its cargo read back into memory, its record deleted.
    DSRESULT TakeAt(uint32_t index, CMessage*& msg);

    bool HasMessageWithTag(const void* tag) const;
    bool HasMessageForGID(const CMGString<char>* gid) const;
    bool HasMatchingStatus(const CMessageStatus& status) const;
    void ResetSendState();

    // Whether a live queue has the name (and with it the record store).
    static bool IsNameTaken(const char* name) { return LiveNames().count(name) != 0; }

    const CMGString<char>& GetName() const { return m_Name; }
    uint32_t GetBudget() const { return m_Budget; }
    uint64_t GetUsed() const { return m_Used; }
    // Cargo bytes of every queued message, in memory or in records.
    uint64_t GetQueued() const { return m_Queued; }

private:
    DSRESULT AddEntireToQueue(CMessage*& msg);
    DSRESULT AddPartialToQueue(CMessage*& msg, CMessage* existing);
    DSRESULT Load(CMessage* msg);
    DSRESULT CheckSpill(const CMessageHeader& header, uint32_t bytes);
    void CountSpill(int64_t bytes);
    long IndexOfSequence(SequenceNum sequence) const;
    static bool IsStored(const CMessage* msg);
    // A capped queue refusing a message: what it holds can never be read
    // whole, so it goes, unless KeepOnRefusal.
    void EmptyOnRefusal();

    // Names of the live queues: a queue handed over may outlive the store
    // whose address named it, and a store made later at that address must
    // not open its records as its own. Never destroyed, so a queue that
    // ends during the process's exit still finds it.
    static std::multiset<std::string>& LiveNames();

    CMGString<char> m_Name;
    CVector<CMessage*> m_Messages;
    std::unique_ptr<CObjectPersistentStorage> m_Storage;
    uint32_t m_Budget;
    uint64_t m_Used = 0;
    uint64_t m_Queued = 0;
    uint64_t m_Spilled = 0;
    uint32_t m_CargoCap = 0;
    bool m_KeepOnRefusal = false;
};

#endif
