// Power-up known-answer test of the FIPS-140 generator. The expected bytes
// come from a separate implementation of FIPS 186-2 appendix 3.1: the key is
// the seed's first 20 bytes, the first block is discarded, then two blocks.
#include "rng/rng.h"

#include <wrx57/wrx57_status.h>

#include "common/ct.h"

namespace {

const uint8_t kSeed[41] = {'F', 'I', 'P', 'S', ' ', '1', '8', '6', '-', '2', ' ', 'g', 'e', 'n',
                           'e', 'r', 'a', 'l', '-', 'p', 'u', 'r', 'p', 'o', 's', 'e', ' ', 'g',
                           'e', 'n', 'e', 'r', 'a', 't', 'o', 'r', ' ', 't', 'e', 's', 't'};

const uint8_t kExpected[40] = {
    0xce, 0x98, 0x23, 0x87, 0xd9, 0x5b, 0xa0, 0x95, 0x6c, 0xee, 0xb0, 0x35, 0xfe, 0x27,
    0xa7, 0x08, 0x7d, 0x82, 0x2a, 0xd3, 0x34, 0xc8, 0x93, 0x4a, 0x1e, 0x40, 0x52, 0x43,
    0x06, 0x70, 0xc9, 0x3c, 0xb5, 0x38, 0x2a, 0x05, 0xa9, 0x04, 0xa9, 0xbe,
};

}  // namespace

CryptoStatus wx_FIPS140ANSIRNGKAT(CryptoGlobalContext* ctx)
{
    CustomRng rng = nullptr;
    CryptoStatus status = husw_FIPS140ANSIRngCreate(sizeof kSeed, kSeed, nullptr, nullptr, 0, &rng, ctx);
    if (status != WRX57_OK)
        return status;
    uint8_t out[sizeof kExpected];
    status = hu_RngGetBytes(rng, sizeof out, out, ctx);
    if (status == WRX57_OK && !ct_memeq(out, kExpected, sizeof out))
        status = WRX57_E_SELF_TEST;
    const CryptoStatus destroyed = husw_FIPS140ANSIRngDestroy(&rng, ctx);
    return status != WRX57_OK ? status : destroyed;
}
