// Streamed RSA PKCS #1 v1.5 signatures: the message is hashed as it
// arrives with the hash of the digest identifier; End pads and signs, or
// compares with the digest the signature carries.
#include <wrx57/wrx57_status.h>
#include <wrx57/wrx57_tags.h>

#include "common/husw_mem.h"
#include "common/object.h"
#include "pkutil/pk_buffer.h"
#include "pkutil/pkutil.h"
#include "rsa/rsa.h"
#include "rsaschemes/rsaschemes.h"

namespace {

struct SignContext {
    uint32_t tag;  // WRX57_TAG_RSA_PKCS1V15_SIGN_CTX
    uint32_t zero1;
    CryptoParams params;
    uint32_t zero2;
    CryptoKey privateKey;
    uint32_t digestId;
    CryptoAlgContext hash;
    uint32_t digestLen;
    HashHashFn update;
    HashEndFn end;
};

struct VerifyContext {
    uint32_t tag;  // WRX57_TAG_RSA_PKCS1V15_VERIFY_CTX
    uint32_t digestId;
    CryptoAlgContext hash;
    uint32_t digestLen;
    uint8_t digest[PK_MAX_DIGEST_LEN];
    HashHashFn update;
    HashEndFn end;
};

// The hash of each digest identifier, in identifier order.
const HashDescriptor* const kHashes[PK_DIGEST_COUNT] = {
    &ihusw_SHA1Descriptor,   &ihusw_MD5Descriptor,    &ihusw_MD2Descriptor,
    &ihusw_SHA224Descriptor, &ihusw_SHA256Descriptor, &ihusw_SHA384Descriptor,
    &ihusw_SHA512Descriptor,
};

const HashDescriptor* HashOf(uint32_t digestId)
{
    return digestId < PK_DIGEST_COUNT ? kHashes[digestId] : nullptr;
}

template <typename Ctx>
void Release(Ctx** c, CryptoGlobalContext* ctx)
{
    if ((*c)->hash)
        (*c)->end(&(*c)->hash, nullptr, ctx);
    ihusw_Delete(c, ctx);
}

template <typename Ctx>
CryptoStatus Update(CryptoAlgContext handle, uint32_t tag, uint32_t length, const uint8_t* data,
                    CryptoGlobalContext* ctx)
{
    if (!handle)
        return WRX57_E_NULL_ALGCTX;
    if (length == 0)
        return WRX57_OK;
    if (!data)
        return WRX57_E_NULL_INPUT;
    if (hu_ContextTag(handle) != tag)
        return WRX57_E_ALGCTX_KIND;
    Ctx* c = reinterpret_cast<Ctx*>(handle);
    return c->update(c->hash, length, data, ctx);
}

}  // namespace

CryptoStatus husw_RSAPKCS1v15SignBegin(CryptoParams params, CryptoKey privateKey,
                                       uint32_t digestId, CryptoAlgContext* out,
                                       CryptoGlobalContext* ctx)
{
    if (!params)
        return WRX57_E_NULL_PARAMS;
    if (!privateKey)
        return WRX57_E_NULL_PRIVATE_KEY;
    if (!out)
        return WRX57_E_NULL_ALGCTX_PTR;
    *out = nullptr;
    RsaParams* rsa = nullptr;
    CryptoStatus status = rsas_PrivateKeyParams(params, privateKey, &rsa);
    if (status != WRX57_OK)
        return status;
    const HashDescriptor* hash = HashOf(digestId);
    if (!hash)
        return WRX57_E_DIGEST_ID;
    SignContext* c = ihusw_New<SignContext>(WRX57_TAG_RSA_PKCS1V15_SIGN_CTX, ctx);
    if (!c)
        return WRX57_E_OUT_OF_MEMORY;
    c->params = params;
    c->privateKey = privateKey;
    c->digestId = digestId;
    c->digestLen = derDigestInfo[digestId].digestLen;
    c->update = hash->Hash;
    c->end = hash->End;
    status = hash->Begin(c->digestLen, 0, &c->hash, ctx);
    if (status != WRX57_OK) {
        Release(&c, ctx);
        return status;
    }
    *out = reinterpret_cast<CryptoAlgContext>(c);
    return WRX57_OK;
}

CryptoStatus husw_RSAPKCS1v15Sign(CryptoAlgContext sc, uint32_t length, const uint8_t* data,
                                  CryptoGlobalContext* ctx)
{
    return Update<SignContext>(sc, WRX57_TAG_RSA_PKCS1V15_SIGN_CTX, length, data, ctx);
}

CryptoStatus husw_RSAPKCS1v15SignEnd(CryptoAlgContext* sc, uint32_t* sigLen, uint8_t* sig,
                                     CryptoGlobalContext* ctx)
{
    if (!sc)
        return WRX57_E_NULL_ALGCTX_PTR;
    if (!*sc)
        return WRX57_E_NULL_ALGCTX;
    if (hu_ContextTag(*sc) != WRX57_TAG_RSA_PKCS1V15_SIGN_CTX)
        return WRX57_E_ALGCTX_KIND;
    SignContext* c = reinterpret_cast<SignContext*>(*sc);
    if (!sigLen) {
        // A buffer without its length cannot be trusted: keep the context
        // for a proper call. Neither given: the caller is done with it.
        if (sig)
            return WRX57_E_NULL_OUTPUT_LENGTH_PTR;
        Release(&c, ctx);
        *sc = nullptr;
        return WRX57_E_NULL_OUTPUT_LENGTH_PTR;
    }
    uint32_t bits = 0;
    CryptoStatus status = husw_RSAParamsGet(c->params, &bits, ctx);
    if (status != WRX57_OK)
        return status;
    const uint32_t k = rsa_bytes(bits);
    if (!sig || *sigLen < k) {
        *sigLen = k;
        return sig ? WRX57_E_BUFFER_TOO_SMALL : WRX57_OK;
    }
    uint8_t digest[PK_MAX_DIGEST_LEN] = {};
    status = c->end(&c->hash, digest, ctx);
    PkBuffer info(k, ctx);
    if (status == WRX57_OK && !info.ok())
        status = WRX57_E_OUT_OF_MEMORY;
    uint32_t infoLen = k;
    if (status == WRX57_OK)
        status = rsa_DerEncode(c->digestId, c->digestLen, digest, &infoLen, info.get(), ctx);
    if (status == WRX57_OK)
        status = ihusw_RSAPKCS1v15SigPadExponent(c->params, c->privateKey, infoLen, info.get(),
                                                 sigLen, sig, ctx);
    if (status == WRX57_OK)
        *sigLen = k;
    husw_memset(digest, 0, sizeof digest, ctx);
    Release(&c, ctx);
    *sc = nullptr;
    return status;
}

CryptoStatus husw_RSAPKCS1v15VerifyBegin(CryptoParams params, CryptoKey publicKey,
                                         uint32_t sigLen, const uint8_t* sig,
                                         CryptoAlgContext* out, CryptoGlobalContext* ctx)
{
    if (!params)
        return WRX57_E_NULL_PARAMS;
    if (!publicKey)
        return WRX57_E_NULL_PUBLIC_KEY;
    if (!sig)
        return WRX57_E_NULL_SIGNATURE;
    if (!out)
        return WRX57_E_NULL_ALGCTX_PTR;
    *out = nullptr;
    RsaParams* rsa = nullptr;
    CryptoStatus status = rsas_PublicKeyParams(params, publicKey, &rsa);
    if (status != WRX57_OK)
        return status;
    const uint32_t k = rsa_bytes(rsa->bits);
    if (sigLen != k)
        return WRX57_E_SIGNATURE_LENGTH;

    PkBuffer info(k, ctx);
    if (!info.ok())
        return WRX57_E_OUT_OF_MEMORY;
    uint32_t infoLen = k;
    status = ihusw_RSAPKCS1v15VerPadExponent(params, publicKey, sigLen, sig, &infoLen, info.get(),
                                             ctx);
    if (status != WRX57_OK)
        return status;
    VerifyContext* c = ihusw_New<VerifyContext>(WRX57_TAG_RSA_PKCS1V15_VERIFY_CTX, ctx);
    if (!c)
        return WRX57_E_OUT_OF_MEMORY;
    status = rsa_DerDecode(infoLen, info.get(), &c->digestId, &c->digestLen, c->digest, ctx);
    const HashDescriptor* hash = status == WRX57_OK ? HashOf(c->digestId) : nullptr;
    if (hash) {
        c->update = hash->Hash;
        c->end = hash->End;
        status = hash->Begin(c->digestLen, 0, &c->hash, ctx);
    }
    if (status != WRX57_OK) {
        Release(&c, ctx);
        return status;
    }
    *out = reinterpret_cast<CryptoAlgContext>(c);
    return WRX57_OK;
}

CryptoStatus husw_RSAPKCS1v15Verify(CryptoAlgContext vc, uint32_t length, const uint8_t* data,
                                    CryptoGlobalContext* ctx)
{
    return Update<VerifyContext>(vc, WRX57_TAG_RSA_PKCS1V15_VERIFY_CTX, length, data, ctx);
}

CryptoStatus husw_RSAPKCS1v15VerifyEnd(CryptoAlgContext* vc, uint32_t* result,
                                       CryptoGlobalContext* ctx)
{
    if (!vc)
        return WRX57_E_NULL_ALGCTX_PTR;
    if (!*vc)
        return WRX57_E_NULL_ALGCTX;
    if (hu_ContextTag(*vc) != WRX57_TAG_RSA_PKCS1V15_VERIFY_CTX)
        return WRX57_E_ALGCTX_KIND;
    VerifyContext* c = reinterpret_cast<VerifyContext*>(*vc);
    CryptoStatus status = WRX57_OK;
    if (!result) {
        status = WRX57_E_NULL_POINTER;
    } else {
        *result = 0;
        uint8_t digest[PK_MAX_DIGEST_LEN] = {};
        status = c->end(&c->hash, digest, ctx);
        if (status == WRX57_OK)
            *result = husw_memcmp(digest, c->digest, c->digestLen, ctx) == 0 ? 1 : 0;
    }
    Release(&c, ctx);
    *vc = nullptr;
    return status;
}
