#ifndef CORVANE_H_OBJECT_H
#define CORVANE_H_OBJECT_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <new>
#include <type_traits>

#include "Assert.h"
#include "ReferenceCount.h"

// Asked before a handle's buffer is allocated to grow, with the bytes
// wanted; false refuses the memory as an exhausted heap would. Tests set it
// to count or refuse allocations; the daemon leaves it null.
typedef bool (*HandleGrowthHook)(size_t bytes);
extern HandleGrowthHook g_HandleGrowthHook;

// A counted buffer of elements allocated with new[]. Strings keep their
// characters in one, byte arrays their bytes.
template <class Type>
class CMGHandle : public CReferenceCount {
public:
    CMGHandle() : m_Pointer(nullptr), m_Size(0) {}
    // Adopts a new[] buffer of the given size.
    CMGHandle(Type* buffer, uint32_t size) : m_Pointer(buffer), m_Size(size) {}
    CMGHandle(const CMGHandle&) = delete;
    CMGHandle& operator=(const CMGHandle&) = delete;
    ~CMGHandle() override { delete[] m_Pointer; }

    uint32_t GetSize() const { return m_Size; }
    Type* GetPointer() const { return m_Pointer; }

    // A new handle with a copy of the elements from the offset to the end.
    CMGHandle* Clone(uint32_t offset) const
    {
        if (m_Pointer == nullptr)
            return new CMGHandle();
        return Clone(offset, offset < m_Size ? m_Size - offset : 0);
    }

    // A new handle of the new size holding min(size - offset, new size)
    // elements copied from the offset. An offset past the end copies nothing.
    CMGHandle* Clone(uint32_t offset, uint32_t newSize) const
    {
        Type* buffer = newSize ? new Type[newSize]() : nullptr;
        if (m_Pointer && buffer && offset < m_Size) {
            uint32_t n = m_Size - offset < newSize ? m_Size - offset : newSize;
            for (uint32_t i = 0; i < n; ++i)
                buffer[i] = m_Pointer[offset + i];
        }
        return new CMGHandle(buffer, newSize);
    }

    // Shrinking only records the size; growing moves the elements into a
    // new buffer, whose added elements are left as they come. Sizes that
    // reach here may come from the network, so a buffer that cannot be had
    // is answered with false (the handle unchanged), never thrown. A handle
    // without buffer stays without and answers false.
    bool Realloc(size_t size)
    {
        if (m_Pointer == nullptr || size > UINT32_MAX)
            return false;
        if (size > m_Size) {
            Type* buffer = AllocateElements(size);
            if (buffer == nullptr)
                return false;
            memcpy(buffer, m_Pointer, m_Size * sizeof(Type));
            delete[] m_Pointer;
            m_Pointer = buffer;
        }
        m_Size = static_cast<uint32_t>(size);
        CORVANE_ASSERT(m_Pointer != NULL, "client_common/h/Object", 318);
        return true;
    }

    // A new[] buffer of count elements, not cleared, or null when the memory
    // is not there (or the growth hook refuses it).
    static Type* AllocateElements(size_t count)
    {
        static_assert(std::is_trivially_copyable<Type>::value, "handle elements are moved with memcpy");
        if (count > SIZE_MAX / sizeof(Type))
            return nullptr;
        if (g_HandleGrowthHook && !g_HandleGrowthHook(count * sizeof(Type)))
            return nullptr;
        return new (std::nothrow) Type[count];
    }

private:
    Type* m_Pointer;
    uint32_t m_Size;
};

#endif
