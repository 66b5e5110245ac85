#ifndef CORVANE_ONLINESERVICES_ONLINESERVICESDTDIMPLEMENTOR_H
#define CORVANE_ONLINESERVICES_ONLINESERVICESDTDIMPLEMENTOR_H

#include <stdint.h>

#include "DTDImplementor.h"
#include "Map.h"
#include "String.h"

// Element and attribute numbers of the provisioning documents: attributes
// are named through the same table as elements.
enum OnlineServicesTag : int32_t {
    OSTAG_AccountSetup = 1, OSTAG_Request, OSTAG_Response, OSTAG_Validation, OSTAG_AccountSettings,
    OSTAG_EmailAccount, OSTAG_TermsConditions, OSTAG_VerifyQXMCredentials, OSTAG_NULL, OSTAG_CCDS,
    OSTAG_Feature, OSTAG_Subscription, OSTAG_Account, OSTAG_Op, OSTAG_UserName, OSTAG_PasswordOld,
    OSTAG_Key, OSTAG_EmailAddress, OSTAG_Server, OSTAG_Port, OSTAG_Type, OSTAG_ServerMsgs,
    OSTAG_PostalCode, OSTAG_Timezone, OSTAG_Lang, OSTAG_Address1, OSTAG_Address2, OSTAG_City,
    OSTAG_State, OSTAG_Country, OSTAG_Status, OSTAG_Error, OSTAG_SyncGAL, OSTAG_EmailPwd,
    OSTAG_EmailUser, OSTAG_ServerList, OSTAG_NeedsDetails, OSTAG_CanChangePwd, OSTAG_Password,
    OSTAG_Address, OSTAG_ResponseCode, OSTAG_SSL, OSTAG_Terms_Accepted, OSTAG_Terms, OSTAG_Provider,
    OSTAG_MailboxDisplayName, OSTAG_TermID, OSTAG_SearchPattern, OSTAG_MatchMax, OSTAG_LName,
    OSTAG_FName, OSTAG_Company, OSTAG_PN, OSTAG_Email, OSTAG_Overflow, OSTAG_ID, OSTAG_Settings,
    OSTAG_Match, OSTAG_Office, OSTAG_Department, OSTAG_Mobile, OSTAG_BN, OSTAG_BN2, OSTAG_HN,
    OSTAG_HN2, OSTAG_OutOfOffice, OSTAG_OutOfOfficeMsg, OSTAG_OutOfOfficeStart, OSTAG_OutOfOfficeEnd,
    OSTAG_features, OSTAG_Title, OSTAG_EmptyDeletedItems, OSTAG_MSISDN, OSTAG_IMSI, OSTAG_IPAddr,
    OSTAG_MNC, OSTAG_MCC, OSTAG_IMEI, OSTAG_DeviceModelNum, OSTAG_Locale, OSTAG_Client_Name,
    OSTAG_Client_Version, OSTAG_Platform_Version, OSTAG_QXMUser, OSTAG_QXMPwd, OSTAG_EmailKey,
    OSTAG_name, OSTAG_description, OSTAG_type, OSTAG_expirationDate, OSTAG_UserDisplayName,
    OSTAG_RequestVersion, OSTAG_status, OSTAG_create,
    OSTAG_Last = OSTAG_create,
};

// Operation numbers of the requests.
enum OnlineServicesOperation : int32_t {
    OSOP_Validate = 1,
    OSOP_GetEmailAccts = 2,
    OSOP_EditEmailAcct = 3,
    OSOP_AddEmailAcct = 4,
    OSOP_DeleteEmailAcct = 5,
    OSOP_SetPassword = 6,
    OSOP_EditAcctSettings = 7,
    OSOP_GetTempPwd = 8,
    OSOP_ForgetPwd = 9,
    OSOP_CreatePwd = 10,
    OSOP_GetAcctSettings = 11,
    OSOP_GetTermsConditions = 12,
    OSOP_ChangePwd = 13,
    OSOP_VerifyCredentials = 14,
    OSOP_IsAddressSupported = 15,
    OSOP_GALLookup = 16,
    OSOP_CreateService = 23,
    OSOP_GetServiceCodes = 24,
};

// The vocabulary of the online provisioning service's documents: the tag
// table and the value tables of the enumerated attributes. Built afresh for
// every document written or read.
class COnlineServicesDTDImplementor : public CDTDImplementor {
public:
    enum ValueTable {
        TABLE_OPERATIONS,
        TABLE_SERVERMSGS,
        TABLE_ACCOUNTTYPES,
        TABLE_RESULTS,
        TABLE_SYNCGAL,
        TABLE_BOOLEANS,
        TABLE_COUNT,
    };

    COnlineServicesDTDImplementor();

    // The text of a number, or null when the table lacks it.
    const CMGString<char>* GetValueText(ValueTable table, int32_t number) const;
    // The number of a text, compared without case; 0 when the table lacks it.
    int32_t GetValueNumber(ValueTable table, const CMGString<char>* text) const;

    const CMGString<char>* GetOperationName(int32_t operation) const
    {
        return GetValueText(TABLE_OPERATIONS, operation);
    }
    int32_t GetOperationNumber(const CMGString<char>* name) const
    {
        return GetValueNumber(TABLE_OPERATIONS, name);
    }

private:
    CMap<int32_t, CMGString<char>*> m_Tables[TABLE_COUNT];
};

#endif
