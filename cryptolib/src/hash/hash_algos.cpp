// The algorithm records: tag, sizes and the engine entry points of each
// digest.
#include <wrx57/wrx57_tags.h>

#include "hash/hash_blocks.h"
#include "hash/hash_core.h"

namespace {

template <unsigned Words, const uint32_t* Iv>
void InitMd32(void* hc)
{
    ihusw_Md32Ctx* c = static_cast<ihusw_Md32Ctx*>(hc);
    for (unsigned i = 0; i < Words; ++i)
        c->state[i] = Iv[i];
}

template <const uint64_t* Iv>
void InitSha512(void* hc)
{
    ihusw_Sha512Ctx* c = static_cast<ihusw_Sha512Ctx*>(hc);
    for (unsigned i = 0; i < 8; ++i)
        c->state[i] = Iv[i];
}

template <ihusw_Md32BlocksFn Blocks>
void UpdateMd32(void* hc, const uint8_t* data, size_t len)
{
    ihusw_Md32Update(static_cast<ihusw_Md32Ctx*>(hc), data, len, Blocks);
}

template <ihusw_Md32BlocksFn Blocks, unsigned DigestWords, bool BigEndian>
void FinishMd32(void* hc, uint8_t* digest)
{
    ihusw_Md32Finish(static_cast<ihusw_Md32Ctx*>(hc), digest, DigestWords, BigEndian, Blocks);
}

void UpdateSha512(void* hc, const uint8_t* data, size_t len)
{
    ihusw_Sha512Update(static_cast<ihusw_Sha512Ctx*>(hc), data, len);
}

template <unsigned DigestWords>
void FinishSha512(void* hc, uint8_t* digest)
{
    ihusw_Sha512Finish(static_cast<ihusw_Sha512Ctx*>(hc), digest, DigestWords);
}

void InitMd2(void*) {}

void UpdateMd2(void* hc, const uint8_t* data, size_t len)
{
    ihusw_Md2Update(static_cast<ihusw_Md2Ctx*>(hc), data, len);
}

void FinishMd2(void* hc, uint8_t* digest)
{
    ihusw_Md2Finish(static_cast<ihusw_Md2Ctx*>(hc), digest);
}

const size_t kMd32 = sizeof(ihusw_Md32Ctx);
const size_t kSha512 = sizeof(ihusw_Sha512Ctx);

}  // namespace

// SHA-224 and SHA-384 differ from SHA-256 and SHA-512 only in their initial
// values and in the digest being cut to 7 and 6 words.
const ihusw_HashAlgo ihusw_MD2Algo = {WRX57_TAG_MD2_CTX, 16, sizeof(ihusw_Md2Ctx), InitMd2, UpdateMd2, FinishMd2};
const ihusw_HashAlgo ihusw_MD4Algo = {WRX57_TAG_MD4_CTX, 16, kMd32, InitMd32<4, ihusw_MD5_IV>,
                                      UpdateMd32<ihusw_MD4Blocks>, FinishMd32<ihusw_MD4Blocks, 4, false>};
const ihusw_HashAlgo ihusw_MD5Algo = {WRX57_TAG_MD5_CTX, 16, kMd32, InitMd32<4, ihusw_MD5_IV>,
                                      UpdateMd32<ihusw_MD5Blocks>, FinishMd32<ihusw_MD5Blocks, 4, false>};
const ihusw_HashAlgo ihusw_SHA1Algo = {WRX57_TAG_SHA1_CTX, 20, kMd32, InitMd32<5, ihusw_SHA1_IV>,
                                       UpdateMd32<ihusw_SHA1Blocks>, FinishMd32<ihusw_SHA1Blocks, 5, true>};
const ihusw_HashAlgo ihusw_SHA224Algo = {WRX57_TAG_SHA224_CTX, 28, kMd32, InitMd32<8, ihusw_SHA224_IV>,
                                         UpdateMd32<ihusw_SHA256Blocks>,
                                         FinishMd32<ihusw_SHA256Blocks, 7, true>};
const ihusw_HashAlgo ihusw_SHA256Algo = {WRX57_TAG_SHA256_CTX, 32, kMd32, InitMd32<8, ihusw_SHA256_IV>,
                                         UpdateMd32<ihusw_SHA256Blocks>,
                                         FinishMd32<ihusw_SHA256Blocks, 8, true>};
const ihusw_HashAlgo ihusw_SHA384Algo = {WRX57_TAG_SHA384_CTX, 48, kSha512, InitSha512<SHA384_IV>, UpdateSha512,
                                         FinishSha512<6>};
const ihusw_HashAlgo ihusw_SHA512Algo = {WRX57_TAG_SHA512_CTX, 64, kSha512, InitSha512<SHA512_IV>, UpdateSha512,
                                         FinishSha512<8>};
