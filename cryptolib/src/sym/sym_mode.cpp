// Block modes written once over a block function. Every mode reads a whole
// input block before it writes the output block, so in-place streams work.
#include "sym/sym.h"

#include <string.h>

namespace {

// Block copies and XORs with the length known to the compiler for the two
// block sizes there are, so they become a few word moves instead of library
// calls. They move 32-bit words, as the block functions store them, so a
// load right after a block function's store is served from that store. The
// copies through locals keep them legal for any alignment and for
// overlapping buffers.
template <uint32_t N>
inline void CopyWords(uint8_t* out, const uint8_t* in)
{
    uint32_t x[N / 4];
    memcpy(x, in, N);
    memcpy(out, x, N);
}

template <uint32_t N>
inline void XorWords(uint8_t* out, const uint8_t* a, const uint8_t* b)
{
    uint32_t x[N / 4], y[N / 4];
    memcpy(x, a, N);
    memcpy(y, b, N);
    for (uint32_t i = 0; i < N / 4; i++)
        x[i] ^= y[i];
    memcpy(out, x, N);
}

inline void Copy(uint8_t* out, const uint8_t* in, uint32_t n)
{
    if (n == 16)
        CopyWords<16>(out, in);
    else if (n == 8)
        CopyWords<8>(out, in);
    else
        memmove(out, in, n);
}

inline void Xor(uint8_t* out, const uint8_t* a, const uint8_t* b, uint32_t n)
{
    if (n == 16) {
        XorWords<16>(out, a, b);
    } else if (n == 8) {
        XorWords<8>(out, a, b);
    } else {
        for (uint32_t i = 0; i < n; i++)
            out[i] = static_cast<uint8_t>(a[i] ^ b[i]);
    }
}

// Fresh keystream block: OFB encrypts its chaining block and chains on the
// result; counter mode encrypts the counter and then counts.
void NextKeystream(SymModeState* st, const SymBlockCipher* cipher)
{
    if (st->mode == SYM_MODE_OFB) {
        cipher->encrypt(cipher->encryptKey, st->chain, st->chain);
        Copy(st->keystream, st->chain, st->blockLen);
    } else {
        cipher->encrypt(cipher->encryptKey, st->chain, st->keystream);
        hu_SymCounterIncrement(st->chain, st->blockLen, st->counterBits);
    }
    st->unused = st->blockLen;
}

// OFB and counter mode: the same in both directions; unused keystream
// carries over to the next call.
void Stream(SymModeState* st, const SymBlockCipher* cipher, uint32_t length, const uint8_t* in, uint8_t* out)
{
    const uint32_t n = st->blockLen;
    while (length > 0) {
        if (st->unused == 0)
            NextKeystream(st, cipher);
        const uint32_t offset = n - st->unused;
        const uint32_t take = length < st->unused ? length : st->unused;
        Xor(out, in, st->keystream + offset, take);
        st->unused -= take;
        in += take;
        out += take;
        length -= take;
    }
}

}  // namespace

void hu_SymModeStart(SymModeState* st, uint32_t mode, uint32_t blockLen, uint32_t counterBits, const uint8_t* iv)
{
    memset(st, 0, sizeof(*st));
    st->mode = mode;
    st->blockLen = blockLen;
    st->counterBits = counterBits;
    if (iv != nullptr)
        memcpy(st->chain, iv, blockLen);
}

bool hu_SymModeNeedsWholeBlocks(const SymModeState* st)
{
    return st->mode != SYM_MODE_OFB && st->mode != SYM_MODE_CTR;
}

void hu_SymModeEncrypt(SymModeState* st, const SymBlockCipher* cipher, uint32_t length, const uint8_t* in,
                       uint8_t* out)
{
    const uint32_t n = st->blockLen;
    uint8_t block[SYM_MAX_BLOCK];
    switch (st->mode) {
    case SYM_MODE_ECB:
        for (; length >= n; length -= n, in += n, out += n)
            cipher->encrypt(cipher->encryptKey, in, out);
        break;
    case SYM_MODE_CBC:
        for (; length >= n; length -= n, in += n, out += n) {
            Xor(block, in, st->chain, n);
            cipher->encrypt(cipher->encryptKey, block, st->chain);
            Copy(out, st->chain, n);
        }
        break;
    case SYM_MODE_CFB:
        for (; length >= n; length -= n, in += n, out += n) {
            cipher->encrypt(cipher->encryptKey, st->chain, block);
            Xor(st->chain, block, in, n);
            Copy(out, st->chain, n);
        }
        break;
    case SYM_MODE_OFB:
    case SYM_MODE_CTR:
        Stream(st, cipher, length, in, out);
        break;
    default:
        break;
    }
    memset(block, 0, sizeof(block));
}

void hu_SymModeDecrypt(SymModeState* st, const SymBlockCipher* cipher, uint32_t length, const uint8_t* in,
                       uint8_t* out)
{
    const uint32_t n = st->blockLen;
    uint8_t block[SYM_MAX_BLOCK];
    uint8_t saved[SYM_MAX_BLOCK];
    switch (st->mode) {
    case SYM_MODE_ECB:
        for (; length >= n; length -= n, in += n, out += n)
            cipher->decrypt(cipher->decryptKey, in, out);
        break;
    case SYM_MODE_CBC:
        for (; length >= n; length -= n, in += n, out += n) {
            Copy(saved, in, n);
            cipher->decrypt(cipher->decryptKey, saved, block);
            Xor(out, block, st->chain, n);
            Copy(st->chain, saved, n);
        }
        break;
    case SYM_MODE_CFB:
        for (; length >= n; length -= n, in += n, out += n) {
            Copy(saved, in, n);
            cipher->encrypt(cipher->encryptKey, st->chain, block);
            Xor(out, block, saved, n);
            Copy(st->chain, saved, n);
        }
        break;
    case SYM_MODE_OFB:
    case SYM_MODE_CTR:
        Stream(st, cipher, length, in, out);
        break;
    default:
        break;
    }
    memset(block, 0, sizeof(block));
    memset(saved, 0, sizeof(saved));
}

void hu_SymCounterIncrement(uint8_t* block, uint32_t blockLen, uint32_t bits)
{
    if (bits > 8 * blockLen)
        bits = 8 * blockLen;
    uint32_t i = blockLen;
    for (uint32_t whole = bits / 8; whole > 0; whole--) {
        --i;
        block[i] = static_cast<uint8_t>(block[i] + 1);
        if (block[i] != 0)
            return;
    }
    const uint32_t partial = bits % 8;
    if (partial != 0) {
        --i;
        const uint8_t mask = static_cast<uint8_t>((1u << partial) - 1);
        block[i] = static_cast<uint8_t>((block[i] & ~mask) | ((block[i] + 1) & mask));
    }
}
