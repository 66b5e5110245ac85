#include "kdf/kdf_step.h"

#include <wrx57/wrx57_status.h>

#include "common/husw_mem.h"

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

CryptoStatus KdfSharedInfoCheck(uint32_t secretLen, const uint8_t* secret, uint32_t sharedInfoLen,
                                const uint8_t* sharedInfo, uint32_t keyLen, uint32_t minKeyLen, uint32_t maxKeyLen,
                                const uint8_t* key)
{
    if (key == nullptr)
        return WRX57_E_NULL_OUTPUT;
    if (keyLen < minKeyLen || keyLen > maxKeyLen)
        return WRX57_E_BUFFER_TOO_SMALL;
    if (sharedInfoLen != 0 && sharedInfo == nullptr)
        return WRX57_E_KDF_ADDITIONAL_INPUT;
    if (secret == nullptr)
        return WRX57_E_NULL_INPUT;
    if (secretLen == 0)
        return WRX57_E_LENGTH;
    return WRX57_OK;
}

CryptoStatus KdfPasswordCheck(uint32_t passwordLen, const uint8_t* password, uint32_t saltLen, const uint8_t* salt,
                              uint32_t iterations, uint32_t outLen, uint32_t maxOut, const uint8_t* out,
                              CryptoGlobalContext* ctx)
{
    if (ctx == nullptr)
        return WRX57_E_NULL_GLOBAL_CONTEXT;
    if (!KdfIterationCountValid(iterations))
        return WRX57_E_ITERATION_COUNT;
    if (passwordLen == 0 || saltLen == 0)
        return WRX57_E_LENGTH;
    if (password == nullptr || salt == nullptr)
        return WRX57_E_NULL_INPUT;
    if (outLen == 0 || outLen > maxOut)
        return WRX57_E_BUFFER_TOO_SMALL;
    if (out == nullptr)
        return WRX57_E_NULL_OUTPUT;
    return WRX57_OK;
}

CryptoStatus KdfFinish(CryptoStatus status, uint8_t* work, size_t workLen, uint8_t* out, uint32_t outLen,
                       CryptoGlobalContext* ctx)
{
    if (status == WRX57_OK)
        husw_memcpy(out, work, outLen, ctx);
    husw_memset(work, 0, workLen, ctx);
    husw_free(work, ctx);
    return status;
}

void KdfHashRelease(KdfHashSteps* s, CryptoGlobalContext* ctx)
{
    if (s->cached != nullptr)
        s->end(&s->cached, nullptr, ctx);
}
