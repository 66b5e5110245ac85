#ifndef CORVANE_ONLINESERVICES_ACCOUNTSETTINGS_H
#define CORVANE_ONLINESERVICES_ACCOUNTSETTINGS_H

#include <stdint.h>

#include "Map.h"
#include "SetupText.h"
#include "TermsMap.h"

// Account type bits.
enum : int {
    ACCOUNTTYPE_IMAP = 1,
    ACCOUNTTYPE_POP3 = 2,
    ACCOUNTTYPE_EXCHANGE = 4,
    ACCOUNTTYPE_DOMINO = 8,
    ACCOUNTTYPE_GW = 16,
    ACCOUNTTYPE_SMTPONLY = 64,
    ACCOUNTTYPE_INTERNET = ACCOUNTTYPE_IMAP | ACCOUNTTYPE_POP3,
    ACCOUNTTYPE_CORPORATE = ACCOUNTTYPE_EXCHANGE | ACCOUNTTYPE_DOMINO | ACCOUNTTYPE_GW,
};

// The account being set up, and the body of most online-services replies.
class CAccountSettings {
public:
    typedef CMap<CMGString<char>*, CMGString<char>*> ServiceCodeMap;

    CAccountSettings();
    // Every field but Error, which a copy never carries.
    CAccountSettings(const CAccountSettings& other);
    CAccountSettings& operator=(const CAccountSettings&) = delete;
    ~CAccountSettings() = default;

    CORVANE_SETUP_FIELD(int, Status)
    CORVANE_SETUP_FIELD(int, ResponseCode)
    CORVANE_SETUP_FIELD(uint8_t, Terms_Accepted)
    CORVANE_SETUP_FIELD(uint8_t, CanChangePwd)
    CORVANE_SETUP_FIELD(uint8_t, SSL)
    CORVANE_SETUP_FIELD(uint8_t, SmtpSSL)
    CORVANE_SETUP_FIELD(int, NeedsDetails)
    CORVANE_SETUP_FIELD(int, Type)
    CORVANE_SETUP_TEXT_FIELD(Error)
    CORVANE_SETUP_TEXT_FIELD(PostalCode)
    CORVANE_SETUP_TEXT_FIELD(Timezone)
    CORVANE_SETUP_TEXT_FIELD(Lang)
    CORVANE_SETUP_TEXT_FIELD(Address1)
    CORVANE_SETUP_TEXT_FIELD(Address2)
    CORVANE_SETUP_TEXT_FIELD(City)
    CORVANE_SETUP_TEXT_FIELD(State)
    CORVANE_SETUP_TEXT_FIELD(Country)
    CORVANE_SETUP_TEXT_FIELD(Password)
    CORVANE_SETUP_TEXT_FIELD(Server)
    CORVANE_SETUP_TEXT_FIELD(Port)
    CORVANE_SETUP_TEXT_FIELD(ServerUser)
    CORVANE_SETUP_TEXT_FIELD(SmtpServer)
    CORVANE_SETUP_TEXT_FIELD(SmtpPort)
    CORVANE_SETUP_TEXT_FIELD(SmtpUser)
    CORVANE_SETUP_TEXT_FIELD(QXMUser)
    CORVANE_SETUP_TEXT_FIELD(QXMPwd)
    CORVANE_SETUP_TEXT_FIELD(EmailAddress)
    CORVANE_SETUP_TEXT_FIELD(EmailPwd)
    CORVANE_SETUP_TEXT_FIELD(EmailUser)
    CORVANE_SETUP_TEXT_FIELD(MSISDN)
    CORVANE_SETUP_TEXT_FIELD(IMEI)
    CORVANE_SETUP_TEXT_FIELD(IMSI)
    CORVANE_SETUP_TEXT_FIELD(IPAddr)
    CORVANE_SETUP_TEXT_FIELD(MCC)
    CORVANE_SETUP_TEXT_FIELD(MNC)
    CORVANE_SETUP_TEXT_FIELD(DeviceModelNum)
    CORVANE_SETUP_TEXT_FIELD(Locale)
    CORVANE_SETUP_TEXT_FIELD(Client_Name)
    CORVANE_SETUP_TEXT_FIELD(Client_Version)
    CORVANE_SETUP_TEXT_FIELD(Platform_Version)
    CORVANE_SETUP_TEXT_FIELD(EmailKey)
    CORVANE_SETUP_TEXT_FIELD(Provider)
    CORVANE_SETUP_TEXT_FIELD(MailboxDisplayName)
    CORVANE_SETUP_FIELD(int, AccountStatus)
    CORVANE_SETUP_FIELD(int, AccountCreate)

    // The service's terms ids, in its order, each with its text once fetched.
    CTermsMap& GetTerms() { return m_Terms; }
    const CTermsMap& GetTerms() const { return m_Terms; }
    // Replaces the terms by the ids of a comma-separated value.
    void SetTerms(const CMGString<char>* value) { m_Terms.SetFromValue(value); }

    // Service name to value; a second value of a name replaces the first.
    const ServiceCodeMap& GetServiceCodes() const { return m_ServiceCodes; }
    void SetServiceCode(const CMGString<char>* name, const CMGString<char>* value);
    // The value of the name, or null.
    const CMGString<char>* GetServiceCode(const char* name) const;

    // The service may be created unless its text starts with n or N.
    void SetAccountCreateFromText(const CMGString<char>* text);

    // EmailAddress, EmailPwd and EmailUser from the other record.
    void CopyEnteredFields(const CAccountSettings& other);
    // The server fields from the other record, its empty ones included.
    void MergeServerFields(const CAccountSettings& other);

private:
    int m_Status = 0;
    int m_ResponseCode = -1;
    CTermsMap m_Terms;
    uint8_t m_Terms_Accepted = 0;
    uint8_t m_CanChangePwd = 0;
    uint8_t m_SSL = 1;
    uint8_t m_SmtpSSL = 1;
    int m_NeedsDetails = 0;
    int m_Type = 0;
    CSetupText m_Error;
    CSetupText m_PostalCode, m_Timezone, m_Lang, m_Address1, m_Address2, m_City, m_State, m_Country;
    CSetupText m_Password{true};
    CSetupText m_Server, m_Port, m_ServerUser;
    CSetupText m_SmtpServer, m_SmtpPort, m_SmtpUser;
    CSetupText m_QXMUser;
    CSetupText m_QXMPwd{true};
    CSetupText m_EmailAddress;
    CSetupText m_EmailPwd{true};
    CSetupText m_EmailUser;
    CSetupText m_MSISDN, m_IMEI, m_IMSI, m_IPAddr, m_MCC, m_MNC, m_DeviceModelNum, m_Locale;
    CSetupText m_Client_Name, m_Client_Version, m_Platform_Version;
    CSetupText m_EmailKey, m_Provider, m_MailboxDisplayName;
    ServiceCodeMap m_ServiceCodes{10};
    int m_AccountStatus = -1;
    int m_AccountCreate = 1;
};

// The service user and the outcome of its last validation.
class CUserValidation {
public:
    CUserValidation() = default;
    CUserValidation(const CUserValidation& other) = default;
    // Takes everything but Error, which stays as it was.
    CUserValidation& operator=(const CUserValidation& other);

    CORVANE_SETUP_FIELD(int, Status)
    CORVANE_SETUP_FIELD(int, ResponseCode)
    CORVANE_SETUP_TEXT_FIELD(Error)
    CORVANE_SETUP_TEXT_FIELD(UserName)
    CORVANE_SETUP_TEXT_FIELD(Password)

private:
    int m_Status = 0;
    CSetupText m_Error;
    int m_ResponseCode = -1;
    CSetupText m_UserName;
    CSetupText m_Password{true};
};

#endif
