// A burst of method calls at the daemon's D-Bus service, every caller with
// as many calls in flight as the bus lets one connection have: calls
// answered per second, from the first call sent to the last answer taken,
// the best of a few rounds. The service and its callers share one main loop
// in this process, against a private dbus-daemon, as in the bus tests.
//
//     bus_burst_benchmark [CALLERS [CALLS_PER_CALLER [ROUNDS]]]
//                                  (default 10, 100, 5)
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <memory>
#include <string>
#include <vector>

#include "BusBenchSupport.h"
#include "DbusTestSupport.h"
#include "QXMDbus.h"
#include "QXMWorkTimer.h"

namespace {

class IdleWorkTimer : public CQXMWorkTimer {
public:
    void AddPendingWorkTimer(unsigned int) override {}
    CSettingsInterface* GetServerSettings() override { return nullptr; }
    CSettingsInterface* GetSystemSettings() override { return nullptr; }
};

// One round: every call sent, then every answer taken; the seconds it
// took, or a negative number when an answer was missing or wrong.
double Round(std::vector<std::unique_ptr<LoopCaller>>& callers, int callsPerCaller)
{
    std::vector<DBusPendingCall*> pending;
    double start = Now();
    for (auto& caller : callers)
        for (int i = 0; i < callsPerCaller; ++i)
            pending.push_back(caller->Start(dbus_message_new_method_call(
                "com.velmar.email.CV", "/com/velmar/email/CV", DBUS_INTERFACE_INTROSPECTABLE, "Introspect")));
    // The loop blocks for its next event rather than polling, so no pause of
    // the waiting side counts against the service; a call's own reply
    // time-out ends the wait should an answer never come.
    size_t answered = 0;
    for (DBusPendingCall* call : pending) {
        if (call == nullptr)
            continue;
        while (!dbus_pending_call_get_completed(call))
            g_main_context_iteration(nullptr, TRUE);
        answered += LoopCaller::Finish(call).rfind("reply s <!DOCTYPE", 0) == 0 ? 1 : 0;
    }
    double seconds = Now() - start;
    return answered == pending.size() ? seconds : -1;
}

}  // namespace

int main(int argc, char** argv)
{
    const int callerCount = argc > 1 ? atoi(argv[1]) : 10;
    const int callsPerCaller = argc > 2 ? atoi(argv[2]) : 100;
    const int rounds = argc > 3 ? atoi(argv[3]) : 5;
    if (callerCount <= 0 || callsPerCaller <= 0 || callsPerCaller > 128 || rounds <= 0) {
        fprintf(stderr, "usage: %s [CALLERS [CALLS_PER_CALLER (1..128) [ROUNDS]]]\n", argv[0]);
        return 2;
    }

    const char* tmp = getenv("TMPDIR");
    std::string root = std::string(tmp && *tmp ? tmp : "/tmp") + "/corvane-bench-XXXXXX";
    if (mkdtemp(&root[0]) == nullptr) {
        perror("mkdtemp");
        return 1;
    }
    setenv("CORVANED_ROOT", root.c_str(), 1);
    g_log_set_default_handler(QuietLog, nullptr);

    int status = 0;
    {
        PlatformBus bus;
        if (!bus.Start()) {
            fprintf(stderr, "the private bus did not start\n");
            status = 1;
        } else {
            IdleWorkTimer workTimer;
            CQXMDbus service(&workTimer, nullptr, nullptr, nullptr);
            std::vector<std::unique_ptr<LoopCaller>> callers;
            for (int c = 0; c < callerCount; ++c)
                callers.emplace_back(new LoopCaller());
            if (service.InitDbus() != 0) {
                fprintf(stderr, "the service did not start\n");
                status = 1;
            }
            double best = 0;
            for (int r = 0; r < rounds && status == 0; ++r) {
                double seconds = Round(callers, callsPerCaller);
                if (seconds < 0) {
                    fprintf(stderr, "round %d: a call went unanswered\n", r + 1);
                    status = 1;
                } else if (best == 0 || seconds < best) {
                    best = seconds;
                }
            }
            if (status == 0) {
                const int calls = callerCount * callsPerCaller;
                printf("bus burst: %d callers x %d calls in flight, best of %d rounds: %.3f s, %.0f calls/s\n",
                       callerCount, callsPerCaller, rounds, best, calls / best);
            }
        }
        bus.Stop();
    }
    nftw(root.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
    return status;
}
