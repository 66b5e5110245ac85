// The context's optional arithmetic hooks for the modular layer: null when
// there is no context or the slot is empty, so the library's own routine runs.
#ifndef CORVANE_CRYPTOLIB_ZMOD_HOOKS_H
#define CORVANE_CRYPTOLIB_ZMOD_HOOKS_H

#include "zmod/zmod.h"

#define ZMOD_HOOK(ctx, slot) ((ctx) ? (ctx)->hooks.slot : nullptr)

#endif
