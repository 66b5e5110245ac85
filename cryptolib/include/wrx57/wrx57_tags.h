/* Tag words of libwrxkvt57 objects: every object begins with one, naming its
 * kind. The symmetric-cipher dispatcher routes by bits 8-11 of a tag, the
 * authenticated-encryption key dispatcher by bits 0-3 of the key tag. */
#ifndef WRX57_TAGS_H
#define WRX57_TAGS_H

/* DES and triple DES */
#define WRX57_TAG_DES_PARAMS            0x3000u
#define WRX57_TAG_DES_KEY_1             0x3001u /* one key tag per DES algorithm kind */
#define WRX57_TAG_DES_KEY_2             0x3002u
#define WRX57_TAG_DES_KEY_3             0x3003u
#define WRX57_TAG_DES_CTX               0x3004u

/* AES */
#define WRX57_TAG_AES_PARAMS            0x3200u
#define WRX57_TAG_AES_KEY_ENCRYPT       0x3201u
#define WRX57_TAG_AES_KEY_DECRYPT       0x3202u
#define WRX57_TAG_AES_KEY_BOTH          0x3203u
#define WRX57_TAG_AES_CTX               0x3204u

/* RC2 and RC4 */
#define WRX57_TAG_RC2_PARAMS            0x3300u
#define WRX57_TAG_RC2_KEY               0x3301u
#define WRX57_TAG_RC2_CTX               0x3302u
#define WRX57_TAG_RC4_PARAMS            0x3A00u
#define WRX57_TAG_RC4_KEY               0x3A01u
#define WRX57_TAG_RC4_CTX               0x3A02u

/* Symmetric families by bits 8-11 of their tags. */
#define WRX57_TAG_SYM_FAMILY_MASK       0x0F00u
#define WRX57_TAG_SYM_FAMILY_DES        0x0000u
#define WRX57_TAG_SYM_FAMILY_AES        0x0200u
#define WRX57_TAG_SYM_FAMILY_RC2        0x0300u
#define WRX57_TAG_SYM_FAMILY_RC4        0x0A00u

/* Hash operation contexts */
#define WRX57_TAG_SHA1_CTX              0x4001u
#define WRX57_TAG_MD5_CTX               0x4101u
#define WRX57_TAG_MD2_CTX               0x4201u
#define WRX57_TAG_SHA256_CTX            0x4301u
#define WRX57_TAG_SHA384_CTX            0x4401u
#define WRX57_TAG_SHA512_CTX            0x4501u
#define WRX57_TAG_MD4_CTX               0x4601u
#define WRX57_TAG_SHA224_CTX            0x4701u

/* HMAC with key bytes: operation contexts */
#define WRX57_TAG_HMAC_SHA1_CTX         0x4A01u
#define WRX57_TAG_HMAC_MD5_CTX          0x4A02u
#define WRX57_TAG_HMAC_SHA256_CTX       0x4A03u
#define WRX57_TAG_HMAC_SHA384_CTX       0x4A04u
#define WRX57_TAG_HMAC_SHA512_CTX       0x4A05u
#define WRX57_TAG_HMAC_SHA224_CTX       0x4A06u

/* HMAC with key objects */
#define WRX57_TAG_HMACV2_SHA1_CTX       0x4B01u
#define WRX57_TAG_HMACV2_MD5_CTX        0x4B02u
#define WRX57_TAG_HMACV2_SHA256_CTX     0x4B03u
#define WRX57_TAG_HMACV2_SHA384_CTX     0x4B04u
#define WRX57_TAG_HMACV2_SHA512_CTX     0x4B05u
#define WRX57_TAG_HMACV2_SHA224_CTX     0x4B06u
#define WRX57_TAG_HMACV2_MD5_KEY        0x4B07u
#define WRX57_TAG_HMACV2_SHA1_KEY       0x4B08u
#define WRX57_TAG_HMACV2_SHA224_KEY     0x4B09u
#define WRX57_TAG_HMACV2_SHA256_KEY     0x4B0Au
#define WRX57_TAG_HMACV2_SHA384_KEY     0x4B0Bu
#define WRX57_TAG_HMACV2_SHA512_KEY     0x4B0Cu

/* AES-XCBC-MAC and AES-CMAC */
#define WRX57_TAG_XCBC_KEY              0x4C00u
#define WRX57_TAG_XCBC_CTX              0x4C01u
#define WRX57_TAG_CMAC_KEY              0x4C02u
#define WRX57_TAG_CMAC_CTX              0x4C03u

/* Random generators */
#define WRX57_TAG_RNG                   0x5000u
#define WRX57_TAG_RNG_ANSI_STATE        0x5001u
#define WRX57_TAG_RNG_FIPS140_STATE     0x5002u

/* Authenticated encryption; bits 0-3 of the key tag name the kind. */
#define WRX57_TAG_CCM_KEY               0x6000u
#define WRX57_TAG_CCMSTAR_KEY           0x6001u
#define WRX57_TAG_GCM_KEY               0x6002u
#define WRX57_TAG_CCM_CTX               0x6003u
#define WRX57_TAG_CCMSTAR_CTX           0x6004u
#define WRX57_TAG_GCM_CTX               0x6005u
#define WRX57_TAG_AUTHENC_KIND_MASK     0x000Fu

/* RSA */
#define WRX57_TAG_RSA_PARAMS            0x0103u
#define WRX57_TAG_RSA_PUBLIC_KEY        0x0104u
#define WRX57_TAG_RSA_PRIVATE_KEY       0x0105u
#define WRX57_TAG_RSA_PKCS1V15_SIGN_CTX 0x020Au
#define WRX57_TAG_RSA_PKCS1V15_VERIFY_CTX 0x020Bu

/* Discrete logarithm (Diffie-Hellman, DSA) */
#define WRX57_TAG_IDLC_PARAMS           0x1002u
#define WRX57_TAG_IDLC_PRIVATE_KEY      0x1003u
#define WRX57_TAG_IDLC_PUBLIC_KEY       0x1004u

/* Elliptic curves */
#define WRX57_TAG_ECC_PARAMS            0x2001u
#define WRX57_TAG_ECC_PRIVATE_KEY       0x2002u
#define WRX57_TAG_ECC_PUBLIC_KEY        0x2003u

#endif
