// The symmetric-cipher dispatcher: routes an object to its family's
// provider slot in the caller's context, so code above the families (GCM,
// the MAC engines) runs any cipher the context offers.
#include "sym/sym.h"

#include <wrx57/wrx57_status.h>
#include <wrx57/wrx57_tags.h>

#include "common/object.h"

namespace {

enum Family { kNone, kDes, kAes, kRc2, kRc4 };

// Symmetric-cipher objects carry 0x3nnn tags; bits 8-11 name the family.
Family FamilyOf(uint32_t tag)
{
    if ((tag & 0xF000u) != 0x3000u)
        return kNone;
    switch (tag & WRX57_TAG_SYM_FAMILY_MASK) {
    case WRX57_TAG_SYM_FAMILY_DES:
        return kDes;
    case WRX57_TAG_SYM_FAMILY_AES:
        return kAes;
    case WRX57_TAG_SYM_FAMILY_RC2:
        return kRc2;
    case WRX57_TAG_SYM_FAMILY_RC4:
        return kRc4;
    default:
        return kNone;
    }
}

CryptoStatus EmptySlot(Family f)
{
    switch (f) {
    case kDes:
        return WRX57_E_DES_SLOT_EMPTY;
    case kAes:
        return WRX57_E_AES_SLOT_EMPTY;
    case kRc2:
        return WRX57_E_RC2_SLOT_EMPTY;
    case kRc4:
        return WRX57_E_RC4_SLOT_EMPTY;
    default:
        return WRX57_E_PARAMS_KIND;
    }
}

struct Slots {
    CryptoSlotFn begin, beginV2, encrypt, decrypt, end;
};

Slots SlotsOf(Family f, const CryptoGlobalContext* ctx)
{
    const CryptoProviderSlots& p = ctx->providers;
    switch (f) {
    case kDes:
        return {p.des.Begin, p.des.BeginV2, p.des.Encrypt, p.des.Decrypt, p.des.End};
    case kAes:
        return {p.aes.Begin, p.aes.BeginV2, p.aes.Encrypt, p.aes.Decrypt, p.aes.End};
    case kRc2:
        return {p.rc2.Begin, p.rc2.BeginV2, p.rc2.Encrypt, p.rc2.Decrypt, p.rc2.End};
    case kRc4:
        return {p.rc4.Begin, nullptr, p.rc4.Encrypt, p.rc4.Decrypt, p.rc4.End};
    default:
        return {};
    }
}

// The family an object's tag names and that family's slots.
CryptoStatus Route(uint32_t tag, const CryptoGlobalContext* ctx, Family* f, Slots* s)
{
    *f = FamilyOf(tag);
    if (*f == kNone)
        return WRX57_E_PARAMS_KIND;
    *s = SlotsOf(*f, ctx);
    return WRX57_OK;
}

// Begin's routing: the parameters, then the context, then their family.
CryptoStatus RouteParams(CryptoParams params, const CryptoGlobalContext* ctx, Family* f, Slots* s)
{
    if (params == nullptr)
        return WRX57_E_NULL_PARAMS;
    if (ctx == nullptr)
        return WRX57_E_NULL_GLOBAL_CONTEXT;
    return Route(hu_ParamsTag(params), ctx, f, s);
}

CryptoStatus Update(bool encrypt, CryptoAlgContext algCtx, uint32_t length, const uint8_t* in, uint8_t* out,
                    CryptoGlobalContext* ctx)
{
    if (ctx == nullptr)
        return WRX57_E_NULL_GLOBAL_CONTEXT;
    if (algCtx == nullptr)
        return WRX57_E_NULL_ALGCTX;
    Family f;
    Slots s;
    const CryptoStatus status = Route(hu_ContextTag(algCtx), ctx, &f, &s);
    if (status != WRX57_OK)
        return status;
    const CryptoSlotFn slot = encrypt ? s.encrypt : s.decrypt;
    if (slot == nullptr)
        return EmptySlot(f);
    return reinterpret_cast<SymUpdateFn>(slot)(algCtx, length, in, out, ctx);
}

}  // namespace

CryptoStatus hu_SymCipherBegin(CryptoParams params, CryptoKey key, uint32_t ivLen, const uint8_t* iv,
                               CryptoAlgContext* out, CryptoGlobalContext* ctx)
{
    Family f;
    Slots s;
    const CryptoStatus status = RouteParams(params, ctx, &f, &s);
    if (status != WRX57_OK)
        return status;
    if (s.begin == nullptr)
        return EmptySlot(f);
    if (f == kRc4)
        return reinterpret_cast<SymStreamBeginFn>(s.begin)(params, key, out, ctx);
    return reinterpret_cast<SymBeginFn>(s.begin)(params, key, ivLen, iv, out, ctx);
}

CryptoStatus hu_SymCipherBeginV2(CryptoParams params, CryptoKey key, uint32_t mode, uint32_t ivLen,
                                 const uint8_t* iv, CryptoAlgContext* out, CryptoGlobalContext* ctx)
{
    Family f;
    Slots s;
    const CryptoStatus status = RouteParams(params, ctx, &f, &s);
    if (status != WRX57_OK)
        return status;
    if (f == kRc4) {
        if (s.begin == nullptr)
            return EmptySlot(f);
        return reinterpret_cast<SymStreamBeginFn>(s.begin)(params, key, out, ctx);
    }
    if (s.beginV2 == nullptr)
        return EmptySlot(f);
    // The dispatcher's callers number OFB 5 and CFB 6.
    if (f == kAes && mode == 5)
        mode = SYM_MODE_OFB;
    else if (f == kAes && mode == 6)
        mode = SYM_MODE_CFB;
    return reinterpret_cast<SymBeginV2Fn>(s.beginV2)(params, key, mode, ivLen, iv, out, ctx);
}

CryptoStatus hu_SymCipherEncrypt(CryptoAlgContext algCtx, uint32_t length, const uint8_t* in, uint8_t* out,
                                 CryptoGlobalContext* ctx)
{
    return Update(true, algCtx, length, in, out, ctx);
}

CryptoStatus hu_SymCipherDecrypt(CryptoAlgContext algCtx, uint32_t length, const uint8_t* in, uint8_t* out,
                                 CryptoGlobalContext* ctx)
{
    return Update(false, algCtx, length, in, out, ctx);
}

CryptoStatus hu_SymCipherEnd(CryptoAlgContext* algCtx, CryptoGlobalContext* ctx)
{
    if (ctx == nullptr)
        return WRX57_E_NULL_GLOBAL_CONTEXT;
    if (algCtx == nullptr)
        return WRX57_E_NULL_ALGCTX_PTR;
    if (*algCtx == nullptr)
        return WRX57_E_NULL_ALGCTX;
    Family f;
    Slots s;
    const CryptoStatus status = Route(hu_ContextTag(*algCtx), ctx, &f, &s);
    if (status != WRX57_OK)
        return status;
    if (s.end == nullptr)
        return EmptySlot(f);
    return reinterpret_cast<SymEndFn>(s.end)(algCtx, ctx);
}

CryptoStatus hu_AESBegin(CryptoParams params, CryptoKey key, uint32_t ivLen, const uint8_t* iv,
                         CryptoAlgContext* out, CryptoGlobalContext* ctx)
{
    if (ctx == nullptr)
        return WRX57_E_NULL_GLOBAL_CONTEXT;
    if (ctx->providers.aes.Begin == nullptr)
        return WRX57_E_AES_SLOT_EMPTY;
    return reinterpret_cast<SymBeginFn>(ctx->providers.aes.Begin)(params, key, ivLen, iv, out, ctx);
}

CryptoStatus hu_AESBeginV2(CryptoParams params, CryptoKey key, uint32_t mode, uint32_t ivLen, const uint8_t* iv,
                           CryptoAlgContext* out, CryptoGlobalContext* ctx)
{
    if (ctx == nullptr)
        return WRX57_E_NULL_GLOBAL_CONTEXT;
    if (ctx->providers.aes.BeginV2 == nullptr)
        return WRX57_E_AES_SLOT_EMPTY;
    return reinterpret_cast<SymBeginV2Fn>(ctx->providers.aes.BeginV2)(params, key, mode, ivLen, iv, out, ctx);
}

CryptoStatus hu_AESEncrypt(CryptoAlgContext algCtx, uint32_t length, const uint8_t* in, uint8_t* out,
                           CryptoGlobalContext* ctx)
{
    if (ctx == nullptr)
        return WRX57_E_NULL_GLOBAL_CONTEXT;
    if (ctx->providers.aes.Encrypt == nullptr)
        return WRX57_E_AES_SLOT_EMPTY;
    return reinterpret_cast<SymUpdateFn>(ctx->providers.aes.Encrypt)(algCtx, length, in, out, ctx);
}

CryptoStatus hu_AESEnd(CryptoAlgContext* algCtx, CryptoGlobalContext* ctx)
{
    if (ctx == nullptr)
        return WRX57_E_NULL_GLOBAL_CONTEXT;
    if (ctx->providers.aes.End == nullptr)
        return WRX57_E_AES_SLOT_EMPTY;
    return reinterpret_cast<SymEndFn>(ctx->providers.aes.End)(algCtx, ctx);
}
