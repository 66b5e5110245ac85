#ifndef CORVANE_SECURITY_DOMAINPARAMETERVALUES_H
#define CORVANE_SECURITY_DOMAINPARAMETERVALUES_H

#include <stdint.h>

// Primes (big-endian, full length) of the well-known discrete-log groups,
// and the generators of the two wTLS sets (the MODP groups use 2).
extern const uint8_t kModp1Prime[96];
extern const uint8_t kModp2Prime[128];
extern const uint8_t kModp5Prime[192];
extern const uint8_t kModp14Prime[256];
extern const uint8_t kModp15Prime[384];
extern const uint8_t kModp16Prime[512];
extern const uint8_t kModp17Prime[768];
extern const uint8_t kModp18Prime[1024];
extern const uint8_t kWTls1Prime[64];
extern const uint8_t kWTls1Generator[64];
extern const uint8_t kWTls2Prime[96];
extern const uint8_t kWTls2Generator[96];

#endif
