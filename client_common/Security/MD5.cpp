/*
 * Feeds bytes into a library hash stream and closes it to obtain the 16-byte digest. Begin opens
 * the stream in the constructor and again at the end of Final, and m_Failed carries a failure in
 * Begin or Update forward to Final.
 */
#include "MD5.h"

#include <wrx57/wrx57_hash.h>
#include <wrx57/wrx57_status.h>

#include "HalvernGlobalContext.h"

CMD5::CMD5() : m_Context(nullptr), m_Failed(false)
{
    Begin();
}

CMD5::~CMD5()
{
    // A null digest ends the stream for its memory alone.
    if (m_Context != nullptr)
        wrx57_MD5End(&m_Context, nullptr, CHalvernGlobalContext::GetContext());
}

void CMD5::Begin()
{
    m_Context = nullptr;
    m_Failed = wrx57_MD5Begin(kDigestLength, 0, &m_Context, CHalvernGlobalContext::GetContext()) !=
               WRX57_OK;
}

void CMD5::Update(const void* data, uint32_t length)
{
    // After a failure the rest is ignored, since a digest with bytes missing would be wrong. With
    // length 0, data is not looked at.
    if (m_Failed || length == 0)
        return;
    m_Failed = wrx57_MD5Hash(m_Context, length, static_cast<const uint8_t*>(data),
                             CHalvernGlobalContext::GetContext()) != WRX57_OK;
}

bool CMD5::Final(uint8_t digest[kDigestLength])
{
    bool ok = false;
    // The library frees the stream whether or not it gives the digest.
    if (m_Context != nullptr)
        ok = wrx57_MD5End(&m_Context, m_Failed ? nullptr : digest,
                          CHalvernGlobalContext::GetContext()) == WRX57_OK &&
             !m_Failed;
    // Begin overwrites m_Failed, so the result had to be settled in ok before this.
    Begin();
    return ok;
}

bool CMD5::HexDigest(const char* text, uint32_t length, char hex[2 * kDigestLength + 1])
{
    static const char kDigits[] = "0123456789abcdef";
    CMD5 md5;
    md5.Update(text, length);
    uint8_t digest[kDigestLength];
    if (!md5.Final(digest))
        return false;
    for (uint32_t i = 0; i < kDigestLength; ++i) {
        // High half first: 0xA7 becomes 'a' then '7'.
        hex[2 * i] = kDigits[digest[i] >> 4];
        hex[2 * i + 1] = kDigits[digest[i] & 0x0F];
    }
    hex[2 * kDigestLength] = '\0';
    return true;
}
