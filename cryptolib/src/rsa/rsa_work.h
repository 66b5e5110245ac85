// Working word arrays of the RSA operations: taken from the context,
// cleared and given back when they go out of scope, so no early return
// leaves key material behind.
#ifndef WRX57_RSA_RSA_WORK_H
#define WRX57_RSA_RSA_WORK_H

#include "z/z.h"
#include "zmod/zmod.h"

class RsaWords {
public:
    explicit RsaWords(CryptoGlobalContext* ctx) : ctx_(ctx) {}
    RsaWords(const RsaWords&) = delete;
    RsaWords& operator=(const RsaWords&) = delete;
    ~RsaWords() { z_freeWords(words_, count_, ctx_); }

    // False when memory runs out.
    bool Allocate(uint32_t count)
    {
        words_ = z_allocWords(count, ctx_);
        count_ = words_ ? count : 0;
        return words_ != nullptr;
    }
    uint32_t* get() const { return words_; }
    uint32_t count() const { return count_; }

private:
    CryptoGlobalContext* ctx_;
    uint32_t* words_ = nullptr;
    uint32_t count_ = 0;
};

// A modular record destroyed when it goes out of scope.
class RsaModulus {
public:
    explicit RsaModulus(CryptoGlobalContext* ctx) : ctx_(ctx) {}
    RsaModulus(const RsaModulus&) = delete;
    RsaModulus& operator=(const RsaModulus&) = delete;
    ~RsaModulus()
    {
        if (params_)
            zmod_paramsDestroy(&params_, ctx_);
    }
    CryptoStatus CreateOdd(uint32_t bits, const uint32_t* m)
    {
        return zmod_paramsCreateOdd(bits, m, &params_, ctx_);
    }
    CryptoStatus CreateAny(uint32_t bits, const uint32_t* m)
    {
        return zmod_paramsCreateGen(bits, m, &params_, ctx_);
    }
    const ZmodParams* get() const { return params_; }
    uint32_t words() const { return zmod_words(params_); }

private:
    CryptoGlobalContext* ctx_;
    ZmodParams* params_ = nullptr;
};

#endif
