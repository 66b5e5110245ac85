#ifndef CORVANE_SECURITY_CRYPTOMEMORY_H
#define CORVANE_SECURITY_CRYPTOMEMORY_H

#include <wrx57/wrx57_types.h>

#ifdef __cplusplus
extern "C" {
#endif

// Memory and time through a context's callbacks: its own when its delegation
// flag is 0, else those of the parent context it names, with the parent's
// user data. A null context (or parent) does nothing and gives null, 0, or
// "different" from wx_memcmp.
void* wx_malloc(size_t size, CryptoGlobalContext* ctx);
void wx_free(void* p, CryptoGlobalContext* ctx);
void wx_memcpy(void* dest, const void* src, size_t n, CryptoGlobalContext* ctx);
int wx_memcmp(const void* a, const void* b, size_t n, CryptoGlobalContext* ctx);
void wx_memset(void* dest, int value, size_t n, CryptoGlobalContext* ctx);
uint32_t wx_time(CryptoGlobalContext* ctx);

#ifdef __cplusplus
}
#endif

#endif
