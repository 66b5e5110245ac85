#ifndef CORVANE_TESTS_SUPPORT_LOOPTURNS_H
#define CORVANE_TESTS_SUPPORT_LOOPTURNS_H

#include <glib.h>

// Counts the turns of the default main loop: it turns only when nothing
// holds the loop, as the bus's own dispatch does.
class LoopTurns {
public:
    LoopTurns() : m_Source(g_idle_add(&LoopTurns::Turn, this)) {}
    ~LoopTurns() { g_source_remove(m_Source); }
    LoopTurns(const LoopTurns&) = delete;
    LoopTurns& operator=(const LoopTurns&) = delete;
    int Count() const { return m_Count; }

private:
    static gboolean Turn(gpointer data)
    {
        ++static_cast<LoopTurns*>(data)->m_Count;
        return TRUE;
    }
    guint m_Source;
    int m_Count = 0;
};

#endif
