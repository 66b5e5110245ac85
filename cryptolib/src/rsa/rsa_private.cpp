// The raw RSA private operation: Chinese-remainder exponentiation, blinded,
// and checked with the public exponent before anything is written.
//
// Secrets: the factors, the CRT exponents and the intermediate values. The
// exponentiations, reductions and products are the modular layer's
// constant-time ones, the private exponents run over their full word
// length, and only the result (once checked) and the check's answer become
// public.
#include <wrx57/wrx57_status.h>
#include <wrx57/wrx57_tags.h>

#include "common/ct.h"
#include "common/object.h"
#include "hash/hash_blocks.h"
#include "rng/rng.h"
#include "rsa/rsa.h"
#include "rsa/rsa_work.h"

namespace {

// Random values that have no inverse modulo n are drawn again this often
// (each try fails only when r shares a factor with n).
const uint32_t kBlindingDraws = 8;

// The deterministic blinding value for parameters without a generator: the
// SHA-1 compression of the words of P and x mod P folded into one block,
// from an all-zero chaining value.
void DeterministicR(uint32_t words, const uint32_t* prime, const uint32_t* xModP, uint32_t r[5])
{
    uint32_t block[16] = {};
    for (uint32_t i = 0; i < words; ++i)
        block[i % 16] ^= prime[i] ^ xModP[i];
    uint8_t bytes[64];
    for (uint32_t i = 0; i < 16; ++i) {
        bytes[4 * i] = (uint8_t)(block[i] >> 24);
        bytes[4 * i + 1] = (uint8_t)(block[i] >> 16);
        bytes[4 * i + 2] = (uint8_t)(block[i] >> 8);
        bytes[4 * i + 3] = (uint8_t)block[i];
    }
    for (uint32_t i = 0; i < 5; ++i)
        r[i] = 0;
    iwx_SHA1Block(bytes, r);
    // Through volatile pointers, so the clears are not dropped as dead stores.
    volatile uint32_t* vb = block;
    for (uint32_t i = 0; i < 16; ++i)
        vb[i] = 0;
    volatile uint8_t* vbytes = bytes;
    for (uint32_t i = 0; i < 64; ++i)
        vbytes[i] = 0;
}

// result = x^dP mod P computed as (x r^e)^(dP-1) * (x r^(e-1)): r cancels
// because e dP = 1 modulo P - 1. x is reduced modulo P.
CryptoStatus BlindExpo(const ZmodParams* mod, const uint32_t* x, const uint32_t* dP,
                       uint32_t eWords, const uint32_t* e, const uint32_t r[5], uint32_t* result,
                       CryptoGlobalContext* ctx)
{
    const uint32_t w = zmod_words(mod), rw = w > 6 ? w : 6;
    RsaWords em1(ctx), dm1(ctx), rP(ctx), s(ctx), b(ctx);
    if (!em1.Allocate(eWords) || !dm1.Allocate(w) || !rP.Allocate(rw) || !s.Allocate(w) ||
        !b.Allocate(w))
        return WRX57_E_OUT_OF_MEMORY;
    z_copy(eWords, e, em1.get());
    z_dec(eWords, em1.get());
    z_copy(w, dP, dm1.get());
    z_dec(w, dm1.get());
    z_copy(5, r, rP.get());
    CryptoStatus status = zmod_reduce(mod, rw, rP.get(), nullptr, ctx);
    if (status == WRX57_OK)
        status = zmod_expoMont(mod, w, rP.get(), eWords, em1.get(), s.get(), nullptr, ctx);
    if (status == WRX57_OK)
        status = zmod_multiply(mod, s.get(), x, s.get(), nullptr, ctx);
    if (status == WRX57_OK)
        status = zmod_multiply(mod, rP.get(), s.get(), b.get(), nullptr, ctx);
    if (status == WRX57_OK)
        status = zmod_expoMontSecret(mod, w, b.get(), w, dm1.get(), result, nullptr, ctx);
    if (status == WRX57_OK)
        status = zmod_multiply(mod, result, s.get(), result, nullptr, ctx);
    return status;
}

// A fresh blinding pair into the key: A = r^e and r^-1 modulo n for a
// random r. The inversion branches on its operand, so it is given r s for a
// second random s instead: uniform whatever r is, and public for that.
// r^-1 = s (r s)^-1.
CryptoStatus DrawBlinding(const ZmodParams* nMod, RsaPrivateKey* key, CustomRng rng,
                          CryptoGlobalContext* ctx)
{
    const uint32_t nw = zmod_words(nMod);
    RsaWords r(ctx), s(ctx), rs(ctx);
    if (!r.Allocate(nw) || !s.Allocate(nw) || !rs.Allocate(nw))
        return WRX57_E_OUT_OF_MEMORY;
    uint32_t* a = key->blinding;
    uint32_t* rInv = key->blinding + nw;
    CryptoStatus status = WRX57_E_SEARCH_EXHAUSTED;
    for (uint32_t draw = 0; draw < kBlindingDraws; ++draw) {
        status = hu_RngGetBytes(rng, 4 * nw, reinterpret_cast<uint8_t*>(r.get()), ctx);
        if (status == WRX57_OK)
            status = hu_RngGetBytes(rng, 4 * nw, reinterpret_cast<uint8_t*>(s.get()), ctx);
        if (status == WRX57_OK)
            status = zmod_reduce(nMod, nw, r.get(), nullptr, ctx);
        if (status == WRX57_OK)
            status = zmod_reduce(nMod, nw, s.get(), nullptr, ctx);
        if (status == WRX57_OK)
            status = zmod_multiply(nMod, r.get(), s.get(), rs.get(), nullptr, ctx);
        if (status == WRX57_OK) {
            ct_declassify(rs.get(), 4 * nw);
            status = zmod_invert(nMod, nw, rs.get(), rInv, nullptr, ctx);
        }
        if (status != WRX57_E_NO_INVERSE)
            break;
        status = WRX57_E_SEARCH_EXHAUSTED;
    }
    if (status == WRX57_OK)
        status = zmod_multiply(nMod, rInv, s.get(), rInv, nullptr, ctx);
    if (status == WRX57_OK)
        status = zmod_expoMont(nMod, nw, r.get(), key->eWords, key->e, a, nullptr, ctx);
    return status;
}

// x = x A mod n with the key's blinding pair, drawn afresh or squared
// ((r^2)^e = A^2 and (r^2)^-1 = (r^-1)^2). A failure leaves no pair, so the
// next operation draws one.
CryptoStatus BlindModN(const ZmodParams* nMod, RsaPrivateKey* key, CustomRng rng, uint32_t* x,
                       CryptoGlobalContext* ctx)
{
    const uint32_t nw = zmod_words(nMod);
    const uint32_t uses = key->blindingUses;
    key->blindingUses = 0;
    CryptoStatus status;
    if (uses == 0) {
        status = DrawBlinding(nMod, key, rng, ctx);
    } else {
        status = zmod_square(nMod, key->blinding, key->blinding, nullptr, ctx);
        if (status == WRX57_OK)
            status = zmod_square(nMod, key->blinding + nw, key->blinding + nw, nullptr, ctx);
    }
    if (status == WRX57_OK)
        status = zmod_multiply(nMod, x, key->blinding, x, nullptr, ctx);
    if (status == WRX57_OK)
        key->blindingUses = (uses + 1) % RSA_BLINDING_USES;
    return status;
}

// m = mq + q ((mp - mq) qInv mod p).
CryptoStatus Recombine(const ZmodParams* pMod, const RsaPrivateKey* key, const uint32_t* mp,
                       const uint32_t* mq, uint32_t nw, uint32_t* m, CryptoGlobalContext* ctx)
{
    const uint32_t pw = rsa_evenWords(key->pBits), qw = rsa_evenWords(key->qBits);
    const uint32_t tw = pw > qw ? pw : qw;
    RsaWords t(ctx), h(ctx), masked(ctx);
    if (!t.Allocate(tw) || !h.Allocate(pw) || !masked.Allocate(pw))
        return WRX57_E_OUT_OF_MEMORY;
    // mq may exceed p when q is the longer factor.
    z_copy(qw, mq, t.get());
    CryptoStatus status = zmod_reduce(pMod, tw, t.get(), nullptr, ctx);
    if (status != WRX57_OK)
        return status;
    const uint32_t borrow = z_subtract(pw, mp, pw, t.get(), t.get());
    const uint32_t mask = ct_mask(borrow);
    for (uint32_t i = 0; i < pw; ++i)
        masked.get()[i] = key->p[i] & mask;
    z_add(pw, t.get(), pw, masked.get(), t.get());
    status = zmod_multiply(pMod, t.get(), key->qInv, h.get(), nullptr, ctx);
    if (status == WRX57_OK)
        status = z_multiply(pw, h.get(), qw, key->q, nw, m, ctx);
    if (status == WRX57_OK)
        z_add(nw, m, qw, mq, m);
    return status;
}

CryptoStatus CrtPrivate(const RsaParams* rsa, RsaPrivateKey* key, const uint8_t* input,
                        uint8_t* output, CryptoGlobalContext* ctx)
{
    const uint32_t nw = rsa_evenWords(rsa->bits), k = rsa_bytes(rsa->bits);
    const uint32_t pw = rsa_evenWords(key->pBits), qw = rsa_evenWords(key->qBits);
    CryptoStatus status = WRX57_OK;
    const ZmodParams* nMod = key->nMod;
    const ZmodParams* pMod = key->pMod;
    const ZmodParams* qMod = key->qMod;
    RsaWords x(ctx), xb(ctx), xp(ctx), xq(ctx), mp(ctx), mq(ctx), m(ctx), check(ctx);
    if (!x.Allocate(nw) || !xb.Allocate(nw) || !xp.Allocate(nw) ||
        !xq.Allocate(nw) || !mp.Allocate(pw) || !mq.Allocate(qw) || !m.Allocate(nw) ||
        !check.Allocate(nw))
        return WRX57_E_OUT_OF_MEMORY;
    octet2wxword(k, input, nw, x.get());
    z_copy(nw, x.get(), xb.get());
    const bool randomBlinding = rsa->rng != nullptr;
    if (randomBlinding)
        status = BlindModN(nMod, key, rsa->rng, xb.get(), ctx);

    z_copy(nw, xb.get(), xp.get());
    z_copy(nw, xb.get(), xq.get());
    if (status == WRX57_OK)
        status = zmod_reduce(pMod, nw, xp.get(), nullptr, ctx);
    if (status == WRX57_OK)
        status = zmod_reduce(qMod, nw, xq.get(), nullptr, ctx);
    if (status != WRX57_OK)
        return status;
    if (rsa->blinding && !randomBlinding) {
        uint32_t r[5];
        DeterministicR(rsa_words(key->pBits), key->p, xp.get(), r);
        status = BlindExpo(pMod, xp.get(), key->dP, key->eWords, key->e, r, mp.get(), ctx);
        if (status == WRX57_OK)
            status = BlindExpo(qMod, xq.get(), key->dQ, key->eWords, key->e, r, mq.get(),
                               ctx);
        volatile uint32_t* vr = r;
        for (uint32_t i = 0; i < 5; ++i)
            vr[i] = 0;
    } else {
        status = zmod_expoMontSecret(pMod, pw, xp.get(), pw, key->dP, mp.get(), nullptr, ctx);
        if (status == WRX57_OK)
            status =
                zmod_expoMontSecret(qMod, qw, xq.get(), qw, key->dQ, mq.get(), nullptr, ctx);
    }
    if (status == WRX57_OK)
        status = Recombine(pMod, key, mp.get(), mq.get(), nw, m.get(), ctx);
    if (status == WRX57_OK && randomBlinding)
        status = zmod_multiply(nMod, m.get(), key->blinding + nw, m.get(), nullptr, ctx);
    // A fault in one half (a glitch, a wrong dP or qInv) would hand out a
    // value whose difference from the right one reveals a factor of n: the
    // result leaves only when it maps back to the input.
    if (status == WRX57_OK)
        status = zmod_expoMont(nMod, nw, m.get(), key->eWords, key->e, check.get(), nullptr,
                               ctx);
    if (status == WRX57_OK &&
        ct_declassify_word((uint32_t)husw_ZCompare(nw, check.get(), nw, x.get())) != 0)
        status = WRX57_E_RSA_KEY_COMPONENT;
    // The checked result is the caller's output: public from here on.
    if (status == WRX57_OK) {
        ct_declassify(m.get(), 4 * nw);
        wxword2octet(1, nw, m.get(), k, output);
    }
    return status;
}

}  // namespace

CryptoStatus husw_RSAPrivateEncrypt(CryptoParams params, CryptoKey privateKey,
                                    const uint8_t* input, uint8_t* output,
                                    CryptoGlobalContext* ctx)
{
    if (!params)
        return WRX57_E_NULL_PARAMS;
    if (!privateKey)
        return WRX57_E_NULL_PRIVATE_KEY;
    if (!input)
        return WRX57_E_NULL_INPUT;
    if (!output)
        return WRX57_E_NULL_OUTPUT;
    RsaParams* rsa = nullptr;
    CryptoStatus status = irsa_Params(params, &rsa);
    if (status != WRX57_OK)
        return status;
    const RsaPrivateKey* key = reinterpret_cast<const RsaPrivateKey*>(privateKey);
    if (hu_KeyTag(privateKey) != WRX57_TAG_RSA_PRIVATE_KEY || key->nWords != rsa_words(rsa->bits))
        return WRX57_E_PRIVATE_KEY_KIND;
    // Only the representative below n is an input (see the public operation).
    const uint32_t nw = rsa_evenWords(rsa->bits);
    RsaWords x(ctx);
    if (!x.Allocate(nw))
        return WRX57_E_OUT_OF_MEMORY;
    octet2wxword(rsa_bytes(rsa->bits), input, nw, x.get());
    if (husw_ZCompare(nw, x.get(), nw, key->n) >= 0)
        return WRX57_E_VALUE;
    return ihusw_RSAPrivateEncrypt(params, privateKey, input, output, ctx);
}

CryptoStatus ihusw_RSAPrivateEncrypt(CryptoParams params, CryptoKey privateKey,
                                     const uint8_t* input, uint8_t* output,
                                     CryptoGlobalContext* ctx)
{
    const RsaPrivateHook hook = reinterpret_cast<RsaPrivateHook>(ctx ? ctx->hooks.rsaPrivate : nullptr);
    if (hook)
        return hook(params, privateKey, input, output, ctx);
    return CrtPrivate(reinterpret_cast<const RsaParams*>(params),
                      reinterpret_cast<RsaPrivateKey*>(privateKey), input, output, ctx);
}
