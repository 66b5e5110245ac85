/* TEMPORARY stand-in until the library frame lands; deleted on merge. */
#ifndef CT_STANDIN_H
#define CT_STANDIN_H
#include <stdint.h>
inline uint32_t ct_mask(uint32_t bit) { return 0u - bit; }
inline uint32_t ct_eq(uint32_t a, uint32_t b) { uint32_t x = a ^ b; return ((x | (0u - x)) >> 31) ^ 1u; }
inline uint32_t ct_select(uint32_t bit, uint32_t a, uint32_t b) { return b ^ (ct_mask(bit) & (a ^ b)); }
#endif
