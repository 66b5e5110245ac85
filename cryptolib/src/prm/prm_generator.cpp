// A generator of the order-q subgroup modulo p.
#include "prm/prm.h"
#include "zmod/zmod.h"

namespace {

const uint32_t kBases = 999;

}  // namespace

CryptoStatus prmGeneratorFind(uint32_t primeBits, const uint32_t* p, uint32_t subprimeBits,
                              const uint32_t* q, uint32_t* g, const CryptoYieldContext* yield,
                              CryptoGlobalContext* ctx)
{
    if (subprimeBits >= primeBits || primeBits > PRM_MAX_BITS)
        return WRX57_E_LENGTH_NOT_IN_SET;
    const uint32_t pw = (primeBits + 31) / 32, qw = (subprimeBits + 31) / 32;
    ZmodParams* zp = nullptr;
    CryptoStatus status = zmod_paramsCreateOdd(primeBits, p, &zp, ctx);
    if (status != WRX57_OK)
        return status;
    const uint32_t kk = zmod_words(zp);
    // p - 1, the cofactor e = (p - 1) / q, and h^e.
    uint32_t* work = z_allocWords(2 * pw + kk, ctx);
    if (!work) {
        zmod_paramsDestroy(&zp, ctx);
        return WRX57_E_OUT_OF_MEMORY;
    }
    uint32_t* pm1 = work;
    uint32_t* e = pm1 + pw;
    uint32_t* power = e + pw;
    z_copy(pw, p, pm1);
    z_dec(pw, pm1);
    status = z_divide(pw, pm1, qw, q, pw, e, yield, ctx);
    bool found = false;
    for (uint32_t i = 0; i < kBases && status == WRX57_OK && !found; ++i) {
        status = zmod_expoMont(zp, 1, &prm_SmallPrimesTable.prime[i], pw, e, power, yield, ctx);
        found = status == WRX57_OK && !z_isUnity(kk, power);
    }
    if (found)
        z_copy(pw, power, g);
    else if (status == WRX57_OK)
        status = WRX57_E_SEARCH_EXHAUSTED;
    z_freeWords(work, 2 * pw + kk, ctx);
    zmod_paramsDestroy(&zp, ctx);
    return status;
}
