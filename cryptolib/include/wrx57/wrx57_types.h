/* Types of the libwrxkvt57 interface: the status word, the opaque handles and
 * the global context that the caller lays out, fills and passes last to every
 * call. The library only reads the context. */
#ifndef WRX57_TYPES_H
#define WRX57_TYPES_H

#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
#define WRX57_API __attribute__((visibility("default")))
#else
#define WRX57_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t CryptoStatus;

/* Handles: the address of an object the library made; its first 32-bit word
 * is the object's tag (wrx57_tags.h). */
typedef struct CryptoParamsObject* CryptoParams;
typedef struct CryptoKeyObject* CryptoKey;
typedef struct CryptoAlgContextObject* CryptoAlgContext;
typedef struct CustomRngObject* CustomRng;

typedef struct CryptoGlobalContext CryptoGlobalContext;

/* Optional record handed to long computations (division, gcd, inversion,
 * exponentiation, table building, prime search): when present and its tag is
 * 0xE000 they call callback(userValue) at fixed points; the result is ignored.
 * It lets a single-threaded host keep running other work. */
#define WRX57_YIELD_TAG 0xE000u
typedef struct CryptoYieldContext {
    uint32_t tag;
    void* userValue;
    int (*callback)(void* userValue);
} CryptoYieldContext;

/* Memory and time callbacks. The allocate and free callbacks also get the
 * context through which the call came. */
typedef void* (*CryptoAllocFn)(size_t size, void* userData, CryptoGlobalContext* ctx);
typedef void (*CryptoFreeFn)(void* block, void* userData, CryptoGlobalContext* ctx);
typedef int (*CryptoCompareFn)(const void* a, const void* b, size_t length, void* userData);
typedef void (*CryptoCopyFn)(void* dest, const void* src, size_t length, void* userData);
typedef void (*CryptoFillFn)(void* dest, int value, size_t length, void* userData);
typedef uint32_t (*CryptoTimeFn)(void* userData, uint32_t a, uint32_t b, CryptoGlobalContext* ctx);
typedef void (*CryptoCleanupFn)(CryptoGlobalContext* ctx);

/* A slot holds the address of a function whose real type its reader knows
 * (a provider slot: the export of the same name); null when empty. */
typedef void (*CryptoSlotFn)(void);

/* Optional arithmetic hooks; null: the library's own routine runs. A hook
 * gets exactly the arguments of the operation it replaces. */
typedef struct CryptoArithHooks {
    CryptoSlotFn pointAdd;
    CryptoSlotFn pointMultiply;
    CryptoSlotFn pointMultiplyLinear;
    CryptoSlotFn zmodParamsCreated;
    CryptoSlotFn zmodReleaseHookState;
    CryptoSlotFn zmodMultiply; /* also the Montgomery product */
    CryptoSlotFn zmodInvert;
    CryptoSlotFn zmodExpMont;
    CryptoSlotFn zmodReduce;
    CryptoSlotFn unused;       /* read by no operation */
    CryptoSlotFn rsaPrivate;
} CryptoArithHooks;

/* Provider records. Each starts with one reserved word (0); every slot names
 * the export "wrx57_" + family + the field name, e.g. des.Encrypt holds
 * wrx57_DESEncrypt. Record sizes in words are fixed, spare words stay 0. */

typedef struct CryptoDesSlots { /* 22 words */
    uintptr_t reserved;
    CryptoSlotFn Encrypt, Decrypt, End, KeyDestroy, ParamsDestroy, Begin, BeginV2,
        EncryptMsg, DecryptMsg, ParamsCreate, ParamsGet, KeyGen, KeySet, KeyGet;
    uintptr_t spare[7];
} CryptoDesSlots;

typedef struct CryptoAesSlots { /* 22 words */
    uintptr_t reserved;
    CryptoSlotFn Encrypt, Decrypt, End, KeyDestroy, ParamsDestroy, Begin, BeginV2,
        EncryptMsg, DecryptMsg, ParamsCreate, ParamsGet, KeyGen, KeySet, KeyGet,
        KeyWrap, KeyUnwrap, CCMStarAuthEncrypt, CCMStarAuthDecrypt,
        EncryptKeyGen, EncryptKeySet, DecryptKeySet;
} CryptoAesSlots;

typedef struct CryptoRc2Slots { /* 22 words; family name ARC2 */
    uintptr_t reserved;
    CryptoSlotFn Encrypt, Decrypt, End, KeyDestroy, ParamsDestroy, Begin, BeginV2,
        EncryptMsg, DecryptMsg, ParamsCreate, ParamsGetV2, KeyGen, KeySet;
    uintptr_t spare1;
    CryptoSlotFn KeyGet;
    uintptr_t spare[6];
} CryptoRc2Slots;

typedef struct CryptoRc4Slots { /* 22 words; family name ARC4 */
    uintptr_t reserved;
    CryptoSlotFn Encrypt, Decrypt, End, KeyDestroy, ParamsDestroy, Begin,
        EncryptMsg, DecryptMsg, ParamsCreate, KeyGen, KeySet, KeyGet;
    uintptr_t spare[9];
} CryptoRc4Slots;

typedef struct CryptoAuthEncSlots { /* 11 words; AuthEncGcm, AuthEncCcm, AuthEncCcmStar */
    uintptr_t reserved;
    CryptoSlotFn KeySet, KeyDestroy, Begin, Authenticate, Encrypt, Decrypt,
        EncryptEnd, DecryptEnd, EncryptMsg, DecryptMsg;
} CryptoAuthEncSlots;

typedef struct CryptoHashSlots { /* 13 words; MD2 ... SHA512 */
    uintptr_t reserved;
    CryptoSlotFn Begin, Hash, End, CtxReset, DigestGet, CtxDuplicate, Msg;
    uintptr_t spare1;
    /* The same exports once more, for readers that expect this second run. */
    CryptoSlotFn Hash2, End2, CtxReset2, DigestGet2;
} CryptoHashSlots;

typedef struct CryptoHmacSlots { /* 7 words; HMAC with key bytes */
    uintptr_t reserved;
    CryptoSlotFn Begin, Hash, End, Msg;
    uintptr_t spare[2];
} CryptoHmacSlots;

typedef struct CryptoRsaSlots { /* 30 words */
    uintptr_t reserved;
    CryptoSlotFn ParamsCreate, ParamsGet, ParamsDestroy, KeySet, KeyGen;
    uintptr_t spare1;
    CryptoSlotFn KeyGetV2, KeyPairCopy, KeyDestroy, PrivateEncrypt, PublicDecrypt,
        PKCS1v15NoHashSign, PKCS1v15NoHashVerify, PKCS1v15SigPadExponent,
        PKCS1v15VerPadExponent, PKCS1v15Enc, PKCS1v15Dec,
        PSSSha1NoHashSign, PSSSha224NoHashSign, PSSSha256NoHashSign,
        PSSSha384NoHashSign, PSSSha512NoHashSign,
        PSSSha1NoHashVerify, PSSSha224NoHashVerify, PSSSha256NoHashVerify,
        PSSSha384NoHashVerify, PSSSha512NoHashVerify,
        PKCS1v21SHA1Decrypt, PKCS1v21SHA1Encrypt;
} CryptoRsaSlots;

typedef struct CryptoIdlcSlots { /* 28 words */
    uintptr_t reserved;
    uintptr_t spare[2];
    CryptoSlotFn ParamsCreateNoGen; /* wrx57_IDLC_2ParamsCreateNoGen: parameters from given values */
    CryptoSlotFn ParamsGen;         /* wrx57_IDLC_2ParamsGen */
    CryptoSlotFn AnsiParamsGen;     /* wrx57_IDLCANSI_2ParamsGen */
    CryptoSlotFn FipsParamsGen;     /* wrx57_IDLCFIPS_2ParamsGen */
    /* Well-known groups: creators of the caller's own, not library exports. */
    CryptoSlotFn IPSec1, IPSec2, IPSec5, IPSec14, IPSec15, IPSec16, IPSec17, IPSec18,
        wTLS1, wTLS2;
    CryptoSlotFn ParamsGet, ParamsDestroy, KeyGen, KeySet, KeyGet, KeyPairCopy,
        KeyDestroy, DHSharedGen, DHRawSharedGen, DSANoHashSign, DSANoHashVerify;
} CryptoIdlcSlots;

/* The parameter creators of curve identifiers 1 to 18 (slot[id - 1]). */
typedef struct EccCurveSlots {
    CryptoSlotFn slot[18];
} EccCurveSlots;

typedef struct CryptoEccSlots { /* 46 words */
    uintptr_t reserved;
    EccCurveSlots curves;
    /* ECC* exports */
    CryptoSlotFn ParamsGet, ParamsModeSet, ParamsModeGet, ParamsDestroy, KeyGen,
        KeySet, KeyGet, KeyExpand;
    uintptr_t spare1;
    CryptoSlotFn KeyPairCopy, KeyDestroy;
    /* EC scheme exports, named without "wrx57_" */
    CryptoSlotFn ECDSANoHashSign, ECDSANoHashVerify,
        ECDHCofacRawSharedGen, ECDHRawSharedGen, ECDHCofacSharedGen,
        ECDHKDFIEEESharedGen, ECDHSharedGen, ECMQVSharedGen, ECMQVRawSharedGen,
        ECIESEncrypt, ECIESDecrypt, ECQVPubKeyReconstGen, ECQVPriKeyReconstGen,
        ECQVPriKeyDerive, ECQVPriKeyValidate, ECQVPubKeyConv;
} CryptoEccSlots;

typedef struct CryptoEcnrSlots { /* 3 words */
    uintptr_t reserved;
    CryptoSlotFn NoHashSign, NoHashVerify;
} CryptoEcnrSlots;

typedef struct CryptoRngSlots { /* 3 words: wrx57_FIPS140ANSIRng* */
    uintptr_t reserved;
    CryptoSlotFn Create, Destroy;
} CryptoRngSlots;

typedef struct CryptoKdfSlots { /* 13 single slots, no reserved word */
    CryptoSlotFn KDFANSISHA1Derive, KDFIEEEDerive, KDFANSISHA224Derive,
        KDFANSISHA256Derive, KDFANSISHA384Derive, KDFANSISHA512Derive;
    CryptoSlotFn Pkcs5Kdf1Md2, Pkcs5Kdf1Md5, Pkcs5Kdf1Sha1, Pkcs5Kdf2Sha1,
        Pkcs5Kdf2Sha256, Pkcs12KdfSha1, Pkcs12KdfSha256;
} CryptoKdfSlots;

typedef struct CryptoKeyPairSlots { /* 3 words: RSA, ECC, IDLC KeyPair* */
    uintptr_t reserved;
    CryptoSlotFn ExportData, ImportData;
} CryptoKeyPairSlots;

typedef struct CryptoMacV2Slots { /* 9 words: HMAC with key objects, AES-XCBC-MAC, AES-CMAC */
    uintptr_t reserved;
    CryptoSlotFn KeySet, KeyGen, KeyGet, KeyDestroy, BeginV2, UpdateV2, EndV2, MsgV2;
} CryptoMacV2Slots;

typedef struct CryptoCmacKeyGenSlots { /* 4 words */
    uintptr_t reserved;
    CryptoSlotFn AES128CMACKeyGen, AES192CMACKeyGen, AES256CMACKeyGen;
} CryptoCmacKeyGenSlots;

typedef struct CryptoProviderSlots {
    CryptoDesSlots des;
    CryptoAesSlots aes;
    CryptoRc2Slots rc2;
    uintptr_t spareSym[22];
    CryptoRc4Slots rc4;
    CryptoAuthEncSlots gcm;
    CryptoAuthEncSlots ccm;
    CryptoAuthEncSlots ccmStar;
    CryptoHashSlots md2, md4, md5, sha1, sha224, sha256, sha384, sha512;
    uintptr_t spareHash[13];
    CryptoHmacSlots hmacMd5, hmacSha1, hmacSha224, hmacSha256, hmacSha384, hmacSha512;
    CryptoRsaSlots rsa;
    CryptoIdlcSlots idlc;
    CryptoEccSlots ecc;
    CryptoEcnrSlots ecnr;
    uintptr_t reserved[2];
    CryptoRngSlots rng;
    CryptoKdfSlots kdf;
    CryptoKeyPairSlots rsaKeyPair, eccKeyPair, idlcKeyPair;
    CryptoMacV2Slots hmacMd5V2, hmacSha1V2, hmacSha224V2, hmacSha256V2, hmacSha384V2,
        hmacSha512V2;
    CryptoMacV2Slots xcbc; /* AESXCBCMAC* */
    CryptoMacV2Slots cmac; /* AESCMAC*; KeyGen stays empty, see cmacKeyGen */
    CryptoCmacKeyGenSlots cmacKeyGen;
    uintptr_t lastWord;
} CryptoProviderSlots;

struct CryptoGlobalContext {
    /* 0: this context's callbacks serve it; nonzero: userData is the parent
     * context whose callbacks and user data serve it. */
    uint32_t delegation;
    CryptoAllocFn allocFn;
    CryptoFreeFn freeFn;
    CryptoCompareFn compareFn;
    CryptoCopyFn copyFn;
    CryptoFillFn fillFn;
    CryptoTimeFn timeFn; /* never called by the library */
    void* userData;
    CryptoArithHooks hooks;
    CryptoCleanupFn cleanupFn; /* run by the creator at destruction */
    CryptoProviderSlots providers;
};

#ifdef __cplusplus
}
#endif

#endif
