// ECC against independent peers on random values, all four curves:
// public keys against OpenSSL and python3-cryptography, Diffie-Hellman
// (plain and cofactor) against OpenSSL's ECDH, ECDSA signatures verified
// both ways, signatures with a known nonce against OpenSSL's signing with
// that nonce, and MQV against a model built on OpenSSL's point arithmetic.
// OpenSSL's EC_KEY interface is the simplest way to hand it raw scalars and
// points, hence the suppressed deprecation.
#define OPENSSL_SUPPRESS_DEPRECATED 1

#include "ecc_fixture.h"

#include "test_rng.h"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/ecdh.h>
#include <openssl/ecdsa.h>
#include <openssl/objects.h>

#include <cstdio>
#include <memory>

namespace {

struct BnFree {
    void operator()(BIGNUM* b) const { BN_clear_free(b); }
};
struct PointFree {
    void operator()(EC_POINT* p) const { EC_POINT_free(p); }
};
struct KeyFree {
    void operator()(EC_KEY* k) const { EC_KEY_free(k); }
};
struct SigFree {
    void operator()(ECDSA_SIG* s) const { ECDSA_SIG_free(s); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;
using Point = std::unique_ptr<EC_POINT, PointFree>;
using Key = std::unique_ptr<EC_KEY, KeyFree>;
using Sig = std::unique_ptr<ECDSA_SIG, SigFree>;

Bn NewBn(const Bytes& b = {})
{
    return Bn(BN_bin2bn(b.data(), static_cast<int>(b.size()), nullptr));
}

Bytes BnBytes(const BIGNUM* b, size_t length)
{
    Bytes out(length);
    BN_bn2binpad(b, out.data(), static_cast<int>(length));
    return out;
}

int Nid(const EccCurve& curve)
{
    const std::string name = curve.name;
    if (name == "secp256r1")
        return NID_X9_62_prime256v1;  // OpenSSL's name for it
    return OBJ_sn2nid(curve.name);
}

// One curve on OpenSSL's side.
class Peer {
public:
    explicit Peer(const EccCurve& curve)
        : curve_(curve),
          group_(EC_GROUP_new_by_curve_name(Nid(curve))),
          bn_(BN_CTX_new())
    {
        order_.reset(BN_new());
        EC_GROUP_get_order(group_, order_.get(), bn_);
    }
    ~Peer()
    {
        BN_CTX_free(bn_);
        EC_GROUP_free(group_);
    }

    Bytes RandomScalar() const
    {
        Bn d(BN_new());
        do {
            BN_rand_range(d.get(), order_.get());
        } while (BN_is_zero(d.get()));
        return BnBytes(d.get(), curve_.orderOctets);
    }
    Bytes Order() const { return BnBytes(order_.get(), curve_.orderOctets); }

    Point Mul(const Bytes& k, const EC_POINT* P) const
    {
        Point R(EC_POINT_new(group_));
        Bn kb = NewBn(k);
        EC_POINT_mul(group_, R.get(), P ? nullptr : kb.get(), P, P ? kb.get() : nullptr, bn_);
        return R;
    }
    Bytes Encode(const EC_POINT* P) const
    {
        Bytes out(curve_.fieldOctets + 1);
        EC_POINT_point2oct(group_, P, POINT_CONVERSION_COMPRESSED, out.data(), out.size(), bn_);
        return out;
    }
    Point Decode(const Bytes& encoding) const
    {
        Point P(EC_POINT_new(group_));
        EXPECT_EQ(1, EC_POINT_oct2point(group_, P.get(), encoding.data(), encoding.size(), bn_));
        return P;
    }
    Bn X(const EC_POINT* P) const
    {
        Bn x(BN_new());
        EC_POINT_get_affine_coordinates(group_, P, x.get(), nullptr, bn_);
        return x;
    }
    Key KeyOf(const Bytes& d, const EC_POINT* pub) const
    {
        Key key(EC_KEY_new());
        EC_KEY_set_group(key.get(), group_);
        if (!d.empty()) {
            Bn db = NewBn(d);
            EC_KEY_set_private_key(key.get(), db.get());
        }
        EC_KEY_set_public_key(key.get(), pub);
        return key;
    }

    const EC_GROUP* group() const { return group_; }
    const BIGNUM* order() const { return order_.get(); }
    BN_CTX* bn() const { return bn_; }

private:
    const EccCurve& curve_;
    EC_GROUP* group_;
    BN_CTX* bn_;
    Bn order_;
};

class EccPeerTest : public EccFixture {
protected:
    TestRng rng_{0xC0FFEE};
};

std::string RunPython(const std::string& script, const std::vector<std::string>& args)
{
    std::string command = std::string(CORVANE_PYTHON) + " -c '" + script + "'";
    for (const std::string& a : args)
        command += " " + a;
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return out;
    char buffer[512];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
        out.append(buffer, n);
    EXPECT_EQ(0, pclose(pipe));
    return out;
}

TEST_F(EccPeerTest, PublicKeysMatchOpenSslAndPythonCryptography)
{
    std::vector<std::string> args, expected;
    for (const EccCurve& curve : AllCurves()) {
        Peer peer(curve);
        CryptoParams params = Params(curve);
        Bytes one(curve.orderOctets, 0), nMinusOne = peer.Order();
        one.back() = 1;
        nMinusOne.back() -= 1;  // the orders end in an odd byte
        std::vector<Bytes> scalars = {one, nMinusOne};
        for (int i = 0; i < 4; i++)
            scalars.push_back(peer.RandomScalar());
        for (const Bytes& d : scalars) {
            CryptoKey pub = nullptr;
            ASSERT_EQ(0u, Set(params, d, {}, nullptr, &pub));
            const Bytes ours = PublicBytes(params, pub);
            EXPECT_EQ(Hex(peer.Encode(peer.Mul(d, nullptr).get())), Hex(ours)) << curve.name;
            args.push_back(std::string(curve.name) + ":" + Hex(d));
            expected.push_back(Hex(ours));
        }
    }
    const std::string script =
        "import sys\n"
        "from cryptography.hazmat.primitives.asymmetric import ec\n"
        "from cryptography.hazmat.primitives import serialization as s\n"
        "curves = {\"sect163k1\": ec.SECT163K1(), \"sect283k1\": ec.SECT283K1(),\n"
        "          \"secp256r1\": ec.SECP256R1(), \"secp384r1\": ec.SECP384R1()}\n"
        "for a in sys.argv[1:]:\n"
        "    c, d = a.split(\":\")\n"
        "    k = ec.derive_private_key(int(d, 16), curves[c])\n"
        "    print(k.public_key().public_bytes(s.Encoding.X962,\n"
        "          s.PublicFormat.CompressedPoint).hex())\n";
    std::string joined;
    for (const std::string& e : expected)
        joined += e + "\n";
    EXPECT_EQ(joined, RunPython(script, args));
}

TEST_F(EccPeerTest, SharedSecretsMatchOpenSslEcdh)
{
    for (const EccCurve& curve : AllCurves()) {
        SCOPED_TRACE(curve.name);
        Peer peer(curve);
        CryptoParams params = Params(curve);
        for (int i = 0; i < 3; i++) {
            const Bytes a = peer.RandomScalar(), b = peer.RandomScalar();
            Point B = peer.Mul(b, nullptr);
            CryptoKey ourA = nullptr, theirB = Public(params, peer.Encode(B.get()));
            ASSERT_EQ(0u, Set(params, a, {}, &ourA, nullptr));
            for (bool cofactor : {false, true}) {
                Key key = peer.KeyOf(a, peer.Mul(a, nullptr).get());
                if (cofactor)
                    EC_KEY_set_flags(key.get(), EC_FLAG_COFACTOR_ECDH);
                Bytes expected(curve.fieldOctets);
                ASSERT_EQ(static_cast<int>(curve.fieldOctets),
                          ECDH_compute_key(expected.data(), expected.size(), B.get(), key.get(),
                                           nullptr));
                EXPECT_EQ(Hex(expected), Hex(Ecdh(params, ourA, theirB, cofactor)));
            }
        }
    }
}

TEST_F(EccPeerTest, SignaturesVerifyBothWays)
{
    for (const EccCurve& curve : AllCurves()) {
        SCOPED_TRACE(curve.name);
        Peer peer(curve);
        CryptoParams params = Params(curve, rng_.handle());
        for (size_t digestLen : {20, 32, 48, 64}) {
            SCOPED_TRACE(digestLen);
            Bytes digest(digestLen);
            for (size_t j = 0; j < digestLen; j++)
                digest[j] = static_cast<uint8_t>(0x9D * j + digestLen);
            const Bytes d = peer.RandomScalar();
            Point Q = peer.Mul(d, nullptr);
            Key key = peer.KeyOf(d, Q.get());
            CryptoKey priv = nullptr, pub = nullptr;
            ASSERT_EQ(0u, Set(params, d, {}, &priv, &pub));
            EXPECT_EQ(peer.Encode(Q.get()), PublicBytes(params, pub));

            // Ours, checked by OpenSSL: its signature holds (r, s).
            const auto ours = Sign(params, priv, digest);
            Sig sig(ECDSA_SIG_new());
            ECDSA_SIG_set0(sig.get(), NewBn(ours.first).release(), NewBn(ours.second).release());
            EXPECT_EQ(1, ECDSA_do_verify(digest.data(), static_cast<int>(digest.size()),
                                         sig.get(), key.get()));

            // OpenSSL's, checked here.
            Sig theirs(ECDSA_do_sign(digest.data(), static_cast<int>(digest.size()), key.get()));
            const BIGNUM *r = nullptr, *s = nullptr;
            ECDSA_SIG_get0(theirs.get(), &r, &s);
            EXPECT_TRUE(Valid(params, pub, digest, BnBytes(r, curve.orderOctets),
                              BnBytes(s, curve.orderOctets)));
        }
    }
}

// With the nonce fixed through the generator, the signature is OpenSSL's
// signature with the same nonce, bit for bit.
TEST_F(EccPeerTest, KnownNonceSignaturesEqualOpenSsl)
{
    for (const EccCurve& curve : AllCurves()) {
        SCOPED_TRACE(curve.name);
        Peer peer(curve);
        const size_t words = (curve.orderOctets + 3) / 4;
        for (int i = 0; i < 3; i++) {
            const Bytes d = peer.RandomScalar(), k = peer.RandomScalar();
            Bytes prefix(8 * words - k.size(), 0);
            prefix.insert(prefix.end(), k.begin(), k.end());
            TestRng nonce(i, TestRng::kStream, prefix);
            CryptoParams params = Params(curve, nonce.handle());
            CryptoKey priv = nullptr;
            ASSERT_EQ(0u, Set(params, d, {}, &priv, nullptr));
            Bytes digest(32);
            for (size_t j = 0; j < digest.size(); j++)
                digest[j] = static_cast<uint8_t>(k[j % k.size()] ^ (0x5A + j));
            const auto ours = Sign(params, priv, digest);

            Point R = peer.Mul(k, nullptr);
            Bn r = peer.X(R.get()), kinv(BN_new()), kb = NewBn(k);
            BN_nnmod(r.get(), r.get(), peer.order(), peer.bn());
            BN_mod_inverse(kinv.get(), kb.get(), peer.order(), peer.bn());
            Key key = peer.KeyOf(d, peer.Mul(d, nullptr).get());
            Sig theirs(ECDSA_do_sign_ex(digest.data(), static_cast<int>(digest.size()), kinv.get(),
                                        r.get(), key.get()));
            const BIGNUM *tr = nullptr, *ts = nullptr;
            ECDSA_SIG_get0(theirs.get(), &tr, &ts);
            EXPECT_EQ(Hex(BnBytes(tr, curve.orderOctets)), Hex(ours.first));
            EXPECT_EQ(Hex(BnBytes(ts, curve.orderOctets)), Hex(ours.second));
        }
    }
}

// The published MQV on OpenSSL's arithmetic: s = r + avf(R) d mod n,
// P = h s (R' + avf(R') Q').
TEST_F(EccPeerTest, MqvEqualsTheModel)
{
    for (const EccCurve& curve : AllCurves()) {
        SCOPED_TRACE(curve.name);
        Peer peer(curve);
        CryptoParams params = Params(curve);
        const int half = (BN_num_bits(peer.order()) + 1) / 2;
        auto avf = [&](const EC_POINT* P) {
            Bn x = peer.X(P);
            BN_mask_bits(x.get(), half);
            BN_set_bit(x.get(), half);
            return x;
        };
        const Bytes d = peer.RandomScalar(), r = peer.RandomScalar(), dPeer = peer.RandomScalar(),
                    rPeer = peer.RandomScalar();
        Point R = peer.Mul(r, nullptr), Qp = peer.Mul(dPeer, nullptr), Rp = peer.Mul(rPeer, nullptr);

        Bn s(BN_new()), t(BN_new()), h(BN_new()), rb = NewBn(r), db = NewBn(d);
        BN_mod_mul(s.get(), avf(R.get()).get(), db.get(), peer.order(), peer.bn());
        BN_mod_add(s.get(), s.get(), rb.get(), peer.order(), peer.bn());
        BN_set_word(h.get(), curve.cofactor);
        BN_mul(t.get(), h.get(), s.get(), peer.bn());
        Point sum(EC_POINT_new(peer.group()));
        EC_POINT_mul(peer.group(), sum.get(), nullptr, Qp.get(), avf(Rp.get()).get(), peer.bn());
        EC_POINT_add(peer.group(), sum.get(), sum.get(), Rp.get(), peer.bn());
        Point P(EC_POINT_new(peer.group()));
        EC_POINT_mul(peer.group(), P.get(), nullptr, sum.get(), t.get(), peer.bn());
        const Bytes expected = BnBytes(peer.X(P.get()).get(), curve.fieldOctets);

        CryptoKey dk = nullptr, rk = nullptr, Rk = nullptr;
        ASSERT_EQ(0u, Set(params, d, {}, &dk, nullptr));
        ASSERT_EQ(0u, Set(params, r, {}, &rk, &Rk));
        CryptoKey Qpk = Public(params, peer.Encode(Qp.get()));
        CryptoKey Rpk = Public(params, peer.Encode(Rp.get()));
        uint32_t len = curve.fieldOctets;
        Bytes ours(len);
        ASSERT_EQ(0u, wrx57_ECMQVRawSharedGen(params, dk, rk, Rk, Qpk, Rpk, &len, ours.data(),
                                              ctx()));
        EXPECT_EQ(Hex(expected), Hex(ours));
    }
}

// The derived keys equal python3-cryptography's X9.63 derivation with SHA-1
// (and SHA-1 of secret and shared information for the IEEE form) over the
// raw secret; ECIES cipher texts open in a model of the scheme built on
// python3-cryptography's ECDH, X9.63 derivation and HMAC.
TEST_F(EccPeerTest, DerivedKeysAndEciesMatchPythonCryptography)
{
    const Bytes info1 = {0x0a, 0x0b, 0x0c}, info2 = {'t', 'a', 'g'};
    std::vector<std::string> args;
    std::string expected;
    for (const EccCurve& curve : AllCurves()) {
        CryptoParams params = Params(curve, rng_.handle());
        CryptoKey a = nullptr, A = nullptr, b = nullptr, B = nullptr;
        ASSERT_EQ(0u, Gen(params, &a, &A));
        ASSERT_EQ(0u, Gen(params, &b, &B));
        for (bool cofactor : {false, true}) {
            const Bytes z = Ecdh(params, a, B, cofactor);
            Bytes key(45);
            auto fn = cofactor ? wrx57_ECDHCofacSharedGen : wrx57_ECDHSharedGen;
            ASSERT_EQ(0u, fn(params, a, B, 3, info1.data(), 45, key.data(), ctx()));
            args.push_back("x963:" + Hex(z) + ":" + Hex(info1) + ":45");
            expected += Hex(key) + "\n";
        }
        Bytes ieee(20);
        ASSERT_EQ(0u, wrx57_ECDHKDFIEEESharedGen(params, a, B, 3, info1.data(), 20, ieee.data(),
                                                 ctx()));
        args.push_back("ieee:" + Hex(Ecdh(params, a, B)) + ":" + Hex(info1) + ":20");
        expected += Hex(ieee) + "\n";

        Bytes message(23 + curve.fieldOctets);
        for (size_t i = 0; i < message.size(); i++)
            message[i] = static_cast<uint8_t>(i * 7 + curve.fieldOctets);
        uint32_t len = 0;
        ASSERT_EQ(0u, wrx57_ECIESEncrypt(params, B, 3, info1.data(), 3, info2.data(),
                                         static_cast<uint32_t>(message.size()), message.data(),
                                         &len, nullptr, ctx()));
        Bytes c(len), d(curve.orderOctets);
        ASSERT_EQ(0u, wrx57_ECIESEncrypt(params, B, 3, info1.data(), 3, info2.data(),
                                         static_cast<uint32_t>(message.size()), message.data(),
                                         &len, c.data(), ctx()));
        uint32_t dLen = curve.orderOctets;
        ASSERT_EQ(0u, wrx57_ECCKeyGet(params, b, nullptr, &dLen, d.data(), nullptr, nullptr, ctx()));
        args.push_back(std::string("ecies:") + curve.name + ":" + Hex(d) + ":" + Hex(c) + ":" +
                       Hex(info1) + ":" + Hex(info2));
        expected += Hex(message) + "\n";
    }
    const std::string script =
        "import sys, hashlib, hmac\n"
        "from cryptography.hazmat.primitives import hashes\n"
        "from cryptography.hazmat.primitives.asymmetric import ec\n"
        "from cryptography.hazmat.primitives.kdf.x963kdf import X963KDF\n"
        "curves = {\"sect163k1\": ec.SECT163K1(), \"sect283k1\": ec.SECT283K1(),\n"
        "          \"secp256r1\": ec.SECP256R1(), \"secp384r1\": ec.SECP384R1()}\n"
        "def x963(z, info, n):\n"
        "    return X963KDF(algorithm=hashes.SHA1(), length=n, sharedinfo=info).derive(z)\n"
        "for a in sys.argv[1:]:\n"
        "    f = a.split(\":\")\n"
        "    if f[0] == \"x963\":\n"
        "        print(x963(bytes.fromhex(f[1]), bytes.fromhex(f[2]), int(f[3])).hex())\n"
        "    elif f[0] == \"ieee\":\n"
        "        print(hashlib.sha1(bytes.fromhex(f[1]) + bytes.fromhex(f[2])).hexdigest())\n"
        "    else:\n"
        "        curve = curves[f[1]]\n"
        "        key = ec.derive_private_key(int(f[2], 16), curve)\n"
        "        c = bytes.fromhex(f[3])\n"
        "        pl = (curve.key_size + 7) // 8 + 1\n"
        "        R = ec.EllipticCurvePublicKey.from_encoded_point(curve, c[:pl])\n"
        "        z = key.exchange(ec.ECDH(), R)\n"
        "        body, tag = c[pl:-20], c[-20:]\n"
        "        k = x963(z, bytes.fromhex(f[4]), len(body) + 20)\n"
        "        mac = hmac.new(k[-20:], body + bytes.fromhex(f[5]), hashlib.sha1).digest()\n"
        "        assert hmac.compare_digest(mac, tag)\n"
        "        print(bytes(x ^ y for x, y in zip(body, k)).hex())\n";
    EXPECT_EQ(expected, RunPython(script, args));
}

}  // namespace
