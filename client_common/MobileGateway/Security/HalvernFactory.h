#ifndef CORVANE_MGSECURITY_HALVERNFACTORY_H
#define CORVANE_MGSECURITY_HALVERNFACTORY_H

#include <stdint.h>

#include "HalvernAES.h"
#include "HalvernDES.h"
#include "HalvernRSA.h"

// Each gives a new object that the caller deletes, or null when the crypto
// library could not set it up. Without a seed, 32 bytes from the kernel seed
// the object's random generator.

// A key exchange with its AES cipher, seeded.
CHalvernAES* CreateKeyExchange(const unsigned char* seed = nullptr, uint32_t seedLength = 0);

// An RSA object holding the gateway's public key.
CHalvernRSA* CreateRSA(const unsigned char* seed = nullptr, uint32_t seedLength = 0);

// A triple-DES cipher for notifications whose session key is SHA-1 of the
// key source (left empty when the source is). It is seeded only when a seed
// is given; decryption needs none.
CHalvernDES* CreateNFYDecryptor(const unsigned char* keySource, uint32_t keySourceLength,
                                const unsigned char* seed = nullptr, uint32_t seedLength = 0);

#endif
