#include "rsa_test_keys.h"

const RsaTestKey kRsaKey512 = {
    512,
    "d73cfc6061e9e389fe30cf7c5702947bea05052c05284cdae7eba25de6eed3ea3262394f2e80d1943f94668c446d"
    "4ada428a183811d7eb5abb3264e7d39d522d",
    "7042e8c7448a7f194c311d271722cb5b4e15cc3ac77ddb88198ab7270ef9e620bd753c65db0faa13edd6076da068"
    "243e65c0baad1ded6b6da69290fabec28101",
    "f6e45131f7fd88c23135dc3bb17b65366dc59ffb09a9fba1681c09ea86e5d18d",
    "df2dba22f0576b1fea6f9396cf62ae6cb5b17d100beb8a79aa524225213d4b21",
    "118f196b395cf1be05ebf3b6d71f948a33726bb759ef99f2d7c9aeb6dc5339fd",
    "691fcaeba6362739935e17311462b13277ab30f39c09c8e2623df8f6306004c1",
    "58f0deaac3bfa02a3c78b1ab94c651c59194048a918b42e2361abcc9f0002aa8",
    "36f675cc81e74ef5e8e25d940ed904759531985d5d9dc9f81818e811892f902bd23f0824128b2f330c5c7fd0a6a3"
    "a4506513270e269e0d37f2a74de452e6b438",
    "23a42be69e45f2ce581e4f9ea1643b9ef0a9ed4b93c7a7b85b1bcce4ae909741bab7a9851b9b8e6ddbe3e5a31ab2"
    "c597f090bf43e13629bd34ed8a16625ff3ec",
    "75ee00e3e4edc3d8ac3b41ef5f09477a6a39d59fcd84830c68c60f1678694cc692fe68e29c73da2835819ed107d9"
    "933f943eb616a4ff9a59252e6a2c815de5d4",
};

const RsaTestKey kRsaKey1024 = {
    1024,
    "a94d146c4eeb6e45f9b52218803405e5b5b4b554ac2850b8225569498224b2e3036793a8500263013bc468ccdc9a"
    "ebb759c01a7df923cc71fc67712f9decee856c6f6dd92d4fa58749cbbba8571185e0c54dc68e0c1d48252f39cad8"
    "6f9eafda418d41385732541926700e010f0e4c4b5fd5988729b30dd34b11d6cf87ba66c1",
    "626912b90e7adda3c14ddfdedc0ee16ab05fb593dd6aa5d912e4110a90a2e2750112a10b124f00dbc3b11cb61079"
    "e110b813e9925652cfd166457ece8dff1e79f004d82a88517820f45ace07f3e1ddf9f97592f23005c41f5a664844"
    "7ceccf84076cb340851da06272aebb2d7c000e0f6a22bf410d94e1a29f50cc60ea7e28bd",
    "d476c6fb22dcfce1f2774e309b0e272159d3453201f7b2f928b1ec263f9b7af026a06282b7e9d51719ddc0f57a84"
    "9209687aa38e6fe001704f497021567e974f",
    "cbfe1b752187fded5466c706ffe4bdb9207fd4e270d0e027455bde8b03df8f8599c2dbc204a92762873ea172904c"
    "fdcdec58c6e9ec37ebe609c1f72131799cef",
    "59de57f2585fd3539b64dd9cefa93fe1fa85c3ea102cfef62741831af6a2c4909a36131529c7edcb94b458ef3cc0"
    "a0a8fc198bdf2ef1388a91ef055004af0d3f",
    "b698abad4a2977b383f447bd4d3b4c5434f217f5e57422e124259aeba6b8ebb8742d4716c1a3445cdea0c2555133"
    "8990553a163b77b58ad42bf1d2ab84a4ce43",
    "8442c1c409a3717359b644aedebede5085801dc7867cf7262d687196c4bd7d356296dc08785911bbfa57dd8ebf6e"
    "fe650e434f191be68e18af37ddbf95dca7c3",
    "a170b33839263059f28c105d1fb17c2390c192cfd3ac94af0f21ddb66cad4a268d116ece1738f7d93d9c172411e2"
    "0b8f6b0d549b6f03675a1600a35a099950d836f675cc81e74ef5e8e25d940ed904759531985d5d9dc9f81818e811"
    "892f902bd23f0824128b2f330c5c7fd0a6a3a4506513270e269e0d37f2a74de452e6b438",
    "455fdbdf70b022e8fc9641fcb3567318b9e024733847ad37f9e10b229ef30533906e70cc489cbfb4b3a1c83063f4"
    "b7ea9084d0d6316f50d41d1f7cf2d69b28ccb415d450a2b098d3636b9ec86a78f7fecb3c367ba06196b6659fd775"
    "7f9a1bd24cae7ffacea8857245f2ccf3aaa365285cf902f03f1f426bedb197fba0e56145",
    "1dce5033690a0cc1f32c4d7f1710cbf4181e3bb17ee222b7737a96e4a6bbb8667decf8fc1219b272f64ebb0919c3"
    "b67cc08d9f86a989a153087a0d33c7f40e65d7d3e0e0c87d514b86e374e2c38c9fc0085ffd81d419d83be1efd180"
    "3d4363ac7cde6b2649f3fda888aeb36d4ce9484ce36db926ae27a099d184eca833189809",
};

std::vector<uint8_t> RsaHexBytes(const std::string& hex, size_t len)
{
    std::string h = hex.size() % 2 ? "0" + hex : hex;
    std::vector<uint8_t> out;
    for (size_t i = 0; i < h.size(); i += 2)
        out.push_back((uint8_t)std::stoul(h.substr(i, 2), nullptr, 16));
    if (len > out.size())
        out.insert(out.begin(), len - out.size(), 0);
    return out;
}

std::string RsaBytesHexPadded(const uint8_t* bytes, size_t len)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < len; ++i) {
        s += digits[bytes[i] >> 4];
        s += digits[bytes[i] & 15];
    }
    return s;
}

std::string RsaBytesHex(const uint8_t* bytes, size_t len)
{
    const std::string s = RsaBytesHexPadded(bytes, len);
    size_t nz = s.find_first_not_of('0');
    return nz == std::string::npos ? "0" : s.substr(nz);
}
