#ifndef CORVANE_H_OBJECT_H
#define CORVANE_H_OBJECT_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "Assert.h"
#include "ReferenceCount.h"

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
    // new buffer. A handle without buffer stays without.
    void Realloc(size_t size)
    {
        if (m_Pointer == nullptr)
            return;
        CORVANE_CHECK(size <= UINT32_MAX);
        if (size > m_Size) {
            Type* buffer = new Type[size]();
            for (uint32_t i = 0; i < m_Size; ++i)
                buffer[i] = m_Pointer[i];
            delete[] m_Pointer;
            m_Pointer = buffer;
        }
        m_Size = static_cast<uint32_t>(size);
        CORVANE_ASSERT(m_Pointer != NULL, "client_common/h/Object", 318);
    }

private:
    Type* m_Pointer;
    uint32_t m_Size;
};

#endif
