// The AES block function and key schedules. State and round keys are
// big-endian words; the round code rotates the one column table per
// direction for the other three columns and runs two rounds per pass.
#include "aes/aes.h"

#include <string.h>

namespace {

// Big-endian words. Where the compiler offers it, a plain load and a byte
// swap (one instruction on the targets that matter) instead of four byte
// loads.
inline uint32_t Load(const uint8_t* p)
{
#if defined(__GNUC__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    uint32_t v;
    memcpy(&v, p, 4);
    return __builtin_bswap32(v);
#else
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
#endif
}

inline void Store(uint8_t* p, uint32_t v)
{
#if defined(__GNUC__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    v = __builtin_bswap32(v);
    memcpy(p, &v, 4);
#else
    p[0] = (uint8_t)(v >> 24);
    p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
#endif
}

inline uint32_t Ror(uint32_t v, unsigned n)
{
    return (v >> n) | (v << (32 - n));
}

inline uint32_t SubWord(uint32_t w)
{
    return (uint32_t)aes_Enc4[w >> 24] << 24 | (uint32_t)aes_Enc4[(w >> 16) & 0xFF] << 16
        | (uint32_t)aes_Enc4[(w >> 8) & 0xFF] << 8 | aes_Enc4[w & 0xFF];
}

// One full round: column table of byte 0 of one word, byte 1 of the next,
// and so on (ShiftRows), rotated into place.
#define AES_ENC_COLUMN(a, b, c, d, k)                                                                         \
    (aes_Enc0[(a) >> 24] ^ Ror(aes_Enc0[((b) >> 16) & 0xFF], 8) ^ Ror(aes_Enc0[((c) >> 8) & 0xFF], 16)       \
     ^ Ror(aes_Enc0[(d) & 0xFF], 24) ^ (k))
#define AES_DEC_COLUMN(a, b, c, d, k)                                                                         \
    (aes_Dec0[(a) >> 24] ^ Ror(aes_Dec0[((b) >> 16) & 0xFF], 8) ^ Ror(aes_Dec0[((c) >> 8) & 0xFF], 16)       \
     ^ Ror(aes_Dec0[(d) & 0xFF], 24) ^ (k))

}  // namespace

uint32_t ihusw_AESExpandKey(const uint8_t* key, uint32_t keyBytes, uint32_t* w)
{
    const uint32_t nk = keyBytes / 4;
    const uint32_t rounds = nk + 6;
    const uint32_t total = 4 * (rounds + 1);
    for (uint32_t i = 0; i < nk; i++)
        w[i] = Load(key + 4 * i);
    uint32_t rcon = 0x01;
    for (uint32_t i = nk; i < total; i++) {
        uint32_t t = w[i - 1];
        if (i % nk == 0) {
            t = SubWord(Ror(t, 24)) ^ (rcon << 24);
            rcon = (rcon << 1) ^ ((rcon >> 7) * 0x11B);
        } else if (nk > 6 && i % nk == 4) {
            t = SubWord(t);
        }
        w[i] = w[i - nk] ^ t;
    }
    return rounds;
}

void ihusw_AESEnc2DecKeySchedule(const uint32_t* enc, uint32_t rounds, uint32_t* dec)
{
    for (uint32_t r = 0; r <= rounds; r++) {
        const uint32_t* from = enc + 4 * (rounds - r);
        uint32_t* to = dec + 4 * r;
        for (uint32_t j = 0; j < 4; j++) {
            const uint32_t v = from[j];
            if (r == 0 || r == rounds) {
                to[j] = v;
                continue;
            }
            // InvMixColumns of v: the decryption column table undoes the
            // S-box it includes when fed S-box outputs.
            to[j] = aes_Dec0[aes_Enc4[v >> 24]] ^ Ror(aes_Dec0[aes_Enc4[(v >> 16) & 0xFF]], 8)
                ^ Ror(aes_Dec0[aes_Enc4[(v >> 8) & 0xFF]], 16) ^ Ror(aes_Dec0[aes_Enc4[v & 0xFF]], 24);
        }
    }
}

void ihusw_AESCoreEncrypt(const uint32_t* rk, uint32_t rounds, const uint8_t* in, uint8_t* out)
{
    uint32_t s0 = Load(in) ^ rk[0];
    uint32_t s1 = Load(in + 4) ^ rk[1];
    uint32_t s2 = Load(in + 8) ^ rk[2];
    uint32_t s3 = Load(in + 12) ^ rk[3];
    uint32_t t0, t1, t2, t3;
    for (uint32_t r = rounds / 2;;) {
        t0 = AES_ENC_COLUMN(s0, s1, s2, s3, rk[4]);
        t1 = AES_ENC_COLUMN(s1, s2, s3, s0, rk[5]);
        t2 = AES_ENC_COLUMN(s2, s3, s0, s1, rk[6]);
        t3 = AES_ENC_COLUMN(s3, s0, s1, s2, rk[7]);
        rk += 8;
        if (--r == 0)
            break;
        s0 = AES_ENC_COLUMN(t0, t1, t2, t3, rk[0]);
        s1 = AES_ENC_COLUMN(t1, t2, t3, t0, rk[1]);
        s2 = AES_ENC_COLUMN(t2, t3, t0, t1, rk[2]);
        s3 = AES_ENC_COLUMN(t3, t0, t1, t2, rk[3]);
    }
#define AES_ENC_LAST(a, b, c, d, k)                                                                  \
    (((uint32_t)aes_Enc4[(a) >> 24] << 24 | (uint32_t)aes_Enc4[((b) >> 16) & 0xFF] << 16            \
      | (uint32_t)aes_Enc4[((c) >> 8) & 0xFF] << 8 | aes_Enc4[(d) & 0xFF])                           \
     ^ (k))
    Store(out, AES_ENC_LAST(t0, t1, t2, t3, rk[0]));
    Store(out + 4, AES_ENC_LAST(t1, t2, t3, t0, rk[1]));
    Store(out + 8, AES_ENC_LAST(t2, t3, t0, t1, rk[2]));
    Store(out + 12, AES_ENC_LAST(t3, t0, t1, t2, rk[3]));
#undef AES_ENC_LAST
}

void ihusw_AESCoreDecrypt(const uint32_t* rk, uint32_t rounds, const uint8_t* in, uint8_t* out)
{
    uint32_t s0 = Load(in) ^ rk[0];
    uint32_t s1 = Load(in + 4) ^ rk[1];
    uint32_t s2 = Load(in + 8) ^ rk[2];
    uint32_t s3 = Load(in + 12) ^ rk[3];
    uint32_t t0, t1, t2, t3;
    for (uint32_t r = rounds / 2;;) {
        t0 = AES_DEC_COLUMN(s0, s3, s2, s1, rk[4]);
        t1 = AES_DEC_COLUMN(s1, s0, s3, s2, rk[5]);
        t2 = AES_DEC_COLUMN(s2, s1, s0, s3, rk[6]);
        t3 = AES_DEC_COLUMN(s3, s2, s1, s0, rk[7]);
        rk += 8;
        if (--r == 0)
            break;
        s0 = AES_DEC_COLUMN(t0, t3, t2, t1, rk[0]);
        s1 = AES_DEC_COLUMN(t1, t0, t3, t2, rk[1]);
        s2 = AES_DEC_COLUMN(t2, t1, t0, t3, rk[2]);
        s3 = AES_DEC_COLUMN(t3, t2, t1, t0, rk[3]);
    }
#define AES_DEC_LAST(a, b, c, d, k)                                                                  \
    (((uint32_t)aes_Dec4[(a) >> 24] << 24 | (uint32_t)aes_Dec4[((b) >> 16) & 0xFF] << 16            \
      | (uint32_t)aes_Dec4[((c) >> 8) & 0xFF] << 8 | aes_Dec4[(d) & 0xFF])                           \
     ^ (k))
    Store(out, AES_DEC_LAST(t0, t3, t2, t1, rk[0]));
    Store(out + 4, AES_DEC_LAST(t1, t0, t3, t2, rk[1]));
    Store(out + 8, AES_DEC_LAST(t2, t1, t0, t3, rk[2]));
    Store(out + 12, AES_DEC_LAST(t3, t2, t1, t0, rk[3]));
#undef AES_DEC_LAST
}

void ihusw_AESBlockEncrypt(const void* key, const uint8_t* in, uint8_t* out)
{
    const AesKeyObject* k = static_cast<const AesKeyObject*>(key);
    ihusw_AESCoreEncrypt(k->encSchedule, k->rounds, in, out);
}

void ihusw_AESBlockDecrypt(const void* key, const uint8_t* in, uint8_t* out)
{
    const AesKeyObject* k = static_cast<const AesKeyObject*>(key);
    ihusw_AESCoreDecrypt(k->decSchedule, k->rounds, in, out);
}
