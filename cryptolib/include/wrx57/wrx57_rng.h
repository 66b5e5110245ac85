/* Random generators: the general-purpose generator of FIPS 186-2 (appendix
 * 3.1) with a 160-bit key, as the ANSI generator and as the FIPS-140
 * generator, which adds the continuous test (no two successive output blocks
 * equal; a repeat disables the module with 0xFA01) and refuses a seed equal
 * to its key (0xE11E).
 *
 * Both creators take the seed that becomes the generator key (its first 20
 * bytes); a missing or empty seed is refused with 0xE11E. The extra word is
 * stored with the generator and never read. Either destroyer destroys a
 * generator made by either creator. */
#ifndef WRX57_RNG_H
#define WRX57_RNG_H

#include <wrx57/wrx57_types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Fills `length` (always 20) bytes of seed material for the next request of
 * an ANSI generator; a nonzero status is returned by that request. */
typedef CryptoStatus (*CryptoEntropyFn)(void* arg, uint32_t length, uint8_t* buffer,
                                        CryptoGlobalContext* ctx);

/* The third and fourth arguments are ignored. */
WRX57_API CryptoStatus wrx57_FIPS140ANSIRngCreate(uint32_t seedLen, const uint8_t* seed, uintptr_t reserved1,
                                                  uintptr_t reserved2, uintptr_t extra, CustomRng* out,
                                                  CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_ANSIRngCreate(uint32_t seedLen, const uint8_t* seed, CryptoEntropyFn entropy,
                                           void* entropyArg, uintptr_t extra, CustomRng* out,
                                           CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_FIPS140ANSIRngDestroy(CustomRng* rng, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_ANSIRngDestroy(CustomRng* rng, CryptoGlobalContext* ctx);

#ifdef __cplusplus
}
#endif

#endif
