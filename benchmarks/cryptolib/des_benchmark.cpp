// 1 MiB through DES-CBC and triple-DES-CBC encryption, through the library's
// streaming exports and through OpenSSL's EVP interface (single DES from its
// legacy provider); the ciphertexts agree first.
#include "CipherBench.h"

#include <wrx57/wrx57_des.h>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <vector>

namespace {

// Single and triple DES share this body; kind picks both the library's parameters and the OpenSSL
// cipher to compare with.
void LibraryDesCbc(benchmark::State& state, uint32_t kind)
{
    CryptoGlobalContext* ctx = BenchContext();
    // All three 8-byte key parts are equal, so triple DES in its encrypt-decrypt-encrypt form
    // gives the same ciphertext as single DES under this key.
    const std::vector<uint8_t> key(24, 0x42), iv(8, 0x24);
    CryptoParams params = nullptr;
    CryptoKey k = nullptr;
    if (wrx57_DESParamsCreate(kind, WRX57_DES_MODE_CBC, 0, 0, nullptr, 0, &params, ctx) != WRX57_OK
        || wrx57_DESKeySet(params, 8, key.data(), 8, key.data() + 8, 8, key.data() + 16, &k, ctx) != WRX57_OK) {
        state.SkipWithError("setup failed");
        return;
    }
    // DES-CBC comes from the legacy provider and DES-EDE3-CBC from the default one. Loading any
    // provider by hand stops OpenSSL from loading the default one by itself, hence the second
    // load; both must precede the fetch.
    OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
    OSSL_PROVIDER* base = OSSL_PROVIDER_load(nullptr, "default");
    EVP_CIPHER* peer = EVP_CIPHER_fetch(nullptr, kind == WRX57_DES_KIND_SINGLE ? "DES-CBC" : "DES-EDE3-CBC", nullptr);
    BenchLibraryEncrypt(state, {wrx57_DESBegin, wrx57_DESEncrypt, wrx57_DESEnd}, params, k, iv, ctx, peer, key);
    EVP_CIPHER_free(peer);
    if (legacy != nullptr)
        OSSL_PROVIDER_unload(legacy);
    if (base != nullptr)
        OSSL_PROVIDER_unload(base);
    // The key goes before its parameters, since destroying it still takes them.
    wrx57_DESKeyDestroy(params, &k, ctx);
    wrx57_DESParamsDestroy(&params, ctx);
}

void OpenSslDesCbc(benchmark::State& state, const char* name)
{
    OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
    OSSL_PROVIDER* base = OSSL_PROVIDER_load(nullptr, "default");
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, name, nullptr);
    // The fetch yields null for DES-CBC where the legacy module is not installed; the run is then
    // reported as an error and the providers are still unloaded below.
    if (cipher == nullptr) {
        state.SkipWithError("cipher not available");
    } else {
        const std::vector<uint8_t> key(24, 0x42), iv(8, 0x24);
        BenchOpenSslEncrypt(state, cipher, key, iv);
        EVP_CIPHER_free(cipher);
    }
    if (legacy != nullptr)
        OSSL_PROVIDER_unload(legacy);
    if (base != nullptr)
        OSSL_PROVIDER_unload(base);
}

// Initialising this constant runs the registrations before main. The arguments after each function
// are passed on to it at every run.
const bool registered = [] {
    benchmark::RegisterBenchmark("DESCBC/library", LibraryDesCbc, WRX57_DES_KIND_SINGLE);
    benchmark::RegisterBenchmark("DESCBC/openssl", OpenSslDesCbc, "DES-CBC");
    benchmark::RegisterBenchmark("TripleDESCBC/library", LibraryDesCbc, WRX57_DES_KIND_TRIPLE);
    benchmark::RegisterBenchmark("TripleDESCBC/openssl", OpenSslDesCbc, "DES-EDE3-CBC");
    return true;
}();

}  // namespace
