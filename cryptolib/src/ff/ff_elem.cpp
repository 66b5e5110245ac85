// Element moves and predicates common to every field, one instance per word
// count so that each is a fixed-length loop.
#include "ff/ff.h"

int ff_Compare(uint32_t count, const uint32_t* a, const uint32_t* b)
{
    for (uint32_t i = count; i-- > 0;) {
        if (a[i] != b[i])
            return a[i] > b[i] ? 1 : -1;
    }
    return 0;
}

namespace {

template <unsigned N>
void CopyN(const uint32_t* a, uint32_t* r)
{
    if (r > a) {
        for (unsigned i = N; i-- > 0;)
            r[i] = a[i];
    } else {
        for (unsigned i = 0; i < N; i++)
            r[i] = a[i];
    }
}

template <unsigned N>
int IsZeroN(const FieldParams* field, uint32_t* a)
{
    field->ops.FinalRed(field, a);
    uint32_t any = 0;
    for (unsigned i = 0; i < N; i++)
        any |= a[i];
    return any == 0;
}

template <unsigned N>
int IsUnityN(const FieldParams* field, uint32_t* a)
{
    field->ops.FinalRed(field, a);
    uint32_t any = a[0] ^ 1u;
    for (unsigned i = 1; i < N; i++)
        any |= a[i];
    return any == 0;
}

template <unsigned N>
int IsEqualN(const FieldParams* field, const uint32_t* a, const uint32_t* b)
{
    uint32_t d[N];
    field->ops.Sub(field, a, b, d);
    return IsZeroN<N>(field, d);
}

template <unsigned N>
void SetN(uint32_t* r, uint32_t low)
{
    r[0] = low;
    for (unsigned i = 1; i < N; i++)
        r[i] = 0;
}

}  // namespace

#define FF_ELEMENT_OPS(N)                                                           \
    void ff_Copy##N(const FieldParams*, const uint32_t* a, uint32_t* r)             \
    {                                                                               \
        CopyN<N>(a, r);                                                             \
    }                                                                               \
    int ff_IsZero##N(const FieldParams* field, uint32_t* a)                         \
    {                                                                               \
        return IsZeroN<N>(field, a);                                                \
    }                                                                               \
    int ff_IsUnity##N(const FieldParams* field, uint32_t* a)                        \
    {                                                                               \
        return IsUnityN<N>(field, a);                                               \
    }                                                                               \
    int ff_IsEqual##N(const FieldParams* field, const uint32_t* a, const uint32_t* b) \
    {                                                                               \
        return IsEqualN<N>(field, a, b);                                            \
    }                                                                               \
    void ff_SetToZero##N(const FieldParams*, uint32_t* r)                           \
    {                                                                               \
        SetN<N>(r, 0);                                                              \
    }                                                                               \
    void ff_SetToUnity##N(const FieldParams*, uint32_t* r)                          \
    {                                                                               \
        SetN<N>(r, 1);                                                              \
    }

FF_ELEMENT_OPS(6)
FF_ELEMENT_OPS(8)
FF_ELEMENT_OPS(9)
FF_ELEMENT_OPS(12)

// The order fields have no square root: an honest failure instead of a
// null slot.
CryptoStatus ff_NoSqrRoot(const FieldParams*, const uint32_t*, uint32_t*,
                          const CryptoYieldContext*)
{
    return WRX57_E_DL_PARAMS_REJECTED;
}

uint32_t ff_NoTrace(const FieldParams*, uint32_t*)
{
    return FF_NO_TRACE;
}
