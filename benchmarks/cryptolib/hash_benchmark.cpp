// 1 MiB hashed with SHA-1, SHA-256 and MD5 through the library's streaming
// exports and through OpenSSL's EVP interface; the digests agree first.
#include "CryptoBench.h"

#include <wrx57/wrx57_hash.h>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstring>
#include <vector>

namespace {

// The three algorithms export the same begin, hash and end signatures, so one benchmark body
// serves them all through these pointers.
typedef CryptoStatus (*BeginFn)(uint32_t, uint32_t, CryptoAlgContext*, CryptoGlobalContext*);
typedef CryptoStatus (*HashFn)(CryptoAlgContext, uint32_t, const uint8_t*, CryptoGlobalContext*);
typedef CryptoStatus (*EndFn)(CryptoAlgContext*, uint8_t*, CryptoGlobalContext*);

// digestLen and peerName must describe the same algorithm as the three functions; a mismatch shows
// up as a failed agreement, and nothing is timed.
void LibraryHash(benchmark::State& state, BeginFn begin, HashFn hash, EndFn end, uint32_t digestLen,
                 const char* peerName)
{
    CryptoGlobalContext* ctx = BenchContext();
    const std::vector<uint8_t> data(kBenchBytes, 0x5A);
    // 64 bytes hold the longest digest registered below, SHA-256's 32.
    uint8_t digest[64], peerDigest[64];
    unsigned int peerLen = 0;
    CryptoAlgContext first = nullptr;
    begin(digestLen, 0, &first, ctx);
    hash(first, (uint32_t)data.size(), data.data(), ctx);
    EVP_MD* md = EVP_MD_fetch(nullptr, peerName, nullptr);
    // The order of the chain matters: end writes digest and EVP_Digest writes peerDigest and
    // peerLen before either is compared.
    const bool agree = end(&first, digest, ctx) == WRX57_OK
        && EVP_Digest(data.data(), data.size(), peerDigest, &peerLen, md, nullptr) == 1 && peerLen == digestLen
        && std::memcmp(digest, peerDigest, digestLen) == 0;
    // Freed ahead of the test, so the early return leaves no digest object behind.
    EVP_MD_free(md);
    if (!agree) {
        state.SkipWithError("digest differs from OpenSSL's");
        return;
    }
    for (auto _ : state) {
        // A context lasts for one message, so begin and end are timed along with the hashing.
        CryptoAlgContext hc = nullptr;
        begin(digestLen, 0, &hc, ctx);
        hash(hc, (uint32_t)data.size(), data.data(), ctx);
        if (end(&hc, digest, ctx) != WRX57_OK)
            state.SkipWithError("hash failed");
        // Makes the digest count as used, so the compiler cannot drop the work as dead.
        benchmark::DoNotOptimize(digest);
    }
    // Turns the time into a throughput: 100 iterations over 1 MiB count as 104857600 bytes.
    state.SetBytesProcessed(state.iterations() * (int64_t)data.size());
}

void OpenSslHash(benchmark::State& state, const char* name)
{
    // Fetched once outside the loop, which keeps the algorithm lookup out of the timing.
    EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
    const std::vector<uint8_t> data(kBenchBytes, 0x5A);
    uint8_t digest[64];
    unsigned int len = 0;
    for (auto _ : state) {
        if (EVP_Digest(data.data(), data.size(), digest, &len, md, nullptr) != 1)
            state.SkipWithError("hash failed");
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(state.iterations() * (int64_t)data.size());
    EVP_MD_free(md);
}

// Registers everything before main runs. The numbers are digest lengths in bytes: 20, 32 and 16.
const bool registered = [] {
    benchmark::RegisterBenchmark("SHA1/library", LibraryHash, wrx57_SHA1Begin, wrx57_SHA1Hash, wrx57_SHA1End, 20, "SHA1");
    benchmark::RegisterBenchmark("SHA1/openssl", OpenSslHash, "SHA1");
    benchmark::RegisterBenchmark("SHA256/library", LibraryHash, wrx57_SHA256Begin, wrx57_SHA256Hash,
                                 wrx57_SHA256End, 32, "SHA256");
    benchmark::RegisterBenchmark("SHA256/openssl", OpenSslHash, "SHA256");
    benchmark::RegisterBenchmark("MD5/library", LibraryHash, wrx57_MD5Begin, wrx57_MD5Hash, wrx57_MD5End, 16, "MD5");
    benchmark::RegisterBenchmark("MD5/openssl", OpenSslHash, "MD5");
    return true;
}();

}  // namespace
