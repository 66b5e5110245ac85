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
    // k' = e d - 1 = 2^t r with r odd.
    const uint32_t kw = eWords + nWords;
    RsaWords r(ctx), g(ctx), y(ctx), x(ctx), nm1(ctx);
    if (!r.Allocate(kw) || !g.Allocate(nWords) || !y.Allocate(w) || !x.Allocate(w) ||
        !nm1.Allocate(w))
        return WRX57_E_OUT_OF_MEMORY;
    status = z_multiply(eWords, e, nWords, d, kw, r.get(), ctx);
    if (status != WRX57_OK)
        return status;
    z_dec(kw, r.get());
    if (z_isZero(kw, r.get()))
        return WRX57_E_SEARCH_EXHAUSTED;
    const uint32_t t = cmn_trailingZeros(kw, r.get());
    cmn_shiftRightBits(kw, t, r.get());
    z_copy(nWords, n, nm1.get());
    z_dec(w, nm1.get());

    uint32_t state = 0xCBDA;
    bool found = false;
    for (uint32_t round = 0; round < kRounds && !found; ++round) {
        for (uint32_t i = 0; i < nWords; ++i)
            g.get()[i] = NextBaseWord(&state);
        status = zmod_expoMont(nMod.get(), nWords, g.get(), kw, r.get(), y.get(), nullptr, ctx);
        if (status != WRX57_OK)
            return status;
        for (uint32_t s = 0;; ++s) {
            if (z_isUnity(w, y.get()))
                break;  // reached 1 through 1 or n - 1: no root this round
            // g^(e d - 1) must be 1 for a matching e and d.
            if (s == t)
                return WRX57_E_SEARCH_EXHAUSTED;
            if (husw_ZCompare(w, y.get(), w, nm1.get()) == 0)
                break;
            z_copy(w, y.get(), x.get());
            status = zmod_square(nMod.get(), x.get(), y.get(), nullptr, ctx);
            if (status != WRX57_OK)
                return status;
            if (z_isUnity(w, y.get())) {
                found = true;
                break;
            }
        }
    }
    if (!found)
        return WRX57_E_SEARCH_EXHAUSTED;

    // gcd(x - 1, n) is a proper factor; the other is n divided by it.
    z_dec(w, x.get());
    z_setToZero(nWords, p);
    z_setToZero(nWords, q);
    status = z_gcd(w, x.get(), nWords, n, nWords, p, nullptr, ctx);
    if (status == WRX57_OK)
        status = z_divide(nWords, n, nWords, p, nWords, q, nullptr, ctx);
    if (status != WRX57_OK)
        return status;
    if (husw_ZCompare(nWords, p, nWords, q) < 0) {
        for (uint32_t i = 0; i < nWords; ++i) {
            const uint32_t tmp = p[i];
            p[i] = q[i];
            q[i] = tmp;
        }
    }
    *pBits = cmn_bitlengthGet(nWords, p, nullptr);
    *qBits = cmn_bitlengthGet(nWords, q, nullptr);
    return WRX57_OK;
}
