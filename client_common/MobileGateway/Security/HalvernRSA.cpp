/*
 * Runs RSA encryption, decryption and key generation on the components held in the base class,
 * building library parameter and key objects for a single call and destroying them before it
 * returns. Seed goes first: it makes the random generator that the parameter objects are created
 * with, and loads the public half that Encrypt reads. GenerateKeyPair replaces both halves, while
 * Decrypt works from the private half and adds the public one when it fits. Output buffers come
 * from new[] and pass to the caller; a nonzero result means there is no output.
 */
#include "HalvernRSA.h"

#include <string.h>

#include <vector>

#include <wrx57/wrx57_status.h>

#include "CryptoDispatch.h"
#include "DeploymentValues.h"
#include "FWLogger.h"
#include "HalvernGlobalContext.h"

namespace {

const int32_t kKeyMissing = -1;
// PKCS #1 v1.5 type 2 padding takes 11 octets of the modulus.
const uint32_t kPaddingOverhead = 11;
const unsigned char kGeneratedExponent[1] = {3};

// The value right-aligned in `length` bytes, as the library reads each
// component; false when it does not fit.
bool RightAlign(const CBytes& value, uint32_t length, std::vector<unsigned char>& out)
{
    const unsigned char* bytes = value.GetData();
    uint32_t size = static_cast<uint32_t>(value.GetSize());
    // Leading zero bytes carry no value, so they are dropped before the size check: 00 01 02 fits
    // a length of 2, and with a length of 4 it becomes 00 00 01 02. An empty or all-zero value
    // passes and gives only zero bytes.
    while (size > 0 && bytes[0] == 0) {
        ++bytes;
        --size;
    }
    if (size > length)
        return false;
    out.assign(length, 0);
    if (size != 0)
        memcpy(out.data() + (length - size), bytes, size);
    return true;
}

// explicit_bzero is not optimised away as a plain memset before a free can be, so the private
// components really are cleared.
void Wipe(std::vector<unsigned char>& bytes)
{
    if (!bytes.empty())
        explicit_bzero(bytes.data(), bytes.size());
}

}  // namespace

CHalvernRSA::CHalvernRSA() : m_Rng(nullptr)
{
}

CHalvernRSA::~CHalvernRSA()
{
    if (m_Rng != nullptr)
        hu_FIPS140ANSIRngDestroy(&m_Rng, CHalvernGlobalContext::GetContext());
}

int32_t CHalvernRSA::Seed(const unsigned char* seed, uint32_t length)
{
    CryptoGlobalContext* ctx = CHalvernGlobalContext::GetContext();
    if (m_Rng != nullptr)
        hu_FIPS140ANSIRngDestroy(&m_Rng, ctx);
    // A failure returns before the key is set, so e and n stay as they were. Success replaces just
    // these two; p, q and d are left alone.
    const CryptoStatus status = hu_FIPS140ANSIRngCreate(length, seed, 0, 0, 0, &m_Rng, ctx);
    if (status != WRX57_OK)
        return static_cast<int32_t>(status);
    m_E.Set(sizeof kServerRsaPublicExponent, kServerRsaPublicExponent);
    m_N.Set(sizeof kServerRsaModulus, kServerRsaModulus);
    return 0;
}

int32_t CHalvernRSA::Encrypt(const unsigned char* in, uint32_t inLen, unsigned char*& out,
                             uint32_t& outLen, bool)
{
    // Cleared first so that every error return below leaves a null buffer and a zero length.
    out = nullptr;
    outLen = 0;
    const uint32_t nLength = static_cast<uint32_t>(m_N.GetSize());
    if (m_E.GetSize() == 0 || nLength == 0)
        return kKeyMissing;
    // The first test keeps the subtraction from wrapping on a tiny modulus. A 128-byte modulus
    // takes up to 117 bytes of input.
    if (nLength < kPaddingOverhead || inLen > nLength - kPaddingOverhead ||
        (in == nullptr && inLen != 0))
        return kKeyMissing;

    CryptoGlobalContext* ctx = CHalvernGlobalContext::GetContext();
    CryptoParams params = nullptr;
    CryptoKey publicKey = nullptr;
    CryptoStatus status = hu_RSAParamsCreate(8 * nLength, m_Rng, 0, &params, ctx);
    if (status == WRX57_OK)
        status = hu_RSAKeySetSized(params, static_cast<uint32_t>(m_E.GetSize()), m_E.GetData(),
                                   m_N.GetData(), nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, nullptr, &publicKey, ctx);
    unsigned char* buffer = nullptr;
    // Goes in as the buffer's capacity and comes back as the number of bytes written.
    uint32_t length = nLength;
    if (status == WRX57_OK) {
        buffer = new unsigned char[nLength];
        status = hu_RSAPKCS1v15Enc(params, publicKey, inLen, in, &length, buffer, ctx);
    }
    // The key goes before the parameters, since destroying it takes them.
    if (publicKey != nullptr)
        hu_RSAKeyDestroy(params, nullptr, &publicKey, ctx);
    if (params != nullptr)
        hu_RSAParamsDestroy(&params, ctx);
    if (status != WRX57_OK) {
        delete[] buffer;
        return static_cast<int32_t>(status);
    }
    out = buffer;
    outLen = length;
    return 0;
}

int32_t CHalvernRSA::Decrypt(const unsigned char* in, uint32_t inLen, unsigned char*& out,
                             uint32_t& outLen, bool)
{
    out = nullptr;
    outLen = 0;
    if (m_P.GetSize() == 0 || m_Q.GetSize() == 0 || m_D.GetSize() == 0)
        return kKeyMissing;
    // The library reads each component in the length the modulus size gives.
    const uint32_t bits = 8 * static_cast<uint32_t>(m_D.GetSize());
    std::vector<unsigned char> d, p, q;
    // The byte count of d sets the modulus size: 128 bytes mean 1024 bits, and the expected
    // lengths of all three components follow from that.
    if (!RightAlign(m_D, hu_RSAModulusOctets(bits), d) ||
        !RightAlign(m_P, hu_RSAFirstFactorOctets(bits), p) ||
        !RightAlign(m_Q, hu_RSASecondFactorOctets(bits), q)) {
        Wipe(d);
        Wipe(p);
        Wipe(q);
        return kKeyMissing;
    }

    CryptoGlobalContext* ctx = CHalvernGlobalContext::GetContext();
    CryptoParams params = nullptr;
    CryptoKey privateKey = nullptr;
    CryptoStatus status = hu_RSAParamsCreate(bits, m_Rng, 0, &params, ctx);
    if (status == WRX57_OK) {
        // The library checks each result against the public exponent, taking
        // 65537 when it is not told, and takes e only with n: the held public
        // half lets keys with another exponent decrypt. A public half of some
        // other key is left out.
        std::vector<unsigned char> n;
        if (m_E.GetSize() != 0 && m_N.GetSize() != 0 &&
            RightAlign(m_N, hu_RSAModulusOctets(bits), n))
            status = hu_RSAKeySetSized(params, static_cast<uint32_t>(m_E.GetSize()), m_E.GetData(),
                                       n.data(), d.data(), p.data(), q.data(), nullptr, nullptr,
                                       nullptr, &privateKey, nullptr, ctx);
        // RightAlign fills n only on success, so an empty n means the public half is missing or
        // too long for this modulus. A filled n with a bad status means the library refused the
        // combination, and the private components are then tried alone.
        if (n.empty() || status != WRX57_OK)
            status = hu_RSAKeySetSized(params, 0, nullptr, nullptr, d.data(), p.data(), q.data(),
                                       nullptr, nullptr, nullptr, &privateKey, nullptr, ctx);
        if (status != WRX57_OK)
            CFWLogger::Log("KeyGen failed", 0);
    }
    Wipe(d);
    Wipe(p);
    Wipe(q);
    // The plaintext is at most the modulus less the padding (a private blob
    // carries no n to size it from).
    int32_t result = static_cast<int32_t>(status);
    unsigned char* buffer = nullptr;
    uint32_t capacity = 0, length = 0;
    if (status == WRX57_OK) {
        const uint32_t modulusLength = hu_RSAModulusOctets(bits);
        // Guards the unsigned subtraction below, which for 128 octets gives a capacity of 117.
        if (modulusLength <= kPaddingOverhead) {
            result = kKeyMissing;
        } else {
            capacity = length = modulusLength - kPaddingOverhead;
            buffer = new unsigned char[capacity];
            result = static_cast<int32_t>(
                hu_RSAPKCS1v15Dec(params, privateKey, inLen, in, &length, buffer, ctx));
        }
    }
    if (privateKey != nullptr)
        hu_RSAKeyDestroy(params, &privateKey, nullptr, ctx);
    if (params != nullptr)
        hu_RSAParamsDestroy(&params, ctx);
    if (result != 0) {
        // Wipes the whole capacity, because the failed call may have changed length. The buffer is
        // null when the failure came before decryption.
        if (buffer != nullptr)
            explicit_bzero(buffer, capacity);
        delete[] buffer;
        return result;
    }
    out = buffer;
    outLen = length;
    return 0;
}

int32_t CHalvernRSA::GenerateKeyPair(uint32_t bits)
{
    CryptoGlobalContext* ctx = CHalvernGlobalContext::GetContext();
    CryptoParams params = nullptr;
    CryptoKey privateKey = nullptr, publicKey = nullptr;
    CryptoStatus status = hu_RSAParamsCreate(bits, m_Rng, 0, &params, ctx);
    if (status == WRX57_OK)
        status = hu_RSAKeySetOrGen(params, sizeof kGeneratedExponent, kGeneratedExponent, nullptr,
                                   nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   &privateKey, &publicKey, ctx);
    // Room for each component, replaced by the true lengths in hu_RSAKeyGet: 1024 bits give 128
    // bytes for n and d and 64 for p and q.
    uint32_t eLength = 10, nLength = bits / 8, dLength = bits / 8, pLength = bits / 16,
             qLength = bits / 16;
    std::vector<unsigned char> e(eLength), n(nLength), d(dLength), p(pLength), q(qLength);
    if (status == WRX57_OK)
        status = hu_RSAKeyGet(params, privateKey, publicKey, &eLength, e.data(), &nLength, n.data(),
                              &dLength, d.data(), &pLength, p.data(), &qLength, q.data(), nullptr,
                              nullptr, nullptr, nullptr, nullptr, nullptr, ctx);
    // The held key changes only after every step has worked, so a failed generation leaves the old
    // one whole.
    if (status == WRX57_OK) {
        m_E.Set(eLength, e.data());
        m_N.Set(nLength, n.data());
        m_P.Set(pLength, p.data());
        m_Q.Set(qLength, q.data());
        m_D.Set(dLength, d.data());
    }
    Wipe(d);
    Wipe(p);
    Wipe(q);
    if (privateKey != nullptr || publicKey != nullptr)
        hu_RSAKeyDestroy(params, &privateKey, &publicKey, ctx);
    if (params != nullptr)
        hu_RSAParamsDestroy(&params, ctx);
    return static_cast<int32_t>(status);
}
