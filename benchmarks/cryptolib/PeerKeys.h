// One key on both sides of a benchmark: the library's key handed to OpenSSL
// by its components, so that each side's result can be checked against the
// other's before either is timed.
#ifndef CORVANE_BENCHMARKS_CRYPTOLIB_PEERKEYS_H
#define CORVANE_BENCHMARKS_CRYPTOLIB_PEERKEYS_H

#include <wrx57/wrx57.h>

#include <openssl/ec.h>

#include <stddef.h>
#include <stdint.h>

#include <vector>

// The curve parameter creators of the exports.
typedef CryptoStatus (*ParamsCreateFn)(CustomRng, const CryptoYieldContext*, CryptoParams*,
                                       CryptoGlobalContext*);

// The eight components of a private RSA key in the order the exports read
// and set them: e, n, d, p, q, d mod (p - 1), d mod (q - 1), q^-1 mod p;
// each as long as the library wrote it.
struct RsaComponents {
    std::vector<uint8_t> value[8];
};
RsaComponents BenchRsaComponents(CryptoGlobalContext* ctx, CryptoParams params, CryptoKey priv,
                                 uint32_t modulusBytes);

// OpenSSL's key on the named curve for the private bytes d, with d G as its
// public point.
EC_KEY* BenchPeerEcKey(int nid, const uint8_t* d, size_t length);

#endif
