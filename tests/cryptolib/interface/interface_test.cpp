// The library's whole interface: every function a caller may import from
// libwrxkvt57, with the number of arguments it takes before the context. The
// names lists (cryptolib/exports/*.txt) make the version script, the export
// table of the tests and, through that table, a compile-time check of every
// public declaration; this test holds them against the interface.
#include "ExportTable.h"

#include <gtest/gtest.h>


#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>

namespace {

struct InterfaceEntry {
    const char* name;
    unsigned argCount;  // before the context
};

const InterfaceEntry kInterface[] = {
    // FIPS140
    {"wrx57_FIPS140Deinitialize", 0}, {"wrx57_FIPS140Disable", 0}, {"wrx57_FIPS140GetState", 1},
    {"wrx57_FIPS140Initialize", 0}, {"wrx57_FIPS140RunTest", 0},
    // RNG
    {"wrx57_ANSIRngCreate", 6}, {"wrx57_ANSIRngDestroy", 1}, {"wrx57_FIPS140ANSIRngCreate", 6},
    {"wrx57_FIPS140ANSIRngDestroy", 1},
    // AES
    {"wrx57_AESBegin", 5}, {"wrx57_AESBeginV2", 6}, {"wrx57_AESCCMStarAuthDecrypt", 10},
    {"wrx57_AESCCMStarAuthEncrypt", 10}, {"wrx57_AESDecrypt", 4}, {"wrx57_AESDecryptKeySet", 4},
    {"wrx57_AESDecryptMsg", 7}, {"wrx57_AESEncrypt", 4}, {"wrx57_AESEncryptKeyGen", 3},
    {"wrx57_AESEncryptKeySet", 4}, {"wrx57_AESEncryptMsg", 7}, {"wrx57_AESEnd", 1},
    {"wrx57_AESKeyDestroy", 2}, {"wrx57_AESKeyGen", 3}, {"wrx57_AESKeyGet", 4},
    {"wrx57_AESKeySet", 4}, {"wrx57_AESKeyUnwrap", 6}, {"wrx57_AESKeyWrap", 6},
    {"wrx57_AESParamsCreate", 5}, {"wrx57_AESParamsDestroy", 1}, {"wrx57_AESParamsGet", 3},
    // DES
    {"wrx57_DESBegin", 5}, {"wrx57_DESBeginV2", 6}, {"wrx57_DESDecrypt", 4},
    {"wrx57_DESDecryptMsg", 7}, {"wrx57_DESEncrypt", 4}, {"wrx57_DESEncryptMsg", 7},
    {"wrx57_DESEnd", 1}, {"wrx57_DESKeyDestroy", 2}, {"wrx57_DESKeyGen", 2}, {"wrx57_DESKeyGet", 8},
    {"wrx57_DESKeySet", 8}, {"wrx57_DESParamsCreate", 7}, {"wrx57_DESParamsDestroy", 1},
    {"wrx57_DESParamsGet", 5},
    // RC2
    {"wrx57_ARC2Begin", 5}, {"wrx57_ARC2BeginV2", 6}, {"wrx57_ARC2Decrypt", 4},
    {"wrx57_ARC2DecryptMsg", 7}, {"wrx57_ARC2Encrypt", 4}, {"wrx57_ARC2EncryptMsg", 7},
    {"wrx57_ARC2End", 1}, {"wrx57_ARC2KeyDestroy", 2}, {"wrx57_ARC2KeyGen", 3},
    {"wrx57_ARC2KeyGet", 4}, {"wrx57_ARC2KeySet", 4}, {"wrx57_ARC2ParamsCreate", 5},
    {"wrx57_ARC2ParamsDestroy", 1}, {"wrx57_ARC2ParamsGetV2", 3},
    // RC4
    {"wrx57_ARC4Begin", 3}, {"wrx57_ARC4Decrypt", 4}, {"wrx57_ARC4DecryptMsg", 5},
    {"wrx57_ARC4Encrypt", 4}, {"wrx57_ARC4EncryptMsg", 5}, {"wrx57_ARC4End", 1},
    {"wrx57_ARC4KeyDestroy", 2}, {"wrx57_ARC4KeyGen", 3}, {"wrx57_ARC4KeyGet", 4},
    {"wrx57_ARC4KeySet", 4}, {"wrx57_ARC4ParamsCreate", 3}, {"wrx57_ARC4ParamsDestroy", 1},
    // CCM
    {"wrx57_AuthEncCcmAuthenticate", 3}, {"wrx57_AuthEncCcmBegin", 8},
    {"wrx57_AuthEncCcmDecrypt", 4}, {"wrx57_AuthEncCcmDecryptEnd", 3},
    {"wrx57_AuthEncCcmDecryptMsg", 12}, {"wrx57_AuthEncCcmEncrypt", 4},
    {"wrx57_AuthEncCcmEncryptEnd", 3}, {"wrx57_AuthEncCcmEncryptMsg", 12},
    {"wrx57_AuthEncCcmKeyDestroy", 1}, {"wrx57_AuthEncCcmKeySet", 3},
    // CCM*
    {"wrx57_AuthEncCcmStarAuthenticate", 3}, {"wrx57_AuthEncCcmStarBegin", 8},
    {"wrx57_AuthEncCcmStarDecrypt", 4}, {"wrx57_AuthEncCcmStarDecryptEnd", 3},
    {"wrx57_AuthEncCcmStarDecryptMsg", 12}, {"wrx57_AuthEncCcmStarEncrypt", 4},
    {"wrx57_AuthEncCcmStarEncryptEnd", 3}, {"wrx57_AuthEncCcmStarEncryptMsg", 12},
    {"wrx57_AuthEncCcmStarKeyDestroy", 1}, {"wrx57_AuthEncCcmStarKeySet", 3},
    // GCM
    {"wrx57_AuthEncGcmAuthenticate", 3}, {"wrx57_AuthEncGcmAuthenticate8k", 3},
    {"wrx57_AuthEncGcmBegin", 8}, {"wrx57_AuthEncGcmBegin8k", 8}, {"wrx57_AuthEncGcmDecrypt", 4},
    {"wrx57_AuthEncGcmDecrypt8k", 4}, {"wrx57_AuthEncGcmDecryptEnd", 3},
    {"wrx57_AuthEncGcmDecryptEnd8k", 3}, {"wrx57_AuthEncGcmDecryptMsg", 12},
    {"wrx57_AuthEncGcmDecryptMsg8k", 12}, {"wrx57_AuthEncGcmEncrypt", 4},
    {"wrx57_AuthEncGcmEncrypt8k", 4}, {"wrx57_AuthEncGcmEncryptEnd", 3},
    {"wrx57_AuthEncGcmEncryptEnd8k", 3}, {"wrx57_AuthEncGcmEncryptMsg", 12},
    {"wrx57_AuthEncGcmEncryptMsg8k", 12}, {"wrx57_AuthEncGcmKeyDestroy", 1},
    {"wrx57_AuthEncGcmKeyDestroy8k", 1}, {"wrx57_AuthEncGcmKeySet", 3},
    {"wrx57_AuthEncGcmKeySet8k", 3},
    // AES-CMAC
    {"wrx57_AES128CMACKeyGen", 2}, {"wrx57_AES192CMACKeyGen", 2}, {"wrx57_AES256CMACKeyGen", 2},
    {"wrx57_AESCMACBeginV2", 2}, {"wrx57_AESCMACEndV2", 3}, {"wrx57_AESCMACKeyDestroy", 1},
    {"wrx57_AESCMACKeyGet", 4}, {"wrx57_AESCMACKeySet", 3}, {"wrx57_AESCMACMsgV2", 5},
    {"wrx57_AESCMACUpdateV2", 3},
    // AES-XCBC-MAC
    {"wrx57_AESXCBCMACBeginV2", 2}, {"wrx57_AESXCBCMACEndV2", 3}, {"wrx57_AESXCBCMACKeyDestroy", 1},
    {"wrx57_AESXCBCMACKeyGen", 2}, {"wrx57_AESXCBCMACKeyGet", 4}, {"wrx57_AESXCBCMACKeySet", 3},
    {"wrx57_AESXCBCMACMsgV2", 5}, {"wrx57_AESXCBCMACUpdateV2", 3},
    // MD2
    {"wrx57_MD2Begin", 3}, {"wrx57_MD2CtxDuplicate", 2}, {"wrx57_MD2CtxReset", 1},
    {"wrx57_MD2DigestGet", 2}, {"wrx57_MD2End", 2}, {"wrx57_MD2Hash", 3}, {"wrx57_MD2Msg", 5},
    // MD4
    {"wrx57_MD4Begin", 3}, {"wrx57_MD4CtxDuplicate", 2}, {"wrx57_MD4CtxReset", 1},
    {"wrx57_MD4DigestGet", 2}, {"wrx57_MD4End", 2}, {"wrx57_MD4Hash", 3}, {"wrx57_MD4Msg", 5},
    // MD5
    {"wrx57_MD5Begin", 3}, {"wrx57_MD5CtxDuplicate", 2}, {"wrx57_MD5CtxReset", 1},
    {"wrx57_MD5DigestGet", 2}, {"wrx57_MD5End", 2}, {"wrx57_MD5Hash", 3}, {"wrx57_MD5Msg", 5},
    // SHA-1
    {"wrx57_SHA1Begin", 3}, {"wrx57_SHA1CtxDuplicate", 2}, {"wrx57_SHA1CtxReset", 1},
    {"wrx57_SHA1DigestGet", 2}, {"wrx57_SHA1End", 2}, {"wrx57_SHA1Hash", 3}, {"wrx57_SHA1Msg", 5},
    // SHA-224
    {"wrx57_SHA224Begin", 3}, {"wrx57_SHA224CtxDuplicate", 2}, {"wrx57_SHA224CtxReset", 1},
    {"wrx57_SHA224DigestGet", 2}, {"wrx57_SHA224End", 2}, {"wrx57_SHA224Hash", 3},
    {"wrx57_SHA224Msg", 5},
    // SHA-256
    {"wrx57_SHA256Begin", 3}, {"wrx57_SHA256CtxDuplicate", 2}, {"wrx57_SHA256CtxReset", 1},
    {"wrx57_SHA256DigestGet", 2}, {"wrx57_SHA256End", 2}, {"wrx57_SHA256Hash", 3},
    {"wrx57_SHA256Msg", 5},
    // SHA-384
    {"wrx57_SHA384Begin", 3}, {"wrx57_SHA384CtxDuplicate", 2}, {"wrx57_SHA384CtxReset", 1},
    {"wrx57_SHA384DigestGet", 2}, {"wrx57_SHA384End", 2}, {"wrx57_SHA384Hash", 3},
    {"wrx57_SHA384Msg", 5},
    // SHA-512
    {"wrx57_SHA512Begin", 3}, {"wrx57_SHA512CtxDuplicate", 2}, {"wrx57_SHA512CtxReset", 1},
    {"wrx57_SHA512DigestGet", 2}, {"wrx57_SHA512End", 2}, {"wrx57_SHA512Hash", 3},
    {"wrx57_SHA512Msg", 5},
    // HMAC
    {"wrx57_HMACMD5Begin", 4}, {"wrx57_HMACMD5BeginV2", 2}, {"wrx57_HMACMD5End", 3},
    {"wrx57_HMACMD5EndV2", 3}, {"wrx57_HMACMD5Hash", 3}, {"wrx57_HMACMD5KeyDestroy", 1},
    {"wrx57_HMACMD5KeyGen", 2}, {"wrx57_HMACMD5KeyGet", 4}, {"wrx57_HMACMD5KeySet", 3},
    {"wrx57_HMACMD5Msg", 7}, {"wrx57_HMACMD5MsgV2", 5}, {"wrx57_HMACMD5UpdateV2", 3},
    {"wrx57_HMACSHA1Begin", 4}, {"wrx57_HMACSHA1BeginV2", 2}, {"wrx57_HMACSHA1End", 3},
    {"wrx57_HMACSHA1EndV2", 3}, {"wrx57_HMACSHA1Hash", 3}, {"wrx57_HMACSHA1KeyDestroy", 1},
    {"wrx57_HMACSHA1KeyGen", 2}, {"wrx57_HMACSHA1KeyGet", 4}, {"wrx57_HMACSHA1KeySet", 3},
    {"wrx57_HMACSHA1Msg", 7}, {"wrx57_HMACSHA1MsgV2", 5}, {"wrx57_HMACSHA1UpdateV2", 3},
    {"wrx57_HMACSHA224Begin", 4}, {"wrx57_HMACSHA224BeginV2", 2}, {"wrx57_HMACSHA224End", 3},
    {"wrx57_HMACSHA224EndV2", 3}, {"wrx57_HMACSHA224Hash", 3}, {"wrx57_HMACSHA224KeyDestroy", 1},
    {"wrx57_HMACSHA224KeyGen", 2}, {"wrx57_HMACSHA224KeyGet", 4}, {"wrx57_HMACSHA224KeySet", 3},
    {"wrx57_HMACSHA224Msg", 7}, {"wrx57_HMACSHA224MsgV2", 5}, {"wrx57_HMACSHA224UpdateV2", 3},
    {"wrx57_HMACSHA256Begin", 4}, {"wrx57_HMACSHA256BeginV2", 2}, {"wrx57_HMACSHA256End", 3},
    {"wrx57_HMACSHA256EndV2", 3}, {"wrx57_HMACSHA256Hash", 3}, {"wrx57_HMACSHA256KeyDestroy", 1},
    {"wrx57_HMACSHA256KeyGen", 2}, {"wrx57_HMACSHA256KeyGet", 4}, {"wrx57_HMACSHA256KeySet", 3},
    {"wrx57_HMACSHA256Msg", 7}, {"wrx57_HMACSHA256MsgV2", 5}, {"wrx57_HMACSHA256UpdateV2", 3},
    {"wrx57_HMACSHA384Begin", 4}, {"wrx57_HMACSHA384BeginV2", 2}, {"wrx57_HMACSHA384End", 3},
    {"wrx57_HMACSHA384EndV2", 3}, {"wrx57_HMACSHA384Hash", 3}, {"wrx57_HMACSHA384KeyDestroy", 1},
    {"wrx57_HMACSHA384KeyGen", 2}, {"wrx57_HMACSHA384KeyGet", 4}, {"wrx57_HMACSHA384KeySet", 3},
    {"wrx57_HMACSHA384Msg", 7}, {"wrx57_HMACSHA384MsgV2", 5}, {"wrx57_HMACSHA384UpdateV2", 3},
    {"wrx57_HMACSHA512Begin", 4}, {"wrx57_HMACSHA512BeginV2", 2}, {"wrx57_HMACSHA512End", 3},
    {"wrx57_HMACSHA512EndV2", 3}, {"wrx57_HMACSHA512Hash", 3}, {"wrx57_HMACSHA512KeyDestroy", 1},
    {"wrx57_HMACSHA512KeyGen", 2}, {"wrx57_HMACSHA512KeyGet", 4}, {"wrx57_HMACSHA512KeySet", 3},
    {"wrx57_HMACSHA512Msg", 7}, {"wrx57_HMACSHA512MsgV2", 5}, {"wrx57_HMACSHA512UpdateV2", 3},
    // KDF
    {"wrx57_KDFANSISHA1Derive", 6}, {"wrx57_KDFANSISHA224Derive", 6},
    {"wrx57_KDFANSISHA256Derive", 6}, {"wrx57_KDFANSISHA384Derive", 6},
    {"wrx57_KDFANSISHA512Derive", 6}, {"wrx57_KDFIEEEDerive", 6}, {"wrx57_Pkcs12KdfSha1", 9},
    {"wrx57_Pkcs12KdfSha256", 9}, {"wrx57_Pkcs5Kdf1Md2", 8}, {"wrx57_Pkcs5Kdf1Md5", 8},
    {"wrx57_Pkcs5Kdf1Sha1", 8}, {"wrx57_Pkcs5Kdf2Sha1", 8}, {"wrx57_Pkcs5Kdf2Sha256", 8},
    // RSA
    {"wrx57_RSABlindingParamsCreate", 4}, {"wrx57_RSAKeyDestroy", 3}, {"wrx57_RSAKeyGen", 5},
    {"wrx57_RSAKeyGetV2", 19}, {"wrx57_RSAKeyPairCopy", 9}, {"wrx57_RSAKeyPairExportData", 5},
    {"wrx57_RSAKeyPairImportData", 7}, {"wrx57_RSAKeySet", 19}, {"wrx57_RSAPKCS1v15Dec", 6},
    {"wrx57_RSAPKCS1v15Enc", 6}, {"wrx57_RSAPKCS1v15NoHashSign", 7},
    {"wrx57_RSAPKCS1v15NoHashVerify", 8}, {"wrx57_RSAPKCS1v15SigPadExponent", 6},
    {"wrx57_RSAPKCS1v15VerPadExponent", 6}, {"wrx57_RSAPKCS1v21SHA1Decrypt", 8},
    {"wrx57_RSAPKCS1v21SHA1Encrypt", 8}, {"wrx57_RSAPSSSha1NoHashSign", 6},
    {"wrx57_RSAPSSSha1NoHashVerify", 7}, {"wrx57_RSAPSSSha224NoHashSign", 6},
    {"wrx57_RSAPSSSha224NoHashVerify", 7}, {"wrx57_RSAPSSSha256NoHashSign", 6},
    {"wrx57_RSAPSSSha256NoHashVerify", 7}, {"wrx57_RSAPSSSha384NoHashSign", 6},
    {"wrx57_RSAPSSSha384NoHashVerify", 7}, {"wrx57_RSAPSSSha512NoHashSign", 6},
    {"wrx57_RSAPSSSha512NoHashVerify", 7}, {"wrx57_RSAParamsCreate", 4},
    {"wrx57_RSAParamsDestroy", 1}, {"wrx57_RSAParamsGet", 2}, {"wrx57_RSAPrivateEncrypt", 4},
    {"wrx57_RSAPublicDecrypt", 4},
    // IDLC
    {"wrx57_IDLCANSI_0ParamsGen", 5}, {"wrx57_IDLCANSI_1ParamsGen", 5},
    {"wrx57_IDLCANSI_2ParamsGen", 5}, {"wrx57_IDLCDHRawSharedGen", 5}, {"wrx57_IDLCDHSharedGen", 7},
    {"wrx57_IDLCDSANoHashSign", 8}, {"wrx57_IDLCDSANoHashVerify", 9},
    {"wrx57_IDLCFIPS_0ParamsGen", 5}, {"wrx57_IDLCFIPS_1ParamsGen", 5},
    {"wrx57_IDLCFIPS_2ParamsGen", 5}, {"wrx57_IDLCKeyDestroy", 3}, {"wrx57_IDLCKeyGen", 3},
    {"wrx57_IDLCKeyGet", 7}, {"wrx57_IDLCKeyPairCopy", 9}, {"wrx57_IDLCKeyPairExportData", 5},
    {"wrx57_IDLCKeyPairImportData", 7}, {"wrx57_IDLCKeySet", 7}, {"wrx57_IDLCParamsDestroy", 1},
    {"wrx57_IDLCParamsGet", 9}, {"wrx57_IDLC_0ParamsCreateNoGen", 11}, {"wrx57_IDLC_0ParamsGen", 5},
    {"wrx57_IDLC_1ParamsCreateNoGen", 11}, {"wrx57_IDLC_1ParamsGen", 5},
    {"wrx57_IDLC_2ParamsCreateNoGen", 11}, {"wrx57_IDLC_2ParamsGen", 5},
    // ECC
    {"wrx57_ECCKeyDestroy", 3}, {"wrx57_ECCKeyExpand", 3}, {"wrx57_ECCKeyGen", 3},
    {"wrx57_ECCKeyGet", 7}, {"wrx57_ECCKeyPairCopy", 9}, {"wrx57_ECCKeyPairExportData", 5},
    {"wrx57_ECCKeyPairImportData", 7}, {"wrx57_ECCKeySet", 7}, {"wrx57_ECCParamsDestroy", 1},
    {"wrx57_ECCParamsGet", 18}, {"wrx57_ECCParamsModeGet", 3}, {"wrx57_ECCParamsModeSet", 3},
    {"wrx57_ECCsecp256r1_2ParamsCreate", 3}, {"wrx57_ECCsecp384r1_2ParamsCreate", 3},
    {"wrx57_ECCsect163k1_2ParamsCreate", 3}, {"wrx57_ECCsect283k1_2ParamsCreate", 3},
    // ECDH
    {"wrx57_ECDHCofacRawSharedGen", 5}, {"wrx57_ECDHCofacSharedGen", 7},
    {"wrx57_ECDHKDFIEEESharedGen", 7}, {"wrx57_ECDHRawSharedGen", 5}, {"wrx57_ECDHSharedGen", 7},
    // ECMQV
    {"wrx57_ECMQVRawSharedGen", 8}, {"wrx57_ECMQVSharedGen", 10},
    // ECDSA
    {"wrx57_ECDSANoHashSign", 8}, {"wrx57_ECDSANoHashVerify", 9},
    // ECNR
    {"wrx57_ECNRNoHashSign", 8}, {"wrx57_ECNRNoHashVerify", 9},
    // ECIES
    {"wrx57_ECIESDecrypt", 10}, {"wrx57_ECIESEncrypt", 10},
    // ECQV
    {"wrx57_ECQVPriKeyDerive", 6}, {"wrx57_ECQVPriKeyReconstGen", 6},
    {"wrx57_ECQVPriKeyValidate", 8}, {"wrx57_ECQVPubKeyConv", 6}, {"wrx57_ECQVPubKeyReconstGen", 4},
};

// Internal helpers of the GCM family that follow the export rule but must
// never be exported.
const char* const kNeverExported[] = {"wrx57_GcmMultReduce", "wrx57_GcmMultReduce8k"};

std::map<std::string, unsigned> Interface()
{
    std::map<std::string, unsigned> names;
    for (const InterfaceEntry& e : kInterface)
        names[e.name] = e.argCount;
    return names;
}

// The names of the listed exports, or of the shared library's symbols.
std::set<std::string> ListedNames()
{
    std::set<std::string> listed;
    for (const ExportEntry& e : AllExports())
        listed.insert(e.name);
    return listed;
}

std::string MissingNames(const std::set<std::string>& listed, size_t* count)
{
    std::ostringstream missing;
    *count = 0;
    for (const InterfaceEntry& e : kInterface) {
        if (!listed.count(e.name)) {
            missing << " " << e.name;
            ++*count;
        }
    }
    return missing.str();
}

TEST(CompleteInterfaceTest, TableHasEveryNameOnce)
{
    EXPECT_EQ(sizeof(kInterface) / sizeof(kInterface[0]), 359u);
    EXPECT_EQ(Interface().size(), 359u) << "a name appears twice";
    for (const char* internal : kNeverExported)
        EXPECT_EQ(Interface().count(internal), 0u) << internal;
}

// Every listed name is one of the interface, with the interface's argument
// count; nothing else may be exported.
TEST(CompleteInterfaceTest, ListedNamesBelongToTheInterface)
{
    const std::map<std::string, unsigned> names = Interface();
    for (const ExportEntry& e : AllExports()) {
        const auto it = names.find(e.name);
        if (it == names.end()) {
            ADD_FAILURE() << "listed but not part of the interface: " << e.name;
            continue;
        }
        EXPECT_EQ(e.argCount, it->second) << e.name;
    }
    for (const char* internal : kNeverExported)
        EXPECT_EQ(FindExport(internal), nullptr) << internal << " must stay internal";
}

TEST(CompleteInterfaceTest, EveryNameOfTheInterfaceIsListed)
{
    size_t count = 0;
    const std::string missing = MissingNames(ListedNames(), &count);
    EXPECT_EQ(count, 0u) << "not listed:" << missing;
    EXPECT_EQ(AllExports().size(), 359u);
}

#ifdef WRXKVT57_SO
// The functions the shared library itself defines in its dynamic symbol
// table, each with the version it carries ("" when none).
std::map<std::string, std::string> LibrarySymbols()
{
    std::map<std::string, std::string> symbols;
    FILE* pipe = popen("readelf --dyn-syms -W '" WRXKVT57_SO "'", "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "cannot run readelf";
        return symbols;
    }
    char line[4096];
    while (fgets(line, sizeof(line), pipe) != nullptr) {
        std::istringstream in(line);
        std::string num, value, size, type, bind, vis, ndx, name;
        if (!(in >> num >> value >> size >> type >> bind >> vis >> ndx >> name))
            continue;
        if (ndx == "UND" || bind == "LOCAL" || num.back() != ':' || type != "FUNC")
            continue;
        const size_t at = name.find('@');
        symbols[name.substr(0, at)] =
            at == std::string::npos ? "" : name.substr(name.find_first_not_of('@', at));
    }
    EXPECT_EQ(pclose(pipe), 0);
    return symbols;
}

// What the library really exports belongs to the interface, at VERS_1.0.
TEST(CompleteInterfaceTest, LibraryExportsOnlyInterfaceNames)
{
    const std::map<std::string, unsigned> names = Interface();
    const std::map<std::string, std::string> symbols = LibrarySymbols();
    ASSERT_FALSE(symbols.empty());
    for (const auto& s : symbols) {
        EXPECT_EQ(names.count(s.first), 1u) << "exported outside the interface: " << s.first;
        EXPECT_EQ(s.second, "VERS_1.0") << s.first;
    }
}

TEST(CompleteInterfaceTest, LibraryExportsTheWholeInterface)
{
    std::set<std::string> exported;
    for (const auto& s : LibrarySymbols())
        exported.insert(s.first);
    size_t count = 0;
    const std::string missing = MissingNames(exported, &count);
    EXPECT_EQ(count, 0u) << "not exported:" << missing;
    EXPECT_EQ(exported.size(), 359u);
}
#endif

}  // namespace
