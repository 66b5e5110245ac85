// A working byte buffer of the public-key layers: taken from the context,
// cleared and given back when it goes out of scope, so no early return
// leaves key-dependent bytes behind.
#ifndef WRX57_PKUTIL_PK_BUFFER_H
#define WRX57_PKUTIL_PK_BUFFER_H

#include <stdint.h>

#include "common/husw_mem.h"

class PkBuffer {
public:
    PkBuffer(uint32_t size, CryptoGlobalContext* ctx)
        : ctx_(ctx), size_(size),
          bytes_(size ? static_cast<uint8_t*>(husw_malloc(size, ctx)) : nullptr)
    {
    }
    PkBuffer(const PkBuffer&) = delete;
    PkBuffer& operator=(const PkBuffer&) = delete;
    ~PkBuffer()
    {
        if (bytes_) {
            husw_memset(bytes_, 0, size_, ctx_);
            husw_free(bytes_, ctx_);
        }
    }
    // False when memory ran out (a zero size never fails).
    bool ok() const { return size_ == 0 || bytes_ != nullptr; }
    uint8_t* get() const { return bytes_; }
    uint32_t size() const { return size_; }

private:
    CryptoGlobalContext* ctx_;
    uint32_t size_;
    uint8_t* bytes_;
};

#endif
