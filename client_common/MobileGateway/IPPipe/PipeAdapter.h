#ifndef CORVANE_IPPIPE_PIPEADAPTER_H
#define CORVANE_IPPIPE_PIPEADAPTER_H

#include <stdint.h>

#include "ByteArray.h"
#include "FWLogger.h"
#include "MGTypes.h"
#include "Results.h"
#include "SettingsInterface.h"
#include "StateObservable.h"
#include "String.h"
#include "ThreadPool.h"

// Something gateway messages can be handed to.
class CMSGSendable {
public:
    virtual ~CMSGSendable() {}

    // Takes the header and the cargo as one message packet.
    virtual DSRESULT SendMessage(CByteArray*& header, CByteArray*& data) = 0;
    virtual bool IsSendReady() = 0;
};

// The record of a log notice (state 0xF100): the line and a data word.
struct CPipeLogRecord {
    uint32_t m_Reserved;  // always 0
    const char* m_Text;
    unsigned long m_Data;
};

// The gateway framework's one way to its server. Observers (identity 7)
// hear connections, failures, questions and received packets; the adapter
// runs its steps as a worker of the scheduler.
class CPipeAdapter : public CMSGSendable, public CStateObservable, public CQXMThreadWorker {
public:
    explicit CPipeAdapter(const char* workerName)
        : CStateObservable(OBSERVER_IPPIPE), CQXMThreadWorker(workerName) {}
    ~CPipeAdapter() override {}

    virtual ConnectMode GetConnectMode() const { return CONNECTMODE_STD; }
    virtual DSRESULT Connect(ConnectMode mode) = 0;
    // With now set, the reconnect starts at once instead of on the next check.
    virtual DSRESULT RequestFullReconnect(bool now) = 0;
    virtual DSRESULT RequestPartialReconnect(bool now) = 0;
    virtual DSRESULT Disconnect() = 0;
    // With connect requests, connects as a new request does: a try that its
    // plumber asks for (the floor after a failed try has passed, a link
    // came). Nothing where no plumber decides.
    virtual void RequestConnect() {}
    // The account is gone: the pipe makes no connection again, whatever
    // asks for one (a reconnect a setting change or a retry asked for, the
    // requests of syncs that are ending); its framework is made anew before
    // the next sign-on. A connection being made is let go.
    virtual void Rest() {}
    // Checks the connection again one second from now.
    virtual void ArmCheck() = 0;
    virtual void Terminate() = 0;
    // The server's loopback test entry.
    virtual DSRESULT SendTstLoopback(CByteArray& bytes) = 0;
    virtual const CMGString<char>* GetURL() const = 0;
    virtual DSRESULT PassStatusToTransport(DSRESULT code) = 0;
    // The gateway's traffic stops and starts again.
    virtual void NotifyValveClosed() = 0;
    virtual void NotifyValveOpen() = 0;
    virtual void SettingChange(SettingID id) = 0;
    virtual bool SettingRequiresReconnect(SettingID id) = 0;
    virtual bool HasConnectRequests() const = 0;
    virtual bool IsConnecting() = 0;
    virtual void PrvDisconnect() = 0;
    // A test packet whose reply reaches the framework's test receiver.
    virtual DSRESULT SendTstLoopback(CByteArray* loop) = 0;
    virtual void RequestReconnect() = 0;
    virtual void RequestPing() = 0;
    virtual DSRESULT CheckConnect() = 0;
    virtual DSRESULT DisconnectTransport() = 0;

    static const uint32_t kLogNotice = 0xF100;
    // Hands a log line to the observers (the framework writes them) when
    // the logger's level takes it.
    void NotifyLog(const char* text, unsigned long data, int level)
    {
        if (CFWLogger::m_LoggingLevel < level)
            return;
        CPipeLogRecord record = {0, text, data};
        NotifyStateObservers(kLogNotice, reinterpret_cast<unsigned long>(&record));
    }
};

#endif
