// 1 MiB through AES-128-CBC and AES-256-CBC encryption and HMAC-SHA-256,
// through the library's streaming exports and through OpenSSL's EVP
// interface.
#include "CryptoBench.h"

#include <wrx57/wrx57_aes.h>
#include <wrx57/wrx57_hmac.h>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <vector>

namespace {

void LibraryAesCbc(benchmark::State& state, uint32_t keyBits)
{
    CryptoGlobalContext* ctx = BenchContext();
    const std::vector<uint8_t> key(32, 0x42), iv(16, 0x24);
    std::vector<uint8_t> data(kBenchBytes, 0x5A);
    CryptoParams params = nullptr;
    CryptoKey k = nullptr;
    if (wrx57_AESParamsCreate(2, 128, nullptr, 0, &params, ctx) != WRX57_OK
        || wrx57_AESEncryptKeySet(params, keyBits, key.data(), &k, ctx) != WRX57_OK) {
        state.SkipWithError("setup failed");
        return;
    }
    for (auto _ : state) {
        CryptoAlgContext c = nullptr;
        wrx57_AESBegin(params, k, 16, iv.data(), &c, ctx);
        if (wrx57_AESEncrypt(c, (uint32_t)data.size(), data.data(), data.data(), ctx) != WRX57_OK)
            state.SkipWithError("encrypt failed");
        wrx57_AESEnd(&c, ctx);
        benchmark::DoNotOptimize(data.data());
    }
    state.SetBytesProcessed(state.iterations() * (int64_t)data.size());
    wrx57_AESKeyDestroy(params, &k, ctx);
    wrx57_AESParamsDestroy(&params, ctx);
}

void OpenSslAesCbc(benchmark::State& state, uint32_t keyBits)
{
    const std::vector<uint8_t> key(32, 0x42), iv(16, 0x24);
    std::vector<uint8_t> data(kBenchBytes, 0x5A);
    const EVP_CIPHER* cipher = keyBits == 128 ? EVP_aes_128_cbc() : EVP_aes_256_cbc();
    EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
    for (auto _ : state) {
        int n = 0;
        EVP_EncryptInit_ex(c, cipher, nullptr, key.data(), iv.data());
        EVP_CIPHER_CTX_set_padding(c, 0);
        if (EVP_EncryptUpdate(c, data.data(), &n, data.data(), (int)data.size()) != 1)
            state.SkipWithError("encrypt failed");
        benchmark::DoNotOptimize(data.data());
    }
    EVP_CIPHER_CTX_free(c);
    state.SetBytesProcessed(state.iterations() * (int64_t)data.size());
}

void LibraryHmacSha256(benchmark::State& state)
{
    CryptoGlobalContext* ctx = BenchContext();
    const std::vector<uint8_t> key(32, 0x42), data(kBenchBytes, 0x5A);
    uint8_t tag[32];
    for (auto _ : state) {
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
        if (HMAC(EVP_sha256(), key.data(), 32, data.data(), data.size(), tag, &len) == nullptr)
            state.SkipWithError("HMAC failed");
        benchmark::DoNotOptimize(tag);
    }
    state.SetBytesProcessed(state.iterations() * (int64_t)data.size());
}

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
