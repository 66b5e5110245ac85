#ifndef CORVANE_SECURITY_DOMAINPARAMETERSETS_H
#define CORVANE_SECURITY_DOMAINPARAMETERSETS_H

#include <wrx57/wrx57_types.h>

#ifdef __cplusplus
extern "C" {
#endif

// Discrete-log parameters of the well-known groups: the MODP groups of
// RFC 2409 (1, 2) and RFC 3526 (5, 14-18) with generator 2, and two wTLS
// sets of our own (512 and 768 bits, safe primes, generators of order
// (p - 1) / 2). Each takes (random generator, reserved, out params, context):
// a null out handle gives 0xE102, anything else the library's status. The
// _2 forms are the ones installed in the context; the _1 and _0 forms give
// the same groups in the library's other parameter forms.
#define HUKVT57_GROUP_CREATORS(Group)                                                            \
    CryptoStatus hukvt57_IDLC##Group##_2ParamsCreateNoGen(                                       \
        CustomRng rng, const CryptoYieldContext* reserved, CryptoParams* out,                    \
        CryptoGlobalContext* ctx);                                                               \
    CryptoStatus hukvt57_IDLC##Group##_1ParamsCreateNoGen(                                       \
        CustomRng rng, const CryptoYieldContext* reserved, CryptoParams* out,                    \
        CryptoGlobalContext* ctx);                                                               \
    CryptoStatus hukvt57_IDLC##Group##_0ParamsCreateNoGen(                                       \
        CustomRng rng, const CryptoYieldContext* reserved, CryptoParams* out,                    \
        CryptoGlobalContext* ctx);

HUKVT57_GROUP_CREATORS(IPSec1)
HUKVT57_GROUP_CREATORS(IPSec2)
HUKVT57_GROUP_CREATORS(IPSec5)
HUKVT57_GROUP_CREATORS(IPSec14)
HUKVT57_GROUP_CREATORS(IPSec15)
HUKVT57_GROUP_CREATORS(IPSec16)
HUKVT57_GROUP_CREATORS(IPSec17)
HUKVT57_GROUP_CREATORS(IPSec18)
HUKVT57_GROUP_CREATORS(wTLS1)
HUKVT57_GROUP_CREATORS(wTLS2)

#undef HUKVT57_GROUP_CREATORS

#ifdef __cplusplus
}
#endif

#endif
