#ifndef CORVANE_IPPIPE_DUALPIPEADAPTER_H
#define CORVANE_IPPIPE_DUALPIPEADAPTER_H

#include "PipeFactory.h"

// Joins two gateway frameworks in one process without a network: what one
// sends arrives at the other's framework. The first two adapters made are
// the pair; a third delivers to the first.
class CDualPipeAdapter : public CPipeAdapter {
public:
    static const int kLoopbackAlarmId = 1;
    static const unsigned long kLoopbackSeconds = 3;

    // The framework is not owned.
    explicit CDualPipeAdapter(CPipeAdapterHost* framework);
    ~CDualPipeAdapter() override;

    DSRESULT SendMessage(CByteArray*& header, CByteArray*& data) override;
    bool IsSendReady() override { return true; }
    DSRESULT Connect(ConnectMode mode) override;
    DSRESULT RequestFullReconnect(bool now) override;
    DSRESULT RequestPartialReconnect(bool now) override;
    DSRESULT Disconnect() override;
    void ArmCheck() override {}
    void Terminate() override {}
    DSRESULT SendTstLoopback(CByteArray& bytes) override;
    const CMGString<char>* GetURL() const override { return nullptr; }
    DSRESULT PassStatusToTransport(DSRESULT) override { return 0; }
    void NotifyValveClosed() override {}
    void NotifyValveOpen() override {}
    void SettingChange(SettingID) override {}
    bool SettingRequiresReconnect(SettingID) override { return false; }
    bool HasConnectRequests() const override { return true; }
    bool IsConnecting() override { return false; }
    void PrvDisconnect() override {}
    DSRESULT SendTstLoopback(CByteArray*) override { return 0; }
    void RequestReconnect() override {}
    void RequestPing() override {}
    DSRESULT CheckConnect() override { return 0; }
    DSRESULT DisconnectTransport() override { return 0; }

    void DoWork(uint8_t*) override {}
    // Its loopback alarm does nothing.
    void Update(CObservable*, unsigned long, observer_identity, unsigned long) override {}

    int GetPartialReconnectRequests() const { return m_PartialReconnects; }

    static CDualPipeAdapter* m_PipeAdapter1;
    static CDualPipeAdapter* m_PipeAdapter2;

private:
    CPipeAdapterHost* m_Framework;
    int m_PartialReconnects;
};

#endif
