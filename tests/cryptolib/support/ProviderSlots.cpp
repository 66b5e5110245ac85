#include "ProviderSlots.h"

#include "ExportTable.h"

#include <cstring>

namespace {

#define SLOT(field, name) {offsetof(CryptoProviderSlots, field), "wrx57_" name}

#define SYM_COMMON(rec, fam)                                                             \
    SLOT(rec.Encrypt, fam "Encrypt"), SLOT(rec.Decrypt, fam "Decrypt"),                  \
        SLOT(rec.End, fam "End"), SLOT(rec.KeyDestroy, fam "KeyDestroy"),                \
        SLOT(rec.ParamsDestroy, fam "ParamsDestroy"), SLOT(rec.Begin, fam "Begin"),      \
        SLOT(rec.EncryptMsg, fam "EncryptMsg"), SLOT(rec.DecryptMsg, fam "DecryptMsg"),  \
        SLOT(rec.ParamsCreate, fam "ParamsCreate"), SLOT(rec.KeyGen, fam "KeyGen"),      \
        SLOT(rec.KeySet, fam "KeySet"), SLOT(rec.KeyGet, fam "KeyGet")

#define AUTHENC(rec, fam)                                                                   \
    SLOT(rec.KeySet, fam "KeySet"), SLOT(rec.KeyDestroy, fam "KeyDestroy"),                 \
        SLOT(rec.Begin, fam "Begin"), SLOT(rec.Authenticate, fam "Authenticate"),           \
        SLOT(rec.Encrypt, fam "Encrypt"), SLOT(rec.Decrypt, fam "Decrypt"),                 \
        SLOT(rec.EncryptEnd, fam "EncryptEnd"), SLOT(rec.DecryptEnd, fam "DecryptEnd"),     \
        SLOT(rec.EncryptMsg, fam "EncryptMsg"), SLOT(rec.DecryptMsg, fam "DecryptMsg")

#define HASH(rec, fam)                                                                       \
    SLOT(rec.Begin, fam "Begin"), SLOT(rec.Hash, fam "Hash"), SLOT(rec.End, fam "End"),      \
        SLOT(rec.CtxReset, fam "CtxReset"), SLOT(rec.DigestGet, fam "DigestGet"),            \
        SLOT(rec.CtxDuplicate, fam "CtxDuplicate"), SLOT(rec.Msg, fam "Msg"),                \
        SLOT(rec.Hash2, fam "Hash"), SLOT(rec.End2, fam "End"),                              \
        SLOT(rec.CtxReset2, fam "CtxReset"), SLOT(rec.DigestGet2, fam "DigestGet")

#define HMAC(rec, fam)                                                                   \
    SLOT(rec.Begin, fam "Begin"), SLOT(rec.Hash, fam "Hash"), SLOT(rec.End, fam "End"),   \
        SLOT(rec.Msg, fam "Msg")

#define MACV2_NO_KEYGEN(rec, fam)                                                          \
    SLOT(rec.KeySet, fam "KeySet"), SLOT(rec.KeyGet, fam "KeyGet"),                         \
        SLOT(rec.KeyDestroy, fam "KeyDestroy"), SLOT(rec.BeginV2, fam "BeginV2"),           \
        SLOT(rec.UpdateV2, fam "UpdateV2"), SLOT(rec.EndV2, fam "EndV2"),                   \
        SLOT(rec.MsgV2, fam "MsgV2")

#define MACV2(rec, fam) MACV2_NO_KEYGEN(rec, fam), SLOT(rec.KeyGen, fam "KeyGen")

#define KEYPAIR(rec, fam) \
    SLOT(rec.ExportData, fam "KeyPairExportData"), SLOT(rec.ImportData, fam "KeyPairImportData")

const std::vector<ProviderSlot> kSlots = {
    SYM_COMMON(des, "DES"), SLOT(des.BeginV2, "DESBeginV2"), SLOT(des.ParamsGet, "DESParamsGet"),

    SYM_COMMON(aes, "AES"), SLOT(aes.BeginV2, "AESBeginV2"), SLOT(aes.ParamsGet, "AESParamsGet"),
    SLOT(aes.KeyWrap, "AESKeyWrap"), SLOT(aes.KeyUnwrap, "AESKeyUnwrap"),
    SLOT(aes.CCMStarAuthEncrypt, "AESCCMStarAuthEncrypt"),
    SLOT(aes.CCMStarAuthDecrypt, "AESCCMStarAuthDecrypt"),
    SLOT(aes.EncryptKeyGen, "AESEncryptKeyGen"), SLOT(aes.EncryptKeySet, "AESEncryptKeySet"),
    SLOT(aes.DecryptKeySet, "AESDecryptKeySet"),

    SYM_COMMON(rc2, "ARC2"), SLOT(rc2.BeginV2, "ARC2BeginV2"), SLOT(rc2.ParamsGetV2, "ARC2ParamsGetV2"),
    SYM_COMMON(rc4, "ARC4"),

    AUTHENC(gcm, "AuthEncGcm"), AUTHENC(ccm, "AuthEncCcm"), AUTHENC(ccmStar, "AuthEncCcmStar"),

    HASH(md2, "MD2"), HASH(md4, "MD4"), HASH(md5, "MD5"), HASH(sha1, "SHA1"),
    HASH(sha224, "SHA224"), HASH(sha256, "SHA256"), HASH(sha384, "SHA384"), HASH(sha512, "SHA512"),

    HMAC(hmacMd5, "HMACMD5"), HMAC(hmacSha1, "HMACSHA1"), HMAC(hmacSha224, "HMACSHA224"),
    HMAC(hmacSha256, "HMACSHA256"), HMAC(hmacSha384, "HMACSHA384"), HMAC(hmacSha512, "HMACSHA512"),

    SLOT(rsa.ParamsCreate, "RSAParamsCreate"), SLOT(rsa.ParamsGet, "RSAParamsGet"),
    SLOT(rsa.ParamsDestroy, "RSAParamsDestroy"), SLOT(rsa.KeySet, "RSAKeySet"),
    SLOT(rsa.KeyGen, "RSAKeyGen"), SLOT(rsa.KeyGetV2, "RSAKeyGetV2"),
    SLOT(rsa.KeyPairCopy, "RSAKeyPairCopy"), SLOT(rsa.KeyDestroy, "RSAKeyDestroy"),
    SLOT(rsa.PrivateEncrypt, "RSAPrivateEncrypt"), SLOT(rsa.PublicDecrypt, "RSAPublicDecrypt"),
    SLOT(rsa.PKCS1v15NoHashSign, "RSAPKCS1v15NoHashSign"),
    SLOT(rsa.PKCS1v15NoHashVerify, "RSAPKCS1v15NoHashVerify"),
    SLOT(rsa.PKCS1v15SigPadExponent, "RSAPKCS1v15SigPadExponent"),
    SLOT(rsa.PKCS1v15VerPadExponent, "RSAPKCS1v15VerPadExponent"),
    SLOT(rsa.PKCS1v15Enc, "RSAPKCS1v15Enc"), SLOT(rsa.PKCS1v15Dec, "RSAPKCS1v15Dec"),
    SLOT(rsa.PSSSha1NoHashSign, "RSAPSSSha1NoHashSign"),
    SLOT(rsa.PSSSha224NoHashSign, "RSAPSSSha224NoHashSign"),
    SLOT(rsa.PSSSha256NoHashSign, "RSAPSSSha256NoHashSign"),
    SLOT(rsa.PSSSha384NoHashSign, "RSAPSSSha384NoHashSign"),
    SLOT(rsa.PSSSha512NoHashSign, "RSAPSSSha512NoHashSign"),
    SLOT(rsa.PSSSha1NoHashVerify, "RSAPSSSha1NoHashVerify"),
    SLOT(rsa.PSSSha224NoHashVerify, "RSAPSSSha224NoHashVerify"),
    SLOT(rsa.PSSSha256NoHashVerify, "RSAPSSSha256NoHashVerify"),
    SLOT(rsa.PSSSha384NoHashVerify, "RSAPSSSha384NoHashVerify"),
    SLOT(rsa.PSSSha512NoHashVerify, "RSAPSSSha512NoHashVerify"),
    SLOT(rsa.PKCS1v21SHA1Decrypt, "RSAPKCS1v21SHA1Decrypt"),
    SLOT(rsa.PKCS1v21SHA1Encrypt, "RSAPKCS1v21SHA1Encrypt"),

    SLOT(idlc.ParamsCreateNoGen, "IDLC_2ParamsCreateNoGen"), SLOT(idlc.ParamsGen, "IDLC_2ParamsGen"),
    SLOT(idlc.AnsiParamsGen, "IDLCANSI_2ParamsGen"), SLOT(idlc.FipsParamsGen, "IDLCFIPS_2ParamsGen"),
    SLOT(idlc.ParamsGet, "IDLCParamsGet"), SLOT(idlc.ParamsDestroy, "IDLCParamsDestroy"),
    SLOT(idlc.KeyGen, "IDLCKeyGen"), SLOT(idlc.KeySet, "IDLCKeySet"), SLOT(idlc.KeyGet, "IDLCKeyGet"),
    SLOT(idlc.KeyPairCopy, "IDLCKeyPairCopy"), SLOT(idlc.KeyDestroy, "IDLCKeyDestroy"),
    SLOT(idlc.DHSharedGen, "IDLCDHSharedGen"), SLOT(idlc.DHRawSharedGen, "IDLCDHRawSharedGen"),
    SLOT(idlc.DSANoHashSign, "IDLCDSANoHashSign"), SLOT(idlc.DSANoHashVerify, "IDLCDSANoHashVerify"),

    // Curve identifiers 1 (sect163k1), 6 (sect283k1), 15 (secp256r1), 16 (secp384r1).
    SLOT(ecc.curves.slot[0], "ECCsect163k1_2ParamsCreate"),
    SLOT(ecc.curves.slot[5], "ECCsect283k1_2ParamsCreate"),
    SLOT(ecc.curves.slot[14], "ECCsecp256r1_2ParamsCreate"),
    SLOT(ecc.curves.slot[15], "ECCsecp384r1_2ParamsCreate"),
    SLOT(ecc.ParamsGet, "ECCParamsGet"), SLOT(ecc.ParamsModeSet, "ECCParamsModeSet"),
    SLOT(ecc.ParamsModeGet, "ECCParamsModeGet"), SLOT(ecc.ParamsDestroy, "ECCParamsDestroy"),
    SLOT(ecc.KeyGen, "ECCKeyGen"), SLOT(ecc.KeySet, "ECCKeySet"), SLOT(ecc.KeyGet, "ECCKeyGet"),
    SLOT(ecc.KeyExpand, "ECCKeyExpand"), SLOT(ecc.KeyPairCopy, "ECCKeyPairCopy"),
    SLOT(ecc.KeyDestroy, "ECCKeyDestroy"),
    SLOT(ecc.ECDSANoHashSign, "ECDSANoHashSign"), SLOT(ecc.ECDSANoHashVerify, "ECDSANoHashVerify"),
    SLOT(ecc.ECDHCofacRawSharedGen, "ECDHCofacRawSharedGen"),
    SLOT(ecc.ECDHRawSharedGen, "ECDHRawSharedGen"),
    SLOT(ecc.ECDHCofacSharedGen, "ECDHCofacSharedGen"),
    SLOT(ecc.ECDHKDFIEEESharedGen, "ECDHKDFIEEESharedGen"), SLOT(ecc.ECDHSharedGen, "ECDHSharedGen"),
    SLOT(ecc.ECMQVSharedGen, "ECMQVSharedGen"), SLOT(ecc.ECMQVRawSharedGen, "ECMQVRawSharedGen"),
    SLOT(ecc.ECIESEncrypt, "ECIESEncrypt"), SLOT(ecc.ECIESDecrypt, "ECIESDecrypt"),
    SLOT(ecc.ECQVPubKeyReconstGen, "ECQVPubKeyReconstGen"),
    SLOT(ecc.ECQVPriKeyReconstGen, "ECQVPriKeyReconstGen"),
    SLOT(ecc.ECQVPriKeyDerive, "ECQVPriKeyDerive"), SLOT(ecc.ECQVPriKeyValidate, "ECQVPriKeyValidate"),
    SLOT(ecc.ECQVPubKeyConv, "ECQVPubKeyConv"),
    SLOT(ecnr.NoHashSign, "ECNRNoHashSign"), SLOT(ecnr.NoHashVerify, "ECNRNoHashVerify"),

    SLOT(rng.Create, "FIPS140ANSIRngCreate"), SLOT(rng.Destroy, "FIPS140ANSIRngDestroy"),

    SLOT(kdf.KDFANSISHA1Derive, "KDFANSISHA1Derive"), SLOT(kdf.KDFIEEEDerive, "KDFIEEEDerive"),
    SLOT(kdf.KDFANSISHA224Derive, "KDFANSISHA224Derive"),
    SLOT(kdf.KDFANSISHA256Derive, "KDFANSISHA256Derive"),
    SLOT(kdf.KDFANSISHA384Derive, "KDFANSISHA384Derive"),
    SLOT(kdf.KDFANSISHA512Derive, "KDFANSISHA512Derive"),
    SLOT(kdf.Pkcs5Kdf1Md2, "Pkcs5Kdf1Md2"), SLOT(kdf.Pkcs5Kdf1Md5, "Pkcs5Kdf1Md5"),
    SLOT(kdf.Pkcs5Kdf1Sha1, "Pkcs5Kdf1Sha1"), SLOT(kdf.Pkcs5Kdf2Sha1, "Pkcs5Kdf2Sha1"),
    SLOT(kdf.Pkcs5Kdf2Sha256, "Pkcs5Kdf2Sha256"), SLOT(kdf.Pkcs12KdfSha1, "Pkcs12KdfSha1"),
    SLOT(kdf.Pkcs12KdfSha256, "Pkcs12KdfSha256"),

    KEYPAIR(rsaKeyPair, "RSA"), KEYPAIR(eccKeyPair, "ECC"), KEYPAIR(idlcKeyPair, "IDLC"),

    MACV2(hmacMd5V2, "HMACMD5"), MACV2(hmacSha1V2, "HMACSHA1"), MACV2(hmacSha224V2, "HMACSHA224"),
    MACV2(hmacSha256V2, "HMACSHA256"), MACV2(hmacSha384V2, "HMACSHA384"),
    MACV2(hmacSha512V2, "HMACSHA512"), MACV2(xcbc, "AESXCBCMAC"), MACV2_NO_KEYGEN(cmac, "AESCMAC"),
    SLOT(cmacKeyGen.AES128CMACKeyGen, "AES128CMACKeyGen"),
    SLOT(cmacKeyGen.AES192CMACKeyGen, "AES192CMACKeyGen"),
    SLOT(cmacKeyGen.AES256CMACKeyGen, "AES256CMACKeyGen"),
};

}  // namespace

const std::vector<ProviderSlot>& AllProviderSlots()
{
    return kSlots;
}

void FillProviderSlots(CryptoGlobalContext* ctx)
{
    unsigned char* base = reinterpret_cast<unsigned char*>(&ctx->providers);
    for (const ProviderSlot& slot : kSlots) {
        const ExportEntry* entry = FindExport(slot.name);
        CryptoSlotFn address = entry != nullptr ? entry->address : nullptr;
        std::memcpy(base + slot.offset, &address, sizeof(address));
    }
}
