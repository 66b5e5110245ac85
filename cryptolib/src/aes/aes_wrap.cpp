// AES key wrap with the default initial value (RFC 3394): six passes over
// the 64-bit blocks of the key, the step counter folded into A.
#include "aes/aes.h"

#include <wrx57/wrx57_status.h>
#include <wrx57/wrx57_tags.h>

#include "common/ct.h"
#include "common/husw_mem.h"
#include "common/object.h"

namespace {

const uint8_t kInitialValue[8] = {0xA6, 0xA6, 0xA6, 0xA6, 0xA6, 0xA6, 0xA6, 0xA6};
const uint32_t kModeWrap = 5;

void XorCounter(uint8_t* a, uint32_t t)
{
    a[4] ^= (uint8_t)(t >> 24);
    a[5] ^= (uint8_t)(t >> 16);
    a[6] ^= (uint8_t)(t >> 8);
    a[7] ^= (uint8_t)t;
}

// The checks both directions share after the null arguments and the size
// query: the key's direction, the parameters' kind and mode.
CryptoStatus CheckObjects(CryptoParams params, CryptoKey key, uint32_t keyTag)
{
    const uint32_t tag = hu_KeyTag(key);
    if (tag != keyTag && tag != WRX57_TAG_AES_KEY_BOTH)
        return WRX57_E_KEY_KIND;
    if (hu_ParamsTag(params) != WRX57_TAG_AES_PARAMS)
        return WRX57_E_PARAMS_KIND;
    if (reinterpret_cast<const AesParamsObject*>(params)->mode != kModeWrap)
        return WRX57_E_MODE;
    return WRX57_OK;
}

// What both directions check first, the size queries included.
CryptoStatus CheckArguments(CryptoParams params, CryptoKey key, const uint8_t* in, const uint32_t* outLen)
{
    if (params == nullptr)
        return WRX57_E_NULL_PARAMS;
    if (key == nullptr)
        return WRX57_E_NULL_KEY;
    if (in == nullptr)
        return WRX57_E_NULL_INPUT;
    if (outLen == nullptr)
        return WRX57_E_NULL_SHARED_SECRET;
    return WRX57_OK;
}

}  // namespace

CryptoStatus husw_AESKeyWrap(CryptoParams params, CryptoKey key, uint32_t inLen, const uint8_t* in,
                             uint32_t* outLen, uint8_t* out, CryptoGlobalContext* ctx)
{
    CryptoStatus status = CheckArguments(params, key, in, outLen);
    if (status != WRX57_OK)
        return status;
    if (out == nullptr) {
        if (inLen > 0xFFFFFFF0u)
            return WRX57_E_LENGTH;
        *outLen = inLen + 8;
        return WRX57_OK;
    }
    if (inLen == 0 || inLen % 8 != 0 || inLen < 16 || inLen > 0xFFFFFFF0u)
        return WRX57_E_LENGTH;
    if (*outLen < inLen + 8)
        return WRX57_E_BUFFER_TOO_SMALL;
    status = CheckObjects(params, key, WRX57_TAG_AES_KEY_ENCRYPT);
    if (status != WRX57_OK)
        return status;

    const uint32_t total = inLen + 8;
    uint8_t* work = static_cast<uint8_t*>(ihusw_ObjectAlloc(total, 0, ctx));
    if (work == nullptr)
        return WRX57_E_OUT_OF_MEMORY;
    const AesKeyObject* k = reinterpret_cast<const AesKeyObject*>(key);
    const uint32_t n = inLen / 8;
    husw_memcpy(work, kInitialValue, 8, ctx);
    husw_memcpy(work + 8, in, inLen, ctx);
    uint8_t b[16];
    for (uint32_t j = 0; j < 6; j++) {
        for (uint32_t i = 1; i <= n; i++) {
            husw_memcpy(b, work, 8, ctx);
            husw_memcpy(b + 8, work + 8 * i, 8, ctx);
            ihusw_AESCoreEncrypt(k->encSchedule, k->rounds, b, b);
            XorCounter(b, n * j + i);
            husw_memcpy(work, b, 8, ctx);
            husw_memcpy(work + 8 * i, b + 8, 8, ctx);
        }
    }
    husw_memcpy(out, work, total, ctx);
    *outLen = total;
    husw_memset(b, 0, sizeof(b), ctx);
    ihusw_ObjectFree(work, total, ctx);
    return WRX57_OK;
}

CryptoStatus husw_AESKeyUnwrap(CryptoParams params, CryptoKey key, uint32_t inLen, const uint8_t* in,
                               uint32_t* outLen, uint8_t* out, CryptoGlobalContext* ctx)
{
    CryptoStatus status = CheckArguments(params, key, in, outLen);
    if (status != WRX57_OK)
        return status;
    if (out == nullptr) {
        if (inLen < 8)
            return WRX57_E_LENGTH;
        *outLen = inLen - 8;
        return WRX57_OK;
    }
    if (inLen == 0 || inLen % 8 != 0 || inLen < 24)
        return WRX57_E_LENGTH;
    if (*outLen < inLen - 8)
        return WRX57_E_BUFFER_TOO_SMALL;
    status = CheckObjects(params, key, WRX57_TAG_AES_KEY_DECRYPT);
    if (status != WRX57_OK)
        return status;

    // The work buffer ends up holding the unwrapped key: it is cleared
    // before it is freed whatever the check says.
    uint8_t* work = static_cast<uint8_t*>(ihusw_ObjectAlloc(inLen, 0, ctx));
    if (work == nullptr)
        return WRX57_E_OUT_OF_MEMORY;
    const AesKeyObject* k = reinterpret_cast<const AesKeyObject*>(key);
    const uint32_t n = inLen / 8 - 1;
    husw_memcpy(work, in, inLen, ctx);
    uint8_t b[16];
    for (uint32_t j = 6; j-- > 0;) {
        for (uint32_t i = n; i >= 1; i--) {
            husw_memcpy(b, work, 8, ctx);
            XorCounter(b, n * j + i);
            husw_memcpy(b + 8, work + 8 * i, 8, ctx);
            ihusw_AESCoreDecrypt(k->decSchedule, k->rounds, b, b);
            husw_memcpy(work, b, 8, ctx);
            husw_memcpy(work + 8 * i, b + 8, 8, ctx);
        }
    }
    // Compared without an early exit, so the time says nothing about where
    // a forged value went wrong.
    if (ct_memeq(work, kInitialValue, 8)) {
        husw_memcpy(out, work + 8, inLen - 8, ctx);
        *outLen = inLen - 8;
    } else {
        status = WRX57_E_UNWRAP_INTEGRITY;
    }
    husw_memset(b, 0, sizeof(b), ctx);
    ihusw_ObjectFree(work, inLen, ctx);
    return status;
}
