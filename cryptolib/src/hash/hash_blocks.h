// Block (compression) functions of the message digests.
//
// Each one updates its chaining state in place from whole blocks and keeps
// nothing of the message in memory afterwards: the schedule it works in is
// cleared before it returns. None of them branches or indexes on data except
// MD2, whose table lookups depend on the message (MD2 is kept for old
// signatures only).
//
// The single-block names are the ones the rest of the library calls (the
// generators' G function and the RSA private-key operation call
// iwx_SHA1Block outside any hash context); the ihusw_*Blocks forms take a
// run of whole blocks so the streaming code loads the state once per run.
#ifndef WRX57_HASH_BLOCKS_H
#define WRX57_HASH_BLOCKS_H

#include <stddef.h>
#include <stdint.h>

void ihusw_MD4Blocks(const uint8_t* data, size_t blocks, uint32_t state[4]);
void ihusw_MD5Blocks(const uint8_t* data, size_t blocks, uint32_t state[4]);
void ihusw_SHA1Blocks(const uint8_t* data, size_t blocks, uint32_t state[5]);
void ihusw_SHA256Blocks(const uint8_t* data, size_t blocks, uint32_t state[8]);
void ihusw_SHA512Blocks(const uint8_t* data, size_t blocks, uint64_t state[8]);

// One 16-byte block of MD2: folds the block into the running checksum and
// runs the 18 passes over the 48-byte work area.
void iwx_MD2Block(const uint8_t block[16], uint8_t state[16], uint8_t checksum[16]);
void iwx_MD4Block(const uint8_t block[64], uint32_t state[4]);
void iwx_MD5Block(const uint8_t block[64], uint32_t state[4]);
void iwx_SHA1Block(const uint8_t block[64], uint32_t state[5]);
void iwx_SHA256_Block(const uint8_t block[64], uint32_t state[8]);
void iwx_SHA512Block(const uint8_t block[128], uint64_t state[8]);

// Initial chaining values of each algorithm.
extern const uint32_t ihusw_MD5_IV[4];  // shared by MD4 and MD5
extern const uint32_t ihusw_SHA1_IV[5];
extern const uint32_t ihusw_SHA224_IV[8];
extern const uint32_t ihusw_SHA256_IV[8];
extern const uint64_t SHA384_IV[8];
extern const uint64_t SHA512_IV[8];
extern const uint64_t SHA512_K[80];

#endif
