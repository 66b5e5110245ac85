// The RC2 key expansion and block functions (RFC 2268).
#include "arc/arc.h"

#include "common/ct.h"

namespace {

// arc2_PiTable[index], read by scanning the whole table so the index (key
// material) leaves no trace in the cache.
uint8_t PiRead(uint32_t index)
{
    uint32_t r = 0;
    for (uint32_t i = 0; i < 256; i++)
        r |= arc2_PiTable[i] & ct_mask(ct_eq(i, index));
    return static_cast<uint8_t>(r);
}

// expanded[index & 63], likewise.
uint16_t KeyRead(const uint16_t expanded[64], uint32_t index)
{
    index &= 63;
    uint32_t r = 0;
    for (uint32_t i = 0; i < 64; i++)
        r |= expanded[i] & ct_mask(ct_eq(i, index));
    return static_cast<uint16_t>(r);
}

uint16_t Rol(uint16_t x, unsigned s) { return static_cast<uint16_t>((x << s) | (x >> (16 - s))); }
uint16_t Ror(uint16_t x, unsigned s) { return static_cast<uint16_t>((x >> s) | (x << (16 - s))); }

const unsigned kShift[4] = {1, 2, 3, 5};

void MixRound(const uint16_t* k, uint16_t* r, unsigned& j)
{
    for (unsigned i = 0; i < 4; i++) {
        const uint16_t a = r[(i + 3) & 3], b = r[(i + 2) & 3], c = r[(i + 1) & 3];
        r[i] = static_cast<uint16_t>(r[i] + k[j++] + (a & b) + (~a & c));
        r[i] = Rol(r[i], kShift[i]);
    }
}

void MashRound(const uint16_t* k, uint16_t* r)
{
    for (unsigned i = 0; i < 4; i++)
        r[i] = static_cast<uint16_t>(r[i] + KeyRead(k, r[(i + 3) & 3]));
}

void RMixRound(const uint16_t* k, uint16_t* r, unsigned& j)
{
    for (unsigned n = 4; n-- > 0;) {
        const uint16_t a = r[(n + 3) & 3], b = r[(n + 2) & 3], c = r[(n + 1) & 3];
        r[n] = Ror(r[n], kShift[n]);
        r[n] = static_cast<uint16_t>(r[n] - k[j--] - (a & b) - (~a & c));
    }
}

void RMashRound(const uint16_t* k, uint16_t* r)
{
    for (unsigned n = 4; n-- > 0;)
        r[n] = static_cast<uint16_t>(r[n] - KeyRead(k, r[(n + 3) & 3]));
}

}  // namespace

void ihusw_ARC2ExpandKey(const uint8_t* keyBytes, uint32_t keyLen, uint32_t effectiveBits,
                         uint16_t expanded[64])
{
    uint8_t l[128];
    for (uint32_t i = 0; i < keyLen; i++)
        l[i] = keyBytes[i];
    for (uint32_t i = keyLen; i < 128; i++)
        l[i] = PiRead(static_cast<uint8_t>(l[i - 1] + l[i - keyLen]));
    // Reduce the search space to the effective key length: the last T8 bytes
    // keep only T1 bits' worth of freedom.
    const uint32_t t8 = (effectiveBits + 7) / 8;
    const uint32_t tm = 255u >> (8 * t8 - effectiveBits);
    l[128 - t8] = PiRead(l[128 - t8] & tm);
    for (uint32_t i = 128 - t8; i-- > 0;)
        l[i] = PiRead(l[i + 1] ^ l[i + t8]);
    for (uint32_t i = 0; i < 64; i++)
        expanded[i] = static_cast<uint16_t>(l[2 * i] | (l[2 * i + 1] << 8));
    volatile uint8_t* wipe = l;
    for (uint32_t i = 0; i < 128; i++)
        wipe[i] = 0;
}

void ARC2CoreEncrypt(const uint16_t expanded[64], uint16_t block[4])
{
    unsigned j = 0;
    for (int n = 0; n < 5; n++)
        MixRound(expanded, block, j);
    MashRound(expanded, block);
    for (int n = 0; n < 6; n++)
        MixRound(expanded, block, j);
    MashRound(expanded, block);
    for (int n = 0; n < 5; n++)
        MixRound(expanded, block, j);
}

void ARC2CoreDecrypt(const uint16_t expanded[64], uint16_t block[4])
{
    unsigned j = 63;
    for (int n = 0; n < 5; n++)
        RMixRound(expanded, block, j);
    RMashRound(expanded, block);
    for (int n = 0; n < 6; n++)
        RMixRound(expanded, block, j);
    RMashRound(expanded, block);
    for (int n = 0; n < 5; n++)
        RMixRound(expanded, block, j);
}
