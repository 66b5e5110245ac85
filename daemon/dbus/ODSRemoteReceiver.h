#ifndef CORVANE_DBUS_ODSREMOTERECEIVER_H
#define CORVANE_DBUS_ODSREMOTERECEIVER_H

class CODSValueSet;

// Where the on-device-setup methods hand the setup wizard's value sets;
// account provisioning implements it.
class CODSRemoteReceiver {
public:
    virtual ~CODSRemoteReceiver() = default;
    // 0 when the command is not taken.
    virtual int Receive(int commandId, const CODSValueSet& values) = 0;
};

#endif
