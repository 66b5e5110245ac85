// Discrete-log parameters, Diffie-Hellman and DSA against independent peers:
// sets made here pass python3-cryptography's DSA parameter checks, sets made
// by the openssl tool load through the given-numbers creators, shared secrets
// equal python3-cryptography's exchange, and DSA signatures (SHA-1 digests)
// verify in both directions, on 1024/160 and 2048/256 sets; derived keys
// equal python3-cryptography's X9.63 derivation of the shared secret.
#include "CryptoTestContext.h"
#include "HexBytes.h"
#include "RunCommand.h"
#include "test_rng.h"

#include <wrx57/wrx57_idlc.h>

#include <stdint.h>
#include <stdio.h>

#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The value of a big-endian string as hex without leading zeros.
std::string NumberHex(const Bytes& b)
{
    std::string s = Hex(b);
    size_t first = s.find_first_not_of('0');
    return first == std::string::npos ? "0" : s.substr(first);
}

// A hex number as `length` big-endian bytes.
Bytes FromNumberHex(std::string hex, size_t length)
{
    if (hex.size() % 2)
        hex = "0" + hex;
    Bytes b = FromHex(hex);
    while (b.size() < length)
        b.insert(b.begin(), 0);
    return b;
}

std::string Peer(const std::string& args)
{
    return RunCommand(std::string(CORVANE_PYTHON) + " " + CORVANE_IDLC_PEER + " " + args);
}

struct DsaSet {
    uint32_t primeBits, subprimeBits;
    Bytes p, q, g;  // p and g in primeBits / 8 bytes, q in subprimeBits / 8
};

// The P, Q and G blocks of the openssl tool's text form of DSA parameters.
DsaSet ParseOpensslText(const std::string& text)
{
    std::map<std::string, Bytes> numbers;
    std::istringstream lines(text);
    std::string line, label;
    while (std::getline(lines, line)) {
        if (line.empty())
            continue;
        if (line[0] != ' ') {
            label = line.substr(0, line.find(':'));
            continue;
        }
        for (size_t i = 0; i < line.size(); ++i) {
            if (isxdigit((unsigned char)line[i]) && i + 1 < line.size() &&
                isxdigit((unsigned char)line[i + 1])) {
                numbers[label].push_back((uint8_t)std::stoul(line.substr(i, 2), nullptr, 16));
                ++i;
            }
        }
    }
    DsaSet set;
    for (const char* name : {"P", "Q", "G"}) {
        Bytes& b = numbers[name];
        while (!b.empty() && b.front() == 0)
            b.erase(b.begin());
    }
    set.p = numbers["P"];
    set.q = numbers["Q"];
    set.g = numbers["G"];
    set.primeBits = (uint32_t)(8 * set.p.size());
    set.subprimeBits = (uint32_t)(8 * set.q.size());
    set.g.insert(set.g.begin(), set.p.size() - set.g.size(), 0);
    return set;
}

DsaSet OpensslSet(uint32_t primeBits, uint32_t subprimeBits)
{
    std::string command;
    if (subprimeBits == 0) {
        command = "openssl dsaparam -text -noout " + std::to_string(primeBits) + " 2>/dev/null";
    } else {
        command = "openssl genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:" +
                  std::to_string(primeBits) + " -pkeyopt dsa_paramgen_q_bits:" +
                  std::to_string(subprimeBits) +
                  " 2>/dev/null | openssl dsaparam -text -noout 2>/dev/null";
    }
    return ParseOpensslText(RunCommand(command));
}

typedef CryptoStatus (*NoGenCreator)(uint32_t, uint32_t, uint32_t, const uint8_t*, uint32_t,
                                     const uint8_t*, uint32_t, const uint8_t*, CustomRng,
                                     const CryptoYieldContext*, CryptoParams*,
                                     CryptoGlobalContext*);
typedef CryptoStatus (*GenCreator)(uint32_t, uint32_t, CustomRng, const CryptoYieldContext*,
                                   CryptoParams*, CryptoGlobalContext*);

const NoGenCreator kNoGen[3] = {wrx57_IDLC_0ParamsCreateNoGen, wrx57_IDLC_1ParamsCreateNoGen,
                                wrx57_IDLC_2ParamsCreateNoGen};

class IdlcPeerTest : public CryptoModuleTest {
protected:
    static void SetUpTestSuite()
    {
        set1024_ = new DsaSet(OpensslSet(1024, 160));
        set2048_ = new DsaSet(OpensslSet(2048, 256));
    }
    static void TearDownTestSuite()
    {
        delete set1024_;
        delete set2048_;
    }

    CryptoStatus Load(const DsaSet& set, uint32_t form, CustomRng rng, CryptoParams* out)
    {
        return kNoGen[form](set.primeBits, set.subprimeBits, (uint32_t)set.p.size(), set.p.data(),
                            (uint32_t)set.g.size(), set.g.data(), (uint32_t)set.q.size(),
                            set.q.data(), rng, nullptr, out, ctx());
    }

    std::string Numbers(const DsaSet& set)
    {
        return NumberHex(set.p) + " " + NumberHex(set.q) + " " + NumberHex(set.g);
    }

    DsaSet Get(CryptoParams params)
    {
        DsaSet set;
        uint32_t pLen = 512, gLen = 512, qLen = 64;
        set.p.resize(pLen);
        set.g.resize(gLen);
        set.q.resize(qLen);
        EXPECT_EQ(0u, wrx57_IDLCParamsGet(params, &set.primeBits, &set.subprimeBits, &pLen,
                                          set.p.data(), &gLen, set.g.data(), &qLen, set.q.data(),
                                          ctx()));
        set.p.resize(pLen);
        set.g.resize(gLen);
        set.q.resize(qLen);
        return set;
    }

    void KeyBytes(CryptoParams params, CryptoKey priv, CryptoKey pub, Bytes* x, Bytes* y)
    {
        uint32_t xLen = 64, yLen = 512;
        x->assign(xLen, 0);
        y->assign(yLen, 0);
        EXPECT_EQ(0u, wrx57_IDLCKeyGet(params, priv, pub, &xLen, x->data(), &yLen, y->data(),
                                       ctx()));
        x->resize(xLen);
        y->resize(yLen);
    }

    static DsaSet* set1024_;
    static DsaSet* set2048_;
};

DsaSet* IdlcPeerTest::set1024_ = nullptr;
DsaSet* IdlcPeerTest::set2048_ = nullptr;

TEST_F(IdlcPeerTest, OpensslSetsAreWellFormed)
{
    ASSERT_EQ(1024u, set1024_->primeBits);
    ASSERT_EQ(160u, set1024_->subprimeBits);
    ASSERT_EQ(2048u, set2048_->primeBits);
    ASSERT_EQ(256u, set2048_->subprimeBits);
}

// Sets generated by every method are DSA sets to the peer.
TEST_F(IdlcPeerTest, GeneratedSetsAreAcceptedByThePeer)
{
    const struct {
        const char* what;
        GenCreator create;
        uint32_t primeBits, subprimeBits;
    } cases[] = {
        {"FIPS", wrx57_IDLCFIPS_0ParamsGen, 1024, 160},
        {"ANSI", wrx57_IDLCANSI_1ParamsGen, 2048, 256},
        {"plain", wrx57_IDLC_2ParamsGen, 1024, 160},
    };
    uint64_t seed = 100;
    for (const auto& t : cases) {
        TestRng rng(++seed);
        CryptoParams params = nullptr;
        ASSERT_EQ(0u, t.create(t.primeBits, t.subprimeBits, rng.handle(), nullptr, &params, ctx()))
            << t.what;
        DsaSet set = Get(params);
        EXPECT_EQ(t.primeBits / 8, set.p.size());
        EXPECT_EQ(t.subprimeBits / 8, set.q.size());
        EXPECT_EQ("ok", Peer("params " + Numbers(set))) << t.what;
        EXPECT_EQ(0u, wrx57_IDLCParamsDestroy(&params, ctx()));
    }
}

// Sets of the openssl tool load through the given-numbers creator of every
// form and read back unchanged: its default sets (224-bit q) and the 1024/160
// and 2048/256 ones.
TEST_F(IdlcPeerTest, OpensslSetsLoadThroughEveryForm)
{
    const DsaSet default1024 = OpensslSet(1024, 0), default2048 = OpensslSet(2048, 0);
    ASSERT_EQ(1024u, default1024.primeBits);
    ASSERT_EQ(2048u, default2048.primeBits);
    for (const DsaSet* set :
         {&default1024, &default2048, (const DsaSet*)set1024_, (const DsaSet*)set2048_}) {
        for (uint32_t form = 0; form < 3; ++form) {
            CryptoParams params = nullptr;
            ASSERT_EQ(0u, Load(*set, form, nullptr, &params))
                << set->primeBits << "/" << set->subprimeBits << " form " << form;
            DsaSet back = Get(params);
            EXPECT_EQ(set->primeBits, back.primeBits);
            EXPECT_EQ(set->subprimeBits, back.subprimeBits);
            EXPECT_EQ(Hex(set->p), Hex(back.p));
            EXPECT_EQ(Hex(set->q), Hex(back.q));
            EXPECT_EQ(Hex(set->g), Hex(back.g));
            EXPECT_EQ(0u, wrx57_IDLCParamsDestroy(&params, ctx()));
        }
    }
}

class IdlcPeerSizeTest : public IdlcPeerTest, public ::testing::WithParamInterface<uint32_t> {
protected:
    const DsaSet& Set() { return GetParam() == 1024 ? *set1024_ : *set2048_; }
};

TEST_P(IdlcPeerSizeTest, SharedSecretEqualsThePeers)
{
    const DsaSet& set = Set();
    TestRng rng(GetParam());
    CryptoParams params = nullptr;
    ASSERT_EQ(0u, Load(set, 1, rng.handle(), &params));
    CryptoKey privA = nullptr, pubA = nullptr, privB = nullptr, pubB = nullptr;
    ASSERT_EQ(0u, wrx57_IDLCKeyGen(params, &privA, &pubA, ctx()));
    ASSERT_EQ(0u, wrx57_IDLCKeyGen(params, &privB, &pubB, ctx()));
    Bytes xA, yA, xB, yB;
    KeyBytes(params, privA, pubA, &xA, &yA);
    KeyBytes(params, privB, pubB, &xB, &yB);

    uint32_t zLen = 512;
    Bytes z(zLen);
    ASSERT_EQ(0u, wrx57_IDLCDHRawSharedGen(params, privA, pubB, &zLen, z.data(), ctx()));
    z.resize(zLen);
    EXPECT_EQ(set.p.size(), z.size());
    EXPECT_EQ(NumberHex(z), Peer("dh " + Numbers(set) + " " + NumberHex(xA) + " " +
                                 NumberHex(yA) + " " + NumberHex(yB)));

    // Through the key derivation: the peer's X9.63 over the p-sized secret.
    const Bytes info = {'d', 'l', 0, 0xFF, 7};
    Bytes key(45);
    ASSERT_EQ(0u, wrx57_IDLCDHSharedGen(params, privB, pubA, (uint32_t)info.size(), info.data(),
                                        (uint32_t)key.size(), key.data(), ctx()));
    EXPECT_EQ(Peer("x963 " + Hex(z) + " 45 " + Hex(info)), Hex(key));

    EXPECT_EQ(0u, wrx57_IDLCKeyDestroy(params, &privA, &pubA, ctx()));
    EXPECT_EQ(0u, wrx57_IDLCKeyDestroy(params, &privB, &pubB, ctx()));
    EXPECT_EQ(0u, wrx57_IDLCParamsDestroy(&params, ctx()));
}

TEST_P(IdlcPeerSizeTest, SignaturesVerifyBothWays)
{
    const DsaSet& set = Set();
    TestRng rng(GetParam() + 1);
    CryptoParams params = nullptr;
    ASSERT_EQ(0u, Load(set, 2, rng.handle(), &params));
    CryptoKey priv = nullptr, pub = nullptr;
    ASSERT_EQ(0u, wrx57_IDLCKeyGen(params, &priv, &pub, ctx()));
    Bytes x, y;
    KeyBytes(params, priv, pub, &x, &y);
    const std::string key = Numbers(set) + " " + NumberHex(y);
    const size_t qBytes = set.q.size();

    std::mt19937 digests(GetParam());
    for (int round = 0; round < 3; ++round) {
        Bytes digest(20);
        for (uint8_t& b : digest)
            b = (uint8_t)digests();
        // Here, verified there.
        uint32_t sLen = 64, rLen = 64;
        Bytes s(sLen), r(rLen);
        ASSERT_EQ(0u, wrx57_IDLCDSANoHashSign(params, priv, 20, digest.data(), &sLen, s.data(),
                                              &rLen, r.data(), ctx()));
        s.resize(sLen);
        r.resize(rLen);
        EXPECT_EQ(qBytes, s.size());
        EXPECT_EQ("valid", Peer("verify " + key + " " + Hex(digest) + " " + NumberHex(r) + " " +
                                NumberHex(s)));
        Bytes other = digest;
        other[0] ^= 1;
        EXPECT_EQ("invalid", Peer("verify " + key + " " + Hex(other) + " " + NumberHex(r) + " " +
                                  NumberHex(s)));

        // There, verified here.
        std::istringstream rs(Peer("sign " + Numbers(set) + " " + NumberHex(x) + " " +
                                   NumberHex(y) + " " + Hex(digest)));
        std::string rHex, sHex;
        rs >> rHex >> sHex;
        ASSERT_FALSE(sHex.empty());
        const Bytes pr = FromNumberHex(rHex, qBytes), ps = FromNumberHex(sHex, qBytes);
        uint32_t result = 7;
        EXPECT_EQ(0u, wrx57_IDLCDSANoHashVerify(params, pub, 20, digest.data(), (uint32_t)qBytes,
                                                ps.data(), (uint32_t)qBytes, pr.data(), &result,
                                                ctx()));
        EXPECT_EQ(1u, result);
        EXPECT_EQ(0u, wrx57_IDLCDSANoHashVerify(params, pub, 20, other.data(), (uint32_t)qBytes,
                                                ps.data(), (uint32_t)qBytes, pr.data(), &result,
                                                ctx()));
        EXPECT_EQ(0u, result);
    }
    EXPECT_EQ(0u, wrx57_IDLCKeyDestroy(params, &priv, &pub, ctx()));
    EXPECT_EQ(0u, wrx57_IDLCParamsDestroy(&params, ctx()));
}

INSTANTIATE_TEST_SUITE_P(Sizes, IdlcPeerSizeTest, ::testing::Values(1024u, 2048u));

}  // namespace
