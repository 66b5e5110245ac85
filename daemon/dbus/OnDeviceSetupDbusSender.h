#ifndef CORVANE_DBUS_ONDEVICESETUPDBUSSENDER_H
#define CORVANE_DBUS_ONDEVICESETUPDBUSSENDER_H

#include <string>

#include "ODSRemoteSender.h"

class CQXMDbusClient;

// Delivers on-device setup commands to the setup wizard: each command is one
// method call named after it, on the bus name, path and interface the
// wizard announced, its values as flat key/text pairs. The target ":", ">",
// ")" only logs the commands.
class COnDeviceSetupDbusSender : public CODSRemoteSender {
public:
    // The wait for the wizard's answer: the daemon's only thread stands
    // still meanwhile, so it is short; a wizard that stays silent has failed.
    static constexpr int kSendTimeoutMs = 10000;
    // Tests shorten it.
    static int m_SendTimeoutMs;

    // Takes the client (a fresh one when null).
    explicit COnDeviceSetupDbusSender(CQXMDbusClient* client = nullptr);
    COnDeviceSetupDbusSender(const COnDeviceSetupDbusSender&) = delete;
    COnDeviceSetupDbusSender& operator=(const COnDeviceSetupDbusSender&) = delete;
    ~COnDeviceSetupDbusSender() override;

    bool Configure(const CODSValueSet& target) override;
    bool Send(int command, const CODSValueSet& values) override;
    bool SendTo(const CODSValueSet& target, int command, const CODSValueSet& values) override;
    bool HasTarget(const CODSValueSet& values) override;
    // Asks the wizard whether the word is accepted (its answer 1 or 2).
    virtual bool Auth(const char* word);

    // The method name of a command, or null for an unknown one.
    static const char* CommandName(int command);

private:
    struct Target {
        std::string destination;
        std::string path;
        std::string interface;
        bool IsComplete() const;
        bool IsLogOnly() const;
        bool IsValidOnBus() const;
    };

    bool Deliver(const Target& target, int command, const CODSValueSet& values);

    CQXMDbusClient* m_Client;
    Target m_Target;
};

#endif
