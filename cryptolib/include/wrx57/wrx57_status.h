/* Status codes of libwrxkvt57: the one table every operation reports from.
 * A call returns the code of its first failed check; 0 is success. */
#ifndef WRX57_STATUS_H
#define WRX57_STATUS_H

#define WRX57_OK                          0x0000u

/* Provider and curve slots of the global context. */
#define WRX57_E_NO_ENTRY                  0x3007u /* no known-curve entry for an object identifier; key-pair export callback missing */
#define WRX57_E_BLOB_VERSION              0x3011u /* key-pair blob has the wrong version word */
#define WRX57_E_ECC_SLOT_EMPTY            0x3015u
#define WRX57_E_CURVE_SLOT_EMPTY(curveId) (0x3015u + (unsigned)(curveId)) /* curve identifiers 1 to 18 */
#define WRX57_E_CURVE_SLOT_EMPTY_FIRST    0x3016u
#define WRX57_E_CURVE_SLOT_EMPTY_LAST     0x3027u
#define WRX57_E_CURVE_ID                  0x302Fu /* curve identifier outside 1 to 18 */
#define WRX57_E_RSA_SLOT_EMPTY            0x3030u
#define WRX57_E_IDLC_SLOT_EMPTY           0x3031u
#define WRX57_E_AES_SLOT_EMPTY            0x3032u
#define WRX57_E_DES_SLOT_EMPTY            0x3033u
#define WRX57_E_RC2_SLOT_EMPTY            0x3034u
#define WRX57_E_RC4_SLOT_EMPTY            0x3035u
#define WRX57_E_AUTHENC_SLOT_EMPTY        0x3037u
#define WRX57_E_MD2_SLOT_EMPTY            0x3040u
#define WRX57_E_SHA1_SLOT_EMPTY           0x3043u
#define WRX57_E_RNG_SLOT_EMPTY            0x3060u

/* Arguments and objects. */
#define WRX57_E_NULL_PARAMS               0xE101u /* null parameters object */
#define WRX57_E_NULL_PARAMS_PTR           0xE102u /* null pointer to a parameters handle */
#define WRX57_E_PARAMS_KIND               0xE103u /* parameters of the wrong kind; unknown family in a dispatcher */
#define WRX57_E_NULL_ALGCTX               0xE104u /* null operation context; null RNG object */
#define WRX57_E_NULL_ALGCTX_PTR           0xE105u /* null pointer to an operation-context handle */
#define WRX57_E_ALGCTX_KIND               0xE106u /* operation context or generator state of the wrong kind */
#define WRX57_E_PSS_SALT_NO_RNG           0xE107u
#define WRX57_E_NO_RNG                    0xE108u
#define WRX57_E_NULL_KEY                  0xE10Cu
#define WRX57_E_NULL_KEY_PTR              0xE10Du
#define WRX57_E_KEY_KIND                  0xE10Eu
#define WRX57_E_NULL_KEY_LENGTH_PTR       0xE10Fu
#define WRX57_E_KEY_LENGTH                0xE110u
#define WRX57_E_NULL_PRIVATE_KEY          0xE111u
#define WRX57_E_PRIVATE_KEY_KIND          0xE112u
#define WRX57_E_PRIVATE_VALUE_MISSING     0xE113u
#define WRX57_E_PRIVATE_LENGTH            0xE114u /* private-key length wrong or its buffer too small */
#define WRX57_E_NULL_PUBLIC_KEY           0xE115u
#define WRX57_E_PUBLIC_KEY_KIND           0xE116u
#define WRX57_E_PUBLIC_VALUE_MISSING      0xE117u
#define WRX57_E_PUBLIC_LENGTH             0xE118u /* public-key length wrong or its buffer too small */
#define WRX57_E_NULL_POINTER              0xE119u /* a required pointer or callback is null */
#define WRX57_E_INPUT_TOO_SHORT           0xE11Bu
#define WRX57_E_NULL_INPUT                0xE11Cu /* null input data with a nonzero length */
#define WRX57_E_LENGTH                    0xE11Du /* not a whole number of blocks, out of range */
#define WRX57_E_VALUE                     0xE11Eu /* value or size not allowed */
#define WRX57_E_NULL_VERIFY_RESULT        0xE11Fu
#define WRX57_E_NULL_OUTPUT               0xE120u
#define WRX57_E_NULL_OUTPUT_LENGTH_PTR    0xE121u /* output buffer given without a length pointer */
#define WRX57_E_NULL_SHARED_SECRET        0xE122u
#define WRX57_E_BUFFER_TOO_SMALL          0xE123u /* also: zero length requested */
#define WRX57_E_KDF_ADDITIONAL_INPUT      0xE124u /* additional-input length given without its data */
#define WRX57_E_NULL_POINT_OUTPUT         0xE127u
#define WRX57_E_LENGTH_NOT_IN_SET         0xE129u /* CCM tag or nonce length; prime search sizes */
#define WRX57_E_OCTETS_TOO_LONG           0xE12Au /* octet string longer than the integer can hold */
#define WRX57_E_NO_HASH_OR_RNG            0xE12Bu /* OAEP, PSS */
#define WRX57_E_KEY_ARGUMENT_FIRST        0xE201u /* ECMQV and ECQV key-argument checks, 0xE201 to 0xE208 */
#define WRX57_E_KEY_ARGUMENT_LAST         0xE208u
#define WRX57_E_NULL_SIGNATURE            0xE301u
#define WRX57_E_SIGNATURE_LENGTH          0xE303u /* signature length not equal to the modulus length */
#define WRX57_E_SIGNATURE_PART_FIRST      0xE305u /* ECDSA, ECNR and DSA r and s checks, 0xE305 to 0xE30A */
#define WRX57_E_SIGNATURE_PART_LAST       0xE30Au
#define WRX57_E_DIGEST_ID                 0xE30Bu
#define WRX57_E_RSA_KEY_COMPONENT         0xE706u
#define WRX57_E_MODE                      0xE801u /* also counter width, authenticated-encryption kind */
#define WRX57_E_DES_KIND                  0xE802u
#define WRX57_E_DES_PARITY                0xE803u
#define WRX57_E_ITERATION_COUNT           0xE806u
#define WRX57_E_IV_MISSING                0xE807u
#define WRX57_E_IV_LENGTH                 0xE808u
#define WRX57_E_DES_WEAK_KEY              0xE809u
#define WRX57_E_BLOCK_SIZE                0xE80Au
#define WRX57_E_UNWRAP_INTEGRITY          0xE80Bu
#define WRX57_E_NO_MODE                   0xE80Cu
#define WRX57_E_TAG_MISMATCH              0xE80Eu
#define WRX57_E_DIGEST_LENGTH             0xE901u

/* Global context. */
#define WRX57_E_NULL_GLOBAL_CONTEXT       0xEF01u
#define WRX57_E_NULL_GLOBAL_CONTEXT_PTR   0xEF02u

/* Module and resources. */
#define WRX57_E_OUT_OF_MEMORY             0xF001u
#define WRX57_E_PAIRWISE_TEST             0xF002u
#define WRX57_E_RNG_LOCK                  0xF003u
#define WRX57_E_RNG_UNLOCK                0xF004u
#define WRX57_E_POINT_OBJECT              0xF005u
#define WRX57_E_KEY_OBJECT                0xF006u
#define WRX57_E_MODULE_DISABLED           0xF008u
#define WRX57_E_SELF_TEST                 0xF00Au
#define WRX57_E_ALREADY_INITIALIZED       0xF00Du
#define WRX57_E_NOT_INITIALIZED           0xF00Eu

/* Schemes and arithmetic. */
#define WRX57_E_ECIES_TAG                 0xF501u
#define WRX57_E_SHARED_POINT_INFINITY     0xF502u
#define WRX57_E_EC_VERIFY_REJECTED        0xF503u
#define WRX57_E_PKCS1_PADDING             0xF701u
#define WRX57_E_OAEP_PADDING              0xF702u
#define WRX57_E_RNG_REPEATED_BLOCK        0xFA01u
#define WRX57_E_DIVIDE_BY_ZERO            0xFB01u
#define WRX57_E_NO_INVERSE                0xFB02u
#define WRX57_E_SEARCH_EXHAUSTED          0xFC01u
#define WRX57_E_PRIME_GEN_EXHAUSTED       0xFE01u
#define WRX57_S_POINT_AT_INFINITY         0xFF00u /* internal; becomes 0xF502 before it leaves the library */
#define WRX57_E_DL_PARAMS_REJECTED        0xFFFEu
#define WRX57_S_POINT_ENCODING_MISMATCH   0xFFFFu /* internal */

#endif
