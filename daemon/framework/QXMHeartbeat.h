#ifndef CORVANE_QXMFRAMEWORK_QXMHEARTBEAT_H
#define CORVANE_QXMFRAMEWORK_QXMHEARTBEAT_H

#include <glib.h>
#include <stdint.h>

#include "SettingsInterface.h"
#include "iphb.h"

// The daemon's binding to the platform's heartbeat service: each wake-up is
// a watch callback on the main loop that records the time and asks for the
// next one within [interval - 60 s, interval]. One service connection per
// process, held in process-wide state; without the service the daemon runs
// without heartbeat wake-ups.
class QXMHeartbeat {
public:
    static constexpr SettingID kLastHeartbeat = 0x0100001B;
    static constexpr uint16_t kDefaultInterval = 900;
    // How much earlier than the interval the service may wake us.
    static constexpr uint16_t kWindow = 60;

    explicit QXMHeartbeat(CSettingsInterface* systemSettings);
    ~QXMHeartbeat();
    QXMHeartbeat(const QXMHeartbeat&) = delete;
    QXMHeartbeat& operator=(const QXMHeartbeat&) = delete;

    static gboolean HeartbeatCallback(GIOChannel* channel, GIOCondition condition, gpointer data);
    // Records the time (with settings) and asks for the next wake-up; false
    // without the service.
    static bool Wait(CSettingsInterface* systemSettings);
    // The interval the gateway sent, held to 1..65535 seconds.
    static void SetInterval(uint32_t seconds);

    static uint16_t GetInterval() { return s_Interval; }
    static bool IsActive() { return s_Handle != nullptr; }
    static iphb_t GetHandle() { return s_Handle; }

private:
    static void Close();

    static iphb_t s_Handle;
    static uint16_t s_Interval;
    static GIOChannel* s_Channel;
    static guint s_Watch;
};

#endif
