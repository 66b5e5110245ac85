// RSA key generation.
#include <wrx57/wrx57_status.h>

#include "prm/prm.h"
#include "rsa/rsa.h"
#include "rsa/rsa_work.h"

namespace {

// d = e^-1 mod (p - 1)(q - 1) into the key.
CryptoStatus PrivateExponent(RsaPrivateKey* key, uint32_t modulusBits, bool f4,
                             CryptoGlobalContext* ctx)
{
    const uint32_t pw = rsa_evenWords(key->pBits), qw = rsa_evenWords(key->qBits);
    const uint32_t nw = rsa_evenWords(modulusBits);
    RsaWords pm1(ctx), qm1(ctx), phi(ctx);
    if (!pm1.Allocate(pw) || !qm1.Allocate(qw) || !phi.Allocate(nw))
        return WRX57_E_OUT_OF_MEMORY;
    z_copy(pw, key->p, pm1.get());
    z_copy(qw, key->q, qm1.get());
    z_dec(pw, pm1.get());
    z_dec(qw, qm1.get());
    CryptoStatus status = z_multiply(pw, pm1.get(), qw, qm1.get(), nw, phi.get(), ctx);
    RsaModulus phiMod(ctx);
    if (status == WRX57_OK)
        status = phiMod.CreateAny(modulusBits, phi.get());
    if (status != WRX57_OK)
        return status;
    // The result has the record's working length, never more than the
    // modulus area of d.
    if (f4)
        return zmod_F4Inverse(phiMod.get(), key->d, ctx);
    return zmod_invert(phiMod.get(), key->eWords, key->e, key->d, nullptr, ctx);
}

}  // namespace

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
    const bool f4 = !eGiven || irsa_IsF4(eLen, e);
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
        status = PrivateExponent(key, bits, f4, ctx);
    }
    if (status == WRX57_OK) {
        const bool none[3] = {false, false, false};
        status = irsa_CompletePrivateKey(key, none, ctx);
    }
    if (status == WRX57_OK && privateKey)
        status = irsa_PrivateKeyModuli(key, bits, ctx);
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
