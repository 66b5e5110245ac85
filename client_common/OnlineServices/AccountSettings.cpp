/*
 * Copies account records and looks after their service codes, the one part held as raw pointers in
 * a map. Names and values go in as copies made here, so records and callers do not share them. The
 * remaining methods move chosen groups of fields between records: what the user entered, what the
 * server reported, or a validation outcome.
 */
#include "AccountSettings.h"

#include "StringPtr.h"

namespace {

// The result is a new string for the caller to own; null stays null.
CMGString<char>* CopyOf(const CMGString<char>* text)
{
    if (text == nullptr)
        return nullptr;
    CMGStringPtr<char> bytes(*text);
    return new CMGString<char>(bytes.GetPointer(), bytes.GetLength());
}

}  // namespace

CAccountSettings::CAccountSettings() {}

// A field added to the class must be added to this list too, or a copy silently keeps its default.
CAccountSettings::CAccountSettings(const CAccountSettings& other)
    : m_Status(other.m_Status),
      m_ResponseCode(other.m_ResponseCode),
      m_Terms(other.m_Terms),
      m_Terms_Accepted(other.m_Terms_Accepted),
      m_CanChangePwd(other.m_CanChangePwd),
      m_SSL(other.m_SSL),
      m_SmtpSSL(other.m_SmtpSSL),
      m_NeedsDetails(other.m_NeedsDetails),
      m_Type(other.m_Type),
      m_PostalCode(other.m_PostalCode),
      m_Timezone(other.m_Timezone),
      m_Lang(other.m_Lang),
      m_Address1(other.m_Address1),
      m_Address2(other.m_Address2),
      m_City(other.m_City),
      m_State(other.m_State),
      m_Country(other.m_Country),
      m_Password(other.m_Password),
      m_Server(other.m_Server),
      m_Port(other.m_Port),
      m_ServerUser(other.m_ServerUser),
      m_SmtpServer(other.m_SmtpServer),
      m_SmtpPort(other.m_SmtpPort),
      m_SmtpUser(other.m_SmtpUser),
      m_QXMUser(other.m_QXMUser),
      m_QXMPwd(other.m_QXMPwd),
      m_EmailAddress(other.m_EmailAddress),
      m_EmailPwd(other.m_EmailPwd),
      m_EmailUser(other.m_EmailUser),
      m_MSISDN(other.m_MSISDN),
      m_IMEI(other.m_IMEI),
      m_IMSI(other.m_IMSI),
      m_IPAddr(other.m_IPAddr),
      m_MCC(other.m_MCC),
      m_MNC(other.m_MNC),
      m_DeviceModelNum(other.m_DeviceModelNum),
      m_Locale(other.m_Locale),
      m_Client_Name(other.m_Client_Name),
      m_Client_Version(other.m_Client_Version),
      m_Platform_Version(other.m_Platform_Version),
      m_EmailKey(other.m_EmailKey),
      m_Provider(other.m_Provider),
      m_MailboxDisplayName(other.m_MailboxDisplayName),
      m_AccountStatus(other.m_AccountStatus),
      m_AccountCreate(other.m_AccountCreate)
{
    // The map starts empty and is refilled through SetServiceCode, which copies each string;
    // sharing the pointers would tie the two records' lifetimes together.
    for (uint32_t i = 0; i < other.m_ServiceCodes.GetCount(); ++i) {
        CMGString<char>* name = nullptr;
        CMGString<char>* value = nullptr;
        if (other.m_ServiceCodes.GetAt(i, name, value) == 0)
            SetServiceCode(name, value);
    }
}

// Both copies are made before the map changes, so value may even be the pointer GetServiceCode
// returned for the same name. For a new name nothing is displaced and the delete gets null.
void CAccountSettings::SetServiceCode(const CMGString<char>* name, const CMGString<char>* value)
{
    // The map frees the key it does not keep and hands back the value it
    // displaced.
    delete m_ServiceCodes.SetAt(CopyOf(name), CopyOf(value));
}

// The pointer returned still belongs to the map and dies when SetServiceCode replaces that name's
// value.
const CMGString<char>* CAccountSettings::GetServiceCode(const char* name) const
{
    CMGString<char> key(name);
    CMGString<char>* value = nullptr;
    return m_ServiceCodes.Lookup(&key, value) == 0 ? value : nullptr;
}

void CAccountSettings::SetAccountCreateFromText(const CMGString<char>* text)
{
    // Null text gives 0 here and so allows creation, as "yes" does; "No" forbids it.
    char first = text ? text->GetAt(0) : 0;
    m_AccountCreate = (first == 'n' || first == 'N') ? 0 : 1;
}

void CAccountSettings::CopyEnteredFields(const CAccountSettings& other)
{
    m_EmailAddress = other.m_EmailAddress;
    m_EmailPwd = other.m_EmailPwd;
    m_EmailUser = other.m_EmailUser;
}

// No field here is also in CopyEnteredFields, so the two can be applied to one record in either
// order.
void CAccountSettings::MergeServerFields(const CAccountSettings& other)
{
    m_Type = other.m_Type;
    m_Server = other.m_Server;
    m_Port = other.m_Port;
    m_ServerUser = other.m_ServerUser;
    m_SSL = other.m_SSL;
    m_SmtpServer = other.m_SmtpServer;
    m_SmtpPort = other.m_SmtpPort;
    m_SmtpUser = other.m_SmtpUser;
    m_SmtpSSL = other.m_SmtpSSL;
}

// Unlike the defaulted copy constructor, this leaves out Error, so a field added to the class
// needs a line here.
CUserValidation& CUserValidation::operator=(const CUserValidation& other)
{
    if (this != &other) {
        m_Status = other.m_Status;
        m_ResponseCode = other.m_ResponseCode;
        m_UserName = other.m_UserName;
        m_Password = other.m_Password;
    }
    return *this;
}
