// PBKDF1 of PKCS #5 (RFC 8018, 5.1) over MD2, MD5 and SHA-1.
#include "kdf/kdf.h"

#include <wrx57/wrx57_status.h>

#include "common/husw_mem.h"
#include "kdf/kdf_step.h"

CryptoStatus hu_Utilv2_Pkcs5Kdf1(uint32_t passwordLen, const uint8_t* password, uint32_t saltLen,
                                 const uint8_t* salt, uint32_t iterations, uint32_t outLen, uint8_t* out,
                                 uint32_t digestLen, HashBeginFn begin, HashHashFn hash, HashEndFn end,
                                 HashCtxResetFn ctxReset, HashDigestGetFn digestGet, CryptoGlobalContext* ctx)
{
    // The output is at most one digest long.
    CryptoStatus status = KdfPasswordCheck(passwordLen, password, saltLen, salt, iterations, outLen,
                                           digestLen, out, ctx);
    if (status != WRX57_OK)
        return status;
    uint8_t* t = static_cast<uint8_t*>(husw_malloc(digestLen, ctx));
    if (t == nullptr)
        return WRX57_E_OUT_OF_MEMORY;
    KdfHashSteps steps = {digestLen, begin, hash, end, ctxReset, digestGet, nullptr};
    // T1 = Hash(P || S), Ti = Hash(Ti-1).
    status = KdfHashStep(&steps, passwordLen, password, saltLen, salt, t, ctx);
    for (uint32_t i = 2; status == WRX57_OK && i <= iterations; i++)
        status = KdfHashStep(&steps, digestLen, t, 0, nullptr, t, ctx);
    KdfHashRelease(&steps, ctx);
    return KdfFinish(status, t, digestLen, out, outLen, ctx);
}

CryptoStatus hu_UtilPkcs5Kdf1(uint32_t passwordLen, const uint8_t* password, uint32_t saltLen, const uint8_t* salt,
                              uint32_t iterations, uint32_t outLen, uint8_t* out, uint32_t digestLen,
                              HashBeginFn begin, HashHashFn hash, HashEndFn end, CryptoGlobalContext* ctx)
{
    return hu_Utilv2_Pkcs5Kdf1(passwordLen, password, saltLen, salt, iterations, outLen, out, digestLen, begin,
                               hash, end, nullptr, nullptr, ctx);
}

#define IHUSW_DEFINE_PKCS5_KDF1(NAME, HASH, DIGEST)                                                           \
    CryptoStatus husw_##NAME(uint32_t passwordLen, const uint8_t* password, uint32_t saltLen, const uint8_t* salt, \
                             uint32_t iterations, uint32_t outLen, uint8_t* out, uintptr_t,                   \
                             CryptoGlobalContext* ctx)                                                        \
    {                                                                                                         \
        return hu_Utilv2_Pkcs5Kdf1(passwordLen, password, saltLen, salt, iterations, outLen, out, DIGEST,     \
                                   husw_##HASH##Begin, husw_##HASH##Hash, husw_##HASH##End,                   \
                                   husw_##HASH##CtxReset, husw_##HASH##DigestGet, ctx);                       \
    }

IHUSW_DEFINE_PKCS5_KDF1(Pkcs5Kdf1Md2, MD2, 16)
IHUSW_DEFINE_PKCS5_KDF1(Pkcs5Kdf1Md5, MD5, 16)
IHUSW_DEFINE_PKCS5_KDF1(Pkcs5Kdf1Sha1, SHA1, 20)
