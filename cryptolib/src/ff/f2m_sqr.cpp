// Squaring in a binary field: the square of a polynomial spreads its bits
// apart (bit i becomes bit 2i), read from a table of spread octets.
// The table index is an octet of the operand, so this is not constant-time
// against cache-timing observers.
#include "ff/f2m.h"

namespace {

struct SpreadTable {
    uint16_t entry[256];
};

constexpr SpreadTable MakeSpreadTable()
{
    SpreadTable t = {};
    for (unsigned v = 0; v < 256; v++) {
        unsigned spread = 0;
        for (unsigned j = 0; j < 8; j++)
            spread |= ((v >> j) & 1u) << (2 * j);
        t.entry[v] = (uint16_t)spread;
    }
    return t;
}

constexpr SpreadTable kSpread = MakeSpreadTable();

inline uint32_t SpreadHalf(uint32_t half)
{
    return (uint32_t)kSpread.entry[half & 0xFF] | ((uint32_t)kSpread.entry[(half >> 8) & 0xFF] << 16);
}

}  // namespace

void f2m_SqrGen(const FieldParams* field, const uint32_t* a, uint32_t* r)
{
    uint32_t spread[2 * FF_MAX_WORDS];
    for (uint32_t i = 0; i < field->words; i++) {
        spread[2 * i] = SpreadHalf(a[i]);
        spread[2 * i + 1] = SpreadHalf(a[i] >> 16);
    }
    field->ops.SizeRed(field, spread, r);
}
