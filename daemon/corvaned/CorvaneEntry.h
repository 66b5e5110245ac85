#ifndef CORVANE_ENTRY_CORVANEENTRY_H
#define CORVANE_ENTRY_CORVANEENTRY_H

#include <glib.h>
#include <stddef.h>
#include <sys/types.h>

#include <string>

#include "vumo.h"

class CQXMDbusCaller;
class CQXMFramework;

// The low-disk marker, a fixed device path.
extern "C" const char* QXM_DAEMON_SUSPEND_INFO_PATH;

// The process shell of corvaned: guards, options, database check, the
// framework and the main loop, and the exit status.
class CCorvaneEntry {
public:
    // Returns 0 or ends the process with its status. A failure to start
    // ends with a non-zero status and one line on standard error.
    static int Run(int argc, char** argv);
    // A command line the daemon does not take.
    static constexpr int kExitUsage = 2;

    static void Daemonize();
    // Keeps the C library from moving large buffers into the heap: a
    // message's buffers (a chunk, an inflated body, an attachment) are
    // mapped for their life and returned when freed, so a sync's peak
    // memory is what it holds at once, not the heap they leave behind.
    static void ConfigureAllocator();
    // From this size on a buffer is mapped (the C library's own starting
    // threshold).
    static constexpr int kLargeBufferBytes = 128 * 1024;
    // A non-numeric or negative id, or one that cannot be taken, ends the
    // process with status 1: running as another user than asked is worse
    // than not running.
    static void SwitchUserId(const char* id);
    // Why the id cannot be switched to (not a number, negative, or no
    // account has it), or empty with the id in uid.
    static std::string UserIdProblem(const char* id, uid_t& uid);
    static void CheckWriteAccess();
    // Takes the pid file's lock; status 2 when another process holds it.
    // A daemon that starts makes the file anew (whatever else stood at its
    // name is removed) and writes its pid at once; the lock stays held
    // (through daemonizing) until the process ends, and a start that ends
    // before it serves removes the file.
    static void CheckSingleInstance(bool daemonStarts);
    // The calling process's pid into the pid file this start made.
    static void WritePidFile();
    // Reads a handed-over file (a file:// URI of a regular file) with the
    // caller's own rights, at most kMaxHandedOverBytes of it; false when it
    // is skipped, with the reason in failure when it could not be read.
    static bool ReadHandedOverFile(const char* uri, const CQXMDbusCaller& caller, std::string& text,
                                   std::string* failure = nullptr);

    // Who called the RPC being served, as the bus daemon tells it; false
    // with the reason when it cannot be told. Tests replace it.
    static bool (*s_ResolveRpcCaller)(CQXMDbusCaller& caller, std::string& reason);

    static constexpr size_t kMaxHandedOverBytes = 4096;

    // The low-disk test of the start-up wait; tests replace it.
    static bool (*s_IsLowDiskSpace)();
    // Seconds of each low-disk round and after a database error on
    // initialisation; tests shorten them.
    static unsigned int s_LowDiskWaitSeconds;
    static unsigned int s_InitErrorSleepSeconds;

    // Held for the process's whole life, so that what ends it (exit with a
    // status) leaves nothing unreachable.
    static CQXMFramework* s_Framework;

private:
    static bool ResolveRpcCallerOnTheBus(CQXMDbusCaller& caller, std::string& reason);

    static std::string DescribeInitialisationFailure();
    // At exit: the pid file goes unless the daemon served.
    static void RemovePidFileUnlessServed();

    static int s_PidFile;
    // Whether s_PidFile is the file this start made (else one whose lock
    // it only holds, or none).
    static bool s_PidFileMade;
};

// The command line as given; nothing acts on it while it is read.
struct CorvaneOptions {
    bool help = false;
    bool offline = false;
    bool stayAlive = false;
    bool startupSync = false;
    bool daemonize = false;
    const char* userId = nullptr;
    const char* schema = nullptr;
};
// False with the error when the command line is not one the daemon takes.
bool parse_options(int argc, char** argv, CorvaneOptions& options, std::string& error);
// "Usage: corvaned [options]" and the options, one a line.
const char* CorvaneUsage();

extern "C" {
gint ReceiveCommand(const gchar* interface, const gchar* method, GArray* arguments, gpointer data,
                    vumo_rpc_t* result);
void TimeChange(gpointer data);
}

#endif
