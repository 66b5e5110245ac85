// Every byte of library memory comes from the caller's context: these entry
// points find the context whose callbacks serve a call and hand them its user
// data. The husw_ forms follow up to two delegation links (a child context,
// its parent, the parent's parent), the wx_ forms one.
#ifndef WRX57_COMMON_HUSW_MEM_H
#define WRX57_COMMON_HUSW_MEM_H

#include <wrx57/wrx57_types.h>

// Null when the allocate callback fails or no callback can be found.
void* husw_malloc(size_t size, CryptoGlobalContext* ctx);
// A null pointer is not handed to the callback.
void husw_free(void* p, CryptoGlobalContext* ctx);
// 0 when the n bytes are equal.
int husw_memcmp(const void* a, const void* b, size_t n, CryptoGlobalContext* ctx);
void husw_memcpy(void* d, const void* s, size_t n, CryptoGlobalContext* ctx);
void husw_memset(void* d, int v, size_t n, CryptoGlobalContext* ctx);

void* wx_malloc(size_t size, CryptoGlobalContext* ctx);
void wx_free(void* p, CryptoGlobalContext* ctx);
int wx_memcmp(const void* a, const void* b, size_t n, CryptoGlobalContext* ctx);
void wx_memcpy(void* d, const void* s, size_t n, CryptoGlobalContext* ctx);
void wx_memset(void* d, int v, size_t n, CryptoGlobalContext* ctx);
// The caller's time callback; 0 when there is none. The library itself never
// asks for the time.
uint32_t wx_time(CryptoGlobalContext* ctx, uint32_t a, uint32_t b);

#endif
