#ifndef CORVANE_SECURITY_MD5_H
#define CORVANE_SECURITY_MD5_H

#include <stdint.h>

#include <wrx57/wrx57_types.h>

// An MD5 digest through the crypto library, usable again after each Final.
class CMD5 {
public:
    static constexpr uint32_t kDigestLength = 16;

    CMD5();
    ~CMD5();
    CMD5(const CMD5&) = delete;
    CMD5& operator=(const CMD5&) = delete;

    void Update(const void* data, uint32_t length);
    // False when the library could not compute it; the context starts over
    // either way.
    bool Final(uint8_t digest[kDigestLength]);

    // The digest of text as 32 lower-case hexadecimal digits; false when it
    // could not be computed.
    static bool HexDigest(const char* text, uint32_t length, char hex[2 * kDigestLength + 1]);

private:
    void Begin();

    CryptoAlgContext m_Context;
    bool m_Failed;
};

#endif
