// Buffering and end step of the Merkle-Damgard digests: whole blocks go to
// the block function straight from the caller's data, only a tail shorter
// than a block waits in the context.
#include "hash/hash_blocks.h"
#include "hash/hash_core.h"
#include "hash/wordio.h"

namespace {

// Appends data to the bytes waiting in the context's block buffer. Ctx has
// `waiting`, `block` (Block bytes) and `state`.
template <size_t Block, typename Ctx, typename Word>
void Absorb(Ctx* c, const uint8_t* data, size_t len, void (*blocks)(const uint8_t*, size_t, Word*))
{
    if (c->waiting != 0) {
        const size_t room = Block - c->waiting;
        if (len < room) {
            memcpy(c->block + c->waiting, data, len);
            c->waiting += (uint32_t)len;
            return;
        }
        memcpy(c->block + c->waiting, data, room);
        blocks(c->block, 1, c->state);
        data += room;
        len -= room;
        c->waiting = 0;
    }
    if (len >= Block) {
        blocks(data, len / Block, c->state);
        data += len - len % Block;
        len %= Block;
    }
    memcpy(c->block, data, len);
    c->waiting = (uint32_t)len;
}

}  // namespace

void ihusw_Md32Update(ihusw_Md32Ctx* c, const uint8_t* data, size_t len, ihusw_Md32BlocksFn blocks)
{
    if (len == 0)
        return;
    c->bytes += len;
    Absorb<64>(c, data, len, blocks);
}

void ihusw_Md32Finish(ihusw_Md32Ctx* c, uint8_t* digest, unsigned digestWords, bool bigEndian,
                      ihusw_Md32BlocksFn blocks)
{
    uint32_t n = c->waiting;
    c->block[n++] = 0x80;
    memset(c->block + n, 0, 64 - n);
    if (n > 56) {
        blocks(c->block, 1, c->state);
        memset(c->block, 0, 64);
    }
    uint64_t bits = c->bytes << 3;
    if (bigEndian) {
        ihusw_StoreBE32(c->block + 56, (uint32_t)(bits >> 32));
        ihusw_StoreBE32(c->block + 60, (uint32_t)bits);
    } else {
        ihusw_StoreLE32(c->block + 56, (uint32_t)bits);
        ihusw_StoreLE32(c->block + 60, (uint32_t)(bits >> 32));
    }
    blocks(c->block, 1, c->state);
    for (unsigned i = 0; i < digestWords; ++i) {
        if (bigEndian)
            ihusw_StoreBE32(digest + 4 * i, c->state[i]);
        else
            ihusw_StoreLE32(digest + 4 * i, c->state[i]);
    }
}

void ihusw_Sha512Update(ihusw_Sha512Ctx* c, const uint8_t* data, size_t len)
{
    if (len == 0)
        return;
    uint64_t low = c->bytesLow + len;
    c->bytesHigh += low < c->bytesLow;
    c->bytesLow = low;
    Absorb<128>(c, data, len, ihusw_SHA512Blocks);
}

void ihusw_Sha512Finish(ihusw_Sha512Ctx* c, uint8_t* digest, unsigned digestWords)
{
    uint32_t n = c->waiting;
    c->block[n++] = 0x80;
    memset(c->block + n, 0, 128 - n);
    if (n > 112) {
        ihusw_SHA512Blocks(c->block, 1, c->state);
        memset(c->block, 0, 128);
    }
    ihusw_StoreBE64(c->block + 112, c->bytesHigh << 3 | c->bytesLow >> 61);
    ihusw_StoreBE64(c->block + 120, c->bytesLow << 3);
    ihusw_SHA512Blocks(c->block, 1, c->state);
    for (unsigned i = 0; i < digestWords; ++i)
        ihusw_StoreBE64(digest + 8 * i, c->state[i]);
}

// MD2 has no length field: the message is padded with n bytes of value n,
// then the checksum block is hashed as one more block.
void ihusw_Md2Update(ihusw_Md2Ctx* c, const uint8_t* data, size_t len)
{
    while (len != 0) {
        size_t take = 16 - c->waiting;
        if (take > len)
            take = len;
        memcpy(c->block + c->waiting, data, take);
        c->waiting += (uint32_t)take;
        data += take;
        len -= take;
        if (c->waiting == 16) {
            iwx_MD2Block(c->block, c->state, c->checksum);
            c->waiting = 0;
        }
    }
}

void ihusw_Md2Finish(ihusw_Md2Ctx* c, uint8_t digest[16])
{
    uint8_t pad = (uint8_t)(16 - c->waiting);
    memset(c->block + c->waiting, pad, pad);
    iwx_MD2Block(c->block, c->state, c->checksum);
    memcpy(c->block, c->checksum, 16);
    iwx_MD2Block(c->block, c->state, c->checksum);
    memcpy(digest, c->state, 16);
}
