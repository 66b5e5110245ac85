// PKCS #1 v1.5 blocks: type 2 (encryption) and type 1 (signatures).
#include <wrx57/wrx57_status.h>

#include "common/ct.h"
#include "common/husw_mem.h"
#include "pkutil/pkutil.h"
#include "rng/rng.h"

namespace {

// At least eight padding bytes: the separator stands at index 10 or later.
const uint32_t kMinSeparator = 10;

}  // namespace

CryptoStatus hu_UtilRSAP1v15EncPad(CustomRng rng, uint32_t length, const uint8_t* message,
                                   uint32_t k, uint8_t* block, CryptoGlobalContext* ctx)
{
    if (k < 11 || length > k - 11)
        return WRX57_E_LENGTH;
    const uint32_t padLen = k - length - 3;
    block[0] = 0x00;
    block[1] = 0x02;
    uint8_t* pad = block + 2;
    CryptoStatus status = hu_RngGetBytes(rng, padLen, pad, ctx);
    if (status != WRX57_OK)
        return status;
    // A zero would end the padding early; only that byte is drawn again.
    for (uint32_t i = 0; i < padLen; ++i) {
        while (pad[i] == 0) {
            status = hu_RngGetBytes(rng, 1, &pad[i], ctx);
            if (status != WRX57_OK)
                return status;
        }
    }
    block[2 + padLen] = 0x00;
    if (length != 0)
        husw_memcpy(block + 3 + padLen, message, length, ctx);
    return WRX57_OK;
}

// Promise: the time taken and the memory touched depend on k and on the
// final verdict only, not on where (or whether) a block went wrong. The
// message length is known once the block is accepted.
CryptoStatus hu_UtilRSAP1v15DecDepad(uint32_t k, const uint8_t* block, uint32_t* outLen,
                                     uint8_t* output, CryptoGlobalContext* ctx)
{
    if (outLen == nullptr)
        return WRX57_E_NULL_OUTPUT_LENGTH_PTR;
    if (k < 11)
        return WRX57_E_PKCS1_PADDING;
    uint32_t good = ct_eq(block[0], 0x00) & ct_eq(block[1], 0x02);
    uint32_t found = 0;
    uint32_t separator = 0;
    for (uint32_t i = 2; i < k; ++i) {
        const uint32_t isZero = ct_eq0(block[i]);
        const uint32_t first = isZero & ct_not(found);
        separator = ct_mux(first, i, separator);
        found |= isZero;
    }
    good &= found & ct_ge(separator, kMinSeparator);
    if (!good)
        return WRX57_E_PKCS1_PADDING;

    const uint32_t msgLen = k - separator - 1;
    if (output == nullptr || *outLen < msgLen) {
        *outLen = msgLen;
        return WRX57_E_BUFFER_TOO_SMALL;
    }
    if (msgLen != 0)
        husw_memcpy(output, block + separator + 1, msgLen, ctx);
    *outLen = msgLen;
    return WRX57_OK;
}

CryptoStatus hu_UtilRSAP1v15SigPad(uint32_t length, const uint8_t* data, uint32_t k, uint8_t* block,
                                   CryptoGlobalContext* ctx)
{
    if (k < 11 || length > k - 11)
        return WRX57_E_LENGTH;
    const uint32_t padLen = k - length - 3;
    block[0] = 0x00;
    block[1] = 0x01;
    husw_memset(block + 2, 0xFF, padLen, ctx);
    block[2 + padLen] = 0x00;
    if (length != 0)
        husw_memcpy(block + 3 + padLen, data, length, ctx);
    return WRX57_OK;
}

// The block comes from a public operation on a public signature: nothing
// here is secret.
CryptoStatus hu_UtilRSAP1v15VerDepad(uint32_t k, const uint8_t* block, uint32_t* outLen,
                                     uint8_t* output, CryptoGlobalContext* ctx)
{
    if (outLen == nullptr)
        return WRX57_E_NULL_OUTPUT_LENGTH_PTR;
    if (k < 11 || block[0] != 0x00 || block[1] != 0x01)
        return WRX57_E_PKCS1_PADDING;
    uint32_t i = 2;
    while (i < k && block[i] == 0xFF)
        ++i;
    // The run must end in the separator, and not before index 10.
    if (i >= k || block[i] != 0x00 || i < kMinSeparator)
        return WRX57_E_PKCS1_PADDING;
    const uint32_t dataLen = k - i - 1;
    if (output == nullptr || *outLen < dataLen) {
        *outLen = dataLen;
        return WRX57_E_BUFFER_TOO_SMALL;
    }
    if (dataLen != 0)
        husw_memcpy(output, block + i + 1, dataLen, ctx);
    *outLen = dataLen;
    return WRX57_OK;
}
