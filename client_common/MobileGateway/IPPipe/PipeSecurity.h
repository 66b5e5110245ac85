#ifndef CORVANE_IPPIPE_PIPESECURITY_H
#define CORVANE_IPPIPE_PIPESECURITY_H

#include <stdint.h>

#include "ByteArray.h"
#include "Results.h"

// What the pipe asks of the gateway's security object: its mode, its own
// public keys, the installation of what the gateway answers, and the
// ciphers of pipe blocks. Outputs are new arrays owned by the caller and
// null after a failure. The security object belongs to the framework; the
// pipe only holds it.
class CPipeSecurity {
public:
    virtual ~CPipeSecurity() {}

    // 0 off, 1 standard, 2 strong.
    virtual void SetMode(int32_t mode) = 0;
    virtual int32_t GetMode() = 0;
    // The mode is not 0.
    virtual bool IsEnabled() = 0;

    // New key pairs for both exchanges, or only for the pipe's.
    virtual DSRESULT InitKeys() = 0;
    virtual DSRESULT InitSessionKeys() = 0;
    // Drops all keys, nonces and the server's RSA key.
    virtual void Reset() = 0;
    virtual bool NeedsFullKeyExchange() = 0;
    virtual bool HasServerSessionKey() = 0;

    // The pipe exchange's own public key, and the message layer's.
    virtual DSRESULT GetSessionPublicKey(CByteArray*& key) = 0;
    virtual DSRESULT GetPublicKey(CByteArray*& key) = 0;
    // The gateway's public keys of the two exchanges; the caller keeps them.
    virtual DSRESULT SetServerSessionKey(CByteArray* key) = 0;
    virtual DSRESULT SetServerKey(CByteArray* key) = 0;
    // The deciphered values of the authentication answer. The RSA key stays
    // the caller's; the nonces pass to the security object whatever the
    // result.
    virtual DSRESULT SetServerRSAKey(CByteArray* key) = 0;
    virtual DSRESULT SetClientNonce(CByteArray* nonce) = 0;
    virtual DSRESULT SetServerNonce(CByteArray* nonce) = 0;

    // A one-off key wrapped with the gateway's RSA key, then the data under it.
    virtual DSRESULT EncryptPGP(CByteArray* in, CByteArray*& out) = 0;
    // The pipe exchange's cipher while security is on, else a copy.
    virtual DSRESULT EncryptPipeData(CByteArray* in, CByteArray*& out) = 0;
    virtual DSRESULT DecryptPipeData(CByteArray* in, CByteArray*& out) = 0;
    // The message layer's decipher without a nonce; a copy while security is
    // off, SECURITY_NOKEY without a message-layer key.
    virtual DSRESULT DecryptMG(CByteArray* in, CByteArray*& out) = 0;
};

#endif
