// The arithmetic that the exponentiation methods run in: Montgomery form
// with constant-time products when the record has Montgomery constants (odd
// moduli), plain modular products in normal form otherwise.
#ifndef CORVANE_CRYPTOLIB_ZMOD_ARITH_H
#define CORVANE_CRYPTOLIB_ZMOD_ARITH_H

#include "zmod/zmod.h"

class ZmodArith {
public:
    // scratch: ScratchWords(p) words, owned by the caller.
    ZmodArith(const ZmodParams* p, uint32_t* scratch, CryptoGlobalContext* ctx);

    static uint32_t ScratchWords(const ZmodParams* p);

    CryptoStatus Mul(const uint32_t* a, const uint32_t* b, uint32_t* r);
    CryptoStatus Sqr(const uint32_t* a, uint32_t* r);
    // Normal form (below m) into working form and back; r may be x.
    CryptoStatus ToWork(const uint32_t* x, uint32_t* r);
    CryptoStatus FromWork(const uint32_t* x, uint32_t* r);
    // The value 1 in working form.
    CryptoStatus One(uint32_t* r);

private:
    const ZmodParams* p_;
    uint32_t* unity_;
    uint32_t* products_;
    CryptoGlobalContext* ctx_;
};

// out (k' words) = x mod m for x of any length; tmp holds
// zmod_reduceTmpWords(p, len) words.
uint32_t zmod_reduceTmpWords(const ZmodParams* p, uint32_t len);
void zmod_reduceInto(const ZmodParams* p, uint32_t len, const uint32_t* x, uint32_t* out,
                     uint32_t* tmp, CryptoGlobalContext* ctx);

// out = table[index] for a table of `count` entries of `words` words,
// reading every entry so that the secret index steers no memory access.
void zmod_ctRead(const uint32_t* table, uint32_t count, uint32_t words, uint32_t index,
                 uint32_t* out);

#endif
