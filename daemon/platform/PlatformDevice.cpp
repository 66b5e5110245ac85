#include "PlatformDevice.h"

#include <ctype.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/sysinfo.h>

#include "PlatformDBus.h"

namespace {

uint64_t TotalRam()
{
    struct sysinfo info;
    if (sysinfo(&info) != 0)
        return 0;
    return static_cast<uint64_t>(info.totalram) * (info.mem_unit ? info.mem_unit : 1);
}

CMGString<char>* FromEnvironment(const char* name)
{
    const char* value = getenv(name);
    return value ? new CMGString<char>(value) : nullptr;
}

}  // namespace

CPlatformDevice::CPlatformDevice()
    : m_BatteryProxy("HALBatteryProxy", "org.freedesktop.Hal", "/org/freedesktop/Hal/devices/bme",
                     "org.freedesktop.Hal.Device")
{
}

CPlatformDevice::~CPlatformDevice() {}

unsigned long CPlatformDevice::MemoryLimitOf(uint64_t totalRam)
{
    uint64_t limit = totalRam / 20;
    return limit > ULONG_MAX ? ULONG_MAX : static_cast<unsigned long>(limit);
}

unsigned long CPlatformDevice::MemoryBudgetOf(uint64_t totalRam)
{
    uint64_t budget = totalRam / 20;
    if (budget < kMinMemoryBudget)
        return kMinMemoryBudget;
    if (budget > kMaxMemoryBudget)
        return kMaxMemoryBudget;
    return static_cast<unsigned long>(budget);
}

unsigned long CPlatformDevice::GetMemoryBudget()
{
    return MemoryBudgetOf(TotalRam());
}

unsigned long CPlatformDevice::GetMemoryLimit()
{
    return MemoryLimitOf(TotalRam());
}

CMGString<char>* CPlatformDevice::GetLanguageCode()
{
    const char* locale = getenv("LC_MESSAGES");
    if (locale == nullptr)
        return nullptr;
    char code[3] = {0, 0, 0};
    for (int i = 0; i < 2 && locale[i]; ++i)
        code[i] = locale[i] >= 'a' && locale[i] <= 'z' ? static_cast<char>(locale[i] - 'a' + 'A') : locale[i];
    return new CMGString<char>(code);
}

CMGString<char>* CPlatformDevice::GetLocale()
{
    return FromEnvironment("LC_MESSAGES");
}

CMGString<char>* CPlatformDevice::GetProductName()
{
    return FromEnvironment("VUMO_PRODUCT_NAME");
}

CMGString<char>* CPlatformDevice::GetProductReleaseName()
{
    return FromEnvironment("VUMO_PRODUCT_RELEASE_NAME");
}

CMGString<char>* CPlatformDevice::GetPlatformVersion()
{
    return FromEnvironment("VUMO_VERSION");
}

CMGString<char>* CPlatformDevice::GetManufacturer()
{
    const char* shortName = getenv("VUMO_PRODUCT_SHORT_NAME");
    const char* product = getenv("VUMO_PRODUCT_NAME");
    if (shortName == nullptr || product == nullptr)
        return nullptr;
    const char* at = strstr(shortName, product);
    if (at == nullptr)
        return nullptr;
    int length = static_cast<int>(at - shortName);
    while (length > 0 && isspace(static_cast<unsigned char>(shortName[length - 1])))
        --length;
    if (length == 0)
        return nullptr;
    return new CMGString<char>(shortName, length);
}

int CPlatformDevice::ReadBatteryLevel()
{
    int level = 100;
    DBusError error;
    dbus_error_init(&error);
    const char* property = "battery.rechargeable.is_charging";
    DBusMessage* reply = CPlatformDBus::Call(m_BatteryProxy, "GetPropertyBoolean", "b", &error, DBUS_TYPE_STRING,
                                             &property, DBUS_TYPE_INVALID);
    if (reply == nullptr) {
        g_debug("Reading GetPropertyBoolean failed: %s\n", error.message ? error.message : "unknown error");
        dbus_error_free(&error);
        return level;
    }
    dbus_bool_t charging = FALSE;
    dbus_message_get_args(reply, nullptr, DBUS_TYPE_BOOLEAN, &charging, DBUS_TYPE_INVALID);
    dbus_message_unref(reply);
    if (charging)
        return level;
    property = "battery.charge_level.percentage";
    reply = CPlatformDBus::Call(m_BatteryProxy, "GetPropertyInteger", "i", &error, DBUS_TYPE_STRING, &property,
                                DBUS_TYPE_INVALID);
    if (reply == nullptr) {
        g_debug("Reading GetPropertyInteger failed: %s\n", error.message ? error.message : "unknown error");
        dbus_error_free(&error);
        return level;
    }
    int32_t percentage = 100;
    dbus_message_get_args(reply, nullptr, DBUS_TYPE_INT32, &percentage, DBUS_TYPE_INVALID);
    dbus_message_unref(reply);
    level = percentage;
    if (level == -1)
        return 0;
    if (level < 0 || level > 100)
        return 100;
    return level;
}
