// Carries keys from the library to OpenSSL, so that both sides of a benchmark work on the same
// key: RSA keys as eight byte strings, EC keys by their private value alone.
#define OPENSSL_SUPPRESS_DEPRECATED 1

#include "PeerKeys.h"

#include "CryptoBench.h"

#include <openssl/bn.h>

RsaComponents BenchRsaComponents(CryptoGlobalContext* ctx, CryptoParams params, CryptoKey priv,
                                 uint32_t modulusBytes)
{
    RsaComponents c;
    uint32_t len[8];
    for (int i = 0; i < 8; ++i) {
        // No component is longer than the modulus, so that size serves as every buffer's capacity;
        // the call replaces len with the real lengths, to which the buffers are then cut.
        c.value[i].resize(modulusBytes);
        len[i] = modulusBytes;
    }
    std::vector<uint8_t>* v = c.value;
    BenchCheck(wrx57_RSAKeyGetV2(params, priv, nullptr, &len[0], v[0].data(), &len[1], v[1].data(),
                                 &len[2], v[2].data(), &len[3], v[3].data(), &len[4], v[4].data(),
                                 &len[5], v[5].data(), &len[6], v[6].data(), &len[7], v[7].data(),
                                 ctx) == WRX57_OK,
               "key read-out");
    for (int i = 0; i < 8; ++i)
        v[i].resize(len[i]);
    return c;
}

EC_KEY* BenchPeerEcKey(int nid, const uint8_t* d, size_t length)
{
    EC_KEY* key = EC_KEY_new_by_curve_name(nid);
    BenchCheck(key != nullptr, "OpenSSL curve");
    const EC_GROUP* group = EC_KEY_get0_group(key);
    BIGNUM* bn = BN_bin2bn(d, (int)length, nullptr);
    EC_POINT* q = EC_POINT_new(group);
    // With no point given, EC_POINT_mul multiplies the generator: q = d G.
    BenchCheck(EC_POINT_mul(group, q, bn, nullptr, nullptr, nullptr) == 1 &&
                   EC_KEY_set_private_key(key, bn) == 1 && EC_KEY_set_public_key(key, q) == 1,
               "OpenSSL key");
    // The setters copied both values. The caller owns the returned key.
    EC_POINT_free(q);
    BN_clear_free(bn);
    return key;
}
