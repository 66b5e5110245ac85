#ifndef CORVANE_ONLINESERVICES_ONLINESERVICESEXCHANGE_H
#define CORVANE_ONLINESERVICES_ONLINESERVICESEXCHANGE_H

#include <stdint.h>

#include "AccountSettings.h"
#include "EmailAccount.h"
#include "GALSearch.h"
#include "Observer.h"
#include "OnlineServicesDocument.h"
#include "OnlineServicesPlugin.h"
#include "OnlineServicesServerSettings.h"
#include "RefPtr.h"
#include "SetupRecords.h"
#include "StateObservable.h"

class CPipeInputStream;

// Routes of a request: 1 the direct HTTPS road; 2 and 4 the gateway's
// normal setup service (4 handing the user's credentials to the connection
// first); 3 the restricted setup service.
enum OnlineServicesRoute : int {
    OSROUTE_DIRECT = 1,
    OSROUTE_GATEWAY = 2,
    OSROUTE_RESTRICTED = 3,
    OSROUTE_GATEWAY_CREDENTIALS = 4,
};

// One operation and its target record, for a request; a list ends with
// operation 0.
struct COnlineServicesPair {
    int32_t operation;
    void* target;
};

// Carries one request/reply cycle at a time with the online provisioning
// service, over a gateway session or as one HTTPS POST over a transport
// pipe. Pipe events reach its own state observers as state 1.
class COnlineServicesExchange : public CObserver, public CStateObservable {
public:
    // Connect tries of the direct road while the transport may retry.
    static constexpr int kConnectTries = 4;
    static constexpr DSRESULT kRetryableConnect = 0x141;
    static constexpr DSRESULT kCloseReason = 277;
    static constexpr DSRESULT kNoDestination = 285;
    // The stop reason of a cancelled direct request.
    static constexpr DSRESULT kCancelReason = 3840;

    // Both settings stay the caller's; the second goes to the transport
    // with the pipe.
    COnlineServicesExchange(CSettingsInterface* settings, CSettingsInterface* systemSettings);
    ~COnlineServicesExchange() override;

    DSRESULT Open(int route, CUserValidation* validation);
    void Close();
    DSRESULT WriteRequest(int route, CUserValidation* validation, const COnlineServicesPair* pairs);
    DSRESULT ReadResponse(CUserValidation* validation, const COnlineServicesPair* pairs);
    DSRESULT End();
    DSRESULT Cancel();

    void Update(CObservable* observable, unsigned long param, observer_identity type,
                unsigned long value) override;

    bool UsesGateway() const { return m_Application != nullptr && m_GatewayMode; }
    bool IsDirectConnected() const { return m_Overlay.IsActive(); }
    int GetLastGatewayRoute() const { return m_LastRoute; }

private:
    DSRESULT OpenDirect();
    DSRESULT OpenGateway(int route, CUserValidation* validation);
    void CloseDirect(DSRESULT reason);
    // The destination of the direct road as the pipe knows it.
    bool Destination(CMGString<char>& destination);
    static bool IsSocketError(DSRESULT code) { return code >= 0x100 && code <= 0x1FF; }

    COnlineServicesServerSettings m_Overlay;
    CSettingsInterface* m_SystemSettings;
    COnlineServicesMGApp* m_Application = nullptr;
    bool m_GatewayMode = false;
    CInputStream* m_GatewayInput = nullptr;
    CPipeInputStream* m_PipeInput = nullptr;
    int m_LastRoute = 0;
    // The direct road's pipe, named by the online-services address.
    CMGString<char> m_Destination;
};

// The setup's front on the exchange: one method per operation, each taking
// the route first and answering 0 or the first failure.
class COnlineServicesClient {
public:
    // The validation record stays the caller's.
    COnlineServicesClient(CUserValidation* validation, CSettingsInterface* settings,
                          CSettingsInterface* systemSettings);
    ~COnlineServicesClient();
    COnlineServicesClient(const COnlineServicesClient&) = delete;
    COnlineServicesClient& operator=(const COnlineServicesClient&) = delete;

    DSRESULT GetServiceCodes(int route, CAccountSettings& settings);
    DSRESULT CreateService(int route, CAccountSettings& settings);
    DSRESULT ChangePassword(int route, bool change, CAccountSettings& settings);
    DSRESULT ResetPassword(int route, bool temporary, CAccountSettings& settings);
    DSRESULT DeleteEmailAccount(int route, CEmailAccount& account);
    DSRESULT GetEmailAccounts(int route, CEmailAccountList& accounts);
    DSRESULT GetEmailAccountsAndSettings(int route, CEmailAccountList& accounts, CAccountSettings& settings);
    DSRESULT EditAccountSettings(int route, CAccountSettings& settings);
    DSRESULT SetPassword(int route, CAccountSettings& settings);
    DSRESULT GetAccountSettings(int route, CAccountSettings& settings);
    DSRESULT SaveEmailAccount(int route, CEmailAccount& account);
    DSRESULT EditEmailAccount(int route, CEmailAccount& account);
    DSRESULT IsAddressSupported(int route, CEmailAccount& account);
    DSRESULT GALLookup(int route, CGALSearch& search);
    DSRESULT GetTermsConditions(int route, CTermsRequest& terms);
    DSRESULT VerifyCredentials(int route);
    DSRESULT Connect(int route);
    DSRESULT End() { return m_Exchange->End(); }
    DSRESULT Cancel() { return m_Exchange->Cancel(); }
    void AddObserver(CObserver* observer, int32_t mask) { m_Exchange->AddStateObserver(observer, mask); }
    void RemoveObserver(CObserver* observer) { m_Exchange->RemoveStateObserver(observer); }
    bool UsesGateway() const { return m_Exchange->UsesGateway(); }

    COnlineServicesExchange& GetExchange() { return *m_Exchange; }

private:
    DSRESULT Run(int route, const COnlineServicesPair* pairs);
    DSRESULT One(int route, int32_t operation, void* target);

    CUserValidation* m_Validation;
    CRefPtr<COnlineServicesExchange> m_Exchange;
};

#endif
