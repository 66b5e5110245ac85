/* A program of the library's own callers: built from the public headers and
 * the shared library alone, it creates a context with its own memory
 * callbacks, initialises the module, encrypts the FIPS 197 example block with
 * AES-128 and agrees on a secp256r1 Diffie-Hellman secret between two key
 * pairs. Exit status 0 when everything holds. */
#include <wrx57/wrx57.h>
#include <wrx57/wrx57_context.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static void* Allocate(size_t size, void* user, CryptoGlobalContext* ctx)
{
    (void)user;
    (void)ctx;
    return malloc(size);
}

static void Release(void* block, void* user, CryptoGlobalContext* ctx)
{
    (void)user;
    (void)ctx;
    free(block);
}

static int Compare(const void* a, const void* b, size_t length, void* user)
{
    (void)user;
    return memcmp(a, b, length);
}

static void Copy(void* dest, const void* src, size_t length, void* user)
{
    (void)user;
    memcpy(dest, src, length);
}

static void Fill(void* dest, int value, size_t length, void* user)
{
    (void)user;
    memset(dest, value, length);
}

static uint32_t Time(void* user, uint32_t a, uint32_t b, CryptoGlobalContext* ctx)
{
    (void)user;
    (void)a;
    (void)b;
    (void)ctx;
    return 0;
}

static int failures = 0;

static void Check(const char* what, CryptoStatus status)
{
    if (status != 0) {
        fprintf(stderr, "%s: 0x%04X\n", what, (unsigned)status);
        ++failures;
    }
}

static void Aes(CryptoGlobalContext* ctx)
{
    static const uint8_t key[16] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                                    0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f};
    static const uint8_t plain[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                      0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
    static const uint8_t cipher[16] = {0x69, 0xc4, 0xe0, 0xd8, 0x6a, 0x7b, 0x04, 0x30,
                                       0xd8, 0xcd, 0xb7, 0x80, 0x70, 0xb4, 0xc5, 0x5a};
    CryptoParams params = NULL;
    CryptoKey k = NULL;
    uint8_t out[16] = {0};
    Check("AES parameters", wrx57_AESParamsCreate(1, 128, NULL, 0, &params, ctx));
    Check("AES key", wrx57_AESKeySet(params, 128, key, &k, ctx));
    Check("AES encryption", wrx57_AESEncryptMsg(params, k, 0, NULL, 16, plain, out, ctx));
    if (memcmp(out, cipher, 16) != 0) {
        fprintf(stderr, "AES: wrong ciphertext\n");
        ++failures;
    }
    Check("AES key destroy", wrx57_AESKeyDestroy(params, &k, ctx));
    Check("AES parameters destroy", wrx57_AESParamsDestroy(&params, ctx));
}

static void Ecdh(CryptoGlobalContext* ctx)
{
    static const uint8_t seed[20] = "consumer seed 01234";
    CustomRng rng = NULL;
    CryptoParams params = NULL;
    CryptoKey privA = NULL, pubA = NULL, privB = NULL, pubB = NULL;
    uint8_t a[32] = {0}, b[32] = {1};
    uint32_t aLen = sizeof(a), bLen = sizeof(b);
    Check("generator", wrx57_FIPS140ANSIRngCreate(sizeof(seed), seed, 0, 0, 0, &rng, ctx));
    Check("EC parameters", wrx57_ECCsecp256r1_2ParamsCreate(rng, NULL, &params, ctx));
    Check("key pair A", wrx57_ECCKeyGen(params, &privA, &pubA, ctx));
    Check("key pair B", wrx57_ECCKeyGen(params, &privB, &pubB, ctx));
    Check("secret of A", wrx57_ECDHRawSharedGen(params, privA, pubB, &aLen, a, ctx));
    Check("secret of B", wrx57_ECDHRawSharedGen(params, privB, pubA, &bLen, b, ctx));
    if (aLen != 32 || bLen != 32 || memcmp(a, b, 32) != 0) {
        fprintf(stderr, "ECDH: the secrets differ\n");
        ++failures;
    }
    Check("key pair A destroy", wrx57_ECCKeyDestroy(params, &privA, &pubA, ctx));
    Check("key pair B destroy", wrx57_ECCKeyDestroy(params, &privB, &pubB, ctx));
    Check("EC parameters destroy", wrx57_ECCParamsDestroy(&params, ctx));
    Check("generator destroy", wrx57_FIPS140ANSIRngDestroy(&rng, ctx));
}

int main(void)
{
    CryptoGlobalContext* ctx = NULL;
    Check("context", CryptoContextCreate(Allocate, Release, Copy, Compare, Fill, Time, NULL, &ctx));
    if (ctx == NULL)
        return 1;
    Check("initialisation", wrx57_FIPS140Initialize(ctx));
    Aes(ctx);
    Ecdh(ctx);
    Check("deinitialisation", wrx57_FIPS140Deinitialize(ctx));
    Check("context destroy", CryptoContextDestroy(&ctx));
    if (failures == 0)
        printf("AES and ECDH through the shared library: ok\n");
    return failures == 0 ? 0 : 1;
}
