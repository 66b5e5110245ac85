#ifndef CORVANE_UTILS_DEVICEPATH_H
#define CORVANE_UTILS_DEVICEPATH_H

#include <string>

// The daemon lives in fixed places on the device (/home/user/.corvaned,
// /etc/corvane.conf, /var/run, /tmp, /var/tmp). Every such path is built here
// and nowhere else: when CORVANED_ROOT names a directory the fixed path is
// placed under it, so that tests and trial runs never touch the real ones.
std::string DevicePath(const char* fixedPath);

// Empty when the device paths can be used; otherwise why not. A relative
// CORVANED_ROOT would put the paths under whatever directory the daemon
// happens to be in, which changes when it daemonizes.
std::string DevicePathProblem();

#endif
