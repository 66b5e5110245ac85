#ifndef CORVANE_SECURITY_HALVERNGLOBALCONTEXT_H
#define CORVANE_SECURITY_HALVERNGLOBALCONTEXT_H

#include <wrx57/wrx57_types.h>

// The daemon's memory and time callbacks for the crypto library: the C
// library's allocation, copy, comparison and fill, and the platform clock.
extern "C" {
void* MallocFunc(size_t size, void* userData, CryptoGlobalContext* ctx);
void FreeFunc(void* block, void* userData, CryptoGlobalContext* ctx);
void MemCpyFunc(void* dest, const void* src, size_t length, void* userData);
int MemCmpFunc(const void* a, const void* b, size_t length, void* userData);
void MemSetFunc(void* dest, int value, size_t length, void* userData);
uint32_t TimeFunc(void* userData, uint32_t a, uint32_t b, CryptoGlobalContext* ctx);
}

// Owner of the process's one crypto context: made on first use with the
// callbacks above, its provider records filled and the library's module
// initialised (self-tests run) before the first crypto call. It lives until
// the process ends. When the context cannot be made the handle is null and
// every crypto call fails with 0xEF01; when the self-tests fail the module is
// disabled and every crypto call fails with the library's 0xF008.
class CHalvernGlobalContext {
public:
    CHalvernGlobalContext();
    ~CHalvernGlobalContext();
    CHalvernGlobalContext(const CHalvernGlobalContext&) = delete;
    CHalvernGlobalContext& operator=(const CHalvernGlobalContext&) = delete;

    // The context handle, making the singleton on first use.
    static CryptoGlobalContext* GetContext();

    static CHalvernGlobalContext* m_Singleton;

private:
    CryptoGlobalContext* m_Context;
};

#endif
