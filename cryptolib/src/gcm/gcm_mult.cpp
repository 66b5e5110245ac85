// The GHASH multiplications and the table builder.
#include "gcm/gcm.h"

#include <wrx57/wrx57_status.h>
#include <wrx57/wrx57_tags.h>

#include "common/ct.h"

namespace {

void Load(const uint8_t* b, uint32_t w[4])
{
    for (int i = 0; i < 4; i++)
        w[i] = (uint32_t)b[4 * i] << 24 | (uint32_t)b[4 * i + 1] << 16 | (uint32_t)b[4 * i + 2] << 8 | b[4 * i + 3];
}

void Store(const uint32_t w[4], uint8_t* b)
{
    for (int i = 0; i < 4; i++) {
        b[4 * i] = (uint8_t)(w[i] >> 24);
        b[4 * i + 1] = (uint8_t)(w[i] >> 16);
        b[4 * i + 2] = (uint8_t)(w[i] >> 8);
        b[4 * i + 3] = (uint8_t)w[i];
    }
}

// One step of x: a right shift in GCM's reflected order, reducing by
// x^128 = x^7 + x^2 + x + 1 (0xE1 in the top byte) without a branch.
void TimesX(uint32_t v[4])
{
    const uint32_t carry = v[3] & 1;
    v[3] = (v[3] >> 1) | (v[2] << 31);
    v[2] = (v[2] >> 1) | (v[1] << 31);
    v[1] = (v[1] >> 1) | (v[0] << 31);
    v[0] = (v[0] >> 1) ^ (0xE1000000u & ct_mask(carry));
}

CryptoStatus CheckKey(CryptoKey key, uint32_t flavour)
{
    if (key == nullptr)
        return WRX57_E_NULL_KEY;
    const ihusw_GcmKey* k = reinterpret_cast<const ihusw_GcmKey*>(key);
    if (k->base.tag != WRX57_TAG_GCM_KEY || k->flavour != flavour)
        return WRX57_E_KEY_KIND;
    return WRX57_OK;
}

}  // namespace

void sredWord_memcpy(uint32_t out[4], const uint32_t in[4], unsigned n)
{
    uint32_t v[4] = {in[0], in[1], in[2], in[3]};
    while (n-- > 0)
        TimesX(v);
    for (int i = 0; i < 4; i++)
        out[i] = v[i];
}

CryptoStatus husw_GcmMultReduce(CryptoKey gcmKey, const uint8_t* input, uint8_t* output, CryptoGlobalContext*)
{
    const CryptoStatus status = CheckKey(gcmKey, GCM_FLAVOUR_PLAIN);
    if (status != WRX57_OK)
        return status;
    const uint8_t* h = reinterpret_cast<const ihusw_GcmKey*>(gcmKey)->base.h;
    uint32_t v[4], z[4] = {0, 0, 0, 0};
    Load(input, v);
    for (int i = 0; i < 16; i++) {
        for (int bit = 7; bit >= 0; bit--) {
            const uint32_t m = ct_mask((h[i] >> bit) & 1u);
            for (int w = 0; w < 4; w++)
                z[w] ^= v[w] & m;
            TimesX(v);
        }
    }
    Store(z, output);
    return WRX57_OK;
}

CryptoStatus husw_GcmMultReduce8k(CryptoKey gcmKey, const uint8_t* input, uint8_t* output, CryptoGlobalContext*)
{
    const CryptoStatus status = CheckKey(gcmKey, GCM_FLAVOUR_8K);
    if (status != WRX57_OK)
        return status;
    const ihusw_GcmKey8k* k = reinterpret_cast<const ihusw_GcmKey8k*>(gcmKey);
    uint32_t z[4] = {0, 0, 0, 0};
    for (int i = 0; i < 16; i++) {
        const uint32_t* hi = k->tables[2 * i][input[i] >> 4];
        const uint32_t* lo = k->tables[2 * i + 1][input[i] & 15];
        for (int w = 0; w < 4; w++)
            z[w] ^= hi[w] ^ lo[w];
    }
    Store(z, output);
    return WRX57_OK;
}

// Table 0 from H: entry 8 (the nibble's x^0 bit) is H, entries 4, 2, 1 the
// next powers of x, the rest sums of those; each later table is the one
// before times x^4, one nibble position further.
void ihusw_GcmBuildTables(ihusw_GcmKey8k* k)
{
    uint32_t(*t0)[4] = k->tables[0];
    Load(k->key.base.h, t0[8]);
    sredWord_memcpy(t0[4], t0[8], 1);
    sredWord_memcpy(t0[2], t0[4], 1);
    sredWord_memcpy(t0[1], t0[2], 1);
    for (unsigned power = 2; power <= 8; power <<= 1)
        for (unsigned low = 1; low < power; low++)
            for (int w = 0; w < 4; w++)
                t0[power + low][w] = t0[power][w] ^ t0[low][w];
    for (int t = 1; t < 32; t++)
        for (int v = 0; v < 16; v++)
            sredWord_memcpy(k->tables[t][v], k->tables[t - 1][v], 4);
}
