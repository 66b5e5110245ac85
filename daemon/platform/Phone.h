#ifndef CORVANE_PLATFORM_PHONE_H
#define CORVANE_PLATFORM_PHONE_H

#include <stdint.h>

#include "ByteArray.h"
#include "PlatformPhone.h"
#include "RefPtr.h"
#include "Results.h"
#include "SettingsInterface.h"
#include "StateObservable.h"
#include "String.h"

// The process-wide view of the cellular side: SIM identities, registration,
// modem and call state, and the connectivity daemon's state. It is also the
// observable of phone events (connectivity up 0x01 and down 0x02, which it
// polls itself once its alarm is armed; coverage, call and data-connection
// events, which others send on it).
class CPhone : public CPlatformPhone, public CStateObservable, public CObserver {
public:
    // Failure answers of the queries.
    static constexpr DSRESULT kIdentityFailed = 7938;     // IMEI, IMSI
    static constexpr DSRESULT kPhoneNumberFailed = 7936;
    static constexpr DSRESULT kHomeNetworkFailed = 12;    // MCC, MNC
    // Setting identifiers the queries store to.
    static constexpr SettingID kPhoneNumberSetting = 0x02000010;
    static constexpr SettingID kIMSISetting = 0x02000011;
    static constexpr SettingID kIMEISetting = 0x02000012;
    // Seconds between two connectivity polls.
    static constexpr unsigned long kConnectivityPollSeconds = 90;
    // Longest identity or phone-number text taken from the phone services.
    static constexpr long kMaxIdentityText = 64;

    static DSRESULT CreateInstance();
    static void DestroyInstance();
    static CPhone* GetInstance() { return m_Instance ? m_Instance->Get() : nullptr; }

    // The IMEI or IMSI text as a new array. With settings, the array is also
    // handed to their byte-array setter (the caller's settings accept it
    // under the string identifier).
    DSRESULT GetIMEI(CByteArray*& out, CSettingsInterface* settings);
    DSRESULT GetIMSI(CByteArray*& out, CSettingsInterface* settings);
    // The own number's decimal digits as a new string; with settings also
    // stored as a string setting. With the radio off the failure says so
    // (PHONE_FAILEDBECAUSERADIOISOFF).
    DSRESULT GetPhoneNumber(CMGString<char>*& out, CSettingsInterface* settings);

    // Home network codes as new arrays of ASCII digits, from the phone
    // singleton.
    static DSRESULT GetMCC(CByteArray*& out);
    static DSRESULT GetMNC(CByteArray*& out);
    // 1 registered (home or roaming), 0 not, 2 unknown.
    static int GetRegistrationStatus();

    // The codes from the three BCD bytes of a PLMN; kHomeNetworkFailed for
    // fewer bytes or a nibble that is no digit where a digit must be.
    static DSRESULT DecodeMCC(const unsigned char* plmn, long length, CByteArray*& out);
    static DSRESULT DecodeMNC(const unsigned char* plmn, long length, CByteArray*& out);

    void Update(CObservable* observable, unsigned long param, observer_identity type,
                unsigned long additionalData) override;

    static CRefPtr<CPhone>* m_Instance;

private:
    CPhone();
    ~CPhone() override;

    DSRESULT ReadIdentity(CPlatformProxy& proxy, const char* method, const char* what, SettingID id,
                          CByteArray*& out, CSettingsInterface* settings);
    DSRESULT ReadHomeNetwork(const char* what, DSRESULT (*decode)(const unsigned char*, long, CByteArray*&),
                             CByteArray*& out);
    DSRESULT ReadPhoneNumber(CMGString<char>*& out);
    int ReadRegistrationStatus();
    void PollConnectivity();
};

#endif
