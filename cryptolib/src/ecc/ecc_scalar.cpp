// Numbers modulo the group order n as the schemes need them: random
// scalars, digests cut to the order's length, and fixed-length octets out.
#include <wrx57/wrx57_status.h>

#include "common/ct.h"
#include "ecc/ecc.h"
#include "rng/rng.h"
#include "z/z.h"

namespace {

// A generator that keeps answering zero is broken; give up after this many
// draws instead of looping for ever.
const uint32_t kScalarTries = 16;

void Clear(uint32_t* words, uint32_t count)
{
    volatile uint32_t* p = words;
    for (uint32_t i = 0; i < count; i++)
        p[i] = 0;
}

}  // namespace

void iecc_WordsToOctets(uint32_t words, const uint32_t* a, uint32_t length, uint8_t* out)
{
    for (uint32_t i = 0; i < length; i++) {
        const uint32_t position = length - 1 - i;
        out[i] = position / 4 < words ? static_cast<uint8_t>(a[position / 4] >> (8 * (position % 4)))
                                      : 0;
    }
}

void iecc_ReduceToOrder(const FieldParams* order, uint32_t words, const uint32_t* a, uint32_t* r)
{
    uint32_t wide[2 * FF_MAX_WORDS] = {0};
    for (uint32_t i = 0; i < words && i < 2 * order->words; i++)
        wide[i] = a[i];
    order->ops.SizeRed(order, wide, r);
    order->ops.FinalRed(order, r);
    Clear(wide, 2 * FF_MAX_WORDS);
}

void iecc_XToOrder(const EccParams* params, const uint32_t* x, uint32_t* r)
{
    const FieldParams* field = params->curve->field;
    uint32_t t[ECA_SLOT_WORDS];
    field->ops.Copy(field, x, t);
    field->ops.FinalRed(field, t);
    iecc_ReduceToOrder(params->curve->order, field->words, t, r);
}

// Twice the order's length is drawn, so the reduction leaves no bias worth
// the name.
CryptoStatus iecc_RandomScalar(const EccParams* params, CustomRng rng, uint32_t* scalar,
                               CryptoGlobalContext* ctx)
{
    if (rng == nullptr)
        return WRX57_E_NO_RNG;
    const FieldParams* order = params->curve->order;
    const uint32_t W = order->words;
    uint8_t bytes[8 * FF_MAX_WORDS];
    uint32_t wide[2 * FF_MAX_WORDS];
    CryptoStatus status = WRX57_E_KEY_OBJECT;
    for (uint32_t tries = 0; tries < kScalarTries; tries++) {
        const CryptoStatus drawn = hu_RngGetBytes(rng, 8 * W, bytes, ctx);
        if (drawn != WRX57_OK) {
            status = drawn;
            break;
        }
        octet2wxword(8 * W, bytes, 2 * W, wide);
        iecc_ReduceToOrder(order, 2 * W, wide, scalar);
        // Only a zero draw (a broken generator) is told apart, by the retry.
        if (ct_declassify_word(ct_words_zero(scalar, W)) == 0) {
            status = WRX57_OK;
            break;
        }
    }
    volatile uint8_t* b = bytes;
    for (uint32_t i = 0; i < sizeof(bytes); i++)
        b[i] = 0;
    Clear(wide, 2 * FF_MAX_WORDS);
    return status;
}

void iecc_DigestToOrder(const FieldParams* order, uint32_t digestLen, const uint8_t* digest,
                        uint32_t* e)
{
    // Only the leading order-length octets can matter.
    const uint32_t need = (order->bits + 7) / 8;
    uint8_t octets[4 * FF_MAX_WORDS];
    uint32_t length = digestLen < need ? digestLen : need;
    for (uint32_t i = 0; i < length; i++)
        octets[i] = digest[i];
    osLSTruncate(order->bits, &length, octets);
    for (uint32_t i = 0; i < order->words; i++)
        e[i] = 0;
    octet2wxword(length, octets, order->words, e);
    order->ops.FinalRed(order, e);
}

void iecc_WriteOrderElement(const FieldParams* order, const uint32_t* a, uint32_t length,
                            uint8_t* out)
{
    uint32_t t[FF_MAX_WORDS];
    order->ops.Copy(order, a, t);
    order->ops.FinalRed(order, t);
    iecc_WordsToOctets(order->words, t, length, out);
    Clear(t, FF_MAX_WORDS);
}

void iecc_WriteX(const EccParams* params, const uint32_t* x, uint8_t* out)
{
    const FieldParams* field = params->curve->field;
    uint32_t t[ECA_SLOT_WORDS];
    field->ops.Copy(field, x, t);
    field->ops.FinalRed(field, t);
    iecc_WordsToOctets(field->words, t, iecc_FieldOctets(params), out);
    Clear(t, ECA_SLOT_WORDS);
}
