// RSA key pairs as one byte string: the version, the modulus size and the
// eight components as length-prefixed fields.
#include <wrx57/wrx57_status.h>

#include "common/husw_mem.h"
#include "pkutil/pk_buffer.h"
#include "pkutil/pkutil.h"

namespace {

const int kFields = 8;  // e, n, d, p, q, dP, dQ, qInv
const uint32_t kHeader = 6;
const uint32_t kMaxField = 0xFFFF;

void rsa_uint16_ext(uint32_t v, uint8_t* out)
{
    out[0] = static_cast<uint8_t>(v >> 8);
    out[1] = static_cast<uint8_t>(v);
}

uint32_t rsa_uint16_int(const uint8_t* in)
{
    return (static_cast<uint32_t>(in[0]) << 8) | in[1];
}

// One field: its length, then its bytes.
uint8_t* rsa_encode_param(uint32_t length, const uint8_t* bytes, uint8_t* out,
                          CryptoGlobalContext* ctx)
{
    rsa_uint16_ext(length, out);
    if (length != 0)
        husw_memcpy(out + 2, bytes, length, ctx);
    return out + 2 + length;
}

// The field at *pos; 0xE11E when it does not fit in what is left.
CryptoStatus rsa_decode_param(const uint8_t* blob, uint32_t blobLen, uint32_t* pos,
                              uint32_t* length, const uint8_t** bytes)
{
    if (blobLen - *pos < 2)
        return WRX57_E_VALUE;
    *length = rsa_uint16_int(blob + *pos);
    *pos += 2;
    if (*length > blobLen - *pos)
        return WRX57_E_VALUE;
    *bytes = *length ? blob + *pos : nullptr;
    *pos += *length;
    return WRX57_OK;
}

}  // namespace

CryptoStatus hu_UtilRSAKeyPairExportData(PkRsaParamsGetFn paramsGet, PkRsaKeyGetFn keyGet,
                                         CryptoParams params, CryptoKey privateKey,
                                         CryptoKey publicKey, uint32_t* blobLen, uint8_t* blob,
                                         CryptoGlobalContext* ctx)
{
    if (paramsGet == nullptr || keyGet == nullptr)
        return WRX57_E_NO_ENTRY;
    if (blobLen == nullptr)
        return WRX57_E_NULL_OUTPUT_LENGTH_PTR;
    uint32_t bits = 0;
    CryptoStatus status = paramsGet(params, &bits, ctx);
    if (status != WRX57_OK)
        return status;
    uint32_t len[kFields] = {};
    status = keyGet(params, privateKey, publicKey, &len[0], nullptr, &len[1], nullptr, &len[2],
                    nullptr, &len[3], nullptr, &len[4], nullptr, &len[5], nullptr, &len[6], nullptr,
                    &len[7], nullptr, ctx);
    if (status != WRX57_OK)
        return status;
    uint32_t total = kHeader, fieldBytes = 0;
    for (int i = 0; i < kFields; ++i) {
        // A wrapped 16-bit length would make a blob that reads back wrong.
        if (len[i] > kMaxField)
            return WRX57_E_LENGTH;
        total += 2 + len[i];
        fieldBytes += len[i];
    }
    if (blob == nullptr || *blobLen < total) {
        *blobLen = total;
        return blob == nullptr ? WRX57_OK : WRX57_E_BUFFER_TOO_SMALL;
    }
    // The components are read into one buffer, cleared when it goes.
    PkBuffer parts(fieldBytes, ctx);
    if (!parts.ok())
        return WRX57_E_OUT_OF_MEMORY;
    uint8_t* at[kFields];
    uint8_t* p = parts.get();
    for (int i = 0; i < kFields; ++i) {
        at[i] = len[i] ? p : nullptr;
        p += len[i];
    }
    status = keyGet(params, privateKey, publicKey, &len[0], at[0], &len[1], at[1], &len[2], at[2],
                    &len[3], at[3], &len[4], at[4], &len[5], at[5], &len[6], at[6], &len[7], at[7],
                    ctx);
    if (status != WRX57_OK)
        return status;
    uint8_t* out = blob;
    rsa_uint16_ext(PK_RSA_BLOB_VERSION, out);
    out[2] = static_cast<uint8_t>(bits >> 24);
    out[3] = static_cast<uint8_t>(bits >> 16);
    out[4] = static_cast<uint8_t>(bits >> 8);
    out[5] = static_cast<uint8_t>(bits);
    out += kHeader;
    for (int i = 0; i < kFields; ++i)
        out = rsa_encode_param(len[i], at[i], out, ctx);
    *blobLen = total;
    return WRX57_OK;
}

CryptoStatus hu_UtilRSAKeyPairImportData(PkRsaParamsCreateFn paramsCreate,
                                         PkRsaParamsDestroyFn paramsDestroy, PkRsaKeySetFn keySet,
                                         uint32_t blobLen, const uint8_t* blob, CustomRng rng,
                                         uintptr_t callerValue, CryptoParams* params,
                                         CryptoKey* privateKey, CryptoKey* publicKey,
                                         CryptoGlobalContext* ctx)
{
    if (paramsCreate == nullptr || paramsDestroy == nullptr || keySet == nullptr)
        return WRX57_E_NO_ENTRY;
    if (params == nullptr)
        return WRX57_E_NULL_PARAMS_PTR;
    *params = nullptr;
    if (privateKey)
        *privateKey = nullptr;
    if (publicKey)
        *publicKey = nullptr;
    if (blob == nullptr && blobLen != 0)
        return WRX57_E_NULL_INPUT;
    if (blobLen < kHeader)
        return WRX57_E_INPUT_TOO_SHORT;
    if (rsa_uint16_int(blob) != PK_RSA_BLOB_VERSION)
        return WRX57_E_BLOB_VERSION;
    const uint32_t bits = (static_cast<uint32_t>(blob[2]) << 24) |
                          (static_cast<uint32_t>(blob[3]) << 16) |
                          (static_cast<uint32_t>(blob[4]) << 8) | blob[5];
    uint32_t len[kFields] = {};
    const uint8_t* at[kFields] = {};
    uint32_t pos = kHeader;
    for (int i = 0; i < kFields; ++i) {
        const CryptoStatus status = rsa_decode_param(blob, blobLen, &pos, &len[i], &at[i]);
        if (status != WRX57_OK)
            return status;
    }
    CryptoParams made = nullptr;
    CryptoStatus status = paramsCreate(bits, rng, callerValue, &made, ctx);
    if (status != WRX57_OK)
        return status;
    status = keySet(made, len[0], at[0], len[1], at[1], len[2], at[2], len[3], at[3], len[4], at[4],
                    len[5], at[5], len[6], at[6], len[7], at[7], privateKey, publicKey, ctx);
    if (status != WRX57_OK) {
        paramsDestroy(&made, ctx);
        return status;
    }
    *params = made;
    return WRX57_OK;
}
