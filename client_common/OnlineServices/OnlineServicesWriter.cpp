// The request side of the provisioning documents.
#include <stdio.h>
#include <string.h>

#include "EmailAccount.h"
#include "GALSearch.h"
#include "OnlineServicesDTDImplementor.h"
#include "OnlineServicesDocument.h"
#include "SetupRecords.h"
#include "XMLWriter.h"

namespace {

// DSREPORT gets this name along with the line number for errors that start in this code; results
// from the XML writer are passed on as they come.
const char kFile[] = "OnlineServices/OnlineServicesWriter";

// The attributes of one element, written in ascending tag number.
class CAttributeSet {
public:
    explicit CAttributeSet(const COnlineServicesDTDImplementor& dtd) : m_DTD(dtd) {}

    // Points into this set, so it is valid only while the set lives; the request methods keep
    // their sets on the stack until the element is written.
    const CAttributeValues* Values() const { return &m_Values; }

    // Null writes an empty value.
    void Always(int32_t tag, const CMGString<char>* value)
    {
        Put(tag, value ? new CMGString<char>(*value) : new CMGString<char>(""));
    }
    void Always(int32_t tag, const char* value) { Put(tag, new CMGString<char>(value)); }
    // Only when the record holds a value.
    void IfSet(int32_t tag, const CMGString<char>* value)
    {
        if (value && !value->IsNull())
            Always(tag, value);
    }
    // Tests IsEmpty where IfSet tests IsNull, so the two are not interchangeable for a field that
    // holds a string without text.
    void IfNotEmpty(int32_t tag, const CMGString<char>* value)
    {
        if (value && !value->IsEmpty())
            Always(tag, value);
    }
    void Boolean(int32_t tag, bool on)
    {
        // Index 1 is the text for on and index 0 the text for off.
        Always(tag, m_DTD.GetValueText(COnlineServicesDTDImplementor::TABLE_BOOLEANS, on ? 1 : 0));
    }
    void Number(int32_t tag, long value)
    {
        // Room for a 64-bit long: -9223372036854775808 takes 20 characters and the terminator
        // makes 21.
        char text[24];
        snprintf(text, sizeof text, "%ld", value);
        Always(tag, text);
    }
    // An account type by its name; the combined corporate values by the
    // corporate name. A type without a name is not written.
    void AccountType(int32_t tag, int type)
    {
        if (type == 32 || type == 60)
            type = ACCOUNTTYPE_CORPORATE;
        // A null result leaves the attribute out; handing it to Always would write an empty type
        // instead.
        const CMGString<char>* text = m_DTD.GetValueText(COnlineServicesDTDImplementor::TABLE_ACCOUNTTYPES, type);
        if (text)
            Always(tag, text);
    }

private:
    // Takes over value and frees whatever string SetAt gives back, so callers must pass a fresh
    // allocation and not keep the pointer.
    void Put(int32_t tag, CMGString<char>* value) { delete m_Values.SetAt(tag, value); }

    const COnlineServicesDTDImplementor& m_DTD;
    CAttributeValues m_Values{10};
};

// Writes one AccountSetup document. Write walks the request map, WriteOperation picks a method by
// operation, and that method collects attributes which EmptyRequest or BodyRequest turns into a
// Request element. The writing steps return a DSRESULT, and a nonzero one stops those that follow,
// so the AccountSetup end tag is not written after a failure.
class CRequestWriter {
public:
    CRequestWriter(const CUserValidation* validation, CByteArrayOutputStream* out)
        : m_Validation(validation), m_Writer(&m_DTD, 0, out)
    {
    }

    DSRESULT Write(const COnlineServicesRequestMap& requests)
    {
        DSRESULT result = m_Writer.WriteStartElement(&m_DTD, OSTAG_AccountSetup);
        for (uint32_t i = 0; result == 0 && i < requests.GetCount(); ++i) {
            int32_t operation = 0;
            void* target = nullptr;
            requests.GetAt(i, operation, target);
            result = WriteOperation(operation, target);
        }
        if (result == 0)
            result = m_Writer.WriteEndElement(&m_DTD, OSTAG_AccountSetup);
        return result;
    }

private:
    // The operation alone decides which type target is cast to, so whoever fills the map must pair
    // them: a GALLookup entry must point at a CGALSearch. A null target is allowed, as the request
    // methods that use it test for it first.
    DSRESULT WriteOperation(int32_t operation, void* target)
    {
        switch (operation) {
        case OSOP_GetEmailAccts:
        case OSOP_GetAcctSettings:
            return EmptyRequest(operation);
        case OSOP_EditEmailAcct:
        case OSOP_AddEmailAcct:
        case OSOP_DeleteEmailAcct:
            return EmailAccountRequest(operation, static_cast<const CEmailAccount*>(target));
        case OSOP_SetPassword:
        case OSOP_EditAcctSettings:
        case OSOP_GetTempPwd:
        case OSOP_ForgetPwd:
        case OSOP_CreatePwd:
        case OSOP_ChangePwd:
        case OSOP_CreateService:
        case OSOP_GetServiceCodes:
            return SettingsRequest(operation, static_cast<const CAccountSettings*>(target));
        case OSOP_GetTermsConditions:
            return TermsRequest(static_cast<const CTermsRequest*>(target));
        case OSOP_VerifyCredentials:
            return VerifyRequest();
        case OSOP_IsAddressSupported:
            return AddressRequest(static_cast<const CEmailAccount*>(target));
        case OSOP_GALLookup:
            return LookupRequest(static_cast<const CGALSearch*>(target));
        default:
            // Operations without a request form are not sent.
            return 0;
        }
    }

    // An operation the DTD has no name for fails here, before any part of its Request is written.
    // WriteOperation, by contrast, passes over an operation it has no case for and returns 0.
    DSRESULT RequestAttributes(int32_t operation, CAttributeSet& attributes)
    {
        const CMGString<char>* name = m_DTD.GetOperationName(operation);
        if (name == nullptr)
            return DSREPORT(kFile, __LINE__, XML_DTDERROR);
        attributes.Always(OSTAG_Op, name);
        return 0;
    }

    DSRESULT EmptyRequest(int32_t operation)
    {
        CAttributeSet request(m_DTD);
        DSRESULT result = RequestAttributes(operation, request);
        if (result == 0)
            result = m_Writer.WriteEmptyElementWithAttributes(&m_DTD, OSTAG_Request, request.Values());
        return result;
    }

    // A Request around one empty body element; without a body, a Request
    // start tag followed by its end tag.
    DSRESULT BodyRequest(int32_t operation, int32_t body, const CAttributeSet* attributes)
    {
        // This set belongs to the Request element itself; the caller's attributes belong to the
        // body inside it.
        CAttributeSet request(m_DTD);
        DSRESULT result = RequestAttributes(operation, request);
        if (result == 0)
            result = m_Writer.WriteStartElementWithAttributes(&m_DTD, OSTAG_Request, request.Values());
        // A set without values still gives a body element; a null pointer is what leaves the body
        // out.
        if (result == 0 && attributes)
            result = m_Writer.WriteEmptyElementWithAttributes(&m_DTD, body, attributes->Values());
        if (result == 0)
            result = m_Writer.WriteEndElement(&m_DTD, OSTAG_Request);
        return result;
    }

    // Shared by edit, add and delete: a delete sends neither password nor display name, and only
    // an add sends the terms flag. Without an account the Request goes out with no body.
    DSRESULT EmailAccountRequest(int32_t operation, const CEmailAccount* account)
    {
        if (account == nullptr)
            return BodyRequest(operation, OSTAG_EmailAccount, nullptr);
        CAttributeSet a(m_DTD);
        a.IfSet(OSTAG_EmailUser, account->GetEmailUser());
        a.IfSet(OSTAG_Key, account->GetKey());
        a.IfSet(OSTAG_EmailAddress, account->GetEmailAddress());
        if (operation != OSOP_DeleteEmailAcct) {
            // Written as an empty value when the record has no password, while an unset display
            // name is left out.
            a.Always(OSTAG_EmailPwd, account->GetEmailPwd());
            a.IfSet(OSTAG_UserDisplayName, account->GetUserDisplayName());
        }
        const CMGString<char>* server = account->GetServer();
        a.IfSet(OSTAG_Server, server);
        a.IfSet(OSTAG_Port, account->GetPort());
        a.AccountType(OSTAG_Type, account->GetType());
        if (account->GetType() == ACCOUNTTYPE_EXCHANGE) {
            const CMGString<char>* sync =
                m_DTD.GetValueText(COnlineServicesDTDImplementor::TABLE_SYNCGAL, account->GetSyncGAL());
            if (sync)
                a.Always(OSTAG_SyncGAL, sync);
        }
        // The same test as for the Server attribute, so SSL is sent exactly when a server is.
        if (server && !server->IsNull())
            a.Boolean(OSTAG_SSL, account->GetSSL() != 0);
        // Only the value 1 gives Del; any other number, 0 included, gives Leave.
        a.Always(OSTAG_ServerMsgs, account->GetServerMsgs() == 1 ? "Del" : "Leave");
        if (operation == OSOP_AddEmailAcct)
            a.Boolean(OSTAG_Terms_Accepted, account->GetTerms_Accepted() != 0);
        // Without its flag the out-of-office state is not sent at all, which differs from sending
        // it as off.
        int present = account->GetPresentFlags();
        if (present & CEmailAccount::PRESENT_OUTOFOFFICE) {
            a.Boolean(OSTAG_OutOfOffice, account->GetOutOfOffice() != 0);
            if (account->GetOutOfOffice()) {
                a.Always(OSTAG_OutOfOfficeMsg, account->GetOutOfOfficeMsg());
                // The dates go as a pair and 0 counts as no date: a start of 1000 with an end of 0
                // writes neither.
                if ((present & CEmailAccount::PRESENT_OUTOFOFFICEDATES) && account->GetOutOfOfficeStart() != 0 &&
                    account->GetOutOfOfficeEnd() != 0) {
                    a.Number(OSTAG_OutOfOfficeStart, account->GetOutOfOfficeStart());
                    a.Number(OSTAG_OutOfOfficeEnd, account->GetOutOfOfficeEnd());
                }
            }
        }
        // Sent only when on; a present flag with the value 0 leaves the attribute out.
        if ((present & CEmailAccount::PRESENT_EMPTYDELETEDITEMS) && account->GetEmptyDeletedItems())
            a.Always(OSTAG_EmptyDeletedItems, "1");
        return BodyRequest(operation, OSTAG_EmailAccount, &a);
    }

    // Builds the AccountSettings body for eight operations that share one record type. Fields
    // written with IfSet vanish when unset, those written with Always appear with an empty value,
    // so moving a field from one to the other changes what the service receives.
    DSRESULT SettingsRequest(int32_t operation, const CAccountSettings* settings)
    {
        // Read in place of a null record, so the cases below need no null tests: ForgetPwd without
        // settings sends an empty UserName.
        static const CAccountSettings kNone;
        const CAccountSettings& s = settings ? *settings : kNone;
        CAttributeSet a(m_DTD);
        switch (operation) {
        case OSOP_SetPassword:
        case OSOP_EditAcctSettings:
            a.IfSet(OSTAG_PostalCode, s.GetPostalCode());
            a.IfSet(OSTAG_Timezone, s.GetTimezone());
            a.IfSet(OSTAG_Lang, s.GetLang());
            a.IfSet(OSTAG_Address1, s.GetAddress1());
            a.IfSet(OSTAG_Address2, s.GetAddress2());
            a.IfSet(OSTAG_City, s.GetCity());
            a.IfSet(OSTAG_State, s.GetState());
            a.IfSet(OSTAG_Country, s.GetCountry());
            // The old password comes from the record's QXMPwd, the new one from its Password.
            a.IfSet(OSTAG_PasswordOld, s.GetQXMPwd());
            a.IfSet(OSTAG_Password, s.GetPassword());
            break;
        case OSOP_GetTempPwd:
        case OSOP_ForgetPwd:
            a.Always(OSTAG_UserName, s.GetQXMUser());
            break;
        case OSOP_CreatePwd:
        case OSOP_ChangePwd:
            a.Always(OSTAG_UserName, s.GetQXMUser());
            a.Always(OSTAG_PasswordOld, s.GetQXMPwd());
            a.Always(OSTAG_Password, s.GetPassword());
            break;
        case OSOP_CreateService:
            a.Always(OSTAG_EmailAddress, s.GetEmailAddress());
            a.Always(OSTAG_EmailPwd, s.GetEmailPwd());
            a.IfSet(OSTAG_QXMUser, s.GetQXMUser());
            a.IfSet(OSTAG_QXMPwd, s.GetQXMPwd());
            a.IfSet(OSTAG_Timezone, s.GetTimezone());
            a.IfNotEmpty(OSTAG_EmailUser, s.GetEmailUser());
            if (s.GetType() != 0)
                a.AccountType(OSTAG_Type, s.GetType());
            // Tests IsEmpty, unlike the email account request, which tests IsNull; SSL again goes
            // out only together with the server.
            if (s.GetServer() && !s.GetServer()->IsEmpty()) {
                a.Always(OSTAG_Server, s.GetServer());
                a.Boolean(OSTAG_SSL, s.GetSSL() != 0);
            }
            a.IfNotEmpty(OSTAG_Port, s.GetPort());
            a.Boolean(OSTAG_Terms_Accepted, s.GetTerms_Accepted() != 0);
            a.IfSet(OSTAG_IPAddr, s.GetIPAddr());
            a.IfSet(OSTAG_MNC, s.GetMNC());
            a.IfSet(OSTAG_MCC, s.GetMCC());
            a.IfSet(OSTAG_DeviceModelNum, s.GetDeviceModelNum());
            a.IfSet(OSTAG_Locale, s.GetLocale());
            break;
        case OSOP_GetServiceCodes:
            a.Always(OSTAG_RequestVersion, "2");
            // UserName is filled from the email address here, but from QXMUser in the password
            // operations above.
            a.Always(OSTAG_UserName, s.GetEmailAddress());
            a.IfSet(OSTAG_MSISDN, s.GetMSISDN());
            a.IfSet(OSTAG_IMSI, s.GetIMSI());
            a.IfSet(OSTAG_IPAddr, s.GetIPAddr());
            a.IfSet(OSTAG_MNC, s.GetMNC());
            a.IfSet(OSTAG_MCC, s.GetMCC());
            a.IfSet(OSTAG_IMEI, s.GetIMEI());
            a.IfSet(OSTAG_DeviceModelNum, s.GetDeviceModelNum());
            a.IfSet(OSTAG_Locale, s.GetLocale());
            a.IfSet(OSTAG_Client_Name, s.GetClient_Name());
            a.IfSet(OSTAG_Client_Version, s.GetClient_Version());
            a.IfSet(OSTAG_Platform_Version, s.GetPlatform_Version());
            break;
        default:
            break;
        }
        return BodyRequest(operation, OSTAG_AccountSettings, &a);
    }

    DSRESULT TermsRequest(const CTermsRequest* terms)
    {
        CAttributeSet a(m_DTD);
        if (terms) {
            a.IfSet(OSTAG_Lang, terms->GetLang());
            a.IfSet(OSTAG_TermID, terms->GetTermID());
        }
        return BodyRequest(OSOP_GetTermsConditions, OSTAG_TermsConditions, &a);
    }

    DSRESULT VerifyRequest()
    {
        // No other request reads the validation, so a null one is an error here and not when the
        // writer is built.
        if (m_Validation == nullptr)
            return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
        CAttributeSet a(m_DTD);
        a.Always(OSTAG_UserName, m_Validation->GetUserName());
        a.Always(OSTAG_Password, m_Validation->GetPassword());
        return BodyRequest(OSOP_VerifyCredentials, OSTAG_VerifyQXMCredentials, &a);
    }

    DSRESULT AddressRequest(const CEmailAccount* account)
    {
        // Without an account the Request has no CCDS element; an account whose address is unset
        // gives a CCDS element without attributes.
        if (account == nullptr)
            return BodyRequest(OSOP_IsAddressSupported, OSTAG_CCDS, nullptr);
        CAttributeSet a(m_DTD);
        a.IfSet(OSTAG_Address, account->GetEmailAddress());
        return BodyRequest(OSOP_IsAddressSupported, OSTAG_CCDS, &a);
    }

    // Sends one way to search, the first that has text. With both ID and SearchPattern filled, the
    // pattern is not sent. MatchMax goes along with whichever form is chosen.
    DSRESULT LookupRequest(const CGALSearch* search)
    {
        CAttributeSet a(m_DTD);
        if (search) {
            if (search->GetID() && !search->GetID()->IsEmpty()) {
                a.Always(OSTAG_ID, search->GetID());
            } else if (search->GetSearchPattern() && !search->GetSearchPattern()->IsEmpty()) {
                a.Always(OSTAG_SearchPattern, search->GetSearchPattern());
            } else {
                // In this form all eight attributes are written, unset ones as empty values.
                a.Always(OSTAG_FName, search->GetFName());
                a.Always(OSTAG_LName, search->GetLName());
                a.Always(OSTAG_PN, search->GetPN());
                // The look-up record has no address of its own to search by.
                a.Always(OSTAG_Email, "");
                a.Always(OSTAG_City, search->GetCity());
                a.Always(OSTAG_State, search->GetState());
                a.Always(OSTAG_Country, search->GetCountry());
                a.Always(OSTAG_Company, search->GetCompany());
            }
            a.Number(OSTAG_MatchMax, search->GetMatchMax());
        }
        return BodyRequest(OSOP_GALLookup, OSTAG_Settings, &a);
    }

    const CUserValidation* m_Validation;
    // Declared before m_Writer because members are constructed in declaration order and the writer
    // is given the address of this DTD.
    COnlineServicesDTDImplementor m_DTD;
    CXMLWriter m_Writer;
};

// The attributes whose values MaskedOnlineServicesText hides. A new attribute that holds a secret
// must be added under the name it has in the document, or its value will show in the masked text.
const char* const kSecretAttributes[] = {"EmailPwd", "QXMPwd", "Password", "PasswordOld"};

}  // namespace

DSRESULT WriteOnlineServicesRequest(const CUserValidation* validation, const COnlineServicesRequestMap& requests,
                                    CByteArrayOutputStream* out)
{
    if (out == nullptr)
        return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    return CRequestWriter(validation, out).Write(requests);
}

// Returns a masked copy and leaves the document as it is. A null document or a length of 0 or less
// gives an empty text.
std::string MaskedOnlineServicesText(const unsigned char* document, long length)
{
    std::string text(reinterpret_cast<const char*>(document), document && length > 0 ? length : 0);
    for (const char* name : kSecretAttributes) {
        // The leading space and the equals sign make the match cover a whole name: Password does
        // not match PasswordOld, which is why both are listed.
        const std::string lead = std::string(" ") + name + "=\"";
        for (size_t at = text.find(lead); at != std::string::npos; at = text.find(lead, at)) {
            size_t begin = at + lead.size();
            // The writer escapes quotes in values, so the next one ends it.
            size_t end = text.find('"', begin);
            // A document cut off inside a value has no closing quote, so the rest of the text is
            // masked.
            if (end == std::string::npos)
                end = text.size();
            // The mask has a fixed length, so it does not show how long the value was. With the
            // Password lead found at 5, its 11 characters put begin at 16; a value of abc ends at
            // 19, and three characters become four.
            text.replace(begin, end - begin, "****");
            // Goes on from the mask; starting again at the old position would find the same
            // attribute for ever.
            at = begin;
        }
    }
    return text;
}
