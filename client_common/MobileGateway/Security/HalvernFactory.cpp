/*
 * Builds the crypto objects and hands them out only when their setup has succeeded. A failing step
 * deletes the object and yields null, so callers have a single result to check.
 */
#include "HalvernFactory.h"

#include <string.h>

#include "PlatformRandom.h"

namespace {

const uint32_t kSeedLength = 32;

// Seeds the object with the given seed, or with fresh kernel bytes; deletes
// it and gives null on failure.
template <typename T>
T* Seeded(T* object, const unsigned char* seed, uint32_t seedLength)
{
    unsigned char* generated = nullptr;
    // A null seed makes the passed length irrelevant, as both are replaced by the generated bytes.
    if (seed == nullptr) {
        generated = CPlatformRandom::GetBytes(kSeedLength);
        if (generated == nullptr) {
            delete object;
            return nullptr;
        }
        seed = generated;
        seedLength = kSeedLength;
    }
    const int32_t status = object->Seed(seed, seedLength);
    if (generated != nullptr) {
        // The generated seed is wiped and freed as soon as Seed has used it, before the status is
        // looked at, so both outcomes clean up.
        explicit_bzero(generated, kSeedLength);
        delete[] generated;
    }
    if (status != 0) {
        delete object;
        return nullptr;
    }
    return object;
}

}  // namespace

CHalvernAES* CreateKeyExchange(const unsigned char* seed, uint32_t seedLength)
{
    return Seeded(new CHalvernAES(), seed, seedLength);
}

CHalvernRSA* CreateRSA(const unsigned char* seed, uint32_t seedLength)
{
    return Seeded(new CHalvernRSA(), seed, seedLength);
}

CHalvernDES* CreateNFYDecryptor(const unsigned char* keySource, uint32_t keySourceLength,
                                const unsigned char* seed, uint32_t seedLength)
{
    CHalvernDES* des = new CHalvernDES();
    // Without a seed only the cipher parameters are made, and the object has no random generator
    // or curves.
    if (seed != nullptr) {
        des = Seeded(des, seed, seedLength);
    } else if (des->PrepareDESParams() != 0) {
        delete des;
        des = nullptr;
    }
    // Seeded may already have deleted the object and returned null, so that case leaves here too.
    if (des == nullptr || keySource == nullptr || keySourceLength == 0)
        return des;
    // The digest gives a 20-byte session key whatever the source's length, which meets the
    // cipher's minimum of 8.
    unsigned char key[CHalvernKeyExchange::kDigestLength];
    if (CHalvernKeyExchange::Digest(keySource, keySourceLength, nullptr, 0, key) != 0) {
        delete des;
        return nullptr;
    }
    des->SetSessionKey(key, sizeof key);
    explicit_bzero(key, sizeof key);
    return des;
}
