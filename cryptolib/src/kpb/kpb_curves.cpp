// The known-curve table: the DER object identifier of each curve a blob or a
// copy may name, and the curve identifier the context's curve slots use.
#include <wrx57/wrx57_status.h>

#include "common/husw_mem.h"
#include "ecc/ecc.h"
#include "kpb/kpb.h"

namespace {

struct KnownOid {
    uint32_t length;  // whole DER encoding; 0 ends the table
    uint8_t oid[12];
    uint32_t curveId;
};

#define SECG_OID(arc) 7, {0x06, 0x05, 0x2B, 0x81, 0x04, 0x00, arc}
#define X962_OID(a, b) 10, {0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, a, b}

const KnownOid knownOidTable[] = {
    {SECG_OID(1), 1},           // sect163k1
    {SECG_OID(15), 2},          // sect163r2
    {SECG_OID(26), 3},          // sect233k1
    {SECG_OID(27), 4},          // sect233r1
    {SECG_OID(3), 5},           // sect239k1
    {SECG_OID(16), 6},          // sect283k1
    {SECG_OID(17), 7},          // sect283r1
    {SECG_OID(36), 8},          // sect409k1
    {SECG_OID(37), 9},          // sect409r1
    {SECG_OID(38), 10},         // sect571k1
    {SECG_OID(39), 11},         // sect571r1
    {SECG_OID(8), 12},          // secp160r1
    {X962_OID(0x01, 0x01), 13}, // secp192r1
    {SECG_OID(33), 14},         // secp224r1
    {X962_OID(0x01, 0x07), 15}, // secp256r1
    {SECG_OID(34), 16},         // secp384r1
    {SECG_OID(35), 17},         // secp521r1
    {X962_OID(0x00, 0x01), 18}, // c2pnb163v1
    {0, {}, 0},
};

#undef SECG_OID
#undef X962_OID

const uint32_t kMaxOid = 256;
const uint32_t kCurveCount = 18;

}  // namespace

CryptoStatus hu_ECCParamsInfo(CryptoParams params, uint32_t* curveId, CryptoGlobalContext* ctx)
{
    uint8_t oid[kMaxOid];
    uint32_t oidLen = sizeof(oid);
    const CryptoStatus status =
        husw_ECCParamsGet(params, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                          nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                          &oidLen, oid, ctx);
    if (status != WRX57_OK)
        return status;
    for (const KnownOid* row = knownOidTable; row->length != 0; ++row) {
        if (row->length == oidLen && husw_memcmp(row->oid, oid, oidLen, ctx) == 0) {
            if (curveId != nullptr)
                *curveId = row->curveId;
            return WRX57_OK;
        }
    }
    return WRX57_E_NO_ENTRY;
}

CryptoStatus hu_ECCParamsCreate(uint32_t curveId, CustomRng rng, const CryptoYieldContext* yield,
                                CryptoParams* out, CryptoGlobalContext* ctx)
{
    if (curveId < 1 || curveId > kCurveCount)
        return WRX57_E_CURVE_ID;
    typedef CryptoStatus (*CurveCreateFn)(CustomRng, const CryptoYieldContext*, CryptoParams*,
                                          CryptoGlobalContext*);
    const CryptoSlotFn slot = ctx->providers.ecc.curves.slot[curveId - 1];
    if (slot == nullptr)
        return WRX57_E_CURVE_SLOT_EMPTY(curveId);
    return reinterpret_cast<CurveCreateFn>(slot)(rng, yield, out, ctx);
}
