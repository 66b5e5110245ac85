// The context's optional arithmetic hooks for the modular layer, typed. Each
// accessor gives null when there is no context or the slot is empty, so the
// library's own routine runs.
#ifndef CORVANE_CRYPTOLIB_ZMOD_HOOKS_H
#define CORVANE_CRYPTOLIB_ZMOD_HOOKS_H

#include "zmod/zmod.h"

// The params-created hook may fill the record's hook-state word.
typedef CryptoStatus (*ZmodParamsCreatedHook)(ZmodParams* p, CryptoGlobalContext* ctx);
// The release hook gets the address of the hook-state word.
typedef CryptoStatus (*ZmodReleaseHook)(void** hookState, CryptoGlobalContext* ctx);
// The operation hooks get exactly the arguments of the entry point they replace.
typedef CryptoStatus (*ZmodMultiplyHook)(const ZmodParams* p, const uint32_t* a,
                                         const uint32_t* b, uint32_t* result, uint32_t* scratch,
                                         CryptoGlobalContext* ctx);
typedef CryptoStatus (*ZmodInvertHook)(const ZmodParams* p, uint32_t lenA, const uint32_t* a,
                                       uint32_t* result, const CryptoYieldContext* yield,
                                       CryptoGlobalContext* ctx);
typedef CryptoStatus (*ZmodExpMontHook)(const ZmodParams* p, uint32_t baseLen,
                                        const uint32_t* base, uint32_t expLen,
                                        const uint32_t* exp, uint32_t* result,
                                        const CryptoYieldContext* yield, CryptoGlobalContext* ctx);
typedef CryptoStatus (*ZmodReduceHook)(const ZmodParams* p, uint32_t len, uint32_t* x,
                                       uint32_t* scratch, CryptoGlobalContext* ctx);

template <class Fn>
inline Fn zmod_hook(CryptoGlobalContext* ctx, CryptoSlotFn CryptoArithHooks::*slot)
{
    return ctx ? reinterpret_cast<Fn>(ctx->hooks.*slot) : nullptr;
}

#define ZMOD_HOOK(ctx, type, slot) zmod_hook<type>((ctx), &CryptoArithHooks::slot)

#endif
