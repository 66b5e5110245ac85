/*
 * Encrypts and decrypts with AES-CBC, taking both key and IV from the session key held by the base
 * class, which must therefore be set first. Each call has MakeKey build a new key object and then
 * passes it to the base's EncryptBlocks or DecryptBlocks, which do the padding and destroy the
 * key. The cipher parameters are created once and shared by all calls on the object.
 */
#include "HalvernAES.h"

#include <string.h>

#include <wrx57/wrx57_status.h>

#include "CryptoDispatch.h"
#include "HalvernGlobalContext.h"

namespace {

const uint32_t kCbc = 2;
const uint32_t kBlockBits = 128;
const uint32_t kBlockLength = kBlockBits / 8;

const CHalvernKeyExchange::BlockCipherCalls kAesCalls = {
    kBlockLength, hu_AESBegin, hu_AESEncrypt, hu_AESDecrypt, hu_AESEnd, hu_AESKeyDestroy,
};

}  // namespace

CHalvernAES::CHalvernAES() : m_AesParams(nullptr)
{
}

CHalvernAES::~CHalvernAES()
{
    if (m_AesParams != nullptr)
        hu_AESParamsDestroy(&m_AesParams, CHalvernGlobalContext::GetContext());
}

// The base must succeed first. Seeding again replaces the generator and curves but keeps the AES
// parameters already made.
int32_t CHalvernAES::Seed(const unsigned char* seed, uint32_t length)
{
    const int32_t status = CHalvernKeyExchange::Seed(seed, length);
    return status != 0 ? status : PrepareParams();
}

int32_t CHalvernAES::PrepareParams()
{
    if (m_AesParams != nullptr)
        return 0;
    return static_cast<int32_t>(hu_AESParamsCreate(kCbc, kBlockBits, nullptr, 0, &m_AesParams,
                                                   CHalvernGlobalContext::GetContext()));
}

int32_t CHalvernAES::MakeKey(bool strong, CryptoKey& key, unsigned char iv[kBlockLength])
{
    key = nullptr;
    // The needed length depends on the strength: a 20-byte session key is enough for AES-128,
    // which takes 16 bytes, but is refused for AES-256, which takes 32.
    const uint32_t keyBits = strong ? 256 : 128;
    // The key is read from the session key's leading bytes.
    if (m_SessionKey.GetData() == nullptr || m_SessionKey.GetSize() < static_cast<long>(keyBits / 8))
        return WRX57_E_NULL_KEY;
    int32_t status = PrepareParams();
    unsigned char digest[kDigestLength];
    // The digest covers the whole session key, not just the leading bytes that become the AES key.
    if (status == 0)
        status = Digest(m_SessionKey.GetData(), static_cast<uint32_t>(m_SessionKey.GetSize()),
                        nullptr, 0, digest);
    if (status == 0) {
        memcpy(iv, digest, kBlockLength);
        status = static_cast<int32_t>(hu_AESKeySetOrGen(m_AesParams, keyBits, m_SessionKey.GetData(),
                                                        &key, CHalvernGlobalContext::GetContext()));
    }
    return status;
}

int32_t CHalvernAES::AesEncrypt(const unsigned char* in, uint32_t inLen, unsigned char*& out,
                                uint32_t& outLen, bool strong)
{
    out = nullptr;
    outLen = 0;
    CryptoKey key = nullptr;
    unsigned char iv[kBlockLength];
    const int32_t status = MakeKey(strong, key, iv);
    if (status != 0)
        return status;
    // The key object now belongs to EncryptBlocks, which destroys it on failure too.
    return EncryptBlocks(kAesCalls, m_AesParams, key, iv, in, inLen, out, outLen);
}

int32_t CHalvernAES::Decrypt(const unsigned char* in, uint32_t inLen, unsigned char*& out,
                             uint32_t& outLen, bool strong)
{
    out = nullptr;
    outLen = 0;
    CryptoKey key = nullptr;
    unsigned char iv[kBlockLength];
    const int32_t status = MakeKey(strong, key, iv);
    if (status != 0)
        return status;
    return DecryptBlocks(kAesCalls, m_AesParams, key, iv, in, inLen, out, outLen);
}
