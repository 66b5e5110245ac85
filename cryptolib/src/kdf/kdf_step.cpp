#include "kdf/kdf_step.h"

#include <wrx57/wrx57_status.h>

CryptoStatus KdfHashStep(KdfHashSteps* s, uint32_t firstLen, const uint8_t* first, uint32_t secondLen,
                         const uint8_t* second, uint8_t* digest, CryptoGlobalContext* ctx)
{
    const bool reuse = s->ctxReset != nullptr && s->digestGet != nullptr;
    CryptoStatus status = s->cached == nullptr ? s->begin(s->digestLen, 0, &s->cached, ctx)
                                               : s->ctxReset(s->cached, ctx);
    if (status != WRX57_OK)
        return status;
    status = s->hash(s->cached, firstLen, first, ctx);
    if (status == WRX57_OK && secondLen != 0)
        status = s->hash(s->cached, secondLen, second, ctx);
    if (status != WRX57_OK)
        return status;
    return reuse ? s->digestGet(s->cached, digest, ctx) : s->end(&s->cached, digest, ctx);
}

void KdfHashRelease(KdfHashSteps* s, CryptoGlobalContext* ctx)
{
    if (s->cached != nullptr)
        s->end(&s->cached, nullptr, ctx);
}
