#include "CipherBench.h"

void BenchLibraryEncrypt(benchmark::State& state, const BenchStreamCipher& cipher, CryptoParams params,
                         CryptoKey key, const std::vector<uint8_t>& iv, CryptoGlobalContext* ctx)
{
    std::vector<uint8_t> data(kBenchBytes, 0x5A);
    for (auto _ : state) {
        CryptoAlgContext c = nullptr;
        cipher.begin(params, key, (uint32_t)iv.size(), iv.data(), &c, ctx);
        if (cipher.encrypt(c, (uint32_t)data.size(), data.data(), data.data(), ctx) != WRX57_OK)
            state.SkipWithError("encrypt failed");
        cipher.end(&c, ctx);
        benchmark::DoNotOptimize(data.data());
    }
    state.SetBytesProcessed(state.iterations() * (int64_t)data.size());
}

void BenchOpenSslEncrypt(benchmark::State& state, const EVP_CIPHER* cipher, const std::vector<uint8_t>& key,
                         const std::vector<uint8_t>& iv)
{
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
    state.SetBytesProcessed(state.iterations() * (int64_t)data.size());
}
