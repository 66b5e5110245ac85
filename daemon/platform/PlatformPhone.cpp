#include "PlatformPhone.h"

#include <stdint.h>


#include "PlatformDBus.h"

void LogPlatformCallFailure(const char* what, DBusError& error)
{
    g_debug("Reading %s failed: %s\n", what, error.message ? error.message : "unknown error");
    dbus_error_free(&error);
}

DBusMessage* CallPhoneService(CPlatformProxy& proxy, const char* method, const char* replySignature, const char* what)
{
    DBusError error;
    dbus_error_init(&error);
    DBusMessage* reply = CPlatformDBus::Call(proxy, method, replySignature, &error, DBUS_TYPE_INVALID);
    if (reply == nullptr)
        LogPlatformCallFailure(what, error);
    return reply;
}

CPlatformPhone::CPlatformPhone()
    : m_SIMProxy("SIMProxy", "com.velmar.phone.SIM", "/com/velmar/phone/SIM", "Phone.Sim"),
      m_SIMSecurityProxy("SIMSecurityProxy", "com.velmar.phone.SIM", "/com/velmar/phone/SIM/security",
                         "Phone.Sim.Security"),
      m_SIMPhonebookProxy("SIMPhonebookProxy", "com.velmar.phone.SIM", "/com/velmar/phone/SIM/phonebook",
                          "Phone.Sim.Phonebook"),
      m_SSCProxy("SSCProxy", "com.velmar.phone.SSC", "/com/velmar/phone/SSC", "com.velmar.phone.SSC"),
      m_NetProxy("NetProxy", "com.velmar.phone.net", "/com/velmar/phone/net", "Phone.Net"),
      m_CallProxy("CallProxy", "com.velmar.csd.Call", "/com/velmar/csd/call", "com.velmar.csd.Call"),
      m_ICDProxy("ICDProxy", "com.velmar.icd", "/com/velmar/icd", "com.velmar.icd")
{
}

CPlatformPhone::~CPlatformPhone() {}

int CPlatformPhone::GetRadioAccessTechnology()
{
    DBusMessage* reply = CallPhoneService(m_NetProxy, "get_radio_access_technology", "yi", "RadioAccessTechnology");
    if (reply == nullptr)
        return 2;
    uint8_t technology = 0;
    int32_t ret = 0;
    dbus_message_get_args(reply, nullptr, DBUS_TYPE_BYTE, &technology, DBUS_TYPE_INT32, &ret, DBUS_TYPE_INVALID);
    dbus_message_unref(reply);
    if (ret != 0) {
        g_debug("Reading RadioAccessTechnology failed (ret): %d\n", ret);
        return 2;
    }
    return technology == 1 ? 0 : 1;
}

int CPlatformPhone::GetCurrentCellInfo()
{
    DBusMessage* reply = CallPhoneService(m_NetProxy, "get_current_cell_info", "yuuuuyyi", "CurrentCellInfo");
    if (reply == nullptr)
        return 2;
    uint8_t cellType = 0, networkType = 0, last = 0;
    uint32_t lac = 0, cellId = 0, operatorCode = 0, countryCode = 0;
    int32_t ret = 0;
    dbus_message_get_args(reply, nullptr, DBUS_TYPE_BYTE, &cellType, DBUS_TYPE_UINT32, &lac, DBUS_TYPE_UINT32,
                          &cellId, DBUS_TYPE_UINT32, &operatorCode, DBUS_TYPE_UINT32, &countryCode, DBUS_TYPE_BYTE,
                          &networkType, DBUS_TYPE_BYTE, &last, DBUS_TYPE_INT32, &ret, DBUS_TYPE_INVALID);
    dbus_message_unref(reply);
    if (ret != 0) {
        g_debug("Reading CurrentCellInfo failed (ret): %d\n", ret);
        return 2;
    }
    return networkType == 2 ? 0 : 1;
}

int CPlatformPhone::GetModemState()
{
    DBusMessage* reply = CallPhoneService(m_SSCProxy, "get_modem_state", "s", "ModemState");
    if (reply == nullptr)
        return 2;
    const char* state = nullptr;
    dbus_message_get_args(reply, nullptr, DBUS_TYPE_STRING, &state, DBUS_TYPE_INVALID);
    int online = state && g_ascii_strcasecmp(state, "online") == 0 ? 1 : 0;
    dbus_message_unref(reply);
    return online;
}

int CPlatformPhone::GetCallInstances()
{
    DBusMessage* reply = CallPhoneService(m_CallProxy, "GetCallInstances", "a(ou)", "CallInstances");
    if (reply == nullptr)
        return 2;
    int active = 0;
    DBusMessageIter iter, list;
    dbus_message_iter_init(reply, &iter);
    dbus_message_iter_recurse(&iter, &list);
    while (!active && dbus_message_iter_get_arg_type(&list) == DBUS_TYPE_STRUCT) {
        DBusMessageIter instance;
        dbus_message_iter_recurse(&list, &instance);
        dbus_message_iter_next(&instance);
        uint32_t status = 0;
        dbus_message_iter_get_basic(&instance, &status);
        active = status != 0;
        dbus_message_iter_next(&list);
    }
    dbus_message_unref(reply);
    return active;
}

int CPlatformPhone::GetConnectivityState()
{
    DBusMessage* reply = CallPhoneService(m_ICDProxy, "get_state", "u", "CurrentCellInfo");
    if (reply == nullptr)
        return 2;
    uint32_t state = 0;
    dbus_message_get_args(reply, nullptr, DBUS_TYPE_UINT32, &state, DBUS_TYPE_INVALID);
    dbus_message_unref(reply);
    return state != 0 ? 1 : 0;
}
