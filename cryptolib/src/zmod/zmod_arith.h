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
// zmod_reduceTmpWords(p, len) words. CT for records with Montgomery
// constants.
uint32_t zmod_reduceTmpWords(const ZmodParams* p, uint32_t len);
void zmod_reduceInto(const ZmodParams* p, uint32_t len, const uint32_t* x, uint32_t* out,
                     uint32_t* tmp, CryptoGlobalContext* ctx);

// The constant-time reduction of a record with Montgomery constants: x (len
// words, any value) = x mod m, words from k up zeroed; work holds
// zmod_ctReduceWords(p) words and is cleared afterwards.
uint32_t zmod_ctReduceWords(const ZmodParams* p);
void zmod_ctReduce(const ZmodParams* p, uint32_t len, uint32_t* x, uint32_t* work);
// r = a + b mod m for a, b below m (k words; r may be a or b). CT.
void zmod_addMod(const ZmodParams* p, const uint32_t* a, const uint32_t* b, uint32_t* r);

// Runs op on a work area of `words` words: on the stack when it is small,
// else taken from the context (0xF001 when it cannot be had); cleared after.
template <class Op>
CryptoStatus zmod_withWork(uint32_t words, CryptoGlobalContext* ctx, Op op)
{
    enum : uint32_t { kStackWords = 1024 };
    if (words <= kStackWords) {
        uint32_t stack[kStackWords];
        const CryptoStatus status = op(stack);
        volatile uint32_t* clear = stack;
        for (uint32_t i = 0; i < words; ++i)
            clear[i] = 0;
        return status;
    }
    uint32_t* owned = z_allocWords(words, ctx);
    if (!owned)
        return WRX57_E_OUT_OF_MEMORY;
    const CryptoStatus status = op(owned);
    z_freeWords(owned, words, ctx);
    return status;
}

#endif
