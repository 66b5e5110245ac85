#include "QXMGlibMainLoop.h"

#include "CLtConn.h"
#include "QXMFramework.h"

CQXMGlibMainLoop::~CQXMGlibMainLoop()
{
    if (m_Loop)
        g_main_loop_unref(m_Loop);
}

GMainLoop* CQXMGlibMainLoop::Create()
{
    if (!m_Loop)
        m_Loop = g_main_loop_new(nullptr, FALSE);
    return m_Loop;
}

GMainContext* CQXMGlibMainLoop::GetContext() const
{
    return m_Loop ? g_main_loop_get_context(m_Loop) : nullptr;
}

int CQXMGlibMainLoop::Run(CQXMFramework& framework)
{
    if (!m_Loop) {
        g_print("No GLIB mainloop!\n");
        return 0;
    }
    g_print("Starting GLIB mainloop...\n");
    framework.AddPendingWorkTimer(CQXMFramework::kIdleTurnMillis);
    // Another process's database lock must not hold the loop, nor the stop
    // after it.
    CLtConn::SetLoopRunning(true);
    g_main_loop_run(m_Loop);
    g_main_loop_quit(m_Loop);
    return 0;
}

int CQXMGlibMainLoop::Quit()
{
    if (m_Loop)
        g_main_loop_quit(m_Loop);
    return 0;
}
