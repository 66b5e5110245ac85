#ifndef CORVANE_ENTRY_STARTUPREPORT_H
#define CORVANE_ENTRY_STARTUPREPORT_H

#include <glib.h>

#include <string>

class CQXMFramework;

// How a start-up ends, told to whoever started the daemon: a failure is one
// line on standard error ("corvaned: " and what is missing, and where) and a
// non-zero status. A daemonizing start hands both to the parent, which waits
// until the daemon serves or ends and exits with that outcome.
class CStartupReport {
public:
    // Logs the line, writes it on standard error and to a waiting parent,
    // and ends the process with the status.
    [[noreturn]] static void Fail(int status, const std::string& line);
    // The same without ending the process (for an end the caller makes).
    static void Tell(const std::string& line);

    // Forks. The parent waits for the child's outcome and ends with it
    // (0 once the child serves, else the child's status and its line); a
    // stop signal the parent gets goes on to the child. Returns in the child.
    static void ForkAndWait();
    // The daemon serves: a waiting parent may end with 0.
    static void Serving();

private:
    static int s_ParentPipe;
};

// SIGTERM, SIGINT and SIGHUP are a normal stop at every moment, the start-up
// included; SIGUSR1 and SIGUSR2 are logged and ignored. All are blocked
// first thing and read from a descriptor, so a stop that comes before the
// main loop runs waits for the next point that looks at it instead of ending
// the process by the signal's default action.
class CStopSignal {
public:
    // Blocks the signals in the calling thread (threads made later
    // inherit it) and opens the descriptor they are read from. Without a
    // descriptor all are left deliverable and the answer says why:
    // the daemon must not go on to serve, as nothing would read a stop.
    static std::string Block();
    // Whether a stop came (sticky once it did); a notice read meanwhile is
    // logged and forgotten.
    static bool Requested();
    // Waits at most the seconds (or milliseconds) for a stop; true when one
    // came.
    static bool WaitFor(unsigned int seconds);
    static bool WaitForMillis(unsigned int milliseconds);
    // A source on the default context that quits the framework at a stop,
    // for the main loop; removed by RemoveWatch.
    static void Watch(CQXMFramework& framework);
    static void RemoveWatch();
    static int Descriptor() { return s_Descriptor; }

private:
    static gboolean OnSignal(gint fd, GIOCondition condition, gpointer data);
    static bool Drain();

    static int s_Descriptor;
    static bool s_Requested;
    static guint s_Watch;
};

#endif
