// The key derivation of PKCS #12 (RFC 7292, appendix B.2) over SHA-1 and
// SHA-256, with the 64-byte block of both.
#include "kdf/kdf.h"

#include <stddef.h>

#include <wrx57/wrx57_status.h>

#include "common/husw_mem.h"
#include "kdf/kdf_step.h"

namespace {

const uint32_t kBlock = 64;

// A work buffer of the derivation, cleared before it is freed.
struct Buffer {
    uint8_t* p = nullptr;
    uint32_t size = 0;
};

bool Allocate(Buffer* b, uint32_t size, CryptoGlobalContext* ctx)
{
    if (size == 0)
        return true;
    b->p = static_cast<uint8_t*>(husw_malloc(size, ctx));
    if (b->p == nullptr)
        return false;
    b->size = size;
    return true;
}

void Release(Buffer* b, CryptoGlobalContext* ctx)
{
    if (b->p != nullptr) {
        husw_memset(b->p, 0, b->size, ctx);
        husw_free(b->p, ctx);
    }
    b->p = nullptr;
}

// `length` bytes made of `source` repeated (source non-empty).
void Repeat(uint8_t* dst, uint32_t length, const uint8_t* source, uint32_t sourceLen)
{
    for (uint32_t i = 0; i < length; i++)
        dst[i] = source[i % sourceLen];
}

// piece = (piece + b + 1) mod 2^512, both big-endian.
void AddBlockPlusOne(uint8_t* piece, const uint8_t* b)
{
    uint32_t carry = 1;
    for (int i = kBlock - 1; i >= 0; i--) {
        carry += static_cast<uint32_t>(piece[i]) + b[i];
        piece[i] = static_cast<uint8_t>(carry);
        carry >>= 8;
    }
}

}  // namespace

CryptoStatus hu_Utilv2_Pkcs12Kdf(uint32_t id, uint32_t passwordLen, const uint8_t* password, uint32_t saltLen,
                                 const uint8_t* salt, uint32_t iterations, uint32_t outLen, uint8_t* out,
                                 uint32_t digestLen, HashBeginFn begin, HashHashFn hash, HashEndFn end,
                                 HashCtxResetFn ctxReset, HashDigestGetFn digestGet, CryptoGlobalContext* ctx)
{
    if (ctx == nullptr)
        return WRX57_E_NULL_GLOBAL_CONTEXT;
    if (!KdfIterationCountValid(iterations))
        return WRX57_E_ITERATION_COUNT;
    if (saltLen == 0)
        return WRX57_E_LENGTH;
    if (salt == nullptr || password == nullptr)
        return WRX57_E_NULL_INPUT;
    if (outLen == 0)
        return WRX57_E_BUFFER_TOO_SMALL;
    if (out == nullptr)
        return WRX57_E_NULL_OUTPUT;
    // Sizes in 64 bits: a long password must not wrap them into a small
    // allocation; I is hashed in one call, so it must fit a length word.
    const uint64_t passwordStringLen = passwordLen == 0 ? 0 : (static_cast<uint64_t>(passwordLen) + 1) * 2;
    const uint64_t sLen = (static_cast<uint64_t>(saltLen) + kBlock - 1) / kBlock * kBlock;
    const uint64_t pLen = (passwordStringLen + kBlock - 1) / kBlock * kBlock;
    if (sLen + pLen > 0xFFFFFFFFu || sLen + pLen > SIZE_MAX)
        return WRX57_E_LENGTH;
    const uint32_t iLen = static_cast<uint32_t>(sLen + pLen);

    Buffer passwordString, d, i, a, b;
    CryptoStatus status = WRX57_OK;
    uint32_t done = 0;
    if (!Allocate(&passwordString, static_cast<uint32_t>(passwordStringLen), ctx) || !Allocate(&d, kBlock, ctx) ||
        !Allocate(&i, iLen, ctx) || !Allocate(&a, digestLen, ctx) || !Allocate(&b, kBlock, ctx)) {
        status = WRX57_E_OUT_OF_MEMORY;
    } else {
        // The password as big-endian two-byte characters with a terminating
        // zero pair.
        for (uint32_t k = 0; k < passwordLen; k++) {
            passwordString.p[2 * k] = 0;
            passwordString.p[2 * k + 1] = password[k];
        }
        if (passwordLen != 0) {
            passwordString.p[2 * passwordLen] = 0;
            passwordString.p[2 * passwordLen + 1] = 0;
        }
        husw_memset(d.p, static_cast<int>(id & 0xFF), kBlock, ctx);
        Repeat(i.p, static_cast<uint32_t>(sLen), salt, saltLen);
        if (pLen != 0)
            Repeat(i.p + sLen, static_cast<uint32_t>(pLen), passwordString.p, passwordString.size);

        KdfHashSteps steps = {digestLen, begin, hash, end, ctxReset, digestGet, nullptr};
        while (status == WRX57_OK && done < outLen) {
            // A = Hash^c(D || I)
            status = KdfHashStep(&steps, kBlock, d.p, iLen, i.p, a.p, ctx);
            for (uint32_t n = 2; status == WRX57_OK && n <= iterations; n++)
                status = KdfHashStep(&steps, digestLen, a.p, 0, nullptr, a.p, ctx);
            if (status != WRX57_OK)
                break;
            const uint32_t take = outLen - done < digestLen ? outLen - done : digestLen;
            husw_memcpy(out + done, a.p, take, ctx);
            done += take;
            if (done < outLen) {
                Repeat(b.p, kBlock, a.p, digestLen);
                for (uint32_t at = 0; at < iLen; at += kBlock)
                    AddBlockPlusOne(i.p + at, b.p);
            }
        }
        KdfHashRelease(&steps, ctx);
    }
    Release(&passwordString, ctx);
    Release(&d, ctx);
    Release(&i, ctx);
    Release(&a, ctx);
    Release(&b, ctx);
    // No partial key is left behind when a hash call failed.
    if (status != WRX57_OK && done != 0)
        husw_memset(out, 0, outLen, ctx);
    return status;
}

CryptoStatus hu_UtilPkcs12Kdf(uint32_t id, uint32_t passwordLen, const uint8_t* password, uint32_t saltLen,
                              const uint8_t* salt, uint32_t iterations, uint32_t outLen, uint8_t* out,
                              uint32_t digestLen, HashBeginFn begin, HashHashFn hash, HashEndFn end,
                              CryptoGlobalContext* ctx)
{
    return hu_Utilv2_Pkcs12Kdf(id, passwordLen, password, saltLen, salt, iterations, outLen, out, digestLen, begin,
                               hash, end, nullptr, nullptr, ctx);
}

CryptoStatus husw_Pkcs12KdfSha1(uint32_t id, uint32_t passwordLen, const uint8_t* password, uint32_t saltLen,
                                const uint8_t* salt, uint32_t iterations, uint32_t outLen, uint8_t* out, uintptr_t,
                                CryptoGlobalContext* ctx)
{
    return hu_Utilv2_Pkcs12Kdf(id, passwordLen, password, saltLen, salt, iterations, outLen, out, 20,
                               husw_SHA1Begin, husw_SHA1Hash, husw_SHA1End, husw_SHA1CtxReset, husw_SHA1DigestGet,
                               ctx);
}

CryptoStatus husw_Pkcs12KdfSha256(uint32_t id, uint32_t passwordLen, const uint8_t* password, uint32_t saltLen,
                                  const uint8_t* salt, uint32_t iterations, uint32_t outLen, uint8_t* out,
                                  uintptr_t, CryptoGlobalContext* ctx)
{
    return hu_Utilv2_Pkcs12Kdf(id, passwordLen, password, saltLen, salt, iterations, outLen, out, 32,
                               husw_SHA256Begin, husw_SHA256Hash, husw_SHA256End, husw_SHA256CtxReset,
                               husw_SHA256DigestGet, ctx);
}
