// The DigestInfo of PKCS #1 v1.5 signatures: a fixed DER prefix per hash
// (NULL algorithm parameters) followed by the digest.
#include <wrx57/wrx57_status.h>

#include "common/husw_mem.h"
#include "pkutil/pkutil.h"

const PkDigestInfoRow derDigestInfo[PK_DIGEST_COUNT + 1] = {
    {15, {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e, 0x03, 0x02, 0x1a, 0x05, 0x00, 0x04, 0x14},
     20, PK_DIGEST_SHA1, {}},
    {18, {0x30, 0x20, 0x30, 0x0c, 0x06, 0x08, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x02, 0x05, 0x05,
          0x00, 0x04, 0x10},
     16, PK_DIGEST_MD5, {}},
    {18, {0x30, 0x20, 0x30, 0x0c, 0x06, 0x08, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x02, 0x02, 0x05,
          0x00, 0x04, 0x10},
     16, PK_DIGEST_MD2, {}},
    {19, {0x30, 0x2d, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x04,
          0x05, 0x00, 0x04, 0x1c},
     28, PK_DIGEST_SHA224, {}},
    {19, {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01,
          0x05, 0x00, 0x04, 0x20},
     32, PK_DIGEST_SHA256, {}},
    {19, {0x30, 0x41, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x02,
          0x05, 0x00, 0x04, 0x30},
     48, PK_DIGEST_SHA384, {}},
    {19, {0x30, 0x51, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x03,
          0x05, 0x00, 0x04, 0x40},
     64, PK_DIGEST_SHA512, {}},
    {0, {}, 0, 0, {}},
};

namespace {

const PkDigestInfoRow* RowOf(uint32_t digestId)
{
    for (const PkDigestInfoRow* row = derDigestInfo; row->prefixLen != 0; ++row) {
        if (row->id == digestId)
            return row;
    }
    return nullptr;
}

}  // namespace

CryptoStatus rsa_DerEncode(uint32_t digestId, uint32_t digestLen, const uint8_t* digest,
                           uint32_t* outLen, uint8_t* output, CryptoGlobalContext* ctx)
{
    const PkDigestInfoRow* row = RowOf(digestId);
    if (row == nullptr)
        return WRX57_E_DIGEST_ID;
    if (digestLen != row->digestLen)
        return WRX57_E_LENGTH;
    if (digest == nullptr)
        return WRX57_E_NULL_INPUT;
    if (outLen == nullptr)
        return WRX57_E_NULL_OUTPUT_LENGTH_PTR;
    const uint32_t total = row->prefixLen + row->digestLen;
    if (output == nullptr || *outLen < total) {
        *outLen = total;
        return output == nullptr ? WRX57_OK : WRX57_E_BUFFER_TOO_SMALL;
    }
    husw_memcpy(output, row->prefix, row->prefixLen, ctx);
    husw_memcpy(output + row->prefixLen, digest, digestLen, ctx);
    *outLen = total;
    return WRX57_OK;
}

CryptoStatus rsa_DerDecode(uint32_t length, const uint8_t* data, uint32_t* digestId,
                           uint32_t* digestLen, uint8_t* digest, CryptoGlobalContext* ctx)
{
    if (data == nullptr && length != 0)
        return WRX57_E_NULL_INPUT;
    // The whole block must be one prefix and its digest: nothing may
    // follow, nothing may be missing.
    for (const PkDigestInfoRow* row = derDigestInfo; row->prefixLen != 0; ++row) {
        if (static_cast<uint32_t>(row->prefixLen) + row->digestLen != length)
            continue;
        if (husw_memcmp(data, row->prefix, row->prefixLen, ctx) != 0)
            continue;
        if (digestId)
            *digestId = row->id;
        if (digestLen)
            *digestLen = row->digestLen;
        if (digest)
            husw_memcpy(digest, data + row->prefixLen, row->digestLen, ctx);
        return WRX57_OK;
    }
    return WRX57_E_DIGEST_ID;
}
