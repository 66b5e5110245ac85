#ifndef CORVANE_DBUS_QXMDBUSODSMETHODS_H
#define CORVANE_DBUS_QXMDBUSODSMETHODS_H

#include <string>

#include "QXMDbusActionProcessor.h"

class CODSRemoteReceiver;
class CODSValueSet;
class CQXMDbus;

// The setup wizard's five commands. Each reads the call's numbered values,
// answers INT32 1 at once and then hands the values with its command id to
// the on-device-setup receiver; the wizard hears the outcome through the
// daemon's own later calls to it.
class CQXMDbusODSProcessorBase : public CQXMDbusActionProcessorFW {
public:
    CQXMDbusODSProcessorBase(CQXMDbus* server, const char* member);
    int Process(DBusMessage* message, DBusError* error) override;
    std::string GetIntrospection() override;

    // Nonzero when the receiver took the values.
    virtual int ProcessValueSet(const CODSValueSet& values) = 0;

protected:
    int Hand(int commandId, const CODSValueSet& values);
};

class CQXMDbusODSStart : public CQXMDbusODSProcessorBase {
public:
    explicit CQXMDbusODSStart(CQXMDbus* server);
    int ProcessValueSet(const CODSValueSet& values) override;
};

class CQXMDbusODSSubmit : public CQXMDbusODSProcessorBase {
public:
    explicit CQXMDbusODSSubmit(CQXMDbus* server);
    int ProcessValueSet(const CODSValueSet& values) override;
};

class CQXMDbusODSDone : public CQXMDbusODSProcessorBase {
public:
    explicit CQXMDbusODSDone(CQXMDbus* server);
    int ProcessValueSet(const CODSValueSet& values) override;
};

class CQXMDbusODSAbort : public CQXMDbusODSProcessorBase {
public:
    explicit CQXMDbusODSAbort(CQXMDbus* server);
    int ProcessValueSet(const CODSValueSet& values) override;
};

// Command id 4 is the daemon's own "ODSShow" to the wizard, so the query
// travels as 5.
class CQXMDbusODSQuery : public CQXMDbusODSProcessorBase {
public:
    explicit CQXMDbusODSQuery(CQXMDbus* server);
    int ProcessValueSet(const CODSValueSet& values) override;
};

#endif
