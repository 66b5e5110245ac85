#include <wrx57/wrx57_status.h>
#include <wrx57/wrx57_tags.h>

#include "common/object.h"
#include "rsa/rsa.h"
#include "rsaschemes/rsaschemes.h"

CryptoStatus rsas_PublicKeyParams(CryptoParams params, CryptoKey publicKey, RsaParams** rsa)
{
    const CryptoStatus status = irsa_Params(params, rsa);
    if (status != WRX57_OK)
        return status;
    if (hu_KeyTag(publicKey) != WRX57_TAG_RSA_PUBLIC_KEY)
        return WRX57_E_PUBLIC_KEY_KIND;
    return WRX57_OK;
}

CryptoStatus rsas_PrivateKeyParams(CryptoParams params, CryptoKey privateKey, RsaParams** rsa)
{
    const CryptoStatus status = irsa_Params(params, rsa);
    if (status != WRX57_OK)
        return status;
    if (hu_KeyTag(privateKey) != WRX57_TAG_RSA_PRIVATE_KEY)
        return WRX57_E_PRIVATE_KEY_KIND;
    return WRX57_OK;
}
