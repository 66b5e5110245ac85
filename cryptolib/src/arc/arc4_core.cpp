// The RC4 key schedule and key-stream generator.
#include "arc/arc.h"

void arc4_coreSetKey(ihusw_Arc4Context* state, const uint8_t* keyBytes, uint32_t keyLen)
{
    uint8_t* s = state->s;
    for (uint32_t i = 0; i < 256; i++)
        s[i] = static_cast<uint8_t>(i);
    uint32_t j = 0;
    uint32_t k = 0;
    for (uint32_t i = 0; i < 256; i++) {
        j = (j + s[i] + keyBytes[k]) & 0xFF;
        if (++k == keyLen)
            k = 0;
        const uint8_t t = s[i];
        s[i] = s[j];
        s[j] = t;
    }
    state->i = 0;
    state->j = 0;
}

void arc4_coreCrypto(ihusw_Arc4Context* state, uint32_t length, const uint8_t* input, uint8_t* output)
{
    uint8_t* s = state->s;
    uint32_t i = state->i;
    uint32_t j = state->j;
    for (uint32_t n = 0; n < length; n++) {
        i = (i + 1) & 0xFF;
        const uint8_t si = s[i];
        j = (j + si) & 0xFF;
        const uint8_t sj = s[j];
        s[i] = sj;
        s[j] = si;
        output[n] = static_cast<uint8_t>(input[n] ^ s[(si + sj) & 0xFF]);
    }
    state->i = i;
    state->j = j;
}
