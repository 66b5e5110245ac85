#ifndef CORVANE_TESTS_PLATFORMBUSADDRESS_H
#define CORVANE_TESTS_PLATFORMBUSADDRESS_H

// Where a test's private system bus listens, under the test's root. Apart
// from PlatformBus so that every test process can name it from its start:
// the D-Bus library reads DBUS_SYSTEM_BUS_ADDRESS once per process, so a
// test that asks for the system bus before any bus was started would fix
// the machine's own bus as the address for every later test of the process.
#include <stdlib.h>

#include <string>

inline std::string PlatformBusTestRoot()
{
    const char* root = getenv("CORVANED_ROOT");
    if (root && *root)
        return root;
    const char* tmp = getenv("TMPDIR");
    return tmp && *tmp ? tmp : "/tmp";
}

inline std::string PlatformBusSocket()
{
    return PlatformBusTestRoot() + "/platform-bus";
}

// Without the bus id that dbus-daemon prints: a bus started again on the same
// socket keeps the address the library remembers.
inline std::string PlatformBusAddress()
{
    return "unix:path=" + PlatformBusSocket();
}

#endif
