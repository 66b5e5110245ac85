// 1 MiB through DES-CBC and triple-DES-CBC encryption, through the library's
// streaming exports and through OpenSSL's EVP interface (single DES from its
// legacy provider).
#include "CryptoBench.h"

#include <wrx57/wrx57_des.h>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <vector>

namespace {

void LibraryDesCbc(benchmark::State& state, uint32_t kind)
{
    CryptoGlobalContext* ctx = BenchContext();
    const std::vector<uint8_t> key(24, 0x42), iv(8, 0x24);
    std::vector<uint8_t> data(kBenchBytes, 0x5A);
    CryptoParams params = nullptr;
    CryptoKey k = nullptr;
    if (wrx57_DESParamsCreate(kind, WRX57_DES_MODE_CBC, 0, 0, nullptr, 0, &params, ctx) != WRX57_OK
        || wrx57_DESKeySet(params, 8, key.data(), 8, key.data() + 8, 8, key.data() + 16, &k, ctx) != WRX57_OK) {
        state.SkipWithError("setup failed");
        return;
    }
    for (auto _ : state) {
        CryptoAlgContext c = nullptr;
        wrx57_DESBegin(params, k, 8, iv.data(), &c, ctx);
        if (wrx57_DESEncrypt(c, (uint32_t)data.size(), data.data(), data.data(), ctx) != WRX57_OK)
            state.SkipWithError("encrypt failed");
        wrx57_DESEnd(&c, ctx);
        benchmark::DoNotOptimize(data.data());
    }
    state.SetBytesProcessed(state.iterations() * (int64_t)data.size());
    wrx57_DESKeyDestroy(params, &k, ctx);
    wrx57_DESParamsDestroy(&params, ctx);
}

void OpenSslDesCbc(benchmark::State& state, const char* name)
{
    OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
    OSSL_PROVIDER* base = OSSL_PROVIDER_load(nullptr, "default");
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, name, nullptr);
    if (cipher == nullptr) {
        state.SkipWithError("cipher not available");
    } else {
        const std::vector<uint8_t> key(24, 0x42), iv(8, 0x24);
        std::vector<uint8_t> data(kBenchBytes, 0x5A);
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
        EVP_CIPHER_free(cipher);
        state.SetBytesProcessed(state.iterations() * (int64_t)kBenchBytes);
    }
    if (legacy != nullptr)
        OSSL_PROVIDER_unload(legacy);
    if (base != nullptr)
        OSSL_PROVIDER_unload(base);
}

const bool registered = [] {
    benchmark::RegisterBenchmark("DESCBC/library", LibraryDesCbc, WRX57_DES_KIND_SINGLE);
    benchmark::RegisterBenchmark("DESCBC/openssl", OpenSslDesCbc, "DES-CBC");
    benchmark::RegisterBenchmark("TripleDESCBC/library", LibraryDesCbc, WRX57_DES_KIND_TRIPLE);
    benchmark::RegisterBenchmark("TripleDESCBC/openssl", OpenSslDesCbc, "DES-EDE3-CBC");
    return true;
}();

}  // namespace
