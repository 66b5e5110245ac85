#ifndef CORVANE_MGSECURITY_KEYEXCHANGEBASE_H
#define CORVANE_MGSECURITY_KEYEXCHANGEBASE_H

#include "Bytes.h"
#include "CryptoBase.h"

// A key agreement whose result, the session key, then keys the cipher.
class CKeyExchangeBase : public CCryptoBase {
public:
    // Makes the own key pair; `strong` picks the stronger group.
    virtual int32_t GenerateKeyPair(bool strong) = 0;
    // Agrees on a session key from the own private key and the peer's public
    // key; on failure the session key stays as it was.
    virtual int32_t DeriveSharedSecret(bool strong) = 0;

    const CBytes& GetPublicKey() const { return m_PublicKey; }
    const CBytes& GetPrivateKey() const { return m_PrivateKey; }
    const CBytes& GetPeerPublicKey() const { return m_PeerPublicKey; }
    const CBytes& GetSessionKey() const { return m_SessionKey; }

    void SetPeerPublicKey(const unsigned char* bytes, uint32_t length)
    {
        m_PeerPublicKey.Set(length, bytes);
    }
    void SetSessionKey(const unsigned char* bytes, uint32_t length)
    {
        m_SessionKey.Set(length, bytes);
    }

protected:
    CBytes m_PublicKey;
    CBytes m_PrivateKey;
    CBytes m_PeerPublicKey;
    CBytes m_SessionKey;
};

#endif
