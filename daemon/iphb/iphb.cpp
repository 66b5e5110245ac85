#include "iphb.h"

#include <sys/timerfd.h>
#include <unistd.h>

struct iphb {
    int m_Fd = -1;
    unsigned short m_Min = 0;
    unsigned short m_Max = 0;
    bool m_Broken = false;
};

namespace {

bool g_Available = true;

int Arm(int fd, long seconds, long nanoseconds)
{
    struct itimerspec when = {};
    when.it_value.tv_sec = seconds;
    when.it_value.tv_nsec = nanoseconds;
    // Setting the timer again also clears a pending expiry, so the
    // descriptor stops being readable.
    return timerfd_settime(fd, 0, &when, nullptr);
}

}  // namespace

extern "C" {

iphb_t iphb_open(int* heartbeat_interval)
{
    if (!g_Available)
        return nullptr;
    int fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (fd < 0)
        return nullptr;
    if (heartbeat_interval)
        *heartbeat_interval = 30;
    iphb_t handle = new iphb;
    handle->m_Fd = fd;
    return handle;
}

int iphb_get_fd(iphb_t handle)
{
    return handle ? handle->m_Fd : -1;
}

time_t iphb_wait(iphb_t handle, unsigned short mintime, unsigned short maxtime, int)
{
    if (!handle || handle->m_Broken || maxtime < mintime)
        return static_cast<time_t>(-1);
    handle->m_Min = mintime;
    handle->m_Max = maxtime;
    // The service would choose within the window; the latest moment is as
    // good as any here.
    if (Arm(handle->m_Fd, maxtime, 0) != 0)
        return static_cast<time_t>(-1);
    return 0;
}

iphb_t iphb_close(iphb_t handle)
{
    if (handle) {
        if (handle->m_Fd >= 0 && !handle->m_Broken)
            close(handle->m_Fd);
        delete handle;
    }
    return nullptr;
}

void iphb_test_set_available(int available)
{
    g_Available = available != 0;
}

int iphb_test_wake(iphb_t handle)
{
    return handle ? Arm(handle->m_Fd, 0, 1) : -1;
}

void iphb_test_break(iphb_t handle)
{
    if (handle && handle->m_Fd >= 0) {
        close(handle->m_Fd);
        // Kept as the number the user watches, never closed a second time.
        handle->m_Broken = true;
    }
}

void iphb_test_last_window(iphb_t handle, unsigned short* mintime, unsigned short* maxtime)
{
    if (mintime)
        *mintime = handle ? handle->m_Min : 0;
    if (maxtime)
        *maxtime = handle ? handle->m_Max : 0;
}

}  // extern "C"
