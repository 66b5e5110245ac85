// The one-shot forms of RC2 and RC4: Begin, one update, End.
#include "arc/arc.h"
#include "sym/sym.h"

CryptoStatus husw_ARC2EncryptMsg(CryptoParams params, CryptoKey key, uint32_t ivLen, const uint8_t* iv,
                                 uint32_t length, const uint8_t* input, uint8_t* output, CryptoGlobalContext* ctx)
{
    return hu_UtilBlockMsg(husw_ARC2Begin, husw_ARC2Encrypt, husw_ARC2End, params, key, ivLen, iv, length, input,
                           output, ctx);
}

CryptoStatus husw_ARC2DecryptMsg(CryptoParams params, CryptoKey key, uint32_t ivLen, const uint8_t* iv,
                                 uint32_t length, const uint8_t* input, uint8_t* output, CryptoGlobalContext* ctx)
{
    return hu_UtilBlockMsg(husw_ARC2Begin, husw_ARC2Decrypt, husw_ARC2End, params, key, ivLen, iv, length, input,
                           output, ctx);
}

CryptoStatus husw_ARC4EncryptMsg(CryptoParams params, CryptoKey key, uint32_t length, const uint8_t* input,
                                 uint8_t* output, CryptoGlobalContext* ctx)
{
    return hu_UtilStreamMsg(husw_ARC4Begin, husw_ARC4Encrypt, husw_ARC4End, params, key, length, input, output, ctx);
}

CryptoStatus husw_ARC4DecryptMsg(CryptoParams params, CryptoKey key, uint32_t length, const uint8_t* input,
                                 uint8_t* output, CryptoGlobalContext* ctx)
{
    return hu_UtilStreamMsg(husw_ARC4Begin, husw_ARC4Decrypt, husw_ARC4End, params, key, length, input, output, ctx);
}
