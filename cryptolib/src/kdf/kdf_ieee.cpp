// IEEE 1363 KDF1 over SHA-1: the key is SHA-1(secret || shared info), so
// exactly 20 bytes.
#include "kdf/kdf.h"

#include <wrx57/wrx57_status.h>

#include "kdf/kdf_step.h"

CryptoStatus husw_KDFIEEEDerive(uint32_t secretLen, const uint8_t* secret, uint32_t sharedInfoLen,
                                const uint8_t* sharedInfo, uint32_t keyLen, uint8_t* key, CryptoGlobalContext* ctx)
{
    CryptoStatus status = KdfSharedInfoCheck(secretLen, secret, sharedInfoLen, sharedInfo, keyLen, 20, 20, key);
    if (status != WRX57_OK)
        return status;
    // key = SHA-1(secret || sharedInfo)
    CryptoAlgContext hc = nullptr;
    status = husw_SHA1Begin(20, 0, &hc, ctx);
    if (status != WRX57_OK)
        return status;
    status = husw_SHA1Hash(hc, secretLen, secret, ctx);
    if (status == WRX57_OK && sharedInfoLen != 0)
        status = husw_SHA1Hash(hc, sharedInfoLen, sharedInfo, ctx);
    const CryptoStatus endStatus = husw_SHA1End(&hc, status == WRX57_OK ? key : nullptr, ctx);
    return status != WRX57_OK ? status : endStatus;
}
