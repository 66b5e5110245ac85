// Known-answer vectors of DES shared by the family's tests.
#ifndef CORVANE_TESTS_CRYPTOLIB_DES_DES_VECTORS_H
#define CORVANE_TESTS_CRYPTOLIB_DES_DES_VECTORS_H

#include <cstdint>
#include <string>
#include <vector>

#include "HexBytes.h"

struct DesKat {
    std::string key, plaintext, ciphertext;
    std::string source;
};

// Every single-DES known-answer vector of NIST SP 800-17 (variable
// plaintext, read backwards the inverse-permutation test, variable key,
// permutation operation, substitution table) and its sample-round example.
// SP 800-20 gives the same tables for triple DES with one key in all three
// slots.
std::vector<DesKat> NistDesKats();

#endif
