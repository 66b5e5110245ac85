// The raw RSA public operation: x^e mod n.
#include <wrx57/wrx57_status.h>
#include <wrx57/wrx57_tags.h>

#include "common/object.h"
#include "rsa/rsa.h"
#include "rsa/rsa_work.h"

CryptoStatus husw_RSAPublicDecrypt(CryptoParams params, CryptoKey publicKey, const uint8_t* input,
                                   uint8_t* output, CryptoGlobalContext* ctx)
{
    if (!params)
        return WRX57_E_NULL_PARAMS;
    if (!publicKey)
        return WRX57_E_NULL_PUBLIC_KEY;
    if (!input)
        return WRX57_E_NULL_INPUT;
    if (!output)
        return WRX57_E_NULL_OUTPUT;
    RsaParams* rsa = nullptr;
    CryptoStatus status = irsa_Params(params, &rsa);
    if (status != WRX57_OK)
        return status;
    const RsaPublicKey* key = reinterpret_cast<const RsaPublicKey*>(publicKey);
    const uint32_t nw = rsa_evenWords(rsa->bits), k = rsa_bytes(rsa->bits);
    // A key made under other parameters has a modulus of another size.
    if (hu_KeyTag(publicKey) != WRX57_TAG_RSA_PUBLIC_KEY || irsa_PublicNWords(key) != nw)
        return WRX57_E_PUBLIC_KEY_KIND;

    RsaWords x(ctx), y(ctx);
    if (!x.Allocate(nw) || !y.Allocate(nw))
        return WRX57_E_OUT_OF_MEMORY;
    octet2wxword(k, input, nw, x.get());
    // x and x + n would give the same result: only the representative
    // below n is an input, so no signature or cipher text has a twin.
    if (husw_ZCompare(nw, x.get(), nw, irsa_PublicN(key)) >= 0)
        return WRX57_E_VALUE;
    status = zmod_expoMont(key->nMod, nw, x.get(), key->eWords, key->buffer, y.get(), rsa->yield,
                           ctx);
    if (status == WRX57_OK)
        wxword2octet(1, nw, y.get(), k, output);
    return status;
}
