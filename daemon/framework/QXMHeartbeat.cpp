#include "QXMHeartbeat.h"

#include "PlatformClock.h"

iphb_t QXMHeartbeat::s_Handle = nullptr;
uint16_t QXMHeartbeat::s_Interval = 0;
GIOChannel* QXMHeartbeat::s_Channel = nullptr;
guint QXMHeartbeat::s_Watch = 0;

namespace {

void StoreTime(CSettingsInterface* settings)
{
    if (settings)
        settings->SetSetting(QXMHeartbeat::kLastHeartbeat, static_cast<uint32_t>(CPlatformClock::Time()));
}

}  // namespace

QXMHeartbeat::QXMHeartbeat(CSettingsInterface* systemSettings)
{
    Close();
    s_Handle = iphb_open(nullptr);
    if (!s_Handle)
        return;
    s_Channel = g_io_channel_unix_new(iphb_get_fd(s_Handle));
    s_Watch = g_io_add_watch(s_Channel, static_cast<GIOCondition>(G_IO_IN | G_IO_ERR | G_IO_HUP | G_IO_NVAL),
                             &QXMHeartbeat::HeartbeatCallback, systemSettings);
    s_Interval = kDefaultInterval;
    StoreTime(systemSettings);
}

QXMHeartbeat::~QXMHeartbeat()
{
    Close();
}

void QXMHeartbeat::Close()
{
    if (s_Watch != 0)
        g_source_remove(s_Watch);
    s_Watch = 0;
    if (s_Channel)
        g_io_channel_unref(s_Channel);
    s_Channel = nullptr;
    s_Handle = iphb_close(s_Handle);
    s_Interval = 0;
}

gboolean QXMHeartbeat::HeartbeatCallback(GIOChannel*, GIOCondition condition, gpointer data)
{
    if (condition & (G_IO_ERR | G_IO_HUP | G_IO_NVAL)) {
        // A broken descriptor stays "ready" for ever: the watch would spin.
        g_warning("VelmarMessaging: iphb descriptor failed (condition %d), running without heartbeat",
                  static_cast<int>(condition));
        s_Watch = 0;   // GLib removes it as we answer false
        Close();
        return FALSE;
    }
    g_message("VelmarMessaging: iphb HeartbeatCallback triggered");
    if (Wait(static_cast<CSettingsInterface*>(data)))
        return TRUE;
    s_Watch = 0;
    return FALSE;
}

bool QXMHeartbeat::Wait(CSettingsInterface* systemSettings)
{
    StoreTime(systemSettings);
    if (!s_Handle)
        return false;
    uint16_t earliest = s_Interval > kWindow ? static_cast<uint16_t>(s_Interval - kWindow) : 0;
    iphb_wait(s_Handle, earliest, s_Interval, 0);
    return true;
}

void QXMHeartbeat::SetInterval(uint32_t seconds)
{
    g_message("VelmarMessaging: iphb interval set to %d ", static_cast<int>(seconds));
    // No interval is none to follow: the one in force stays. Held to one
    // second instead, it would wake the device (store the time, ping the
    // gateway) every second.
    if (seconds >= 1)
        s_Interval = static_cast<uint16_t>(seconds > 0xFFFF ? 0xFFFF : seconds);
    Wait(nullptr);
}
