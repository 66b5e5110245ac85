// Shared helpers of the field tests: hex conversion, the yield counter and,
// on native builds, the Python reference cases.
#ifndef CORVANE_TESTS_CRYPTOLIB_FF_TEST_SUPPORT_H
#define CORVANE_TESTS_CRYPTOLIB_FF_TEST_SUPPORT_H

#include <stdint.h>

#include <string>
#include <vector>

#include "ff/ff.h"

namespace fftest {

// Big-endian hex (any length up to the array) to words, least significant
// word first.
std::vector<uint32_t> Words(const std::string& hex, size_t words);
std::string Hex(const uint32_t* words, size_t count);
std::string Hex(const std::vector<uint32_t>& words);

// The canonical form of an element, through the field's FinalRed.
std::string Canonical(const FieldParams* field, std::vector<uint32_t> element);

// A yield record whose callback counts its calls.
struct YieldCounter {
    uint32_t calls = 0;
    CryptoYieldContext record;
    explicit YieldCounter(uint32_t tag);
    YieldCounter(const YieldCounter&) = delete;
    YieldCounter& operator=(const YieldCounter&) = delete;
    uint32_t Calls() const { return calls; }
};

#ifdef CORVANE_NATIVE_PEERS
// Runs the reference script with the given arguments; one case a line,
// split at spaces.
std::vector<std::vector<std::string>> ReferenceCases(const std::string& args);
// The field's modulus as the script takes it.
std::string ModulusHex(const FieldParams* field);
// Runs one reference case through the field's table: "" when it agrees,
// else what the field produced.
std::string CheckCase(const FieldParams* field, const std::vector<std::string>& c);
// Checks every case of a field, reporting the first few disagreements.
void ExpectReferenceAgreement(const FieldParams* field, const std::string& args);
#endif

}  // namespace fftest

#endif
