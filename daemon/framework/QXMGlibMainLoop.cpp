#include "QXMGlibMainLoop.h"

#include <glib-unix.h>
#include <signal.h>

#include "CLtConn.h"
#include "QXMFramework.h"

namespace {

// SIGTERM and SIGINT are a normal stop: the framework quits the loop, so the
// database is closed and the exit status is the documented one. GLib turns
// the signal into a source on the loop; the handler itself runs nothing.
gboolean QuitOnSignal(gpointer data)
{
    g_message("Stop signal received, quitting");
    static_cast<CQXMFramework*>(data)->Quit();
    return G_SOURCE_CONTINUE;
}

// The signal sources, for the length of the loop.
class CStopSignals {
public:
    explicit CStopSignals(CQXMFramework& framework)
        : m_Term(g_unix_signal_add(SIGTERM, QuitOnSignal, &framework)),
          m_Int(g_unix_signal_add(SIGINT, QuitOnSignal, &framework))
    {
    }
    ~CStopSignals()
    {
        g_source_remove(m_Term);
        g_source_remove(m_Int);
    }
    CStopSignals(const CStopSignals&) = delete;
    CStopSignals& operator=(const CStopSignals&) = delete;

private:
    guint m_Term;
    guint m_Int;
};

}  // namespace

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
    CStopSignals stopSignals(framework);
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
