#include "PlatformPhone.h"

#include <string.h>

#include "PlatformDBus.h"

void LogPlatformCallFailure(const char* what, GError*& error)
{
    g_debug("Reading %s failed: %s\n", what, CPlatformDBus::ErrorText(error));
    g_clear_error(&error);
}

CPlatformPhone::CPlatformPhone()
{
    GError* error = nullptr;
    DBusGConnection* bus = CPlatformDBus::GetSystemBus(&error);
    m_SIMProxy = CPlatformDBus::MakeProxy(bus, error, "SIMProxy", "com.velmar.phone.SIM",
                                          "/com/velmar/phone/SIM", "Phone.Sim");
    m_SIMSecurityProxy = CPlatformDBus::MakeProxy(bus, error, "SIMSecurityProxy", "com.velmar.phone.SIM",
                                                  "/com/velmar/phone/SIM/security", "Phone.Sim.Security");
    m_SIMPhonebookProxy = CPlatformDBus::MakeProxy(bus, error, "SIMPhonebookProxy", "com.velmar.phone.SIM",
                                                   "/com/velmar/phone/SIM/phonebook", "Phone.Sim.Phonebook");
    m_SSCProxy = CPlatformDBus::MakeProxy(bus, error, "SSCProxy", "com.velmar.phone.SSC",
                                          "/com/velmar/phone/SSC", "com.velmar.phone.SSC");
    m_NetProxy = CPlatformDBus::MakeProxy(bus, error, "NetProxy", "com.velmar.phone.net",
                                          "/com/velmar/phone/net", "Phone.Net");
    m_CallProxy = CPlatformDBus::MakeProxy(bus, error, "CallProxy", "com.velmar.csd.Call",
                                           "/com/velmar/csd/call", "com.velmar.csd.Call");
    m_ICDProxy = CPlatformDBus::MakeProxy(bus, error, "ICDProxy", "com.velmar.icd", "/com/velmar/icd",
                                          "com.velmar.icd");
    g_clear_error(&error);
    // The proxies hold the connection.
    if (bus)
        dbus_g_connection_unref(bus);
}

CPlatformPhone::~CPlatformPhone()
{
    CPlatformDBus::ReleaseProxy(m_SIMProxy);
    CPlatformDBus::ReleaseProxy(m_SIMSecurityProxy);
    CPlatformDBus::ReleaseProxy(m_SIMPhonebookProxy);
    CPlatformDBus::ReleaseProxy(m_SSCProxy);
    CPlatformDBus::ReleaseProxy(m_NetProxy);
    CPlatformDBus::ReleaseProxy(m_CallProxy);
    CPlatformDBus::ReleaseProxy(m_ICDProxy);
}

int CPlatformPhone::GetRadioAccessTechnology()
{
    if (m_NetProxy == nullptr)
        return 2;
    GError* error = nullptr;
    guchar technology = 0;
    gint ret = 0;
    if (!dbus_g_proxy_call_with_timeout(m_NetProxy, "get_radio_access_technology", CPlatformDBus::m_CallTimeoutMs,
                                        &error, G_TYPE_INVALID, G_TYPE_UCHAR, &technology, G_TYPE_INT, &ret,
                                        G_TYPE_INVALID)) {
        LogPlatformCallFailure("RadioAccessTechnology", error);
        return 2;
    }
    if (ret != 0) {
        g_debug("Reading RadioAccessTechnology failed (ret): %d\n", ret);
        return 2;
    }
    return technology == 1 ? 0 : 1;
}

int CPlatformPhone::GetCurrentCellInfo()
{
    if (m_NetProxy == nullptr)
        return 2;
    GError* error = nullptr;
    guchar cellType = 0, networkType = 0, last = 0;
    guint lac = 0, cellId = 0, operatorCode = 0, countryCode = 0;
    gint ret = 0;
    if (!dbus_g_proxy_call_with_timeout(m_NetProxy, "get_current_cell_info", CPlatformDBus::m_CallTimeoutMs, &error,
                                        G_TYPE_INVALID, G_TYPE_UCHAR, &cellType, G_TYPE_UINT, &lac, G_TYPE_UINT,
                                        &cellId, G_TYPE_UINT, &operatorCode, G_TYPE_UINT, &countryCode,
                                        G_TYPE_UCHAR, &networkType, G_TYPE_UCHAR, &last, G_TYPE_INT, &ret,
                                        G_TYPE_INVALID)) {
        LogPlatformCallFailure("CurrentCellInfo", error);
        return 2;
    }
    if (ret != 0) {
        g_debug("Reading CurrentCellInfo failed (ret): %d\n", ret);
        return 2;
    }
    return networkType == 2 ? 0 : 1;
}

int CPlatformPhone::GetModemState()
{
    if (m_SSCProxy == nullptr)
        return 2;
    GError* error = nullptr;
    gchar* state = nullptr;
    if (!dbus_g_proxy_call_with_timeout(m_SSCProxy, "get_modem_state", CPlatformDBus::m_CallTimeoutMs, &error,
                                        G_TYPE_INVALID, G_TYPE_STRING, &state, G_TYPE_INVALID)) {
        LogPlatformCallFailure("ModemState", error);
        return 2;
    }
    int online = state && g_ascii_strcasecmp(state, "online") == 0 ? 1 : 0;
    g_free(state);
    return online;
}

int CPlatformPhone::GetCallInstances()
{
    if (m_CallProxy == nullptr)
        return 2;
    GType instanceType = dbus_g_type_get_struct("GValueArray", DBUS_TYPE_G_OBJECT_PATH, G_TYPE_UINT, G_TYPE_INVALID);
    GType listType = dbus_g_type_get_collection("GPtrArray", instanceType);
    GError* error = nullptr;
    GPtrArray* instances = nullptr;
    if (!dbus_g_proxy_call_with_timeout(m_CallProxy, "GetCallInstances", CPlatformDBus::m_CallTimeoutMs, &error,
                                        G_TYPE_INVALID, listType, &instances, G_TYPE_INVALID)) {
        LogPlatformCallFailure("CallInstances", error);
        return 2;
    }
    int active = 0;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    for (guint i = 0; instances && i < instances->len && !active; ++i) {
        GValueArray* instance = static_cast<GValueArray*>(g_ptr_array_index(instances, i));
        if (instance && instance->n_values == 2 && G_VALUE_HOLDS_UINT(&instance->values[1]) &&
            g_value_get_uint(&instance->values[1]) != 0)
            active = 1;
    }
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (instances)
        g_boxed_free(listType, instances);
    return active;
}

int CPlatformPhone::GetConnectivityState()
{
    if (m_ICDProxy == nullptr)
        return 2;
    GError* error = nullptr;
    guint state = 0;
    if (!dbus_g_proxy_call_with_timeout(m_ICDProxy, "get_state", CPlatformDBus::m_CallTimeoutMs, &error,
                                        G_TYPE_INVALID, G_TYPE_UINT, &state, G_TYPE_INVALID)) {
        LogPlatformCallFailure("CurrentCellInfo", error);
        return 2;
    }
    return state != 0 ? 1 : 0;
}
