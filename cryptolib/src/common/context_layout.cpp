// The context's records keep their size in words on every target, so a
// context laid out by one build is read the same way by another.
#include <wrx57/wrx57_types.h>

namespace {

constexpr size_t Words(size_t n) { return n * sizeof(void*); }

static_assert(sizeof(uintptr_t) == sizeof(void*) && sizeof(CryptoSlotFn) == sizeof(void*),
              "a slot is one word");
static_assert(sizeof(CryptoArithHooks) == Words(11), "hook block");
static_assert(sizeof(CryptoDesSlots) == Words(22), "DES record");
static_assert(sizeof(CryptoAesSlots) == Words(22), "AES record");
static_assert(sizeof(CryptoRc2Slots) == Words(22), "RC2 record");
static_assert(sizeof(CryptoRc4Slots) == Words(22), "RC4 record");
static_assert(sizeof(CryptoAuthEncSlots) == Words(11), "authenticated-encryption record");
static_assert(sizeof(CryptoHashSlots) == Words(13), "hash record");
static_assert(sizeof(CryptoHmacSlots) == Words(7), "HMAC record");
static_assert(sizeof(CryptoRsaSlots) == Words(30), "RSA record");
static_assert(sizeof(CryptoIdlcSlots) == Words(28), "IDLC record");
static_assert(sizeof(CryptoEccSlots) == Words(46), "ECC record");
static_assert(offsetof(CryptoEccSlots, curves) == Words(1), "curve slots are words 1-18");
static_assert(sizeof(CryptoEcnrSlots) == Words(3), "ECNR record");
static_assert(sizeof(CryptoRngSlots) == Words(3), "RNG record");
static_assert(sizeof(CryptoKdfSlots) == Words(13), "KDF slots");
static_assert(sizeof(CryptoKeyPairSlots) == Words(3), "key-pair blob record");
static_assert(sizeof(CryptoMacV2Slots) == Words(9), "MAC record");
static_assert(sizeof(CryptoCmacKeyGenSlots) == Words(4), "CMAC key-generation record");
static_assert(offsetof(CryptoIdlcSlots, ParamsCreateNoGen) == Words(3), "IDLC word 3");
static_assert(offsetof(CryptoIdlcSlots, ParamsGet) == Words(17), "IDLC word 17");
static_assert(sizeof(CryptoProviderSlots) ==
                  Words(5 * 22 + 3 * 11 + 9 * 13 + 6 * 7 + 30 + 28 + 46 + 3 + 2 + 3 + 13 +
                        3 * 3 + 8 * 9 + 4 + 1),
              "provider records");

}  // namespace
