#include "pkutil/pk_blob.h"

#include <wrx57/wrx57_status.h>

#include "common/husw_mem.h"

void kpb_PutU16(KpbWriter* w, uint32_t v)
{
    w->at[0] = static_cast<uint8_t>(v >> 8);
    w->at[1] = static_cast<uint8_t>(v);
    w->at += 2;
}

void kpb_PutU32(KpbWriter* w, uint32_t v)
{
    kpb_PutU16(w, v >> 16);
    kpb_PutU16(w, v & 0xFFFF);
}

void kpb_PutField(KpbWriter* w, uint32_t length, const uint8_t* bytes, CryptoGlobalContext* ctx)
{
    kpb_PutU16(w, length);
    if (length != 0) {
        husw_memcpy(w->at, bytes, length, ctx);
        w->at += length;
    }
}

CryptoStatus kpb_Begin(KpbReader* r, uint32_t length, const uint8_t* blob)
{
    if (blob == nullptr && length != 0)
        return WRX57_E_NULL_INPUT;
    if (length < KPB_MIN_BLOB)
        return WRX57_E_INPUT_TOO_SHORT;
    r->blob = blob;
    r->length = length;
    r->pos = 0;
    return WRX57_OK;
}

CryptoStatus kpb_Open(KpbReader* r, uint32_t length, const uint8_t* blob, uint32_t version)
{
    const CryptoStatus status = kpb_Begin(r, length, blob);
    if (status != WRX57_OK)
        return status;
    if (kpb_GetU16(r) != version)
        return WRX57_E_BLOB_VERSION;
    return WRX57_OK;
}

uint32_t kpb_GetU16(KpbReader* r)
{
    const uint32_t v = (static_cast<uint32_t>(r->blob[r->pos]) << 8) | r->blob[r->pos + 1];
    r->pos += 2;
    return v;
}

uint32_t kpb_GetU32(KpbReader* r)
{
    const uint32_t high = kpb_GetU16(r);
    return (high << 16) | kpb_GetU16(r);
}

CryptoStatus kpb_GetField(KpbReader* r, uint32_t* length, const uint8_t** bytes)
{
    if (r->length - r->pos < 2)
        return WRX57_E_VALUE;
    const uint32_t n = kpb_GetU16(r);
    if (n > r->length - r->pos)
        return WRX57_E_VALUE;
    *length = n;
    *bytes = n != 0 ? r->blob + r->pos : nullptr;
    r->pos += n;
    return WRX57_OK;
}
