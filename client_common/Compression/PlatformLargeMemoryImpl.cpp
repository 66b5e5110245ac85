#include "PlatformLargeMemoryImpl.h"

#include <stdlib.h>
#include <string.h>

namespace {

const char kFile[] = "PlatformLargeMemoryImpl";

}  // namespace

CPlatformLargeMemoryImpl::~CPlatformLargeMemoryImpl()
{
    free(m_Block);
}

DSRESULT CPlatformLargeMemoryImpl::Allocate(long size)
{
    free(m_Block);
    m_Block = nullptr;
    m_Size = 0;
    if (size <= 0)
        return DSREPORT(kFile, __LINE__, SYSTEM_OUTOFMEMORY);
    m_Block = static_cast<unsigned char*>(malloc(static_cast<size_t>(size)));
    if (m_Block == nullptr)
        return DSREPORT(kFile, __LINE__, SYSTEM_OUTOFMEMORY);
    m_Size = size;
    return 0;
}

DSRESULT CPlatformLargeMemoryImpl::Read(long offset, void* dst, long len)
{
    if (dst == nullptr || m_Block == nullptr)
        return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    memcpy(dst, m_Block + offset, static_cast<size_t>(len));
    return 0;
}

DSRESULT CPlatformLargeMemoryImpl::Write(long offset, const void* src, long len)
{
    if (len == 0)
        return 0;
    if (src == nullptr || m_Block == nullptr)
        return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    memcpy(m_Block + offset, src, static_cast<size_t>(len));
    return 0;
}

DSRESULT CPlatformLargeMemoryImpl::Move(long to, long from, long len)
{
    memmove(m_Block + to, m_Block + from, static_cast<size_t>(len));
    return 0;
}

CLargeMemoryImpl* CreateLargeMemoryImpl()
{
    return new CPlatformLargeMemoryImpl();
}

void DeleteLargeMemoryImpl(CLargeMemoryImpl* memory)
{
    delete memory;
}
