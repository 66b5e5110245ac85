#ifndef CORVANE_UTILS_THREADPOOL_H
#define CORVANE_UTILS_THREADPOOL_H

#include <stdint.h>

#include "Observer.h"
#include "RefPtr.h"
#include "Results.h"
#include "Vector.h"

class CQXMThreadPool;

// An object with work to do later on the daemon's one thread. It owns a small
// array of flag bytes, is queued once on the scheduler and sets a byte
// whenever it has work; the scheduler calls DoWork for the first set byte.
class CQXMThreadWorker : public CObserver {
public:
    explicit CQXMThreadWorker(const char* name = nullptr) : CObserver(name), m_Pool(nullptr) {}
    // Leaves the scheduler first, so no pass can reach a dead worker.
    ~CQXMThreadWorker() override;

    // Clears the byte once the work it stands for is done; a byte left set
    // brings the worker back on the next pass.
    virtual void DoWork(uint8_t* flag) = 0;
    // Logs the text and the worker's address when tracing (level above 2).
    virtual void WorkerLog(const char* text);

    void CallWork(uint8_t* flag);

    CQXMThreadPool* GetPool() const { return m_Pool; }
    void SetPool(CQXMThreadPool* pool) { m_Pool = pool; }

private:
    CQXMThreadPool* m_Pool;
};

class CQXMThreadPool {
public:
    CQXMThreadPool() {}
    CQXMThreadPool(const CQXMThreadPool&) = delete;
    CQXMThreadPool& operator=(const CQXMThreadPool&) = delete;
    virtual ~CQXMThreadPool() {}

    virtual DSRESULT QueueWork(CQXMThreadWorker* worker, uint8_t* flags, uint32_t length);
    virtual DSRESULT RemoveWork(CQXMThreadWorker* worker);
};

// The daemon's one scheduler. Its entries hold a counted reference on their
// worker, so a queued worker lives until it is taken off.
class CQXMSingleThreadPool : public CQXMThreadPool {
public:
    CQXMSingleThreadPool() : m_Entries(1) {}
    ~CQXMSingleThreadPool() override;

    // A worker may be queued more than once; each entry runs on its own.
    DSRESULT QueueWork(CQXMThreadWorker* worker, uint8_t* flags, uint32_t length) override;
    // Takes off the worker's first entry; nothing when it has none.
    DSRESULT RemoveWork(CQXMThreadWorker* worker) override;

    // One pass: each entry queued when the pass began and still queued is
    // called once, for its first set flag byte. True when a worker was called.
    bool RunPending();

    uint32_t GetEntryCount() const { return m_Entries.GetCount(); }

    // Creates the process-wide scheduler.
    static DSRESULT Create();

private:
    struct Entry : public CReferenceCount {
        CRefPtr<CQXMThreadWorker> m_Worker;
        uint8_t* m_Flags = nullptr;
        uint32_t m_Length = 0;
        bool m_Removed = false;
    };

    CRefVector<Entry> m_Entries;
};

class CQXMProcess {
public:
    static CQXMSingleThreadPool* GetThreadPool() { return m_ThreadPool; }
    static void DeleteThreadPool();

    static CQXMSingleThreadPool* m_ThreadPool;
};

#endif
