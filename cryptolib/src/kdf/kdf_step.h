// What the derivations share: their argument checks and ending, and the hash
// step of the password-based derivations: one digest of up to two pieces of
// data, through a context that is kept and reset between steps when the hash
// offers CtxReset and DigestGet, or made and ended for each step otherwise.
// Whether the context is reused changes no output.
#ifndef WRX57_KDF_KDF_STEP_H
#define WRX57_KDF_KDF_STEP_H

#include "kdf/kdf.h"

struct KdfHashSteps {
    uint32_t digestLen;
    HashBeginFn begin;
    HashHashFn hash;
    HashEndFn end;
    HashCtxResetFn ctxReset;    // may be null
    HashDigestGetFn digestGet;  // may be null
    CryptoAlgContext cached;    // the kept context, or a failed step's
};

// digest = Hash(first || second); `second` may be empty.
CryptoStatus KdfHashStep(KdfHashSteps* steps, uint32_t firstLen, const uint8_t* first, uint32_t secondLen,
                         const uint8_t* second, uint8_t* digest, CryptoGlobalContext* ctx);
// Ends whatever context is left.
void KdfHashRelease(KdfHashSteps* steps, CryptoGlobalContext* ctx);

// Iteration counts travel as words; a count that reads as zero or negative
// is refused rather than run for billions of rounds.
inline bool KdfIterationCountValid(uint32_t iterations)
{
    return static_cast<int32_t>(iterations) >= 1;
}

// The argument checks of the derivations from a shared secret and shared
// info, in their order: the key must be minKeyLen to maxKeyLen bytes.
CryptoStatus KdfSharedInfoCheck(uint32_t secretLen, const uint8_t* secret, uint32_t sharedInfoLen,
                                const uint8_t* sharedInfo, uint32_t keyLen, uint32_t minKeyLen, uint32_t maxKeyLen,
                                const uint8_t* key);

// The argument checks of both PKCS #5 derivations, in their order: the
// output must be 1 to `maxOut` bytes.
CryptoStatus KdfPasswordCheck(uint32_t passwordLen, const uint8_t* password, uint32_t saltLen, const uint8_t* salt,
                              uint32_t iterations, uint32_t outLen, uint32_t maxOut, const uint8_t* out,
                              CryptoGlobalContext* ctx);
// The end of a derivation: the first outLen bytes of the work buffer go to
// `out` only when the whole derivation succeeded (`status`); the buffer of
// workLen bytes is then cleared and freed. Returns `status`.
CryptoStatus KdfFinish(CryptoStatus status, uint8_t* work, size_t workLen, uint8_t* out, uint32_t outLen,
                       CryptoGlobalContext* ctx);

#endif
