#ifndef CORVANE_MGSECURITY_SECURITY_H
#define CORVANE_MGSECURITY_SECURITY_H

#include <stdint.h>

#include "ByteArray.h"
#include "CryptableMG.h"
#include "HalvernAES.h"
#include "HalvernRSA.h"
#include "Results.h"
#include "SettingsInterface.h"

// Everything the daemon exchanges with the gateway is protected here: the
// message-layer key exchange (its key encrypts cargo and survives partial
// reconnects), the pipe key exchange (renewed on every connect, its key
// encrypts pipe data), the gateway's RSA key that wraps one-off keys, the two
// nonces and the message counter.
//
// Modes: 0 clear (data passes as copies), 1 standard (sect163k1, AES-128),
// 2 strong (secp256r1, AES-256).
//
// Any failure on the message layer drops the message-layer exchange and both
// nonces and sets the counter to -1, so that the next connect is a full one;
// the pipe exchange and the RSA object stay. Outputs are new arrays owned by
// the caller, null on failure.
class CSecurity : public CCryptableMG {
public:
    static constexpr SettingID kModeSetting = 0x41000019;
    static constexpr uint32_t kModeClear = 0;
    static constexpr uint32_t kModeStandard = 1;
    static constexpr uint32_t kModeStrong = 2;
    static constexpr uint32_t kNonceLength = 8;
    // Modulus bits of a key pair generated on the device.
    static constexpr uint32_t kGeneratedRSABits = 512;

    // The mode a value of the mode setting asks for: 1 standard, 3 strong,
    // anything else clear.
    static uint32_t ModeFromSetting(uint32_t value);
    // The mode the settings ask for; standard when the setting is not there.
    static uint32_t ReadMode(CSettingsInterface* settings);
    // The nonce of message number n: base + n (n sign-extended) modulo 2^64,
    // both big-endian.
    static void ComputeNonce(const unsigned char base[kNonceLength], int32_t number,
                             unsigned char nonce[kNonceLength]);

    CSecurity();
    ~CSecurity() override;
    CSecurity(const CSecurity&) = delete;
    CSecurity& operator=(const CSecurity&) = delete;

    void SetMode(uint32_t mode) { m_Mode = mode; }
    uint32_t GetMode() const { return m_Mode; }
    bool IsEnabled() const { return m_Mode != kModeClear; }
    bool IsStrong() const { return m_Mode == kModeStrong; }

    // Set-up, driven by the pipe before and during each connect.
    // Drops every key, both nonces and the RSA object.
    DSRESULT Reset();
    // Full set-up: new message-layer and pipe key pairs, the RSA object with
    // the built-in gateway key, counter 1. On failure nothing is left.
    DSRESULT InitKeys();
    // Partial set-up: only a new pipe key pair; the message-layer key, the
    // nonces and the counter stay.
    DSRESULT InitSessionKeys();
    bool NeedsFullKeyExchange() const;
    bool HasServerSessionKey() const;
    // The own public keys of the message-layer and the pipe exchange.
    DSRESULT GetPublicKey(CByteArray*& out) const;
    DSRESULT GetSessionPublicKey(CByteArray*& out) const;
    // The gateway's pipe public key; the shared secret is the pipe key.
    DSRESULT SetServerSessionKey(const CByteArray* key);
    // The gateway's message-layer public key; the shared secret transformed
    // with the pass phrase is the message-layer key.
    DSRESULT SetServerKey(const CByteArray* key);
    // The gateway's RSA public key blob; a blob that does not parse is
    // refused and the previous key stays.
    DSRESULT SetServerRSAKey(const CByteArray* blob);
    // Take the nonce over and clear the caller's pointer.
    DSRESULT SetClientNonce(CByteArray*& nonce);
    DSRESULT SetServerNonce(CByteArray*& nonce);

    // The message layer.
    using CCryptableMG::DecryptMG;
    using CCryptableMG::EncryptMG;
    DSRESULT EncryptMG(const CByteArray* plain, CByteArray*& out, int32_t& number) override;
    DSRESULT EncryptMG(const CByteArray* plain, CByteArray*& out) override;
    DSRESULT DecryptMG(const CByteArray* cipher, CByteArray*& out, int32_t expectedNumber) override;
    DSRESULT DecryptMG(const CByteArray* cipher, CByteArray*& out, int32_t* number) override;
    DSRESULT DecryptMG(const CByteArray* cipher, CByteArray*& out) override;

    // Pipe data under the pipe key; pipe keys are kept on failure.
    DSRESULT EncryptPipeData(const CByteArray* in, CByteArray*& out);
    DSRESULT DecryptPipeData(const CByteArray* in, CByteArray*& out);

    // The wrapped-key packet: the length W of the wrapped key (one byte up to
    // 254, else FF and 16 bits big-endian), a one-off AES-128 key wrapped
    // under the gateway's RSA key (W bytes), then the data under that key.
    DSRESULT EncryptPGP(const CByteArray* data, CByteArray*& out);
    // The reverse, with the RSA object's private key.
    DSRESULT DecryptPGP(const CByteArray* packet, CByteArray*& out);

    // A notification: Base64 text of triple DES under SHA-1 of the key
    // source. Always 0; `plain` (null on entry) stays null when nothing
    // could be decoded.
    DSRESULT DecryptNFY(const CByteArray* keySource, const CByteArray* text, CByteArray*& plain);

    // Key pairs of the RSA object.
    DSRESULT GenerateRSAKeyPair();
    DSRESULT GetRSAPrivateKey(CByteArray*& out) const;
    DSRESULT GetRSAPublicKey(CByteArray*& out) const;
    DSRESULT SetRSAPrivateKey(const CByteArray* blob);

    // The number the next encrypted message gets; -1 without keys.
    int32_t GetMessageCounter() const { return m_Counter; }

protected:
    // For tests that reach the end of the numbers.
    void SetMessageCounter(int32_t counter) { m_Counter = counter; }

private:
    void ReleaseMessageKeys();
    // Decrypts with the message-layer key and checks there is a result.
    DSRESULT DecryptMessageLayer(const CByteArray* cipher, unsigned char*& plain,
                                 uint32_t& length);
    // The nonce-carrying forms after decryption: the nonce is checked (against
    // the expected number, or read into `number`) and taken off.
    DSRESULT DecryptNonced(const CByteArray* cipher, CByteArray*& out, const int32_t* expected,
                           int32_t* number);

    CHalvernAES* m_MessageExchange;
    CHalvernAES* m_PipeExchange;
    CHalvernRSA* m_RSA;
    int32_t m_Counter;
    CByteArray* m_ClientNonce;
    CByteArray* m_ServerNonce;
    uint32_t m_Mode;
};

#endif
