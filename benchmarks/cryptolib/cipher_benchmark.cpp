// 1 MiB through AES-128-CBC and AES-256-CBC encryption and HMAC-SHA-256,
// through the library's streaming exports and through OpenSSL's EVP
// interface; the results agree first.
#include "CipherBench.h"

#include <wrx57/wrx57_aes.h>
#include <wrx57/wrx57_hmac.h>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>
#include <vector>

namespace {

// The 32-byte key buffer serves both sizes: with keyBits 128 only its first 16 bytes are used. Any
// value other than 128 selects AES-256 as the peer, so callers pass 128 or 256.
void LibraryAesCbc(benchmark::State& state, uint32_t keyBits)
{
    CryptoGlobalContext* ctx = BenchContext();
    const std::vector<uint8_t> key(32, 0x42), iv(16, 0x24);
    CryptoParams params = nullptr;
    CryptoKey k = nullptr;
    if (wrx57_AESParamsCreate(2, 128, nullptr, 0, &params, ctx) != WRX57_OK
        || wrx57_AESEncryptKeySet(params, keyBits, key.data(), &k, ctx) != WRX57_OK) {
        state.SkipWithError("setup failed");
        return;
    }
    // The braces fill BenchStreamCipher by position: begin, encrypt, end.
    BenchLibraryEncrypt(state, {wrx57_AESBegin, wrx57_AESEncrypt, wrx57_AESEnd}, params, k, iv, ctx,
                        keyBits == 128 ? EVP_aes_128_cbc() : EVP_aes_256_cbc(), key);
    // The key goes first, because destroying it still takes the parameters.
    wrx57_AESKeyDestroy(params, &k, ctx);
    wrx57_AESParamsDestroy(&params, ctx);
}

// Uses the same key and IV bytes as the library case, so both sides do equal work; the comparison
// of results happens only over there.
void OpenSslAesCbc(benchmark::State& state, uint32_t keyBits)
{
    const std::vector<uint8_t> key(32, 0x42), iv(16, 0x24);
    BenchOpenSslEncrypt(state, keyBits == 128 ? EVP_aes_128_cbc() : EVP_aes_256_cbc(), key, iv);
}

void LibraryHmacSha256(benchmark::State& state)
{
    CryptoGlobalContext* ctx = BenchContext();
    const std::vector<uint8_t> key(32, 0x42), data(kBenchBytes, 0x5A);
    uint8_t tag[32], peerTag[32];
    unsigned int peerLen = 0;
    // The order of the tests matters: memcmp is reached only after both calls have succeeded and
    // filled their tags, so it never reads an unset buffer.
    if (wrx57_HMACSHA256Msg(32, key.data(), 0, (uint32_t)data.size(), data.data(), 32, tag, ctx) != WRX57_OK
        || HMAC(EVP_sha256(), key.data(), 32, data.data(), data.size(), peerTag, &peerLen) == nullptr
        || std::memcmp(tag, peerTag, 32) != 0) {
        state.SkipWithError("tag differs from OpenSSL's");
        return;
    }
    for (auto _ : state) {
        // A one-shot call, so handling the key is part of each timed iteration, as it is in the
        // OpenSSL counterpart.
        if (wrx57_HMACSHA256Msg(32, key.data(), 0, (uint32_t)data.size(), data.data(), 32, tag, ctx) != WRX57_OK)
            state.SkipWithError("HMAC failed");
        benchmark::DoNotOptimize(tag);
    }
    state.SetBytesProcessed(state.iterations() * (int64_t)data.size());
}

void OpenSslHmacSha256(benchmark::State& state)
{
    const std::vector<uint8_t> key(32, 0x42), data(kBenchBytes, 0x5A);
    uint8_t tag[32];
    unsigned int len = 0;
    for (auto _ : state) {
        // HMAC stores the tag length in len; success is judged by the returned pointer alone.
        if (HMAC(EVP_sha256(), key.data(), 32, data.data(), data.size(), tag, &len) == nullptr)
            state.SkipWithError("HMAC failed");
        benchmark::DoNotOptimize(tag);
    }
    state.SetBytesProcessed(state.iterations() * (int64_t)data.size());
}

// Initializing this constant registers the cases during static initialization, before main runs.
// The trailing 128 or 256 is passed on as keyBits. The part of the name before the slash must be
// identical within a pair, since it ties a library case to its OpenSSL one.
const bool registered = [] {
    benchmark::RegisterBenchmark("AES128CBC/library", LibraryAesCbc, 128);
    benchmark::RegisterBenchmark("AES128CBC/openssl", OpenSslAesCbc, 128);
    benchmark::RegisterBenchmark("AES256CBC/library", LibraryAesCbc, 256);
    benchmark::RegisterBenchmark("AES256CBC/openssl", OpenSslAesCbc, 256);
    benchmark::RegisterBenchmark("HMACSHA256/library", LibraryHmacSha256);
    benchmark::RegisterBenchmark("HMACSHA256/openssl", OpenSslHmacSha256);
    return true;
}();

}  // namespace
