// The ANSI X9.63 key-derivation function over SHA-1 to SHA-512 and its core,
// which OAEP also uses as its mask generation.
#include "kdf/kdf.h"

#include <wrx57/wrx57_status.h>

#include "common/husw_mem.h"
#include "kdf/kdf_step.h"

namespace {

// Hash(secret || counter || sharedInfo) into `digest` (digest length bytes),
// through the one context that the core keeps and resets.
CryptoStatus HashBlock(const HashDescriptor* hash, CryptoAlgContext hc, uint32_t secretLen, const uint8_t* secret,
                       uint32_t sharedInfoLen, const uint8_t* sharedInfo, uint32_t counter, uint8_t* digest,
                       CryptoGlobalContext* ctx)
{
    const uint8_t counterBytes[4] = {static_cast<uint8_t>(counter >> 24), static_cast<uint8_t>(counter >> 16),
                                     static_cast<uint8_t>(counter >> 8), static_cast<uint8_t>(counter)};
    CryptoStatus status = hash->Hash(hc, secretLen, secret, ctx);
    if (status == WRX57_OK)
        status = hash->Hash(hc, 4, counterBytes, ctx);
    if (status == WRX57_OK && sharedInfoLen != 0)
        status = hash->Hash(hc, sharedInfoLen, sharedInfo, ctx);
    if (status == WRX57_OK)
        status = hash->DigestGet(hc, digest, ctx);
    if (status == WRX57_OK)
        status = hash->CtxReset(hc, ctx);
    return status;
}

CryptoStatus AnsiDerive(const HashDescriptor* hash, uint32_t secretLen, const uint8_t* secret,
                        uint32_t sharedInfoLen, const uint8_t* sharedInfo, uint32_t keyLen, uint8_t* key,
                        CryptoGlobalContext* ctx)
{
    const CryptoStatus status =
        KdfSharedInfoCheck(secretLen, secret, sharedInfoLen, sharedInfo, keyLen, 1, UINT32_MAX, key);
    if (status != WRX57_OK)
        return status;
    return ANSIKDFCore(hash, secretLen, secret, sharedInfoLen, sharedInfo, 1, keyLen, key, ctx);
}

}  // namespace

CryptoStatus ANSIKDFCore(const HashDescriptor* hash, uint32_t secretLen, const uint8_t* secret,
                         uint32_t sharedInfoLen, const uint8_t* sharedInfo, uint32_t counterStart, uint32_t outLen,
                         uint8_t* out, CryptoGlobalContext* ctx)
{
    CryptoAlgContext hc = nullptr;
    CryptoStatus status = hash->Begin(hash->digestLen, 0, &hc, ctx);
    if (status != WRX57_OK)
        return status;
    const uint32_t hLen = hash->digestLen;
    uint32_t counter = counterStart;
    uint32_t done = 0;
    while (status == WRX57_OK && outLen - done >= hLen) {
        status = HashBlock(hash, hc, secretLen, secret, sharedInfoLen, sharedInfo, counter, out + done, ctx);
        done += hLen;
        counter++;
    }
    if (status == WRX57_OK && done < outLen) {
        uint8_t* last = static_cast<uint8_t*>(husw_malloc(hLen, ctx));
        if (last == nullptr) {
            status = WRX57_E_OUT_OF_MEMORY;
        } else {
            status = HashBlock(hash, hc, secretLen, secret, sharedInfoLen, sharedInfo, counter, last, ctx);
            if (status == WRX57_OK)
                husw_memcpy(out + done, last, outLen - done, ctx);
            husw_memset(last, 0, hLen, ctx);
            husw_free(last, ctx);
        }
    }
    // Without an output End only releases the context.
    hash->End(&hc, nullptr, ctx);
    // A failed hash call must not pass for derived key bytes.
    if (status != WRX57_OK)
        husw_memset(out, 0, outLen, ctx);
    return status;
}

#define IHUSW_DEFINE_ANSI_KDF(NAME)                                                                         \
    CryptoStatus husw_KDFANSI##NAME##Derive(uint32_t secretLen, const uint8_t* secret, uint32_t sharedInfoLen, \
                                            const uint8_t* sharedInfo, uint32_t keyLen, uint8_t* key,       \
                                            CryptoGlobalContext* ctx)                                       \
    {                                                                                                       \
        return AnsiDerive(&ihusw_##NAME##Descriptor, secretLen, secret, sharedInfoLen, sharedInfo, keyLen,  \
                          key, ctx);                                                                        \
    }

IHUSW_DEFINE_ANSI_KDF(SHA1)
IHUSW_DEFINE_ANSI_KDF(SHA224)
IHUSW_DEFINE_ANSI_KDF(SHA256)
IHUSW_DEFINE_ANSI_KDF(SHA384)
IHUSW_DEFINE_ANSI_KDF(SHA512)
