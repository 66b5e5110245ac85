// The pending-work pump on a real GLib main loop: its intervals, one sync
// request per turn, and a running sync that waits on a silent socket
// without spinning.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <glib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Connection.h"
#include "PlatformTransport.h"
#include "QXMFramework.h"
#include "QXMGlibMainLoop.h"
#include "TestDeadline.h"
#include "ThreadPool.h"

namespace {

// Records the syncs it is asked to run.
class RecordingFramework : public CQXMFramework {
public:
    DSRESULT PerformSync(uint32_t flags, const char*) override
    {
        m_Syncs.push_back(flags);
        return 0;
    }
    // Asked at the end of every turn that has nothing else to keep it going.
    // The interval is the one the timer that fired this turn was armed
    // with: turns counted by it, never by a clock, tell a pump that waits
    // from one that turns again at once.
    bool IsSyncing() override
    {
        m_TurnIntervals.push_back(GetPendingWorkInterval());
        return m_Syncing;
    }
    size_t Turns() const { return m_TurnIntervals.size(); }

    std::vector<uint32_t> m_Syncs;
    bool m_Syncing = false;
    std::vector<guint> m_TurnIntervals;
};

// The framework on the stack would be deleted twice: it is counted.
struct FrameworkHolder {
    FrameworkHolder() : m_Framework(new RecordingFramework())
    {
        m_Framework->IncrementReferenceCount();
        m_Framework->SetMainLoop(m_Loop.Create());
    }
    ~FrameworkHolder()
    {
        m_Framework->SetMainLoop(nullptr);
        ReleaseReference(m_Framework);
    }
    RecordingFramework* operator->() { return m_Framework; }

    CQXMGlibMainLoop m_Loop;
    RecordingFramework* m_Framework;
};

struct Until {
    std::function<bool()> m_Done;
    GMainLoop* m_Loop;
    gint64 m_End;
    bool m_Met;
};

gboolean CheckUntil(gpointer data)
{
    Until* until = static_cast<Until*>(data);
    if (until->m_Done())
        until->m_Met = true;
    else if (g_get_monotonic_time() < until->m_End)
        return TRUE;
    g_main_loop_quit(until->m_Loop);
    return FALSE;
}

// Runs the loop itself (so a spinning source spins freely) until the
// condition holds or the time runs out.
bool RunUntil(GMainLoop* loop, std::function<bool()> done, int timeoutMs)
{
    Until until{done, loop, g_get_monotonic_time() + static_cast<gint64>(timeoutMs) * 1000, false};
    if (done())
        return true;
    g_timeout_add(5, &CheckUntil, &until);
    g_main_loop_run(loop);
    return until.m_Met;
}

}  // namespace

TEST(QXMFrameworkPump, IdleFirstTurnRemovesTheStartTimer)
{
    FrameworkHolder fw;
    fw->AddPendingWorkTimer(CQXMFramework::kIdleTurnMillis);
    EXPECT_EQ(fw->GetPendingWorkInterval(), 300u);
    ASSERT_TRUE(RunUntil(fw.m_Loop.GetLoop(), [&] { return !fw->IsPendingWorkTimerArmed(); }, kOutcomeDeadlineMs));
    // The one turn came from the start timer, after its interval.
    EXPECT_EQ(fw->m_TurnIntervals, (std::vector<guint>{CQXMFramework::kIdleTurnMillis}));
}

TEST(QXMFrameworkPump, ZeroArmingDoesNotShortenAnArmedTimer)
{
    FrameworkHolder fw;
    fw->AddPendingWorkTimer(300);
    fw->AddPendingWorkTimer(0);
    EXPECT_EQ(fw->GetPendingWorkInterval(), 300u);
}

TEST(QXMFrameworkPump, QueuedSyncsRunOnePerTurnInOrderAtOnce)
{
    FrameworkHolder fw;
    fw->AddSync(true, 2, nullptr);
    fw->AddSync(false, 0x100, "Inbox");
    EXPECT_EQ(fw->GetPendingWorkInterval(), 0u);

    // One turn by hand starts exactly one.
    fw->DoPendingWork();
    ASSERT_EQ(fw->m_Syncs, (std::vector<uint32_t>{2}));

    // The request still queued keeps the timer and is started without an
    // outside event, well before an idle interval.
    ASSERT_TRUE(RunUntil(fw.m_Loop.GetLoop(), [&] { return fw->m_Syncs.size() == 2; }, kOutcomeDeadlineMs));
    EXPECT_EQ(fw->m_Syncs, (std::vector<uint32_t>{2, 0x100}));
    ASSERT_TRUE(RunUntil(fw.m_Loop.GetLoop(), [&] { return !fw->IsPendingWorkTimerArmed(); }, kOutcomeDeadlineMs));
    EXPECT_EQ(fw->m_Syncs.size(), 2u);
}

// A stop that came during a turn (a bus call, a worker) is taken before the
// next unit of work: no queued sync starts and the timer goes.
TEST(QXMFrameworkPump, AStopComesBeforeTheNextQueuedSync)
{
    FrameworkHolder fw;
    fw->AddSync(true, 2, nullptr);
    fw->Quit();
    EXPECT_FALSE(fw->DoPendingWork());
    EXPECT_TRUE(fw->m_Syncs.empty());
}

TEST(QXMFrameworkPump, RunWithoutLoopReturnsAtOnce)
{
    FrameworkHolder fw;
    CQXMGlibMainLoop none;
    EXPECT_EQ(none.Run(*fw.m_Framework), 0);
    EXPECT_FALSE(fw->IsPendingWorkTimerArmed());
}

TEST(QXMFrameworkPump, QuitBeforeRunIsRemembered)
{
    FrameworkHolder fw;
    fw->Quit();
    EXPECT_TRUE(fw->IsQuitRequested());
}

namespace {

// A connection over a connected socket: it only tells its observers.
class SocketConnection : public CConnection {
public:
    DSRESULT Connect(CConnectionSettings&) override { return 0; }
    DSRESULT Disconnect() override { return 0; }
    using CConnection::Write;
    DSRESULT Write(CConnectionSettings&, const unsigned char*, uint32_t) override { return 0; }
    DSRESULT Read(CConnectionSettings&, unsigned char*, uint32_t) override { return 0; }
};

// The sync's worker: flagged when its connection has data, reads it and
// ends the sync.
class ReadingWorker : public CQXMThreadWorker {
public:
    explicit ReadingWorker(int fd) : m_Fd(fd) {}
    void Update(CObservable*, unsigned long state, observer_identity, unsigned long) override
    {
        if (state == CONNECTION_DATAAVAILABLE)
            m_Flag = 1;
    }
    void DoWork(uint8_t* flag) override
    {
        *flag = 0;
        char byte = 0;
        if (recv(m_Fd, &byte, 1, MSG_DONTWAIT) == 1)
            m_Received = byte;
    }

    int m_Fd;
    uint8_t m_Flag = 0;
    char m_Received = 0;
};

}  // namespace

// While a sync waits on a server that says nothing, the loop sleeps between
// idle turns and socket watches; the server's answer wakes it at once.
TEST(QXMFrameworkPump, RunningSyncWaitingOnSilentServerStaysIdle)
{
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    socklen_t length = sizeof address;
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    int server = accept(listener, nullptr, nullptr);
    ASSERT_GE(server, 0);

    const int savedPoll = CPlatformTransport::m_PollMilliseconds;
    CPlatformTransport::m_PollMilliseconds = 0;   // a spinning pump would show
    {
        // The framework's runtime starts the transport and stops it again.
        FrameworkHolder fw;
        CPlatformTransportObservation::AddObserver(fw.m_Framework);

        CRefPtr<SocketConnection> connection(new SocketConnection());
        CRefPtr<ReadingWorker> worker(new ReadingWorker(client));
        connection->AddStateObserver(worker.Get(), CONNECTION_DATAAVAILABLE);
        ASSERT_NE(CQXMProcess::GetThreadPool(), nullptr);
        CQXMProcess::GetThreadPool()->QueueWork(worker.Get(), &worker->m_Flag, 1);
        CPlatformTransport::AddConnection(client, connection.Get());
        CPlatformTransportObservation::AddInputConnection(client);

        fw->m_Syncing = true;
        fw->AddSync(true, 2, nullptr);
        // The turn that starts the sync and the one after it, which finds
        // the work done, come at once; each turn after those was fired by
        // the timer armed with the idle interval. A pump that turned again
        // at once (a timer of 0, or a wake from the silent socket) shows
        // turns of interval 0, however fast the machine.
        const size_t kStartTurns = 2;
        const size_t kIdleTurns = 4;
        const guint idle = CQXMFramework::kIdleTurnMillis;
        ASSERT_TRUE(RunUntil(fw.m_Loop.GetLoop(), [&] { return fw->Turns() >= kStartTurns + kIdleTurns; },
                             kOutcomeDeadlineMs));
        const std::vector<guint> waited(fw->m_TurnIntervals.begin() + kStartTurns, fw->m_TurnIntervals.end());
        EXPECT_EQ(waited, std::vector<guint>(waited.size(), idle));
        EXPECT_EQ(worker->m_Received, 0);
        EXPECT_TRUE(fw->IsPendingWorkTimerArmed());
        EXPECT_EQ(fw->GetPendingWorkInterval(), idle);

        ASSERT_EQ(write(server, "A", 1), 1);
        ASSERT_TRUE(RunUntil(fw.m_Loop.GetLoop(), [&] { return worker->m_Received == 'A'; }, kOutcomeDeadlineMs));

        fw->m_Syncing = false;
        ASSERT_TRUE(RunUntil(fw.m_Loop.GetLoop(), [&] { return !fw->IsPendingWorkTimerArmed(); }, kOutcomeDeadlineMs));

        CPlatformTransportObservation::RemoveInputConnection(client);
        CPlatformTransport::RemoveConnection(client);
        CQXMProcess::GetThreadPool()->RemoveWork(worker.Get());
        connection->RemoveStateObserver(worker.Get());
        CPlatformTransportObservation::RemoveObserver(fw.m_Framework);
    }
    CPlatformTransport::m_PollMilliseconds = savedPoll;
    close(server);
    close(client);
    close(listener);
}

// A turn of the pump with an open socket that has nothing to read does not
// wait on it: the socket's watch wakes the loop when something comes. The
// poll is let wait without end here, and a helper writes to the socket only
// once the hang-only deadline has passed, so a turn that waited on the
// socket would be held until then and be seen.
TEST(QXMFrameworkPump, ATurnDoesNotWaitOnAnIdleSocket)
{
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    const int savedPoll = CPlatformTransport::m_PollMilliseconds;
    CPlatformTransport::m_PollMilliseconds = -1;
    std::atomic<bool> finished{false};
    std::atomic<bool> woken{false};
    std::thread waker([&] {
        const gint64 end = g_get_monotonic_time() + static_cast<gint64>(kOutcomeDeadlineMs) * 1000;
        while (!finished && g_get_monotonic_time() < end)
            g_usleep(10000);
        if (!finished) {
            woken = true;
            EXPECT_EQ(write(pair[1], "x", 1), 1);
        }
    });
    {
        FrameworkHolder fw;
        CRefPtr<SocketConnection> connection(new SocketConnection());
        CPlatformTransport::AddConnection(pair[0], connection.Get());
        fw->AddSync(true, 2, nullptr);
        EXPECT_TRUE(RunUntil(fw.m_Loop.GetLoop(), [&] { return fw->m_Syncs.size() == 1; }, kOutcomeDeadlineMs));
        CPlatformTransport::RemoveConnection(pair[0]);
    }
    finished = true;
    waker.join();
    EXPECT_FALSE(woken);
    CPlatformTransport::m_PollMilliseconds = savedPoll;
    close(pair[0]);
    close(pair[1]);
}
