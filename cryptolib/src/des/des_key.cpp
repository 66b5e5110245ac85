// DES key objects: one key slot for single DES, three for triple DES and
// DESX. Every slot that the cipher keys gets its round keys; the DESX
// whitening slots are kept as word pairs and take no checks.
#include "des/des.h"

#include <wrx57/wrx57_status.h>

#include "common/husw_mem.h"
#include "common/object.h"
#include "rng/rng.h"

namespace {

const uint32_t kKeyTags[] = {WRX57_TAG_DES_KEY_1, WRX57_TAG_DES_KEY_2, WRX57_TAG_DES_KEY_3};

bool IsKeyTag(uint32_t tag)
{
    return tag >= WRX57_TAG_DES_KEY_1 && tag <= WRX57_TAG_DES_KEY_3;
}

uint32_t SlotsOf(uint32_t keyTag)
{
    return keyTag == WRX57_TAG_DES_KEY_1 ? 1 : 3;
}

// Fills one slot from the given bytes, or from the generator when there are
// none. `whitening`: a DESX slot that is stored as it is.
CryptoStatus FillSlot(const DesParamsObject* p, DesKeyObject* key, uint32_t slot, uint32_t length,
                      const uint8_t* bytes, CryptoGlobalContext* ctx)
{
    const bool whitening = key->tag == WRX57_TAG_DES_KEY_3 && slot != 0;
    uint8_t value[8];
    if (bytes != nullptr) {
        if (length != 8)
            return WRX57_E_KEY_LENGTH;
        husw_memcpy(value, bytes, 8, ctx);
        if (!whitening) {
            if (p->weakKeyCheck && des_IsWeakKey(value)) {
                husw_memset(value, 0, sizeof(value), ctx);
                return WRX57_E_DES_WEAK_KEY;
            }
            if (p->parityCheck && !des_HasOddParity(value)) {
                husw_memset(value, 0, sizeof(value), ctx);
                return WRX57_E_DES_PARITY;
            }
        }
    } else {
        if (p->rng == nullptr)
            return WRX57_E_NO_RNG;
        do {
            const CryptoStatus status = hu_RngGetBytes(p->rng, 8, value, ctx);
            if (status != WRX57_OK) {
                husw_memset(value, 0, sizeof(value), ctx);
                return status;
            }
            if (whitening)
                break;
            if (p->parityCheck)
                des_SetOddParity(value);
        } while (p->weakKeyCheck && des_IsWeakKey(value));
    }
    husw_memcpy(key->keys[slot], value, 8, ctx);
    if (whitening) {
        key->whitening[slot - 1][0] = des_Load32(value);
        key->whitening[slot - 1][1] = des_Load32(value + 4);
    } else {
        des_expandKey(value, &key->schedules[slot]);
    }
    husw_memset(value, 0, sizeof(value), ctx);
    return WRX57_OK;
}

// Both creators; a slot without bytes is generated. KeySet requires the
// first slot's bytes (`firstRequired`).
CryptoStatus MakeKey(CryptoParams params, const uint32_t* lengths, const uint8_t* const* bytes,
                     bool firstRequired, CryptoKey* out, CryptoGlobalContext* ctx)
{
    if (params == nullptr)
        return WRX57_E_NULL_PARAMS;
    if (out == nullptr)
        return WRX57_E_NULL_KEY_PTR;
    *out = nullptr;
    if (hu_ParamsTag(params) != WRX57_TAG_DES_PARAMS)
        return WRX57_E_PARAMS_KIND;
    if (firstRequired && bytes[0] == nullptr)
        return WRX57_E_NULL_INPUT;
    const DesParamsObject* p = reinterpret_cast<const DesParamsObject*>(params);
    if (p->kind < kDesKindSingle || p->kind > kDesKindX)
        return WRX57_E_DES_KIND;
    DesKeyObject* key = ihusw_New<DesKeyObject>(kKeyTags[p->kind - 1], ctx);
    if (key == nullptr)
        return WRX57_E_OUT_OF_MEMORY;
    const uint32_t slots = SlotsOf(key->tag);
    for (uint32_t slot = 0; slot < slots; slot++) {
        const CryptoStatus status = FillSlot(p, key, slot, lengths[slot], bytes[slot], ctx);
        if (status != WRX57_OK) {
            ihusw_Delete(&key, ctx);
            return status;
        }
    }
    *out = reinterpret_cast<CryptoKey>(key);
    return WRX57_OK;
}

// One slot of KeyGet: the buffer's size is checked before anything is
// written, and a size query writes the length only.
CryptoStatus GetSlot(const uint8_t* value, uint32_t* length, uint8_t* out, CryptoGlobalContext* ctx)
{
    if (length == nullptr)
        return out != nullptr ? WRX57_E_NULL_KEY_LENGTH_PTR : WRX57_OK;
    return hu_SymKeyCopyOut(8, value, 8, length, out, ctx);
}

}  // namespace

CryptoStatus husw_DESKeySet(CryptoParams params, uint32_t len1, const uint8_t* key1, uint32_t len2,
                            const uint8_t* key2, uint32_t len3, const uint8_t* key3, CryptoKey* out,
                            CryptoGlobalContext* ctx)
{
    const uint32_t lengths[3] = {len1, len2, len3};
    const uint8_t* const bytes[3] = {key1, key2, key3};
    return MakeKey(params, lengths, bytes, true, out, ctx);
}

CryptoStatus husw_DESKeyGen(CryptoParams params, CryptoKey* out, CryptoGlobalContext* ctx)
{
    const uint32_t lengths[3] = {0, 0, 0};
    const uint8_t* const bytes[3] = {nullptr, nullptr, nullptr};
    return MakeKey(params, lengths, bytes, false, out, ctx);
}

CryptoStatus husw_DESKeyGet(CryptoParams /*params*/, CryptoKey key, uint32_t* len1, uint8_t* out1,
                            uint32_t* len2, uint8_t* out2, uint32_t* len3, uint8_t* out3,
                            CryptoGlobalContext* ctx)
{
    if (key == nullptr)
        return WRX57_E_NULL_KEY;
    if (!IsKeyTag(hu_KeyTag(key)))
        return WRX57_E_KEY_KIND;
    const DesKeyObject* k = reinterpret_cast<const DesKeyObject*>(key);
    uint32_t* lengths[3] = {len1, len2, len3};
    uint8_t* outs[3] = {out1, out2, out3};
    const uint32_t slots = SlotsOf(k->tag);
    for (uint32_t slot = 0; slot < slots; slot++) {
        const CryptoStatus status = GetSlot(k->keys[slot], lengths[slot], outs[slot], ctx);
        if (status != WRX57_OK)
            return status;
    }
    return WRX57_OK;
}

CryptoStatus husw_DESKeyDestroy(CryptoParams params, CryptoKey* key, CryptoGlobalContext* ctx)
{
    const CryptoStatus status =
        hu_SymKeyDestroyCheck(params, key, WRX57_TAG_DES_PARAMS, WRX57_TAG_DES_KEY_1, WRX57_TAG_DES_KEY_3);
    if (status != WRX57_OK)
        return status;
    DesKeyObject* k = reinterpret_cast<DesKeyObject*>(*key);
    ihusw_Delete(&k, ctx);
    *key = nullptr;
    return WRX57_OK;
}
