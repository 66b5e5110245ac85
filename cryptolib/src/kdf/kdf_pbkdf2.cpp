// PBKDF2 of PKCS #5 (RFC 8018, 5.2) with HMAC-SHA-1 and HMAC-SHA-256.
#include "kdf/kdf.h"

#include <stddef.h>

#include <wrx57/wrx57_status.h>

#include "common/husw_mem.h"
#include "kdf/kdf_step.h"

namespace {

struct Prf {
    uint32_t passwordLen;
    const uint8_t* password;
    uint32_t digestLen;
    HmacBeginFn begin;
    HmacHashFn hash;
    HmacEndFn end;
    HmacCtxResetFn ctxReset;  // may be null
    HmacTagGetFn tagGet;      // may be null
    CryptoAlgContext cached;
};

// tag = HMAC(password, data || blockNumber), the block number (4 bytes
// big-endian) only when it is not 0, that is for U1.
CryptoStatus PrfStep(Prf* prf, uint32_t length, const uint8_t* data, uint32_t blockNumber, uint8_t* tag,
                     CryptoGlobalContext* ctx)
{
    const bool reuse = prf->ctxReset != nullptr && prf->tagGet != nullptr;
    CryptoStatus status = prf->cached == nullptr
                              ? prf->begin(prf->passwordLen, prf->password, 0, &prf->cached, ctx)
                              : prf->ctxReset(prf->cached, prf->passwordLen, prf->password, ctx);
    if (status != WRX57_OK)
        return status;
    status = prf->hash(prf->cached, length, data, ctx);
    if (status == WRX57_OK && blockNumber != 0) {
        const uint8_t number[4] = {static_cast<uint8_t>(blockNumber >> 24), static_cast<uint8_t>(blockNumber >> 16),
                                   static_cast<uint8_t>(blockNumber >> 8), static_cast<uint8_t>(blockNumber)};
        status = prf->hash(prf->cached, 4, number, ctx);
    }
    if (status != WRX57_OK)
        return status;
    return reuse ? prf->tagGet(prf->cached, prf->digestLen, tag, ctx)
                 : prf->end(&prf->cached, prf->digestLen, tag, ctx);
}

// T_i = U_1 XOR ... XOR U_c into `t`; `u` is the per-block work buffer.
CryptoStatus Block(Prf* prf, uint32_t saltLen, const uint8_t* salt, uint32_t iterations, uint32_t index, uint8_t* t,
                   CryptoGlobalContext* ctx)
{
    uint8_t* u = static_cast<uint8_t*>(husw_malloc(prf->digestLen, ctx));
    if (u == nullptr)
        return WRX57_E_OUT_OF_MEMORY;
    CryptoStatus status = PrfStep(prf, saltLen, salt, index, u, ctx);
    if (status == WRX57_OK)
        husw_memcpy(t, u, prf->digestLen, ctx);
    for (uint32_t j = 2; status == WRX57_OK && j <= iterations; j++) {
        status = PrfStep(prf, prf->digestLen, u, 0, u, ctx);
        for (uint32_t k = 0; status == WRX57_OK && k < prf->digestLen; k++)
            t[k] ^= u[k];
    }
    husw_memset(u, 0, prf->digestLen, ctx);
    husw_free(u, ctx);
    return status;
}

}  // namespace

CryptoStatus hu_UtilPkcs5Kdf2(uint32_t passwordLen, const uint8_t* password, uint32_t saltLen, const uint8_t* salt,
                              uint32_t iterations, uint32_t outLen, uint8_t* out, uint32_t digestLen,
                              HmacBeginFn begin, HmacHashFn hash, HmacEndFn end, HmacCtxResetFn ctxReset,
                              HmacTagGetFn tagGet, CryptoGlobalContext* ctx)
{
    CryptoStatus status =
        KdfPasswordCheck(passwordLen, password, saltLen, salt, iterations, outLen, UINT32_MAX, out, ctx);
    if (status != WRX57_OK)
        return status;
    // The work buffer holds whole blocks: sized in 64 bits, so that a length
    // near the top of the word cannot wrap to a small allocation.
    const uint64_t blocks = (static_cast<uint64_t>(outLen) + digestLen - 1) / digestLen;
    const uint64_t workLen = blocks * digestLen;
    if (workLen > SIZE_MAX || workLen > 0xFFFFFFFFu)
        return WRX57_E_LENGTH;
    uint8_t* work = static_cast<uint8_t*>(husw_malloc(static_cast<size_t>(workLen), ctx));
    if (work == nullptr)
        return WRX57_E_OUT_OF_MEMORY;
    Prf prf = {passwordLen, password, digestLen, begin, hash, end, ctxReset, tagGet, nullptr};
    for (uint32_t i = 1; status == WRX57_OK && i <= blocks; i++)
        status = Block(&prf, saltLen, salt, iterations, i, work + static_cast<size_t>(i - 1) * digestLen, ctx);
    if (prf.cached != nullptr)
        prf.end(&prf.cached, 0, nullptr, ctx);
    return KdfFinish(status, work, static_cast<size_t>(workLen), out, outLen, ctx);
}

#define IHUSW_DEFINE_PKCS5_KDF2(NAME, HMAC, DIGEST)                                                           \
    CryptoStatus husw_##NAME(uint32_t passwordLen, const uint8_t* password, uint32_t saltLen, const uint8_t* salt, \
                             uint32_t iterations, uint32_t outLen, uint8_t* out, uintptr_t,                   \
                             CryptoGlobalContext* ctx)                                                        \
    {                                                                                                         \
        return hu_UtilPkcs5Kdf2(passwordLen, password, saltLen, salt, iterations, outLen, out, DIGEST,        \
                                husw_HMAC##HMAC##Begin, husw_HMAC##HMAC##Hash, husw_HMAC##HMAC##End,          \
                                husw_HMAC##HMAC##CtxReset, husw_HMAC##HMAC##TagGet, ctx);                     \
    }

IHUSW_DEFINE_PKCS5_KDF2(Pkcs5Kdf2Sha1, SHA1, 20)
IHUSW_DEFINE_PKCS5_KDF2(Pkcs5Kdf2Sha256, SHA256, 32)
