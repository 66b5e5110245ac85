// RSA key-pair blobs against python3-cryptography: a key it generates, written
// as the blob its private_numbers() make, reads into the library and comes
// back byte for byte; a key the library generates gives a blob whose
// components are exactly those python3-cryptography derives from n, e and d.
#include "CryptoTestContext.h"
#include "HexBytes.h"
#include "RunCommand.h"
#include "test_rng.h"

#include <wrx57/wrx57.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string Peer(const std::string& args)
{
    return RunCommand(std::string(CORVANE_PYTHON) + " " + CORVANE_RSA_BLOB_PEER + " " + args);
}

using RsaBlobPeerTest = CryptoModuleTest;

Bytes ExportRsa(CryptoParams params, CryptoKey priv, CryptoKey pub, CryptoGlobalContext* ctx)
{
    uint32_t len = 0;
    EXPECT_EQ(wrx57_RSAKeyPairExportData(params, priv, pub, &len, nullptr, ctx), 0u);
    Bytes blob(len);
    EXPECT_EQ(wrx57_RSAKeyPairExportData(params, priv, pub, &len, blob.data(), ctx), 0u);
    blob.resize(len);
    return blob;
}

TEST_F(RsaBlobPeerTest, PeerKeyReadsInAndComesBackTheSame)
{
    for (int bits : {1024, 2048}) {
        const std::string peer = Peer("make " + std::to_string(bits));
        ASSERT_GT(peer.size(), 100u);
        const Bytes blob = FromHex(peer);
        CryptoParams params = nullptr;
        CryptoKey priv = nullptr, pub = nullptr;
        ASSERT_EQ(wrx57_RSAKeyPairImportData((uint32_t)blob.size(), blob.data(), nullptr, 0,
                                             &params, &priv, &pub, ctx()),
                  0u);
        EXPECT_EQ(Hex(ExportRsa(params, priv, pub, ctx())), peer);
        EXPECT_EQ(wrx57_RSAKeyDestroy(params, &priv, &pub, ctx()), 0u);
        EXPECT_EQ(wrx57_RSAParamsDestroy(&params, ctx()), 0u);
    }
}

TEST_F(RsaBlobPeerTest, GeneratedKeyHasThePeersComponents)
{
    TestRng rng(0x5EED);
    CryptoParams params = nullptr;
    CryptoKey priv = nullptr, pub = nullptr;
    ASSERT_EQ(wrx57_RSAParamsCreate(1024, rng.handle(), 0, &params, ctx()), 0u);
    ASSERT_EQ(wrx57_RSAKeyGen(params, 0, nullptr, &priv, &pub, ctx()), 0u);
    EXPECT_EQ(Peer("check " + Hex(ExportRsa(params, priv, pub, ctx()))), "ok");
    EXPECT_EQ(wrx57_RSAKeyDestroy(params, &priv, &pub, ctx()), 0u);
    EXPECT_EQ(wrx57_RSAParamsDestroy(&params, ctx()), 0u);
}

}  // namespace
