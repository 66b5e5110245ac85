/*
 * Fills a context's provider records with the crypto library's functions, so that the dispatchers
 * have something to call. RegisterAllProviders walks kRegistrations in order; an entry either
 * builds a zeroed record on the stack, names its functions and stores it, or changes single slots
 * of a record that is already there. The shared state is ctx->providers, which the getters and
 * setters at the top reach directly for the key-derivation slots and the last word. Registration
 * has to run before the first dispatched call, which would otherwise meet empty slots.
 */
#include "CryptoProviders.h"

#include <stdio.h>

#include <wrx57/wrx57.h>

#include "DomainParameterSets.h"
#include "FWLogger.h"

// The slot is chosen by a pointer to member, so one function can read any key-derivation slot. The
// stored pointer is handed over as it is: OK does not say that the slot is filled, so the caller
// must test *out before calling it.
CryptoStatus CryptoProviderKdfSlotGet(CryptoGlobalContext* ctx, CryptoSlotFn CryptoKdfSlots::*slot,
                                      CryptoSlotFn* out)
{
    if (ctx == nullptr)
        return WRX57_E_NULL_GLOBAL_CONTEXT;
    // A null out is accepted and still gives OK. With a null context the function has already
    // returned and *out keeps the caller's value.
    if (out != nullptr)
        *out = ctx->providers.kdf.*slot;
    return WRX57_OK;
}

// Writes one member of the kdf record in place. This is what lets RegisterKdf and
// RegisterPasswordKdf share that record without reading and storing all of it through Update.
CryptoStatus CryptoProviderKdfSlotSet(CryptoGlobalContext* ctx, CryptoSlotFn CryptoKdfSlots::*slot,
                                      CryptoSlotFn fn)
{
    if (ctx == nullptr)
        return WRX57_E_NULL_GLOBAL_CONTEXT;
    // A slot can be replaced but not emptied through this call: a null function is refused and the
    // old entry stays.
    if (fn == nullptr)
        return WRX57_E_NULL_POINTER;
    ctx->providers.kdf.*slot = fn;
    return WRX57_OK;
}

CryptoStatus CryptoProviderLastWordGet(CryptoGlobalContext* ctx, uintptr_t* out)
{
    if (ctx == nullptr)
        return WRX57_E_NULL_GLOBAL_CONTEXT;
    if (out != nullptr)
        *out = ctx->providers.lastWord;
    return WRX57_OK;
}

// Zero counts as a missing value and gives the null-pointer status, so a stored word cannot be set
// back to 0 here. The getter makes no such distinction and returns a stored 0 with OK.
CryptoStatus CryptoProviderLastWordSet(CryptoGlobalContext* ctx, uintptr_t value)
{
    if (ctx == nullptr)
        return WRX57_E_NULL_GLOBAL_CONTEXT;
    if (value == 0)
        return WRX57_E_NULL_POINTER;
    ctx->providers.lastWord = value;
    return WRX57_OK;
}

namespace {

// Pastes the library prefix and turns the typed address into the common slot type:
// SLOT(AESEncrypt) becomes the address of wrx57_AESEncrypt. The cast drops the signature, so the
// compiler cannot tell whether a function fits its slot, and the pointer must be cast back to the
// exact type before it is called.
#define SLOT(name) reinterpret_cast<CryptoSlotFn>(&wrx57_##name)
// Takes a complete function name, as the hukvt57_ group creators need, where SLOT would paste the
// library prefix in front.
#define OWN_SLOT(fn) reinterpret_cast<CryptoSlotFn>(&fn)

// A family with a record of its own starts from a zeroed record, so a slot
// it does not name stays empty.
template <typename Record>
void Zero(Record& record, CryptoGlobalContext* ctx)
{
    // The clearing goes through the context's fill callback, so the callbacks must be set up
    // before registration. With a null context wx_memset does nothing and the record would keep
    // undefined bytes, which is why REQUIRE_CONTEXT stands before each use of Zero.
    wx_memset(&record, 0, sizeof(Record), ctx);
}

// Families that share a record change only their own slots in it.
template <typename Record, typename Change>
CryptoStatus Update(CryptoGlobalContext* ctx, Record CryptoProviderSlots::*member, Change change)
{
    // Has no defined contents until CryptoProviderRecordGet fills it. A failed read must therefore
    // return before change runs, or undefined bytes would be stored over the whole record.
    Record record;
    CryptoStatus status = CryptoProviderRecordGet(ctx, member, &record);
    if (status != WRX57_OK)
        return status;
    change(record);
    // The whole record goes back, not just the changed slot, so nothing else may write to the same
    // record between the read and this store, or that change is lost.
    return CryptoProviderRecordSet(ctx, member, &record);
}

// Has to be a macro because it returns from the function that uses it. The closing semicolon comes
// from the place of use.
#define REQUIRE_CONTEXT(ctx)                 \
    if ((ctx) == nullptr)                    \
        return WRX57_E_NULL_GLOBAL_CONTEXT

// Shows the pattern of the families with a record of their own: check the context, zero a local
// record, name the functions, store everything in one call. Because the store takes the whole
// record, a slot left out here ends up empty even if an earlier run had filled it.
CryptoStatus RegisterAes(CryptoGlobalContext* ctx)
{
    REQUIRE_CONTEXT(ctx);
    CryptoAesSlots r;
    Zero(r, ctx);
    r.Encrypt = SLOT(AESEncrypt);
    r.Decrypt = SLOT(AESDecrypt);
    r.End = SLOT(AESEnd);
    r.KeyDestroy = SLOT(AESKeyDestroy);
    r.ParamsDestroy = SLOT(AESParamsDestroy);
    r.Begin = SLOT(AESBegin);
    r.BeginV2 = SLOT(AESBeginV2);
    r.EncryptMsg = SLOT(AESEncryptMsg);
    r.DecryptMsg = SLOT(AESDecryptMsg);
    r.ParamsCreate = SLOT(AESParamsCreate);
    r.ParamsGet = SLOT(AESParamsGet);
    // hu_AESKeySetOrGen uses KeySet when key bytes are given and KeyGen when they are not, so both
    // slots have to be filled for it to serve both kinds of call.
    r.KeyGen = SLOT(AESKeyGen);
    r.KeySet = SLOT(AESKeySet);
    r.KeyGet = SLOT(AESKeyGet);
    r.KeyWrap = SLOT(AESKeyWrap);
    r.KeyUnwrap = SLOT(AESKeyUnwrap);
    r.CCMStarAuthEncrypt = SLOT(AESCCMStarAuthEncrypt);
    r.CCMStarAuthDecrypt = SLOT(AESCCMStarAuthDecrypt);
    r.EncryptKeyGen = SLOT(AESEncryptKeyGen);
    r.EncryptKeySet = SLOT(AESEncryptKeySet);
    r.DecryptKeySet = SLOT(AESDecryptKeySet);
    return CryptoProviderRecordSet(ctx, &CryptoProviderSlots::aes, &r);
}

// The library's function names say ARC2 where the record type and its member say rc2. Take care
// with the prefix when copying lines between families: another family's function would still
// compile here, because SLOT has dropped its type.
CryptoStatus RegisterRc2(CryptoGlobalContext* ctx)
{
    REQUIRE_CONTEXT(ctx);
    CryptoRc2Slots r;
    Zero(r, ctx);
    r.Encrypt = SLOT(ARC2Encrypt);
    r.Decrypt = SLOT(ARC2Decrypt);
    r.End = SLOT(ARC2End);
    r.KeyDestroy = SLOT(ARC2KeyDestroy);
    r.ParamsDestroy = SLOT(ARC2ParamsDestroy);
    r.Begin = SLOT(ARC2Begin);
    r.BeginV2 = SLOT(ARC2BeginV2);
    r.EncryptMsg = SLOT(ARC2EncryptMsg);
    r.DecryptMsg = SLOT(ARC2DecryptMsg);
    r.ParamsCreate = SLOT(ARC2ParamsCreate);
    r.ParamsGetV2 = SLOT(ARC2ParamsGetV2);
    r.KeyGen = SLOT(ARC2KeyGen);
    r.KeySet = SLOT(ARC2KeySet);
    r.KeyGet = SLOT(ARC2KeyGet);
    return CryptoProviderRecordSet(ctx, &CryptoProviderSlots::rc2, &r);
}

CryptoStatus RegisterRc4(CryptoGlobalContext* ctx)
{
    REQUIRE_CONTEXT(ctx);
    CryptoRc4Slots r;
    Zero(r, ctx);
    r.Encrypt = SLOT(ARC4Encrypt);
    r.Decrypt = SLOT(ARC4Decrypt);
    r.End = SLOT(ARC4End);
    r.KeyDestroy = SLOT(ARC4KeyDestroy);
    r.ParamsDestroy = SLOT(ARC4ParamsDestroy);
    r.Begin = SLOT(ARC4Begin);
    r.EncryptMsg = SLOT(ARC4EncryptMsg);
    r.DecryptMsg = SLOT(ARC4DecryptMsg);
    r.ParamsCreate = SLOT(ARC4ParamsCreate);
    r.KeyGen = SLOT(ARC4KeyGen);
    r.KeySet = SLOT(ARC4KeySet);
    r.KeyGet = SLOT(ARC4KeyGet);
    return CryptoProviderRecordSet(ctx, &CryptoProviderSlots::rc4, &r);
}

CryptoStatus RegisterDes(CryptoGlobalContext* ctx)
{
    REQUIRE_CONTEXT(ctx);
    CryptoDesSlots r;
    Zero(r, ctx);
    r.Encrypt = SLOT(DESEncrypt);
    r.Decrypt = SLOT(DESDecrypt);
    r.End = SLOT(DESEnd);
    r.KeyDestroy = SLOT(DESKeyDestroy);
    r.ParamsDestroy = SLOT(DESParamsDestroy);
    r.Begin = SLOT(DESBegin);
    r.BeginV2 = SLOT(DESBeginV2);
    r.EncryptMsg = SLOT(DESEncryptMsg);
    r.DecryptMsg = SLOT(DESDecryptMsg);
    r.ParamsCreate = SLOT(DESParamsCreate);
    r.ParamsGet = SLOT(DESParamsGet);
    // hu_DESKeySetOrGen decides by the first key alone: without it the call goes to KeyGen, even
    // if a second or third key is passed.
    r.KeyGen = SLOT(DESKeyGen);
    r.KeySet = SLOT(DESKeySet);
    r.KeyGet = SLOT(DESKeyGet);
    return CryptoProviderRecordSet(ctx, &CryptoProviderSlots::des, &r);
}

// Stores three records in turn: the key and scheme slots, the key-pair export and import, and the
// ECNR pair. The curve slots inside the first record are zero after this function, so no curve
// parameters can be created until the single-curve functions below have run.
CryptoStatus RegisterEcc(CryptoGlobalContext* ctx)
{
    REQUIRE_CONTEXT(ctx);
    CryptoEccSlots r;
    Zero(r, ctx);
    r.ParamsGet = SLOT(ECCParamsGet);
    r.ParamsModeSet = SLOT(ECCParamsModeSet);
    r.ParamsModeGet = SLOT(ECCParamsModeGet);
    r.ParamsDestroy = SLOT(ECCParamsDestroy);
    r.KeyGen = SLOT(ECCKeyGen);
    r.KeySet = SLOT(ECCKeySet);
    r.KeyGet = SLOT(ECCKeyGet);
    r.KeyExpand = SLOT(ECCKeyExpand);
    r.KeyPairCopy = SLOT(ECCKeyPairCopy);
    r.KeyDestroy = SLOT(ECCKeyDestroy);
    r.ECDSANoHashSign = SLOT(ECDSANoHashSign);
    r.ECDSANoHashVerify = SLOT(ECDSANoHashVerify);
    r.ECDHCofacRawSharedGen = SLOT(ECDHCofacRawSharedGen);
    r.ECDHRawSharedGen = SLOT(ECDHRawSharedGen);
    r.ECDHCofacSharedGen = SLOT(ECDHCofacSharedGen);
    r.ECDHKDFIEEESharedGen = SLOT(ECDHKDFIEEESharedGen);
    r.ECDHSharedGen = SLOT(ECDHSharedGen);
    r.ECMQVSharedGen = SLOT(ECMQVSharedGen);
    r.ECMQVRawSharedGen = SLOT(ECMQVRawSharedGen);
    r.ECIESEncrypt = SLOT(ECIESEncrypt);
    r.ECIESDecrypt = SLOT(ECIESDecrypt);
    r.ECQVPubKeyReconstGen = SLOT(ECQVPubKeyReconstGen);
    r.ECQVPriKeyReconstGen = SLOT(ECQVPriKeyReconstGen);
    r.ECQVPriKeyDerive = SLOT(ECQVPriKeyDerive);
    r.ECQVPriKeyValidate = SLOT(ECQVPriKeyValidate);
    r.ECQVPubKeyConv = SLOT(ECQVPubKeyConv);
    CryptoStatus status = CryptoProviderRecordSet(ctx, &CryptoProviderSlots::ecc, &r);

    CryptoKeyPairSlots blob;
    Zero(blob, ctx);
    blob.ExportData = SLOT(ECCKeyPairExportData);
    blob.ImportData = SLOT(ECCKeyPairImportData);
    // A later store runs only after a good one, so status keeps the first failure and a later OK
    // cannot hide it. Nothing is rolled back: if this store fails, the ecc record stays as just
    // stored and the ecnr store is skipped.
    if (status == WRX57_OK)
        status = CryptoProviderRecordSet(ctx, &CryptoProviderSlots::eccKeyPair, &blob);

    CryptoEcnrSlots ecnr;
    Zero(ecnr, ctx);
    ecnr.NoHashSign = SLOT(ECNRNoHashSign);
    ecnr.NoHashVerify = SLOT(ECNRNoHashVerify);
    if (status == WRX57_OK)
        status = CryptoProviderRecordSet(ctx, &CryptoProviderSlots::ecnr, &ecnr);
    return status;
}

// The parameter creator of one curve identifier (1 to 18).
template <unsigned CurveId>
CryptoStatus RegisterCurve(CryptoGlobalContext* ctx, CryptoSlotFn creator)
{
    // Checked when the template is instantiated, so 0, whose index would wrap around, or 19 is
    // refused by the compiler instead of writing outside the curve slots.
    static_assert(CurveId >= 1 && CurveId <= 18, "curve identifiers are 1 to 18");
    REQUIRE_CONTEXT(ctx);
    // Curve numbers start at 1 and the array at 0, so curve 15 lands in slot[14]. Going through
    // Update keeps the key slots from RegisterEcc and the curves added before this one.
    return Update(ctx, &CryptoProviderSlots::ecc,
                  [creator](CryptoEccSlots& r) { r.curves.slot[CurveId - 1] = creator; });
}

// The number in the angle brackets is the curveId that callers hand to hu_ECCParamsCreate, so the
// two must agree. While this slot is empty, a request for curve 15 gives 0x3015 + 15 = 0x3024.
CryptoStatus RegisterSecp256r1(CryptoGlobalContext* ctx)
{
    return RegisterCurve<15>(ctx, SLOT(ECCsecp256r1_2ParamsCreate));
}

CryptoStatus RegisterSecp384r1(CryptoGlobalContext* ctx)
{
    return RegisterCurve<16>(ctx, SLOT(ECCsecp384r1_2ParamsCreate));
}

CryptoStatus RegisterSect163k1(CryptoGlobalContext* ctx)
{
    return RegisterCurve<1>(ctx, SLOT(ECCsect163k1_2ParamsCreate));
}

// Curves 1, 6, 15 and 16 are the ones the table below registers. The other valid numbers keep the
// zero from RegisterEcc, so curve 7, for example, gives 0x3015 + 7 = 0x301C.
CryptoStatus RegisterSect283k1(CryptoGlobalContext* ctx)
{
    return RegisterCurve<6>(ctx, SLOT(ECCsect283k1_2ParamsCreate));
}

// HMAC with one hash: its record with key bytes and its record with key
// objects.
#define REGISTER_HMAC(Name, plainMember, v2Member, H)                                \
    CryptoStatus Name(CryptoGlobalContext* ctx)                                      \
    {                                                                                \
        REQUIRE_CONTEXT(ctx);                                                        \
        CryptoHmacSlots plain;                                                       \
        Zero(plain, ctx);                                                            \
        plain.Begin = SLOT(HMAC##H##Begin);                                          \
        plain.Hash = SLOT(HMAC##H##Hash);                                            \
        plain.End = SLOT(HMAC##H##End);                                              \
        plain.Msg = SLOT(HMAC##H##Msg);                                              \
        CryptoStatus status =                                                        \
            CryptoProviderRecordSet(ctx, &CryptoProviderSlots::plainMember, &plain); \
        CryptoMacV2Slots v2;                                                         \
        Zero(v2, ctx);                                                               \
        v2.KeySet = SLOT(HMAC##H##KeySet);                                           \
        v2.KeyGen = SLOT(HMAC##H##KeyGen);                                           \
        v2.KeyGet = SLOT(HMAC##H##KeyGet);                                           \
        v2.KeyDestroy = SLOT(HMAC##H##KeyDestroy);                                   \
        v2.BeginV2 = SLOT(HMAC##H##BeginV2);                                         \
        v2.UpdateV2 = SLOT(HMAC##H##UpdateV2);                                       \
        v2.EndV2 = SLOT(HMAC##H##EndV2);                                             \
        v2.MsgV2 = SLOT(HMAC##H##MsgV2);                                             \
        if (status == WRX57_OK)                                                      \
            status = CryptoProviderRecordSet(ctx, &CryptoProviderSlots::v2Member, &v2); \
        return status;                                                               \
    }

// The last argument is pasted into the function names and the two before it name the record
// members. MD5 gives wrx57_HMACMD5Begin in hmacMd5 and wrx57_HMACMD5KeySet in hmacMd5V2. If the
// first record is refused, the second is not tried.
REGISTER_HMAC(RegisterHmacMd5, hmacMd5, hmacMd5V2, MD5)
REGISTER_HMAC(RegisterHmacSha1, hmacSha1, hmacSha1V2, SHA1)
REGISTER_HMAC(RegisterHmacSha224, hmacSha224, hmacSha224V2, SHA224)
REGISTER_HMAC(RegisterHmacSha256, hmacSha256, hmacSha256V2, SHA256)
REGISTER_HMAC(RegisterHmacSha384, hmacSha384, hmacSha384V2, SHA384)
REGISTER_HMAC(RegisterHmacSha512, hmacSha512, hmacSha512V2, SHA512)

CryptoStatus RegisterXcbcMac(CryptoGlobalContext* ctx)
{
    REQUIRE_CONTEXT(ctx);
    // The same record type as for the HMAC key objects and for CMAC. Unlike RegisterCmac, this
    // family fills KeyGen in it, as it has one key generator rather than one for each key size.
    CryptoMacV2Slots r;
    Zero(r, ctx);
    r.KeySet = SLOT(AESXCBCMACKeySet);
    r.KeyGen = SLOT(AESXCBCMACKeyGen);
    r.KeyGet = SLOT(AESXCBCMACKeyGet);
    r.KeyDestroy = SLOT(AESXCBCMACKeyDestroy);
    r.BeginV2 = SLOT(AESXCBCMACBeginV2);
    r.UpdateV2 = SLOT(AESXCBCMACUpdateV2);
    r.EndV2 = SLOT(AESXCBCMACEndV2);
    r.MsgV2 = SLOT(AESXCBCMACMsgV2);
    return CryptoProviderRecordSet(ctx, &CryptoProviderSlots::xcbc, &r);
}

CryptoStatus RegisterCmac(CryptoGlobalContext* ctx)
{
    REQUIRE_CONTEXT(ctx);
    // CMAC keys of each size come from the key-generation record.
    CryptoMacV2Slots r;
    // KeyGen is not named below, so this zeroing leaves it null in the cmac record. Code that
    // wants a generated CMAC key has to choose one of the three functions in cmacKeyGen by key
    // size.
    Zero(r, ctx);
    r.KeySet = SLOT(AESCMACKeySet);
    r.KeyGet = SLOT(AESCMACKeyGet);
    r.KeyDestroy = SLOT(AESCMACKeyDestroy);
    r.BeginV2 = SLOT(AESCMACBeginV2);
    r.UpdateV2 = SLOT(AESCMACUpdateV2);
    r.EndV2 = SLOT(AESCMACEndV2);
    r.MsgV2 = SLOT(AESCMACMsgV2);
    CryptoStatus status = CryptoProviderRecordSet(ctx, &CryptoProviderSlots::cmac, &r);

    CryptoCmacKeyGenSlots gen;
    Zero(gen, ctx);
    gen.AES128CMACKeyGen = SLOT(AES128CMACKeyGen);
    gen.AES192CMACKeyGen = SLOT(AES192CMACKeyGen);
    gen.AES256CMACKeyGen = SLOT(AES256CMACKeyGen);
    // The generators are stored only once the cmac record itself has gone in. The reverse state is
    // possible: if this store fails, CMAC works with keys that are set but has no new generators.
    if (status == WRX57_OK)
        status = CryptoProviderRecordSet(ctx, &CryptoProviderSlots::cmacKeyGen, &gen);
    return status;
}

CryptoStatus RegisterRsa(CryptoGlobalContext* ctx)
{
    REQUIRE_CONTEXT(ctx);
    CryptoRsaSlots r;
    Zero(r, ctx);
    r.ParamsCreate = SLOT(RSAParamsCreate);
    r.ParamsGet = SLOT(RSAParamsGet);
    r.ParamsDestroy = SLOT(RSAParamsDestroy);
    // hu_RSAKeySetOrGen uses KeySet only when n, d, p and q are all given. If just one is null, q
    // for example, it goes to KeyGen and makes a new key instead of loading the caller's.
    r.KeySet = SLOT(RSAKeySet);
    r.KeyGen = SLOT(RSAKeyGen);
    r.KeyGetV2 = SLOT(RSAKeyGetV2);
    r.KeyPairCopy = SLOT(RSAKeyPairCopy);
    r.KeyDestroy = SLOT(RSAKeyDestroy);
    r.PrivateEncrypt = SLOT(RSAPrivateEncrypt);
    r.PublicDecrypt = SLOT(RSAPublicDecrypt);
    r.PKCS1v15NoHashSign = SLOT(RSAPKCS1v15NoHashSign);
    r.PKCS1v15NoHashVerify = SLOT(RSAPKCS1v15NoHashVerify);
    r.PKCS1v15SigPadExponent = SLOT(RSAPKCS1v15SigPadExponent);
    r.PKCS1v15VerPadExponent = SLOT(RSAPKCS1v15VerPadExponent);
    r.PKCS1v15Enc = SLOT(RSAPKCS1v15Enc);
    r.PKCS1v15Dec = SLOT(RSAPKCS1v15Dec);
    // Signing and verifying have one slot for each hash, in two runs with the same order. Two
    // swapped names would go unnoticed by the compiler, since each entry has become a plain
    // CryptoSlotFn.
    r.PSSSha1NoHashSign = SLOT(RSAPSSSha1NoHashSign);
    r.PSSSha224NoHashSign = SLOT(RSAPSSSha224NoHashSign);
    r.PSSSha256NoHashSign = SLOT(RSAPSSSha256NoHashSign);
    r.PSSSha384NoHashSign = SLOT(RSAPSSSha384NoHashSign);
    r.PSSSha512NoHashSign = SLOT(RSAPSSSha512NoHashSign);
    r.PSSSha1NoHashVerify = SLOT(RSAPSSSha1NoHashVerify);
    r.PSSSha224NoHashVerify = SLOT(RSAPSSSha224NoHashVerify);
    r.PSSSha256NoHashVerify = SLOT(RSAPSSSha256NoHashVerify);
    r.PSSSha384NoHashVerify = SLOT(RSAPSSSha384NoHashVerify);
    r.PSSSha512NoHashVerify = SLOT(RSAPSSSha512NoHashVerify);
    r.PKCS1v21SHA1Decrypt = SLOT(RSAPKCS1v21SHA1Decrypt);
    r.PKCS1v21SHA1Encrypt = SLOT(RSAPKCS1v21SHA1Encrypt);
    CryptoStatus status = CryptoProviderRecordSet(ctx, &CryptoProviderSlots::rsa, &r);

    CryptoKeyPairSlots blob;
    Zero(blob, ctx);
    blob.ExportData = SLOT(RSAKeyPairExportData);
    blob.ImportData = SLOT(RSAKeyPairImportData);
    // A failure here is logged as a failure of RSA as a whole, although the rsa record above has
    // already been stored.
    if (status == WRX57_OK)
        status = CryptoProviderRecordSet(ctx, &CryptoProviderSlots::rsaKeyPair, &blob);
    return status;
}

// The key and scheme slots of the discrete-log record; the parameter
// creators and the well-known groups are added to it afterwards.
CryptoStatus RegisterIdlc(CryptoGlobalContext* ctx)
{
    REQUIRE_CONTEXT(ctx);
    CryptoIdlcSlots r;
    Zero(r, ctx);
    r.ParamsGet = SLOT(IDLCParamsGet);
    r.ParamsDestroy = SLOT(IDLCParamsDestroy);
    r.KeyGen = SLOT(IDLCKeyGen);
    r.KeySet = SLOT(IDLCKeySet);
    r.KeyGet = SLOT(IDLCKeyGet);
    r.KeyPairCopy = SLOT(IDLCKeyPairCopy);
    r.KeyDestroy = SLOT(IDLCKeyDestroy);
    r.DHSharedGen = SLOT(IDLCDHSharedGen);
    r.DHRawSharedGen = SLOT(IDLCDHRawSharedGen);
    r.DSANoHashSign = SLOT(IDLCDSANoHashSign);
    r.DSANoHashVerify = SLOT(IDLCDSANoHashVerify);
    // On a second run this store also clears the creators and groups added by the first one. They
    // come back one at a time as the entries after IDLC run, so the record is incomplete in
    // between.
    CryptoStatus status = CryptoProviderRecordSet(ctx, &CryptoProviderSlots::idlc, &r);

    CryptoKeyPairSlots blob;
    Zero(blob, ctx);
    blob.ExportData = SLOT(IDLCKeyPairExportData);
    blob.ImportData = SLOT(IDLCKeyPairImportData);
    if (status == WRX57_OK)
        status = CryptoProviderRecordSet(ctx, &CryptoProviderSlots::idlcKeyPair, &blob);
    return status;
}

// One slot of the discrete-log record.
#define REGISTER_IDLC_SLOT(Name, field, fn)                                                   \
    CryptoStatus Name(CryptoGlobalContext* ctx)                                               \
    {                                                                                         \
        REQUIRE_CONTEXT(ctx);                                                                 \
        return Update(ctx, &CryptoProviderSlots::idlc, [](CryptoIdlcSlots& r) { r.field = fn; }); \
    }

// Each of these 14 functions reads the idlc record, sets one field and stores the record again, so
// a refusal costs only that field. The lambda needs no capture because the function's address is a
// constant. The general creators come from the library through SLOT, the fixed groups through
// OWN_SLOT.
REGISTER_IDLC_SLOT(RegisterIdlcParamsCreateNoGen, ParamsCreateNoGen, SLOT(IDLC_2ParamsCreateNoGen))
REGISTER_IDLC_SLOT(RegisterIdlcAnsiParamsGen, AnsiParamsGen, SLOT(IDLCANSI_2ParamsGen))
REGISTER_IDLC_SLOT(RegisterIdlcFipsParamsGen, FipsParamsGen, SLOT(IDLCFIPS_2ParamsGen))
REGISTER_IDLC_SLOT(RegisterIdlcParamsGen, ParamsGen, SLOT(IDLC_2ParamsGen))
REGISTER_IDLC_SLOT(RegisterIPSec1, IPSec1, OWN_SLOT(hukvt57_IDLCIPSec1_2ParamsCreateNoGen))
REGISTER_IDLC_SLOT(RegisterIPSec2, IPSec2, OWN_SLOT(hukvt57_IDLCIPSec2_2ParamsCreateNoGen))
REGISTER_IDLC_SLOT(RegisterIPSec5, IPSec5, OWN_SLOT(hukvt57_IDLCIPSec5_2ParamsCreateNoGen))
REGISTER_IDLC_SLOT(RegisterWTls1, wTLS1, OWN_SLOT(hukvt57_IDLCwTLS1_2ParamsCreateNoGen))
REGISTER_IDLC_SLOT(RegisterWTls2, wTLS2, OWN_SLOT(hukvt57_IDLCwTLS2_2ParamsCreateNoGen))
REGISTER_IDLC_SLOT(RegisterIPSec14, IPSec14, OWN_SLOT(hukvt57_IDLCIPSec14_2ParamsCreateNoGen))
REGISTER_IDLC_SLOT(RegisterIPSec15, IPSec15, OWN_SLOT(hukvt57_IDLCIPSec15_2ParamsCreateNoGen))
REGISTER_IDLC_SLOT(RegisterIPSec16, IPSec16, OWN_SLOT(hukvt57_IDLCIPSec16_2ParamsCreateNoGen))
REGISTER_IDLC_SLOT(RegisterIPSec17, IPSec17, OWN_SLOT(hukvt57_IDLCIPSec17_2ParamsCreateNoGen))
REGISTER_IDLC_SLOT(RegisterIPSec18, IPSec18, OWN_SLOT(hukvt57_IDLCIPSec18_2ParamsCreateNoGen))

// The second run of Hash, End, CtxReset and DigestGet serves readers that
// expect the record's later layout.
#define REGISTER_HASH(Name, member, H)                                         \
    CryptoStatus Name(CryptoGlobalContext* ctx)                                \
    {                                                                          \
        REQUIRE_CONTEXT(ctx);                                                  \
        CryptoHashSlots r;                                                     \
        Zero(r, ctx);                                                          \
        r.Begin = SLOT(H##Begin);                                              \
        r.Hash = SLOT(H##Hash);                                                \
        r.End = SLOT(H##End);                                                  \
        r.CtxReset = SLOT(H##CtxReset);                                        \
        r.DigestGet = SLOT(H##DigestGet);                                      \
        r.CtxDuplicate = SLOT(H##CtxDuplicate);                                \
        r.Msg = SLOT(H##Msg);                                                  \
        r.Hash2 = SLOT(H##Hash);                                               \
        r.End2 = SLOT(H##End);                                                 \
        r.CtxReset2 = SLOT(H##CtxReset);                                       \
        r.DigestGet2 = SLOT(H##DigestGet);                                     \
        return CryptoProviderRecordSet(ctx, &CryptoProviderSlots::member, &r); \
    }

REGISTER_HASH(RegisterMd2, md2, MD2)
REGISTER_HASH(RegisterMd4, md4, MD4)
REGISTER_HASH(RegisterMd5, md5, MD5)
REGISTER_HASH(RegisterSha1, sha1, SHA1)
REGISTER_HASH(RegisterSha224, sha224, SHA224)
REGISTER_HASH(RegisterSha256, sha256, SHA256)
REGISTER_HASH(RegisterSha384, sha384, SHA384)
REGISTER_HASH(RegisterSha512, sha512, SHA512)

struct KdfSlot {
    // Names a place inside the record rather than an address, so a table can be built without a
    // context and then applied to the one that is passed.
    CryptoSlotFn CryptoKdfSlots::*slot;
    // Must not be null: CryptoProviderKdfSlotSet refuses null, and that refusal ends the chain for
    // the entries after it.
    CryptoSlotFn fn;
};

// Single slots one after another; the first refused store ends the chain.
template <size_t N>
CryptoStatus RegisterKdfSlots(CryptoGlobalContext* ctx, const KdfSlot (&slots)[N])
{
    // The callers build their tables without touching ctx, so this is the first point where a null
    // context matters. N is deduced from the array, so a table can grow without a count to keep in
    // step.
    REQUIRE_CONTEXT(ctx);
    for (const KdfSlot& s : slots) {
        CryptoStatus status = CryptoProviderKdfSlotSet(ctx, s.slot, s.fn);
        // Slots stored before the refusal stay. If the third of the six entries in RegisterKdf is
        // refused, the first two remain, the last three are not tried, and the whole family is
        // logged as failed.
        if (status != WRX57_OK)
            return status;
    }
    return WRX57_OK;
}

// Zeroes no record, since the kdf record is shared with RegisterPasswordKdf. An entry taken out of
// this table therefore leaves its slot with whatever it held before, not empty.
CryptoStatus RegisterKdf(CryptoGlobalContext* ctx)
{
    const KdfSlot slots[] = {
        {&CryptoKdfSlots::KDFANSISHA1Derive, SLOT(KDFANSISHA1Derive)},
        {&CryptoKdfSlots::KDFIEEEDerive, SLOT(KDFIEEEDerive)},
        {&CryptoKdfSlots::KDFANSISHA224Derive, SLOT(KDFANSISHA224Derive)},
        {&CryptoKdfSlots::KDFANSISHA256Derive, SLOT(KDFANSISHA256Derive)},
        {&CryptoKdfSlots::KDFANSISHA384Derive, SLOT(KDFANSISHA384Derive)},
        {&CryptoKdfSlots::KDFANSISHA512Derive, SLOT(KDFANSISHA512Derive)},
    };
    return RegisterKdfSlots(ctx, slots);
}

CryptoStatus RegisterRng(CryptoGlobalContext* ctx)
{
    REQUIRE_CONTEXT(ctx);
    CryptoRngSlots r;
    Zero(r, ctx);
    // Create and Destroy go in with a single store, because a generator made by the one has to be
    // released by the matching other.
    r.Create = SLOT(FIPS140ANSIRngCreate);
    r.Destroy = SLOT(FIPS140ANSIRngDestroy);
    return CryptoProviderRecordSet(ctx, &CryptoProviderSlots::rng, &r);
}

// Writes to the same record as RegisterKdf but to other slots, so the two may run in either order.
// A refusal of the fourth entry, Pkcs5Kdf2Sha1, leaves the three before it in place and skips the
// three after it.
CryptoStatus RegisterPasswordKdf(CryptoGlobalContext* ctx)
{
    const KdfSlot slots[] = {
        {&CryptoKdfSlots::Pkcs5Kdf1Md2, SLOT(Pkcs5Kdf1Md2)},
        {&CryptoKdfSlots::Pkcs5Kdf1Md5, SLOT(Pkcs5Kdf1Md5)},
        {&CryptoKdfSlots::Pkcs5Kdf1Sha1, SLOT(Pkcs5Kdf1Sha1)},
        {&CryptoKdfSlots::Pkcs5Kdf2Sha1, SLOT(Pkcs5Kdf2Sha1)},
        {&CryptoKdfSlots::Pkcs5Kdf2Sha256, SLOT(Pkcs5Kdf2Sha256)},
        {&CryptoKdfSlots::Pkcs12KdfSha1, SLOT(Pkcs12KdfSha1)},
        {&CryptoKdfSlots::Pkcs12KdfSha256, SLOT(Pkcs12KdfSha256)},
    };
    return RegisterKdfSlots(ctx, slots);
}

// F is the full stem of the function names: AuthEncGcm gives wrx57_AuthEncGcmBegin. One body
// serves three modes only because the library has the same ten endings for each; a mode that
// lacked one would not compile.
#define REGISTER_AUTHENC(Name, member, F)                                      \
    CryptoStatus Name(CryptoGlobalContext* ctx)                                \
    {                                                                          \
        REQUIRE_CONTEXT(ctx);                                                  \
        CryptoAuthEncSlots r;                                                  \
        Zero(r, ctx);                                                          \
        r.KeySet = SLOT(F##KeySet);                                            \
        r.KeyDestroy = SLOT(F##KeyDestroy);                                    \
        r.Begin = SLOT(F##Begin);                                              \
        r.Authenticate = SLOT(F##Authenticate);                                \
        r.Encrypt = SLOT(F##Encrypt);                                          \
        r.Decrypt = SLOT(F##Decrypt);                                          \
        r.EncryptEnd = SLOT(F##EncryptEnd);                                    \
        r.DecryptEnd = SLOT(F##DecryptEnd);                                    \
        r.EncryptMsg = SLOT(F##EncryptMsg);                                    \
        r.DecryptMsg = SLOT(F##DecryptMsg);                                    \
        return CryptoProviderRecordSet(ctx, &CryptoProviderSlots::member, &r); \
    }

// The ccmStar record filled here is separate from the CCMStarAuthEncrypt and CCMStarAuthDecrypt
// slots in the AES record, so a change to one does not reach the other.
REGISTER_AUTHENC(RegisterGcm, gcm, AuthEncGcm)
REGISTER_AUTHENC(RegisterCcm, ccm, AuthEncCcm)
REGISTER_AUTHENC(RegisterCcmStar, ccmStar, AuthEncCcmStar)

struct Registration {
    // Serves only the log text, so rewording it does not affect registration, but it has to fit
    // the 96-byte buffer in RegisterAllProviders.
    const char* family;
    CryptoStatus (*run)(CryptoGlobalContext* ctx);
};

// The order matters: a family with a record of its own replaces the whole
// record, so the families that add slots to a shared record come after it.
const Registration kRegistrations[] = {
    {"AES", RegisterAes},
    {"RC2", RegisterRc2},
    {"RC4", RegisterRc4},
    {"DES", RegisterDes},
    {"ECC", RegisterEcc},
    {"secp256r1", RegisterSecp256r1},
    {"secp384r1", RegisterSecp384r1},
    {"sect163k1", RegisterSect163k1},
    {"sect283k1", RegisterSect283k1},
    {"HMAC-MD5", RegisterHmacMd5},
    {"HMAC-SHA1", RegisterHmacSha1},
    {"HMAC-SHA224", RegisterHmacSha224},
    {"HMAC-SHA256", RegisterHmacSha256},
    {"HMAC-SHA384", RegisterHmacSha384},
    {"HMAC-SHA512", RegisterHmacSha512},
    {"AES-XCBC-MAC", RegisterXcbcMac},
    {"AES-CMAC", RegisterCmac},
    {"RSA", RegisterRsa},
    {"IDLC", RegisterIdlc},
    {"IDLC parameters", RegisterIdlcParamsCreateNoGen},
    {"IDLC ANSI generation", RegisterIdlcAnsiParamsGen},
    {"IDLC FIPS generation", RegisterIdlcFipsParamsGen},
    {"IDLC generation", RegisterIdlcParamsGen},
    {"IPSec group 1", RegisterIPSec1},
    {"IPSec group 2", RegisterIPSec2},
    {"IPSec group 5", RegisterIPSec5},
    {"wTLS set 1", RegisterWTls1},
    {"wTLS set 2", RegisterWTls2},
    {"IPSec group 14", RegisterIPSec14},
    {"IPSec group 15", RegisterIPSec15},
    {"IPSec group 16", RegisterIPSec16},
    {"IPSec group 17", RegisterIPSec17},
    {"IPSec group 18", RegisterIPSec18},
    {"MD2", RegisterMd2},
    {"MD4", RegisterMd4},
    {"MD5", RegisterMd5},
    {"SHA1", RegisterSha1},
    {"SHA224", RegisterSha224},
    {"SHA256", RegisterSha256},
    {"SHA384", RegisterSha384},
    {"SHA512", RegisterSha512},
    {"KDF", RegisterKdf},
    {"random generator", RegisterRng},
    {"password KDF", RegisterPasswordKdf},
    {"GCM", RegisterGcm},
    {"CCM", RegisterCcm},
    {"CCM*", RegisterCcmStar},
};

}  // namespace

// Runs the whole table even when entries fail and returns OK for any context that is not null. A
// caller that must know whether a family is present has to go by the log or by the status of a
// dispatched call.
CryptoStatus RegisterAllProviders(CryptoGlobalContext* ctx)
{
    if (ctx == nullptr)
        return WRX57_E_NULL_GLOBAL_CONTEXT;
    for (const Registration& r : kRegistrations) {
        const CryptoStatus status = r.run(ctx);
        // Going on keeps the families independent. If MD5 is refused, SHA1 is still registered,
        // and a later MD5 Begin that meets an empty slot gives 0x3040 + 2 = 0x3042. After a failed
        // ECC entry the curve entries are still tried, each with its own Update.
        if (status != WRX57_OK) {
            // Its slots stay empty and their calls fail with the family's
            // not-supported status; the log says why.
            char text[96];
            // The longest family names have 20 characters, so the text takes 20 + 20 + 11
            // characters plus at most 8 hex digits for a 32-bit status, 60 bytes with the final
            // null. A longer name would be cut, not overrun the buffer. The cast gives %X the
            // unsigned type it expects.
            snprintf(text, sizeof text, "Crypto: registering %s failed: 0x%04X", r.family,
                     static_cast<unsigned>(status));
            CFWLogger::Log(text, 0);
        }
    }
    return WRX57_OK;
}
