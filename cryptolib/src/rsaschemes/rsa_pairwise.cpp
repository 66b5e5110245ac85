// The conditional test of RSA key generation: a new pair must sign and
// verify before it is handed out.
#include <wrx57/wrx57_status.h>

#include "common/module.h"
#include "pkutil/pk_buffer.h"
#include "pkutil/pkutil.h"
#include "rsa/rsa.h"
#include "rsaschemes/rsaschemes.h"

namespace {

// SHA-1 of "abc" (FIPS 180-2, appendix A.1): any fixed digest serves.
const uint8_t kDigest[20] = {
    0xa9, 0x99, 0x3e, 0x36, 0x47, 0x06, 0x81, 0x6a, 0xba, 0x3e,
    0x25, 0x71, 0x78, 0x50, 0xc2, 0x6c, 0x9c, 0xd0, 0xd8, 0x9d,
};

CryptoStatus SignAndVerify(CryptoParams params, CryptoKey privateKey, CryptoKey publicKey,
                           uint32_t* valid, CryptoGlobalContext* ctx)
{
    uint32_t sigLen = 0;
    CryptoStatus status = husw_RSAPKCS1v15NoHashSign(params, privateKey, PK_DIGEST_SHA1,
                                                     sizeof kDigest, kDigest, &sigLen, nullptr,
                                                     ctx);
    if (status != WRX57_OK)
        return status;
    PkBuffer sig(sigLen, ctx);
    if (!sig.ok())
        return WRX57_E_OUT_OF_MEMORY;
    status = husw_RSAPKCS1v15NoHashSign(params, privateKey, PK_DIGEST_SHA1, sizeof kDigest, kDigest,
                                        &sigLen, sig.get(), ctx);
    if (status != WRX57_OK)
        return status;
    status = husw_RSAPKCS1v15NoHashVerify(params, publicKey, PK_DIGEST_SHA1, sizeof kDigest,
                                          kDigest, sigLen, sig.get(), valid, ctx);
    // A signature whose block or DigestInfo does not even open is as
    // inconsistent as one over another digest.
    if (status == WRX57_E_PKCS1_PADDING || status == WRX57_E_DIGEST_ID) {
        *valid = 0;
        status = WRX57_OK;
    }
    return status;
}

}  // namespace

CryptoStatus ihusw_RSAKeyGenPairwise(CryptoParams params, uint32_t eLen, const uint8_t* e,
                                     CryptoKey* privateKey, CryptoKey* publicKey,
                                     CryptoGlobalContext* ctx)
{
    CryptoStatus status = husw_RSAKeyGen(params, eLen, e, privateKey, publicKey, ctx);
    // Only a whole pair can sign and verify.
    if (status != WRX57_OK || !privateKey || !publicKey)
        return status;
    uint32_t valid = 0;
    status = SignAndVerify(params, *privateKey, *publicKey, &valid, ctx);
    if (status == WRX57_OK && valid != 1) {
        iwx_FIPS140CondTestFailure(ctx);
        status = WRX57_E_PAIRWISE_TEST;
    }
    if (status != WRX57_OK)
        husw_RSAKeyDestroy(params, privateKey, publicKey, ctx);
    return status;
}
