// Constant-time helpers on 32-bit words, for every place where a secret
// steers a choice or an index. A `ctl` argument is 0 or 1; no branch and no
// memory address depends on the values of the arguments.
#ifndef WRX57_COMMON_CT_H
#define WRX57_COMMON_CT_H

#include <stddef.h>
#include <stdint.h>

// The constant-time check runs the library under valgrind's memcheck with
// the secrets marked undefined; where the header is at hand, a value that
// an operation publishes anyway is marked defined again at the one point
// where it becomes public. Elsewhere (and outside valgrind) that costs
// nothing.
#if defined(__has_include)
#if __has_include(<valgrind/memcheck.h>)
#include <valgrind/memcheck.h>
#define WRX57_CT_MEMCHECK 1
#endif
#endif

// 1 - ctl.
inline uint32_t ct_not(uint32_t ctl) { return ctl ^ 1u; }

// 0 when ctl is 0, all ones when ctl is 1.
inline uint32_t ct_mask(uint32_t ctl) { return 0u - ctl; }

// x when ctl is 1, y when ctl is 0.
inline uint32_t ct_mux(uint32_t ctl, uint32_t x, uint32_t y) { return y ^ (ct_mask(ctl) & (x ^ y)); }

// 1 when x != 0.
inline uint32_t ct_neq0(uint32_t x) { return (x | (0u - x)) >> 31; }
inline uint32_t ct_eq0(uint32_t x) { return ct_not(ct_neq0(x)); }
inline uint32_t ct_eq(uint32_t x, uint32_t y) { return ct_eq0(x ^ y); }
inline uint32_t ct_neq(uint32_t x, uint32_t y) { return ct_neq0(x ^ y); }

// Unsigned comparisons: the borrow of a double-width subtraction.
inline uint32_t ct_gt(uint32_t x, uint32_t y) { return static_cast<uint32_t>((static_cast<uint64_t>(y) - x) >> 63); }
inline uint32_t ct_lt(uint32_t x, uint32_t y) { return ct_gt(y, x); }
inline uint32_t ct_ge(uint32_t x, uint32_t y) { return ct_not(ct_gt(y, x)); }
inline uint32_t ct_le(uint32_t x, uint32_t y) { return ct_not(ct_gt(x, y)); }

// table[index] for index < count, 0 otherwise; reads every entry.
inline uint32_t ct_table_read(const uint32_t* table, size_t count, uint32_t index)
{
    uint32_t r = 0;
    for (size_t i = 0; i < count; i++)
        r |= table[i] & ct_mask(ct_eq(static_cast<uint32_t>(i), index));
    return r;
}

// The first `words` words of entry `index` of a table of `count` entries
// `stride` words apart, into out (which is not in the table); zeros when
// index >= count. Reads every word of every entry.
inline void ct_table_read_words(const uint32_t* table, size_t count, size_t stride, size_t words,
                                uint32_t index, uint32_t* out)
{
    for (size_t i = 0; i < words; i++)
        out[i] = 0;
    for (size_t e = 0; e < count; e++) {
        const uint32_t mask = ct_mask(ct_eq(static_cast<uint32_t>(e), index));
        const uint32_t* entry = table + e * stride;
        for (size_t i = 0; i < words; i++)
            out[i] |= entry[i] & mask;
    }
}

// 1 when the n bytes are equal; looks at every byte.
inline uint32_t ct_memeq(const void* a, const void* b, size_t n)
{
    const unsigned char* x = static_cast<const unsigned char*>(a);
    const unsigned char* y = static_cast<const unsigned char*>(b);
    uint32_t diff = 0;
    for (size_t i = 0; i < n; i++)
        diff |= static_cast<uint32_t>(x[i] ^ y[i]);
    return ct_eq0(diff);
}

// Copies n bytes from src to dst when ctl is 1; touches dst either way.
inline void ct_cond_copy(uint32_t ctl, void* dst, const void* src, size_t n)
{
    unsigned char* d = static_cast<unsigned char*>(dst);
    const unsigned char* s = static_cast<const unsigned char*>(src);
    const unsigned char m = static_cast<unsigned char>(ct_mask(ctl));
    for (size_t i = 0; i < n; i++)
        d[i] = static_cast<unsigned char>(d[i] ^ (m & (d[i] ^ s[i])));
}

// Swaps the n words of a and b when ctl is 1.
inline void ct_cond_swap(uint32_t ctl, uint32_t* a, uint32_t* b, size_t n)
{
    const uint32_t m = ct_mask(ctl);
    for (size_t i = 0; i < n; i++) {
        const uint32_t t = m & (a[i] ^ b[i]);
        a[i] ^= t;
        b[i] ^= t;
    }
}

// Copies n words from src to dst when ctl is 1; touches dst either way.
inline void ct_cond_copy_words(uint32_t ctl, uint32_t* dst, const uint32_t* src, size_t n)
{
    const uint32_t m = ct_mask(ctl);
    for (size_t i = 0; i < n; i++)
        dst[i] ^= m & (dst[i] ^ src[i]);
}

// 1 when the n words are all zero; looks at every word.
inline uint32_t ct_words_zero(const uint32_t* a, size_t n)
{
    uint32_t any = 0;
    for (size_t i = 0; i < n; i++)
        any |= a[i];
    return ct_eq0(any);
}

// The one marked point where a value derived from secrets becomes public:
// only for what the operation hands out anyway (a status it returns, a
// signature it writes) or what is independent of the secret (a product
// blinded by a fresh random factor). Declassifying anything else is a leak.
inline void ct_declassify(const void* p, size_t n)
{
#ifdef WRX57_CT_MEMCHECK
    VALGRIND_MAKE_MEM_DEFINED(p, n);
#else
    (void)p;
    (void)n;
#endif
}

inline uint32_t ct_declassify_word(uint32_t x)
{
    ct_declassify(&x, sizeof x);
    return x;
}

#endif
