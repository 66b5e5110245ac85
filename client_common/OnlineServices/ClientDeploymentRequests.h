#ifndef CORVANE_ONLINESERVICES_CLIENTDEPLOYMENTREQUESTS_H
#define CORVANE_ONLINESERVICES_CLIENTDEPLOYMENTREQUESTS_H

#include <stdint.h>

#include <string>

#include "ClientDeploymentElements.h"
#include "ClientDeploymentSettings.h"
#include "Map.h"
#include "Results.h"
#include "String.h"

// Parameter number to value (owned); the numbers name the query's
// parameters.
typedef CMap<int32_t, CMGString<char>*> CClientDeploymentParameters;

enum ClientDeploymentParameter : int32_t {
    CCDSPARAM_operation = 0,
    CCDSPARAM_applicationCode,
    CCDSPARAM_address,
    CCDSPARAM_password,
    CCDSPARAM_username,
    CCDSPARAM_test,
    CCDSPARAM_mcc,
    CCDSPARAM_mnc,
};

enum ClientDeploymentOperation : int32_t {
    CCDSOP_DetermineAccount = 0,
    CCDSOP_GetSupportedApplications = 1,
};

// Questions to the client-deployment service: one HTTPS GET per question
// over a transport pipe, whose reply is parsed into an element tree. The
// pipe stays connected between questions to the same address.
class CClientDeploymentRequests {
public:
    // Tries of a connect while the transport answers that it may be retried.
    static constexpr int kConnectTries = 5;
    // The transport's retryable connect result.
    static constexpr DSRESULT kRetryableConnect = 0x141;
    // The close reason of these requests.
    static constexpr DSRESULT kCloseReason = 277;

    // Both settings stay the caller's.
    CClientDeploymentRequests(CSettingsInterface* settings, CSettingsInterface* systemSettings);
    CClientDeploymentRequests(const CClientDeploymentRequests&) = delete;
    CClientDeploymentRequests& operator=(const CClientDeploymentRequests&) = delete;
    ~CClientDeploymentRequests();

    // Sets the operation parameter, sends the GET and parses the reply into
    // the tree (cleared first).
    DSRESULT Request(int32_t operation, CClientDeploymentParameters& parameters, CClientDeploymentTree& tree);
    // Whether the service offers the express application to this device's
    // home network; false on any error.
    DSRESULT IsExpressSupported(uint8_t& supported);
    void Disconnect();

    bool IsConnected() const { return m_Connected; }
    // The request address of the last Request.
    const CMGString<char>& GetAddress() const { return m_Settings.GetAddress(); }

    // The request address for the parameters: the HTTPS form of the base
    // address, "api/v1/rest/" and the query. Values are percent-encoded
    // except for the unreserved characters and '@'; a value with a control
    // character gives SERVER_HTTPERROR and no address.
    DSRESULT BuildURL(const CClientDeploymentParameters& parameters, CMGString<char>& address) const;

    // The failure of the last Request in words for the user: the service's
    // host and port, the HTTP status it answered (or that it gave none) and
    // the result's name.
    std::string DescribeFailure(DSRESULT result) const;

private:
    DSRESULT Connect();

    CClientDeploymentSettings m_Settings;
    CSettingsInterface* m_SystemSettings;
    bool m_Connected;
    // The address whose pipe is connected.
    CMGString<char> m_ConnectedAddress;
    // The HTTP status the service answered the last Request with; 0 when
    // none came.
    uint32_t m_AnswerStatus = 0;
};

#endif
