/* Message digests: MD2, MD4, MD5, SHA-1, SHA-224, SHA-256, SHA-384 and
 * SHA-512, each behind one streaming interface.
 *
 *   Begin(digest length, reserved (pass 0), out context)
 *   Hash(context, length, data)            any number of times
 *   End(in/out context, digest or null)    frees the context in every case
 *   DigestGet(context, digest)             digest so far; the stream goes on
 *   CtxReset(context)                      back to the state after Begin
 *   CtxDuplicate(context, out context)     an independent copy of the stream
 *   Msg(digest length, reserved, length, data, digest)   one call
 *
 * The digest length must be the algorithm's own (16 for MD2, MD4 and MD5; 20,
 * 28, 32, 48 and 64 for SHA-1 to SHA-512), else 0xE901. */
#ifndef WRX57_HASH_H
#define WRX57_HASH_H

#include <wrx57/wrx57_types.h>

#ifdef __cplusplus
extern "C" {
#endif

WRX57_API CryptoStatus wrx57_MD2Begin(uint32_t digestLen, uint32_t reserved, CryptoAlgContext* out,
                                    CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_MD2Hash(CryptoAlgContext hc, uint32_t length, const uint8_t* data,
                                   CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_MD2End(CryptoAlgContext* hc, uint8_t* digest, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_MD2DigestGet(CryptoAlgContext hc, uint8_t* digest, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_MD2CtxReset(CryptoAlgContext hc, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_MD2CtxDuplicate(CryptoAlgContext hc, CryptoAlgContext* out,
                                           CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_MD2Msg(uint32_t digestLen, uint32_t reserved, uint32_t length,
                                  const uint8_t* data, uint8_t* digest, CryptoGlobalContext* ctx);

WRX57_API CryptoStatus wrx57_MD4Begin(uint32_t digestLen, uint32_t reserved, CryptoAlgContext* out,
                                    CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_MD4Hash(CryptoAlgContext hc, uint32_t length, const uint8_t* data,
                                   CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_MD4End(CryptoAlgContext* hc, uint8_t* digest, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_MD4DigestGet(CryptoAlgContext hc, uint8_t* digest, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_MD4CtxReset(CryptoAlgContext hc, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_MD4CtxDuplicate(CryptoAlgContext hc, CryptoAlgContext* out,
                                           CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_MD4Msg(uint32_t digestLen, uint32_t reserved, uint32_t length,
                                  const uint8_t* data, uint8_t* digest, CryptoGlobalContext* ctx);

WRX57_API CryptoStatus wrx57_MD5Begin(uint32_t digestLen, uint32_t reserved, CryptoAlgContext* out,
                                    CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_MD5Hash(CryptoAlgContext hc, uint32_t length, const uint8_t* data,
                                   CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_MD5End(CryptoAlgContext* hc, uint8_t* digest, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_MD5DigestGet(CryptoAlgContext hc, uint8_t* digest, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_MD5CtxReset(CryptoAlgContext hc, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_MD5CtxDuplicate(CryptoAlgContext hc, CryptoAlgContext* out,
                                           CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_MD5Msg(uint32_t digestLen, uint32_t reserved, uint32_t length,
                                  const uint8_t* data, uint8_t* digest, CryptoGlobalContext* ctx);

WRX57_API CryptoStatus wrx57_SHA1Begin(uint32_t digestLen, uint32_t reserved, CryptoAlgContext* out,
                                    CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_SHA1Hash(CryptoAlgContext hc, uint32_t length, const uint8_t* data,
                                   CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_SHA1End(CryptoAlgContext* hc, uint8_t* digest, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_SHA1DigestGet(CryptoAlgContext hc, uint8_t* digest, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_SHA1CtxReset(CryptoAlgContext hc, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_SHA1CtxDuplicate(CryptoAlgContext hc, CryptoAlgContext* out,
                                           CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_SHA1Msg(uint32_t digestLen, uint32_t reserved, uint32_t length,
                                  const uint8_t* data, uint8_t* digest, CryptoGlobalContext* ctx);

WRX57_API CryptoStatus wrx57_SHA224Begin(uint32_t digestLen, uint32_t reserved, CryptoAlgContext* out,
                                    CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_SHA224Hash(CryptoAlgContext hc, uint32_t length, const uint8_t* data,
                                   CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_SHA224End(CryptoAlgContext* hc, uint8_t* digest, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_SHA224DigestGet(CryptoAlgContext hc, uint8_t* digest, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_SHA224CtxReset(CryptoAlgContext hc, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_SHA224CtxDuplicate(CryptoAlgContext hc, CryptoAlgContext* out,
                                           CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_SHA224Msg(uint32_t digestLen, uint32_t reserved, uint32_t length,
                                  const uint8_t* data, uint8_t* digest, CryptoGlobalContext* ctx);

WRX57_API CryptoStatus wrx57_SHA256Begin(uint32_t digestLen, uint32_t reserved, CryptoAlgContext* out,
                                    CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_SHA256Hash(CryptoAlgContext hc, uint32_t length, const uint8_t* data,
                                   CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_SHA256End(CryptoAlgContext* hc, uint8_t* digest, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_SHA256DigestGet(CryptoAlgContext hc, uint8_t* digest, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_SHA256CtxReset(CryptoAlgContext hc, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_SHA256CtxDuplicate(CryptoAlgContext hc, CryptoAlgContext* out,
                                           CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_SHA256Msg(uint32_t digestLen, uint32_t reserved, uint32_t length,
                                  const uint8_t* data, uint8_t* digest, CryptoGlobalContext* ctx);

WRX57_API CryptoStatus wrx57_SHA384Begin(uint32_t digestLen, uint32_t reserved, CryptoAlgContext* out,
                                    CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_SHA384Hash(CryptoAlgContext hc, uint32_t length, const uint8_t* data,
                                   CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_SHA384End(CryptoAlgContext* hc, uint8_t* digest, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_SHA384DigestGet(CryptoAlgContext hc, uint8_t* digest, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_SHA384CtxReset(CryptoAlgContext hc, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_SHA384CtxDuplicate(CryptoAlgContext hc, CryptoAlgContext* out,
                                           CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_SHA384Msg(uint32_t digestLen, uint32_t reserved, uint32_t length,
                                  const uint8_t* data, uint8_t* digest, CryptoGlobalContext* ctx);

WRX57_API CryptoStatus wrx57_SHA512Begin(uint32_t digestLen, uint32_t reserved, CryptoAlgContext* out,
                                    CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_SHA512Hash(CryptoAlgContext hc, uint32_t length, const uint8_t* data,
                                   CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_SHA512End(CryptoAlgContext* hc, uint8_t* digest, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_SHA512DigestGet(CryptoAlgContext hc, uint8_t* digest, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_SHA512CtxReset(CryptoAlgContext hc, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_SHA512CtxDuplicate(CryptoAlgContext hc, CryptoAlgContext* out,
                                           CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_SHA512Msg(uint32_t digestLen, uint32_t reserved, uint32_t length,
                                  const uint8_t* data, uint8_t* digest, CryptoGlobalContext* ctx);

#ifdef __cplusplus
}
#endif

#endif
