// Elements to octet strings, and the truncation of a digest to the bit
// length of a group order.
#include "ff/ff.h"
#include "z/z.h"

CryptoStatus ff_ConvertToOS(const FieldParams* field, uint32_t* a, uint32_t pad,
                            uint32_t* length, uint8_t* octets)
{
    if (a == nullptr)
        return WRX57_E_NULL_POINTER;
    if (length == nullptr)
        return WRX57_E_NULL_SHARED_SECRET;  // 0xE122: the null-output code
    if (octets == nullptr) {
        *length = 4 * field->words;
        return WRX57_OK;
    }
    if (*length < (field->bits + 7) / 8)
        return WRX57_E_OCTETS_TOO_LONG;
    field->ops.FinalRed(field, a);
    *length = wxword2octet(pad, field->words, a, *length, octets);
    return WRX57_OK;
}

void osLSTruncate(uint32_t bits, uint32_t* length, uint8_t* octets)
{
    if (length == nullptr || (octets == nullptr && *length != 0))
        return;
    const uint32_t need = (bits + 7) / 8;
    if (need > *length)
        return;
    for (uint32_t i = need; i < *length; i++)
        octets[i] = 0;
    const uint32_t shift = (8 - bits % 8) % 8;
    if (shift != 0) {
        for (uint32_t i = need; i-- > 0;)
            octets[i] = (uint8_t)((octets[i] >> shift) | (i > 0 ? octets[i - 1] << (8 - shift) : 0));
    }
    *length = need;
}
