#ifndef CORVANE_COMPRESSION_PLATFORMLARGEMEMORYIMPL_H
#define CORVANE_COMPRESSION_PLATFORMLARGEMEMORYIMPL_H

#include "LargeMemoryImpl.h"

// A large memory block on the heap. Offsets and lengths are the caller's to
// keep inside the block.
class CPlatformLargeMemoryImpl : public CLargeMemoryImpl {
public:
    CPlatformLargeMemoryImpl() : m_Block(nullptr), m_Size(0) {}
    ~CPlatformLargeMemoryImpl() override;

    // SYSTEM_OUTOFMEMORY when the block cannot be had; a previous block is
    // freed.
    DSRESULT Allocate(long size) override;
    // Null destination or no block: SYSTEM_NULLPOINTER.
    DSRESULT Read(long offset, void* dst, long len) override;
    // Length 0: success; null source or no block: SYSTEM_NULLPOINTER.
    DSRESULT Write(long offset, const void* src, long len) override;
    DSRESULT Move(long to, long from, long len) override;
    void* GetPointer() override { return m_Block; }

private:
    unsigned char* m_Block;
    long m_Size;
};

// The platform's factory for large memory blocks, and the matching deleter.
CLargeMemoryImpl* CreateLargeMemoryImpl();
void DeleteLargeMemoryImpl(CLargeMemoryImpl* memory);

#endif
