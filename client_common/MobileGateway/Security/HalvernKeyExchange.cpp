/*
 * Agrees on a session key by elliptic-curve Diffie-Hellman and supplies the hashing and
 * block-cipher steps that the derived ciphers share. Seed must come first, as it creates the
 * random generator and both curves. GenerateKeyPair then stores a key pair, and once the peer's
 * public key is set, DeriveSharedSecret puts the raw secret in the session key. TransformSecret
 * replaces that secret with a hashed key. EncryptBlocks and DecryptBlocks work with whatever key
 * object a derived class has built from it.
 */
#include "HalvernKeyExchange.h"

#include <string.h>

#include <vector>

#include <wrx57/wrx57_status.h>

#include "CryptoDispatch.h"
#include "HalvernGlobalContext.h"

namespace {

// Library curve identifiers.
const uint32_t kSect163k1 = 1;
const uint32_t kSecp256r1 = 15;

// Keys travel as uncompressed points, and only those are taken from a peer.
const uint32_t kStrictForm = 1;
const uint32_t kUncompressed = 2;

// A strong key takes 16 bytes from each of two digests.
const uint32_t kStrongKeyLength = 32;
const uint32_t kHalfStrongKey = kStrongKeyLength / 2;

// Private key bytes do not outlive their use.
void Wipe(std::vector<unsigned char>& bytes)
{
    if (!bytes.empty())
        explicit_bzero(bytes.data(), bytes.size());
}

}  // namespace

CHalvernKeyExchange::CHalvernKeyExchange()
    : m_Rng(nullptr), m_Sect163k1(nullptr), m_Secp256r1(nullptr)
{
}

CHalvernKeyExchange::~CHalvernKeyExchange()
{
    ReleaseCurves();
}

// Each handle is checked and then cleared, so this may run on an unseeded or half-seeded object,
// and more than once.
void CHalvernKeyExchange::ReleaseCurves()
{
    CryptoGlobalContext* ctx = CHalvernGlobalContext::GetContext();
    // The parameters hold the generator, so it goes last.
    if (m_Sect163k1 != nullptr)
        hu_ECCParamsDestroy(&m_Sect163k1, ctx);
    if (m_Secp256r1 != nullptr)
        hu_ECCParamsDestroy(&m_Secp256r1, ctx);
    if (m_Rng != nullptr)
        hu_FIPS140ANSIRngDestroy(&m_Rng, ctx);
    m_Sect163k1 = m_Secp256r1 = nullptr;
    m_Rng = nullptr;
}

// Releases the old generator and curves before making new ones, so a failure leaves the object
// without its earlier setup. What was created up to the failing step stays in the members until
// the next Seed or the destructor releases it.
int32_t CHalvernKeyExchange::Seed(const unsigned char* seed, uint32_t length)
{
    CryptoGlobalContext* ctx = CHalvernGlobalContext::GetContext();
    ReleaseCurves();
    CryptoStatus status = hu_FIPS140ANSIRngCreate(length, seed, 0, 0, 0, &m_Rng, ctx);
    if (status == WRX57_OK)
        status = hu_ECCParamsCreate(kSect163k1, m_Rng, nullptr, &m_Sect163k1, ctx);
    if (status == WRX57_OK)
        status = hu_ECCParamsModeSet(kStrictForm, kUncompressed, m_Sect163k1, ctx);
    if (status == WRX57_OK)
        status = hu_ECCParamsCreate(kSecp256r1, m_Rng, nullptr, &m_Secp256r1, ctx);
    if (status == WRX57_OK)
        status = hu_ECCParamsModeSet(kStrictForm, kUncompressed, m_Secp256r1, ctx);
    return static_cast<int32_t>(status);
}

// Makes a fresh pair on the chosen curve and keeps only its bytes; the library's key objects are
// destroyed before returning. If a step fails, the previously stored pair stays as it was.
int32_t CHalvernKeyExchange::GenerateKeyPair(bool strong)
{
    CryptoGlobalContext* ctx = CHalvernGlobalContext::GetContext();
    CryptoParams params = CurveParams(strong);
    CryptoKey privateKey = nullptr, publicKey = nullptr;
    CryptoStatus status =
        hu_ECCKeySetOrGen(params, 0, nullptr, 0, nullptr, &privateKey, &publicKey, ctx);
    // The first call passes null buffers to learn the two lengths, and the second fills buffers of
    // those sizes.
    uint32_t privateLen = 0, publicLen = 0;
    if (status == WRX57_OK)
        status = hu_ECCKeyGet(params, privateKey, publicKey, &privateLen, nullptr, &publicLen,
                              nullptr, ctx);
    std::vector<unsigned char> privateBytes(privateLen), publicBytes(publicLen);
    if (status == WRX57_OK)
        status = hu_ECCKeyGet(params, privateKey, publicKey, &privateLen, privateBytes.data(),
                              &publicLen, publicBytes.data(), ctx);
    if (status == WRX57_OK) {
        m_PrivateKey.Set(privateLen, privateBytes.data());
        m_PublicKey.Set(publicLen, publicBytes.data());
    }
    Wipe(privateBytes);
    if (privateKey != nullptr || publicKey != nullptr)
        hu_ECCKeyDestroy(params, &privateKey, &publicKey, ctx);
    return static_cast<int32_t>(status);
}

// Rebuilds key objects from the stored bytes and computes the raw shared secret. The strength must
// be the one the pair was generated with, since it picks the curve on which both keys are read.
int32_t CHalvernKeyExchange::DeriveSharedSecret(bool strong)
{
    // Without both keys the library would make a fresh pair instead.
    if (m_PrivateKey.GetSize() == 0)
        return WRX57_E_NULL_PRIVATE_KEY;
    if (m_PeerPublicKey.GetSize() == 0)
        return WRX57_E_NULL_PUBLIC_KEY;
    CryptoGlobalContext* ctx = CHalvernGlobalContext::GetContext();
    CryptoParams params = CurveParams(strong);
    CryptoKey privateKey = nullptr, peerKey = nullptr;
    CryptoStatus status = hu_ECCKeySetOrGen(
        params, static_cast<uint32_t>(m_PrivateKey.GetSize()), m_PrivateKey.GetData(),
        static_cast<uint32_t>(m_PeerPublicKey.GetSize()), m_PeerPublicKey.GetData(), &privateKey,
        &peerKey, ctx);
    // The length is asked for first, then the secret itself is fetched, as with the key bytes in
    // GenerateKeyPair.
    uint32_t secretLen = 0;
    if (status == WRX57_OK)
        status = hu_ECDHRawSharedGen(params, privateKey, peerKey, &secretLen, nullptr, ctx);
    std::vector<unsigned char> secret(secretLen);
    if (status == WRX57_OK)
        status = hu_ECDHRawSharedGen(params, privateKey, peerKey, &secretLen, secret.data(), ctx);
    // The session key changes only on success, so after a failure the old one is still in place.
    if (status == WRX57_OK)
        m_SessionKey.Set(secretLen, secret.data());
    Wipe(secret);
    if (privateKey != nullptr || peerKey != nullptr)
        hu_ECCKeyDestroy(params, &privateKey, &peerKey, ctx);
    return static_cast<int32_t>(status);
}

// Gives SHA-1 over a followed by b. A part of length 0 is skipped, so its pointer may be null. The
// output is meaningful only when 0 is returned.
int32_t CHalvernKeyExchange::Digest(const unsigned char* a, uint32_t aLength, const unsigned char* b,
                                    uint32_t bLength, unsigned char out[kDigestLength])
{
    CryptoGlobalContext* ctx = CHalvernGlobalContext::GetContext();
    CryptoAlgContext hash = nullptr;
    CryptoStatus status = hu_SHA1Begin(kDigestLength, 0, &hash, ctx);
    if (status == WRX57_OK && aLength != 0)
        status = hu_SHA1Hash(hash, aLength, a, ctx);
    if (status == WRX57_OK && bLength != 0)
        status = hu_SHA1Hash(hash, bLength, b, ctx);
    if (hash != nullptr) {
        // End also releases the hash context after a failed step.
        const CryptoStatus endStatus = hu_SHA1End(&hash, out, ctx);
        // An earlier failure takes precedence over the status of the closing call.
        if (status == WRX57_OK)
            status = endStatus;
    }
    return static_cast<int32_t>(status);
}

// Replaces the session key with a hash of it and t. The plain form is the 20 bytes of SHA-1(s, t);
// the strong form mixes that digest with SHA-1(t, s) into 32 bytes. As the result overwrites its
// own input, a second call would transform the already transformed key.
int32_t CHalvernKeyExchange::TransformSecret(const unsigned char* t, uint32_t tLength, bool strong)
{
    // This points into the session key's own buffer, so the key must not be set again until the
    // last digest that reads it is done.
    const unsigned char* s = m_SessionKey.GetData();
    const uint32_t sLength = static_cast<uint32_t>(m_SessionKey.GetSize());
    unsigned char d1[kDigestLength];
    int32_t status = Digest(s, sLength, t, tLength, d1);
    if (status != 0)
        return status;
    if (!strong) {
        m_SessionKey.Set(kDigestLength, d1);
        explicit_bzero(d1, sizeof d1);
        return 0;
    }
    unsigned char d2[kDigestLength];
    status = Digest(t, tLength, s, sLength, d2);
    if (status == 0) {
        static_assert(kDigestLength >= kHalfStrongKey, "each digest gives half of the key");
        unsigned char key[kStrongKeyLength];
        // The two digests are interleaved: key bytes 0 and 1 are d1[0] and d2[0], and bytes 30 and
        // 31 are d1[15] and d2[15]. The last 4 bytes of each digest are not used.
        for (uint32_t i = 0; i < kHalfStrongKey; ++i) {
            key[2 * i] = d1[i];
            key[2 * i + 1] = d2[i];
        }
        m_SessionKey.Set(kStrongKeyLength, key);
        explicit_bzero(key, sizeof key);
    }
    explicit_bzero(d1, sizeof d1);
    explicit_bzero(d2, sizeof d2);
    return status;
}

// Pads the input and encrypts it in CBC mode into a new buffer that the caller frees. It takes
// over the key object, so the caller must not use or destroy that afterwards.
int32_t CHalvernKeyExchange::EncryptBlocks(const BlockCipherCalls& calls, CryptoParams params,
                                           CryptoKey key, const unsigned char* iv,
                                           const unsigned char* in, uint32_t inLen,
                                           unsigned char*& out, uint32_t& outLen)
{
    out = nullptr;
    outLen = 0;
    CryptoGlobalContext* ctx = CHalvernGlobalContext::GetContext();
    const uint32_t block = calls.blockLength;
    CryptoStatus status = WRX57_OK;
    // Bad input sets the status instead of returning at once, because the key must still be
    // destroyed below. The length limit keeps the padded length from wrapping past 32 bits.
    if (in == nullptr && inLen != 0)
        status = WRX57_E_NULL_INPUT;
    else if (inLen > UINT32_MAX - block)
        status = WRX57_E_LENGTH;
    unsigned char* buffer = nullptr;
    uint32_t length = 0;
    if (status == WRX57_OK) {
        // 1 to `block` pad bytes, each holding the pad length.
        length = inLen / block * block + block;
        // With 16-byte blocks, 20 input bytes become 32 with a pad of 12. An input of 32 becomes
        // 48 with a pad of 16, so even whole blocks gain one and the pad can always be found
        // again.
        const uint32_t pad = length - inLen;
        buffer = new unsigned char[length];
        if (inLen != 0)
            memcpy(buffer, in, inLen);
        memset(buffer + inLen, static_cast<int>(pad), pad);
    }
    CryptoAlgContext cipher = nullptr;
    if (status == WRX57_OK)
        status = calls.begin(params, key, block, iv, &cipher, ctx);
    // Encryption runs in place, over the padded copy, so the caller's input is not changed.
    if (status == WRX57_OK)
        status = calls.encrypt(cipher, length, buffer, buffer, ctx);
    if (cipher != nullptr) {
        const CryptoStatus endStatus = calls.end(&cipher, ctx);
        if (status == WRX57_OK)
            status = endStatus;
    }
    if (key != nullptr)
        calls.keyDestroy(params, &key, ctx);
    if (status != WRX57_OK) {
        delete[] buffer;
        return static_cast<int32_t>(status);
    }
    out = buffer;
    outLen = length;
    return 0;
}

// Decrypts into a new buffer and checks and strips the pad. Like EncryptBlocks, it destroys the
// key object on every path. The buffer keeps the full input length, while outLen counts only the
// bytes before the pad.
int32_t CHalvernKeyExchange::DecryptBlocks(const BlockCipherCalls& calls, CryptoParams params,
                                           CryptoKey key, const unsigned char* iv,
                                           const unsigned char* in, uint32_t inLen,
                                           unsigned char*& out, uint32_t& outLen)
{
    out = nullptr;
    outLen = 0;
    CryptoGlobalContext* ctx = CHalvernGlobalContext::GetContext();
    const uint32_t block = calls.blockLength;
    // Only whole blocks can carry a pad; an empty input has none to read.
    CryptoStatus status = WRX57_OK;
    if (inLen == 0 || inLen % block != 0 || in == nullptr)
        status = WRX57_E_PKCS1_PADDING;
    unsigned char* buffer = status == WRX57_OK ? new unsigned char[inLen] : nullptr;
    CryptoAlgContext cipher = nullptr;
    if (status == WRX57_OK)
        status = calls.begin(params, key, block, iv, &cipher, ctx);
    if (status == WRX57_OK)
        status = calls.decrypt(cipher, inLen, in, buffer, ctx);
    if (status == WRX57_OK) {
        // A pad is 1 to `block` bytes that all hold its length.
        const uint32_t pad = buffer[inLen - 1];
        // The range is checked before the loop, which therefore reads at most one block back from
        // the end. As the input holds at least one block, the index cannot go below zero. For 16
        // bytes ending in 3, 3, 3 the output length is 13; a block of sixteen 16s gives a length
        // of 0 and still a non-null buffer.
        unsigned char mismatch = (pad == 0 || pad > block) ? 1 : 0;
        for (uint32_t i = 0; mismatch == 0 && i < pad; ++i)
            mismatch |= static_cast<unsigned char>(buffer[inLen - 1 - i] ^ pad);
        if (mismatch != 0)
            status = WRX57_E_PKCS1_PADDING;
        else
            outLen = inLen - pad;
    }
    if (cipher != nullptr) {
        const CryptoStatus endStatus = calls.end(&cipher, ctx);
        if (status == WRX57_OK)
            status = endStatus;
    }
    if (key != nullptr)
        calls.keyDestroy(params, &key, ctx);
    // The buffer may already hold decrypted bytes, so it is wiped before it is freed. The length
    // is reset because the pad check may have set it before the closing call failed.
    if (status != WRX57_OK) {
        if (buffer != nullptr)
            explicit_bzero(buffer, inLen);
        delete[] buffer;
        outLen = 0;
        return static_cast<int32_t>(status);
    }
    out = buffer;
    return 0;
}
