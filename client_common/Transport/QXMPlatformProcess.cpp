#include "QXMPlatformProcess.h"

#include "PlatformTransport.h"
#include "ThreadPool.h"

CProcessWorker* CQXMPlatformProcess::m_Worker = nullptr;

DSRESULT CQXMPlatformProcess::Pump(int32_t argument, bool skip)
{
    if (!skip) {
        if (CQXMSingleThreadPool* pool = CQXMProcess::GetThreadPool())
            pool->RunPending();
        CPlatformTransport::Poll();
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
