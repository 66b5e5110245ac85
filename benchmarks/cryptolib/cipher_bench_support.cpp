/*
 * Runs one-pass encryptions through the library or through EVP and reports their throughput. The
 * two helpers do a single pass each; the library benchmark uses both to compare ciphertexts before
 * its timing, then repeats the library calls inline, while the OpenSSL benchmark times its helper
 * directly. Buffers are overwritten in place.
 */
#include "CipherBench.h"

namespace {

bool OpenSslEncrypt(const EVP_CIPHER* cipher, const std::vector<uint8_t>& key, const std::vector<uint8_t>& iv,
                    EVP_CIPHER_CTX* c, std::vector<uint8_t>& data)
{
    int n = 0;
    // With padding off no final call is needed: 1 MiB is 65536 whole 16-byte blocks, so the update
    // writes all of the ciphertext.
    return EVP_EncryptInit_ex(c, cipher, nullptr, key.data(), iv.data()) == 1 && EVP_CIPHER_CTX_set_padding(c, 0) == 1
        && EVP_EncryptUpdate(c, data.data(), &n, data.data(), (int)data.size()) == 1;
}

bool LibraryEncrypt(const BenchStreamCipher& cipher, CryptoParams params, CryptoKey key,
                    const std::vector<uint8_t>& iv, CryptoGlobalContext* ctx, std::vector<uint8_t>& data)
{
    CryptoAlgContext c = nullptr;
    if (cipher.begin(params, key, (uint32_t)iv.size(), iv.data(), &c, ctx) != WRX57_OK)
        return false;
    // The status is held back so that end also runs after a failed encrypt.
    const bool ok = cipher.encrypt(c, (uint32_t)data.size(), data.data(), data.data(), ctx) == WRX57_OK;
    cipher.end(&c, ctx);
    return ok;
}

}  // namespace

void BenchLibraryEncrypt(benchmark::State& state, const BenchStreamCipher& cipher, CryptoParams params,
                         CryptoKey key, const std::vector<uint8_t>& iv, CryptoGlobalContext* ctx,
                         const EVP_CIPHER* peer, const std::vector<uint8_t>& peerKey)
{
    std::vector<uint8_t> data(kBenchBytes, 0x5A), peerData(kBenchBytes, 0x5A);
    EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
    // Both buffers start with the same fill, so equal ciphertext means that key, IV and mode
    // match. A null peer counts as disagreement, and nothing is timed.
    const bool agree = peer != nullptr && LibraryEncrypt(cipher, params, key, iv, ctx, data)
        && OpenSslEncrypt(peer, peerKey, iv, c, peerData) && data == peerData;
    EVP_CIPHER_CTX_free(c);
    if (!agree) {
        state.SkipWithError("ciphertext differs from OpenSSL's");
        return;
    }
    for (auto _ : state) {
        CryptoAlgContext c = nullptr;
        cipher.begin(params, key, (uint32_t)iv.size(), iv.data(), &c, ctx);
        // Each iteration encrypts the previous one's ciphertext; the length, and so the work,
        // stays the same.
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
        // The raw key is passed in again each time, so key setup is timed here, whereas the
        // library side receives a finished key.
        if (!OpenSslEncrypt(cipher, key, iv, c, data))
            state.SkipWithError("encrypt failed");
        benchmark::DoNotOptimize(data.data());
    }
    EVP_CIPHER_CTX_free(c);
    state.SetBytesProcessed(state.iterations() * (int64_t)data.size());
}
