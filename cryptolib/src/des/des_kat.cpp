// Power-up known-answer test of single and triple DES in ECB: one block
// encrypted and one decrypted under fixed keys, compared with the published
// answers (single DES: the ECB example of FIPS 81; triple DES: the example of
// SP 800-67 with three distinct keys).
#include "des/des.h"

#include <wrx57/wrx57_status.h>

#include "common/husw_mem.h"

namespace {

// Key 1, key 2, key 3, IV, plaintext, expected decryption result, expected
// ciphertext, ciphertext to decrypt.
struct DesKatVector {
    uint8_t key1[8], key2[8], key3[8], iv[8];
    uint8_t plaintext[8], decrypted[8], ciphertext[8], toDecrypt[8];
};

const DesKatVector kSingleDes = {
    {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF},
    {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF},
    {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF},
    {0x12, 0x34, 0x56, 0x78, 0x90, 0xAB, 0xCD, 0xEF},
    {0x4E, 0x6F, 0x77, 0x20, 0x69, 0x73, 0x20, 0x74},  // "Now is t"
    {0x68, 0x65, 0x20, 0x74, 0x69, 0x6D, 0x65, 0x20},  // "he time "
    {0x3F, 0xA4, 0x0E, 0x8A, 0x98, 0x4D, 0x48, 0x15},
    {0x6A, 0x27, 0x17, 0x87, 0xAB, 0x88, 0x83, 0xF9},
};

const DesKatVector kTripleDes = {
    {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF},
    {0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x01},
    {0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x01, 0x23},
    {0x12, 0x34, 0x56, 0x78, 0x90, 0xAB, 0xCD, 0xEF},
    {0x54, 0x68, 0x65, 0x20, 0x71, 0x75, 0x66, 0x63},  // "The qufc"
    {0x6B, 0x20, 0x62, 0x72, 0x6F, 0x77, 0x6E, 0x20},  // "k brown "
    {0xA8, 0x26, 0xFD, 0x8C, 0xE5, 0x3B, 0x85, 0x5F},
    {0xCC, 0xE2, 0x1C, 0x81, 0x12, 0x25, 0x6F, 0xE6},
};

CryptoStatus RunVector(uint32_t kind, const DesKatVector& v, CryptoGlobalContext* ctx)
{
    CryptoParams params = nullptr;
    CryptoKey key = nullptr;
    CryptoAlgContext cipher = nullptr;
    uint8_t out[8];
    CryptoStatus status = husw_DESParamsCreate(kind, kDesModeEcb, 0, 0, nullptr, 0, &params, ctx);
    if (status == WRX57_OK)
        status = husw_DESKeySet(params, 8, v.key1, 8, v.key2, 8, v.key3, &key, ctx);
    if (status == WRX57_OK)
        status = husw_DESBegin(params, key, 8, v.iv, &cipher, ctx);
    if (status == WRX57_OK)
        status = husw_DESEncrypt(cipher, 8, v.plaintext, out, ctx);
    if (status == WRX57_OK && husw_memcmp(out, v.ciphertext, 8, ctx) != 0)
        status = WRX57_E_SELF_TEST;
    if (cipher != nullptr)
        husw_DESEnd(&cipher, ctx);
    if (status == WRX57_OK)
        status = husw_DESBegin(params, key, 8, v.iv, &cipher, ctx);
    if (status == WRX57_OK)
        status = husw_DESDecrypt(cipher, 8, v.toDecrypt, out, ctx);
    if (status == WRX57_OK && husw_memcmp(out, v.decrypted, 8, ctx) != 0)
        status = WRX57_E_SELF_TEST;
    if (cipher != nullptr)
        husw_DESEnd(&cipher, ctx);
    if (key != nullptr)
        husw_DESKeyDestroy(params, &key, ctx);
    if (params != nullptr)
        husw_DESParamsDestroy(&params, ctx);
    return status;
}

}  // namespace

CryptoStatus wx_DESKAT(CryptoGlobalContext* ctx)
{
    const CryptoStatus single = RunVector(kDesKindSingle, kSingleDes, ctx);
    const CryptoStatus triple = RunVector(kDesKindTriple, kTripleDes, ctx);
    return single != WRX57_OK ? single : triple;
}
