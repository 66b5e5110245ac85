// Stand-in for the library frame and the integer layer until they are merged.
#ifndef CORVANE_CRYPTOLIB_FF_FF_DEPS_H
#define CORVANE_CRYPTOLIB_FF_FF_DEPS_H

#include <stddef.h>
#include <stdint.h>

typedef uint32_t CryptoStatus;
struct CryptoGlobalContext;

struct CryptoYieldContext {
    uint32_t tag;
    uint32_t user;
    uint32_t (*callback)(uint32_t user);
};

enum : uint32_t {
    ST_OK = 0,
    ST_NULL_POINTER = 0xE119,
    ST_NULL_OUTPUT = 0xE122,
    ST_TOO_LONG = 0xE12A,
    ST_NO_MEMORY = 0xF001,
    ST_DIVIDE_BY_ZERO = 0xFB01,
    ST_SEARCH_EXHAUSTED = 0xFC01,
    ST_PARAMS_REJECTED = 0xFFFE,
};

void* husw_malloc(size_t size, CryptoGlobalContext* ctx);
void husw_free(void* p, CryptoGlobalContext* ctx);
void husw_memset(void* d, int v, size_t n, CryptoGlobalContext* ctx);

uint32_t z_add(uint32_t sizeA, const uint32_t* a, uint32_t sizeB, const uint32_t* b, uint32_t* c);
uint32_t z_subtract(uint32_t sizeA, const uint32_t* a, uint32_t sizeB, const uint32_t* b,
                    uint32_t* c);
uint32_t z_scaleAccum(uint32_t n, const uint32_t* a, uint32_t s, uint32_t* c);
CryptoStatus z_multSameSize(uint32_t n, const uint32_t* a, const uint32_t* b, uint32_t sizeC,
                            uint32_t* c);
CryptoStatus z_square(uint32_t n, const uint32_t* a, uint32_t sizeC, uint32_t* c);
void cmn_shiftLeft(uint32_t n, uint32_t bits, uint32_t* words);
void cmn_shiftRight(uint32_t n, uint32_t bits, uint32_t* words);
uint32_t wxword2octet(uint32_t pad, uint32_t count, const uint32_t* words, uint32_t capacity,
                      uint8_t* out);

#endif
