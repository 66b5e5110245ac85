// Prime search and primality tests: the primes of RSA keys and of
// discrete-log parameters. Numbers are the word arrays of z.h (least
// significant word first); every random byte comes from the caller's
// generator. Nothing here is exported.
//
// Candidates and the primes found are secret when they become RSA factors.
// The discrete-log searches, whose primes are public, branch on them (a
// composite is dropped as soon as one test fails): these routines are VT
// unless a declaration says otherwise. The RSA search keeps to the CT ones
// (but for primes below 128 bits, which the RSA key generation never asks
// for) and makes public only each candidate's verdict.
#ifndef WRX57_PRM_PRM_H
#define WRX57_PRM_PRM_H

#include <stdint.h>

#include "z/z.h"

// The first 2048 primes in ascending order, 2 to 17863.
enum : uint32_t { PRM_SMALL_PRIMES = 2048 };
struct PrmSmallPrimes {
    uint32_t prime[PRM_SMALL_PRIMES];
};
extern const PrmSmallPrimes prm_SmallPrimesTable;

// ---- Primality ------------------------------------------------------------------

// Miller-Rabin after a base-2 Fermat test, for the value in ceil(bits/32)
// words: *verdict 1 for a probable prime, 0 for a composite. The number of
// rounds falls with the size (27 below 150 bits, 3 from 850 bits on); the
// bases are random in [2, n-2]. Even values, 0 and 1 are composite, 2 and 3
// prime; values below 2^128 take a slower path of their own. A generator
// that keeps giving unusable bases ends the test with 0xFC01.
CryptoStatus prmRobustPrimalityTest(uint32_t bits, const uint32_t* candidate, uint32_t* verdict,
                                    CustomRng rng, const CryptoYieldContext* yield,
                                    CryptoGlobalContext* ctx);

// The same test, with the same bases drawn and the same verdict, for a
// secret odd candidate of exactly `bits` bits (its top bit set, bits at
// least 128): the exponentiations run over full-length exponents, the
// squarings after them over every place n - 1 could have its lowest one,
// and comparisons are masked. Only the verdict of each step that can drop
// the candidate (the base-2 test, each round) becomes public, and with it
// whether a drawn base was unusable: a dropped candidate is discarded and
// tells nothing of a prime kept. CT otherwise.
CryptoStatus prmSecretPrimalityTest(uint32_t bits, const uint32_t* candidate, uint32_t* verdict,
                                    CustomRng rng, const CryptoYieldContext* yield,
                                    CryptoGlobalContext* ctx);

// 1 when one of the odd table primes divides the candidate (ceil(bits/32)
// words): the first 2*bits-1 of them below 1025 bits, all 2047 above.
uint32_t prmSmallPrimesTest(uint32_t bits, const uint32_t* candidate,
                            const CryptoYieldContext* yield);

// ---- Sieve ------------------------------------------------------------------------
// A bitmap of windowBits bits over candidates in arithmetic progression:
// bit i stands for start + i*step; a set bit marks a candidate known to be
// composite (or already taken).

// Words of a bitmap of windowBits bits.
inline uint32_t iprmSieveWords(uint32_t windowBits)
{
    return (windowBits + 31) / 32;
}
// Marks bits first, first + prime, first + 2 prime, ... below windowBits.
void iprmSieveMark(uint32_t windowBits, uint32_t* bitmap, uint32_t first, uint32_t prime);
// For odd candidates start, start + 2, ... (step 2) with residue = start mod
// prime: marks those divisible by the prime.
void iprmNumberSieve(uint32_t windowBits, uint32_t* bitmap, uint32_t residue, uint32_t prime);
// Finds the first unmarked bit at or after *position, marks it taken and
// stores its index in *position: 1. 0 when none is left.
uint32_t iprmGetSieveOffset(uint32_t windowBits, uint32_t* bitmap, uint32_t* position);

// The odd candidates start, start + 2, ..., start + 2 (windowBits - 1),
// sieved by the odd table primes and walked in order. start must leave room:
// the window adds less than 2^13, so a start whose second word is not all
// ones keeps its bit length (iprmRandomOdd makes such starts).
enum : uint32_t { PRM_ODD_WINDOW_MAX = 2496 };
struct PrmOddWindow {
    uint32_t words;
    const uint32_t* start;
    uint32_t windowBits;
    uint32_t position;
    uint32_t bitmap[PRM_ODD_WINDOW_MAX / 32];
};
// windowBits at most PRM_ODD_WINDOW_MAX; start (words words) is read again
// by every iprmOddWindowNext and must stay unchanged.
void iprmOddWindowSieve(PrmOddWindow* window, uint32_t words, const uint32_t* start,
                        uint32_t windowBits, const CryptoYieldContext* yield);
// The next candidate not marked into c (words words): 1; 0 when the window
// is exhausted.
uint32_t iprmOddWindowNext(PrmOddWindow* window, uint32_t* c);

// The same walk over the same candidates for a secret start (the RSA
// factors): the start's residues modulo the odd table primes come from
// multiplications and masks, and each step adds 2 to all of them, so no
// branch or address depends on the start. Whether a candidate is sieved
// out is made public as it is decided: a dropped candidate is discarded and
// tells nothing of the one kept.
struct PrmSecretWindow {
    uint32_t words;
    const uint32_t* start;
    uint32_t windowBits;
    uint32_t position;
    uint32_t residue[PRM_SMALL_PRIMES];  // of start + 2 position; [0] unused
};
// As iprmOddWindowSieve (start at least 2^16, so no candidate is itself a
// table prime).
void iprmSecretWindowStart(PrmSecretWindow* window, uint32_t words, const uint32_t* start,
                           uint32_t windowBits, const CryptoYieldContext* yield);
// As iprmOddWindowNext.
uint32_t iprmSecretWindowNext(PrmSecretWindow* window, uint32_t* c);

// ---- Random numbers -----------------------------------------------------------

// out (words words) = 4*words random bytes read as a big-endian number.
CryptoStatus iprmRandomWords(uint32_t words, uint32_t* out, CustomRng rng,
                             CryptoGlobalContext* ctx);
// A random odd number of exactly `bits` bits (at least 64) in
// ceil(bits/32) words, its second word lowered by one when it is all ones so
// that a sieve window above it keeps the bit length.
CryptoStatus iprmRandomOdd(uint32_t bits, uint32_t* out, CustomRng rng, CryptoGlobalContext* ctx);

// ---- Generators ---------------------------------------------------------------

// The largest prime or modulus size the generators take, in bits.
enum : uint32_t { PRM_MAX_BITS = 16384 };

// RSA primes for a modulus of modulusBits (at least 128): p of
// modulusBits - modulusBits/2 bits and q of modulusBits/2 bits, p > q, each
// with gcd(prime - 1, e) = 1, and n = p q of exactly modulusBits bits. *pBits
// and *qBits give the capacity of p and q in bits on entry and receive the
// sizes; n holds ceil(modulusBits/32) words. e (eWords words) defaults to
// 65537 when eWords is 0. 0xE129 for sizes out of range (modulusBits from
// 128 to PRM_MAX_BITS), 0xFE01 when the search gives up; on failure p, q
// and n are cleared.
CryptoStatus prmRSAPrimeGen(uint32_t eWords, const uint32_t* e, uint32_t modulusBits, uint32_t* n,
                            uint32_t* pBits, uint32_t* p, uint32_t* qBits, uint32_t* q,
                            CustomRng rng, const CryptoYieldContext* yield,
                            CryptoGlobalContext* ctx);

// Discrete-log primes by the library's plain method: q of subprimeBits (at
// least 64) and p = j q + 1 of exactly primeBits (above subprimeBits, at
// most PRM_MAX_BITS); other sizes: 0xE129. p holds ceil(primeBits/32)
// words, q ceil(subprimeBits/32). 0xFE01 when the search gives up.
CryptoStatus prmIDLCPrimeGen(uint32_t primeBits, uint32_t* p, uint32_t subprimeBits, uint32_t* q,
                             CustomRng rng, const CryptoYieldContext* yield,
                             CryptoGlobalContext* ctx);

// Discrete-log primes from a seed with SHA-1 (ANSI X9.30, FIPS 186-2): a
// random seed of seedBits with its top bit set gives q of subprimeBits;
// its successors give the candidates for p of primeBits, tried with a
// counter. seed (ceil(seedBits/32) words) receives the seed q was made from
// and *counter the counter of p. ANSI: primeBits 512 to 4160, subprimeBits
// from 160 to below primeBits, seedBits at least subprimeBits, up to
// 4096 ceil(primeBits/1024) counters. FIPS: primeBits 512 to 1024,
// subprimeBits 160, seedBits at least 160, 4096 counters. Other sizes:
// 0xE129; 0xFE01 when two tries at a q and its p both fail.
CryptoStatus prmANSIPrimeGen(uint32_t primeBits, uint32_t* p, uint32_t subprimeBits, uint32_t* q,
                             uint32_t seedBits, uint32_t* seed, uint32_t* counter, CustomRng rng,
                             const CryptoYieldContext* yield, CryptoGlobalContext* ctx);
CryptoStatus prmFIPSPrimeGen(uint32_t primeBits, uint32_t* p, uint32_t subprimeBits, uint32_t* q,
                             uint32_t seedBits, uint32_t* seed, uint32_t* counter, CustomRng rng,
                             const CryptoYieldContext* yield, CryptoGlobalContext* ctx);

// g = h^((p-1)/q) mod p for the first of the small primes h = 2, 3, 5, ...
// (999 of them) that gives g != 1: an element of order q. p and g hold
// ceil(primeBits/32) words, q ceil(subprimeBits/32). 0xE129 when
// subprimeBits is not below primeBits; 0xE11E when q does not divide p - 1;
// 0xFC01 when no h serves.
CryptoStatus prmGeneratorFind(uint32_t primeBits, const uint32_t* p, uint32_t subprimeBits,
                              const uint32_t* q, uint32_t* g, const CryptoYieldContext* yield,
                              CryptoGlobalContext* ctx);

#endif
