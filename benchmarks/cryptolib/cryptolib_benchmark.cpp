// Runs the crypto benchmarks and prints, for every pair, the library's
// throughput as a ratio to OpenSSL's. OpenSSL runs its baseline code
// (OPENSSL_ia32cap=0: no SHA, AES-NI or vector units), since the device has
// none of them; the variable must be set before libcrypto starts, so the
// driver sets it and starts itself again.
#include "CryptoBench.h"

#include <wrx57/wrx57_context.h>

#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <map>
#include <string>

namespace {

void* Alloc(size_t size, void*, CryptoGlobalContext*)
{
    return malloc(size);
}
void Free(void* p, void*, CryptoGlobalContext*)
{
    free(p);
}
int Compare(const void* a, const void* b, size_t n, void*)
{
    return memcmp(a, b, n);
}
void Copy(void* d, const void* s, size_t n, void*)
{
    memcpy(d, s, n);
}
void Fill(void* d, int v, size_t n, void*)
{
    memset(d, v, n);
}
uint32_t Time(void*, uint32_t, uint32_t, CryptoGlobalContext*)
{
    return 0;
}

// Collects bytes per second of every run beside the usual console output.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            auto it = run.counters.find("bytes_per_second");
            if (it != run.counters.end())
                rates_[run.benchmark_name()] = it->second;
        }
    }

    void PrintRatios() const
    {
        printf("\nLibrary throughput as a ratio to OpenSSL's baseline code (1.0 = as fast):\n");
        for (const auto& entry : rates_) {
            const std::string& name = entry.first;
            const size_t slash = name.find("/library");
            if (slash == std::string::npos)
                continue;
            auto peer = rates_.find(name.substr(0, slash) + "/openssl" + name.substr(slash + 8));
            if (peer == rates_.end() || peer->second == 0)
                continue;
            printf("  %-24s %7.1f MiB/s vs %7.1f MiB/s: %.2f (OpenSSL is %.2fx)\n",
                   name.substr(0, slash).c_str(), entry.second / 1048576.0, peer->second / 1048576.0,
                   entry.second / peer->second, peer->second / entry.second);
        }
    }

private:
    std::map<std::string, double> rates_;
};

}  // namespace

CryptoGlobalContext* BenchContext()
{
    static CryptoGlobalContext* ctx = [] {
        CryptoGlobalContext* c = nullptr;
        if (CryptoContextCreate(Alloc, Free, Copy, Compare, Fill, Time, nullptr, &c) != WRX57_OK
            || wrx57_FIPS140Initialize(c) != WRX57_OK) {
            fprintf(stderr, "cannot set up the crypto library\n");
            exit(1);
        }
        return c;
    }();
    return ctx;
}

int main(int argc, char** argv)
{
    if (getenv("OPENSSL_ia32cap") == nullptr) {
        setenv("OPENSSL_ia32cap", "0", 1);
        execv("/proc/self/exe", argv);
        perror("execv");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}
