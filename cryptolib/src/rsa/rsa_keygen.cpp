// RSA key generation.
#include <wrx57/wrx57_status.h>

#include "common/ct.h"
#include "prm/prm.h"
#include "rng/rng.h"
#include "rsa/rsa.h"
#include "rsa/rsa_work.h"

namespace {

// Random multipliers whose product with phi mod e has no inverse are drawn
// again this often (each try fails only when the multiplier shares a factor
// with e; every one fails when phi does).
const uint32_t kInverseDraws = 8;

// d = e^-1 mod phi into the key, phi = (p - 1)(q - 1). phi is secret and e
// public, so d comes from the one value modulo e that makes e d - 1 a
// multiple of phi: with c = -phi^-1 mod e, e divides 1 + c phi and d is
// that quotient, below phi. phi mod e is inverted through a multiple by a
// random s (uniform modulo e whatever phi is, so public), the division by
// e is a product with e's inverse modulo 2^(32 nw): no step branches on
// phi.
CryptoStatus PrivateExponent(RsaPrivateKey* key, uint32_t modulusBits, CustomRng rng,
                             CryptoGlobalContext* ctx)
{
    const uint32_t pw = rsa_evenWords(key->pBits), qw = rsa_evenWords(key->qBits);
    const uint32_t nw = rsa_evenWords(modulusBits), ew = key->eWords;
    const uint32_t* e = key->e;
    const uint32_t eBits = cmn_bitlengthGet(ew, e, nullptr);
    RsaWords pm1(ctx), qm1(ctx), phi(ctx), a(ctx), s(ctx), as(ctx), inv(ctx), c(ctx),
        eLow(ctx), eInv(ctx), x(ctx);
    if (!pm1.Allocate(pw) || !qm1.Allocate(qw) || !phi.Allocate(nw) || !a.Allocate(ew) ||
        !s.Allocate(ew) || !as.Allocate(2 * ew) || !inv.Allocate(ew) || !c.Allocate(2 * ew) ||
        !eLow.Allocate(nw) || !eInv.Allocate(nw) || !x.Allocate(nw))
        return WRX57_E_OUT_OF_MEMORY;
    z_copy(pw, key->p, pm1.get());
    z_copy(qw, key->q, qm1.get());
    z_dec(pw, pm1.get());
    z_dec(qw, qm1.get());
    CryptoStatus status = z_multiply(pw, pm1.get(), qw, qm1.get(), nw, phi.get(), ctx);
    if (status == WRX57_OK)
        status = z_ctReduce(nw, phi.get(), ew, e, eBits, a.get(), ctx);
    if (status != WRX57_OK)
        return status;
    status = WRX57_E_NO_INVERSE;
    for (uint32_t draw = 0; draw < kInverseDraws && status == WRX57_E_NO_INVERSE; ++draw) {
        status = hu_RngGetBytes(rng, 4 * ew, reinterpret_cast<uint8_t*>(s.get()), ctx);
        if (status == WRX57_OK)
            status = z_ctReduce(ew, s.get(), ew, e, eBits, s.get(), ctx);
        if (status == WRX57_OK)
            status = z_multiply(ew, a.get(), ew, s.get(), 2 * ew, as.get(), ctx);
        if (status == WRX57_OK)
            status = z_ctReduce(2 * ew, as.get(), ew, e, eBits, as.get(), ctx);
        if (status == WRX57_OK) {
            ct_declassify(as.get(), 4 * ew);
            status = izmod_invWrapper(ew, as.get(), ew, e, inv.get(), nullptr, nullptr, ctx);
        }
    }
    if (status != WRX57_OK)
        return status;
    // phi^-1 = s (phi s)^-1 mod e, and c = e - phi^-1 (never 0: phi^-1 is not).
    status = z_multiply(ew, s.get(), ew, inv.get(), 2 * ew, c.get(), ctx);
    if (status == WRX57_OK)
        status = z_ctReduce(2 * ew, c.get(), ew, e, eBits, c.get(), ctx);
    if (status != WRX57_OK)
        return status;
    z_subtract(ew, e, ew, c.get(), c.get());
    // 1 + c phi and e's inverse need only their low nw words: the quotient
    // fits them.
    status = z_multiply(ew, c.get(), nw, phi.get(), nw, x.get(), ctx);
    if (status != WRX57_OK)
        return status;
    z_inc(nw, x.get());
    z_copy(ew < nw ? ew : nw, e, eLow.get());
    status = z_inv2pow(eLow.get(), 32 * nw, nullptr, eInv.get(), ctx);
    if (status == WRX57_OK)
        status = z_multiply(nw, x.get(), nw, eInv.get(), nw, key->d, ctx);
    return status;
}

}  // namespace

CryptoStatus irsa_KeyFromPrimes(RsaPrivateKey* key, uint32_t modulusBits, CustomRng rng,
                                bool moduli, CryptoGlobalContext* ctx)
{
    CryptoStatus status = PrivateExponent(key, modulusBits, rng, ctx);
    if (status == WRX57_OK) {
        const bool none[3] = {false, false, false};
        status = irsa_CompletePrivateKey(key, none, ctx);
    }
    if (status == WRX57_OK && moduli)
        status = irsa_PrivateKeyModuli(key, modulusBits, ctx);
    return status;
}

CryptoStatus husw_RSAKeyGen(CryptoParams params, uint32_t eLen, const uint8_t* e,
                            CryptoKey* privateKey, CryptoKey* publicKey,
                            CryptoGlobalContext* ctx)
{
    if (!params)
        return WRX57_E_NULL_PARAMS;
    if (!privateKey && !publicKey)
        return WRX57_E_NULL_VERIFY_RESULT;
    if (privateKey)
        *privateKey = nullptr;
    if (publicKey)
        *publicKey = nullptr;
    RsaParams* rsa = nullptr;
    CryptoStatus status = irsa_Params(params, &rsa);
    if (status != WRX57_OK)
        return status;
    if (!rsa->rng)
        return WRX57_E_NO_RNG;
    const uint32_t bits = rsa->bits;
    const bool eGiven = eLen != 0 && e != nullptr;
    if (eGiven && eLen > rsa_bytes(bits))
        return WRX57_E_RSA_KEY_COMPONENT;

    const uint32_t storedELen = eGiven ? eLen : 3;
    // The key pair is always built in a private key; a caller who asked
    // for the public key only gets n and e copied out of it.
    RsaPrivateKey* key =
        irsa_PrivateKeyNew(bits, bits - bits / 2, bits / 2, storedELen, ctx);
    if (!key)
        return WRX57_E_OUT_OF_MEMORY;
    status = irsa_ReadExponent(eGiven ? eLen : 0, e, key->eWords, key->e);
    uint32_t pBits = 32 * rsa_evenWords(key->pBits), qBits = 32 * rsa_evenWords(key->qBits);
    if (status == WRX57_OK)
        status = prmRSAPrimeGen(key->eWords, key->e, bits, key->n, &pBits, key->p, &qBits, key->q,
                                rsa->rng, rsa->yield, ctx);
    if (status == WRX57_OK) {
        key->pBits = pBits;
        key->qBits = qBits;
        // n = p q is the public modulus.
        ct_declassify(key->n, 4 * rsa_evenWords(bits));
        status = irsa_KeyFromPrimes(key, bits, rsa->rng, privateKey != nullptr, ctx);
    }
    RsaPublicKey* pub = nullptr;
    if (status == WRX57_OK && publicKey) {
        pub = irsa_PublicKeyNew(bits, storedELen, ctx);
        if (!pub) {
            status = WRX57_E_OUT_OF_MEMORY;
        } else {
            z_copy(key->eWords, key->e, pub->buffer);
            z_copy(rsa_evenWords(bits), key->n, irsa_PublicN(pub));
            status = irsa_PublicKeyModuli(pub, bits, ctx);
        }
    }
    if (status != WRX57_OK || !privateKey)
        irsa_PrivateKeyFree(&key, ctx);
    if (status != WRX57_OK) {
        irsa_PublicKeyFree(&pub, ctx);
        return status;
    }
    if (privateKey)
        *privateKey = reinterpret_cast<CryptoKey>(key);
    if (publicKey)
        *publicKey = reinterpret_cast<CryptoKey>(pub);
    return WRX57_OK;
}
