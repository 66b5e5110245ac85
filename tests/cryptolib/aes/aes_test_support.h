// Helpers of the AES tests: AES objects that release themselves.
#ifndef CORVANE_TESTS_CRYPTOLIB_AES_AES_TEST_SUPPORT_H
#define CORVANE_TESTS_CRYPTOLIB_AES_AES_TEST_SUPPORT_H

#include <wrx57/wrx57.h>

#include <gtest/gtest.h>

#include "HexBytes.h"

#include <stdint.h>

#include <string>
#include <vector>

// Parameters and a key made through the exports, destroyed at scope end.
class AesObjects {
public:
    enum KeyKind { kBoth, kEncryptOnly, kDecryptOnly };

    AesObjects(CryptoGlobalContext* ctx, uint32_t mode, const Bytes& key, KeyKind kind = kBoth,
               uint32_t blockBits = 128)
        : ctx_(ctx)
    {
        EXPECT_EQ(wrx57_AESParamsCreate(mode, blockBits, nullptr, 0, &params_, ctx), WRX57_OK);
        const uint32_t bits = (uint32_t)key.size() * 8;
        CryptoStatus status = kind == kBoth ? wrx57_AESKeySet(params_, bits, key.data(), &key_, ctx)
            : kind == kEncryptOnly          ? wrx57_AESEncryptKeySet(params_, bits, key.data(), &key_, ctx)
                                            : wrx57_AESDecryptKeySet(params_, bits, key.data(), &key_, ctx);
        EXPECT_EQ(status, WRX57_OK);
    }
    ~AesObjects()
    {
        if (key_ != nullptr) {
            EXPECT_EQ(wrx57_AESKeyDestroy(params_, &key_, ctx_), WRX57_OK);
        }
        if (params_ != nullptr) {
            EXPECT_EQ(wrx57_AESParamsDestroy(&params_, ctx_), WRX57_OK);
        }
    }
    AesObjects(const AesObjects&) = delete;
    AesObjects& operator=(const AesObjects&) = delete;

    CryptoParams params() const { return params_; }
    CryptoKey key() const { return key_; }

private:
    CryptoGlobalContext* ctx_;
    CryptoParams params_ = nullptr;
    CryptoKey key_ = nullptr;
};

#endif
