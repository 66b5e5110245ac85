/*
 * Answers questions about the SIM, the own number and the network registration through calls to
 * phone services over D-Bus, and polls connectivity for its state observers. A query for text or
 * codes first checks that a reply came, then the service's own return code, then the content; only
 * after that is a new object put in the out parameter, which is null on failure. Strings and
 * arrays read from a reply point into it, so they are used before the reply is unreferenced.
 * Polling hangs on a CTime alarm: Update receives it, and PollConnectivity tells the observers and
 * arms the next one.
 */
#include "Phone.h"

#include <string.h>

#include "PlatformDBus.h"
#include "Time.h"
#include "TimeObservable.h"

CRefPtr<CPhone>* CPhone::m_Instance = nullptr;

CPhone::CPhone() : CStateObservable(OBSERVER_PHONE) {}

CPhone::~CPhone() {}

// A second call keeps the instance there is and answers 0 as well.
DSRESULT CPhone::CreateInstance()
{
    if (m_Instance == nullptr)
        m_Instance = new CRefPtr<CPhone>(new CPhone());
    return 0;
}

void CPhone::DestroyInstance()
{
    if (m_Instance == nullptr)
        return;
    // The time observer entry refers to this object, so it is withdrawn while the object still
    // exists.
    if (CTime::GetInstance())
        CTime::GetInstance()->RemoveTimeObserver(m_Instance->Get(), -1);
    CRefPtr<CPhone>* holder = m_Instance;
    // Cleared before the delete, so that GetInstance answers null to code that runs while the
    // reference is released.
    m_Instance = nullptr;
    delete holder;
}

DSRESULT CPhone::ReadIdentity(CPlatformProxy& proxy, const char* method, const char* what, SettingID id,
                              CByteArray*& out, CSettingsInterface* settings)
{
    out = nullptr;
    DBusMessage* reply = CallPhoneService(proxy, method, "si", what);
    if (reply == nullptr)
        return kIdentityFailed;
    const char* text = nullptr;
    int32_t ret = 0;
    // The text stays in the reply's memory: it is not freed here and is valid only until the unref
    // at the end.
    dbus_message_get_args(reply, nullptr, DBUS_TYPE_STRING, &text, DBUS_TYPE_INT32, &ret, DBUS_TYPE_INVALID);
    DSRESULT result = kIdentityFailed;
    if (ret != 0) {
        g_debug("Reading %s failed (ret): %d\n", what, ret);
    } else {
        // An empty or oversized identity would become the device's id or a
        // credential; it is no identity.
        long length = text ? static_cast<long>(strlen(text)) : 0;
        if (length == 0 || length > kMaxIdentityText) {
            g_debug("Reading %s failed: %ld characters\n", what, length);
        } else {
            out = new CByteArray(reinterpret_cast<unsigned char*>(const_cast<char*>(text)), length, true);
            // The same array goes to the settings and to the caller, and the outcome of the store
            // does not change the answer.
            if (settings)
                settings->SetSetting(id, out);
            result = 0;
        }
    }
    dbus_message_unref(reply);
    return result;
}

DSRESULT CPhone::GetIMEI(CByteArray*& out, CSettingsInterface* settings)
{
    return ReadIdentity(m_SIMSecurityProxy, "get_imei", "IMEI", kIMEISetting, out, settings);
}

DSRESULT CPhone::GetIMSI(CByteArray*& out, CSettingsInterface* settings)
{
    return ReadIdentity(m_SIMProxy, "get_imsi", "IMSI", kIMSISetting, out, settings);
}

DSRESULT CPhone::ReadPhoneNumber(CMGString<char>*& out)
{
    out = nullptr;
    DBusError error;
    dbus_error_init(&error);
    uint8_t phonebook = 6, last = 1;
    int32_t location = 0xFFFF;
    DBusMessage* reply = CPlatformDBus::Call(m_SIMPhonebookProxy, "read", "ssii", &error, DBUS_TYPE_BYTE, &phonebook,
                                             DBUS_TYPE_INT32, &location, DBUS_TYPE_BYTE, &last, DBUS_TYPE_INVALID);
    if (reply == nullptr) {
        LogPlatformCallFailure("PhoneNumber", error);
        return kPhoneNumberFailed;
    }
    const char* name = nullptr;
    const char* number = nullptr;
    int32_t index = 0, ret = 0;
    dbus_message_get_args(reply, nullptr, DBUS_TYPE_STRING, &name, DBUS_TYPE_STRING, &number, DBUS_TYPE_INT32, &index,
                          DBUS_TYPE_INT32, &ret, DBUS_TYPE_INVALID);
    DSRESULT result = kPhoneNumberFailed;
    if (ret != 0) {
        g_debug("Reading PhoneNumber failed (ret): %d\n", ret);
    } else {
        char digits[kMaxIdentityText + 1];
        long count = 0;
        bool tooLong = false;
        // Keeps only the decimal digits, so "+49 170-12" gives "4917012". Exactly 64 digits still
        // fit; a 65th ends the loop with tooLong set, and the number is refused rather than cut
        // short.
        for (const char* c = number; c && *c; ++c) {
            if (*c < '0' || *c > '9')
                continue;
            if (count == kMaxIdentityText) {
                tooLong = true;
                break;
            }
            digits[count++] = *c;
        }
        // A number without a digit is no number; one too long is not ours.
        if (count == 0 || tooLong) {
            g_debug("Reading PhoneNumber failed: %s\n", tooLong ? "too many digits" : "no digits");
        } else {
            // The buffer has no terminating zero, so the count goes along as the length.
            out = new CMGString<char>(digits, static_cast<int>(count));
            result = 0;
        }
    }
    dbus_message_unref(reply);
    return result;
}

DSRESULT CPhone::GetPhoneNumber(CMGString<char>*& out, CSettingsInterface* settings)
{
    // ReadPhoneNumber clears out first and fills it only when it found a digit, so out is null on
    // the failure path and can be dereferenced after it.
    DSRESULT result = ReadPhoneNumber(out);
    if (result != 0) {
        // The pipe's credentials tell a radio that is off from other causes.
        return GetModemState() != 1 ? PHONE_FAILEDBECAUSERADIOISOFF : kPhoneNumberFailed;
    }
    if (settings) {
        // The setter gets a string object of its own, not the one that is returned to the caller.
        CMGString<char> copy(*out);
        settings->SetSetting(kPhoneNumberSetting, &copy);
    }
    return 0;
}

// Each byte holds two digits, the low nibble first; the MCC is both nibbles of byte 0 and the low
// one of byte 1. The bytes 0x62 0xF2 0x10 give 2, 6, 2, hence "262".
DSRESULT CPhone::DecodeMCC(const unsigned char* plmn, long length, CByteArray*& out)
{
    out = nullptr;
    if (plmn == nullptr || length < 3)
        return kHomeNetworkFailed;
    unsigned char digits[3] = {static_cast<unsigned char>(plmn[0] & 0x0F), static_cast<unsigned char>(plmn[0] >> 4),
                               static_cast<unsigned char>(plmn[1] & 0x0F)};
    for (unsigned char& d : digits) {
        if (d > 9)
            return kHomeNetworkFailed;
        d = static_cast<unsigned char>('0' + d);
    }
    out = new CByteArray(digits, 3, true);
    return 0;
}

// The MNC starts in byte 2, low nibble first, and its third digit, if there is one, is the high
// nibble of byte 1. The bytes 0x62 0xF2 0x10 give "01"; 0x13 0x00 0x14 give "410".
DSRESULT CPhone::DecodeMNC(const unsigned char* plmn, long length, CByteArray*& out)
{
    out = nullptr;
    if (plmn == nullptr || length < 3)
        return kHomeNetworkFailed;
    unsigned char digits[3] = {static_cast<unsigned char>(plmn[2] & 0x0F), static_cast<unsigned char>(plmn[2] >> 4),
                               static_cast<unsigned char>(plmn[1] >> 4)};
    // A high nibble 0xF in the second byte is the filler of a two-digit MNC.
    long count = plmn[1] < 0xF0 ? 3 : 2;
    // Only the digits that count are checked, so the filler does not fail a two-digit code,
    // whereas a high nibble from 0xA to 0xE counts as a third digit and is refused.
    for (long i = 0; i < count; ++i) {
        if (digits[i] > 9)
            return kHomeNetworkFailed;
        digits[i] = static_cast<unsigned char>('0' + digits[i]);
    }
    out = new CByteArray(digits, count, true);
    return 0;
}

DSRESULT CPhone::ReadHomeNetwork(const char* what, DSRESULT (*decode)(const unsigned char*, long, CByteArray*&),
                                 CByteArray*& out)
{
    out = nullptr;
    DBusMessage* reply = CallPhoneService(m_SIMProxy, "read_hplmn", "ayi", what);
    if (reply == nullptr)
        return kHomeNetworkFailed;
    const unsigned char* plmn = nullptr;
    int length = 0;
    int32_t ret = 0;
    dbus_message_get_args(reply, nullptr, DBUS_TYPE_ARRAY, DBUS_TYPE_BYTE, &plmn, &length, DBUS_TYPE_INT32, &ret,
                          DBUS_TYPE_INVALID);
    DSRESULT result = kHomeNetworkFailed;
    // The bytes belong to the reply, so the decoder has to run before the unref. It also deals
    // with a null or short array itself, which is why neither is tested here.
    if (ret != 0)
        g_debug("Reading %s failed (ret): %d\n", what, ret);
    else
        result = decode(plmn, length, out);
    dbus_message_unref(reply);
    return result;
}

DSRESULT CPhone::GetMCC(CByteArray*& out)
{
    // Set here too, because without a phone instance ReadHomeNetwork never runs to clear it.
    out = nullptr;
    CPhone* phone = GetInstance();
    return phone ? phone->ReadHomeNetwork("MCC", DecodeMCC, out) : kHomeNetworkFailed;
}

DSRESULT CPhone::GetMNC(CByteArray*& out)
{
    out = nullptr;
    CPhone* phone = GetInstance();
    return phone ? phone->ReadHomeNetwork("MNC", DecodeMNC, out) : kHomeNetworkFailed;
}

int CPhone::ReadRegistrationStatus()
{
    // No reply and a nonzero return code both give 2, which keeps "unknown" apart from "not
    // registered".
    DBusMessage* reply = CallPhoneService(m_NetProxy, "get_registration_status", "yuuuuyyi", "RegistrationStatus");
    if (reply == nullptr)
        return 2;
    uint8_t status = 0, networkType = 0, services = 0;
    uint32_t lac = 0, cellId = 0, operatorCode = 0, countryCode = 0;
    int32_t ret = 0;
    // The types must follow the signature "yuuuuyyi" in order and number; the middle values are
    // read only to get from the status to the return code.
    dbus_message_get_args(reply, nullptr, DBUS_TYPE_BYTE, &status, DBUS_TYPE_UINT32, &lac, DBUS_TYPE_UINT32, &cellId,
                          DBUS_TYPE_UINT32, &operatorCode, DBUS_TYPE_UINT32, &countryCode, DBUS_TYPE_BYTE,
                          &networkType, DBUS_TYPE_BYTE, &services, DBUS_TYPE_INT32, &ret, DBUS_TYPE_INVALID);
    dbus_message_unref(reply);
    if (ret != 0) {
        g_debug("Reading RegistrationStatus failed (ret): %d\n", ret);
        return 2;
    }
    return status == 1 || status == 2 ? 1 : 0;
}

int CPhone::GetRegistrationStatus()
{
    CPhone* phone = GetInstance();
    return phone ? phone->ReadRegistrationStatus() : 2;
}

void CPhone::Update(CObservable*, unsigned long, observer_identity type, unsigned long additionalData)
{
    if (type != OBSERVER_TIME || CTime::GetInstance() == nullptr)
        return;
    const CTimeNotification* notification = reinterpret_cast<const CTimeNotification*>(additionalData);
    // This type of notification only sets the alarm again while there are observers; other time
    // notifications lead to a poll.
    if (notification && notification->m_Type == 1) {
        if (GetObserverCount() > 0)
            CTime::GetInstance()->SetAlarm(this, kConnectivityPollSeconds, -1);
        return;
    }
    PollConnectivity();
}

void CPhone::PollConnectivity()
{
    int32_t mask = GetCombinedStateMask();
    int connectivity = GetConnectivityState();
    // A state other than 1 counts as down. The event is sent at each poll, not just on a change,
    // and only when some observer's mask asks for it.
    if ((mask & 0x01) && connectivity == 1)
        NotifyStateObservers(0x01, 0);
    else if (connectivity != 1 && (mask & 0x02))
        NotifyStateObservers(0x02, 0);
    // The mask is read again because observers may have come or gone while they were told. Without
    // one that wants either event no alarm is set, and the polling ends.
    if (GetObserverCount() > 0 && (GetCombinedStateMask() & 0x03) && CTime::GetInstance())
        CTime::GetInstance()->SetAlarm(this, kConnectivityPollSeconds, -1);
}
