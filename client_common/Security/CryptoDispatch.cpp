/*
 * Forwards crypto calls through a table of provider functions held in the global context. A
 * typical wrapper rejects a null context, returns a fixed status when the slot is empty, and
 * otherwise calls the slot with its arguments followed by the context. The provider's status comes
 * back unchanged. Callers carry the handles from call to call, for AES from params to key to
 * Begin, then Encrypt or Decrypt, then End. The wrappers keep no state of their own, so the slots
 * must be filled before use. The three FIPS140 state calls at the end bypass the table.
 */
#include "CryptoDispatch.h"

#include <wrx57/wrx57.h>

namespace {

// The provider in `slot` of the context as the export `name` it holds.
#define PROVIDER(slot, name) reinterpret_cast<decltype(&wrx57_##name)>(ctx->providers.slot)

// Checks the context and the slot, then calls the provider with the
// arguments and the context.
#define DISPATCH(slot, name, emptyStatus, ...)       \
    if (ctx == nullptr)                              \
        return WRX57_E_NULL_GLOBAL_CONTEXT;          \
    if (ctx->providers.slot == nullptr)              \
        return emptyStatus;                          \
    return PROVIDER(slot, name)(__VA_ARGS__, ctx)

// One status per family: the empty AES slots all give the same value, so it tells the caller which
// family is missing but not which function.
#define AES_EMPTY WRX57_E_AES_SLOT_EMPTY
#define DES_EMPTY WRX57_E_DES_SLOT_EMPTY
#define ECC_EMPTY WRX57_E_ECC_SLOT_EMPTY
#define RSA_EMPTY WRX57_E_RSA_SLOT_EMPTY
#define SHA1_EMPTY WRX57_E_SHA1_SLOT_EMPTY
#define RNG_EMPTY WRX57_E_RNG_SLOT_EMPTY

// Curve ids run from 1 to this number and id n uses slot n - 1, so the curve slot array needs at
// least this many entries.
const uint32_t kCurveIds = 18;

}  // namespace

CryptoStatus hu_AESParamsCreate(uint32_t mode, uint32_t blockBits, CustomRng rng,
                                uint32_t callerValue, CryptoParams* out, CryptoGlobalContext* ctx)
{
    // DISPATCH ends in a return, so nothing placed after it would run. Slot and export name must
    // belong together: the cast takes the function type from the name, and the compiler cannot
    // tell whether the slot holds such a function.
    DISPATCH(aes.ParamsCreate, AESParamsCreate, AES_EMPTY, mode, blockBits, rng, callerValue, out);
}

CryptoStatus hu_AESParamsDestroy(CryptoParams* params, CryptoGlobalContext* ctx)
{
    DISPATCH(aes.ParamsDestroy, AESParamsDestroy, AES_EMPTY, params);
}

// Null key bytes ask for a new key of keyBits from the KeyGen slot; otherwise the given bytes go
// to KeySet. The two slots are checked separately, so one way can work while the other reports an
// empty slot.
CryptoStatus hu_AESKeySetOrGen(CryptoParams params, uint32_t keyBits, const uint8_t* keyBytes,
                               CryptoKey* out, CryptoGlobalContext* ctx)
{
    // The braces matter: DISPATCH expands to several statements, and without them the if would
    // cover just the first null test, so a call with key bytes would go on to KeyGen as well.
    if (keyBytes == nullptr) {
        DISPATCH(aes.KeyGen, AESKeyGen, AES_EMPTY, params, keyBits, out);
    }
    DISPATCH(aes.KeySet, AESKeySet, AES_EMPTY, params, keyBits, keyBytes, out);
}

CryptoStatus hu_AESKeyDestroy(CryptoParams params, CryptoKey* key, CryptoGlobalContext* ctx)
{
    DISPATCH(aes.KeyDestroy, AESKeyDestroy, AES_EMPTY, params, key);
}

// The handle stored in out is what Encrypt, Decrypt and End take as algCtx.
CryptoStatus hu_AESBegin(CryptoParams params, CryptoKey key, uint32_t ivLen, const uint8_t* iv,
                         CryptoAlgContext* out, CryptoGlobalContext* ctx)
{
    DISPATCH(aes.Begin, AESBegin, AES_EMPTY, params, key, ivLen, iv, out);
}

// Takes a mode, which Begin does not. It also has a slot apart from Begin, so a context can offer
// one and report the other as empty.
CryptoStatus hu_AESBeginV2(CryptoParams params, CryptoKey key, uint32_t mode, uint32_t ivLen,
                           const uint8_t* iv, CryptoAlgContext* out, CryptoGlobalContext* ctx)
{
    DISPATCH(aes.BeginV2, AESBeginV2, AES_EMPTY, params, key, mode, ivLen, iv, out);
}

// The provider is given one length and no separate size for out, so the caller must make sure the
// output fits.
CryptoStatus hu_AESEncrypt(CryptoAlgContext algCtx, uint32_t length, const uint8_t* in,
                           uint8_t* out, CryptoGlobalContext* ctx)
{
    DISPATCH(aes.Encrypt, AESEncrypt, AES_EMPTY, algCtx, length, in, out);
}

CryptoStatus hu_AESDecrypt(CryptoAlgContext algCtx, uint32_t length, const uint8_t* in,
                           uint8_t* out, CryptoGlobalContext* ctx)
{
    DISPATCH(aes.Decrypt, AESDecrypt, AES_EMPTY, algCtx, length, in, out);
}

// The handle goes by address here and by value to Encrypt and Decrypt, so the provider can change
// the caller's own variable when it ends the operation.
CryptoStatus hu_AESEnd(CryptoAlgContext* algCtx, CryptoGlobalContext* ctx)
{
    DISPATCH(aes.End, AESEnd, AES_EMPTY, algCtx);
}

// The options reach the provider as given, with no range test here.
CryptoStatus hu_DESParamsCreate(uint32_t kind, uint32_t mode, uint32_t parityCheck,
                                uint32_t weakKeyCheck, CustomRng rng, uintptr_t reserved,
                                CryptoParams* out, CryptoGlobalContext* ctx)
{
    DISPATCH(des.ParamsCreate, DESParamsCreate, DES_EMPTY, kind, mode, parityCheck, weakKeyCheck,
             rng, reserved, out);
}

CryptoStatus hu_DESParamsDestroy(CryptoParams* params, CryptoGlobalContext* ctx)
{
    DISPATCH(des.ParamsDestroy, DESParamsDestroy, DES_EMPTY, params);
}

// key1 alone decides. When it is null a key is generated and the other key arguments are not used;
// otherwise all three length and pointer pairs go to KeySet as they are, even if key2 or key3 is
// null.
CryptoStatus hu_DESKeySetOrGen(CryptoParams params, uint32_t len1, const uint8_t* key1,
                               uint32_t len2, const uint8_t* key2, uint32_t len3,
                               const uint8_t* key3, CryptoKey* out, CryptoGlobalContext* ctx)
{
    if (key1 == nullptr) {
        // KeyGen gets no key length, unlike the AES call; it has only params to go by.
        DISPATCH(des.KeyGen, DESKeyGen, DES_EMPTY, params, out);
    }
    DISPATCH(des.KeySet, DESKeySet, DES_EMPTY, params, len1, key1, len2, key2, len3, key3, out);
}

CryptoStatus hu_DESKeyDestroy(CryptoParams params, CryptoKey* key, CryptoGlobalContext* ctx)
{
    DISPATCH(des.KeyDestroy, DESKeyDestroy, DES_EMPTY, params, key);
}

CryptoStatus hu_DESBegin(CryptoParams params, CryptoKey key, uint32_t ivLen, const uint8_t* iv,
                         CryptoAlgContext* out, CryptoGlobalContext* ctx)
{
    DISPATCH(des.Begin, DESBegin, DES_EMPTY, params, key, ivLen, iv, out);
}

CryptoStatus hu_DESBeginV2(CryptoParams params, CryptoKey key, uint32_t mode, uint32_t ivLen,
                           const uint8_t* iv, CryptoAlgContext* out, CryptoGlobalContext* ctx)
{
    DISPATCH(des.BeginV2, DESBeginV2, DES_EMPTY, params, key, mode, ivLen, iv, out);
}

CryptoStatus hu_DESEncrypt(CryptoAlgContext algCtx, uint32_t length, const uint8_t* in,
                           uint8_t* out, CryptoGlobalContext* ctx)
{
    DISPATCH(des.Encrypt, DESEncrypt, DES_EMPTY, algCtx, length, in, out);
}

CryptoStatus hu_DESDecrypt(CryptoAlgContext algCtx, uint32_t length, const uint8_t* in,
                           uint8_t* out, CryptoGlobalContext* ctx)
{
    DISPATCH(des.Decrypt, DESDecrypt, DES_EMPTY, algCtx, length, in, out);
}

CryptoStatus hu_DESEnd(CryptoAlgContext* algCtx, CryptoGlobalContext* ctx)
{
    DISPATCH(des.End, DESEnd, DES_EMPTY, algCtx);
}

// Each curve has a creator of its own, picked by curve id at run time. DISPATCH needs a slot name
// fixed in the code, so the checks are written out here, with the curve id tested before the slot.
CryptoStatus hu_ECCParamsCreate(uint32_t curveId, CustomRng rng, const CryptoYieldContext* reserved,
                                CryptoParams* out, CryptoGlobalContext* ctx)
{
    if (ctx == nullptr)
        return WRX57_E_NULL_GLOBAL_CONTEXT;
    // Must come before the index is formed: id 0 would give 0 - 1, which wraps to 4294967295 in
    // uint32_t. Id 18 reads slot 17, and id 19 is refused.
    if (curveId < 1 || curveId > kCurveIds)
        return WRX57_E_CURVE_ID;
    const CryptoSlotFn slot = ctx->providers.ecc.curves.slot[curveId - 1];
    // This status is built from the curve id, where the other ECC calls return the single
    // ECC_EMPTY.
    if (slot == nullptr)
        return WRX57_E_CURVE_SLOT_EMPTY(curveId);
    // Every curve's creator has the same form.
    return reinterpret_cast<decltype(&wrx57_ECCsecp256r1_2ParamsCreate)>(slot)(rng, reserved, out,
                                                                               ctx);
}

CryptoStatus hu_ECCParamsDestroy(CryptoParams* params, CryptoGlobalContext* ctx)
{
    DISPATCH(ecc.ParamsDestroy, ECCParamsDestroy, ECC_EMPTY, params);
}

CryptoStatus hu_ECCParamsModeSet(uint32_t strict, uint32_t form, CryptoParams params,
                                 CryptoGlobalContext* ctx)
{
    DISPATCH(ecc.ParamsModeSet, ECCParamsModeSet, ECC_EMPTY, strict, form, params);
}

// Generates a pair only when both byte pointers are null. One of them is enough to choose KeySet,
// so a call with public bytes alone goes there with a null private pointer.
CryptoStatus hu_ECCKeySetOrGen(CryptoParams params, uint32_t privateLen, const uint8_t* privateBytes,
                               uint32_t publicLen, const uint8_t* publicBytes,
                               CryptoKey* privateKey, CryptoKey* publicKey,
                               CryptoGlobalContext* ctx)
{
    if (privateBytes == nullptr && publicBytes == nullptr) {
        DISPATCH(ecc.KeyGen, ECCKeyGen, ECC_EMPTY, params, privateKey, publicKey);
    }
    DISPATCH(ecc.KeySet, ECCKeySet, ECC_EMPTY, params, privateLen, privateBytes, publicLen,
             publicBytes, privateKey, publicKey);
}

// The lengths go by pointer, unlike in hu_ECCKeySetOrGen, so the provider can write them back.
CryptoStatus hu_ECCKeyGet(CryptoParams params, CryptoKey privateKey, CryptoKey publicKey,
                          uint32_t* privateLen, uint8_t* privateBytes, uint32_t* publicLen,
                          uint8_t* publicBytes, CryptoGlobalContext* ctx)
{
    DISPATCH(ecc.KeyGet, ECCKeyGet, ECC_EMPTY, params, privateKey, publicKey, privateLen,
             privateBytes, publicLen, publicBytes);
}

CryptoStatus hu_ECCKeyDestroy(CryptoParams params, CryptoKey* privateKey, CryptoKey* publicKey,
                              CryptoGlobalContext* ctx)
{
    DISPATCH(ecc.KeyDestroy, ECCKeyDestroy, ECC_EMPTY, params, privateKey, publicKey);
}

// In ECDH the private key is one side's own and the public key is the other side's. Both are used
// with the one params handle, so they must be on the same curve.
CryptoStatus hu_ECDHRawSharedGen(CryptoParams params, CryptoKey privateKey, CryptoKey publicKey,
                                 uint32_t* secretLen, uint8_t* secret, CryptoGlobalContext* ctx)
{
    DISPATCH(ecc.ECDHRawSharedGen, ECDHRawSharedGen, ECC_EMPTY, params, privateKey, publicKey,
             secretLen, secret);
}

CryptoStatus hu_RSAParamsCreate(uint32_t bits, CustomRng rng, uintptr_t reserved, CryptoParams* out,
                                CryptoGlobalContext* ctx)
{
    DISPATCH(rsa.ParamsCreate, RSAParamsCreate, RSA_EMPTY, bits, rng, reserved, out);
}

// hu_RSAKeySetSized learns the key size through this call, so a context without this slot cannot
// load RSA keys either.
CryptoStatus hu_RSAParamsGet(CryptoParams params, uint32_t* bits, CryptoGlobalContext* ctx)
{
    DISPATCH(rsa.ParamsGet, RSAParamsGet, RSA_EMPTY, params, bits);
}

CryptoStatus hu_RSAParamsDestroy(CryptoParams* params, CryptoGlobalContext* ctx)
{
    DISPATCH(rsa.ParamsDestroy, RSAParamsDestroy, RSA_EMPTY, params);
}

// Loads a key from buffers whose lengths the caller does not pass: all but that of e are derived
// from the key size in params. Each buffer must therefore hold at least the derived length, as
// there is no way to give a shorter one.
CryptoStatus hu_RSAKeySetSized(CryptoParams params, uint32_t eLen, const uint8_t* e, const uint8_t* n,
                               const uint8_t* d, const uint8_t* p, const uint8_t* q,
                               const uint8_t* dModP, const uint8_t* dModQ, const uint8_t* qInv,
                               CryptoKey* privateKey, CryptoKey* publicKey, CryptoGlobalContext* ctx)
{
    uint32_t bits = 0;
    // Goes through the wrapper, so a null context or an empty ParamsGet slot is returned from here
    // and KeySet is not tried.
    const CryptoStatus status = hu_RSAParamsGet(params, &bits, ctx);
    if (status != WRX57_OK)
        return status;
    const uint32_t nLen = hu_RSAModulusOctets(bits), pLen = hu_RSAFirstFactorOctets(bits),
                   qLen = hu_RSASecondFactorOctets(bits);
    // d takes the length of n. dModP and qInv are numbers modulo p and take p's length, while
    // dModQ is modulo q and takes q's; mixing them up would matter as soon as the two factors
    // differ in length.
    DISPATCH(rsa.KeySet, RSAKeySet, RSA_EMPTY, params, eLen, e, nLen, n, nLen, d, pLen, p, qLen, q,
             pLen, dModP, qLen, dModQ, pLen, qInv, privateKey, publicKey);
}

// Loading needs n, d, p and q together; if any of them is null, a new pair is generated from
// params and e. dModP, dModQ and qInv are not part of the test and reach KeySet as they are, null
// or not.
CryptoStatus hu_RSAKeySetOrGen(CryptoParams params, uint32_t eLen, const uint8_t* e, const uint8_t* n,
                               const uint8_t* d, const uint8_t* p, const uint8_t* q,
                               const uint8_t* dModP, const uint8_t* dModQ, const uint8_t* qInv,
                               CryptoKey* privateKey, CryptoKey* publicKey, CryptoGlobalContext* ctx)
{
    if (n != nullptr && d != nullptr && p != nullptr && q != nullptr)
        return hu_RSAKeySetSized(params, eLen, e, n, d, p, q, dModP, dModQ, qInv, privateKey,
                                 publicKey, ctx);
    DISPATCH(rsa.KeyGen, RSAKeyGen, RSA_EMPTY, params, eLen, e, privateKey, publicKey);
}

CryptoStatus hu_RSAKeyGet(CryptoParams params, CryptoKey privateKey, CryptoKey publicKey,
                          uint32_t* eLen, uint8_t* e, uint32_t* nLen, uint8_t* n, uint32_t* dLen,
                          uint8_t* d, uint32_t* pLen, uint8_t* p, uint32_t* qLen, uint8_t* q,
                          uint32_t* dModPLen, uint8_t* dModP, uint32_t* dModQLen, uint8_t* dModQ,
                          uint32_t* qInvLen, uint8_t* qInv, CryptoGlobalContext* ctx)
{
    // Slot and export are both the V2 form and have to change together. The eight numbers keep the
    // order used for KeySet, and since neighbouring pairs have the same types, a swapped pair
    // would still compile.
    DISPATCH(rsa.KeyGetV2, RSAKeyGetV2, RSA_EMPTY, params, privateKey, publicKey, eLen, e, nLen, n,
             dLen, d, pLen, p, qLen, q, dModPLen, dModP, dModQLen, dModQ, qInvLen, qInv);
}

CryptoStatus hu_RSAKeyDestroy(CryptoParams params, CryptoKey* privateKey, CryptoKey* publicKey,
                              CryptoGlobalContext* ctx)
{
    DISPATCH(rsa.KeyDestroy, RSAKeyDestroy, RSA_EMPTY, params, privateKey, publicKey);
}

// Takes the public key, where the decrypting call takes the private one. Both handles have the
// same type, so the compiler does not catch a mix-up.
CryptoStatus hu_RSAPKCS1v15Enc(CryptoParams params, CryptoKey publicKey, uint32_t inLen,
                               const uint8_t* in, uint32_t* outLen, uint8_t* out,
                               CryptoGlobalContext* ctx)
{
    DISPATCH(rsa.PKCS1v15Enc, RSAPKCS1v15Enc, RSA_EMPTY, params, publicKey, inLen, in, outLen, out);
}

CryptoStatus hu_RSAPKCS1v15Dec(CryptoParams params, CryptoKey privateKey, uint32_t inLen,
                               const uint8_t* in, uint32_t* outLen, uint8_t* out,
                               CryptoGlobalContext* ctx)
{
    DISPATCH(rsa.PKCS1v15Dec, RSAPKCS1v15Dec, RSA_EMPTY, params, privateKey, inLen, in, outLen, out);
}

// Begin gives the handle, Hash feeds it data, and End writes the digest. End takes no length for
// the digest buffer, so that buffer must fit the digestLen given here.
CryptoStatus hu_SHA1Begin(uint32_t digestLen, uint32_t reserved, CryptoAlgContext* out,
                          CryptoGlobalContext* ctx)
{
    DISPATCH(sha1.Begin, SHA1Begin, SHA1_EMPTY, digestLen, reserved, out);
}

CryptoStatus hu_SHA1Hash(CryptoAlgContext hc, uint32_t length, const uint8_t* data,
                         CryptoGlobalContext* ctx)
{
    DISPATCH(sha1.Hash, SHA1Hash, SHA1_EMPTY, hc, length, data);
}

CryptoStatus hu_SHA1End(CryptoAlgContext* hc, uint8_t* digest, CryptoGlobalContext* ctx)
{
    DISPATCH(sha1.End, SHA1End, SHA1_EMPTY, hc, digest);
}

// The resulting CustomRng is the type that the ParamsCreate calls take as rng, so it is made
// before any params that are to use it.
CryptoStatus hu_FIPS140ANSIRngCreate(uint32_t seedLen, const uint8_t* seed, uintptr_t reserved1,
                                     uintptr_t reserved2, uintptr_t reserved3, CustomRng* out,
                                     CryptoGlobalContext* ctx)
{
    DISPATCH(rng.Create, FIPS140ANSIRngCreate, RNG_EMPTY, seedLen, seed, reserved1, reserved2,
             reserved3, out);
}

CryptoStatus hu_FIPS140ANSIRngDestroy(CustomRng* rng, CryptoGlobalContext* ctx)
{
    DISPATCH(rng.Destroy, FIPS140ANSIRngDestroy, RNG_EMPTY, rng);
}

// Defines one Begin function per hash. H is pasted into the function name and the export name,
// member picks the slot group, and index goes only into the status for an empty slot. The first
// argument is unnamed and ignored, and all eight functions have the same signature.
#define HU_NATIVE_HASH_BEGIN(H, member, index)                                                 \
    CryptoStatus hu_Util##H##BeginNativeGet(uintptr_t, uint32_t digestLen, uint32_t reserved,  \
                                            CryptoAlgContext* out, CryptoGlobalContext* ctx)   \
    {                                                                                          \
        DISPATCH(member.Begin, H##Begin, HU_E_HASH_SLOT_EMPTY(index), digestLen, reserved, out); \
    }

// For example, the SHA256 line defines hu_UtilSHA256BeginNativeGet, which calls sha256.Begin and
// returns HU_E_HASH_SLOT_EMPTY(5) when that slot is empty. The SHA1 line shares its slot with
// hu_SHA1Begin but reports it empty with index 3 instead of SHA1_EMPTY.
HU_NATIVE_HASH_BEGIN(MD2, md2, 0)
HU_NATIVE_HASH_BEGIN(MD4, md4, 1)
HU_NATIVE_HASH_BEGIN(MD5, md5, 2)
HU_NATIVE_HASH_BEGIN(SHA1, sha1, 3)
HU_NATIVE_HASH_BEGIN(SHA224, sha224, 4)
HU_NATIVE_HASH_BEGIN(SHA256, sha256, 5)
HU_NATIVE_HASH_BEGIN(SHA384, sha384, 6)
HU_NATIVE_HASH_BEGIN(SHA512, sha512, 7)

CryptoStatus hu_FIPS140Disable(CryptoGlobalContext* ctx)
{
    // This function and the next two call the library by name, so they need no filled slot and
    // have just the context to check.
    if (ctx == nullptr)
        return WRX57_E_NULL_GLOBAL_CONTEXT;
    return wrx57_FIPS140Disable(ctx);
}

CryptoStatus hu_FIPS140Deinitialize(CryptoGlobalContext* ctx)
{
    if (ctx == nullptr)
        return WRX57_E_NULL_GLOBAL_CONTEXT;
    return wrx57_FIPS140Deinitialize(ctx);
}

// The answer goes into state; the return value is the status of the call, not the state itself.
CryptoStatus hu_FIPS140GetState(uint32_t* state, CryptoGlobalContext* ctx)
{
    if (ctx == nullptr)
        return WRX57_E_NULL_GLOBAL_CONTEXT;
    return wrx57_FIPS140GetState(state, ctx);
}
