/*
 * Builds discrete-log parameter objects for ten fixed groups by handing stored primes and
 * generators to the library's creators. Each group is one constant Group record, and the macros at
 * the end stamp out three exported functions per record, one for each library parameter form. All
 * of them go through Create, which checks the out handle and lays out the library's long argument
 * list. Nothing here is modified at run time, so the functions can be called in any order.
 */
#include "DomainParameterSets.h"

#include <wrx57/wrx57_idlc.h>
#include <wrx57/wrx57_status.h>

#include "DomainParameterValues.h"

namespace {

const uint8_t kGeneratorTwo[1] = {2};

struct Group {
    // In every record below this is eight times primeLen, for example 768 bits and 96 bytes; keep
    // the two in step.
    uint32_t primeBits;
    uint32_t secondBits;  // the library's private-value size; 0 for its default
    uint32_t primeLen;
    const uint8_t* prime;
    uint32_t generatorLen;
    const uint8_t* generator;
};

// The three library forms share this signature, which lets one Create serve them all through a
// pointer.
typedef CryptoStatus (*NoGenCreator)(uint32_t, uint32_t, uint32_t, const uint8_t*, uint32_t,
                                     const uint8_t*, uint32_t, const uint8_t*, CustomRng,
                                     const CryptoYieldContext*, CryptoParams*,
                                     CryptoGlobalContext*);

CryptoStatus Create(NoGenCreator create, const Group& g, CustomRng rng,
                    const CryptoYieldContext* reserved, CryptoParams* out, CryptoGlobalContext* ctx)
{
    if (out == nullptr)
        return WRX57_E_NULL_PARAMS_PTR;
    // The 0 and nullptr after the generator are a third length-and-bytes pair, left out for these
    // groups.
    return create(g.primeBits, g.secondBits, g.primeLen, g.prime, g.generatorLen, g.generator, 0,
                  nullptr, rng, reserved, out, ctx);
}

// sizeof gives the byte count because the header declares the tables as sized arrays; through a
// plain pointer it would give the pointer's size.
const Group kIPSec1 = {768, 0, sizeof kModp1Prime, kModp1Prime, 1, kGeneratorTwo};
const Group kIPSec2 = {1024, 0, sizeof kModp2Prime, kModp2Prime, 1, kGeneratorTwo};
const Group kIPSec5 = {1536, 0, sizeof kModp5Prime, kModp5Prime, 1, kGeneratorTwo};
// From here the private-value size is explicit and grows by 40 per group, from 224 to 384.
const Group kIPSec14 = {2048, 224, sizeof kModp14Prime, kModp14Prime, 1, kGeneratorTwo};
const Group kIPSec15 = {3072, 264, sizeof kModp15Prime, kModp15Prime, 1, kGeneratorTwo};
const Group kIPSec16 = {4096, 304, sizeof kModp16Prime, kModp16Prime, 1, kGeneratorTwo};
const Group kIPSec17 = {6144, 344, sizeof kModp17Prime, kModp17Prime, 1, kGeneratorTwo};
const Group kIPSec18 = {8192, 384, sizeof kModp18Prime, kModp18Prime, 1, kGeneratorTwo};
const Group kWTls1 = {512, 0, sizeof kWTls1Prime, kWTls1Prime, sizeof kWTls1Generator,
                      kWTls1Generator};
const Group kWTls2 = {768, 0, sizeof kWTls2Prime, kWTls2Prime, sizeof kWTls2Generator,
                      kWTls2Generator};

}  // namespace

// For IPSec14 and form 2 this defines hukvt57_IDLCIPSec14_2ParamsCreateNoGen, which calls
// wrx57_IDLC_2ParamsCreateNoGen. The pasted name must match the header's declaration, since that
// is what gives it C linkage.
#define HUKVT57_GROUP_CREATOR(Group, Form, values)                                               \
    CryptoStatus hukvt57_IDLC##Group##_##Form##ParamsCreateNoGen(                                \
        CustomRng rng, const CryptoYieldContext* reserved, CryptoParams* out,                    \
        CryptoGlobalContext* ctx)                                                                \
    {                                                                                            \
        return Create(wrx57_IDLC_##Form##ParamsCreateNoGen, values, rng, reserved, out, ctx);    \
    }

#define HUKVT57_GROUP(Group, values)        \
    HUKVT57_GROUP_CREATOR(Group, 2, values) \
    HUKVT57_GROUP_CREATOR(Group, 1, values) \
    HUKVT57_GROUP_CREATOR(Group, 0, values)

HUKVT57_GROUP(IPSec1, kIPSec1)
HUKVT57_GROUP(IPSec2, kIPSec2)
HUKVT57_GROUP(IPSec5, kIPSec5)
HUKVT57_GROUP(IPSec14, kIPSec14)
HUKVT57_GROUP(IPSec15, kIPSec15)
HUKVT57_GROUP(IPSec16, kIPSec16)
HUKVT57_GROUP(IPSec17, kIPSec17)
HUKVT57_GROUP(IPSec18, kIPSec18)
HUKVT57_GROUP(wTLS1, kWTls1)
HUKVT57_GROUP(wTLS2, kWTls2)
