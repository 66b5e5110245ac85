/*
 * Passes the pipe's security calls on to one CSecurity object, so that the pipe depends on the
 * CPipeSecurity interface alone. Mode, keys, nonces and counter all stay in that object, and its
 * results come back unchanged.
 */
#ifndef CORVANE_MGSECURITY_SECURITYPIPEADAPTER_H
#define CORVANE_MGSECURITY_SECURITYPIPEADAPTER_H

#include "PipeSecurity.h"
#include "Security.h"

// The message security as the IP pipe sees it: the same operations, passed
// on. The security object is not owned.
class CSecurityPipeAdapter : public CPipeSecurity {
public:
    // The security object is held by reference, so it must outlive the adapter.
    explicit CSecurityPipeAdapter(CSecurity& security) : m_Security(security) {}

    // The mode is stored as given; any value but 0 then counts as enabled.
    void SetMode(int32_t mode) override { m_Security.SetMode(static_cast<uint32_t>(mode)); }
    int32_t GetMode() override { return static_cast<int32_t>(m_Security.GetMode()); }
    bool IsEnabled() override { return m_Security.IsEnabled(); }
    DSRESULT InitKeys() override { return m_Security.InitKeys(); }
    DSRESULT InitSessionKeys() override { return m_Security.InitSessionKeys(); }
    void Reset() override { m_Security.Reset(); }
    bool NeedsFullKeyExchange() override { return m_Security.NeedsFullKeyExchange(); }
    bool HasServerSessionKey() override { return m_Security.HasServerSessionKey(); }
    DSRESULT GetSessionPublicKey(CByteArray*& key) override { return m_Security.GetSessionPublicKey(key); }
    DSRESULT GetPublicKey(CByteArray*& key) override { return m_Security.GetPublicKey(key); }
    DSRESULT SetServerSessionKey(CByteArray* key) override { return m_Security.SetServerSessionKey(key); }
    DSRESULT SetServerKey(CByteArray* key) override { return m_Security.SetServerKey(key); }
    DSRESULT SetServerRSAKey(CByteArray* key) override { return m_Security.SetServerRSAKey(key); }
    // The nonce is the security object's whatever the result: what it does
    // not take over goes here.
    DSRESULT SetClientNonce(CByteArray* nonce) override
    {
        // On success the call nulls this by-value parameter, so the delete below does nothing; a
        // nonce that was refused is still set and is freed there. Either way the pipe must not use
        // its own pointer afterwards.
        DSRESULT result = m_Security.SetClientNonce(nonce);
        delete nonce;
        return result;
    }
    DSRESULT SetServerNonce(CByteArray* nonce) override
    {
        DSRESULT result = m_Security.SetServerNonce(nonce);
        delete nonce;
        return result;
    }
    DSRESULT EncryptPGP(CByteArray* in, CByteArray*& out) override { return m_Security.EncryptPGP(in, out); }
    DSRESULT EncryptPipeData(CByteArray* in, CByteArray*& out) override { return m_Security.EncryptPipeData(in, out); }
    DSRESULT DecryptPipeData(CByteArray* in, CByteArray*& out) override { return m_Security.DecryptPipeData(in, out); }
    // This picks the form without a message number: none is expected and none is reported back.
    DSRESULT DecryptMG(CByteArray* in, CByteArray*& out) override { return m_Security.DecryptMG(in, out); }

private:
    CSecurity& m_Security;
};

#endif
