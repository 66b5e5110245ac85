#include "Bytes.h"

#include <stdexcept>
#include <string.h>
#include <utility>

namespace {

int32_t CheckedSize(long size, const void* bytes)
{
    if (size < 0 || size > INT32_MAX)
        throw std::length_error("CBytes: size out of range");
    if (size > 0 && bytes == nullptr)
        throw std::invalid_argument("CBytes: no bytes for a non-empty buffer");
    return static_cast<int32_t>(size);
}

unsigned char* Duplicate(const unsigned char* src, int32_t size)
{
    unsigned char* copy = new unsigned char[size];
    if (size > 0)
        memcpy(copy, src, size);
    return copy;
}

// The buffers hold keys: their bytes are wiped before the memory goes back.
void Release(unsigned char* data, int32_t size)
{
    if (data != nullptr && size > 0)
        explicit_bzero(data, static_cast<size_t>(size));
    delete[] data;
}

}  // namespace

CBytes::CBytes() : m_data(nullptr), m_size(0) {}

CBytes::CBytes(const unsigned char* src, long size) : m_data(nullptr), m_size(0)
{
    Set(size, src);
}

CBytes::CBytes(const CBytes& other) : m_data(nullptr), m_size(0)
{
    if (other.m_data != nullptr)
        Set(other.m_size, other.m_data);
}

CBytes& CBytes::operator=(const CBytes& other)
{
    CBytes copy(other);
    std::swap(m_data, copy.m_data);
    std::swap(m_size, copy.m_size);
    return *this;
}

CBytes::~CBytes()
{
    Release(m_data, m_size);
}

void CBytes::Set(long size, const unsigned char* src)
{
    // Copy before freeing: src may point into the bytes being replaced.
    int32_t checked = CheckedSize(size, src);
    unsigned char* copy = Duplicate(src, checked);
    Release(m_data, m_size);
    m_data = copy;
    m_size = checked;
}

void CBytes::Adopt(long size, unsigned char* data)
{
    int32_t checked = CheckedSize(size, data);
    if (data != m_data)
        Release(m_data, m_size);
    m_data = data;
    m_size = data != nullptr ? checked : 0;
}

unsigned char* CBytes::Detach()
{
    unsigned char* data = m_data;
    m_data = nullptr;
    return data;
}

unsigned char* CBytes::Copy() const
{
    return m_data != nullptr ? Duplicate(m_data, m_size) : nullptr;
}

void CBytes::Clear()
{
    Release(m_data, m_size);
    m_data = nullptr;
    m_size = 0;
}
