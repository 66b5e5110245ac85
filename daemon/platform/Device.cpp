/*
 * Tells the daemon what device it runs on and watches the battery for observers. The id, name and
 * type come from the settings when stored there, otherwise from a generated, system or default
 * value. The other id methods build on GetUniqueID and free the string it returns. Battery
 * watching rests on a CTime alarm that is set when observers exist and set again by Update after
 * each timer notification while they remain.
 */
#include "Device.h"

#include <net/if.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <unistd.h>

#include "Phone.h"
#include "PlatformRandom.h"
#include "StringBuffer.h"
#include "StringPtr.h"
#include "Time.h"
#include "TimeObservable.h"

CRefPtr<CDevice>* CDevice::m_Instance = nullptr;

CDevice::CDevice() : CStateObservable(OBSERVER_DEVICE), CObserver("Device") {}

CDevice::~CDevice() {}

DSRESULT CDevice::CreateInstance()
{
    if (m_Instance == nullptr)
        m_Instance = new CRefPtr<CDevice>(new CDevice());
    return 0;
}

void CDevice::DestroyInstance()
{
    // The alarm is removed first because it refers to the device. m_Instance is cleared before the
    // delete, so code running during the destruction finds no instance.
    if (m_Instance == nullptr)
        return;
    if (CTime::GetInstance())
        CTime::GetInstance()->RemoveTimeObserver(m_Instance->Get(), -1);
    CRefPtr<CDevice>* holder = m_Instance;
    m_Instance = nullptr;
    delete holder;
}

CMGString<char>* CDevice::MakeUniqueID()
{
    CMGString<char>* id = nullptr;
    CByteArray* imei = nullptr;
    if (CPhone* phone = CPhone::GetInstance()) {
        if (phone->GetIMEI(imei, nullptr) == 0 && imei)
            id = CMGString<char>::FromByteArray(imei);
        delete imei;
    }
    // Without an IMEI the id is built from the process id and two random numbers, in the form
    // 4711:123:456.
    if (id == nullptr) {
        CStringBuffer<char> text;
        text.AppendNumber(static_cast<uint32_t>(getpid()));
        text.AppendChar(':');
        text.AppendNumber(static_cast<uint32_t>(rand()));
        text.AppendChar(':');
        text.AppendNumber(static_cast<uint32_t>(random()));
        id = text.GetString();
    }
    g_message("Device ID >> %s", CMGStringPtr<char>(*id).GetPointer());
    return id;
}

bool CDevice::StoreUniqueID(CSettingsInterface* settings, CMGString<char>* id)
{
    if (settings == nullptr)
        return false;
    // One batch: its end tells whether the database took both (a write it
    // refused lives in memory alone, and a restart brings the old id back).
    settings->BeginChanges();
    const DSRESULT reset = settings->SetSetting(kUniqueIDResetSetting, static_cast<uint32_t>(0));
    const DSRESULT stored = settings->SetSetting(kUniqueIDSetting, id);
    const DSRESULT ended = settings->EndChanges();
    // A refusal at any of the three steps counts as not stored. RegenerateUniqueID reports this to
    // its caller, while GetUniqueID returns its id regardless.
    return reset == 0 && stored == 0 && ended == 0;
}

CMGString<char>* CDevice::GetUniqueID(CSettingsInterface* settings)
{
    if (settings) {
        bool has = false;
        CMGString<char>* stored = nullptr;
        DSRESULT told = settings->PrvHasSetting(kUniqueIDSetting, has);
        if (told == 0 && has) {
            told = settings->GetSetting(kUniqueIDSetting, stored);
            // The caller owns the returned string. An empty stored id counts as none and is
            // replaced.
            if (told == 0 && stored && !stored->IsEmpty())
                return stored;
            delete stored;
        }
        // The settings could not tell (another process holds the database):
        // an id made now would take the stored one's place for the life of
        // the process, and the gateway would meet a device it does not know.
        if (told == SYSTEM_ERROR)
            return nullptr;
    }
    CMGString<char>* id = MakeUniqueID();
    StoreUniqueID(settings, id);
    return id;
}

bool CDevice::IsUniqueIDGenerated(CSettingsInterface* settings)
{
    CMGString<char>* id = GetUniqueID(settings);
    // Only the second character is tested: ids from RegenerateUniqueID start with MG, as in MGUK^,
    // whereas 4711:123:456 has a 7 there.
    bool generated = id && id->GetLength() >= 2 && id->GetAt(1) == 'G';
    delete id;
    return generated;
}

bool CDevice::RegenerateUniqueID(CSettingsInterface* settings)
{
    CMGString<char>* old = GetUniqueID(settings);
    if (old == nullptr)
        return false;
    // The part up to the caret survives each regeneration: from MGAB^ and an old stamp, the first
    // 4 + 1 = 5 characters are kept. Another id contributes its first two characters if it starts
    // with a capital, so AB123 gives MGAB^, while 4711:123:456 gives MGUK^. An MG id without a
    // caret has no part to keep, and no new id is made.
    CStringBuffer<char> id;
    {
        CMGStringPtr<char> text(*old);
        const char* chars = text.GetPointer();
        int length = text.GetLength();
        if (length >= 2 && strncmp(chars, "MG", 2) == 0) {
            const char* caret = strchr(chars, '^');
            if (caret == nullptr) {
                delete old;
                return false;
            }
            id.Append(chars, static_cast<int>(caret - chars) + 1);
        } else {
            id.Append("MG");
            if (length > 0 && chars[0] >= 'A' && chars[0] <= 'Z')
                id.Append(chars, length < 2 ? length : 2);
            else
                id.Append("UK");
            id.AppendChar('^');
        }
    }
    delete old;

    int year, month, day, hour, minute, second, fraction;
    CPlatformClock::GetLocalDate(year, month, day);
    CPlatformClock::GetLocalTimeOfDay(hour, minute, second, fraction);
    char stamp[48];
    // The widths are minimums: 4 + 5 * 2 + 4 + 8 + 4 = 30 characters, with the year 2024 as 07E8.
    // Longer values would be cut at the buffer's size, not written past it.
    snprintf(stamp, sizeof stamp, "%04X%02X%02X%02X%02X%02X%04X%08lX%04X", static_cast<unsigned>(year),
             static_cast<unsigned>(month), static_cast<unsigned>(day), static_cast<unsigned>(hour),
             static_cast<unsigned>(minute), static_cast<unsigned>(second), static_cast<unsigned>(fraction),
             static_cast<unsigned long>(static_cast<uint32_t>(CPlatformClock::Time())),
             static_cast<unsigned>(CPlatformRandom::Rand(0) % 0xFFFF));
    id.Append(stamp);

    CMGString<char>* fresh = id.GetString();
    const bool stored = StoreUniqueID(settings, fresh);
    if (!stored)
        g_message("Device ID >> %s not stored", CMGStringPtr<char>(*fresh).GetPointer());
    delete fresh;
    return stored;
}

CMGString<char>* CDevice::GetDeviceName(CSettingsInterface* settings)
{
    CMGString<char>* name = nullptr;
    if (settings) {
        bool has = false;
        if (settings->PrvHasSetting(kDeviceNameSetting, has) == 0 && has &&
            settings->GetSetting(kDeviceNameSetting, name) == 0 && name)
            return name;
    }
    // The fallback is composed anew on each call and not stored: host name, system, release and
    // machine, separated by spaces. The caller owns either string.
    struct utsname system;
    if (uname(&system) != 0)
        return nullptr;
    CStringBuffer<char> text;
    text.Append(system.nodename);
    text.AppendChar(' ');
    text.Append(system.sysname);
    text.AppendChar(' ');
    text.Append(system.release);
    text.AppendChar(' ');
    text.Append(system.machine);
    return text.GetString();
}

DSRESULT CDevice::GetDeviceType(CSettingsInterface* settings, uint32_t& type)
{
    // Set before any read, so type holds the default even when the settings fail and their code is
    // returned.
    type = kDefaultDeviceType;
    if (settings == nullptr)
        return 0;
    bool has = false;
    DSRESULT result = settings->PrvHasSetting(kDeviceTypeSetting, has);
    if (result == 0 && has) {
        uint32_t stored = kDefaultDeviceType;
        result = settings->GetSetting(kDeviceTypeSetting, stored);
        if (result == 0)
            type = stored;
    }
    return result;
}

bool CDevice::GetLocalIPAddress(uint32_t& address, CSettingsInterface* settings)
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // The kernel's own list: interface numbers can have gaps.
    struct if_nameindex* interfaces = if_nameindex();
    bool found = false;
    for (struct if_nameindex* i = interfaces; i && i->if_index != 0 && !found; ++i) {
        struct ifreq request;
        memset(&request, 0, sizeof request);
        strncpy(request.ifr_name, i->if_name, IFNAMSIZ - 1);
        // ifreq keeps the flags and the address in one union, so the flags are tested before
        // SIOCGIFADDR overwrites them. An interface without an IPv4 address is passed over.
        if (ioctl(fd, SIOCGIFFLAGS, &request) != 0 || (request.ifr_flags & IFF_LOOPBACK))
            continue;
        if (ioctl(fd, SIOCGIFADDR, &request) != 0 || request.ifr_addr.sa_family != AF_INET)
            continue;
        struct sockaddr_in in;
        memcpy(&in, &request.ifr_addr, sizeof in);
        // The address stays in network byte order, and the first match ends the search.
        address = in.sin_addr.s_addr;
        found = true;
    }
    if (interfaces)
        if_freenameindex(interfaces);
    close(fd);
    if (found && settings)
        settings->SetSetting(kLocalAddressSetting, address);
    return found;
}

DSRESULT CDevice::GetBatteryLevel(int& level)
{
    level = ReadBatteryLevel();
    return 0;
}

void CDevice::ObserveBatteryAtLeast(CObserver* observer, int32_t n)
{
    // Removing first leaves the observer with one threshold. The sign carries the direction: a
    // level of 20 is registered as 20 here and as -20 by ObserveBatteryBelow.
    RemoveStateObserver(observer);
    AddStateObserver(observer, n);
}

void CDevice::ObserveBatteryBelow(CObserver* observer, int32_t n)
{
    RemoveStateObserver(observer);
    AddStateObserver(observer, -n);
}

void CDevice::RemoveObserver(CObserver* observer)
{
    RemoveStateObserver(observer);
}

void CDevice::ObserverListChanged()
{
    CTime* time = CTime::GetInstance();
    if (time == nullptr)
        return;
    // Polling goes on only while someone watches; once the list is empty the alarm is removed.
    if (GetObserverCount() > 0)
        time->SetAlarm(this, kBatteryPollSeconds, -1);
    else
        time->RemoveTimeObserver(this, -1);
}

void CDevice::Update(CObservable*, unsigned long param, observer_identity type, unsigned long additionalData)
{
    // Any other source than the timer brings the level in param, which is passed on at once
    // without touching the alarm.
    if (type != OBSERVER_TIME) {
        NotifyStateObservers(static_cast<uint32_t>(param), additionalData, STATECOMP_LEVEL);
        return;
    }
    const CTimeNotification* notification = reinterpret_cast<const CTimeNotification*>(additionalData);
    if (notification == nullptr || notification->m_Type != 1) {
        int level = 100;
        GetBatteryLevel(level);
        NotifyStateObservers(static_cast<uint32_t>(level), additionalData, STATECOMP_LEVEL);
    }
    // Counted after the notification, since observers may have removed themselves during it; the
    // alarm is then not set again.
    if (GetObserverCount() > 0 && CTime::GetInstance())
        CTime::GetInstance()->SetAlarm(this, kBatteryPollSeconds, -1);
}
