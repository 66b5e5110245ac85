// Reduction modulo a prime just below a power of two whose distance to it
// is a short signed sum of word powers (P-256, P-384). Words above the top
// are folded down as signed column sums; the carry left over is folded again
// until nothing leaves the top. Never divides. Constant-time: a fixed number
// of passes over every word, whatever the carries.
#include "ff/fp.h"

namespace {

// floor(v / 2^32) for a signed column sum (arithmetic shift, no branch).
inline int64_t CarryOf(int64_t v)
{
    return v >> 32;
}

}  // namespace

// With D = 2^(32 words) - p small, a + c 2^(32 words) = a + c D (mod p).
// For |c| below 2^32, c D is below 2^(32 words) (D has a free top word), so
// one pass leaves at most a carry or borrow of one unit, and a second pass
// cancels it without carrying again: a wrapped value lies below |c| D, a
// borrowed one above 2^(32 words) - |c| D. Both passes always run, so the
// time is the same whatever the values (a pass with nothing pending adds
// zeros).
void ifp_SparseSettle(const FpSparseModulus* m, uint32_t* a, int64_t pending)
{
    for (int pass = 0; pass < 2; pass++) {
        int64_t acc = 0;
        uint32_t t = 0;
        for (uint32_t i = 0; i < m->words; i++) {
            acc += a[i];
            if (t < m->count && m->term[t].offset == i) {
                acc += m->term[t].sign * pending;
                t++;
            }
            a[i] = (uint32_t)acc;
            acc = CarryOf(acc);
        }
        pending = acc;
    }
}

// The columns stay far inside 64 bits: each of the top words is at most
// spread over four lower columns, so sums grow by a bounded factor per word.
void ifp_SparseSizeRed(const FpSparseModulus* m, const uint32_t* a, uint32_t* r)
{
    const uint32_t w = m->words;
    int64_t col[2 * FF_MAX_WORDS];
    for (uint32_t i = 0; i < 2 * w; i++)
        col[i] = a[i];
    for (uint32_t k = 2 * w - 1; k >= w; k--) {
        int64_t v = col[k];
        for (uint32_t t = 0; t < m->count; t++)
            col[k - w + m->term[t].offset] += m->term[t].sign * v;
    }
    int64_t acc = 0;
    for (uint32_t i = 0; i < w; i++) {
        acc += col[i];
        r[i] = (uint32_t)acc;
        acc = CarryOf(acc);
    }
    ifp_SparseSettle(m, r, acc);
}
