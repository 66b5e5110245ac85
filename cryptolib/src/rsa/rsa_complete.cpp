// The CRT values of a private key, and the factors of n from e and d.
#include <wrx57/wrx57_status.h>

#include "common/ct.h"
#include "rsa/rsa.h"
#include "rsa/rsa_work.h"

namespace {

// out (words of the factor's area) = d mod (f - 1). f - 1 is even and as
// secret as d, so the reduction is the one that never branches on either.
CryptoStatus ReduceD(const RsaPrivateKey* key, const uint32_t* f, uint32_t fBits, uint32_t* out,
                     CryptoGlobalContext* ctx)
{
    const uint32_t fw = rsa_evenWords(fBits);
    RsaWords fm1(ctx);
    if (!fm1.Allocate(fw))
        return WRX57_E_OUT_OF_MEMORY;
    z_copy(fw, f, fm1.get());
    z_dec(fw, fm1.get());
    // f - 1 has the bit length of the odd f, which lays out the key.
    return z_ctReduce(key->nWords, key->d, fw, fm1.get(), fBits, out, ctx);
}

// The shift register the factoring draws its bases from: one left
// shift per word, 0xC5 folded in when a bit falls out of the top.
uint32_t NextBaseWord(uint32_t* state)
{
    const uint32_t top = *state >> 31;
    *state = (*state << 1) ^ (top ? 0xC5u : 0u);
    return *state;
}

}  // namespace

CryptoStatus irsa_CompletePrivateKey(RsaPrivateKey* key, const bool given[3],
                                     CryptoGlobalContext* ctx)
{
    CryptoStatus status = WRX57_OK;
    if (!given[0])
        status = ReduceD(key, key->p, key->pBits, key->dP, ctx);
    if (status == WRX57_OK && !given[1])
        status = ReduceD(key, key->q, key->qBits, key->dQ, ctx);
    if (status != WRX57_OK || given[2])
        return status;
    // qInv = q^(p-2) mod p, p being prime: an exponentiation that does not
    // branch on p or q, unlike a gcd. A p that is not prime shows as a
    // product q qInv other than 1, and the key is refused as having no qInv.
    RsaModulus pMod(ctx);
    status = pMod.CreateOdd(key->pBits, key->p);
    if (status != WRX57_OK)
        return status;
    const uint32_t pw = rsa_evenWords(key->pBits), qw = rsa_evenWords(key->qBits);
    RsaWords exponent(ctx), check(ctx);
    if (!exponent.Allocate(pw) || !check.Allocate(pw))
        return WRX57_E_OUT_OF_MEMORY;
    z_copy(pw, key->p, exponent.get());
    z_dec(pw, exponent.get());
    z_dec(pw, exponent.get());
    status = zmod_expoMontSecret(pMod.get(), qw, key->q, pw, exponent.get(), key->qInv, nullptr,
                                 ctx);
    if (status == WRX57_OK) {
        z_setToZero(pw, check.get());
        z_copy(qw < pw ? qw : pw, key->q, check.get());
        status = zmod_reduce(pMod.get(), pw, check.get(), nullptr, ctx);
    }
    if (status == WRX57_OK)
        status = zmod_multiply(pMod.get(), check.get(), key->qInv, check.get(), nullptr, ctx);
    if (status == WRX57_OK && ct_declassify_word((uint32_t)z_isUnity(pw, check.get())) == 0) {
        z_setToZero(pw, key->qInv);
        status = WRX57_E_NO_INVERSE;
    }
    return status;
}

CryptoStatus irsa_FactorN(uint32_t nWords, const uint32_t* n, uint32_t eWords, const uint32_t* e,
                          const uint32_t* d, uint32_t* p, uint32_t* pBits, uint32_t* q,
                          uint32_t* qBits, CryptoGlobalContext* ctx)
{
    static const uint32_t kRounds = 20;
    const uint32_t nBits = cmn_bitlengthGet(nWords, n, nullptr);
    RsaModulus nMod(ctx);
    CryptoStatus status = nMod.CreateOdd(nBits, n);
    if (status != WRX57_OK)
        return status;
    const uint32_t w = nMod.words();
    // The gcd and the division run over words that hold both n and a
    // residue.
    const uint32_t len = w > nWords ? w : nWords;
    // k' = e d - 1 = 2^t r with r odd.
    const uint32_t kw = eWords + nWords;
    const uint32_t montWords = zmod_montScratchWords(nMod.get());
    RsaWords r(ctx), g(ctx), y(ctx), x(ctx), unity(ctx), oneM(ctx), minusOneM(ctx), a(ctx), b(ctx),
        scratch(ctx), mont(ctx);
    if (!r.Allocate(kw) || !g.Allocate(nWords) || !y.Allocate(w) || !x.Allocate(len) ||
        !unity.Allocate(w) || !oneM.Allocate(w) || !minusOneM.Allocate(len) ||
        !a.Allocate(len) || !b.Allocate(len) || !scratch.Allocate(len) ||
        !mont.Allocate(montWords))
        return WRX57_E_OUT_OF_MEMORY;
    status = z_multiply(eWords, e, nWords, d, kw, r.get(), ctx);
    if (status != WRX57_OK)
        return status;
    z_dec(kw, r.get());
    // e d = 1 belongs to no key; the call says so anyway.
    if (ct_declassify_word(ct_words_zero(r.get(), kw)))
        return WRX57_E_SEARCH_EXHAUSTED;
    // t and r by masks: a one-bit shift offered at every bit position, taken
    // until the first 1 reaches the bottom.
    uint32_t t = 0, odd = 0;
    for (uint32_t i = 0; i < 32 * kw; ++i) {
        odd |= r.get()[0] & 1;
        const uint32_t shift = ct_not(odd);
        t += shift;
        for (uint32_t j = 0; j < kw; ++j) {
            const uint32_t above = j + 1 < kw ? r.get()[j + 1] : 0;
            r.get()[j] = ct_mux(shift, (r.get()[j] >> 1) | (above << 31), r.get()[j]);
        }
    }
    // The walk below runs on Montgomery forms, where 1 and n - 1 are R and
    // n - R (mod n).
    unity.get()[0] = 1;
    status = zmod_multiplyMont(nMod.get(), unity.get(), nMod.get()->rSquared, oneM.get(),
                               mont.get(), ctx);
    if (status != WRX57_OK)
        return status;
    z_copy(nWords, n, minusOneM.get());
    z_subtract(w, minusOneM.get(), w, oneM.get(), minusOneM.get());

    uint32_t state = 0xCBDA;
    bool found = false;
    for (uint32_t round = 0; round < kRounds && !found; ++round) {
        for (uint32_t i = 0; i < nWords; ++i)
            g.get()[i] = NextBaseWord(&state);
        status = zmod_expoMontSecret(nMod.get(), nWords, g.get(), kw, r.get(), y.get(), nullptr,
                                     ctx);
        if (status == WRX57_OK)
            status = zmod_multiplyMont(nMod.get(), y.get(), nMod.get()->rSquared, y.get(),
                                       mont.get(), ctx);
        if (status != WRX57_OK)
            return status;
        // y, y^2, y^4, ...: the first of them that is 1 or n - 1, or the one
        // after t squarings, settles the round. A y of order 2^j reaches 1
        // after j < nBits squarings, so nBits of them see every outcome; x
        // keeps the last value before the round was settled.
        uint32_t settled = 0, root = 0, mismatch = 0;
        for (uint32_t s = 0; s < nBits; ++s) {
            const uint32_t one = ct_memeq(y.get(), oneM.get(), 4 * w);
            const uint32_t minusOne = ct_memeq(y.get(), minusOneM.get(), 4 * w);
            const uint32_t open = ct_not(settled);
            // 1 reached from anything but 1 or n - 1: a nontrivial root.
            root |= open & one & (s != 0 ? 1u : 0u);
            // g^(e d - 1) must be 1 for a matching e and d.
            const uint32_t end = ct_not(one) & ct_eq(s, t);
            mismatch |= open & end;
            settled |= one | end | minusOne;
            ct_cond_copy_words(ct_not(settled), x.get(), y.get(), w);
            if (s + 1 < nBits) {
                status = zmod_squareMont(nMod.get(), y.get(), y.get(), mont.get(), ctx);
                if (status != WRX57_OK)
                    return status;
            }
        }
        // Never 1 nor n - 1: g^(e d - 1) is not 1 either.
        mismatch |= ct_not(settled);
        // Whether this base found the factors, or showed that e and d do
        // not belong to n: a failed base is discarded and tells nothing of
        // p and q.
        const uint32_t verdict = ct_declassify_word(root | (mismatch << 1));
        if (verdict & 2)
            return WRX57_E_SEARCH_EXHAUSTED;
        found = (verdict & 1) != 0;
    }
    if (!found)
        return WRX57_E_SEARCH_EXHAUSTED;

    // gcd(x - 1, n) is a proper factor; the other is n divided by it.
    status = zmod_multiplyMont(nMod.get(), x.get(), unity.get(), x.get(), mont.get(), ctx);
    if (status != WRX57_OK)
        return status;
    z_dec(w, x.get());
    z_copy(len, x.get(), a.get());
    z_setToZero(len, b.get());
    z_copy(nWords, n, b.get());
    z_ctGcdOdd(len, a.get(), b.get(), scratch.get(), nBits);
    z_copy(nWords, b.get(), p);
    status = z_ctDivide(nWords, n, nWords, p, 1, q, scratch.get(), ctx);
    if (status != WRX57_OK)
        return status;
    // p the larger.
    ct_cond_swap(z_subtract(nWords, p, nWords, q, scratch.get()), p, q, nWords);
    // The factors' lengths lay out the key.
    *pBits = ct_declassify_word(cmn_bitlengthGet(nWords, p, nullptr));
    *qBits = ct_declassify_word(cmn_bitlengthGet(nWords, q, nullptr));
    return WRX57_OK;
}
