// The packets the device sends: which items go in, in which order, where
// their values come from, and which blocks are enciphered.
#include <memory>

#include "Device.h"
#include "FWLogger.h"
#include "IPPipeWriter.h"

namespace {

const char kFile[] = "MobileGateway/IPPipe/IPPipePackets";

const SettingID kEnterpriseIDSetting = 0x2200000E;
const SettingID kStreamSizeSetting = 0x0100000C;
const SettingID kChunkSizeSetting = 0x21000005;
const SettingID kCompressionSetting = 0x0100000B;
const SettingID kSendSessionIDSetting = 0x41000018;
const SettingID kSessionIDSetting = 0x42600002;
const unsigned long kRetryValue = 30;

const char kLogStart[] = "Sending IP Message: ";
const char kEncryptedWithPGP[] = "\nPrevious Tags Encrypted with PGP\n";
const char kEncryptedWithSG[] = "\nPrevious Tags Encrypted with SG\n";

// Appends an item that takes the value; nothing leaks when the list cannot grow.
DSRESULT AddItem(CVector<CIPPipeTag*>& items, int tag, CByteArray* value, int index = 0)
{
    std::unique_ptr<CIPPipeTag> item(new CIPPipeTag(tag, value, index));
    DSRESULT result = items.AddChecked(item.get());
    if (result == 0)
        item.release();
    return result;
}

// The length is explicit, so the value may hold a zero byte, as the one-byte RCN value does. The
// caller owns the returned array.
CByteArray* TextBytes(const char* text, long length)
{
    return new CByteArray(reinterpret_cast<unsigned char*>(const_cast<char*>(text)), length, true);
}

}  // namespace

CMGString<char>* CIPPipeWriter::GetUniqueID()
{
    return CDevice::GetUniqueID(m_Settings);
}

CMGString<char>* CIPPipeWriter::GetDeviceName()
{
    return CDevice::GetDeviceName(m_SystemSettings);
}

// Returns the setting's value in an array the caller owns, or null when its store is missing, the
// lookup fails or the setting is not there. Callers take null as the sign to leave an item out or
// to work out a default.
CByteArray* CIPPipeWriter::GetSettingBytes(SettingID id)
{
    // User-scoped settings live with the server's.
    CSettingsInterface* source =
        (id & (SETTINGID_SCOPE_SERVER | SETTINGID_SCOPE_USERSERVER)) ? m_Settings : m_SystemSettings;
    bool has = false;
    if (source == nullptr || source->PrvHasSetting(id, has) != 0 || !has)
        return nullptr;
    CByteArray* bytes = nullptr;
    source->GetSettingAsByteArray(id, bytes);
    return bytes;
}

// Last step of WriteConnect, WriteAuthenticate, WritePing, WriteMessage and WriteTest. The log
// line is written even for a packet that failed, and a failure empties pieces, so the caller does
// not receive part of a frame.
DSRESULT CIPPipeWriter::Finish(CByteArrayVector& pieces, CStringBuffer<char>& log, DSRESULT result)
{
    CFWLogger::Log(log.GetPointer(), 0);
    if (result != 0)
        pieces.DeleteAll();
    return result;
}

DSRESULT CIPPipeWriter::WriteConnect(CByteArrayVector& pieces, unsigned long pingInterval)
{
    CStringBuffer<char> log;
    log.Reserve(128, 128);
    log.Append(kLogStart);
    // The packet is built while the arguments are evaluated, so the log already holds its items
    // when Finish writes it out.
    return Finish(pieces, log, PrvWriteConnect(pieces, pingInterval, log));
}

// Without security the CON frame holds DID, PNG and EID side by side. With security DID, PNG and
// the session public key are sealed into one DAT value, and only EID stays readable beside it. PNG
// is left out for an interval of 0, and EID when the setting is missing.
DSRESULT CIPPipeWriter::PrvWriteConnect(CByteArrayVector& pieces, unsigned long pingInterval,
                                        CStringBuffer<char>& log)
{
    CIPPipeTagList items;
    std::unique_ptr<CMGString<char>> id(GetUniqueID());
    if (id == nullptr || id->IsEmpty())
        return DSREPORT(kFile, __LINE__, IPPIPE_TAGREQUIRED);
    DSRESULT result = AddItem(items, IPPIPETAG_DID, id->ToByteArray());
    if (result == 0 && pingInterval != 0)
        result = AddNumberTag(items, IPPIPETAG_PNG, pingInterval);
    if (result != 0)
        return result;
    if (SecurityOn()) {
        // The gateway has no key of this connection yet: the device's items
        // travel under its RSA key.
        CByteArray* key = nullptr;
        result = m_Security->GetSessionPublicKey(key);
        // The key may have been set even though the call failed, so it is deleted here; after
        // AddItem it belongs to the item.
        if (result != 0) {
            delete key;
            return result;
        }
        if (key == nullptr)
            return DSREPORT(kFile, __LINE__, IPPIPE_TAGREQUIRED);
        result = AddItem(items, StrongMode() ? IPPIPETAG_CPK256 : IPPIPETAG_CPK, key);
        CByteArray* block = nullptr;
        if (result == 0)
            result = GetTagBlock(items, block, &log);
        if (result != 0)
            return result;
        std::unique_ptr<CByteArray> clear(block);
        // The list is reused for the outer frame. Were it not emptied, the items just sealed would
        // also go out in the clear.
        items.DeleteAll();
        log.Append(kEncryptedWithPGP);
        CByteArray* sealed = nullptr;
        result = m_Security->EncryptPGP(clear.get(), sealed);
        // A success that yields no output is turned into an error, so that no DAT item without a
        // value is sent.
        if (result == 0 && sealed == nullptr)
            result = DSREPORT(kFile, __LINE__, IPPIPE_NODATA);
        if (result != 0) {
            delete sealed;
            return result;
        }
        std::unique_ptr<CByteArray> sealedHolder(sealed);
        if (CByteArray* eid = GetSettingBytes(kEnterpriseIDSetting))
            result = AddItem(items, IPPIPETAG_EID, eid);
        if (result == 0)
            result = AddItem(items, IPPIPETAG_DAT, sealedHolder.release());
    } else if (CByteArray* eid = GetSettingBytes(kEnterpriseIDSetting)) {
        result = AddItem(items, IPPIPETAG_EID, eid);
    }
    if (result != 0)
        return result;
    return BuildFrame(pieces, IPPIPETAG_CON, items, &log);
}

DSRESULT CIPPipeWriter::WriteAuthenticate(CByteArrayVector& pieces, bool reconnect,
                                          CVector<CVector<CIPPipeTag*>*>& credentials)
{
    CStringBuffer<char> log;
    log.Reserve(128, 128);
    log.Append(kLogStart);
    return Finish(pieces, log, PrvWriteAuthenticate(pieces, reconnect, credentials, log));
}

// Collects RCN or the public key, then DTYP, STRM, CHNK, RTRY, an optional CMP and the inner AUTH
// block. Without security these go straight into the frame. With it they are joined into one block
// that is enciphered twice, first with PGP and then with the pipe's cipher, and sent as a single
// DAT item.
DSRESULT CIPPipeWriter::PrvWriteAuthenticate(CByteArrayVector& pieces, bool reconnect,
                                             CVector<CVector<CIPPipeTag*>*>& credentials,
                                             CStringBuffer<char>& log)
{
    CIPPipeTagList items;
    DSRESULT result = 0;
    // A reconnect announces itself with a single zero byte and sends no public key, even when
    // security is on.
    if (reconnect) {
        const char zero = 0;
        result = AddItem(items, IPPIPETAG_RCN, TextBytes(&zero, 1));
    } else if (SecurityOn()) {
        CByteArray* key = nullptr;
        result = m_Security->GetPublicKey(key);
        if (result != 0) {
            delete key;
            return result;
        }
        if (key == nullptr)
            return DSREPORT(kFile, __LINE__, IPPIPE_TAGREQUIRED);
        result = AddItem(items, StrongMode() ? IPPIPETAG_CPK256 : IPPIPETAG_CPK, key);
    }
    uint32_t deviceType = 0;
    if (result == 0)
        result = CDevice::GetDeviceType(m_SystemSettings, deviceType);
    // The type is sent shifted up by one byte: a device type of 3 goes out as 3 << 8 = 768.
    if (result == 0)
        result = AddNumberTag(items, IPPIPETAG_DTYP, static_cast<unsigned long>(deviceType) << 8);
    unsigned long streamSize = 0;
    // A setting that is missing, zero or negative falls back to the memory budget, so a negative
    // number is not turned into a huge unsigned size.
    if (std::unique_ptr<CByteArray> stream{GetSettingBytes(kStreamSizeSetting)})
        streamSize = stream->ToInteger() > 0 ? static_cast<unsigned long>(stream->ToInteger()) : 0;
    if (streamSize == 0)
        streamSize = CPlatformDevice::GetMemoryBudget();
    if (result == 0)
        result = AddNumberTag(items, IPPIPETAG_STRM, streamSize);
    // A stored chunk size is sent as it is. Otherwise it is derived from the stream size, which is
    // why that has to be settled first.
    if (result == 0) {
        if (CByteArray* chunk = GetSettingBytes(kChunkSizeSetting))
            result = AddItem(items, IPPIPETAG_CHNK, chunk);
        else
            result = AddNumberTag(items, IPPIPETAG_CHNK, CPlatformDevice::AdjustChunkSize(streamSize));
    }
    if (result == 0)
        result = AddNumberTag(items, IPPIPETAG_RTRY, kRetryValue);
    if (result == 0) {
        if (CByteArray* compression = GetSettingBytes(kCompressionSetting))
            result = AddItem(items, IPPIPETAG_CMP, compression);
    }
    CByteArray* inner = nullptr;
    // The inner block is built with a null log, so this step adds nothing to the log line.
    if (result == 0)
        result = GetAuthenticationBlock(credentials, inner, nullptr);
    if (result == 0)
        result = AddItem(items, IPPIPETAG_AUTH, inner);
    if (result != 0 || !SecurityOn())
        return result != 0 ? result : BuildFrame(pieces, IPPIPETAG_AUTH, items, &log);

    CByteArray* block = nullptr;
    result = GetTagBlock(items, block, &log);
    if (result != 0)
        return result;
    std::unique_ptr<CByteArray> clear(block);
    // From here on only the enciphered block may enter the list; the items it was made from must
    // not travel beside it.
    items.DeleteAll();
    log.Append(kEncryptedWithPGP);
    CByteArray* sealed = nullptr;
    result = m_Security->EncryptPGP(clear.get(), sealed);
    std::unique_ptr<CByteArray> sealedHolder(sealed);
    if (result != 0)
        return result;
    log.Append(kEncryptedWithSG);
    CByteArray* enciphered = nullptr;
    result = m_Security->EncryptPipeData(sealed, enciphered);
    // Both outputs get an owner before the result is looked at, so every return below frees them.
    std::unique_ptr<CByteArray> encipheredHolder(enciphered);
    if (result == 0 && (sealed == nullptr || enciphered == nullptr))
        result = DSREPORT(kFile, __LINE__, IPPIPE_NODATA);
    if (result == 0)
        result = AddItem(items, IPPIPETAG_DAT, encipheredHolder.release());
    if (result != 0)
        return result;
    return BuildFrame(pieces, IPPIPETAG_AUTH, items, &log);
}

// Builds NAME, then DEF with the numbered credentials inside, then SID and NEW where they apply. A
// device without a name is refused. The block stays null on the failures found here, before the
// final GetTagBlock.
DSRESULT CIPPipeWriter::GetAuthenticationBlock(CVector<CVector<CIPPipeTag*>*>& credentials, CByteArray*& block,
                                               CStringBuffer<char>* log)
{
    block = nullptr;
    std::unique_ptr<CMGString<char>> name(GetDeviceName());
    if (name == nullptr || name->IsEmpty())
        return DSREPORT(kFile, __LINE__, IPPIPE_TAGREQUIRED);
    CIPPipeTagList items;
    DSRESULT result = AddItem(items, IPPIPETAG_NAME, name->ToByteArray());
    CIPPipeTagList definitions;
    for (uint32_t i = 0; i < credentials.GetCount() && result == 0; ++i) {
        CVector<CIPPipeTag*>* parts = nullptr;
        credentials.GetAt(i, parts);
        CByteArray* credential = nullptr;
        if (parts)
            result = GetTagBlock(*parts, credential, nullptr);
        else
            credential = new CByteArray();
        if (result == 0)
            result = AddItem(definitions, IPPIPETAG_CRED, credential, static_cast<int>(i + 1));
    }
    CByteArray* definitionBlock = nullptr;
    if (result == 0)
        result = GetTagBlock(definitions, definitionBlock, nullptr);
    if (result == 0)
        result = AddItem(items, IPPIPETAG_DEF, definitionBlock);
    if (result != 0)
        return result;
    std::unique_ptr<CByteArray> sendSessionID(GetSettingBytes(kSendSessionIDSetting));
    // The session id needs two settings: a flag that is not zero, and the id itself. A set flag
    // without a stored id is no error; SID is then left out.
    if (sendSessionID && sendSessionID->ToInteger() != 0) {
        if (CByteArray* sessionID = GetSettingBytes(kSessionIDSetting))
            result = AddItem(items, IPPIPETAG_SID, sessionID);
    }
    if (result == 0 && CDevice::IsUniqueIDGenerated(m_Settings)) {
        // Until the gateway has accepted a device-made id once.
        std::unique_ptr<CByteArray> confirmed(GetSettingBytes(CDevice::kUniqueIDResetSetting));
        // NEW is sent while the setting is missing or is exactly the one character '0'. Any other
        // value, such as "1" or "00", leaves it out.
        if (confirmed == nullptr || (confirmed->GetLength() == 1 && confirmed->GetAt(0) == '0'))
            result = AddItem(items, IPPIPETAG_NEW, TextBytes("1", 1));
    }
    if (result != 0)
        return result;
    return GetTagBlock(items, block, log);
}

// The ping item goes out with 0 in place of an outer tag and is not enciphered, whether or not
// security is on. An interval of 0 is still sent here, unlike in WriteConnect.
DSRESULT CIPPipeWriter::WritePing(CByteArrayVector& pieces, unsigned long pingInterval)
{
    CStringBuffer<char> log;
    log.Reserve(128, 128);
    log.Append(kLogStart);
    CIPPipeTagList items;
    DSRESULT result = AddNumberTag(items, IPPIPETAG_PNG, pingInterval);
    if (result == 0)
        result = BuildFrame(pieces, 0, items, &log);
    return Finish(pieces, log, result);
}

// Only the header is enciphered here; the data goes in as the caller supplied it. The items get
// copies, so the caller keeps both arrays. A null header or null data still adds its item, with a
// null value.
DSRESULT CIPPipeWriter::WriteMessage(CByteArrayVector& pieces, CByteArray* header, CByteArray* data)
{
    CStringBuffer<char> log;
    log.Reserve(128, 128);
    log.Append(kLogStart);
    CIPPipeTagList items;
    CByteArray* headerValue = nullptr;
    DSRESULT result = 0;
    if (header && SecurityOn())
        result = m_Security->EncryptPipeData(header, headerValue);
    else if (header)
        headerValue = new CByteArray(*header);
    // AddItem takes the header over even when it fails, so it is deleted by hand only where
    // AddItem was not reached.
    if (result == 0)
        result = AddItem(items, IPPIPETAG_HDR, headerValue);
    else
        delete headerValue;
    if (result == 0)
        result = AddItem(items, IPPIPETAG_DAT, data ? new CByteArray(*data) : nullptr);
    if (result == 0)
        result = BuildFrame(pieces, IPPIPETAG_MSG, items, &log);
    return Finish(pieces, log, result);
}

DSRESULT CIPPipeWriter::WriteTest(CByteArrayVector& pieces, CByteArray* loop, CMGString<char>* logText)
{
    CStringBuffer<char> log;
    log.Reserve(128, 128);
    log.Append(kLogStart);
    return Finish(pieces, log, PrvWriteTest(pieces, loop, logText, log));
}

DSRESULT CIPPipeWriter::PrvWriteTest(CByteArrayVector& pieces, CByteArray* loop, CMGString<char>* logText,
                                     CStringBuffer<char>& log)
{
    CIPPipeTagList items;
    DSRESULT result = 0;
    if (loop)
        result = AddItem(items, IPPIPETAG_LOOP, new CByteArray(*loop));
    if (result == 0 && logText)
        result = AddItem(items, IPPIPETAG_LOG, logText->ToByteArray());
    if (result != 0)
        return result;
    return WriteTestBlock(pieces, items, &log);
}

// Joins all items into one block, enciphers that block when security is on and wraps it in a
// single TST item. It empties pieces on failure itself, so a direct caller gets the same promise
// that Finish gives.
DSRESULT CIPPipeWriter::WriteTestBlock(CByteArrayVector& pieces, CVector<CIPPipeTag*>& items,
                                       CStringBuffer<char>* log)
{
    CByteArray* block = nullptr;
    DSRESULT result = GetTagBlock(items, block, log);
    std::unique_ptr<CByteArray> holder(block);
    if (result == 0 && SecurityOn() && block && !block->IsEmpty()) {
        if (log)
            log->Append(kEncryptedWithSG);
        CByteArray* enciphered = nullptr;
        result = m_Security->EncryptPipeData(block, enciphered);
        // The plain block is dropped whatever the cipher returned, so it cannot go out in place of
        // a missing enciphered one.
        holder.reset(enciphered);
    }
    // Covers both an empty list of items and a cipher that gave nothing: no TST frame is built
    // around an empty value.
    if (result == 0 && (holder == nullptr || holder->IsEmpty()))
        result = DSREPORT(kFile, __LINE__, IPPIPE_NODATA);
    CIPPipeTagList test;
    if (result == 0)
        result = AddItem(test, IPPIPETAG_TST, holder.release());
    if (result == 0)
        result = BuildFrame(pieces, 0, test, log);
    if (result != 0)
        pieces.DeleteAll();
    return result;
}
