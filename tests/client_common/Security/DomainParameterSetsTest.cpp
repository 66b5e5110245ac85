// The well-known discrete-log groups: the MODP primes against OpenSSL's
// copies of RFC 2409 and RFC 3526, the two wTLS sets checked as safe primes
// with generators of order (p - 1) / 2, and each creator's three forms.
#include <gtest/gtest.h>

#include <openssl/bn.h>

#include <vector>

#include <wrx57/wrx57.h>

#include "DomainParameterSets.h"
#include "DomainParameterValues.h"
#include "HalvernGlobalContext.h"

namespace {

// One signature shared by every create function, so a case can keep its three forms in an array
// and Read can call whichever it is given.
typedef CryptoStatus (*Creator)(CustomRng, const CryptoYieldContext*, CryptoParams*,
                                CryptoGlobalContext*);
typedef std::vector<uint8_t> Bytes;

struct GroupCase {
    const char* name;
    // The order matters to the tests that index this array: the last element, forms[2], is the _0
    // form that the large groups are limited to.
    Creator forms[3];  // _2, _1, _0
    uint32_t primeBits;
    // The wTLS rows hold nullptr here, and ModpGroupTest calls it without a check, so that suite
    // must be instantiated from kModpGroups alone.
    BIGNUM* (*openSslPrime)(BIGNUM*);  // the MODP groups only
};

// gtest finds this by argument-dependent lookup and prints the case's name in place of a dump of
// the struct's bytes.
void PrintTo(const GroupCase& c, std::ostream* os) { *os << c.name; }

// Token pasting builds the names: FORMS(wTLS1) begins with hukvt57_IDLCwTLS1_2ParamsCreateNoGen,
// followed by the _1 and _0 functions.
#define FORMS(Group)                                                                  \
    {hukvt57_IDLC##Group##_2ParamsCreateNoGen, hukvt57_IDLC##Group##_1ParamsCreateNoGen, \
     hukvt57_IDLC##Group##_0ParamsCreateNoGen}

const GroupCase kModpGroups[] = {
    {"IPSec1", FORMS(IPSec1), 768, BN_get_rfc2409_prime_768},
    {"IPSec2", FORMS(IPSec2), 1024, BN_get_rfc2409_prime_1024},
    {"IPSec5", FORMS(IPSec5), 1536, BN_get_rfc3526_prime_1536},
    {"IPSec14", FORMS(IPSec14), 2048, BN_get_rfc3526_prime_2048},
    {"IPSec15", FORMS(IPSec15), 3072, BN_get_rfc3526_prime_3072},
    {"IPSec16", FORMS(IPSec16), 4096, BN_get_rfc3526_prime_4096},
    {"IPSec17", FORMS(IPSec17), 6144, BN_get_rfc3526_prime_6144},
    {"IPSec18", FORMS(IPSec18), 8192, BN_get_rfc3526_prime_8192},
};

const GroupCase kWtlsSets[] = {
    {"wTLS1", FORMS(wTLS1), 512, nullptr},
    {"wTLS2", FORMS(wTLS2), 768, nullptr},
};

// BN_bn2bin writes big-endian with no leading zeros, so the result compares equal to the library's
// prime only when that one also starts with a non-zero octet.
Bytes ToBytes(const BIGNUM* n)
{
    Bytes b(BN_num_bytes(n));
    BN_bn2bin(n, b.data());
    return b;
}

struct Values {
    uint32_t primeBits = 0;
    Bytes p, g;
};

// The prime and generator of parameters made by `create`.
Values Read(Creator create)
{
    Values v;
    CryptoGlobalContext* ctx = CHalvernGlobalContext::GetContext();
    CryptoParams params = nullptr;
    EXPECT_EQ(create(nullptr, nullptr, &params, ctx), WRX57_OK);
    // EXPECT_EQ does not stop the function, so a failed create returns empty values here and the
    // caller's comparisons fail instead of a null handle being used.
    if (params == nullptr)
        return v;
    uint32_t subprimeBits = 0, pLen = 0, gLen = 0, qLen = 0;
    // The first call passes null buffers to learn the lengths; the second, after the resizes,
    // fetches the bytes. The subprime is not fetched in either call.
    EXPECT_EQ(wrx57_IDLCParamsGet(params, &v.primeBits, &subprimeBits, &pLen, nullptr, &gLen,
                                  nullptr, &qLen, nullptr, ctx),
              WRX57_OK);
    v.p.resize(pLen);
    v.g.resize(gLen);
    EXPECT_EQ(wrx57_IDLCParamsGet(params, &v.primeBits, &subprimeBits, &pLen, v.p.data(), &gLen,
                                  v.g.data(), &qLen, nullptr, ctx),
              WRX57_OK);
    EXPECT_EQ(wrx57_IDLCParamsDestroy(&params, ctx), WRX57_OK);
    // Leading zero octets of a value written in the prime's length.
    while (v.g.size() > 1 && v.g[0] == 0)
        v.g.erase(v.g.begin());
    return v;
}

// The two aliases give one fixture class three suite names, so tests that fit only one kind of
// group can be instantiated with that table alone.
class DomainParameterSetsTest : public testing::TestWithParam<GroupCase> {};
using ModpGroupTest = DomainParameterSetsTest;
using WtlsSetTest = DomainParameterSetsTest;

TEST_P(DomainParameterSetsTest, NullOutputHandleIsRefused)
{
    for (Creator create : GetParam().forms)
        EXPECT_EQ(create(nullptr, nullptr, nullptr, CHalvernGlobalContext::GetContext()),
                  WRX57_E_NULL_PARAMS_PTR);
}

TEST_P(ModpGroupTest, PublishedPrimeAndGeneratorTwo)
{
    const GroupCase& c = GetParam();
    BIGNUM* prime = c.openSslPrime(nullptr);
    ASSERT_NE(prime, nullptr);
    const Bytes expected = ToBytes(prime);
    BN_free(prime);
    // The largest groups only in the quick form; all share one table of values.
    const size_t forms = c.primeBits > 2048 ? 1 : 3;
    for (size_t i = 0; i < forms; ++i) {
        // Picks from the end of the array: for 3072 bits forms is 1 and the index is 3 - 1 + 0 =
        // 2, the _0 form; for 2048 bits all of 0, 1 and 2 are read.
        const Values v = Read(c.forms[3 - forms + i]);
        EXPECT_EQ(v.primeBits, c.primeBits);
        EXPECT_EQ(v.p, expected);
        // Bytes{2} is one octet of value 2, not two zero octets. The match relies on Read having
        // stripped the leading zeros.
        EXPECT_EQ(v.g, Bytes{2});
    }
}

TEST_P(WtlsSetTest, SafePrimeWithAFullLengthGeneratorOfOrderHalfPMinusOne)
{
    const GroupCase& c = GetParam();
    const Values v = Read(c.forms[0]);
    EXPECT_EQ(v.primeBits, c.primeBits);
    ASSERT_EQ(v.p.size(), c.primeBits / 8);
    ASSERT_EQ(v.g.size(), c.primeBits / 8) << "the generator is full length";
    EXPECT_EQ(Read(c.forms[1]).g, v.g);
    EXPECT_EQ(Read(c.forms[2]).p, v.p);

    BN_CTX* bn = BN_CTX_new();
    BIGNUM* p = BN_bin2bn(v.p.data(), static_cast<int>(v.p.size()), nullptr);
    BIGNUM* g = BN_bin2bn(v.g.data(), static_cast<int>(v.g.size()), nullptr);
    BIGNUM* q = BN_new();
    BIGNUM* r = BN_new();
    ASSERT_TRUE(BN_rshift1(q, p));  // (p - 1) / 2 for an odd p
    // BN_check_prime answers 1 for a probable prime, 0 for a composite and -1 on error, so the
    // result is compared with 1 and not merely tested for non-zero.
    EXPECT_EQ(BN_check_prime(p, bn, nullptr), 1);
    EXPECT_EQ(BN_check_prime(q, bn, nullptr), 1);
    // With q prime, g^q = 1 mod p leaves only 1 or q as the order of g, and the check that g is
    // not 1 rules out the first. For example p = 23 gives q = 11, and 2^11 = 2048 = 89 * 23 + 1.
    ASSERT_TRUE(BN_mod_exp(r, g, q, p, bn));
    EXPECT_TRUE(BN_is_one(r)) << "g has order (p - 1) / 2";
    EXPECT_FALSE(BN_is_one(g));
    BN_free(p);
    BN_free(g);
    BN_free(q);
    BN_free(r);
    BN_CTX_free(bn);
}

// gtest needs test names that are unique within an instantiation and free of punctuation, which
// the names in both tables are.
std::string Name(const testing::TestParamInfo<GroupCase>& info)
{
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Modp, DomainParameterSetsTest, testing::ValuesIn(kModpGroups), Name);
INSTANTIATE_TEST_SUITE_P(Wtls, DomainParameterSetsTest, testing::ValuesIn(kWtlsSets), Name);
INSTANTIATE_TEST_SUITE_P(Modp, ModpGroupTest, testing::ValuesIn(kModpGroups), Name);
INSTANTIATE_TEST_SUITE_P(Wtls, WtlsSetTest, testing::ValuesIn(kWtlsSets), Name);

}  // namespace
