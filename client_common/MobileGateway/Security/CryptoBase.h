#ifndef CORVANE_MGSECURITY_CRYPTOBASE_H
#define CORVANE_MGSECURITY_CRYPTOBASE_H

#include <stdint.h>

// A cipher of the message security. Encrypt and decrypt return 0 or a crypto
// status; on success `out` is a new[] buffer of `outLen` bytes that the
// caller frees, on failure it is null and `outLen` 0. `strong` picks the
// stronger variant where a cipher has one.
class CCryptoBase {
public:
    virtual ~CCryptoBase() {}

    virtual int32_t Encrypt(const unsigned char* in, uint32_t inLen, unsigned char*& out,
                            uint32_t& outLen, bool strong) = 0;
    virtual int32_t Decrypt(const unsigned char* in, uint32_t inLen, unsigned char*& out,
                            uint32_t& outLen, bool strong) = 0;
};

#endif
