#ifndef CORVANE_COMPRESSION_LARGEMEMORYIMPL_H
#define CORVANE_COMPRESSION_LARGEMEMORYIMPL_H

#include "Results.h"

// A block of bytes that the platform provides; the inflater keeps its sliding
// window in one.
class CLargeMemoryImpl {
public:
    CLargeMemoryImpl() {}
    CLargeMemoryImpl(const CLargeMemoryImpl&) = delete;
    CLargeMemoryImpl& operator=(const CLargeMemoryImpl&) = delete;
    virtual ~CLargeMemoryImpl() {}

    virtual DSRESULT Allocate(long size) = 0;
    // Copies len bytes from the block at offset to dst.
    virtual DSRESULT Read(long offset, void* dst, long len) = 0;
    // Copies len bytes from src into the block at offset.
    virtual DSRESULT Write(long offset, const void* src, long len) = 0;
    // Moves len bytes inside the block; the ranges may overlap.
    virtual DSRESULT Move(long to, long from, long len) = 0;
    virtual void* GetPointer() = 0;
};

#endif
