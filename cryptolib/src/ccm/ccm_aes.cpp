// One-shot CCM* over raw AES key bytes: an AES key and a CCM* key live only
// for the call.
#include <wrx57/wrx57_status.h>

#include "aes/aes.h"
#include "ccm/ccm.h"
#include "common/husw_mem.h"
#include "sym/sym.h"

namespace {

// The key bytes are an AES-128 key.
const uint32_t kKeyBits = 128;

// Makes the AES key and the CCM* key over it; on failure nothing is left.
CryptoStatus MakeKeys(CryptoParams params, const uint8_t* keyBytes, CryptoKey* aesKey, CryptoKey* ccmKey,
                      CryptoGlobalContext* ctx)
{
    *aesKey = nullptr;
    *ccmKey = nullptr;
    if (keyBytes == nullptr)
        return WRX57_E_NULL_INPUT;
    CryptoStatus status = husw_AESKeySet(params, kKeyBits, keyBytes, aesKey, ctx);
    if (status != WRX57_OK)
        return status;
    status = hu_AuthEncKeySet(params, *aesKey, SYM_AUTHENC_CCMSTAR, ccmKey, ctx);
    if (status != WRX57_OK)
        husw_AESKeyDestroy(params, aesKey, ctx);
    return status;
}

void DropKeys(CryptoParams params, CryptoKey* aesKey, CryptoKey* ccmKey, CryptoGlobalContext* ctx)
{
    hu_AuthEncKeyDestroy(ccmKey, ctx);
    husw_AESKeyDestroy(params, aesKey, ctx);
}

}  // namespace

CryptoStatus husw_AESCCMStarAuthEncrypt(CryptoParams params, const uint8_t* keyBytes, uint32_t nonceLen,
                                        const uint8_t* nonce, uint32_t adLen, const uint8_t* ad, uint32_t payloadLen,
                                        const uint8_t* payload, uint32_t tagLen, uint8_t* output,
                                        CryptoGlobalContext* ctx)
{
    if (output == nullptr && (payloadLen != 0 || tagLen != 0))
        return WRX57_E_NULL_OUTPUT;
    // A tag longer than a block is refused by Begin before anything is
    // written through this buffer.
    uint8_t tag[16] = {0};
    if (tagLen > sizeof tag)
        return WRX57_E_LENGTH_NOT_IN_SET;
    CryptoKey aesKey = nullptr, ccmKey = nullptr;
    CryptoStatus status = MakeKeys(params, keyBytes, &aesKey, &ccmKey, ctx);
    if (status != WRX57_OK)
        return status;
    status = hu_UtilAuthEncEncryptMsg(ihusw_CcmStarEntryPoints, params, ccmKey, nonceLen, nonce, adLen, ad,
                                      payloadLen, payload, output, tagLen, tag, ctx);
    if (status == WRX57_OK && tagLen != 0)
        husw_memcpy(output + payloadLen, tag, tagLen, ctx);
    husw_memset(tag, 0, sizeof tag, ctx);
    DropKeys(params, &aesKey, &ccmKey, ctx);
    return status;
}

CryptoStatus husw_AESCCMStarAuthDecrypt(CryptoParams params, const uint8_t* keyBytes, uint32_t nonceLen,
                                        const uint8_t* nonce, uint32_t adLen, const uint8_t* ad, uint32_t inputLen,
                                        const uint8_t* input, uint32_t tagLen, uint8_t* output,
                                        CryptoGlobalContext* ctx)
{
    if (tagLen > inputLen)
        return WRX57_E_LENGTH;
    if (input == nullptr && inputLen != 0)
        return WRX57_E_NULL_INPUT;
    uint8_t tag[16] = {0};
    if (tagLen > sizeof tag)
        return WRX57_E_LENGTH_NOT_IN_SET;
    const uint32_t payloadLen = inputLen - tagLen;
    if (tagLen != 0)
        husw_memcpy(tag, input + payloadLen, tagLen, ctx);
    CryptoKey aesKey = nullptr, ccmKey = nullptr;
    CryptoStatus status = MakeKeys(params, keyBytes, &aesKey, &ccmKey, ctx);
    if (status == WRX57_OK) {
        status = hu_UtilAuthEncDecryptMsg(ihusw_CcmStarEntryPoints, params, ccmKey, nonceLen, nonce, adLen, ad,
                                          payloadLen, input, output, tagLen, tag, ctx);
        DropKeys(params, &aesKey, &ccmKey, ctx);
    }
    husw_memset(tag, 0, sizeof tag, ctx);
    return status;
}
