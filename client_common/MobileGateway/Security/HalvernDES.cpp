/*
 * Encrypts and decrypts with triple DES in CBC mode, deriving three keys and the IV from the base
 * class's session key. Each call builds a key object in MakeKey and gives it to the base's
 * EncryptBlocks or DecryptBlocks, which also destroy it. The cipher parameters are made on first
 * need and then kept, so a session key is enough and seeding is not required for these two
 * operations.
 */
#include "HalvernDES.h"

#include <string.h>

#include <wrx57/wrx57_des.h>
#include <wrx57/wrx57_status.h>

#include "CryptoDispatch.h"
#include "HalvernGlobalContext.h"

namespace {

const uint32_t kBlockLength = 8;
const uint32_t kKeyLength = 8;
// The IV takes the last 8 of the digest's 20 bytes, clear of the first 8, which serve as the third
// key.
const uint32_t kIvOffset = 12;

const CHalvernKeyExchange::BlockCipherCalls kDesCalls = {
    kBlockLength, hu_DESBegin, hu_DESEncrypt, hu_DESDecrypt, hu_DESEnd, hu_DESKeyDestroy,
};

}  // namespace

CHalvernDES::CHalvernDES() : m_DesParams(nullptr)
{
}

CHalvernDES::~CHalvernDES()
{
    if (m_DesParams != nullptr)
        hu_DESParamsDestroy(&m_DesParams, CHalvernGlobalContext::GetContext());
}

int32_t CHalvernDES::Seed(const unsigned char* seed, uint32_t length)
{
    const int32_t status = CHalvernKeyExchange::Seed(seed, length);
    return status != 0 ? status : PrepareDESParams();
}

// Calling this again is harmless: existing parameters are kept. MakeKey relies on that and calls
// it each time.
int32_t CHalvernDES::PrepareDESParams()
{
    if (m_DesParams != nullptr)
        return 0;
    return static_cast<int32_t>(hu_DESParamsCreate(WRX57_DES_KIND_TRIPLE, WRX57_DES_MODE_CBC,
                                                   0 /* no parity check */, 1 /* weak keys */,
                                                   nullptr, 0, &m_DesParams,
                                                   CHalvernGlobalContext::GetContext()));
}

int32_t CHalvernDES::MakeKey(CryptoKey& key, unsigned char iv[kBlockLength])
{
    key = nullptr;
    const unsigned char* k = m_SessionKey.GetData();
    // For a 20-byte K, the first key is bytes 0 to 7 and the second is bytes 12 to 19. The length
    // check keeps the subtraction used for the second key from going below zero.
    const uint32_t kLength = static_cast<uint32_t>(m_SessionKey.GetSize());
    // The second key is the last 8 bytes of K.
    if (k == nullptr || kLength < kKeyLength)
        return WRX57_E_NULL_KEY;
    int32_t status = PrepareDESParams();
    unsigned char h[kDigestLength];
    if (status == 0)
        status = Digest(k, kLength, nullptr, 0, h);
    if (status == 0) {
        static_assert(kIvOffset + kBlockLength <= kDigestLength, "the IV lies in the digest");
        memcpy(iv, h + kIvOffset, kBlockLength);
        status = static_cast<int32_t>(hu_DESKeySetOrGen(
            m_DesParams, kKeyLength, k, kKeyLength, k + kLength - kKeyLength, kKeyLength, h, &key,
            CHalvernGlobalContext::GetContext()));
    }
    // The digest holds the third key, so it is wiped whether or not the key object was made.
    explicit_bzero(h, sizeof h);
    return status;
}

// The strength argument is unnamed because it changes nothing: the same three keys are used either
// way.
int32_t CHalvernDES::Encrypt(const unsigned char* in, uint32_t inLen, unsigned char*& out,
                             uint32_t& outLen, bool)
{
    out = nullptr;
    outLen = 0;
    CryptoKey key = nullptr;
    unsigned char iv[kBlockLength];
    const int32_t status = MakeKey(key, iv);
    if (status != 0)
        return status;
    return EncryptBlocks(kDesCalls, m_DesParams, key, iv, in, inLen, out, outLen);
}

int32_t CHalvernDES::Decrypt(const unsigned char* in, uint32_t inLen, unsigned char*& out,
                             uint32_t& outLen, bool)
{
    out = nullptr;
    outLen = 0;
    CryptoKey key = nullptr;
    unsigned char iv[kBlockLength];
    const int32_t status = MakeKey(key, iv);
    if (status != 0)
        return status;
    return DecryptBlocks(kDesCalls, m_DesParams, key, iv, in, inLen, out, outLen);
}
