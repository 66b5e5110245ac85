#ifndef CORVANE_UTILS_PLATFORMRANDOM_H
#define CORVANE_UTILS_PLATFORMRANDOM_H

#include <stddef.h>

// Random bytes from the kernel, for seeding the crypto library's generators.
class CPlatformRandom {
public:
    // n new[]-allocated random bytes that the caller frees; null when n is 0
    // or the kernel gives none.
    static unsigned char* GetBytes(size_t n);
};

#endif
