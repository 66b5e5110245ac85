/*
 * Holds the client's keys and encrypts and decrypts with them: numbered messages, pipe data, and
 * packets whose one-off AES key is wrapped with RSA. InitKeys makes both key exchanges and the RSA
 * object; the own public keys then go out, and SetServerKey and SetServerSessionKey derive the
 * session keys from the server's. The nonces must be set after InitKeys, which clears them. An
 * error while encrypting or decrypting a message discards the message keys, so a new agreement has
 * to follow, while pipe errors leave the keys alone. Results are new arrays that the caller owns.
 */
#include "Security.h"

#include <string.h>

#include <vector>

#include "Assert.h"
#include "Base64.h"
#include "DeploymentValues.h"
#include "FWLogger.h"
#include "HalvernFactory.h"
#include "PlatformRandom.h"

namespace {

const char kFile[] = "client_common/MobileGateway/Security/Security";

const uint32_t kOneOffKeyLength = 16;
// A wrapped key up to this length has a one-byte length prefix.
const uint32_t kShortPrefixLimit = 254;
// Cannot be a short length, since those stop at 254, so the first byte alone tells which prefix
// form follows.
const unsigned char kLongPrefixMark = 0xFF;

const unsigned char* DataOf(const CByteArray* array)
{
    return array != nullptr ? array->GetData() : nullptr;
}

uint32_t LengthOf(const CByteArray* array)
{
    // Null data counts as zero length whatever the array says, so a nonzero result means GetData
    // can be read.
    return array != nullptr && array->GetData() != nullptr
               ? static_cast<uint32_t>(array->GetLength())
               : 0;
}

// An array that takes over a cipher's new[] output (empty for none).
CByteArray* AdoptOutput(unsigned char* bytes, uint32_t length)
{
    // A cipher may hand back a buffer with no bytes in it, which still has to be freed.
    if (length == 0) {
        delete[] bytes;
        return new CByteArray();
    }
    return new CByteArray(bytes, static_cast<long>(length), false);
}

// Serves the calls made while IsEnabled is false: a null input still gives the caller an array, an
// empty one.
CByteArray* CopyOf(const CByteArray* in)
{
    return in != nullptr ? new CByteArray(*in) : new CByteArray();
}

CByteArray* CopyOfBytes(const CBytes& bytes)
{
    return new CByteArray(bytes.GetData(), bytes.GetSize(), true);
}

void WipeAndDelete(unsigned char* bytes, uint32_t length)
{
    if (bytes != nullptr)
        explicit_bzero(bytes, length);
    delete[] bytes;
}

// ComputeNonce and ReadBigEndian64 read a fixed number of bytes, so a nonce of another length has
// to be stopped here; the setters store whatever they are given.
bool NonceUsable(const CByteArray* nonce)
{
    return nonce != nullptr && LengthOf(nonce) == CSecurity::kNonceLength;
}

uint64_t ReadBigEndian64(const unsigned char bytes[8])
{
    uint64_t value = 0;
    for (int i = 0; i < 8; ++i)
        value = (value << 8) | bytes[i];
    return value;
}

}  // namespace

uint32_t CSecurity::ModeFromSetting(uint32_t value)
{
    // 1 is standard and 3 is strong; everything else, 0 and 2 included, is clear.
    switch (value) {
    case 1:
        return kModeStandard;
    case 3:
        return kModeStrong;
    default:
        return kModeClear;
    }
}

uint32_t CSecurity::ReadMode(CSettingsInterface* settings)
{
    // A missing settings object or an unreadable setting falls back to 1, the standard mode, and
    // not to the clear one. The second assignment overrides whatever a failed GetSetting may have
    // written.
    uint32_t value = 1;
    if (settings == nullptr || settings->GetSetting(kModeSetting, value) != 0)
        value = 1;
    return ModeFromSetting(value);
}

void CSecurity::ComputeNonce(const unsigned char base[kNonceLength], int32_t number,
                             unsigned char nonce[kNonceLength])
{
    // Unsigned arithmetic wraps at 2^64, and the sign extension of the number
    // makes a negative one count down.
    uint64_t value = ReadBigEndian64(base) + static_cast<uint64_t>(static_cast<int64_t>(number));
    // Fills from the last byte backwards: a base ending in 00 FF ends in 01 00 with number 1, and
    // in 00 FE with number -1.
    for (int i = kNonceLength - 1; i >= 0; --i) {
        nonce[i] = static_cast<unsigned char>(value);
        value >>= 8;
    }
}

CSecurity::CSecurity()
    : m_MessageExchange(nullptr),
      m_PipeExchange(nullptr),
      m_RSA(nullptr),
      m_Counter(-1),
      m_ClientNonce(nullptr),
      m_ServerNonce(nullptr),
      m_Mode(kModeStandard)
{
}

CSecurity::~CSecurity()
{
    Reset();
}

// The mode is kept, so keys made afterwards still follow it.
DSRESULT CSecurity::Reset()
{
    delete m_PipeExchange;
    m_PipeExchange = nullptr;
    ReleaseMessageKeys();
    delete m_RSA;
    m_RSA = nullptr;
    return 0;
}

// The nonces and the counter go with the key they belong to. Afterwards NeedsFullKeyExchange is
// true, which is how a failed message forces a new agreement; the pipe exchange and the RSA object
// survive.
void CSecurity::ReleaseMessageKeys()
{
    delete m_MessageExchange;
    m_MessageExchange = nullptr;
    delete m_ClientNonce;
    m_ClientNonce = nullptr;
    delete m_ServerNonce;
    m_ServerNonce = nullptr;
    m_Counter = -1;
}

// Starts from nothing and ends with either all objects made or none, since each failure resets
// again. The session keys are still to come: the server's public keys must be set first.
DSRESULT CSecurity::InitKeys()
{
    Reset();
    m_MessageExchange = CreateKeyExchange();
    if (m_MessageExchange == nullptr)
        return DSREPORT(kFile, __LINE__, SECURITY_LIBRARYINIT);
    if (m_MessageExchange->GenerateKeyPair(IsStrong()) != 0) {
        Reset();
        return DSREPORT(kFile, __LINE__, SECURITY_KEYGENFAIL);
    }
    DSRESULT result = InitSessionKeys();
    if (result != 0) {
        Reset();
        return result;
    }
    m_RSA = CreateRSA();
    if (m_RSA == nullptr) {
        Reset();
        return DSREPORT(kFile, __LINE__, SECURITY_LIBRARYINIT);
    }
    // Set last, because Reset puts the counter at -1, which EncryptMG refuses. The first message
    // gets number 1.
    m_Counter = 1;
    return 0;
}

// Replaces only the pipe exchange, so pipe keys can be renewed while the message keys and the RSA
// object go on. The server's pipe key goes with the old exchange, so SetServerSessionKey has to
// follow.
DSRESULT CSecurity::InitSessionKeys()
{
    delete m_PipeExchange;
    m_PipeExchange = CreateKeyExchange();
    if (m_PipeExchange == nullptr)
        return DSREPORT(kFile, __LINE__, SECURITY_LIBRARYINIT);
    if (m_PipeExchange->GenerateKeyPair(IsStrong()) != 0) {
        delete m_PipeExchange;
        m_PipeExchange = nullptr;
        return DSREPORT(kFile, __LINE__, SECURITY_KEYGENFAIL);
    }
    return 0;
}

// Tests the session key and not just the object, because the exchange exists from InitKeys on,
// before the server has answered. SetServerKey empties the key when its transform fails, which
// also makes this true.
bool CSecurity::NeedsFullKeyExchange() const
{
    return m_MessageExchange == nullptr || m_MessageExchange->GetSessionKey().GetSize() == 0;
}

// Relies on AgreeWith clearing the peer key when no secret comes of it.
bool CSecurity::HasServerSessionKey() const
{
    return m_PipeExchange != nullptr && m_PipeExchange->GetPeerPublicKey().GetSize() > 0;
}

namespace {

DSRESULT OwnPublicKey(const CHalvernAES* exchange, CByteArray*& out)
{
    out = nullptr;
    if (exchange == nullptr)
        return DSREPORT(kFile, __LINE__, SECURITY_NULLCRYPTOINTERFACE);
    if (exchange->GetPublicKey().GetSize() == 0)
        return DSREPORT(kFile, __LINE__, SECURITY_NOKEY);
    out = CopyOfBytes(exchange->GetPublicKey());
    return 0;
}

// Stores the peer key and derives the shared secret; a key that gives no
// secret is not kept.
DSRESULT AgreeWith(CHalvernAES* exchange, const CByteArray* key, bool strong)
{
    if (exchange == nullptr)
        return DSREPORT(kFile, __LINE__, SECURITY_NULLCRYPTOINTERFACE);
    if (LengthOf(key) == 0)
        return DSREPORT(kFile, __LINE__, SECURITY_NOKEY);
    // DeriveSharedSecret reads the peer key from the object, so it has to be stored before the
    // call and taken out again on failure.
    exchange->SetPeerPublicKey(key->GetData(), LengthOf(key));
    if (exchange->DeriveSharedSecret(strong) != 0) {
        exchange->SetPeerPublicKey(nullptr, 0);
        return DSREPORT(kFile, __LINE__, SECURITY_KEYERROR);
    }
    return 0;
}

}  // namespace

DSRESULT CSecurity::GetPublicKey(CByteArray*& out) const
{
    return OwnPublicKey(m_MessageExchange, out);
}

DSRESULT CSecurity::GetSessionPublicKey(CByteArray*& out) const
{
    return OwnPublicKey(m_PipeExchange, out);
}

DSRESULT CSecurity::SetServerSessionKey(const CByteArray* key)
{
    return AgreeWith(m_PipeExchange, key, IsStrong());
}

DSRESULT CSecurity::SetServerKey(const CByteArray* key)
{
    DSRESULT result = AgreeWith(m_MessageExchange, key, IsStrong());
    if (result != 0)
        return result;
    // Only the message layer has this second step. The pass phrase is hashed together with the
    // secret, so both ends need the same phrase to reach the same key.
    if (m_MessageExchange->TransformSecret(
            reinterpret_cast<const unsigned char*>(kMessageLayerPassPhrase),
            static_cast<uint32_t>(strlen(kMessageLayerPassPhrase)), IsStrong()) != 0) {
        // The raw secret must not serve as the message-layer key.
        m_MessageExchange->SetSessionKey(nullptr, 0);
        return DSREPORT(kFile, __LINE__, SECURITY_KEYERROR);
    }
    return 0;
}

DSRESULT CSecurity::SetServerRSAKey(const CByteArray* blob)
{
    if (m_RSA == nullptr)
        return DSREPORT(kFile, __LINE__, SECURITY_NULLCRYPTOINTERFACE);
    if (LengthOf(blob) == 0)
        return DSREPORT(kFile, __LINE__, SECURITY_NOKEY);
    // Replaces e and n only. The same object holds the client's own private key, so after this
    // GetRSAPublicKey returns the server's half.
    if (!m_RSA->SetPublicKeyBlob(blob->GetData(), LengthOf(blob))) {
        CFWLogger::Log("Security: the server RSA key does not parse; the previous key stays", 0);
        return DSREPORT(kFile, __LINE__, SECURITY_NOKEY);
    }
    return 0;
}

// Takes ownership and nulls the caller's pointer. The old nonce is deleted first, so the array
// passed in must not be the one already held. Null simply clears the nonce, and the length is
// checked only on use.
DSRESULT CSecurity::SetClientNonce(CByteArray*& nonce)
{
    delete m_ClientNonce;
    m_ClientNonce = nonce;
    nonce = nullptr;
    return 0;
}

DSRESULT CSecurity::SetServerNonce(CByteArray*& nonce)
{
    delete m_ServerNonce;
    m_ServerNonce = nonce;
    nonce = nullptr;
    return 0;
}

// Numbers the message, puts the matching nonce in front of the text and encrypts both together.
// When IsEnabled is false the text is copied, and neither number nor the counter is touched.
DSRESULT CSecurity::EncryptMG(const CByteArray* plain, CByteArray*& out, int32_t& number)
{
    out = nullptr;
    if (!IsEnabled()) {
        out = CopyOf(plain);
        return 0;
    }
    if (NeedsFullKeyExchange()) {
        ReleaseMessageKeys();
        return DSREPORT(kFile, __LINE__, SECURITY_NOKEY);
    }
    // A signed counter past its end would repeat nonces: the keys go, and
    // the next connect agrees on new ones.
    if (m_Counter == INT32_MAX || m_Counter < 0) {
        ReleaseMessageKeys();
        return DSREPORT(kFile, __LINE__, SECURITY_NONCEERROR);
    }
    // The check above keeps this increment from overflowing: the last number handed out is
    // INT32_MAX - 1.
    number = m_Counter++;
    if (!NonceUsable(m_ClientNonce)) {
        ReleaseMessageKeys();
        return DSREPORT(kFile, __LINE__, SECURITY_NONCEMISSING);
    }
    const uint32_t plainLength = LengthOf(plain);
    // Laid out as nonce, then text, which is the order DecryptNonced expects. An empty text still
    // gives the cipher the nonce to encrypt.
    std::vector<unsigned char> nonced(kNonceLength + plainLength);
    ComputeNonce(m_ClientNonce->GetData(), number, nonced.data());
    if (plainLength != 0)
        memcpy(nonced.data() + kNonceLength, plain->GetData(), plainLength);

    unsigned char* cipher = nullptr;
    uint32_t cipherLength = 0;
    if (m_MessageExchange->Encrypt(nonced.data(), static_cast<uint32_t>(nonced.size()), cipher,
                                   cipherLength, IsStrong()) != 0 ||
        cipherLength == 0) {
        delete[] cipher;
        ReleaseMessageKeys();
        return DSREPORT(kFile, __LINE__, SECURITY_FAILEDENCRYPT);
    }
    out = AdoptOutput(cipher, cipherLength);
    return 0;
}

DSRESULT CSecurity::EncryptMG(const CByteArray* plain, CByteArray*& out)
{
    int32_t number = -1;
    return EncryptMG(plain, out, number);
}

// On success plain is a new[] buffer the caller must free; on failure it is null and the message
// keys are gone. An empty plaintext counts as a failure. The mode is not looked at, so callers
// test IsEnabled first.
DSRESULT CSecurity::DecryptMessageLayer(const CByteArray* cipher, unsigned char*& plain,
                                        uint32_t& length)
{
    plain = nullptr;
    length = 0;
    if (NeedsFullKeyExchange()) {
        ReleaseMessageKeys();
        return DSREPORT(kFile, __LINE__, SECURITY_NOKEY);
    }
    if (m_MessageExchange->Decrypt(DataOf(cipher), LengthOf(cipher), plain, length,
                                   IsStrong()) != 0 ||
        length == 0) {
        delete[] plain;
        plain = nullptr;
        length = 0;
        ReleaseMessageKeys();
        return DSREPORT(kFile, __LINE__, SECURITY_FAILEDDECRYPT);
    }
    return 0;
}

// Works in two ways. With expected set, the received nonce must equal the one computed for that
// number. With expected null, number must not be null and receives the number worked out from the
// nonce.
DSRESULT CSecurity::DecryptNonced(const CByteArray* cipher, CByteArray*& out,
                                  const int32_t* expected, int32_t* number)
{
    out = nullptr;
    if (!IsEnabled()) {
        out = CopyOf(cipher);
        return 0;
    }
    unsigned char* plain = nullptr;
    uint32_t length = 0;
    DSRESULT result = DecryptMessageLayer(cipher, plain, length);
    if (result != 0)
        return result;
    if (!NonceUsable(m_ServerNonce)) {
        delete[] plain;
        ReleaseMessageKeys();
        return DSREPORT(kFile, __LINE__, SECURITY_NONCEMISSING);
    }
    // A plaintext shorter than a nonce fails here, before either branch reads its first bytes.
    bool matches = length >= kNonceLength;
    if (matches && expected != nullptr) {
        unsigned char nonce[kNonceLength];
        ComputeNonce(m_ServerNonce->GetData(), *expected, nonce);
        matches = memcmp(plain, nonce, kNonceLength) == 0;
    } else if (matches) {
        // The distance above the server nonce, which must fit in 32 bits.
        const uint64_t received = ReadBigEndian64(plain);
        const uint64_t base = ReadBigEndian64(m_ServerNonce->GetData());
        // With a base of 0x10, a received 0x15 gives number 5. A value below the base is refused,
        // so the subtraction cannot wrap.
        matches = received >= base && ((received - base) >> 32) == 0;
        if (matches)
            *number = static_cast<int32_t>(static_cast<uint32_t>(received - base));
    }
    if (!matches) {
        delete[] plain;
        ReleaseMessageKeys();
        return DSREPORT(kFile, __LINE__, SECURITY_NONCEERROR);
    }
    // Copied, because the text starts behind the nonce and an array cannot take over a pointer
    // into the middle of a new[] buffer. A message of only a nonce gives an empty array.
    out = new CByteArray(plain + kNonceLength, static_cast<long>(length - kNonceLength), true);
    delete[] plain;
    return 0;
}

DSRESULT CSecurity::DecryptMG(const CByteArray* cipher, CByteArray*& out, int32_t expectedNumber)
{
    return DecryptNonced(cipher, out, &expectedNumber, nullptr);
}

// When IsEnabled is false, number is left as the caller set it.
DSRESULT CSecurity::DecryptMG(const CByteArray* cipher, CByteArray*& out, int32_t* number)
{
    CORVANE_ASSERT(number != nullptr, kFile, __LINE__);
    return DecryptNonced(cipher, out, nullptr, number);
}

// No nonce is compared or cut off here: the whole plaintext is returned, and the server nonce need
// not be set.
DSRESULT CSecurity::DecryptMG(const CByteArray* cipher, CByteArray*& out)
{
    out = nullptr;
    if (!IsEnabled()) {
        out = CopyOf(cipher);
        return 0;
    }
    unsigned char* plain = nullptr;
    uint32_t length = 0;
    DSRESULT result = DecryptMessageLayer(cipher, plain, length);
    if (result == 0)
        out = AdoptOutput(plain, length);
    return result;
}

// Uses no nonce or counter, and a failure keeps the pipe key, so a later call can still work.
DSRESULT CSecurity::EncryptPipeData(const CByteArray* in, CByteArray*& out)
{
    out = nullptr;
    if (!IsEnabled()) {
        out = CopyOf(in);
        return 0;
    }
    if (m_PipeExchange == nullptr)
        return DSREPORT(kFile, __LINE__, SECURITY_NULLCRYPTOINTERFACE);
    unsigned char* cipher = nullptr;
    uint32_t length = 0;
    if (m_PipeExchange->Encrypt(DataOf(in), LengthOf(in), cipher, length, IsStrong()) != 0 ||
        length == 0) {
        delete[] cipher;
        return DSREPORT(kFile, __LINE__, SECURITY_FAILEDENCRYPT);
    }
    out = AdoptOutput(cipher, length);
    return 0;
}

// A plaintext of zero length is reported as a failure, as in the message layer and unlike
// DecryptPGP.
DSRESULT CSecurity::DecryptPipeData(const CByteArray* in, CByteArray*& out)
{
    out = nullptr;
    if (!IsEnabled()) {
        out = CopyOf(in);
        return 0;
    }
    if (m_PipeExchange == nullptr)
        return DSREPORT(kFile, __LINE__, SECURITY_NULLCRYPTOINTERFACE);
    unsigned char* plain = nullptr;
    uint32_t length = 0;
    if (m_PipeExchange->Decrypt(DataOf(in), LengthOf(in), plain, length, IsStrong()) != 0 ||
        length == 0) {
        delete[] plain;
        return DSREPORT(kFile, __LINE__, SECURITY_FAILEDDECRYPT);
    }
    out = AdoptOutput(plain, length);
    return 0;
}

// Encrypts the data under a random 16-byte key and wraps that key with RSA. The packet is a length
// prefix, the wrapped key and the ciphertext. The mode plays no part, but InitKeys must have made
// the RSA object.
DSRESULT CSecurity::EncryptPGP(const CByteArray* data, CByteArray*& out)
{
    out = nullptr;
    if (m_RSA == nullptr)
        return DSREPORT(kFile, __LINE__, SECURITY_FAILEDENCRYPT);
    unsigned char* key = CPlatformRandom::GetBytes(kOneOffKeyLength);
    if (key == nullptr)
        return DSREPORT(kFile, __LINE__, SECURITY_FAILEDENCRYPT);

    unsigned char* wrapped = nullptr;
    uint32_t wrappedLength = 0;
    if (m_RSA->Encrypt(key, kOneOffKeyLength, wrapped, wrappedLength, false) != 0 ||
        wrappedLength == 0 || wrappedLength > 0xFFFF) {
        WipeAndDelete(key, kOneOffKeyLength);
        delete[] wrapped;
        return DSREPORT(kFile, __LINE__, SECURITY_NULLCRYPTOINTERFACE);
    }
    unsigned char* cipher = nullptr;
    uint32_t cipherLength = 0;
    // A throwaway object given the key directly, with no key agreement, so the message and pipe
    // sessions are not touched.
    CHalvernAES* aes = CreateKeyExchange();
    int32_t status = -1;
    if (aes != nullptr) {
        aes->SetSessionKey(key, kOneOffKeyLength);
        status = aes->AesEncrypt(DataOf(data), LengthOf(data), cipher, cipherLength, false);
        delete aes;
    }
    WipeAndDelete(key, kOneOffKeyLength);
    if (status != 0 || cipherLength == 0) {
        delete[] wrapped;
        delete[] cipher;
        return DSREPORT(kFile, __LINE__, SECURITY_FAILEDENCRYPT);
    }

    std::vector<unsigned char> packet;
    // Three bytes is the longer of the two prefix forms.
    packet.reserve(3 + wrappedLength + cipherLength);
    // A 128-byte wrapped key gets the prefix 80, a 256-byte one FF 01 00.
    if (wrappedLength <= kShortPrefixLimit) {
        packet.push_back(static_cast<unsigned char>(wrappedLength));
    } else {
        packet.push_back(kLongPrefixMark);
        packet.push_back(static_cast<unsigned char>(wrappedLength >> 8));
        packet.push_back(static_cast<unsigned char>(wrappedLength));
    }
    packet.insert(packet.end(), wrapped, wrapped + wrappedLength);
    packet.insert(packet.end(), cipher, cipher + cipherLength);
    delete[] wrapped;
    delete[] cipher;
    out = new CByteArray(packet.data(), static_cast<long>(packet.size()), true);
    return 0;
}

DSRESULT CSecurity::DecryptPGP(const CByteArray* packet, CByteArray*& out)
{
    out = nullptr;
    if (m_RSA == nullptr)
        return DSREPORT(kFile, __LINE__, SECURITY_NULLCRYPTOINTERFACE);
    const unsigned char* bytes = DataOf(packet);
    const uint32_t length = LengthOf(packet);
    uint32_t at = 0, wrappedLength = 0;
    // The second branch is for packets that start with FF. An empty packet, or FF without both
    // length bytes, leaves the position at 0 and is refused below.
    if (length >= 1 && bytes[0] != kLongPrefixMark) {
        wrappedLength = bytes[0];
        at = 1;
    } else if (length >= 3) {
        wrappedLength = (static_cast<uint32_t>(bytes[1]) << 8) | bytes[2];
        at = 3;
    }
    // The position is at most length by now, so the subtraction cannot wrap.
    if (at == 0 || wrappedLength == 0 || length - at < wrappedLength)
        return DSREPORT(kFile, __LINE__, SECURITY_FAILEDDECRYPT);

    unsigned char* key = nullptr;
    uint32_t keyLength = 0;
    const int32_t unwrapped = m_RSA->Decrypt(bytes + at, wrappedLength, key, keyLength, false);
    // SetSessionKey below reads exactly kOneOffKeyLength bytes, so an unwrapped key of another
    // length has to be refused.
    if (unwrapped != 0 || keyLength != kOneOffKeyLength) {
        WipeAndDelete(key, keyLength);
        return DSREPORT(kFile, __LINE__, SECURITY_FAILEDDECRYPT);
    }
    at += wrappedLength;
    unsigned char* plain = nullptr;
    uint32_t plainLength = 0;
    CHalvernAES* aes = CreateKeyExchange();
    int32_t status = -1;
    if (aes != nullptr) {
        aes->SetSessionKey(key, kOneOffKeyLength);
        status = aes->Decrypt(bytes + at, length - at, plain, plainLength, false);
        delete aes;
    }
    WipeAndDelete(key, keyLength);
    // Only the status counts here: an empty plaintext is a valid result and becomes an empty
    // array.
    if (status != 0) {
        delete[] plain;
        return DSREPORT(kFile, __LINE__, SECURITY_FAILEDDECRYPT);
    }
    out = AdoptOutput(plain, plainLength);
    return 0;
}

DSRESULT CSecurity::DecryptNFY(const CByteArray* keySource, const CByteArray* text,
                               CByteArray*& plain)
{
    // Every path returns 0, so plain is the only sign of the outcome: it stays null when the text
    // is empty, does not decode or does not decrypt. That is why it has to be null on entry.
    CORVANE_ASSERT(plain == nullptr, kFile, __LINE__);
    if (LengthOf(text) == 0)
        return 0;
    // Decoding works in place, on a copy of its own.
    CByteArray work(*text);
    work.MakePrivate();
    CByteArray* decoded = nullptr;
    const long decodedLength = CBase64::Decode(&work, &decoded);
    if (decodedLength <= 0 || LengthOf(decoded) == 0) {
        delete decoded;
        return 0;
    }
    CHalvernDES* des = CreateNFYDecryptor(DataOf(keySource), LengthOf(keySource));
    if (des != nullptr) {
        unsigned char* bytes = nullptr;
        uint32_t length = 0;
        if (des->Decrypt(decoded->GetData(), LengthOf(decoded), bytes, length, false) == 0 &&
            length != 0)
            plain = AdoptOutput(bytes, length);
        else
            delete[] bytes;
        delete des;
    }
    delete decoded;
    return 0;
}

// Needs the RSA object from InitKeys. The new pair overwrites e and n too, so the server's key has
// to be set again before EncryptPGP can wrap keys for the server.
DSRESULT CSecurity::GenerateRSAKeyPair()
{
    if (m_RSA == nullptr)
        return DSREPORT(kFile, __LINE__, SECURITY_NULLCRYPTOINTERFACE);
    if (m_RSA->GenerateKeyPair(kGeneratedRSABits) != 0)
        return DSREPORT(kFile, __LINE__, SECURITY_KEYGENFAIL);
    return 0;
}

namespace {

DSRESULT BlobOut(const CHalvernRSA* rsa, bool privateBlob, CByteArray*& out)
{
    out = nullptr;
    if (rsa == nullptr)
        return DSREPORT(kFile, __LINE__, SECURITY_NULLCRYPTOINTERFACE);
    // The blob is empty when one of its components is missing, for example the private one before
    // a key pair has been generated or set.
    const CBytes blob = privateBlob ? rsa->GetPrivateKeyBlob() : rsa->GetPublicKeyBlob();
    if (blob.GetSize() == 0)
        return DSREPORT(kFile, __LINE__, SECURITY_NOKEY);
    out = CopyOfBytes(blob);
    return 0;
}

}  // namespace

DSRESULT CSecurity::GetRSAPrivateKey(CByteArray*& out) const
{
    return BlobOut(m_RSA, true, out);
}

DSRESULT CSecurity::GetRSAPublicKey(CByteArray*& out) const
{
    return BlobOut(m_RSA, false, out);
}

// Replaces p, q and d and leaves e and n alone; CHalvernRSA::Decrypt copes with a public half that
// belongs to another key. A blob that does not parse leaves the previous private key in place.
DSRESULT CSecurity::SetRSAPrivateKey(const CByteArray* blob)
{
    if (m_RSA == nullptr)
        return DSREPORT(kFile, __LINE__, SECURITY_NULLCRYPTOINTERFACE);
    if (LengthOf(blob) == 0 || !m_RSA->SetPrivateKeyBlob(blob->GetData(), LengthOf(blob)))
        return DSREPORT(kFile, __LINE__, SECURITY_NOKEY);
    return 0;
}
