// Stand-in for the integer layer until they are merged.
#ifndef CORVANE_CRYPTOLIB_FF_FF_DEPS_H
#define CORVANE_CRYPTOLIB_FF_FF_DEPS_H

#include <stddef.h>
#include <stdint.h>

#include <wrx57/wrx57_status.h>
#include <wrx57/wrx57_types.h>

#include "common/husw_mem.h"

struct CryptoYieldContext {
    uint32_t tag;
    uint32_t user;
    uint32_t (*callback)(uint32_t user);
};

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
