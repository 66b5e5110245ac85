// Key checks: the weak and semi-weak patterns and odd parity. The parity bit
// of each byte takes no part in the cipher, so the patterns are matched with
// it cleared.
#include "des/des.h"

namespace {

inline uint32_t Repeat16(uint16_t v)
{
    return (static_cast<uint32_t>(v) << 16) | v;
}

}  // namespace

bool des_IsWeakKey(const uint8_t key[8])
{
    uint32_t halves[2] = {0, 0};
    for (int i = 0; i < 8; i++)
        halves[i / 4] = (halves[i / 4] << 8) | (key[i] & 0xFEu);
    if (halves[0] == halves[1]) {
        for (uint16_t quarter : knownWeakDESQuarterKeys)
            if (halves[0] == Repeat16(quarter))
                return true;
        return false;
    }
    for (const auto& pair : knownWeakDESFullKeyHalves)
        if (halves[0] == Repeat16(pair[0]) && halves[1] == Repeat16(pair[1]))
            return true;
    return false;
}

bool des_HasOddParity(const uint8_t key[8])
{
    for (int i = 0; i < 8; i++)
        if (des_OddParity[key[i]] != key[i])
            return false;
    return true;
}

void des_SetOddParity(uint8_t key[8])
{
    for (int i = 0; i < 8; i++)
        key[i] = des_OddParity[key[i]];
}
