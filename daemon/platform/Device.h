#ifndef CORVANE_PLATFORM_DEVICE_H
#define CORVANE_PLATFORM_DEVICE_H

#include <stdint.h>

#include "PlatformDevice.h"
#include "RefPtr.h"
#include "Results.h"
#include "SettingsInterface.h"
#include "StateObservable.h"
#include "String.h"

// The process-wide view of the handset: the unique id that names it to the
// gateway, its name, type and local address, and its battery level, which
// observers follow through level thresholds (observable type "device").
class CDevice : public CPlatformDevice, public CStateObservable, public CObserver {
public:
    static constexpr SettingID kUniqueIDSetting = 0x42000001;
    // Cleared whenever a new unique id is stored.
    static constexpr SettingID kUniqueIDResetSetting = 0x41000003;
    static constexpr SettingID kDeviceNameSetting = 0x0200000D;
    static constexpr SettingID kDeviceTypeSetting = 0x0100000A;
    static constexpr SettingID kLocalAddressSetting = 0x01000009;
    static constexpr uint32_t kDefaultDeviceType = 14;
    // Seconds between two battery readings while someone observes them.
    static constexpr unsigned long kBatteryPollSeconds = 900;

    static DSRESULT CreateInstance();
    static void DestroyInstance();
    static CDevice* GetInstance() { return m_Instance ? m_Instance->Get() : nullptr; }

    // The stored unique id, or a new one (the IMEI, else the process id and
    // two random numbers) that is stored; a new string owned by the caller.
    // Null when the settings cannot tell now whether one is stored.
    static CMGString<char>* GetUniqueID(CSettingsInterface* settings);
    // True for an id of the generated form ("MG...").
    static bool IsUniqueIDGenerated(CSettingsInterface* settings);
    // Replaces the id by a generated one (its prefix, the local time, the
    // time and a random number); false when nothing was stored.
    static bool RegenerateUniqueID(CSettingsInterface* settings);
    // The stored name, else the system's node name, system, release and
    // machine.
    static CMGString<char>* GetDeviceName(CSettingsInterface* settings);
    // The stored type, else the default; SYSTEM_ERROR when the settings
    // cannot tell now whether one is stored (another process's lock): the
    // default sent in its place would describe another device.
    static DSRESULT GetDeviceType(CSettingsInterface* settings, uint32_t& type);
    // The IPv4 address (in network byte order) of the first interface that
    // is not the loopback and has one; stored when settings are given. False
    // when no interface has an address: nothing is stored then.
    static bool GetLocalIPAddress(uint32_t& address, CSettingsInterface* settings);

    // 0 to 100 (100 while charging).
    DSRESULT GetBatteryLevel(int& level);
    // The observer is told when the level is at least n, or below n.
    void ObserveBatteryAtLeast(CObserver* observer, int32_t n);
    void ObserveBatteryBelow(CObserver* observer, int32_t n);
    void RemoveObserver(CObserver* observer);

    void Update(CObservable* observable, unsigned long param, observer_identity type,
                unsigned long additionalData) override;
    void ObserverListChanged() override;

    static CRefPtr<CDevice>* m_Instance;

private:
    CDevice();
    ~CDevice() override;

    static CMGString<char>* MakeUniqueID();
    // Whether the settings stored the id and the reset of its flag, both.
    static bool StoreUniqueID(CSettingsInterface* settings, CMGString<char>* id);
};

#endif
