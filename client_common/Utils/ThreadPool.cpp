#include "ThreadPool.h"

#include "FWLogger.h"
#include "StringBuffer.h"

CQXMSingleThreadPool* CQXMProcess::m_ThreadPool = nullptr;

CQXMThreadWorker::~CQXMThreadWorker()
{
    if (m_Pool)
        m_Pool->RemoveWork(this);
}

void CQXMThreadWorker::WorkerLog(const char* text)
{
    if (CFWLogger::m_LoggingLevel <= 2)
        return;
    CStringBuffer<char> line(64);
    line.Append(text);
    line.AppendHex0x(reinterpret_cast<unsigned long>(this), true);
    CFWLogger::Log(line.GetPointer(), 3);
}

void CQXMThreadWorker::CallWork(uint8_t* flag)
{
    WorkerLog("Calling work for ");
    DoWork(flag);
    WorkerLog("Done calling work for ");
}

DSRESULT CQXMThreadPool::QueueWork(CQXMThreadWorker* worker, uint8_t*, uint32_t)
{
    worker->SetPool(this);
    return 0;
}

DSRESULT CQXMThreadPool::RemoveWork(CQXMThreadWorker* worker)
{
    worker->SetPool(nullptr);
    return 0;
}

CQXMSingleThreadPool::~CQXMSingleThreadPool()
{
    // Workers that outlive the scheduler must not call back into it.
    for (uint32_t i = 0; i < m_Entries.GetCount(); ++i) {
        CRefPtr<Entry> entry;
        m_Entries.GetAt(i, entry);
        if (entry->m_Worker && entry->m_Worker->GetPool() == this)
            entry->m_Worker->SetPool(nullptr);
        entry->m_Removed = true;
    }
    m_Entries.RemoveAll();
}

DSRESULT CQXMSingleThreadPool::QueueWork(CQXMThreadWorker* worker, uint8_t* flags, uint32_t length)
{
    CQXMThreadPool::QueueWork(worker, flags, length);
    CRefPtr<Entry> entry(new Entry());
    entry->m_Worker = worker;
    entry->m_Flags = flags;
    entry->m_Length = length;
    m_Entries.Add(entry);
    return 0;
}

DSRESULT CQXMSingleThreadPool::RemoveWork(CQXMThreadWorker* worker)
{
    for (uint32_t i = 0; i < m_Entries.GetCount(); ++i) {
        CRefPtr<Entry> entry;
        m_Entries.GetAt(i, entry);
        if (entry->m_Worker.Get() != worker)
            continue;
        m_Entries.RemoveAt(i);
        CQXMThreadPool::RemoveWork(worker);
        entry->m_Removed = true;
        // A pass that still holds the entry must not keep the worker alive:
        // its last other holder may be letting go right now.
        entry->m_Worker.Release();
        return 0;
    }
    return 0;
}

bool CQXMSingleThreadPool::RunPending()
{
    // Workers may queue or remove workers, themselves included, from DoWork:
    // the pass runs over the entries as they were when it began, each held
    // by a counted reference, and skips those taken off in the meantime.
    uint32_t count = m_Entries.GetCount();
    if (count == 0)
        return false;
    CRefVector<Entry> pass(count);
    for (uint32_t i = 0; i < count; ++i) {
        CRefPtr<Entry> entry;
        m_Entries.GetAt(i, entry);
        pass.Add(entry);
    }
    bool worked = false;
    for (uint32_t i = 0; i < count; ++i) {
        CRefPtr<Entry> entry;
        pass.GetAt(i, entry);
        if (entry->m_Removed || entry->m_Length == 0)
            continue;
        for (uint32_t j = 0; j < entry->m_Length; ++j) {
            if (entry->m_Flags[j] == 0)
                continue;
            CRefPtr<CQXMThreadWorker> worker = entry->m_Worker;
            worker->CallWork(entry->m_Flags + j);
            worked = true;
            break;
        }
    }
    return worked;
}

DSRESULT CQXMSingleThreadPool::Create()
{
    delete CQXMProcess::m_ThreadPool;
    CQXMProcess::m_ThreadPool = new CQXMSingleThreadPool();
    return 0;
}

void CQXMProcess::DeleteThreadPool()
{
    CQXMSingleThreadPool* pool = m_ThreadPool;
    m_ThreadPool = nullptr;
    delete pool;
}
