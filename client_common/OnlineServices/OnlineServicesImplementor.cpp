/*
 * Parses the service's XML reply and copies its attributes into the records the caller registered
 * for each operation. ReadOnlineServicesReply stacks the input streams and runs the parser, which
 * calls back into the handler. The start of a Response fixes the current operation and target,
 * which hold until the next Response; finished tags then arrive in Process, and Handle sorts them
 * by tag and operation. Targets are untyped pointers, so KindOf decides which record type a
 * pointer may be cast to. Values are stored as tags are finished, so a reply that fails halfway
 * can leave records partly filled.
 */
#include "OnlineServicesImplementor.h"

#include <errno.h>
#include <stdlib.h>

#include "Base64.h"
#include "BoundedInputStream.h"
#include "BufferedInputStream.h"
#include "EmailAccount.h"
#include "GALSearch.h"
#include "MarkedInputStream.h"
#include "SetupRecords.h"
#include "StringPtr.h"
#include "XMLParser.h"

namespace {

const char kFile[] = "OnlineServices/OnlineServicesImplementor";

// What a map answers for a key it lacks: a required attribute is missing.
constexpr DSRESULT MAP_KEYNOTFOUND = 8;

// Reads the account's feature bits: hexadecimal, an optional 0x first. Any
// other character still shifts the value, as the service's own reader does,
// so the bits of a value with a trailing blank move up one digit.
uint32_t FeatureBits(const CMGString<char>* text)
{
    if (text == nullptr || text->IsNull())
        return 0;
    const char* c = CMGStringPtr<char>(*text).GetPointer();
    // The second character is read only when the first is '0', so an empty string is not read past
    // its terminator.
    if (c[0] == '0' && (c[1] == 'x' || c[1] == 'X'))
        c += 2;
    uint32_t value = 0;
    // Each character makes room for four bits: "0x1A" gives 1 * 16 + 10 = 26, while "1A" with a
    // trailing blank gives 26 * 16 = 416. Beyond eight digits the highest ones are shifted out of
    // the 32 bits.
    for (; *c; ++c) {
        uint32_t digit = 0;
        if (*c >= '0' && *c <= '9')
            digit = static_cast<uint32_t>(*c - '0');
        else if (*c >= 'a' && *c <= 'f')
            digit = static_cast<uint32_t>(*c - 'a' + 10);
        else if (*c >= 'A' && *c <= 'F')
            digit = static_cast<uint32_t>(*c - 'A' + 10);
        value = (value << 4) + digit;
    }
    return value;
}

}  // namespace

COnlineServicesImplementor::COnlineServicesImplementor(CUserValidation* validation,
                                                       const COnlineServicesRequestMap& requests)
    : CStackImplementor(nullptr), m_DTD(new COnlineServicesDTDImplementor()), m_Validation(validation),
      m_Requests(requests), m_Operation(0), m_Target(nullptr), m_NoResponse(true)
{
    // The DTD is in the base's list and also held in m_DTD, which is the pointer that owns it.
    m_DTDs.Add(m_DTD);
}

COnlineServicesImplementor::~COnlineServicesImplementor()
{
    // The base forgets its DTDs without deleting them.
    m_Tags->DeleteAll();
    // The list is emptied before the DTD is deleted, so the base's own destructor finds no pointer
    // to a freed object.
    while (m_DTDs.GetCount() > 0)
        m_DTDs.RemoveAt(m_DTDs.GetCount() - 1);
    delete m_DTD;
}

// Ties each operation to the record type its target must have. The targets travel as void
// pointers, so this table has to agree with what the client methods register: a new operation
// needs its case here, or its kind is TARGET_NONE.
COnlineServicesImplementor::TargetKind COnlineServicesImplementor::KindOf(int32_t operation)
{
    switch (operation) {
    case OSOP_GetEmailAccts:
        return TARGET_ACCOUNTLIST;
    case OSOP_EditEmailAcct:
    case OSOP_AddEmailAcct:
    case OSOP_DeleteEmailAcct:
    case OSOP_IsAddressSupported:
        return TARGET_ACCOUNT;
    case OSOP_SetPassword:
    case OSOP_EditAcctSettings:
    case OSOP_GetTempPwd:
    case OSOP_ForgetPwd:
    case OSOP_CreatePwd:
    case OSOP_GetAcctSettings:
    case OSOP_ChangePwd:
    case OSOP_VerifyCredentials:
    case OSOP_CreateService:
    case OSOP_GetServiceCodes:
        return TARGET_SETTINGS;
    case OSOP_GetTermsConditions:
        return TARGET_TERMS;
    case OSOP_GALLookup:
        return TARGET_SEARCH;
    default:
        return TARGET_NONE;
    }
}

void COnlineServicesImplementor::BeginResponse(CAttributes* attributes)
{
    // One Response is enough to make the document count as a reply, even if its operation is
    // unknown or was not asked for.
    m_NoResponse = false;
    // Both are cleared first, so an unknown operation cannot write into the target of the Response
    // before it.
    m_Operation = 0;
    m_Target = nullptr;
    const CMGString<char>* op = attributes ? attributes->Find("Op") : nullptr;
    m_Operation = m_DTD->GetOperationNumber(op);
    void* target = nullptr;
    // Lookup answers 0 when the operation was in the request. For one that was not, m_Operation
    // keeps its number but m_Target stays null.
    if (m_Operation != 0 && m_Requests.Lookup(m_Operation, target) == 0)
        m_Target = target;
}

DSRESULT COnlineServicesImplementor::StartElement(CDTDImplementor* dtd, int32_t tag, CAttributes* attributes)
{
    // Done when the element opens, not when it ends, because the tags inside it are handled first
    // and need the operation and target.
    if (tag == OSTAG_Response)
        BeginResponse(attributes);
    return CStackImplementor::StartElement(dtd, tag, attributes);
}

DSRESULT COnlineServicesImplementor::EmptyElement(CDTDImplementor* dtd, int32_t tag, CAttributes* attributes)
{
    // An empty Response still answers its operation, with nothing in it.
    if (tag == OSTAG_Response)
        BeginResponse(attributes);
    return CStackImplementor::EmptyElement(dtd, tag, attributes);
}

// Takes ownership of the tag and deletes it once Handle is done, so nothing in Handle may keep the
// tag or a pointer into it. A failure from Handle is returned to the caller.
DSRESULT COnlineServicesImplementor::Process(CStack<CTag*>&, CTag* tag, bool*)
{
    DSRESULT result = tag ? Handle(*tag) : 0;
    delete tag;
    return result;
}

// Null means that the attribute is absent, which callers treat differently from one that is
// present but empty. The string still belongs to the tag.
const CMGString<char>* COnlineServicesImplementor::Text(const CTag& tag, const char* name)
{
    return tag.GetAttributes() ? tag.GetAttributes()->Find(name) : nullptr;
}

// Answers -1 for a missing, empty or out-of-range value, so a literal "-1" looks the same as none.
// Parsing stops at the first character that is no digit: "12x" gives 12 and "x" gives 0.
int COnlineServicesImplementor::Integer(const CTag& tag, const char* name)
{
    const CMGString<char>* text = Text(tag, name);
    if (text == nullptr || text->IsEmpty())
        return -1;
    errno = 0;
    long value = strtol(CMGStringPtr<char>(*text).GetPointer(), nullptr, 10);
    // Where long has 64 bits, "3000000000" parses without an error and is caught by the range
    // test; where it has 32 bits, strtol sets errno. Both give -1.
    if (errno != 0 || value > INT32_MAX || value < INT32_MIN)
        return -1;
    return static_cast<int>(value);
}

int COnlineServicesImplementor::Table(const CTag& tag, const char* name,
                                      COnlineServicesDTDImplementor::ValueTable table) const
{
    // An absent attribute is passed on as null, so the DTD's lookup decides which number stands
    // for it.
    return m_DTD->GetValueNumber(table, Text(tag, name));
}

int COnlineServicesImplementor::Result(const CTag& tag, const char* name) const
{
    return Table(tag, name, COnlineServicesDTDImplementor::TABLE_RESULTS);
}

int COnlineServicesImplementor::Boolean(const CTag& tag, const char* name) const
{
    return Table(tag, name, COnlineServicesDTDImplementor::TABLE_BOOLEANS);
}

DSRESULT COnlineServicesImplementor::Handle(const CTag& tag)
{
    switch (tag.GetTag()) {
    case OSTAG_Validation:
        // Checked before m_Validation, so a Validation tag without a status fails even when there
        // is no record to fill.
        if (Text(tag, "Status") == nullptr)
            return DSREPORT(kFile, __LINE__, MAP_KEYNOTFOUND);
        if (m_Validation)
            m_Validation->SetStatus(Result(tag, "Status"));
        return 0;
    case OSTAG_AccountSettings:
        if (auto* settings = static_cast<CAccountSettings*>(Target(TARGET_SETTINGS)))
            return TakeAccountSettings(tag, *settings);
        return 0;
    case OSTAG_EmailAccount:
        return TakeEmailAccount(tag);
    case OSTAG_TermsConditions:
        return TakeTerms(tag);
    case OSTAG_VerifyQXMCredentials:
        // The credentials checked are the exchange's own user.
        if (m_Target && m_Validation) {
            m_Validation->SetStatus(Result(tag, "Status"));
            m_Validation->SetResponseCode(Integer(tag, "ResponseCode"));
            m_Validation->SetError(Text(tag, "Error"));
        }
        return 0;
    case OSTAG_NULL:
        if (m_Validation)
            m_Validation->SetStatus(5);
        return 0;
    case OSTAG_CCDS:
        // The status, response code and error go to whichever account operation is current. For
        // OSOP_IsAddressSupported this is the place that fills the account, as TakeEmailAccount
        // skips that operation.
        if (auto* account = static_cast<CEmailAccount*>(Target(TARGET_ACCOUNT))) {
            account->SetStatus(Result(tag, "Status"));
            account->SetResponseCode(Integer(tag, "ResponseCode"));
            account->SetError(Text(tag, "Error"));
        }
        return 0;
    case OSTAG_Feature:
        // Feature, Account and Terms tags count only in the answer to OSOP_GetServiceCodes; inside
        // any other Response they are passed over without an error.
        if (m_Operation == OSOP_GetServiceCodes) {
            auto* settings = static_cast<CAccountSettings*>(Target(TARGET_SETTINGS));
            const CMGString<char>* name = Text(tag, "name");
            if (settings && name) {
                // The tag's text comes as a string that this code must delete, unlike the
                // attributes, which are borrowed.
                CMGString<char>* value = tag.GetString();
                settings->SetServiceCode(name, value);
                delete value;
            }
        }
        return 0;
    case OSTAG_Account:
        if (m_Operation == OSOP_GetServiceCodes) {
            if (auto* settings = static_cast<CAccountSettings*>(Target(TARGET_SETTINGS))) {
                settings->SetAccountStatus(Integer(tag, "status"));
                // The create text is stored only if the attribute is there, whereas a missing
                // status is stored as -1.
                if (const CMGString<char>* create = Text(tag, "create"))
                    settings->SetAccountCreateFromText(create);
            }
        }
        return 0;
    case OSTAG_Terms:
        if (m_Operation == OSOP_GetServiceCodes) {
            if (auto* settings = static_cast<CAccountSettings*>(Target(TARGET_SETTINGS))) {
                CMGString<char>* value = tag.GetString();
                settings->SetTerms(value);
                delete value;
            }
        }
        return 0;
    case OSTAG_Settings:
        return TakeSearchStatus(tag);
    case OSTAG_Match:
        TakeMatch(tag);
        return 0;
    // Tags without a case, Response itself among them, are accepted, so extra elements in a reply
    // do not make it fail.
    default:
        return 0;
    }
}

// Stores the status and error for every settings operation, then the attributes that belong to the
// current one. The target is the record the caller passed in, so what is not written here keeps
// its earlier value.
DSRESULT COnlineServicesImplementor::TakeAccountSettings(const CTag& tag, CAccountSettings& s)
{
    if (Text(tag, "Status") == nullptr)
        return DSREPORT(kFile, __LINE__, MAP_KEYNOTFOUND);
    s.SetStatus(Result(tag, "Status"));
    s.SetError(Text(tag, "Error"));
    // Calls the setter only for an attribute that is present, so one left out of the reply does
    // not wipe the field. SetError above differs: it also receives null, which replaces an error
    // from an earlier call.
    auto text = [&](const char* name, void (CAccountSettings::*set)(const CMGString<char>*)) {
        if (const CMGString<char>* value = Text(tag, name))
            (s.*set)(value);
    };
    switch (m_Operation) {
    case OSOP_GetAcctSettings:
        text("PostalCode", &CAccountSettings::SetPostalCode);
        text("Timezone", &CAccountSettings::SetTimezone);
        text("Lang", &CAccountSettings::SetLang);
        text("Address1", &CAccountSettings::SetAddress1);
        text("Address2", &CAccountSettings::SetAddress2);
        text("City", &CAccountSettings::SetCity);
        text("State", &CAccountSettings::SetState);
        text("Country", &CAccountSettings::SetCountry);
        s.SetCanChangePwd(static_cast<uint8_t>(Boolean(tag, "CanChangePwd")));
        break;
    case OSOP_CreateService:
        text("QXMUser", &CAccountSettings::SetQXMUser);
        text("QXMPwd", &CAccountSettings::SetQXMPwd);
        text("EmailKey", &CAccountSettings::SetEmailKey);
        text("Provider", &CAccountSettings::SetProvider);
        text("MailboxDisplayName", &CAccountSettings::SetMailboxDisplayName);
        if (const CMGString<char>* terms = Text(tag, "Terms"))
            s.SetTerms(terms);
        s.SetNeedsDetails(Boolean(tag, "NeedsDetails"));
        text("Server", &CAccountSettings::SetServer);
        text("Port", &CAccountSettings::SetPort);
        // Guarded by hand because Table gives a number even for a missing attribute, and that
        // number would replace the record's type.
        if (Text(tag, "Type"))
            s.SetType(Table(tag, "Type", COnlineServicesDTDImplementor::TABLE_ACCOUNTTYPES));
        text("EmailUser", &CAccountSettings::SetEmailUser);
        s.SetResponseCode(Integer(tag, "ResponseCode"));
        break;
    case OSOP_VerifyCredentials:
        s.SetResponseCode(Integer(tag, "ResponseCode"));
        break;
    // The remaining settings operations, such as OSOP_SetPassword, take nothing beyond the status
    // and error.
    default:
        break;
    }
    return 0;
}

// Serves two shapes of answer: a listing, where each tag becomes a new account, and an operation
// on one account, where the tag updates the caller's record.
DSRESULT COnlineServicesImplementor::TakeEmailAccount(const CTag& tag)
{
    if (Target(TARGET_ACCOUNTLIST))
        return TakeListedAccount(tag);
    auto* account = static_cast<CEmailAccount*>(Target(TARGET_ACCOUNT));
    if (account == nullptr || m_Operation == OSOP_IsAddressSupported)
        return 0;
    auto text = [&](const char* name, void (CEmailAccount::*set)(const CMGString<char>*)) {
        if (const CMGString<char>* value = Text(tag, name))
            (account->*set)(value);
    };
    text("Key", &CEmailAccount::SetKey);
    // Only an add takes over the provider, names and terms from the reply. An edit or delete takes
    // the key and the outcome fields below and leaves those values as the caller set them.
    if (m_Operation == OSOP_AddEmailAcct) {
        text("Provider", &CEmailAccount::SetProvider);
        text("MailboxDisplayName", &CEmailAccount::SetMailboxDisplayName);
        if (const CMGString<char>* terms = Text(tag, "Terms"))
            account->SetTerms(terms);
        text("EmailUser", &CEmailAccount::SetEmailUser);
        text("UserDisplayName", &CEmailAccount::SetUserDisplayName);
    }
    account->SetNeedsDetails(static_cast<uint8_t>(Boolean(tag, "NeedsDetails")));
    if (const CMGString<char>* servers = Text(tag, "ServerList"))
        account->SetServerList(servers);
    account->SetResponseCode(Integer(tag, "ResponseCode"));
    account->SetError(Text(tag, "Error"));
    account->SetStatus(Result(tag, "Status"));
    return 0;
}

DSRESULT COnlineServicesImplementor::TakeListedAccount(const CTag& tag)
{
    auto* list = static_cast<CEmailAccountList*>(Target(TARGET_ACCOUNTLIST));
    // The key is checked before the account is allocated, so this early return has nothing to
    // free. Accounts already added from earlier tags stay in the list.
    if (Text(tag, "Key") == nullptr)
        return DSREPORT(kFile, __LINE__, MAP_KEYNOTFOUND);
    CEmailAccount* account = new CEmailAccount();
    auto text = [&](const char* name, void (CEmailAccount::*set)(const CMGString<char>*)) {
        if (const CMGString<char>* value = Text(tag, name))
            (account->*set)(value);
    };
    text("Key", &CEmailAccount::SetKey);
    account->SetSyncGAL(Table(tag, "SyncGAL", COnlineServicesDTDImplementor::TABLE_SYNCGAL));
    text("EmailAddress", &CEmailAccount::SetEmailAddress);
    text("EmailPwd", &CEmailAccount::SetEmailPwd);
    text("Server", &CEmailAccount::SetServer);
    text("Port", &CEmailAccount::SetPort);
    account->SetType(Table(tag, "Type", COnlineServicesDTDImplementor::TABLE_ACCOUNTTYPES));
    account->SetServerMsgs(Table(tag, "ServerMsgs", COnlineServicesDTDImplementor::TABLE_SERVERMSGS));
    account->SetSSL(static_cast<uint8_t>(Boolean(tag, "SSL")));
    text("EmailUser", &CEmailAccount::SetEmailUser);
    text("Error", &CEmailAccount::SetError);
    const CMGString<char>* message = Text(tag, "OutOfOfficeMsg");
    account->SetOutOfOfficeMsg(message);
    // The presence of the message switches the flag on, even if its text is empty; there is no
    // separate attribute for it here.
    account->SetOutOfOffice(message ? 1 : 0);
    // Without the test a missing time would be stored as -1, the answer Integer gives for an
    // absent attribute.
    if (Text(tag, "OutOfOfficeStart"))
        account->SetOutOfOfficeStart(Integer(tag, "OutOfOfficeStart"));
    if (Text(tag, "OutOfOfficeEnd"))
        account->SetOutOfOfficeEnd(Integer(tag, "OutOfOfficeEnd"));
    // A missing attribute gives 0, so no feature is set.
    account->SetPresentFlags(static_cast<int>(FeatureBits(Text(tag, "features"))));
    // The list receives the pointer itself, and this method does not delete the account.
    list->Add(account);
    return 0;
}

// The terms come as Base64 text inside the element. Empty or undecodable content leaves the
// record's terms as they were, but the status is stored in any case.
DSRESULT COnlineServicesImplementor::TakeTerms(const CTag& tag)
{
    auto* terms = static_cast<CTermsRequest*>(Target(TARGET_TERMS));
    if (terms == nullptr)
        return 0;
    CByteArray* content = tag.GetByteArray();
    if (content && content->GetLength() > 0) {
        CByteArray* decoded = nullptr;
        long length = CBase64::Decode(content, &decoded);
        if (decoded && length > 0) {
            // The length is passed along because decoded data has no terminator of its own: "SGk="
            // decodes to two bytes and gives the text "Hi".
            CMGString<char> text(reinterpret_cast<const char*>(decoded->GetData()), static_cast<int>(length));
            terms->SetTerms(&text);
        }
        delete decoded;
    }
    delete content;
    terms->SetStatus(Result(tag, "Status"));
    return 0;
}

DSRESULT COnlineServicesImplementor::TakeSearchStatus(const CTag& tag)
{
    auto* search = static_cast<CGALSearch*>(Target(TARGET_SEARCH));
    if (search == nullptr)
        return 0;
    int result = Result(tag, "Status");
    // A status that the table numbers 0 is stored as 2, and its original text is kept so that the
    // caller can still see what the service said. For the other numbers the status text is not
    // touched.
    if (result == 0) {
        result = 2;
        search->SetStatusText(Text(tag, "Status"));
    }
    search->SetStatus(result);
    const CMGString<char>* overflow = Text(tag, "Overflow");
    // Any number other than zero counts as overflow: "12" gives 1, while "0", an empty value and a
    // word without leading digits give 0.
    search->SetOverflow(overflow && !overflow->IsEmpty() && strtol(CMGStringPtr<char>(*overflow).GetPointer(), nullptr, 10) != 0 ? 1 : 0);
    return 0;
}

// Adds one match for each tag, in the order of the reply. Attributes that are absent are not set,
// and the search receives the new object without a delete here.
void COnlineServicesImplementor::TakeMatch(const CTag& tag)
{
    auto* search = static_cast<CGALSearch*>(Target(TARGET_SEARCH));
    if (search == nullptr)
        return;
    CGALMatch* match = new CGALMatch();
    auto text = [&](const char* name, void (CGALMatch::*set)(const CMGString<char>*)) {
        if (const CMGString<char>* value = Text(tag, name))
            (match->*set)(value);
    };
    text("LName", &CGALMatch::SetLName);
    text("FName", &CGALMatch::SetFName);
    text("PN", &CGALMatch::SetPN);
    text("Email", &CGALMatch::SetEmail);
    text("ID", &CGALMatch::SetID);
    text("BN", &CGALMatch::SetBN);
    text("BN2", &CGALMatch::SetBN2);
    text("Title", &CGALMatch::SetTitle);
    text("Office", &CGALMatch::SetOffice);
    text("Department", &CGALMatch::SetDepartment);
    text("Mobile", &CGALMatch::SetMobile);
    text("HN", &CGALMatch::SetHN);
    text("HN2", &CGALMatch::SetHN2);
    text("Company", &CGALMatch::SetCompany);
    text("City", &CGALMatch::SetCity);
    text("State", &CGALMatch::SetState);
    text("Country", &CGALMatch::SetCountry);
    search->AddMatch(match);
}

DSRESULT ReadOnlineServicesReply(CUserValidation* validation, const COnlineServicesRequestMap& requests,
                                 CInputStream* in)
{
    if (in == nullptr)
        return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    COnlineServicesImplementor handler(validation, requests);
    // The bound sits directly on the input, so it counts the bytes taken from the connection,
    // including what the buffer above it reads ahead. Each stream borrows the one below, so they
    // must be declared in this order and are destroyed in reverse.
    CBoundedInputStream bounded(in, kMaxOnlineServicesReply);
    CBufferedInputStream buffered(2048, &bounded);
    CMarkedInputStream marked(&buffered);
    DSRESULT result = CXMLParser(&marked, &handler).ParseAll();
    // Tested before the parse result, because a document cut off at the bound may fail to parse as
    // well and the overflow is the real cause. ReadResponse relies on STREAM_ERROR to close the
    // direct road.
    if (bounded.Overflowed())
        return STREAM_ERROR;
    // A document can parse without an error and still hold no Response; that counts as a failure,
    // since no operation was answered.
    if (result == 0 && !handler.SawResponse())
        return DSREPORT(kFile, __LINE__, ONDEVICESETUP_NORESPONSE);
    return result;
}
