// TEMPORARY: replaced by the frame's test context fixture.
#ifndef STANDIN_CTX_H
#define STANDIN_CTX_H
#include <stdlib.h>
#include <wrx57/wrx57_types.h>
inline CryptoGlobalContext* TestCtx()
{
    static CryptoGlobalContext ctx = {malloc, free, {}};
    return &ctx;
}
#endif
