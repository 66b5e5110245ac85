#ifndef CORVANE_PLATFORM_PLATFORMPHONE_H
#define CORVANE_PLATFORM_PLATFORMPHONE_H

#include <dbus/dbus-glib.h>
#include <dbus/dbus.h>

#include "PlatformDBus.h"

// The platform side of the phone: proxies to the phone services, the call
// server and the connectivity daemon on the system bus. Each query asks
// afresh and turns the reply into a small answer; a failed call is logged at
// debug level and gives the query's failure value, never an exception.
class CPlatformPhone {
public:
    CPlatformPhone();
    CPlatformPhone(const CPlatformPhone&) = delete;
    CPlatformPhone& operator=(const CPlatformPhone&) = delete;
    virtual ~CPlatformPhone();

    // Three-valued answers: 0 and 1 as below, 2 when the service could not
    // tell.
    // 0 for radio technology 1, else 1.
    int GetRadioAccessTechnology();
    // 0 for network type 2, else 1.
    int GetCurrentCellInfo();
    // 1 when the modem says "online" (any case), else 0.
    int GetModemState();
    // 1 when a call instance has a non-zero status, else 0.
    int GetCallInstances();
    // 1 for a non-zero connectivity state, else 0.
    int GetConnectivityState();

protected:
    CPlatformProxy m_SIMProxy;
    CPlatformProxy m_SIMSecurityProxy;
    CPlatformProxy m_SIMPhonebookProxy;
    CPlatformProxy m_SSCProxy;
    CPlatformProxy m_NetProxy;
    CPlatformProxy m_CallProxy;
    CPlatformProxy m_ICDProxy;
};

// Logs a failed query ("Reading <what> failed: <message>\n") and frees the
// error.
void LogPlatformCallFailure(const char* what, DBusError& error);

// Calls a phone method that takes no argument; the reply or null (the
// failure logged under what).
DBusMessage* CallPhoneService(CPlatformProxy& proxy, const char* method, const char* replySignature, const char* what);

#endif
