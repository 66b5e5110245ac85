// Working-form arithmetic and helpers shared by the exponentiation methods.
#include "zmod/zmod_arith.h"

ZmodArith::ZmodArith(const ZmodParams* p, uint32_t* scratch, CryptoGlobalContext* ctx)
    : p_(p), unity_(scratch), products_(scratch + zmod_words(p)), ctx_(ctx)
{
    z_setToUnity(zmod_words(p), unity_);
}

uint32_t ZmodArith::ScratchWords(const ZmodParams* p)
{
    return zmod_words(p) + zmod_montScratchWords(p);
}

CryptoStatus ZmodArith::Mul(const uint32_t* a, const uint32_t* b, uint32_t* r)
{
    if (p_->mPrime)
        return zmod_sw_multiplyMont(p_, a, b, r, products_, ctx_);
    return zmod_multiply(p_, a, b, r, products_, ctx_);
}

CryptoStatus ZmodArith::Sqr(const uint32_t* a, uint32_t* r)
{
    if (p_->mPrime)
        return zmod_squareMont(p_, a, r, products_, ctx_);
    return zmod_square(p_, a, r, products_, ctx_);
}

CryptoStatus ZmodArith::ToWork(const uint32_t* x, uint32_t* r)
{
    if (p_->mPrime)
        return zmod_sw_multiplyMont(p_, x, p_->rSquared, r, products_, ctx_);
    z_copy(zmod_words(p_), x, r);
    return WRX57_OK;
}

CryptoStatus ZmodArith::FromWork(const uint32_t* x, uint32_t* r)
{
    if (p_->mPrime)
        return zmod_sw_multiplyMont(p_, x, unity_, r, products_, ctx_);
    z_copy(zmod_words(p_), x, r);
    return WRX57_OK;
}

CryptoStatus ZmodArith::One(uint32_t* r)
{
    return ToWork(unity_, r);
}

namespace {

uint32_t ValueWords(const ZmodParams* p, uint32_t len)
{
    return len > zmod_words(p) ? len : zmod_words(p);
}

}  // namespace

uint32_t zmod_reduceTmpWords(const ZmodParams* p, uint32_t len)
{
    return ValueWords(p, len) + (p->mPrime ? zmod_ctReduceWords(p) : 0);
}

void zmod_reduceInto(const ZmodParams* p, uint32_t len, const uint32_t* x, uint32_t* out,
                     uint32_t* tmp, CryptoGlobalContext* ctx)
{
    uint32_t words = ValueWords(p, len);
    z_setToZero(words, tmp);
    z_copy(len, x, tmp);
    if (p->mPrime)
        zmod_ctReduce(p, words, tmp, tmp + words);
    else
        zmod_sw_reduce(p, words, tmp, nullptr, ctx);
    z_copy(zmod_words(p), tmp, out);
}
