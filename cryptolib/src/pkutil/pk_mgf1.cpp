// MGF1 of PKCS #1 v2: Hash(seed || counter) for counter = 0, 1, ...
#include <wrx57/wrx57_status.h>

#include "common/husw_mem.h"
#include "pkutil/pk_buffer.h"
#include "pkutil/pkutil.h"

CryptoStatus hu_UtilHashPieces(const HashDescriptor* hash, const uint8_t* const* pieces,
                               const uint32_t* lengths, uint32_t count, uint8_t* digest,
                               CryptoGlobalContext* ctx)
{
    if (hash == nullptr)
        return WRX57_E_NO_HASH_OR_RNG;
    CryptoAlgContext hc = nullptr;
    CryptoStatus status = hash->Begin(hash->digestLen, 0, &hc, ctx);
    for (uint32_t i = 0; status == WRX57_OK && i < count; ++i) {
        if (lengths[i] != 0)
            status = hash->Hash(hc, lengths[i], pieces[i], ctx);
    }
    if (status == WRX57_OK)
        status = hash->End(&hc, digest, ctx);
    if (hc)
        hash->End(&hc, nullptr, ctx);
    return status;
}

CryptoStatus hu_UtilMGF1(const HashDescriptor* hash, uint32_t digestLen, const uint8_t* seed,
                         uint32_t seedLen, uint32_t maskLen, uint8_t* output,
                         CryptoGlobalContext* ctx)
{
    if (hash == nullptr)
        return WRX57_E_NO_HASH_OR_RNG;
    if (seed == nullptr && seedLen != 0)
        return WRX57_E_NULL_INPUT;
    if (maskLen == 0)
        return WRX57_OK;
    if (output == nullptr)
        return WRX57_E_NULL_OUTPUT;
    CryptoAlgContext hc = nullptr;
    CryptoStatus status = hash->Begin(digestLen, 0, &hc, ctx);
    uint32_t done = 0;
    for (uint32_t counter = 0; status == WRX57_OK && done < maskLen; ++counter) {
        if (counter != 0)
            status = hash->CtxReset(hc, ctx);
        const uint8_t c[4] = {
            static_cast<uint8_t>(counter >> 24), static_cast<uint8_t>(counter >> 16),
            static_cast<uint8_t>(counter >> 8), static_cast<uint8_t>(counter)};
        if (status == WRX57_OK && seedLen != 0)
            status = hash->Hash(hc, seedLen, seed, ctx);
        if (status == WRX57_OK)
            status = hash->Hash(hc, sizeof c, c, ctx);
        if (status != WRX57_OK)
            break;
        if (maskLen - done >= digestLen) {
            status = hash->DigestGet(hc, output + done, ctx);
            done += digestLen;
        } else {
            // Only the leading bytes of the last block are wanted.
            PkBuffer last(digestLen, ctx);
            if (!last.ok()) {
                status = WRX57_E_OUT_OF_MEMORY;
                break;
            }
            status = hash->DigestGet(hc, last.get(), ctx);
            if (status == WRX57_OK)
                husw_memcpy(output + done, last.get(), maskLen - done, ctx);
            done = maskLen;
        }
    }
    if (hc)
        hash->End(&hc, nullptr, ctx);
    return status;
}

CryptoStatus hu_UtilMGF1Xor(const HashDescriptor* hash, const uint8_t* seed, uint32_t seedLen,
                            uint32_t length, uint8_t* out, CryptoGlobalContext* ctx)
{
    if (hash == nullptr)
        return WRX57_E_NO_HASH_OR_RNG;
    PkBuffer mask(length, ctx);
    if (!mask.ok())
        return WRX57_E_OUT_OF_MEMORY;
    const CryptoStatus status =
        hu_UtilMGF1(hash, hash->digestLen, seed, seedLen, length, mask.get(), ctx);
    if (status != WRX57_OK)
        return status;
    for (uint32_t i = 0; i < length; ++i)
        out[i] ^= mask.get()[i];
    return WRX57_OK;
}
