// Power-up known-answer test of AES: the AES-256 and AES-128 examples of
// FIPS 197 appendix C, one block encrypted, one decrypted.
#include "aes/aes.h"

#include <wrx57/wrx57_status.h>

#include "common/ct.h"

namespace {

// Key (32), 16 bytes not read, plaintext, expected decryption result,
// expected ciphertext, ciphertext to decrypt.
const uint8_t kVector[112] = {
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f,
    0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e, 0x1f,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff,
    0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff,
    0x8e, 0xa2, 0xb7, 0xca, 0x51, 0x67, 0x45, 0xbf, 0xea, 0xfc, 0x49, 0x90, 0x4b, 0x49, 0x60, 0x89,
    0x69, 0xc4, 0xe0, 0xd8, 0x6a, 0x7b, 0x04, 0x30, 0xd8, 0xcd, 0xb7, 0x80, 0x70, 0xb4, 0xc5, 0x5a,
};

const uint8_t* const kKey = kVector;
const uint8_t* const kPlain = kVector + 48;
const uint8_t* const kExpectedPlain = kVector + 64;
const uint8_t* const kExpectedCipher = kVector + 80;
const uint8_t* const kCipher = kVector + 96;

CryptoStatus RunOne(CryptoParams params, bool encrypt, CryptoGlobalContext* ctx)
{
    CryptoKey key = nullptr;
    CryptoStatus status = encrypt ? husw_AESEncryptKeySet(params, 256, kKey, &key, ctx)
                                  : husw_AESDecryptKeySet(params, 128, kKey, &key, ctx);
    if (status != WRX57_OK)
        return status;
    uint8_t out[16] = {0};
    status = encrypt ? husw_AESEncryptMsg(params, key, 0, nullptr, 16, kPlain, out, ctx)
                     : husw_AESDecryptMsg(params, key, 0, nullptr, 16, kCipher, out, ctx);
    if (status == WRX57_OK && !ct_memeq(out, encrypt ? kExpectedCipher : kExpectedPlain, 16))
        status = WRX57_E_SELF_TEST;
    husw_AESKeyDestroy(params, &key, ctx);
    return status;
}

}  // namespace

CryptoStatus wx_AESKAT(CryptoGlobalContext* ctx)
{
    CryptoParams params = nullptr;
    CryptoStatus status = husw_AESParamsCreate(SYM_MODE_ECB, 128, nullptr, 0, &params, ctx);
    if (status != WRX57_OK)
        return status;
    status = RunOne(params, true, ctx);
    const CryptoStatus second = RunOne(params, false, ctx);
    if (status == WRX57_OK)
        status = second;
    husw_AESParamsDestroy(&params, ctx);
    return status;
}
