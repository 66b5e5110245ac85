// Points to and from octet strings in the uncompressed (0x04), compressed
// (0x02 | sign) and hybrid (0x06 | sign) forms, with every check a point
// from outside must pass before it reaches the arithmetic.
#include "eca/eca.h"
#include "ff/f2m.h"
#include "z/z.h"

namespace {

typedef uint32_t Element[ECA_SLOT_WORDS];

enum : uint8_t {
    kCompressed = 0x02,
    kUncompressed = 0x04,
    kHybrid = 0x06,
};

bool IsPrime(const EcaParams* curve)
{
    return curve->field->tag == FF_TAG_PRIME;
}

// The bit that, with x, picks y: y's lowest bit on a prime curve, the lowest
// bit of y / x on a binary curve (0 for x = 0). Both canonical.
CryptoStatus SignBit(const EcaParams* curve, const uint32_t* x, const uint32_t* y, uint32_t* bit)
{
    const FieldParams* f = curve->field;
    const FieldOps& op = f->ops;
    Element t, u;
    if (IsPrime(curve)) {
        op.Copy(f, y, t);
        op.FinalRed(f, t);
        *bit = t[0] & 1u;
        return WRX57_OK;
    }
    op.Copy(f, x, t);
    if (op.IsZero(f, t)) {
        *bit = 0;
        return WRX57_OK;
    }
    const CryptoStatus status = op.Inv(f, t, u);
    if (status != WRX57_OK)
        return status;
    op.Mul(f, u, y, u);
    op.FinalRed(f, u);
    *bit = u[0] & 1u;
    return WRX57_OK;
}

// The point's coordinates when the encoding passes every check; prime curves.
CryptoStatus CheckPrime(const EcaParams* curve, uint8_t kind, uint32_t sign, const uint32_t* x,
                        uint32_t* y)
{
    const FieldParams* f = curve->field;
    const FieldOps& op = f->ops;
    if (ff_Compare(f->words, x, f->modulus) >= 0)
        return WRX57_E_VALUE;
    if (kind != kCompressed && ff_Compare(f->words, y, f->modulus) >= 0)
        return WRX57_E_VALUE;
    if (curve->cofactor[0] != 1)
        return WRX57_E_DL_PARAMS_REJECTED;
    // r = (x^2 + a) x + b.
    Element r, t;
    op.Sqr(f, x, r);
    op.Add(f, r, curve->a, r);
    op.Mul(f, r, x, r);
    op.Add(f, r, curve->b, r);
    if (kind == kCompressed) {
        if (op.SqrRoot(f, r, t, curve->yield) != WRX57_OK)
            return WRX57_E_VALUE;
        op.FinalRed(f, t);
        if ((t[0] & 1u) != sign) {
            op.Neg(f, t, t);
            op.FinalRed(f, t);
        }
        op.Copy(f, t, y);
    }
    op.Sqr(f, y, t);
    if (!op.IsEqual(f, t, r))
        return WRX57_E_VALUE;
    return WRX57_OK;
}

// Binary curves: unused top bits, the subgroup conditions by cofactor, the
// root of the compressed form and the curve equation.
CryptoStatus CheckBinary(const EcaParams* curve, uint8_t kind, uint32_t sign, const uint32_t* x,
                         uint32_t* y)
{
    const FieldParams* f = curve->field;
    const FieldOps& op = f->ops;
    const uint32_t topBits = f->bits % 32;
    if (topBits != 0) {
        const uint32_t unused = ~((1u << topBits) - 1);
        if ((x[f->words - 1] & unused) != 0)
            return WRX57_E_VALUE;
        if (kind != kCompressed && (y[f->words - 1] & unused) != 0)
            return WRX57_E_VALUE;
    }
    Element s, t, u;
    op.Copy(f, x, t);
    const uint32_t trace = op.Trace(f, t);
    if (curve->cofactor[0] == 2) {
        if (trace != 1)
            return WRX57_E_VALUE;
    } else if (curve->cofactor[0] == 4) {
        // Halving x twice must be possible: trace(x) = 0, and the trace of x
        // times the half-trace of 1 / x^2 must vanish too.
        if (trace != 0)
            return WRX57_E_VALUE;
        op.Copy(f, x, t);
        if (op.IsZero(f, t))
            return WRX57_E_VALUE;
        op.Sqr(f, x, s);
        if (op.Inv(f, s, s) != WRX57_OK)
            return WRX57_E_VALUE;
        f2m_HalfTraceGen(f, s, t, u, curve->yield);
        op.Mul(f, t, x, s);
        if (op.Trace(f, s) != 0)
            return WRX57_E_VALUE;
    } else {
        return WRX57_E_DL_PARAMS_REJECTED;
    }
    // beta = x + a + b / x^2.
    Element beta, x2;
    op.Sqr(f, x, x2);
    if (op.Inv(f, x2, t) != WRX57_OK)
        return WRX57_E_VALUE;
    op.Mul(f, t, curve->b, beta);
    op.Add(f, beta, x, beta);
    op.Add(f, beta, curve->a, beta);
    if (kind == kCompressed) {
        // y = x z with z^2 + z = beta; the two roots differ in bit 0.
        if (op.SqrRoot(f, beta, t, curve->yield) != WRX57_OK)
            return WRX57_E_VALUE;
        op.FinalRed(f, t);
        if ((t[0] & 1u) != sign)
            t[0] ^= 1u;
        op.Mul(f, x, t, y);
        op.FinalRed(f, y);
    }
    // y^2 + x y = x^3 + a x^2 + b = beta x^2.
    op.Sqr(f, y, t);
    op.Mul(f, x, y, u);
    op.Add(f, t, u, t);
    op.Mul(f, beta, x2, u);
    if (!op.IsEqual(f, t, u))
        return WRX57_E_VALUE;
    return WRX57_OK;
}

}  // namespace

uint32_t eca_fieldOctets(const EcaParams* curve)
{
    return (curve->field->bits + 7) / 8;
}

CryptoStatus eca_point2Octet(const EcaParams* curve, const EcaPoint* point, uint32_t form,
                             uint32_t length, uint8_t* buffer, CryptoGlobalContext*)
{
    if (buffer == nullptr)
        return WRX57_E_NULL_POINT_OUTPUT;
    const FieldParams* f = curve->field;
    const uint32_t L = eca_fieldOctets(curve);
    const uint32_t need = form == ECA_FORM_COMPRESSED ? L + 1 : 2 * L + 1;
    if (need > length)
        return WRX57_E_LENGTH_NOT_IN_SET;
    for (uint32_t i = 0; i < need; i++)
        buffer[i] = 0;
    // The point at infinity has no encoding in these forms; whatever would
    // be written, the decoder refuses.
    if (curve->isInfinity(curve, point))
        return WRX57_E_VALUE;
    Element x, y;
    f->ops.Copy(f, point->x, x);
    f->ops.Copy(f, point->y, y);
    uint32_t sign = 0;
    if (form == ECA_FORM_COMPRESSED || form == ECA_FORM_HYBRID) {
        const CryptoStatus status = SignBit(curve, x, y, &sign);
        if (status != WRX57_OK)
            return status;
        buffer[0] = static_cast<uint8_t>((form == ECA_FORM_COMPRESSED ? kCompressed : kHybrid) |
                                         sign);
    } else {
        buffer[0] = kUncompressed;
    }
    uint32_t written = L;
    if (f->ops.ConvertToOS(f, x, 1, &written, buffer + 1) != WRX57_OK || written != L)
        return WRX57_S_POINT_ENCODING_MISMATCH;
    if (form != ECA_FORM_COMPRESSED) {
        written = L;
        if (f->ops.ConvertToOS(f, y, 1, &written, buffer + 1 + L) != WRX57_OK || written != L)
            return WRX57_S_POINT_ENCODING_MISMATCH;
    }
    return WRX57_OK;
}

// Decodes into locals and writes the caller's point only on success. An
// encoding must have exactly its form's length, and a hybrid one a sign bit
// that matches y.
CryptoStatus eca_octet2Point(const EcaParams* curve, uint32_t length, const uint8_t* octets,
                             EcaPoint* point, CryptoGlobalContext* ctx)
{
    const FieldParams* f = curve->field;
    if (octets == nullptr || length == 0)
        return WRX57_E_LENGTH_NOT_IN_SET;
    const uint8_t first = octets[0];
    uint8_t kind;
    if (first == 0x02 || first == 0x03)
        kind = kCompressed;
    else if (first == 0x04)
        kind = kUncompressed;
    else if (first == 0x06 || first == 0x07)
        kind = kHybrid;
    else
        return WRX57_E_VALUE;
    const uint32_t sign = first & 1u;
    const uint32_t L = eca_fieldOctets(curve);
    const uint32_t need = kind == kCompressed ? L + 1 : 2 * L + 1;
    if (length != need)
        return WRX57_E_LENGTH_NOT_IN_SET;
    Element x = {0}, y = {0};
    CryptoStatus status = octet2wxword(L, octets + 1, f->words, x);
    if (status == WRX57_OK && kind != kCompressed)
        status = octet2wxword(L, octets + 1 + L, f->words, y);
    if (status != WRX57_OK)
        return status;
    status = IsPrime(curve) ? CheckPrime(curve, kind, sign, x, y)
                            : CheckBinary(curve, kind, sign, x, y);
    if (status != WRX57_OK)
        return status;
    if (kind == kHybrid) {
        uint32_t bit = 0;
        status = SignBit(curve, x, y, &bit);
        if (status != WRX57_OK)
            return status;
        if (bit != sign)
            return WRX57_E_VALUE;
    }
    eca_pointDropTable(curve, point, ctx);
    f->ops.Copy(f, x, point->x);
    f->ops.Copy(f, y, point->y);
    return WRX57_OK;
}
