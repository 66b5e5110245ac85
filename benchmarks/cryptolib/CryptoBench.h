// Shared pieces of the crypto benchmarks: a context with plain malloc
// callbacks and the enabled module, and the naming that pairs a library
// benchmark with its OpenSSL counterpart ("<what>/library", "<what>/openssl").
#ifndef CORVANE_BENCHMARKS_CRYPTOLIB_CRYPTOBENCH_H
#define CORVANE_BENCHMARKS_CRYPTOLIB_CRYPTOBENCH_H

#include <wrx57/wrx57.h>

#include "BenchRatio.h"

// The module is initialized on first use and stays so for the run.
CryptoGlobalContext* BenchContext();

// The size every throughput benchmark works on.
const size_t kBenchBytes = 1 << 20;

#endif
