/*
 * Times two implementations against each other and prints their speed ratio, by two routes. One
 * calls a pair of closures alternately, keeps the shortest time of each and divides the times. The
 * other lets Google Benchmark run its registered set several times through one reporter, which
 * keeps the highest rate under each benchmark name and pairs the names at the end. Both routes
 * print through the same line format, and a driver that needs the baseline OpenSSL must restart
 * itself before it measures anything.
 */
#include "BenchRatio.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

double Seconds(const std::function<void()>& op)
{
    const auto start = std::chrono::steady_clock::now();
    op();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void PrintLine(const char* name, double ours, double theirs, const char* unit, const char* peer,
               double ratio)
{
    std::printf("%-48s library %10.2f %-5s %-7s %10.2f %-5s ratio %.2f\n", name, ours, unit, peer,
                theirs, unit, ratio);
}

// Keeps the best bytes per second of every run over the passes.
class BestRateReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred)
                failed_ = true;
            auto it = run.counters.find("bytes_per_second");
            if (it == run.counters.end())
                continue;
            // A name seen for the first time starts at 0, so its first rate is kept; later passes
            // can only raise it.
            double& best = rates_[run.benchmark_name()];
            best = std::max(best, static_cast<double>(it->second));
        }
    }

    bool Failed() const { return failed_; }

    void PrintRatios(const char* peerSuffix, const char* peer) const
    {
        std::printf("\nBest of the passes, MiB/s; ratio = library / %s (above 1: faster)\n", peer);
        const std::string library = "/library";
        for (const auto& entry : rates_) {
            const std::string& name = entry.first;
            const size_t at = name.find(library);
            if (at == std::string::npos)
                continue;
            const std::string what = name.substr(0, at);
            // The peer's name is the library's with the middle part swapped: with suffix "peer",
            // "x/library/64" looks up "x/peer/64" and prints as "x". Entries without a partner are
            // skipped.
            auto other = rates_.find(what + "/" + peerSuffix + name.substr(at + library.size()));
            if (other == rates_.end() || other->second == 0)
                continue;
            PrintLine(what.c_str(), entry.second / 1048576.0, other->second / 1048576.0, "MiB/s",
                      peer, entry.second / other->second);
        }
    }

private:
    std::map<std::string, double> rates_;
    bool failed_ = false;
};

}  // namespace

BenchBest BenchByTurns(int passes, const std::function<void()>& ours,
                       const std::function<void()>& theirs)
{
    // The start value is longer than any real pass, so the first timing replaces it.
    BenchBest best = {1e9, 1e9};
    for (int i = 0; i < passes; ++i) {
        best.ours = std::min(best.ours, Seconds(ours));
        best.theirs = std::min(best.theirs, Seconds(theirs));
    }
    return best;
}

void BenchPrintRatio(const char* name, const BenchBest& best, int opsPerPass, const char* peer)
{
    const double ours = best.ours / opsPerPass, theirs = best.theirs / opsPerPass;
    // Microseconds are used only if both sides are under a millisecond, so the two columns share
    // one unit.
    const bool micro = theirs < 1e-3 && ours < 1e-3;
    const double scale = micro ? 1e6 : 1e3;
    // Times divide the other way round from rates: 2 ms for the peer against 1 ms for the library
    // gives 2.00.
    PrintLine(name, ours * scale, theirs * scale, micro ? "us" : "ms", peer, theirs / ours);
}

void BenchCompare(const char* name, int passes, int opsPerPass, const std::function<void()>& ours,
                  const std::function<void()>& theirs, const char* peer)
{
    BenchPrintRatio(name, BenchByTurns(passes, ours, theirs), opsPerPass, peer);
    std::fflush(stdout);
}

void BenchCheck(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "benchmark: %s failed\n", what);
        std::exit(1);
    }
}

void BenchUseBaselineOpenSsl(char** argv)
{
    // The variable marks the restarted run and prevents an endless loop; a value already set by
    // the user is kept, without a restart.
    if (std::getenv("OPENSSL_ia32cap") == nullptr) {
        setenv("OPENSSL_ia32cap", "0", 1);
        execv("/proc/self/exe", argv);
        // Reached only when execv fails, as a successful call doesn't return.
        std::perror("benchmark: restart with OPENSSL_ia32cap=0");
        std::exit(1);
    }
    std::printf("OPENSSL_ia32cap=%s\n", std::getenv("OPENSSL_ia32cap"));
}

int BenchRunThroughputPairs(int argc, char** argv, const char* peerSuffix, const char* peer,
                            int passes)
{
    benchmark::Initialize(&argc, argv);
    // One reporter serves all passes, since it holds the best rates between them.
    BestRateReporter reporter;
    for (int i = 0; i < passes; ++i)
        benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios(peerSuffix, peer);
    benchmark::Shutdown();
    return reporter.Failed() ? 1 : 0;
}
