#ifndef CORVANE_ONLINESERVICES_ONDEVICESETUPUITRANSLATOR_H
#define CORVANE_ONLINESERVICES_ONDEVICESETUPUITRANSLATOR_H

#include <utility>
#include <vector>

#include "ODSRemoteReceiver.h"
#include "ODSRemoteSender.h"
#include "ODSValueSet.h"
#include "OnDeviceSetupOwner.h"
#include "OnDeviceSetupUI.h"

// Result codes of the setup wizard's commands.
constexpr DSRESULT ODS_NOABORTREASON = 6917;
constexpr DSRESULT ODS_MISSINGRECORD = 6919;
constexpr DSRESULT ODS_NOSETUP = 6933;
constexpr DSRESULT ODS_BADSTATE = 6935;
constexpr DSRESULT ODS_NOWIZARDADDRESS = 6936;
constexpr DSRESULT ODS_SENDFAILED = 6937;
constexpr DSRESULT ODS_WRONGSTATE = 6938;
constexpr DSRESULT ODS_SUBMITOUTOFRANGE = 6940;
// The abort reason that only cancels the running request.
constexpr int ODS_ABORT_CANCELREQUEST = 277;

// Turns the setup's screens into commands to the setup wizard over D-Bus,
// and the wizard's commands into the setup's input. The wizard's commands
// are only queued when they arrive; the owner's pump hands them on.
class COnDeviceSetupUITranslator : public COnDeviceSetupUIKTR, public CODSRemoteReceiver {
public:
    // Neither is owned.
    COnDeviceSetupUITranslator(COnDeviceSetupOwner& owner, CODSRemoteSender& sender);

    void RequestStarted(int request) override;
    void RequestStartedNoEnd(int request) override;
    void RequestEnded() override {}
    void SetupDone(DSRESULT errorCode) override;
    void ShowEnterAccount() override { ConvertAndSend(ODS_ENTER_ACCOUNT); }
    void ShowCreateService() override { ConvertAndSend(ODS_CREATE_SERVICE); }
    void ShowAccountDetails() override { ConvertAndSend(ODS_ACCOUNT_DETAILS); }
    void ShowEnterMSISDN() override { ConvertAndSend(ODS_ENTER_MSISDN); }
    void ShowTerms() override { ConvertAndSend(ODS_SHOW_TERMS); }
    void ShowComplete() override { ConvertAndSend(ODS_COMPLETE); }
    void ShowNoService() override { ConvertAndSend(ODS_NO_SERVICE); }
    void ShowVerifyPassword() override { ConvertAndSend(ODS_VERIFY_PASSWORD); }
    void ShowVerifyUser() override { ConvertAndSend(ODS_VERIFY_USER); }
    void ShowAddEmailAccount() override { ConvertAndSend(ODS_ADD_EMAIL_ACCOUNT); }
    void ShowEnterEmailUser() override { ConvertAndSend(ODS_ENTER_EMAIL_USER); }
    void ShowTooManyAttempts() override { ConvertAndSend(ODS_TOO_MANY_ATTEMPTS); }
    void ShowErrorState() override {}
    void ShowError(DSRESULT errorCode) override;

    // Queues every command but ODSShow, which only the daemon sends.
    int Receive(int command, const CODSValueSet& values) override;

    // drain: hand every queued command on, in arrival order (those queued
    // meanwhile too); else only cancel the running request for each queued
    // abort.
    void ProcessQueue(int drain);
    size_t GetQueueLength() const { return m_Queue.size(); }

    DSRESULT ConvertFromResponseType(int state, CODSValueSet& set, const COnDeviceSetupStateData& data);
    void ConvertAndSend(int state);

private:
    void RequestShow(int request);
    void Dispatch(int command, const CODSValueSet& set);
    DSRESULT Start(const CODSValueSet& set);
    DSRESULT Submit(const CODSValueSet& set);
    void Abort(const CODSValueSet& set);
    void Query(const CODSValueSet& set);
    void Refuse(DSRESULT code);

    COnDeviceSetupOwner& m_Owner;
    CODSRemoteSender& m_Sender;
    std::vector<std::pair<int, CODSValueSet>> m_Queue;
};

#endif
