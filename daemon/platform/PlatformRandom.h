#ifndef CORVANE_PLATFORM_PLATFORMRANDOM_H
#define CORVANE_PLATFORM_PLATFORMRANDOM_H

#include <stddef.h>
#include <stdint.h>

// The daemon's random values: numbers for identifiers that need not be
// secret (from the C library's generator), and bytes for keys and nonces
// (from the kernel's generator).
class CPlatformRandom {
public:
    // Seeds the C library's generator with seed when it is not 0, then
    // answers its next value.
    static int Rand(unsigned int seed);
    // Four bytes of /dev/urandom, or the clock when they cannot be read or
    // are 0.
    static unsigned int GetSeed();
    // n (> 0) bytes from the kernel's generator, every value 0 to 255, as a
    // new[] array owned by the caller; null when they cannot be had. Key
    // material never falls back to a guessable source, and the C library's
    // generator is left alone.
    static unsigned char* GetBytes(size_t n);
};

#endif
