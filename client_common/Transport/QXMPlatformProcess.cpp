#include "QXMPlatformProcess.h"

#include "PlatformTransport.h"
#include "ThreadPool.h"

CProcessWorker* CQXMPlatformProcess::m_Worker = nullptr;
bool CQXMPlatformProcess::m_LastPassWorked = false;

DSRESULT CQXMPlatformProcess::Pump(int32_t argument, bool skip)
{
    if (!skip) {
        bool worked = false;
        if (CQXMSingleThreadPool* pool = CQXMProcess::GetThreadPool())
            worked = pool->RunPending();
        if (CPlatformTransport::Poll())
            worked = true;
        m_LastPassWorked = worked;
    }
    if (m_Worker)
        m_Worker->DoWork(argument);
    return 0;
}

DSRESULT CQXMPlatformProcess::CreateSingleThreadPool(CQXMSingleThreadPool*& pool)
{
    pool = new CQXMSingleThreadPool();
    return 0;
}
