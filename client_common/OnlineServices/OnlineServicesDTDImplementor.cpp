/*
 * Holds the wording of the provisioning documents and translates between it and the numbers used
 * in code. The constructor registers the tag names with the base class and copies the static value
 * lists into one map per value table. After that both lookups only read those maps, one going from
 * number to text and the other from text to number.
 */
#include "OnlineServicesDTDImplementor.h"

#include <strings.h>

#include "StringPtr.h"

namespace {

// Indexed by tag number, so the order must follow OnlineServicesTag exactly. Slot 0 is a filler
// because the tags start at 1.
const char* const kTagNames[] = {
    nullptr, "AccountSetup", "Request", "Response", "Validation", "AccountSettings", "EmailAccount",
    "TermsConditions", "VerifyQXMCredentials", "NULL", "CCDS", "Feature", "Subscription", "Account", "Op",
    "UserName", "PasswordOld", "Key", "EmailAddress", "Server", "Port", "Type", "ServerMsgs", "PostalCode",
    "Timezone", "Lang", "Address1", "Address2", "City", "State", "Country", "Status", "Error", "SyncGAL",
    "EmailPwd", "EmailUser", "ServerList", "NeedsDetails", "CanChangePwd", "Password", "Address",
    "ResponseCode", "SSL", "Terms_Accepted", "Terms", "Provider", "MailboxDisplayName", "TermID",
    "SearchPattern", "MatchMax", "LName", "FName", "Company", "PN", "Email", "Overflow", "ID", "Settings",
    "Match", "Office", "Department", "Mobile", "BN", "BN2", "HN", "HN2", "OutOfOffice", "OutOfOfficeMsg",
    "OutOfOfficeStart", "OutOfOfficeEnd", "features", "Title", "EmptyDeletedItems", "MSISDN", "IMSI",
    "IPAddr", "MNC", "MCC", "IMEI", "DeviceModelNum", "Locale", "Client_Name", "Client_Version",
    "Platform_Version", "QXMUser", "QXMPwd", "EmailKey", "name", "description", "type", "expirationDate",
    "UserDisplayName", "RequestVersion", "status", "create",
};
// Catches a missing or extra name, but not two names in swapped places.
static_assert(sizeof kTagNames / sizeof kTagNames[0] == OSTAG_Last + 1, "one name per tag number");

struct ValueEntry {
    int32_t number;
    const char* text;
};

// The numbers must match OnlineServicesOperation. 17 to 22 have no entry, so their text lookup
// gives null.
const ValueEntry kOperations[] = {
    {1, "Validate"}, {2, "GetEmailAccts"}, {3, "EditEmailAcct"}, {4, "AddEmailAcct"},
    {5, "DeleteEmailAcct"}, {6, "SetPassword"}, {7, "EditAcctSettings"}, {8, "GetTempPwd"},
    {9, "ForgetPwd"}, {10, "CreatePwd"}, {11, "GetAcctSettings"}, {12, "GetTermsConditions"},
    {13, "ChangePwd"}, {14, "ods.provision.verifyQXMCredentials"},
    {15, "ods.provision.ccds.isAddressSupported"}, {16, "GALLookup"},
    {23, "ods.provision.createService"}, {24, "ods.express.getServiceCodes"},
};
const ValueEntry kServerMsgs[] = {{1, "Del"}, {2, "Leave"}};
// 28 equals 4 + 8 + 16, but lookups compare whole numbers: 28 gives "CORPORATE", while 12 gives
// null.
const ValueEntry kAccountTypes[] = {{1, "IMAP"},     {2, "POP3"},   {3, "INTERNET"},  {4, "EXCHANGE"},
                                    {8, "DOMINO"},   {16, "GW"},    {28, "CORPORATE"}};
const ValueEntry kResults[] = {{1, "SUCCESS"}, {2, "FAILED"}, {3, "FAILED_RESOLVE"}, {4, "FAILED_EXIST"}};
const ValueEntry kSyncGAL[] = {{0, "Default"}, {1, "All"}, {2, "No"}};
// "false" maps to 0, the same result as an unknown or absent text, so a reader of the number can't
// tell them apart.
const ValueEntry kBooleans[] = {{1, "true"}, {0, "false"}};

// N is deduced from the array, so a row added to a list is loaded without a count to update.
template <size_t N>
void Fill(CMap<int32_t, CMGString<char>*>& table, const ValueEntry (&entries)[N])
{
    for (const ValueEntry& entry : entries)
        delete table.SetAt(entry.number, new CMGString<char>(entry.text));
}

}  // namespace

COnlineServicesDTDImplementor::COnlineServicesDTDImplementor() : CDTDImplementor("", "", 0, 0)
{
    // Starts at 1 to skip the null name in slot 0.
    for (int32_t number = 1; number <= OSTAG_Last; ++number)
        AddTag(kTagNames[number], number);
    Fill(m_Tables[TABLE_OPERATIONS], kOperations);
    Fill(m_Tables[TABLE_SERVERMSGS], kServerMsgs);
    Fill(m_Tables[TABLE_ACCOUNTTYPES], kAccountTypes);
    Fill(m_Tables[TABLE_RESULTS], kResults);
    Fill(m_Tables[TABLE_SYNCGAL], kSyncGAL);
    Fill(m_Tables[TABLE_BOOLEANS], kBooleans);
}

const CMGString<char>* COnlineServicesDTDImplementor::GetValueText(ValueTable table, int32_t number) const
{
    CMGString<char>* text = nullptr;
    if (table < 0 || table >= TABLE_COUNT || m_Tables[table].Lookup(number, text) != 0)
        return nullptr;
    // The string still belongs to the table, so the caller must not delete it.
    return text;
}

int32_t COnlineServicesDTDImplementor::GetValueNumber(ValueTable table, const CMGString<char>* text) const
{
    if (table < 0 || table >= TABLE_COUNT || text == nullptr || text->IsNull())
        return 0;
    const char* wanted = CMGStringPtr<char>(*text).GetPointer();
    const CMap<int32_t, CMGString<char>*>& values = m_Tables[table];
    // The map is keyed by number, so finding a text takes a linear scan. With TABLE_ACCOUNTTYPES,
    // "pop3" matches "POP3" and returns 2.
    for (uint32_t i = 0; i < values.GetCount(); ++i) {
        int32_t number = 0;
        CMGString<char>* candidate = nullptr;
        values.GetAt(i, number, candidate);
        if (strcasecmp(CMGStringPtr<char>(*candidate).GetPointer(), wanted) == 0)
            return number;
    }
    return 0;
}
