// The general-purpose generator of FIPS 186-2 (appendix 3.1, with change
// notice 1): a 160-bit key XKEY and the function G built from the SHA-1
// compression function.
#ifndef WRX57_RNG_FIPS186_GEN_H
#define WRX57_RNG_FIPS186_GEN_H

#include <stddef.h>
#include <stdint.h>

constexpr size_t IHUSW_RNG_BLOCK = 20;

// G: the SHA-1 compression function from the standard initial values over
// one 64-byte block, without SHA-1 padding; the five words big-endian.
void ihusw_RngG(const uint8_t block[64], uint8_t out[IHUSW_RNG_BLOCK]);

// Draws count bytes into out and advances xkey. The optional seed (up to 20
// bytes, a big-endian number) is added to XKEY for the first block only.
// With prev (the continuous test), a block equal to the one before it stops
// the run: the function returns false and the caller owns what happens to
// the output. Every block value is cleared from the stack before returning.
bool ihusw_Fips186Generate(uint8_t xkey[IHUSW_RNG_BLOCK], uint8_t* prev, const uint8_t* seed,
                           size_t seedLen, uint8_t* out, size_t count);

#endif
