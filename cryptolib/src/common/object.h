// Library objects: every one begins with its 32-bit tag word, is allocated
// through the context, and is cleared before it is freed so no key material
// or intermediate value stays behind in freed memory.
#ifndef WRX57_COMMON_OBJECT_H
#define WRX57_COMMON_OBJECT_H

#include <stddef.h>

#include <wrx57/wrx57_types.h>

// The tag of the object a handle names, 0 for a null handle.
uint32_t hu_ParamsTag(CryptoParams params);
uint32_t hu_KeyTag(CryptoKey key);
uint32_t hu_ContextTag(CryptoAlgContext algCtx);

// A zero-filled block of `size` bytes (at least 4) whose first word is `tag`;
// null when the allocation fails.
void* ihusw_ObjectAlloc(size_t size, uint32_t tag, CryptoGlobalContext* ctx);
// Clears `size` bytes of the object and frees it; null is ignored.
void ihusw_ObjectFree(void* object, size_t size, CryptoGlobalContext* ctx);

// Typed forms for object records whose first member is `uint32_t tag`.
template <typename T>
T* ihusw_New(uint32_t tag, CryptoGlobalContext* ctx)
{
    static_assert(offsetof(T, tag) == 0, "an object record begins with its tag");
    return static_cast<T*>(ihusw_ObjectAlloc(sizeof(T), tag, ctx));
}

// Clears and frees *object and nulls the pointer.
template <typename T>
void ihusw_Delete(T** object, CryptoGlobalContext* ctx)
{
    ihusw_ObjectFree(*object, sizeof(T), ctx);
    *object = nullptr;
}

#endif
