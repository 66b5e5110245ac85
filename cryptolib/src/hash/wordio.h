// Loads and stores of 32- and 64-bit words in a given byte order, and a
// clear that the compiler may not drop. Written byte by byte so they work on
// any alignment; compilers turn them into single loads and byte swaps.
#ifndef WRX57_HASH_WORDIO_H
#define WRX57_HASH_WORDIO_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

static inline uint32_t ihusw_LoadBE32(const uint8_t* p)
{
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | (uint32_t)p[3];
}

static inline uint32_t ihusw_LoadLE32(const uint8_t* p)
{
    return (uint32_t)p[3] << 24 | (uint32_t)p[2] << 16 | (uint32_t)p[1] << 8 | (uint32_t)p[0];
}

static inline uint64_t ihusw_LoadBE64(const uint8_t* p)
{
    return (uint64_t)ihusw_LoadBE32(p) << 32 | ihusw_LoadBE32(p + 4);
}

static inline void ihusw_StoreBE32(uint8_t* p, uint32_t v)
{
    p[0] = (uint8_t)(v >> 24);
    p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
}

static inline void ihusw_StoreLE32(uint8_t* p, uint32_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 16);
    p[3] = (uint8_t)(v >> 24);
}

static inline void ihusw_StoreBE64(uint8_t* p, uint64_t v)
{
    ihusw_StoreBE32(p, (uint32_t)(v >> 32));
    ihusw_StoreBE32(p + 4, (uint32_t)v);
}

static inline uint32_t ihusw_Rol32(uint32_t x, unsigned n)
{
    return (x << n) | (x >> (32 - n));
}

static inline uint32_t ihusw_Ror32(uint32_t x, unsigned n)
{
    return (x >> n) | (x << (32 - n));
}

static inline uint64_t ihusw_Ror64(uint64_t x, unsigned n)
{
    return (x >> n) | (x << (64 - n));
}

// Clears memory that held message or key material; the barrier keeps the
// compiler from treating the stores as dead.
static inline void ihusw_Wipe(void* p, size_t n)
{
    memset(p, 0, n);
    __asm__ __volatile__("" : : "r"(p) : "memory");
}

#endif
