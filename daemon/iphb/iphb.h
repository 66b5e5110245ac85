#ifndef CORVANE_IPHB_IPHB_H
#define CORVANE_IPHB_IPHB_H

// The platform's IP heartbeat service: it wakes an application within a
// window of seconds by making a descriptor readable. The application never
// reads the descriptor; asking for the next wake-up makes it quiet again.
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct iphb* iphb_t;

// Null when the service is not there.
iphb_t iphb_open(int* heartbeat_interval);
int iphb_get_fd(iphb_t handle);
// Asks for a wake-up between mintime and maxtime seconds from now (0 and 0:
// none); answers 0, or (time_t)-1 on failure.
time_t iphb_wait(iphb_t handle, unsigned short mintime, unsigned short maxtime, int must_wait);
// Closes the service; answers null.
iphb_t iphb_close(iphb_t handle);

// Tests: the service is (not) there for the next opens; the wake-up comes
// now; the descriptor is closed under its user; the window of the last wait.
void iphb_test_set_available(int available);
int iphb_test_wake(iphb_t handle);
void iphb_test_break(iphb_t handle);
void iphb_test_last_window(iphb_t handle, unsigned short* mintime, unsigned short* maxtime);

#ifdef __cplusplus
}
#endif

#endif
