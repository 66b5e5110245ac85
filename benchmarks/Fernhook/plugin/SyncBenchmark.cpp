// A whole inbox synced from the gateway simulator into the mail store (a
// first, all-touch sync), then the same inbox sent back in a slow sync:
// messages per second both ways, the engine process's disk syncs (fsync,
// fdatasync and syncfs calls, its own and SQLite's) per 1,000 messages, its
// heap's peak (the allocator's bytes in use, sampled after each command the
// engine takes) against the heap before the syncs, and its peak resident
// size (the simulator runs in a process of its own) against the device's
// budget.
//
//     sync_benchmark [--download-only] [MESSAGES [MAILBOX]]
//         (default 10000; a MAILBOX file, with its files folder, is synced
//         instead of a generated one; --download-only leaves out the slow
//         sync, as for the heap of a large folder's download)
#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "CDbAdmin.h"
#include "CFhSyncEngine.h"
#include "CFhLogger.h"
#include "CLtConn.h"
#include "CLtStmt.h"
#include "DevicePath.h"
#include "FhMailStore.h"
#include "SyncServerPipe.h"

namespace {

const long kBudgetKiB = 32 * 1024;

long syncCalls = 0;

}  // namespace

// Counted here, in front of the C library, for every caller in the process:
// the mail store, the replacement files and SQLite alike.
extern "C" int fsync(int fd)
{
    ++syncCalls;
    return static_cast<int>(syscall(SYS_fsync, fd));
}

extern "C" int fdatasync(int fd)
{
    ++syncCalls;
    return static_cast<int>(syscall(SYS_fdatasync, fd));
}

extern "C" int syncfs(int fd)
{
    ++syncCalls;
    return static_cast<int>(syscall(SYS_syncfs, fd));
}

namespace {

double PerThousand(long count, int messages)
{
    return messages > 0 ? count * 1000.0 / messages : 0;
}

double Now()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec + now.tv_nsec / 1e9;
}

// Bytes the allocator has handed out and not had back, mapped blocks
// included.
size_t HeapBytes()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

size_t heapPeak = 0;

void SampleHeap()
{
    const size_t now = HeapBytes();
    if (now > heapPeak)
        heapPeak = now;
}

long PeakKiB()
{
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

bool Run(const std::string& command)
{
    return system(command.c_str()) == 0;
}

// One client sync to its end; the commands sent.
int Sync(CFhSyncEngine& engine, const std::string& mailbox, const std::string& log)
{
    SyncServerPipe server;
    if (!server.Start(mailbox, "", log, 7200))
        return -1;
    int sent = 0;
    std::unique_ptr<FHCommand> command = engine.StartClientInitSync("");
    while (command) {
        if (!server.Send(*command))
            break;
        ++sent;
        std::unique_ptr<FHCommand> in = server.Receive(600000);
        if (!in)
            break;
        std::unique_ptr<FHCommand> response;
        engine.Receive(*in, response);
        SampleHeap();
        command = std::move(response);
    }
    server.Finish();
    return sent;
}

std::string Count(fhms_ifobj* store, const char* sql)
{
    CLtStmt statement(fhms_db(store), sql);
    return statement.Step() ? statement.ColumnString(0) : "?";
}

}  // namespace

int main(int argc, char** argv)
{
    const bool downloadOnly = argc > 1 && strcmp(argv[1], "--download-only") == 0;
    if (downloadOnly) {
        --argc;
        ++argv;
    }
    const int messages = argc > 1 ? atoi(argv[1]) : 10000;
    if (getenv("CORVANED_ROOT") == nullptr) {
        char root[] = "/tmp/corvane-bench-XXXXXX";
        if (mkdtemp(root) == nullptr)
            return 1;
        setenv("CORVANED_ROOT", root, 1);
    }
    const std::string home = DevicePath("/home/user/.corvaned");
    const std::string db = home + "/kplex_mailstore.db";
    const std::string mailbox = home + "/mailbox.json";
    const std::string log = home + "/sim-log.json";
    CDbAdmin::CreateDirectories();
    CDbAdmin::EnsureDirectory(DevicePath("/var/tmp").c_str());
    CDbAdmin::CreateDatabase(db.c_str(), CORVANE_EMAIL2_SQL);

    const std::string python = std::string(CORVANE_PYTHON) + " " CORVANE_BENCH_MAILBOX " ";
    if (argc > 2) {
        const std::string source = argv[2];
        const std::string files = source.substr(0, source.find_last_of('/') + 1) + "files";
        if (!Run("cp '" + source + "' '" + mailbox + "'") ||
            (access(files.c_str(), F_OK) == 0 && !Run("cp -r '" + files + "' '" + home + "/'")))
            return 1;
    } else {
        fprintf(stderr, "generating %d messages...\n", messages);
        if (!Run(python + "'" + mailbox + "' " + std::to_string(messages)))
            return 1;
    }

    CFhLogger::SetLogLevel(1);
    long startKiB = PeakKiB();
    CLtConn connection(db);
    std::unique_ptr<fhms_ifobj> store(fhms_open_db(db.c_str()));
    if (!store)
        return 1;
    // As the daemon does at its start: once swept, new items need not clear
    // their names first.
    fhms_remove_orphan_files(store.get());
    {
        CLtStmt folders(fhms_db(store.get()), "insert into FOLDERS(ID, NAME, FTYPE) values (1, 'Inbox', 6), "
                                              "(2, 'Outbox', 6), (5, 'Sent Items', 6), (6, 'Deleted Items', 6)");
        folders.Step();
        CLtStmt active(fhms_db(store.get()), "insert into FOLDERSETTINGS(FOLDER, SKEY, VALUE) values "
                                             "(5, 'Active', '1'), (6, 'Active', '1')");
        active.Step();
    }
    startKiB = PeakKiB();
    const size_t startHeap = HeapBytes();
    heapPeak = startHeap;

    double down = 0, up = 0;
    long downSyncs = 0, upSyncs = 0;
    int items = 0;
    {
        CFhSyncEngine engine(store.get());
        double start = Now();
        const long syncsBefore = syncCalls;
        const int sent = Sync(engine, mailbox, log);
        downSyncs = syncCalls - syncsBefore;
        down = Now() - start;
        items = atoi(Count(store.get(), "select count(*) from MAILFIELDS").c_str());
        fprintf(stderr, "download: %d commands, %d items\n", sent, items);
    }
    if (!downloadOnly && !Run(python + "slow '" + mailbox + "'"))
        return 1;
    if (!downloadOnly) {
        CFhSyncEngine engine(store.get());
        double start = Now();
        const long syncsBefore = syncCalls;
        const int sent = Sync(engine, mailbox, log);
        upSyncs = syncCalls - syncsBefore;
        up = Now() - start;
        fprintf(stderr, "upload: %d commands, %s items sent\n", sent,
                Count(store.get(), "select count(*) from MAILFIELDS").c_str());
    }
    const long peak = PeakKiB();
    printf("messages            %d\n", items);
    printf("download            %.1f messages/s (%.1f s)\n", items / down, down);
    if (!downloadOnly)
        printf("upload (slow sync)  %.1f messages/s (%.1f s)\n", items / up, up);
    printf("disk syncs down     %ld (%.0f per 1,000 messages)\n", downSyncs, PerThousand(downSyncs, items));
    if (!downloadOnly)
        printf("disk syncs up       %ld (%.0f per 1,000 messages)\n", upSyncs, PerThousand(upSyncs, items));
    printf("heap peak           %zu KiB (%zu KiB before the syncs)\n", heapPeak / 1024, startHeap / 1024);
    printf("peak RSS            %ld KiB (%ld KiB before the syncs), budget %ld KiB: %s\n", peak, startKiB,
           kBudgetKiB, peak <= kBudgetKiB ? "within" : "MISSED");
    return 0;
}
