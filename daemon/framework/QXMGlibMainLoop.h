#ifndef CORVANE_QXMFRAMEWORK_QXMGLIBMAINLOOP_H
#define CORVANE_QXMFRAMEWORK_QXMGLIBMAINLOOP_H

#include <glib.h>

class CQXMFramework;

// The daemon's one GLib main loop, on the default context.
class CQXMGlibMainLoop {
public:
    CQXMGlibMainLoop() : m_Loop(nullptr) {}
    ~CQXMGlibMainLoop();
    CQXMGlibMainLoop(const CQXMGlibMainLoop&) = delete;
    CQXMGlibMainLoop& operator=(const CQXMGlibMainLoop&) = delete;

    GMainLoop* Create();
    GMainLoop* GetLoop() const { return m_Loop; }
    GMainContext* GetContext() const;

    // Arms the framework's pending-work timer with the start interval and
    // runs until the framework quits the loop.
    int Run(CQXMFramework& framework);
    int Quit();

private:
    GMainLoop* m_Loop;
};

#endif
