#include "common/object.h"

#include "common/husw_mem.h"

namespace {

uint32_t TagOf(const void* object)
{
    return object != nullptr ? *static_cast<const uint32_t*>(object) : 0;
}

}  // namespace

uint32_t hu_ParamsTag(CryptoParams params) { return TagOf(params); }
uint32_t hu_KeyTag(CryptoKey key) { return TagOf(key); }
uint32_t hu_ContextTag(CryptoAlgContext algCtx) { return TagOf(algCtx); }

void* ihusw_ObjectAlloc(size_t size, uint32_t tag, CryptoGlobalContext* ctx)
{
    if (size < sizeof(uint32_t))
        return nullptr;
    void* object = husw_malloc(size, ctx);
    if (object == nullptr)
        return nullptr;
    husw_memset(object, 0, size, ctx);
    *static_cast<uint32_t*>(object) = tag;
    return object;
}

void ihusw_ObjectFree(void* object, size_t size, CryptoGlobalContext* ctx)
{
    if (object == nullptr)
        return;
    husw_memset(object, 0, size, ctx);
    husw_free(object, ctx);
}
