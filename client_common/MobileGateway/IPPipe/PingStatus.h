#ifndef CORVANE_IPPIPE_PINGSTATUS_H
#define CORVANE_IPPIPE_PINGSTATUS_H

#include <stdint.h>

#include "Observer.h"
#include "SettingsInterface.h"
#include "StringBuffer.h"

// The interval, in minutes, at which the pipe pings the gateway, adapted to
// what the connection bears: each answered ping raises it by the increment
// percentage, each time-out lowers it by the decrement percentage or drops
// it back to the last interval that worked (and then stops raising it for a
// day). The last good interval survives restarts in a setting.
class CPingStatus : public CObserver {
public:
    static constexpr SettingID kLastSuccessfulSetting = 0x41000020;
    static constexpr uint32_t kDefaultPing = 15;
    // Whatever the server sends, an interval stays within a day.
    static constexpr uint32_t kMaxPing = 1440;
    static constexpr unsigned long kIncrementLockSeconds = 86400;

    // The settings (may be null) are not owned.
    CPingStatus(CSettingsInterface* settings, bool adaptive);

    // The current interval; the default until one is set.
    uint32_t GetPing();
    uint32_t GetPingSeconds() { return GetPing() * 60; }
    // The interval within the bounds, and within 1 .. kMaxPing.
    uint32_t ValidatePing(uint32_t minutes);
    // Whether the current interval changed.
    bool SetPing(uint32_t minutes);
    // The server's parameters. Bounds given the wrong way round are swapped;
    // a zero default keeps the one in force.
    bool SetParameters(uint32_t defaultPing, uint32_t decrement, uint32_t increment, uint32_t minimum,
                       uint32_t maximum);
    bool SetDefaults();
    bool PingSucceeded();
    void PingFailed();
    void SetCanIncrement(bool canIncrement);
    // The interval a ping answer names; adaptive mode goes its own way.
    void ReportServerPing(uint32_t minutes) { (void)minutes; }
    void Dump(CStringBuffer<char>& out) const;

    void Update(CObservable* observable, unsigned long param, observer_identity type,
                unsigned long additionalData) override;

    uint32_t GetLastSuccessful() const { return m_LastSuccessful; }
    bool CanIncrement() const { return m_CanIncrement; }

private:
    uint32_t m_Default;
    uint32_t m_PingMax;
    uint32_t m_PingMin;
    uint32_t m_Increment;
    uint32_t m_Decrement;
    uint32_t m_Current;
    uint32_t m_LastSuccessful;
    uint32_t m_MinFailed;
    uint32_t m_MaxFailed;
    uint32_t m_MaxSucceeded;
    uint32_t m_MinSucceeded;
    bool m_Adaptive;
    bool m_CanIncrement;
    CSettingsInterface* m_Settings;  // not owned
};

#endif
