/* TEMPORARY stand-in until the library frame lands; deleted on merge. */
#ifndef WRX57_TYPES_STANDIN_H
#define WRX57_TYPES_STANDIN_H
#include <stddef.h>
#include <stdint.h>
#ifdef __cplusplus
extern "C" {
#endif
typedef uint32_t CryptoStatus;
typedef struct CryptoGlobalContext {
    void* (*alloc)(size_t size);
    void (*release)(void* p);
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
