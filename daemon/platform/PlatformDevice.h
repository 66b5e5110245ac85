#ifndef CORVANE_PLATFORM_PLATFORMDEVICE_H
#define CORVANE_PLATFORM_PLATFORMDEVICE_H

#include <dbus/dbus-glib.h>
#include <stdint.h>

#include "PlatformDBus.h"
#include "String.h"

// The platform side of the device: the battery device on the system bus,
// the memory size, and product and locale facts from the environment.
// Texts are handed out as new strings owned by the caller, null when the
// platform has none.
class CPlatformDevice {
public:
    // Bounds of the memory budget, in bytes.
    static constexpr unsigned long kMinMemoryBudget = 2048;
    static constexpr unsigned long kMaxMemoryBudget = 282656;

    CPlatformDevice();
    CPlatformDevice(const CPlatformDevice&) = delete;
    CPlatformDevice& operator=(const CPlatformDevice&) = delete;
    virtual ~CPlatformDevice();

    // A twentieth of the total RAM, held to the bounds above.
    static unsigned long GetMemoryBudget();
    // A twentieth of the total RAM.
    static unsigned long GetMemoryLimit();
    static unsigned long MemoryBudgetOf(uint64_t totalRam);
    static unsigned long MemoryLimitOf(uint64_t totalRam);
    static unsigned long AdjustChunkSize(unsigned long n) { return n; }

    static CMGString<char>* GetExtraDeviceInfo() { return nullptr; }
    // The first two characters of LC_MESSAGES, letters in upper case.
    static CMGString<char>* GetLanguageCode();
    static CMGString<char>* GetLocale();
    static CMGString<char>* GetProductName();
    static CMGString<char>* GetProductReleaseName();
    static CMGString<char>* GetPlatformVersion();
    // The product's short name up to the product name, without the blanks
    // before it.
    static CMGString<char>* GetManufacturer();

protected:
    // 0 to 100; 100 while charging or when the battery cannot be read.
    int ReadBatteryLevel();

    CPlatformProxy m_BatteryProxy;
};

#endif
