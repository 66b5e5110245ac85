#ifndef CORVANE_MGSECURITY_CRYPTABLEMG_H
#define CORVANE_MGSECURITY_CRYPTABLEMG_H

#include <stdint.h>

#include "ByteArray.h"
#include "Results.h"

// The message layer's cipher, as the message streams see it. A null input
// counts as empty. `out` is set to a new array that the caller deletes, or
// left null on failure.
class CCryptableMG {
public:
    virtual ~CCryptableMG() {}

    // Encrypts cargo; `number` becomes the message number whose nonce it
    // carries (the header's security sequence).
    virtual DSRESULT EncryptMG(const CByteArray* plain, CByteArray*& out, int32_t& number) = 0;
    virtual DSRESULT EncryptMG(const CByteArray* plain, CByteArray*& out) = 0;
    // Decrypts cargo that must carry the nonce of `expectedNumber`.
    virtual DSRESULT DecryptMG(const CByteArray* cipher, CByteArray*& out,
                               int32_t expectedNumber) = 0;
    // Decrypts cargo and gives the message number its nonce carries.
    virtual DSRESULT DecryptMG(const CByteArray* cipher, CByteArray*& out, int32_t* number) = 0;
    // Decrypts a value under the message-layer key that carries no nonce.
    virtual DSRESULT DecryptMG(const CByteArray* cipher, CByteArray*& out) = 0;
};

#endif
