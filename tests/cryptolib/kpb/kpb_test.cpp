// Key-pair blobs: the byte layout of each family on fixed keys (elliptic-curve
// points from python3-cryptography, RSA components from python3-cryptography,
// the FIPS 186-2 discrete-log example), export and import back, size queries,
// blobs that must be refused, and imports running out of memory.
#include "CryptoTestContext.h"
#include "HexBytes.h"
#include "rsa/rsa_test_keys.h"
#include "test_rng.h"

#include <wrx57/wrx57.h>

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

namespace {

Bytes U16(uint32_t v)
{
    return {uint8_t(v >> 8), uint8_t(v)};
}

Bytes U32(uint32_t v)
{
    return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}

// A field: its 16-bit length, then its bytes.
Bytes Field(const Bytes& value)
{
    Bytes f = U16((uint32_t)value.size());
    f.insert(f.end(), value.begin(), value.end());
    return f;
}

Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// ---- Elliptic curves ----------------------------------------------------------

typedef CryptoStatus (*EccCreateFn)(CustomRng, const CryptoYieldContext*, CryptoParams*,
                                    CryptoGlobalContext*);

struct EcCase {
    const char* name;
    EccCreateFn create;
    uint32_t curveId;
    const char* priv;  // ol bytes
    const char* pub;   // compressed point of priv, from python3-cryptography
};

const EcCase kEcCases[] = {
    {"sect163k1", wrx57_ECCsect163k1_2ParamsCreate, 1,
     "0123456789abcdef0123456789abcdef0123456789",
     "0303f6726166808b9a16c8d3a64ab2603bf69788d8ba"},
    {"sect283k1", wrx57_ECCsect283k1_2ParamsCreate, 6,
     "001a2b3c4d5e6f708192a3b4c5d6e7f8091a2b3c4d5e6f708192a3b4c5d6e7f8091a2b3c",
     "0302e7248b525fe1d767135006a0e59e32a15cd4e2b6a5363c6e8bd54adfa853580dc353f2"},
    {"secp256r1", wrx57_ECCsecp256r1_2ParamsCreate, 15,
     "c9afa9d845ba75166b5c215767b1d6934e50c3db36e89b127b8a622b120f6721",
     "0360fed4ba255a9d31c961eb74c6356d68c049b8923b61fa6ce669622e60f29fb6"},
    {"secp384r1", wrx57_ECCsecp384r1_2ParamsCreate, 16,
     "6b9d3dad2e1b8c1c05b19875b6659f4de23c3b667bf297ba9aa47740787137d896d5724e4c70a825f872c9ea"
     "60d2edf5",
     "02ec3a4e415b4e19a4568618029f427fa5da9a8bc4ae92e02e06aae5286b300c64def8f0ea9055866064a254"
     "515480bc13"},
};

Bytes EcBlob(const EcCase& c)
{
    return Cat({U16(0x0102), U32(c.curveId), Field(FromHex(c.priv)), Field(FromHex(c.pub))});
}

// ---- Discrete log: FIPS 186-2, appendix 5 ---------------------------------------

const char* const kDlP =
    "8df2a494492276aa3d25759bb06869cbeac0d83afb8d0cf7cbb8324f0d7882e5d0762fc5b7210eafc2e9adac"
    "32ab7aac49693dfbf83724c2ec0736ee31c80291";
const char* const kDlQ = "c773218c737ec8ee993b4f2ded30f48edace915f";
const char* const kDlG =
    "626d027839ea0a13413163a55b4cb500299d5522956cefcb3bff10f399ce2c2e71cb9de5fa24babf58e5b795"
    "21925c9cc42e9f6f464b088cc572af53e6d78802";
const char* const kDlX = "2070b3223dba372fde1c0ffc7b2e3b498b260614";
const char* const kDlY =
    "19131871d75b1612a819f29d78d1b0d7346f7aa77bb62a859bfd6c5675da9d212d3a36ef1672ef660b8c7c25"
    "5cc0ec74858fba33f44c06699630a76b030ee333";

Bytes DlBlob()
{
    return Cat({U16(0x0103), U16(512), U16(160), Field(FromHex(kDlP)), Field(FromHex(kDlG)),
                Field(FromHex(kDlQ)), Field(FromHex(kDlX)), Field(FromHex(kDlY))});
}

// ---- RSA: the 512-bit test key ----------------------------------------------------

Bytes RsaBlob(uint32_t bits = 512)
{
    const RsaTestKey& k = kRsaKey512;
    return Cat({U16(0x0101), U32(bits), Field(FromHex("010001")), Field(RsaHexBytes(k.n, 64)),
                Field(RsaHexBytes(k.d, 64)), Field(RsaHexBytes(k.p, 32)),
                Field(RsaHexBytes(k.q, 32)), Field(RsaHexBytes(k.dP, 32)),
                Field(RsaHexBytes(k.dQ, 32)), Field(RsaHexBytes(k.qInv, 32))});
}

enum Family { kRsa, kEcc, kIdlc };

struct Imported {
    Family family;
    CryptoParams params = nullptr;
    CryptoKey priv = nullptr;
    CryptoKey pub = nullptr;
};

class KeyPairBlobTest : public CryptoModuleTest {
protected:
    void TearDown() override
    {
        for (Imported& i : made_)
            Release(i);
        CryptoModuleTest::TearDown();
    }

    CryptoStatus Import(Family family, const Bytes& blob, Imported* out, bool wantPrivate = true,
                        bool wantPublic = true)
    {
        out->family = family;
        CryptoKey* priv = wantPrivate ? &out->priv : nullptr;
        CryptoKey* pub = wantPublic ? &out->pub : nullptr;
        const uint8_t* data = blob.empty() ? nullptr : blob.data();
        switch (family) {
        case kRsa:
            return wrx57_RSAKeyPairImportData((uint32_t)blob.size(), data, nullptr, 0,
                                              &out->params, priv, pub, ctx());
        case kEcc:
            return wrx57_ECCKeyPairImportData((uint32_t)blob.size(), data, nullptr, nullptr,
                                              &out->params, priv, pub, ctx());
        case kIdlc:
            return wrx57_IDLCKeyPairImportData((uint32_t)blob.size(), data, nullptr, nullptr,
                                               &out->params, priv, pub, ctx());
        }
        return 0xFFFFFFFFu;
    }

    // Imports and keeps the objects until the test ends.
    Imported MustImport(Family family, const Bytes& blob, bool wantPrivate = true,
                        bool wantPublic = true)
    {
        Imported i;
        EXPECT_EQ(Import(family, blob, &i, wantPrivate, wantPublic), 0u);
        made_.push_back(i);
        return i;
    }

    CryptoStatus Export(const Imported& i, CryptoKey priv, CryptoKey pub, uint32_t* len,
                        uint8_t* buf)
    {
        switch (i.family) {
        case kRsa:
            return wrx57_RSAKeyPairExportData(i.params, priv, pub, len, buf, ctx());
        case kEcc:
            return wrx57_ECCKeyPairExportData(i.params, priv, pub, len, buf, ctx());
        case kIdlc:
            return wrx57_IDLCKeyPairExportData(i.params, priv, pub, len, buf, ctx());
        }
        return 0xFFFFFFFFu;
    }

    // The blob of whichever keys are given; a size query first, which must
    // name exactly the bytes the export then writes.
    Bytes MustExport(const Imported& i, CryptoKey priv, CryptoKey pub)
    {
        uint32_t size = 0;
        EXPECT_EQ(Export(i, priv, pub, &size, nullptr), 0u);
        Bytes blob(size + 8, 0xA5);
        uint32_t len = (uint32_t)blob.size();
        EXPECT_EQ(Export(i, priv, pub, &len, blob.data()), 0u);
        EXPECT_EQ(len, size);
        EXPECT_EQ(blob[size], 0xA5) << "written past the size it asked for";
        blob.resize(len);
        return blob;
    }
    Bytes MustExport(const Imported& i) { return MustExport(i, i.priv, i.pub); }

    void Release(Imported& i)
    {
        switch (i.family) {
        case kRsa:
            if (i.priv || i.pub)
                wrx57_RSAKeyDestroy(i.params, i.priv ? &i.priv : nullptr,
                                    i.pub ? &i.pub : nullptr, ctx());
            if (i.params)
                wrx57_RSAParamsDestroy(&i.params, ctx());
            break;
        case kEcc:
            if (i.priv || i.pub)
                wrx57_ECCKeyDestroy(i.params, i.priv ? &i.priv : nullptr,
                                    i.pub ? &i.pub : nullptr, ctx());
            if (i.params)
                wrx57_ECCParamsDestroy(&i.params, ctx());
            break;
        case kIdlc:
            if (i.priv || i.pub)
                wrx57_IDLCKeyDestroy(i.params, i.priv ? &i.priv : nullptr,
                                     i.pub ? &i.pub : nullptr, ctx());
            if (i.params)
                wrx57_IDLCParamsDestroy(&i.params, ctx());
            break;
        }
    }

    std::vector<Imported> made_;
};

// Each family's blob of a fixed key pair, byte for byte; importing it and
// exporting again gives the same bytes.
TEST_F(KeyPairBlobTest, EllipticCurveBlobsOfFixedKeys)
{
    for (const EcCase& c : kEcCases) {
        SCOPED_TRACE(c.name);
        Imported made{kEcc};
        ASSERT_EQ(c.create(nullptr, nullptr, &made.params, ctx()), 0u);
        const Bytes priv = FromHex(c.priv);
        ASSERT_EQ(wrx57_ECCKeySet(made.params, (uint32_t)priv.size(), priv.data(), 0, nullptr,
                                  &made.priv, &made.pub, ctx()),
                  0u);
        made_.push_back(made);
        EXPECT_EQ(Hex(MustExport(made)), Hex(EcBlob(c)));

        const Imported back = MustImport(kEcc, EcBlob(c));
        EXPECT_EQ(Hex(MustExport(back)), Hex(EcBlob(c)));
        uint32_t strict = 9, form = 9;
        EXPECT_EQ(wrx57_ECCParamsModeGet(back.params, &strict, &form, ctx()), 0u);
        EXPECT_EQ(strict, 0u);
        EXPECT_EQ(form, 4u);
    }
    // The smallest curve: 10 bytes of frame, 21 of private value, 22 of point.
    const Bytes smallest = EcBlob(kEcCases[0]);
    EXPECT_EQ(smallest.size(), 53u);
    EXPECT_EQ(Hex(Bytes(smallest.begin(), smallest.begin() + 8)), "0102000000010015");
}

TEST_F(KeyPairBlobTest, EllipticCurveBlobFollowsThePointForm)
{
    const EcCase& c = kEcCases[2];
    const Imported made = MustImport(kEcc, EcBlob(c));
    ASSERT_EQ(wrx57_ECCParamsModeSet(0, 2, made.params, ctx()), 0u);
    const Bytes blob = MustExport(made, nullptr, made.pub);
    // No private value; the point uncompressed: 04, x, y.
    ASSERT_EQ(blob.size(), 6u + 2 + 2 + 65);
    EXPECT_EQ(Hex(Bytes(blob.begin(), blob.begin() + 11)), "01020000000f0000004104");
    EXPECT_EQ(Hex(Bytes(blob.begin() + 11, blob.begin() + 43)), std::string(c.pub).substr(2));

    // The uncompressed point reads back into the same public key.
    const Imported back = MustImport(kEcc, blob, false, true);
    EXPECT_EQ(Hex(MustExport(back, nullptr, back.pub)),
              Hex(Cat({U16(0x0102), U32(15), U16(0), Field(FromHex(c.pub))})));
}

TEST_F(KeyPairBlobTest, DiscreteLogBlobOfTheFips186Example)
{
    Imported made{kIdlc};
    const Bytes p = FromHex(kDlP), q = FromHex(kDlQ), g = FromHex(kDlG);
    const Bytes x = FromHex(kDlX), y = FromHex(kDlY);
    ASSERT_EQ(wrx57_IDLC_0ParamsCreateNoGen(512, 160, 64, p.data(), 64, g.data(), 20, q.data(),
                                            nullptr, nullptr, &made.params, ctx()),
              0u);
    ASSERT_EQ(wrx57_IDLCKeySet(made.params, 20, x.data(), 0, nullptr, &made.priv, &made.pub,
                               ctx()),
              0u);
    made_.push_back(made);
    const Bytes blob = MustExport(made);
    EXPECT_EQ(blob.size(), 16u + 64 + 64 + 20 + 20 + 64);
    EXPECT_EQ(Hex(blob), Hex(DlBlob()));

    const Imported back = MustImport(kIdlc, DlBlob());
    EXPECT_EQ(Hex(MustExport(back)), Hex(DlBlob()));
    uint32_t bits = 0, qbits = 0;
    EXPECT_EQ(wrx57_IDLCParamsGet(back.params, &bits, &qbits, nullptr, nullptr, nullptr, nullptr,
                                  nullptr, nullptr, ctx()),
              0u);
    EXPECT_EQ(bits, 512u);
    EXPECT_EQ(qbits, 160u);
}

TEST_F(KeyPairBlobTest, DiscreteLogBlobWithoutSubprime)
{
    // Parameters of p and g alone carry an absent q and the default subprime
    // size; a public key alone leaves the private field absent.
    const Bytes blob = Cat({U16(0x0103), U16(512), U16(160), Field(FromHex(kDlP)),
                            Field(FromHex(kDlG)), U16(0), U16(0), Field(FromHex(kDlY))});
    const Imported back = MustImport(kIdlc, blob, false, true);
    EXPECT_EQ(Hex(MustExport(back, nullptr, back.pub)), Hex(blob));
    uint32_t qLen = 99;
    EXPECT_EQ(wrx57_IDLCParamsGet(back.params, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  nullptr, &qLen, nullptr, ctx()),
              0u);
    EXPECT_EQ(qLen, 0u);
}

TEST_F(KeyPairBlobTest, RsaBlobOfTheTestKey)
{
    const Imported back = MustImport(kRsa, RsaBlob());
    EXPECT_EQ(Hex(MustExport(back)), Hex(RsaBlob()));
    // The public key alone: e and n, six absent fields.
    EXPECT_EQ(Hex(MustExport(back, nullptr, back.pub)),
              Hex(Cat({U16(0x0101), U32(512), Field(FromHex("010001")),
                       Field(RsaHexBytes(kRsaKey512.n, 64)), Bytes(12, 0)})));
    // The private key alone: n to qInv as with both keys. (The key reader
    // also hands out the private key's e, so the e field may be present.)
    const Bytes privOnly = MustExport(back, back.priv, nullptr);
    ASSERT_GE(privOnly.size(), 8u);
    const size_t eField = 2 + ((privOnly[6] << 8) | privOnly[7]);
    const Bytes full = RsaBlob();
    EXPECT_EQ(Hex(Bytes(privOnly.begin() + 6 + eField, privOnly.end())),
              Hex(Bytes(full.begin() + 11, full.end())));
    const Imported privBack = MustImport(kRsa, privOnly, true, false);
    EXPECT_EQ(Hex(MustExport(privBack, privBack.priv, nullptr)), Hex(privOnly));
}

TEST_F(KeyPairBlobTest, ShortBufferGetsTheSizeAndNothingWritten)
{
    const Imported made[] = {MustImport(kRsa, RsaBlob()), MustImport(kEcc, EcBlob(kEcCases[0])),
                             MustImport(kIdlc, DlBlob())};
    const size_t sizes[] = {RsaBlob().size(), EcBlob(kEcCases[0]).size(), DlBlob().size()};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        Bytes buf(sizes[i], 0xA5);
        uint32_t len = (uint32_t)sizes[i] - 1;
        EXPECT_EQ(Export(made[i], made[i].priv, made[i].pub, &len, buf.data()), 0xE123u);
        EXPECT_EQ(len, sizes[i]);
        EXPECT_EQ(buf, Bytes(sizes[i], 0xA5));
        EXPECT_EQ(Export(made[i], made[i].priv, made[i].pub, nullptr, buf.data()), 0xE121u);
    }
}

TEST_F(KeyPairBlobTest, BytesAfterTheLastFieldAreNotRead)
{
    Bytes ec = EcBlob(kEcCases[0]);
    ec.push_back(0x77);
    EXPECT_EQ(Hex(MustExport(MustImport(kEcc, ec))), Hex(EcBlob(kEcCases[0])));
}

Bytes Replace(Bytes b, size_t at, const Bytes& with)
{
    for (size_t i = 0; i < with.size(); ++i)
        b[at + i] = with[i];
    return b;
}

Bytes Cut(Bytes b, size_t drop)
{
    b.resize(b.size() - drop);
    return b;
}

struct BadBlob {
    const char* what;
    Family family;
    Bytes blob;
    CryptoStatus status;
};

TEST_F(KeyPairBlobTest, BadBlobsAreRefusedAndLeaveNothing)
{
    const Bytes ec = EcBlob(kEcCases[0]);
    const Bytes rsa = RsaBlob(), dl = DlBlob();
    const BadBlob cases[] = {
        {"5 bytes, RSA", kRsa, Bytes(rsa.begin(), rsa.begin() + 5), 0xE11B},
        {"5 bytes, EC", kEcc, Bytes(ec.begin(), ec.begin() + 5), 0xE11B},
        {"5 bytes, DL", kIdlc, Bytes(dl.begin(), dl.begin() + 5), 0xE11B},
        {"nothing", kEcc, Bytes(), 0xE11B},
        {"RSA blob to the EC import", kEcc, RsaBlob(), 0x3011},
        {"EC blob to the RSA import", kRsa, ec, 0x3011},
        {"DL blob to the EC import", kEcc, DlBlob(), 0x3011},
        {"EC blob to the DL import", kIdlc, ec, 0x3011},
        {"version 0x0104", kIdlc, Replace(DlBlob(), 0, U16(0x0104)), 0x3011},
        {"last EC field one byte short", kEcc, Cut(ec, 1), 0xE11E},
        {"EC private field past the end", kEcc, Replace(ec, 6, U16(0x0100)), 0xE11E},
        {"EC header without fields", kEcc, Bytes(ec.begin(), ec.begin() + 6), 0xE11E},
        {"EC one byte of a field length", kEcc, Bytes(ec.begin(), ec.begin() + 7), 0xE11E},
        {"RSA last field one byte short", kRsa, Cut(RsaBlob(), 1), 0xE11E},
        {"RSA n past the end", kRsa, Replace(RsaBlob(), 11, U16(0xFFFF)), 0xE11E},
        {"DL last field one byte short", kIdlc, Cut(DlBlob(), 1), 0xE11E},
        {"DL blob without the public field", kIdlc, Cut(DlBlob(), 66), 0xE11E},
        // The header word against the fields.
        {"RSA modulus bits 1024 for a 512-bit key", kRsa, RsaBlob(1024), 0xE11E},
        {"RSA modulus bits 511", kRsa, RsaBlob(511), 0xE11E},
        {"DL prime bits 1024 for a 512-bit p", kIdlc, Replace(DlBlob(), 2, U16(1024)), 0xE11D},
        {"curve 0", kEcc, Replace(ec, 2, U32(0)), 0x302F},
        {"curve 19", kEcc, Replace(ec, 2, U32(19)), 0x302F},
        {"curve 2, not provided", kEcc, Replace(ec, 2, U32(2)), 0x3017},
        {"point of an unknown form", kEcc, Replace(ec, 8 + 21 + 2, {0x05}), 0xE11E},
        {"point of another length", kEcc,
         Cat({Bytes(ec.begin(), ec.begin() + 29), Field(Cut(FromHex(kEcCases[0].pub), 1))}),
         0xE118},
    };
    const size_t live = allocator().LiveBlocks();
    for (const BadBlob& c : cases) {
        SCOPED_TRACE(c.what);
        Imported i;
        i.params = reinterpret_cast<CryptoParams>(&i);  // must come back null
        i.priv = reinterpret_cast<CryptoKey>(&i);
        i.pub = reinterpret_cast<CryptoKey>(&i);
        EXPECT_EQ(Import(c.family, c.blob, &i), c.status);
        EXPECT_EQ(i.params, nullptr);
        EXPECT_EQ(i.priv, nullptr);
        EXPECT_EQ(i.pub, nullptr);
        EXPECT_EQ(allocator().LiveBlocks(), live) << "a refused import left memory behind";
    }
}

TEST_F(KeyPairBlobTest, ImportOutOfMemoryLeavesNothing)
{
    struct Case {
        Family family;
        Bytes blob;
    };
    const Case cases[] = {{kRsa, RsaBlob()}, {kEcc, EcBlob(kEcCases[2])}, {kIdlc, DlBlob()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.family);
        Imported i;
        const CryptoStatus status = RunOutOfMemorySweep(
            [&] { return Import(c.family, c.blob, &i); },
            [&] {
                EXPECT_EQ(i.params, nullptr);
                EXPECT_EQ(i.priv, nullptr);
                EXPECT_EQ(i.pub, nullptr);
            });
        EXPECT_EQ(status, 0u);
        made_.push_back(i);
    }
}

TEST_F(KeyPairBlobTest, ExportOutOfMemory)
{
    const Imported made[] = {MustImport(kRsa, RsaBlob()), MustImport(kIdlc, DlBlob())};
    for (const Imported& m : made) {
        Bytes buf(400);
        uint32_t len = 0;
        const CryptoStatus status = RunOutOfMemorySweep([&] {
            len = (uint32_t)buf.size();
            return Export(m, m.priv, m.pub, &len, buf.data());
        });
        EXPECT_EQ(status, 0u);
    }
}

TEST_F(KeyPairBlobTest, ModuleRuleComesFirst)
{
    uint32_t len = 0;
    const Bytes blob = DlBlob();
    CryptoParams params = nullptr;
    EXPECT_EQ(wrx57_IDLCKeyPairExportData(nullptr, nullptr, nullptr, &len, nullptr, nullptr),
              0xEF01u);
    EXPECT_EQ(wrx57_ECCKeyPairImportData((uint32_t)blob.size(), blob.data(), nullptr, nullptr,
                                         &params, nullptr, nullptr, nullptr),
              0xEF01u);
    DisableModule();
    EXPECT_EQ(wrx57_IDLCKeyPairImportData((uint32_t)blob.size(), blob.data(), nullptr, nullptr,
                                          &params, nullptr, nullptr, ctx()),
              0xF008u);
}

}  // namespace
