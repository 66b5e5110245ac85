// The timing loops every block-cipher benchmark shares: kBenchBytes
// encrypted in place per iteration, through a family's streaming exports or
// through OpenSSL's EVP interface.
#ifndef CORVANE_BENCHMARKS_CRYPTOLIB_CIPHERBENCH_H
#define CORVANE_BENCHMARKS_CRYPTOLIB_CIPHERBENCH_H

#include "CryptoBench.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <vector>

// A family's streaming exports.
struct BenchStreamCipher {
    CryptoStatus (*begin)(CryptoParams params, CryptoKey key, uint32_t ivLen, const uint8_t* iv,
                          CryptoAlgContext* out, CryptoGlobalContext* ctx);
    CryptoStatus (*encrypt)(CryptoAlgContext algCtx, uint32_t length, const uint8_t* in, uint8_t* out,
                            CryptoGlobalContext* ctx);
    CryptoStatus (*end)(CryptoAlgContext* algCtx, CryptoGlobalContext* ctx);
};

// Begin with `iv`, one Encrypt over the data, End, per iteration, once the
// result agrees with `peer` under `peerKey`.
void BenchLibraryEncrypt(benchmark::State& state, const BenchStreamCipher& cipher, CryptoParams params,
                         CryptoKey key, const std::vector<uint8_t>& iv, CryptoGlobalContext* ctx,
                         const EVP_CIPHER* peer, const std::vector<uint8_t>& peerKey);

// The same data through an EVP cipher without padding.
void BenchOpenSslEncrypt(benchmark::State& state, const EVP_CIPHER* cipher, const std::vector<uint8_t>& key,
                         const std::vector<uint8_t>& iv);

#endif
