/* HMAC (RFC 2104) over MD5, SHA1, SHA224, SHA256, SHA384 and SHA512 (H).
 *
 * With key bytes:
 *   HMAC<H>Begin(key length, key (null only when empty), reserved (pass 0), out)
 *   HMAC<H>Hash(context, length, data)
 *   HMAC<H>End(in/out context, tag length, tag)   always releases the context
 *   HMAC<H>Msg(key length, key, reserved, length, data, tag length, tag)
 * With key objects:
 *   HMAC<H>KeySet(key length, key, out)   a key longer than the hash's block
 *                                         is kept as its digest
 *   HMAC<H>KeyGen(RNG, out)               as many bytes as the digest
 *   HMAC<H>KeyGet(key, out hash number or null, in/out length, out or null)
 *   HMAC<H>KeyDestroy(in/out key)
 *   HMAC<H>BeginV2(key, out), HMAC<H>UpdateV2(context, length, data)
 *   HMAC<H>EndV2(in/out context, in/out tag length, tag or null)
 *   HMAC<H>MsgV2(key, length, data, in/out tag length, tag or null)
 * A tag is from half the digest to the whole digest long (0xE123 outside;
 * the V2 forms cut longer requests to the digest). A null tag with a length
 * pointer asks for the digest length. Hash numbers: 3 MD5, 4 SHA-1,
 * 5 SHA-224, 6 SHA-256, 7 SHA-384, 8 SHA-512. */
#ifndef WRX57_HMAC_H
#define WRX57_HMAC_H

#include <wrx57/wrx57_types.h>

#ifdef __cplusplus
extern "C" {
#endif

WRX57_API CryptoStatus wrx57_HMACMD5Begin(uint32_t keyLen, const uint8_t* key, uint32_t reserved,
                                          CryptoAlgContext* out, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_HMACMD5Hash(CryptoAlgContext hc, uint32_t length, const uint8_t* data,
                                         CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_HMACMD5End(CryptoAlgContext* hc, uint32_t tagLen, uint8_t* tag, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_HMACMD5Msg(uint32_t keyLen, const uint8_t* key, uint32_t reserved, uint32_t length,
                                        const uint8_t* data, uint32_t tagLen, uint8_t* tag, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_HMACMD5KeySet(uint32_t keyLen, const uint8_t* key, CryptoKey* out,
                                           CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_HMACMD5KeyGen(CustomRng rng, CryptoKey* out, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_HMACMD5KeyGet(CryptoKey key, uint32_t* hashId, uint32_t* keyLen, uint8_t* keyBytes,
                                           CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_HMACMD5KeyDestroy(CryptoKey* key, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_HMACMD5BeginV2(CryptoKey key, CryptoAlgContext* out, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_HMACMD5UpdateV2(CryptoAlgContext hc, uint32_t length, const uint8_t* data,
                                             CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_HMACMD5EndV2(CryptoAlgContext* hc, uint32_t* tagLen, uint8_t* tag,
                                          CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_HMACMD5MsgV2(CryptoKey key, uint32_t length, const uint8_t* data, uint32_t* tagLen,
                                          uint8_t* tag, CryptoGlobalContext* ctx);

WRX57_API CryptoStatus wrx57_HMACSHA1Begin(uint32_t keyLen, const uint8_t* key, uint32_t reserved,
                                          CryptoAlgContext* out, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_HMACSHA1Hash(CryptoAlgContext hc, uint32_t length, const uint8_t* data,
                                         CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_HMACSHA1End(CryptoAlgContext* hc, uint32_t tagLen, uint8_t* tag, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_HMACSHA1Msg(uint32_t keyLen, const uint8_t* key, uint32_t reserved, uint32_t length,
                                        const uint8_t* data, uint32_t tagLen, uint8_t* tag, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_HMACSHA1KeySet(uint32_t keyLen, const uint8_t* key, CryptoKey* out,
                                           CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_HMACSHA1KeyGen(CustomRng rng, CryptoKey* out, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_HMACSHA1KeyGet(CryptoKey key, uint32_t* hashId, uint32_t* keyLen, uint8_t* keyBytes,
                                           CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_HMACSHA1KeyDestroy(CryptoKey* key, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_HMACSHA1BeginV2(CryptoKey key, CryptoAlgContext* out, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_HMACSHA1UpdateV2(CryptoAlgContext hc, uint32_t length, const uint8_t* data,
                                             CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_HMACSHA1EndV2(CryptoAlgContext* hc, uint32_t* tagLen, uint8_t* tag,
                                          CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_HMACSHA1MsgV2(CryptoKey key, uint32_t length, const uint8_t* data, uint32_t* tagLen,
                                          uint8_t* tag, CryptoGlobalContext* ctx);

WRX57_API CryptoStatus wrx57_HMACSHA224Begin(uint32_t keyLen, const uint8_t* key, uint32_t reserved,
                                          CryptoAlgContext* out, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_HMACSHA224Hash(CryptoAlgContext hc, uint32_t length, const uint8_t* data,
                                         CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_HMACSHA224End(CryptoAlgContext* hc, uint32_t tagLen, uint8_t* tag, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_HMACSHA224Msg(uint32_t keyLen, const uint8_t* key, uint32_t reserved, uint32_t length,
                                        const uint8_t* data, uint32_t tagLen, uint8_t* tag, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_HMACSHA224KeySet(uint32_t keyLen, const uint8_t* key, CryptoKey* out,
                                           CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_HMACSHA224KeyGen(CustomRng rng, CryptoKey* out, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_HMACSHA224KeyGet(CryptoKey key, uint32_t* hashId, uint32_t* keyLen, uint8_t* keyBytes,
                                           CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_HMACSHA224KeyDestroy(CryptoKey* key, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_HMACSHA224BeginV2(CryptoKey key, CryptoAlgContext* out, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_HMACSHA224UpdateV2(CryptoAlgContext hc, uint32_t length, const uint8_t* data,
                                             CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_HMACSHA224EndV2(CryptoAlgContext* hc, uint32_t* tagLen, uint8_t* tag,
                                          CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_HMACSHA224MsgV2(CryptoKey key, uint32_t length, const uint8_t* data, uint32_t* tagLen,
                                          uint8_t* tag, CryptoGlobalContext* ctx);

WRX57_API CryptoStatus wrx57_HMACSHA256Begin(uint32_t keyLen, const uint8_t* key, uint32_t reserved,
                                          CryptoAlgContext* out, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_HMACSHA256Hash(CryptoAlgContext hc, uint32_t length, const uint8_t* data,
                                         CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_HMACSHA256End(CryptoAlgContext* hc, uint32_t tagLen, uint8_t* tag, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_HMACSHA256Msg(uint32_t keyLen, const uint8_t* key, uint32_t reserved, uint32_t length,
                                        const uint8_t* data, uint32_t tagLen, uint8_t* tag, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_HMACSHA256KeySet(uint32_t keyLen, const uint8_t* key, CryptoKey* out,
                                           CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_HMACSHA256KeyGen(CustomRng rng, CryptoKey* out, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_HMACSHA256KeyGet(CryptoKey key, uint32_t* hashId, uint32_t* keyLen, uint8_t* keyBytes,
                                           CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_HMACSHA256KeyDestroy(CryptoKey* key, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_HMACSHA256BeginV2(CryptoKey key, CryptoAlgContext* out, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_HMACSHA256UpdateV2(CryptoAlgContext hc, uint32_t length, const uint8_t* data,
                                             CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_HMACSHA256EndV2(CryptoAlgContext* hc, uint32_t* tagLen, uint8_t* tag,
                                          CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_HMACSHA256MsgV2(CryptoKey key, uint32_t length, const uint8_t* data, uint32_t* tagLen,
                                          uint8_t* tag, CryptoGlobalContext* ctx);

WRX57_API CryptoStatus wrx57_HMACSHA384Begin(uint32_t keyLen, const uint8_t* key, uint32_t reserved,
                                          CryptoAlgContext* out, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_HMACSHA384Hash(CryptoAlgContext hc, uint32_t length, const uint8_t* data,
                                         CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_HMACSHA384End(CryptoAlgContext* hc, uint32_t tagLen, uint8_t* tag, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_HMACSHA384Msg(uint32_t keyLen, const uint8_t* key, uint32_t reserved, uint32_t length,
                                        const uint8_t* data, uint32_t tagLen, uint8_t* tag, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_HMACSHA384KeySet(uint32_t keyLen, const uint8_t* key, CryptoKey* out,
                                           CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_HMACSHA384KeyGen(CustomRng rng, CryptoKey* out, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_HMACSHA384KeyGet(CryptoKey key, uint32_t* hashId, uint32_t* keyLen, uint8_t* keyBytes,
                                           CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_HMACSHA384KeyDestroy(CryptoKey* key, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_HMACSHA384BeginV2(CryptoKey key, CryptoAlgContext* out, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_HMACSHA384UpdateV2(CryptoAlgContext hc, uint32_t length, const uint8_t* data,
                                             CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_HMACSHA384EndV2(CryptoAlgContext* hc, uint32_t* tagLen, uint8_t* tag,
                                          CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_HMACSHA384MsgV2(CryptoKey key, uint32_t length, const uint8_t* data, uint32_t* tagLen,
                                          uint8_t* tag, CryptoGlobalContext* ctx);

WRX57_API CryptoStatus wrx57_HMACSHA512Begin(uint32_t keyLen, const uint8_t* key, uint32_t reserved,
                                          CryptoAlgContext* out, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_HMACSHA512Hash(CryptoAlgContext hc, uint32_t length, const uint8_t* data,
                                         CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_HMACSHA512End(CryptoAlgContext* hc, uint32_t tagLen, uint8_t* tag, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_HMACSHA512Msg(uint32_t keyLen, const uint8_t* key, uint32_t reserved, uint32_t length,
                                        const uint8_t* data, uint32_t tagLen, uint8_t* tag, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_HMACSHA512KeySet(uint32_t keyLen, const uint8_t* key, CryptoKey* out,
                                           CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_HMACSHA512KeyGen(CustomRng rng, CryptoKey* out, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_HMACSHA512KeyGet(CryptoKey key, uint32_t* hashId, uint32_t* keyLen, uint8_t* keyBytes,
                                           CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_HMACSHA512KeyDestroy(CryptoKey* key, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_HMACSHA512BeginV2(CryptoKey key, CryptoAlgContext* out, CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_HMACSHA512UpdateV2(CryptoAlgContext hc, uint32_t length, const uint8_t* data,
                                             CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_HMACSHA512EndV2(CryptoAlgContext* hc, uint32_t* tagLen, uint8_t* tag,
                                          CryptoGlobalContext* ctx);
WRX57_API CryptoStatus wrx57_HMACSHA512MsgV2(CryptoKey key, uint32_t length, const uint8_t* data, uint32_t* tagLen,
                                          uint8_t* tag, CryptoGlobalContext* ctx);

#ifdef __cplusplus
}
#endif

#endif
