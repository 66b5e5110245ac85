/* TEMPORARY stand-in until the library frame lands; deleted on merge. */
#ifndef WRX57_TYPES_STANDIN_H
#define WRX57_TYPES_STANDIN_H
#include <stddef.h>
#include <stdint.h>
#ifdef __cplusplus
extern "C" {
#endif
typedef uint32_t CryptoStatus;
struct ZmodParams;
struct CryptoYieldContext;
struct CryptoGlobalContext;
typedef struct CryptoArithHooks {
    CryptoStatus (*zmodCreated)(struct ZmodParams* p, struct CryptoGlobalContext* ctx);
    CryptoStatus (*zmodRelease)(void** state, struct CryptoGlobalContext* ctx);
    CryptoStatus (*zmodMultiply)(const struct ZmodParams* p, const uint32_t* a, const uint32_t* b,
                                 uint32_t* result, uint32_t* scratch, struct CryptoGlobalContext* ctx);
    CryptoStatus (*zmodInvert)(const struct ZmodParams* p, uint32_t lenA, const uint32_t* a,
                               uint32_t* result, const struct CryptoYieldContext* yield,
                               struct CryptoGlobalContext* ctx);
    CryptoStatus (*zmodExpoMont)(const struct ZmodParams* p, uint32_t baseLen, const uint32_t* base,
                                 uint32_t expLen, const uint32_t* exp, uint32_t* result,
                                 const struct CryptoYieldContext* yield, struct CryptoGlobalContext* ctx);
    CryptoStatus (*zmodReduce)(const struct ZmodParams* p, uint32_t len, uint32_t* x,
                               uint32_t* scratch, struct CryptoGlobalContext* ctx);
} CryptoArithHooks;
typedef struct CryptoGlobalContext {
    void* (*alloc)(size_t size);
    void (*release)(void* p);
    CryptoArithHooks hooks;
} CryptoGlobalContext;
typedef struct CryptoYieldContext {
    uint32_t tag;
    void* userValue;
    int (*callback)(void* userValue);
} CryptoYieldContext;
#ifdef __cplusplus
}
#endif
#endif
