/*
 * Builds and sends one message describing the device, and decides in which syncs it is due.
 * InitializeSync resets the per-sync state, NeedsService chooses between sending and declining,
 * Service builds the items and writes them through a session, and FinalizeSync records the
 * delivery once the sync has ended without error. m_NeedToSend and m_LastIPAddress last from sync
 * to sync, while m_State and m_SentIPAddress belong to the current one. A failed sync therefore
 * leaves the lasting pair untouched and the message is due again.
 */
#include "DeviceDataPlugIn.h"

#include <stdio.h>
#include <string.h>

#include "ByteArray.h"
#include "Device.h"
#include "FWGlobalSessionInfo.h"
#include "FWLogger.h"
#include "MGGlobalSessionCoupler.h"
#include "MGSessionCoupler.h"
#include "Phone.h"
#include "PlatformDevice.h"
#include "String.h"
#include "StringPtr.h"

const char CDeviceDataPlugIn::kClientVersion[] = "5.0.0.390";

namespace {

const SettingID kUniqueIDSetting = 0x42000001;
// The largest length the two length bytes of an item can hold.
const size_t kMaxItemLength = 0xFFFF;

// Writes the high byte first: a length of 300 goes out as 0x01 0x2C.
void AppendLength(std::string& out, size_t length)
{
    out += static_cast<char>((length >> 8) & 0xFF);
    out += static_cast<char>(length & 0xFF);
}

// One item; a value its 16-bit length cannot describe is left out rather
// than sent with a wrapped length.
void AppendItem(std::string& items, int& count, uint8_t tag, const char* text, size_t length)
{
    if (text == nullptr)
        return;
    if (length > kMaxItemLength) {
        char line[96];
        snprintf(line, sizeof line, "DeviceData: Item %u too long (%zu bytes), left out", tag, length);
        CFWLogger::Log(line, 1);
        return;
    }
    // An item is its tag, two length bytes and the bare text without a terminator. The nine
    // characters of the client version under tag 9 give 09 00 09 and then the text, 12 bytes in
    // all. The count rises only for items really written, as the message announces it.
    items += static_cast<char>(tag);
    AppendLength(items, length);
    items.append(text, length);
    ++count;
}

// Takes ownership: the value is deleted whether or not an item came of it. A null value or one
// without data adds nothing, so the gateway sees no empty item for it.
void AppendArray(std::string& items, int& count, uint8_t tag, CByteArray* value)
{
    if (value && value->GetData())
        AppendItem(items, count, tag, reinterpret_cast<const char*>(value->GetData()),
                   static_cast<size_t>(value->GetLength()));
    delete value;
}

// Owns and deletes its value as AppendArray does; the pointer object lives in the inner block, so
// it is gone before the string it refers to is deleted.
void AppendString(std::string& items, int& count, uint8_t tag, CMGString<char>* value)
{
    if (value) {
        CMGStringPtr<char> text(*value);
        if (text.GetPointer())
            AppendItem(items, count, tag, text.GetPointer(), static_cast<size_t>(value->GetLength()));
    }
    delete value;
}

// Stops at the first failed write and returns its result. A message of 1200 bytes goes out as
// pieces of 512, 512 and 176; a length of zero writes nothing and succeeds.
DSRESULT WriteBlocks(CMGOutputStream& stream, const char* data, size_t length)
{
    while (length > 0) {
        long piece = length < static_cast<size_t>(CDeviceDataPlugIn::kBlockSize)
                         ? static_cast<long>(length)
                         : CDeviceDataPlugIn::kBlockSize;
        DSRESULT result = stream.Write(data, piece);
        if (result != 0)
            return result;
        data += piece;
        length -= static_cast<size_t>(piece);
    }
    return 0;
}

}  // namespace

CDeviceDataPlugIn::CDeviceDataPlugIn(CSettingsInterface& serverSettings)
    : CCommonPlugIn(kServiceID), m_State(kSending), m_Settings(serverSettings), m_NeedToSend(true),
      m_LastIPAddress(0), m_SentIPAddress(0)
{
}

DSRESULT CDeviceDataPlugIn::Receive(CMGGlobalSessionCoupler*, CMGSessionCoupler*, CMGInputStream* stream, bool)
{
    CFWLogger::Log("DeviceData: Unexpected data dropped", 1);
    // The stream is emptied even though its content is refused with the result below.
    if (stream)
        stream->Drain();
    return SESSION_INVALIDFORSTATE;
}

DSRESULT CDeviceDataPlugIn::InitializeSync(CFWGlobalSessionInfo&)
{
    m_State = kSending;
    m_SentIPAddress = 0;
    return 0;
}

bool CDeviceDataPlugIn::NeedsService(CFWGlobalSessionInfo&)
{
    // Until a first delivery is confirmed the message is due whatever the address is. kSent here
    // means that this sync has carried it already, so it is not sent twice while FinalizeSync is
    // still to come.
    if (m_NeedToSend) {
        if (m_State == kSent) {
            m_State = kNothingToDo;
            return false;
        }
        CFWLogger::Log("DeviceData: Need to send", 1);
        m_State = kSending;
        return true;
    }
    uint32_t address = 0;
    // An address that cannot be read counts as no change, so losing the address alone causes no
    // message.
    if (!ReadLocalAddress(address) || address == m_LastIPAddress) {
        m_State = kNothingToDo;
        return false;
    }
    CFWLogger::Log("DeviceData: New IP Address", 1);
    m_State = kSending;
    return true;
}

bool CDeviceDataPlugIn::IsServiceDone(CFWGlobalSessionInfo&)
{
    return m_State == kSent || m_State == kNothingToDo;
}

bool CDeviceDataPlugIn::ReadLocalAddress(uint32_t& address)
{
    return CDevice::GetLocalIPAddress(address, nullptr);
}

// Collects the items first and puts their count in front at the end, since values that are absent
// or too long drop out on the way. Ten items give a count of 00 0A.
std::string CDeviceDataPlugIn::BuildItems(uint32_t& address)
{
    std::string items;
    int count = 0;
    CPhone* phone = CPhone::GetInstance();
    if (phone) {
        // Without settings: reading the identities stores nothing.
        CByteArray* value = nullptr;
        phone->GetIMEI(value, nullptr);
        AppendArray(items, count, kIMEI, value);
        value = nullptr;
        phone->GetIMSI(value, nullptr);
        AppendArray(items, count, kIMSI, value);
        value = nullptr;
        CPhone::GetMCC(value);
        AppendArray(items, count, kMCC, value);
        value = nullptr;
        CPhone::GetMNC(value);
        AppendArray(items, count, kMNC, value);
    }
    AppendString(items, count, kManufacturer, CPlatformDevice::GetManufacturer());
    AppendString(items, count, kProductName, CPlatformDevice::GetProductName());
    AppendString(items, count, kExtraDeviceInfo, CPlatformDevice::GetExtraDeviceInfo());
    address = 0;
    if (ReadLocalAddress(address)) {
        char* text = CSettingsInterface::IPAddressToString(address);
        AppendItem(items, count, kLocalAddress, text, text ? strlen(text) : 0);
        delete[] text;
    } else {
        address = 0;
    }
    // sizeof counts the terminating NUL, which is not sent.
    AppendItem(items, count, kClientVersionTag, kClientVersion, sizeof kClientVersion - 1);
    AppendString(items, count, kPlatformVersion, CPlatformDevice::GetPlatformVersion());

    std::string message;
    AppendLength(message, static_cast<size_t>(count));
    return message + items;
}

// Writes two fixed bytes, the identifier's 16-bit length, the identifier and then the prepared
// items. Nothing is written unless the identifier could be read and its length fits; an identifier
// without text goes out with length zero.
DSRESULT CDeviceDataPlugIn::WriteMessage(CMGOutputStream& stream, const std::string& items)
{
    CMGString<char>* id = nullptr;
    DSRESULT result = m_Settings.GetSetting(kUniqueIDSetting, id);
    if (result == 0 && id == nullptr)
        result = SYSTEM_NULLPOINTER;
    std::string message;
    if (result == 0) {
        // Scoped to this block so that the pointer object ends before the identifier is deleted.
        CMGStringPtr<char> text(*id);
        size_t length = text.GetPointer() ? static_cast<size_t>(id->GetLength()) : 0;
        if (length > kMaxItemLength) {
            result = SYSTEM_INDEXOUTOFRANGE;
        } else {
            message = "\x01\x01";
            AppendLength(message, length);
            if (length)
                message.append(text.GetPointer(), length);
        }
    }
    delete id;
    if (result != 0) {
        CFWLogger::Log("DeviceData: No unique identifier", 1);
        return result;
    }
    result = WriteBlocks(stream, message.data(), message.size());
    if (result == 0)
        result = WriteBlocks(stream, items.data(), items.size());
    return result;
}

DSRESULT CDeviceDataPlugIn::Service(CFWGlobalSessionInfo& record)
{
    if (m_State != kSending)
        return 0;
    uint32_t address = 0;
    std::string items = BuildItems(address);
    if (items.empty()) {
        m_State = kSent;
        return 0;
    }
    CMGGlobalSessionCoupler* globalSession = record.GetGlobalSession();
    CMGSessionCoupler* session = nullptr;
    CMGOutputStream* stream = nullptr;
    DSRESULT result = GLOBALSESSION_DOESNOTEXIST;
    if (globalSession) {
        result = globalSession->StartSession(this, session);
        if (result == 0 && session == nullptr)
            result = SESSION_DOESNOTEXIST;
    }
    if (result == 0) {
        result = session->StartOutputStream(stream, 1, false);
        if (result == 0 && stream == nullptr)
            result = SYSTEM_NULLPOINTER;
    }
    if (result == 0)
        result = WriteMessage(*stream, items);
    if (result == 0) {
        // The address is remembered only once the session has ended without error; an earlier
        // failure ends the session without handing over the stream.
        result = globalSession->EndSession(session, &stream);
        if (result == 0) {
            m_SentIPAddress = address;
            m_State = kSent;
            return 0;
        }
    } else if (session) {
        globalSession->EndSession(session, nullptr);
    }
    char line[64];
    snprintf(line, sizeof line, "DeviceData: Sending failed %x", static_cast<unsigned int>(result));
    CFWLogger::Log(line, 1);
    // kNothingToDo lets IsServiceDone report this plug-in as finished. The lasting members are
    // unchanged, so the data stays due.
    m_State = kNothingToDo;
    return result;
}

DSRESULT CDeviceDataPlugIn::FinalizeSync(CFWGlobalSessionInfo& record)
{
    // Both are needed: the message was written, and the sync that carried it ended without error.
    if (m_State == kSent && record.GetError() == 0) {
        m_NeedToSend = false;
        // Only a delivered address counts as announced; after a failed sync
        // the next one carries it again.
        m_LastIPAddress = m_SentIPAddress;
        m_State = kNothingToDo;
    }
    return 0;
}
