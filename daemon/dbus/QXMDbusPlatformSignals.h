#ifndef CORVANE_DBUS_QXMDBUSPLATFORMSIGNALS_H
#define CORVANE_DBUS_QXMDBUSPLATFORMSIGNALS_H

#include "QXMDbusActionProcessor.h"

class CQXMRemoteMethods;

// The platform's signals the daemon hears: connectivity, modem, network and
// call-server state, and time changes. None is answered; any sender is heard,
// as the bus policy keeps the platform's names to the platform.
class CQXMDbusPlatformSignalProcessor : public CQXMDbusActionProcessorFW {
public:
    CQXMDbusPlatformSignalProcessor(CQXMDbusServer* server, const char* interface, const char* member,
                                    std::vector<Arg> args);
    int NeedsAuthorization(DBusMessage* message) override;
    int WantsReply() override;
    std::string GetIntrospection() override;

    // Phone events sent on the phone singleton's observable.
    static constexpr unsigned long kCoverageRegained = 0x10;
    static constexpr unsigned long kCoverageLost = 0x20;
    static constexpr unsigned long kCallStarted = 0x40;
    static constexpr unsigned long kCallEnded = 0x80;
    static constexpr unsigned long kRegistered = 0x100;
    static constexpr unsigned long kNotRegistered = 0x200;

protected:
    // Matches, authorizes and reads the signal's arguments; false when the
    // signal is not taken by this processor (taken is then 0) or is dropped.
    bool Begin(DBusMessage* message, int& taken);
    static void NotifyPhone(unsigned long event);

private:
    std::vector<Arg> m_Args;
};

class CQXMDbusICD_STATUS_CHANGEDSignalProcessor : public CQXMDbusPlatformSignalProcessor {
public:
    explicit CQXMDbusICD_STATUS_CHANGEDSignalProcessor(CQXMDbusServer* server);
    int Process(DBusMessage* message, DBusError* error) override;
};

class CQXMDbusSSC_MODEM_STATE_CHANGED_INDSignalProcessor : public CQXMDbusPlatformSignalProcessor {
public:
    explicit CQXMDbusSSC_MODEM_STATE_CHANGED_INDSignalProcessor(CQXMDbusServer* server);
    int Process(DBusMessage* message, DBusError* error) override;
};

class CQXMDbusNET_CELL_INFO_CHANGESignalProcessor : public CQXMDbusPlatformSignalProcessor {
public:
    explicit CQXMDbusNET_CELL_INFO_CHANGESignalProcessor(CQXMDbusServer* server);
    int Process(DBusMessage* message, DBusError* error) override;
};

class CQXMDbusNET_REGISTRATION_STATUS_CHANGESignalProcessor : public CQXMDbusPlatformSignalProcessor {
public:
    explicit CQXMDbusNET_REGISTRATION_STATUS_CHANGESignalProcessor(CQXMDbusServer* server);
    int Process(DBusMessage* message, DBusError* error) override;
};

class CQXMDbusCALL_SERVER_STATUSSignalProcessor : public CQXMDbusPlatformSignalProcessor {
public:
    explicit CQXMDbusCALL_SERVER_STATUSSignalProcessor(CQXMDbusServer* server);
    int Process(DBusMessage* message, DBusError* error) override;
};

class CQXMDbusTimeChangedSignalProcessor : public CQXMDbusActionProcessorFW {
public:
    CQXMDbusTimeChangedSignalProcessor(CQXMDbusServer* server, CQXMRemoteMethods* framework);
    int NeedsAuthorization(DBusMessage* message) override;
    int WantsReply() override;
    int Process(DBusMessage* message, DBusError* error) override;

private:
    CQXMRemoteMethods* m_Framework;
};

#endif
