// The one convention of every benchmark driver: the library and its peer
// (OpenSSL with its CPU extensions off, or zlib) run by turns, the best pass
// of each is kept, so a slow stretch of a shared machine falls on both
// alike, and each line ends with the library's throughput over the peer's
// ("ratio", above 1: the library is faster). Outputs are compared with the
// peer's before anything is timed.
#ifndef CORVANE_BENCHMARKS_SUPPORT_BENCHRATIO_H
#define CORVANE_BENCHMARKS_SUPPORT_BENCHRATIO_H

#include <functional>

// The best pass of each side, in seconds.
struct BenchBest {
    double ours;
    double theirs;
};

// `passes` timings of each, by turns.
BenchBest BenchByTurns(int passes, const std::function<void()>& ours,
                       const std::function<void()>& theirs);

// One line: the time of one operation of each side (a pass holds
// `opsPerPass`) and the throughput ratio.
void BenchPrintRatio(const char* name, const BenchBest& best, int opsPerPass,
                     const char* peer = "OpenSSL");

// BenchByTurns and BenchPrintRatio together.
void BenchCompare(const char* name, int passes, int opsPerPass,
                  const std::function<void()>& ours, const std::function<void()>& theirs,
                  const char* peer = "OpenSSL");

// Ends the run with a message on a failed setup or a disagreement with the
// peer.
void BenchCheck(bool ok, const char* what);

// OpenSSL reads its capability mask once, when it is loaded: the driver runs
// again with OPENSSL_ia32cap=0 in its environment (the device has no SHA,
// AES-NI or vector units). Returns only in the restarted run.
void BenchUseBaselineOpenSsl(char** argv);

// Google Benchmark drivers: registered pairs are named "<what>/library" and
// "<what>/<peer suffix>" and registered by turns; the whole set runs
// `passes` times, each pair keeps the best bytes per second of each side, and
// the ratios are printed at the end. Returns the process exit status.
int BenchRunThroughputPairs(int argc, char** argv, const char* peerSuffix, const char* peer,
                            int passes = 5);

#endif
