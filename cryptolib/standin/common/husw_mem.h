/* TEMPORARY stand-in until the library frame lands; deleted on merge. */
#ifndef HUSW_MEM_STANDIN_H
#define HUSW_MEM_STANDIN_H
#include <wrx57/wrx57_types.h>
#include <string.h>
inline void* husw_malloc(size_t size, CryptoGlobalContext* ctx) { return ctx->alloc(size); }
inline void husw_free(void* p, CryptoGlobalContext* ctx) { ctx->release(p); }
inline void husw_memset(void* d, int v, size_t n, CryptoGlobalContext*) { memset(d, v, n); }
inline void husw_memcpy(void* d, const void* s, size_t n, CryptoGlobalContext*) { memcpy(d, s, n); }
#endif
