// Squaring in a binary field: the square of a polynomial spreads its bits
// apart (bit i becomes bit 2i). Constant-time.
#include "ff/f2m.h"

namespace {

// The low 16 bits of x spread to the even bits of a word, by shifts and
// masks: no table, so nothing about the operand reaches the cache.
inline uint32_t SpreadHalf(uint32_t x)
{
    x &= 0xFFFF;
    x = (x | (x << 8)) & 0x00FF00FFu;
    x = (x | (x << 4)) & 0x0F0F0F0Fu;
    x = (x | (x << 2)) & 0x33333333u;
    x = (x | (x << 1)) & 0x55555555u;
    return x;
}

// All 32 bits of x at once, where 64-bit words are native.
inline uint64_t SpreadWord(uint32_t x)
{
    uint64_t v = x;
    v = (v | (v << 16)) & 0x0000FFFF0000FFFFull;
    v = (v | (v << 8)) & 0x00FF00FF00FF00FFull;
    v = (v | (v << 4)) & 0x0F0F0F0F0F0F0F0Full;
    v = (v | (v << 2)) & 0x3333333333333333ull;
    v = (v | (v << 1)) & 0x5555555555555555ull;
    return v;
}

}  // namespace

void f2m_SqrGen(const FieldParams* field, const uint32_t* a, uint32_t* r)
{
    uint32_t spread[2 * FF_MAX_WORDS];
    for (uint32_t i = 0; i < field->words; i++) {
        if (sizeof(void*) >= 8) {
            const uint64_t v = SpreadWord(a[i]);
            spread[2 * i] = static_cast<uint32_t>(v);
            spread[2 * i + 1] = static_cast<uint32_t>(v >> 32);
        } else {
            spread[2 * i] = SpreadHalf(a[i]);
            spread[2 * i + 1] = SpreadHalf(a[i] >> 16);
        }
    }
    field->ops.SizeRed(field, spread, r);
}
