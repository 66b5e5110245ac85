// Fixed RSA keys for the tests: made with `openssl genrsa`, components read
// out with python3-cryptography; x is a random value below n, xd = x^d mod n
// and xe = x^e mod n were computed with Python's pow(). e is 65537.
#ifndef CORVANE_TESTS_CRYPTOLIB_RSA_TEST_KEYS_H
#define CORVANE_TESTS_CRYPTOLIB_RSA_TEST_KEYS_H

#include <stdint.h>

#include <string>
#include <vector>

struct RsaTestKey {
    uint32_t bits;
    const char *n, *d, *p, *q, *dP, *dQ, *qInv, *x, *xd, *xe;
};

extern const RsaTestKey kRsaKey512;
extern const RsaTestKey kRsaKey1024;

// Big-endian bytes of a hex string, left-padded with zeros to `len` (0: as
// the digits need).
std::vector<uint8_t> RsaHexBytes(const std::string& hex, size_t len = 0);
std::string RsaBytesHex(const uint8_t* bytes, size_t len);
// Every byte as two digits, leading zeros kept.
std::string RsaBytesHexPadded(const uint8_t* bytes, size_t len);

#endif
