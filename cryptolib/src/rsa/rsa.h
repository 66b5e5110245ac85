// The RSA provider: parameters, public and private key objects, key
// generation and setting, reading components back, and the raw public and
// private operations every RSA scheme rests on. Integers are the word arrays
// of z.h; numbers cross these functions as big-endian octet strings.
#ifndef WRX57_RSA_RSA_H
#define WRX57_RSA_RSA_H

#include <stdint.h>

#include <wrx57/wrx57_types.h>

// Modulus sizes the parameters take, in bits.
enum : uint32_t { RSA_MIN_BITS = 512, RSA_MAX_BITS = 16384 };

struct RsaParams {
    uint32_t tag;  // WRX57_TAG_RSA_PARAMS
    uint32_t bits;
    uint32_t blinding;
    CustomRng rng;  // the caller's; may be null
    const CryptoYieldContext* yield;  // always null for now
    uintptr_t callerValue;            // kept for the caller, read by nothing
};

// e words, then n words (rounded up to even), in one zero-filled buffer.
// The modular records of n (and of p and q for a private key) are made with
// the key and kept until it is destroyed: their Montgomery constants cost a
// long division each, too much to pay on every operation.
struct ZmodParams;

struct RsaPublicKey {
    uint32_t tag;  // WRX57_TAG_RSA_PUBLIC_KEY
    uint32_t bufferBytes;
    uint32_t eLen;    // bytes, as given
    uint32_t eWords;
    uint32_t* buffer;  // e at buffer, n at buffer + eWords
    ZmodParams* nMod;
};

// One buffer holds n, e, d, p, q, dP, dQ, qInv in this order; every area
// but e's has an even word count. p has at least as many bits as q. The
// blinding pair behind them (A = r^e and its partner r^-1 modulo n, n words
// each) serves the private operation when the parameters carry a generator:
// it is squared from one operation to the next and drawn afresh every
// RSA_BLINDING_USES operations, so the costly inversion is rare.
struct RsaPrivateKey {
    uint32_t tag;  // WRX57_TAG_RSA_PRIVATE_KEY
    uint32_t bufferBytes;
    uint32_t pBits;
    uint32_t qBits;
    uint32_t nWords;  // modulus words, not rounded
    uint32_t eLen;
    uint32_t eWords;
    uint32_t* n;
    uint32_t* e;
    uint32_t* d;  // null when the key was set without d
    uint32_t* p;
    uint32_t* q;
    uint32_t* dP;
    uint32_t* dQ;
    uint32_t* qInv;
    uint32_t* buffer;
    uint32_t* blinding;     // A, then r^-1
    uint32_t blindingUses;  // 0: no valid pair, draw one
    ZmodParams* nMod;
    ZmodParams* pMod;
    ZmodParams* qMod;
};

enum : uint32_t { RSA_BLINDING_USES = 32 };

// Word counts of a modulus, and of an area for a value of `bits` bits.
inline uint32_t rsa_words(uint32_t bits)
{
    return (bits + 31) / 32;
}
inline uint32_t rsa_evenWords(uint32_t bits)
{
    const uint32_t w = rsa_words(bits);
    return w + (w & 1);
}
// Octets of a modulus of `bits` bits.
inline uint32_t rsa_bytes(uint32_t bits)
{
    return (bits + 7) / 8;
}

// ---- Provider operations (behind the wrx57_ exports) ----------------------------

CryptoStatus husw_RSAParamsCreate(uint32_t bits, CustomRng rng, uintptr_t callerValue,
                                  CryptoParams* out, CryptoGlobalContext* ctx);
CryptoStatus husw_RSABlindingParamsCreate(uint32_t bits, CustomRng rng, uintptr_t callerValue,
                                          CryptoParams* out, CryptoGlobalContext* ctx);
CryptoStatus husw_RSAParamsDestroy(CryptoParams* params, CryptoGlobalContext* ctx);
CryptoStatus husw_RSAParamsGet(CryptoParams params, uint32_t* bits, CryptoGlobalContext* ctx);
// The parameters' generator (null when none was given).
CryptoStatus husw_RSAParamsGetRng(CryptoParams params, CustomRng* rng, CryptoGlobalContext* ctx);

CryptoStatus husw_RSAKeyGen(CryptoParams params, uint32_t eLen, const uint8_t* e,
                            CryptoKey* privateKey, CryptoKey* publicKey,
                            CryptoGlobalContext* ctx);
CryptoStatus husw_RSAKeySet(CryptoParams params, uint32_t eLen, const uint8_t* e, uint32_t nLen,
                            const uint8_t* n, uint32_t dLen, const uint8_t* d, uint32_t pLen,
                            const uint8_t* p, uint32_t qLen, const uint8_t* q, uint32_t dPLen,
                            const uint8_t* dP, uint32_t dQLen, const uint8_t* dQ,
                            uint32_t qInvLen, const uint8_t* qInv, CryptoKey* privateKey,
                            CryptoKey* publicKey, CryptoGlobalContext* ctx);
// Each length pointer gets the component's length (also with a null
// buffer); a buffer given with its length pointer must hold that many
// bytes, else 0xE123. A buffer without a length pointer is trusted to be
// large enough.
CryptoStatus husw_RSAKeyGetV2(CryptoParams params, CryptoKey privateKey, CryptoKey publicKey,
                              uint32_t* eLen, uint8_t* e, uint32_t* nLen, uint8_t* n,
                              uint32_t* dLen, uint8_t* d, uint32_t* pLen, uint8_t* p,
                              uint32_t* qLen, uint8_t* q, uint32_t* dPLen, uint8_t* dP,
                              uint32_t* dQLen, uint8_t* dQ, uint32_t* qInvLen, uint8_t* qInv,
                              CryptoGlobalContext* ctx);
// The same with buffers only (e's length pointer kept).
CryptoStatus husw_RSAKeyGet(CryptoParams params, CryptoKey privateKey, CryptoKey publicKey,
                            uint32_t* eLen, uint8_t* e, uint8_t* n, uint8_t* d, uint8_t* p,
                            uint8_t* q, uint8_t* dP, uint8_t* dQ, uint8_t* qInv,
                            CryptoGlobalContext* ctx);
CryptoStatus husw_RSAKeyDestroy(CryptoParams params, CryptoKey* privateKey, CryptoKey* publicKey,
                                CryptoGlobalContext* ctx);

// Raw operations on exactly modulus-octets input; the output has the same
// length. Input not below n: 0xE11E.
CryptoStatus husw_RSAPublicDecrypt(CryptoParams params, CryptoKey publicKey, const uint8_t* input,
                                   uint8_t* output, CryptoGlobalContext* ctx);
CryptoStatus husw_RSAPrivateEncrypt(CryptoParams params, CryptoKey privateKey,
                                    const uint8_t* input, uint8_t* output,
                                    CryptoGlobalContext* ctx);
// The private operation after the argument checks: the context's hook when
// it has one, else the library's Chinese-remainder exponentiation.
CryptoStatus ihusw_RSAPrivateEncrypt(CryptoParams params, CryptoKey privateKey,
                                     const uint8_t* input, uint8_t* output,
                                     CryptoGlobalContext* ctx);

// The context's private-operation hook: the arguments of the operation.
typedef CryptoStatus (*RsaPrivateHook)(CryptoParams params, CryptoKey privateKey,
                                       const uint8_t* input, uint8_t* output,
                                       CryptoGlobalContext* ctx);

// ---- Shared within the layer ----------------------------------------------------

// The parameters behind a handle after the null and tag checks (0xE101,
// 0xE103).
CryptoStatus irsa_Params(CryptoParams handle, RsaParams** out);

// Key objects with their buffers laid out for these sizes, zero-filled;
// null when memory runs out.
RsaPublicKey* irsa_PublicKeyNew(uint32_t modulusBits, uint32_t eLen, CryptoGlobalContext* ctx);
RsaPrivateKey* irsa_PrivateKeyNew(uint32_t modulusBits, uint32_t pBits, uint32_t qBits,
                                  uint32_t eLen, CryptoGlobalContext* ctx);
void irsa_PublicKeyFree(RsaPublicKey** key, CryptoGlobalContext* ctx);
void irsa_PrivateKeyFree(RsaPrivateKey** key, CryptoGlobalContext* ctx);
// The modular records of a key whose numbers are all in place.
CryptoStatus irsa_PublicKeyModuli(RsaPublicKey* key, uint32_t modulusBits, CryptoGlobalContext* ctx);
CryptoStatus irsa_PrivateKeyModuli(RsaPrivateKey* key, uint32_t modulusBits, CryptoGlobalContext* ctx);
inline uint32_t* irsa_PublicN(const RsaPublicKey* key)
{
    return key->buffer + key->eWords;
}
inline uint32_t irsa_PublicNWords(const RsaPublicKey* key)
{
    return key->bufferBytes / 4 - key->eWords;
}

// e as octets into words: 65537 when eLen is 0. 0xE706 for a zero, even or
// unit exponent, which would make the operation its own inverse or no
// permutation at all.
CryptoStatus irsa_ReadExponent(uint32_t eLen, const uint8_t* e, uint32_t eWords, uint32_t* out);
// Whether e is exactly the octets 01 00 01.
bool irsa_IsF4(uint32_t eLen, const uint8_t* e);

// dP, dQ and qInv of a key with p, q and (for the missing ones of dP and dQ)
// d in place; given[0..2] say which of dP, dQ, qInv are already set.
CryptoStatus irsa_CompletePrivateKey(RsaPrivateKey* key, const bool given[3],
                                     CryptoGlobalContext* ctx);
// The rest of a generated key whose n, e, p and q are in place: d modulo
// (p - 1)(q - 1), the CRT values and (when `moduli`) the modular records.
// rng draws the multiplier that keeps the secret out of the inversion.
CryptoStatus irsa_KeyFromPrimes(RsaPrivateKey* key, uint32_t modulusBits, CustomRng rng,
                                bool moduli, CryptoGlobalContext* ctx);
// The factors of n (nWords words) from e and d, through a nontrivial
// square root of one: p (the larger) and q, each in nWords words, with their
// bit lengths. 0xFC01 when the search finds none (e and d do not belong to
// n).
CryptoStatus irsa_FactorN(uint32_t nWords, const uint32_t* n, uint32_t eWords, const uint32_t* e,
                          const uint32_t* d, uint32_t* p, uint32_t* pBits, uint32_t* q,
                          uint32_t* qBits, CryptoGlobalContext* ctx);

#endif
