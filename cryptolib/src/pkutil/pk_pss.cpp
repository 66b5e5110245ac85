// EMSA-PSS of PKCS #1 v2 with MGF1 over the same hash, signed and checked
// through the family's raw operations.
#include <wrx57/wrx57_status.h>

#include "common/husw_mem.h"
#include "pkutil/pk_buffer.h"
#include "pkutil/pkutil.h"
#include "rng/rng.h"

namespace {

const uint8_t kZeros[8] = {};
const uint8_t kTrailer = 0xBC;

// H = Hash(8 zero bytes || mHash || salt).
CryptoStatus PssHash(const HashDescriptor* hash, const uint8_t* mHash, const uint8_t* salt,
                     uint32_t saltLen, uint8_t* h, CryptoGlobalContext* ctx)
{
    const uint8_t* pieces[3] = {kZeros, mHash, salt};
    const uint32_t lengths[3] = {sizeof kZeros, hash->digestLen, saltLen};
    return hu_UtilHashPieces(hash, pieces, lengths, 3, h, ctx);
}

// The encoding fits: emBits >= 8 (hLen + sLen) + 9.
bool Fits(uint32_t emBits, uint32_t hLen, uint32_t saltLen)
{
    const uint64_t need = 8ull * (static_cast<uint64_t>(hLen) + saltLen) + 9;
    return emBits >= need;
}

}  // namespace

CryptoStatus hu_UtilRSAPSSNoHashSign(PkRsaParamsGetFn getter, PkRsaOpFn privateOp,
                                     CryptoParams params, CryptoKey privateKey,
                                     const HashDescriptor* hash, uint32_t digestLen,
                                     const uint8_t* digest, uint32_t saltLen, CustomRng rng,
                                     uint32_t* sigLen, uint8_t* sig, CryptoGlobalContext* ctx)
{
    if (hash == nullptr || digest == nullptr)
        return WRX57_E_NO_HASH_OR_RNG;
    if (saltLen != 0 && rng == nullptr)
        return WRX57_E_PSS_SALT_NO_RNG;
    if (sigLen == nullptr)
        return WRX57_E_NULL_OUTPUT_LENGTH_PTR;
    uint32_t bits = 0;
    CryptoStatus status = pk_RsaModulusBits(getter, params, &bits, ctx);
    if (status != WRX57_OK)
        return status;
    const uint32_t k = (bits + 7) / 8;
    if (sig == nullptr || *sigLen < k) {
        *sigLen = k;
        return sig == nullptr ? WRX57_OK : WRX57_E_BUFFER_TOO_SMALL;
    }
    const uint32_t hLen = hash->digestLen;
    const uint32_t emBits = bits - 1;
    const uint32_t emLen = (emBits + 7) / 8;
    if (digestLen != hLen || !Fits(emBits, hLen, saltLen))
        return WRX57_E_LENGTH;
    if (privateOp == nullptr)
        return WRX57_E_NULL_POINTER;

    PkBuffer block(k, ctx), salt(saltLen, ctx);
    if (!block.ok() || !salt.ok())
        return WRX57_E_OUT_OF_MEMORY;
    if (saltLen != 0) {
        status = hu_RngGetBytes(rng, saltLen, salt.get(), ctx);
        if (status != WRX57_OK)
            return status;
    }
    uint8_t* em = block.get() + (k - emLen);
    husw_memset(block.get(), 0, k, ctx);
    const uint32_t dbLen = emLen - hLen - 1;
    uint8_t* h = em + dbLen;
    status = PssHash(hash, digest, salt.get(), saltLen, h, ctx);
    if (status != WRX57_OK)
        return status;
    // DB = zeros || 01 || salt, masked with MGF1(H).
    uint8_t* db = em;
    db[dbLen - saltLen - 1] = 0x01;
    if (saltLen != 0)
        husw_memcpy(db + dbLen - saltLen, salt.get(), saltLen, ctx);
    status = hu_UtilMGF1Xor(hash, h, hLen, dbLen, db, ctx);
    if (status != WRX57_OK)
        return status;
    db[0] &= static_cast<uint8_t>(0xFFu >> (8 * emLen - emBits));
    em[emLen - 1] = kTrailer;
    status = privateOp(params, privateKey, block.get(), sig, ctx);
    if (status == WRX57_OK)
        *sigLen = k;
    return status;
}

CryptoStatus hu_UtilRSAPSSNoHashVerify(PkRsaParamsGetFn getter, PkRsaOpFn publicOp,
                                       CryptoParams params, CryptoKey publicKey,
                                       const HashDescriptor* hash, uint32_t digestLen,
                                       const uint8_t* digest, uint32_t saltLen, uint32_t sigLen,
                                       const uint8_t* sig, uint32_t* result,
                                       CryptoGlobalContext* ctx)
{
    if (hash == nullptr || digest == nullptr)
        return WRX57_E_NO_HASH_OR_RNG;
    if (sig == nullptr)
        return WRX57_E_NULL_SIGNATURE;
    if (result == nullptr)
        return WRX57_E_NULL_VERIFY_RESULT;
    *result = 0;
    uint32_t bits = 0;
    CryptoStatus status = pk_RsaModulusBits(getter, params, &bits, ctx);
    if (status != WRX57_OK)
        return status;
    const uint32_t k = (bits + 7) / 8;
    if (sigLen != k)
        return WRX57_E_SIGNATURE_LENGTH;
    const uint32_t hLen = hash->digestLen;
    if (digestLen != hLen)
        return WRX57_E_LENGTH;
    if (publicOp == nullptr)
        return WRX57_E_NULL_POINTER;
    const uint32_t emBits = bits - 1;
    const uint32_t emLen = (emBits + 7) / 8;
    // Inconsistent for this key and salt length: not a signature.
    if (!Fits(emBits, hLen, saltLen))
        return WRX57_OK;

    PkBuffer block(k, ctx), hashed(hLen, ctx);
    if (!block.ok() || !hashed.ok())
        return WRX57_E_OUT_OF_MEMORY;
    status = publicOp(params, publicKey, sig, block.get(), ctx);
    if (status == WRX57_E_VALUE)
        return WRX57_OK;  // a value not below n signs nothing
    if (status != WRX57_OK)
        return status;
    if (emLen < k && block.get()[0] != 0)
        return WRX57_OK;
    uint8_t* em = block.get() + (k - emLen);
    const uint32_t dbLen = emLen - hLen - 1;
    uint8_t* db = em;
    const uint8_t* h = em + dbLen;
    const uint8_t topMask = static_cast<uint8_t>(0xFFu >> (8 * emLen - emBits));
    if (em[emLen - 1] != kTrailer || (db[0] & ~topMask) != 0)
        return WRX57_OK;
    status = hu_UtilMGF1Xor(hash, h, hLen, dbLen, db, ctx);
    if (status != WRX57_OK)
        return status;
    db[0] &= topMask;
    const uint32_t zeros = dbLen - saltLen - 1;
    for (uint32_t i = 0; i < zeros; ++i) {
        if (db[i] != 0)
            return WRX57_OK;
    }
    if (db[zeros] != 0x01)
        return WRX57_OK;
    status = PssHash(hash, digest, db + dbLen - saltLen, saltLen, hashed.get(), ctx);
    if (status != WRX57_OK)
        return status;
    *result = husw_memcmp(hashed.get(), h, hLen, ctx) == 0 ? 1 : 0;
    return WRX57_OK;
}
