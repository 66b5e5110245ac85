#ifndef CORVANE_QXMFRAMEWORK_DEVICEDATAPLUGIN_H
#define CORVANE_QXMFRAMEWORK_DEVICEDATAPLUGIN_H

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "CommonPlugIn.h"
#include "SettingsInterface.h"

// Tells the gateway what the device is: its unique identifier, the phone's
// identities, names and versions, and its IPv4 address. Sent in the first
// sync after the daemon starts, then whenever the address changes; any other
// sync is declined.
class CDeviceDataPlugIn : public CCommonPlugIn {
public:
    static constexpr MGServiceID kServiceID = 1818;
    // The stream is written in pieces of at most this size.
    static constexpr long kBlockSize = 512;
    static const char kClientVersion[];

    enum State { kSending = 0, kSent = 1, kNothingToDo = 2 };
    enum Tag : uint8_t {
        kIMEI = 1, kIMSI = 2, kMCC = 3, kMNC = 4, kManufacturer = 5, kProductName = 6,
        kExtraDeviceInfo = 7, kLocalAddress = 8, kClientVersionTag = 9, kPlatformVersion = 10
    };

    // The settings (not owned) hold the unique identifier.
    explicit CDeviceDataPlugIn(CSettingsInterface& serverSettings);

    // The gateway has nothing to deliver to this plug-in: anything that comes
    // is dropped.
    DSRESULT Receive(CMGGlobalSessionCoupler* globalSession, CMGSessionCoupler* session, CMGInputStream* stream,
                     bool flag) override;
    void SessionEnded(CMGGlobalSessionCoupler*, CMGSessionCoupler*) override {}
    DSRESULT SessionError(CMGGlobalSessionCoupler*, CMGSessionCoupler*, DSRETURN) override { return 0; }

    bool NeedsService(CFWGlobalSessionInfo& record) override;
    bool IsServiceDone(CFWGlobalSessionInfo& record) override;
    DSRESULT Service(CFWGlobalSessionInfo& record) override;
    DSRESULT EndService(CFWGlobalSessionInfo&) override { return 0; }
    DSRESULT StartService(CFWGlobalSessionInfo&) override { return 0; }
    DSRESULT InitializeSync(CFWGlobalSessionInfo& record) override;
    DSRESULT FinalizeSync(CFWGlobalSessionInfo& record) override;

    int GetState() const { return m_State; }
    bool NeedsToSend() const { return m_NeedToSend; }

    // The item count and the items, as the message carries them after the
    // identifier; the address written (0 without one) comes out too.
    std::string BuildItems(uint32_t& address);

protected:
    // The device's IPv4 address (network byte order); false without one.
    virtual bool ReadLocalAddress(uint32_t& address);

private:
    DSRESULT WriteMessage(CMGOutputStream& stream, const std::string& items);

    int m_State;
    CSettingsInterface& m_Settings;
    bool m_NeedToSend;
    // The address the server last acknowledged (a sync that carried it ended
    // without error); 0 before.
    uint32_t m_LastIPAddress;
    // The address carried by this sync's message, until the sync ends.
    uint32_t m_SentIPAddress;
};

#endif
