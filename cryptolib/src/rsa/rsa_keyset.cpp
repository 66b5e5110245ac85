// RSA keys from given components.
#include <wrx57/wrx57_status.h>

#include "common/ct.h"
#include "rsa/rsa.h"
#include "rsa/rsa_work.h"

namespace {

// The smallest factor the modular layer works with; anything smaller would
// give a modulus that trial division breaks.
const uint32_t kMinFactorBits = 128;

struct Component {
    uint32_t len;
    const uint8_t* bytes;
    bool given() const { return len != 0 && bytes != nullptr; }
};

// A component into `words` words: 0xE11E when it does not fit.
CryptoStatus Read(const Component& c, uint32_t words, uint32_t* out)
{
    return octet2wxword(c.len, c.bytes, words, out) == WRX57_OK ? WRX57_OK : WRX57_E_VALUE;
}

// A modulus must be odd and need exactly the octets of the parameters'
// size: the operations read and write that many. Only the answer is public
// (the product of secret factors is checked here too).
bool ModulusFits(uint32_t words, const uint32_t* n, uint32_t modulusBits)
{
    const uint32_t nBits = cmn_bitlengthGet(words, n, nullptr);
    return ct_declassify_word((n[0] & 1) & ct_le(nBits, modulusBits) &
                              ct_gt(nBits, 8 * (rsa_bytes(modulusBits) - 1))) != 0;
}

// Whether two values are equal: the answer of a key check, public.
bool Equal(uint32_t lenA, const uint32_t* a, uint32_t lenB, const uint32_t* b)
{
    return ct_declassify_word((uint32_t)husw_ZCompare(lenA, a, lenB, b)) == 0;
}

struct KeyInput {
    uint32_t bits;
    uint32_t eLen;  // as stored
    Component e, n, d, p, q, dP, dQ, qInv;
    const uint32_t* eWords;  // read already
    const uint32_t* nWords;  // read already when n is given (even modulus words)
};

// Given dP, dQ and qInv into the key; qInv is only compared: the key
// computes its own and refuses a different one.
CryptoStatus TakeCrtValues(const KeyInput& in, RsaPrivateKey* key, bool given[3])
{
    const uint32_t pw = rsa_evenWords(key->pBits), qw = rsa_evenWords(key->qBits);
    given[0] = in.dP.given();
    given[1] = in.dQ.given();
    given[2] = false;
    CryptoStatus status = WRX57_OK;
    if (given[0])
        status = Read(in.dP, pw, key->dP);
    if (status == WRX57_OK && given[1])
        status = Read(in.dQ, qw, key->dQ);
    return status;
}

CryptoStatus CheckQInv(const KeyInput& in, const RsaPrivateKey* key, CryptoGlobalContext* ctx)
{
    if (!in.qInv.given())
        return WRX57_OK;
    const uint32_t pw = rsa_evenWords(key->pBits);
    RsaWords v(ctx);
    if (!v.Allocate(pw))
        return WRX57_E_OUT_OF_MEMORY;
    if (Read(in.qInv, pw, v.get()) != WRX57_OK || !Equal(pw, v.get(), pw, key->qInv))
        return WRX57_E_VALUE;
    return WRX57_OK;
}

// From p and q (and d or both dP and dQ).
CryptoStatus FromFactors(const KeyInput& in, RsaPrivateKey** out, CryptoGlobalContext* ctx)
{
    if (!in.d.given() && !(in.dP.given() && in.dQ.given()))
        return WRX57_E_VALUE;
    const uint32_t pw0 = (in.p.len + 3) / 4, qw0 = (in.q.len + 3) / 4;
    RsaWords p(ctx), q(ctx), product(ctx);
    if (!p.Allocate(pw0 + 1) || !q.Allocate(qw0 + 1))
        return WRX57_E_OUT_OF_MEMORY;
    Read(in.p, pw0, p.get());
    Read(in.q, qw0, q.get());
    // The factors' lengths lay out the key and are public; so is each
    // check's answer.
    const uint32_t pBits = ct_declassify_word(cmn_bitlengthGet(pw0, p.get(), nullptr));
    const uint32_t qBits = ct_declassify_word(cmn_bitlengthGet(qw0, q.get(), nullptr));
    if (pBits + qBits != in.bits && pBits + qBits != in.bits + 1)
        return WRX57_E_VALUE;
    // Even or tiny factors and p = q (whose modulus its square root breaks)
    // are not a key.
    if (pBits < kMinFactorBits || qBits < kMinFactorBits ||
        ct_declassify_word(p.get()[0] & q.get()[0] & 1) == 0 || Equal(pw0, p.get(), qw0, q.get()))
        return WRX57_E_VALUE;
    const uint32_t nw = rsa_evenWords(in.bits);
    if (!product.Allocate(nw + 1))
        return WRX57_E_OUT_OF_MEMORY;
    CryptoStatus status = z_multiply(pw0, p.get(), qw0, q.get(), nw + 1, product.get(), ctx);
    if (status != WRX57_OK)
        return status;
    if (!ModulusFits(nw + 1, product.get(), in.bits))
        return WRX57_E_VALUE;
    if (in.n.given() && !Equal(nw + 1, product.get(), nw, in.nWords))
        return WRX57_E_VALUE;

    RsaPrivateKey* key = irsa_PrivateKeyNew(in.bits, pBits, qBits, in.eLen, ctx);
    if (!key)
        return WRX57_E_OUT_OF_MEMORY;
    z_copy(key->eWords, in.eWords, key->e);
    // n = p q is the public modulus.
    z_copy(nw, product.get(), key->n);
    ct_declassify(key->n, 4 * nw);
    z_copy(rsa_words(pBits), p.get(), key->p);
    z_copy(rsa_words(qBits), q.get(), key->q);
    if (in.d.given())
        status = Read(in.d, nw, key->d);
    else
        key->d = nullptr;
    *out = key;
    return status;
}

// From n and d, factoring n.
CryptoStatus FromExponents(const KeyInput& in, RsaPrivateKey** out, CryptoGlobalContext* ctx)
{
    if (!in.n.given() || !in.d.given())
        return WRX57_E_VALUE;
    const uint32_t nw = rsa_evenWords(in.bits);
    const uint32_t eWords = (in.eLen + 3) / 4;
    RsaWords d(ctx), p(ctx), q(ctx);
    if (!d.Allocate(nw) || !p.Allocate(nw) || !q.Allocate(nw))
        return WRX57_E_OUT_OF_MEMORY;
    CryptoStatus status = Read(in.d, nw, d.get());
    uint32_t pBits = 0, qBits = 0;
    if (status == WRX57_OK)
        status = irsa_FactorN(nw, in.nWords, eWords, in.eWords, d.get(), p.get(), &pBits, q.get(),
                              &qBits, ctx);
    if (status != WRX57_OK)
        return status;
    if (qBits < kMinFactorBits)
        return WRX57_E_VALUE;
    RsaPrivateKey* key = irsa_PrivateKeyNew(in.bits, pBits, qBits, in.eLen, ctx);
    if (!key)
        return WRX57_E_OUT_OF_MEMORY;
    z_copy(eWords, in.eWords, key->e);
    z_copy(nw, in.nWords, key->n);
    z_copy(nw, d.get(), key->d);
    z_copy(rsa_words(pBits), p.get(), key->p);
    z_copy(rsa_words(qBits), q.get(), key->q);
    *out = key;
    return WRX57_OK;
}

CryptoStatus MakePrivateKey(const KeyInput& in, RsaPrivateKey** out, CryptoGlobalContext* ctx)
{
    const CryptoStatus status = in.p.given() && in.q.given() ? FromFactors(in, out, ctx)
                                                             : FromExponents(in, out, ctx);
    if (status != WRX57_OK)
        return status;
    bool given[3];
    RsaPrivateKey* key = *out;
    CryptoStatus result = TakeCrtValues(in, key, given);
    if (result == WRX57_OK)
        result = irsa_CompletePrivateKey(key, given, ctx);
    // Factors that share a divisor have no qInv.
    if (result == WRX57_E_NO_INVERSE)
        result = WRX57_E_VALUE;
    if (result == WRX57_OK)
        result = CheckQInv(in, key, ctx);
    if (result == WRX57_OK)
        result = irsa_PrivateKeyModuli(key, in.bits, ctx);
    return result;
}

}  // namespace

CryptoStatus husw_RSAKeySet(CryptoParams params, uint32_t eLen, const uint8_t* e, uint32_t nLen,
                            const uint8_t* n, uint32_t dLen, const uint8_t* d, uint32_t pLen,
                            const uint8_t* p, uint32_t qLen, const uint8_t* q, uint32_t dPLen,
                            const uint8_t* dP, uint32_t dQLen, const uint8_t* dQ,
                            uint32_t qInvLen, const uint8_t* qInv, CryptoKey* privateKey,
                            CryptoKey* publicKey, CryptoGlobalContext* ctx)
{
    if (!params)
        return WRX57_E_NULL_PARAMS;
    if (!privateKey && !publicKey)
        return WRX57_E_NULL_VERIFY_RESULT;
    if (privateKey)
        *privateKey = nullptr;
    if (publicKey)
        *publicKey = nullptr;
    KeyInput in = {};
    in.e = {eLen, e};
    in.n = {nLen, n};
    in.d = {dLen, d};
    in.p = {pLen, p};
    in.q = {qLen, q};
    in.dP = {dPLen, dP};
    in.dQ = {dQLen, dQ};
    in.qInv = {qInvLen, qInv};
    if (in.e.given() && eLen > (in.n.given() ? nLen : 0))
        return WRX57_E_RSA_KEY_COMPONENT;
    RsaParams* rsa = nullptr;
    CryptoStatus status = irsa_Params(params, &rsa);
    if (status != WRX57_OK)
        return status;

    in.bits = rsa->bits;
    in.eLen = in.e.given() ? eLen : 3;
    const uint32_t eWords = (in.eLen + 3) / 4, nw = rsa_evenWords(in.bits);
    RsaWords eW(ctx), nW(ctx);
    if (!eW.Allocate(eWords) || !nW.Allocate(nw))
        return WRX57_E_OUT_OF_MEMORY;
    status = irsa_ReadExponent(in.e.given() ? eLen : 0, e, eWords, eW.get());
    if (status != WRX57_OK)
        return status;
    in.eWords = eW.get();
    if (in.n.given()) {
        if (Read(in.n, nw, nW.get()) != WRX57_OK || !ModulusFits(nw, nW.get(), in.bits))
            return WRX57_E_VALUE;
        in.nWords = nW.get();
    }
    // A public key is made from n as given, never from the private key.
    if (publicKey && !in.n.given())
        return WRX57_E_VALUE;

    RsaPrivateKey* key = nullptr;
    if (privateKey)
        status = MakePrivateKey(in, &key, ctx);
    RsaPublicKey* pub = nullptr;
    if (status == WRX57_OK && publicKey) {
        pub = irsa_PublicKeyNew(in.bits, in.eLen, ctx);
        if (!pub) {
            status = WRX57_E_OUT_OF_MEMORY;
        } else {
            z_copy(eWords, eW.get(), pub->buffer);
            z_copy(nw, nW.get(), irsa_PublicN(pub));
            status = irsa_PublicKeyModuli(pub, in.bits, ctx);
        }
    }
    if (status != WRX57_OK) {
        irsa_PrivateKeyFree(&key, ctx);
        irsa_PublicKeyFree(&pub, ctx);
        return status;
    }
    if (privateKey)
        *privateKey = reinterpret_cast<CryptoKey>(key);
    if (publicKey)
        *publicKey = reinterpret_cast<CryptoKey>(pub);
    return WRX57_OK;
}
