// Provisioning documents: requests as the simulator's reader sees them,
// replies from the simulator's writer taken into the records, and replies
// that are malformed, cut short or too long.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ByteArrayInputStream.h"
#include "DocumentPeer.h"
#include "EmailAccount.h"
#include "GALSearch.h"
#include "OnlineServicesDocument.h"
#include "SetupRecords.h"
#include "StringPtr.h"

namespace {

// A null pointer and a string whose IsNull holds both come back as "<null>", so a check on a field
// that was not set fails with readable text instead of dereferencing null. Tests also compare
// against "<null>" directly to prove that a field was left alone.
std::string Str(const CMGString<char>* text)
{
    if (text == nullptr || text->IsNull())
        return "<null>";
    // The temporary CMGStringPtr lives only to the end of this statement, so the characters must
    // be copied into the returned std::string here. Keeping the raw pointer would leave it
    // dangling.
    return CMGStringPtr<char>(*text).GetPointer();
}

// Length comes from size() and not from a terminator, so the cut and padded documents of the later
// tests go in at exactly their own length.
CByteArray ArrayOf(const std::string& text)
{
    // The constructor takes a non-const pointer, hence the const_cast on the text.
    return CByteArray(reinterpret_cast<unsigned char*>(const_cast<char*>(text.data())),
                      static_cast<long>(text.size()), true);
}

// The request map of one document and the text written for it.
struct Written {
    DSRESULT result;
    std::string text;
};

// The result is returned together with the text, so a test can check a failure code without a
// second call. With the default null validation the writer gets no validation record, which
// matters only to tests of operations that read one.
Written Write(const COnlineServicesRequestMap& requests, const CUserValidation* validation = nullptr)
{
    CByteArrayOutputStream out;
    DSRESULT result = WriteOnlineServicesRequest(validation, requests, &out);
    CByteArray* bytes = out.ToByteArray();
    // The array is copied by its length, as nothing here promises a terminating zero.
    std::string text(reinterpret_cast<const char*>(bytes->GetData()), bytes->GetLength());
    // ToByteArray hands its array to the caller, so it is freed here, after the copy above.
    delete bytes;
    return {result, text};
}

// Returns the reader's code; whatever was read lands in the records that the map points to and in
// the validation record, if one is given.
DSRESULT Read(const std::string& document, const COnlineServicesRequestMap& requests,
              CUserValidation* validation = nullptr)
{
    CByteArray array = ArrayOf(document);
    // The stream is built on the address of the local array, so the array has to be declared first
    // and outlive it.
    CByteArrayInputStream in(&array);
    return ReadOnlineServicesReply(validation, requests, &in);
}

// A map of one operation.
struct OneRequest {
    // Targets are stored as untyped pointers, so the caller must pair an operation with the record
    // type that the reader or writer expects for it. The compiler cannot catch a wrong pairing.
    // The target stays the caller's and may be null.
    OneRequest(int32_t operation, void* target) { map.SetAt(operation, target); }
    ~OneRequest()
    {
        // Entries are taken from the front until the map is empty, and the loop ends because the
        // count drops with each removal. The removed pointers are not deleted: they point to
        // records that the tests own, many of them on the stack.
        while (map.GetCount() > 0) {
            int32_t key = 0;
            void* value = nullptr;
            map.RemoveAt(0, key, value);
        }
    }
    // Public, so that tests can add further operations. The initializer here runs before the
    // constructor's body, which already stores into the map.
    COnlineServicesRequestMap map{10};
};

// ---- Writing ----

TEST(OnlineServicesWriterTest, OperationsGoInAscendingNumberWhateverTheOrderGiven)
{
    CAccountSettings settings;
    CEmailAccountList list;
    OneRequest requests(OSOP_GetAcctSettings, &settings);
    // Added second, yet expected first in the text below, so neither insertion order nor luck can
    // satisfy the check.
    requests.map.SetAt(OSOP_GetEmailAccts, &list);
    Written w = Write(requests.map);
    ASSERT_EQ(w.result, 0);
    EXPECT_EQ(w.text, "<AccountSetup><Request Op=\"GetEmailAccts\"/><Request Op=\"GetAcctSettings\"/></AccountSetup>");
    // The simulator's reader gives one string per request, with tabs between its parts, and marks
    // a request without a body as "<empty>".
    EXPECT_EQ(ReadRequestWithPeer(w.text),
              (std::vector<std::string>{"GetEmailAccts\t<empty>", "GetAcctSettings\t<empty>"}));
}

// The caller owns the result. Values differ from field to field, so an attribute filled from the
// wrong field shows up in the expected lines.
CAccountSettings* FilledSettings()
{
    auto* s = new CAccountSettings();
    s->SetEmailAddress("me@example.com");
    s->SetEmailPwd("mailpw");
    s->SetQXMUser("svcuser");
    s->SetQXMPwd("svcpw");
    s->SetPassword("newpw");
    s->SetTimezone("+2");
    s->SetCity("Oulu");
    s->SetMCC("244");
    s->SetMNC("91");
    s->SetIMEI("35");
    s->SetLocale("fi_FI");
    s->SetClient_Name("cl");
    // Comes out as Type=CORPORATE in the createService line, while the SSL value 0 below becomes
    // "false".
    s->SetType(60);
    s->SetServer("mail.example.com");
    s->SetSSL(0);
    // An empty port and an empty mail user are left out of the createService line altogether,
    // unlike the "always" attributes that other operations send as empty.
    s->SetPort("");
    s->SetEmailUser("");
    return s;
}

// The caller owns the result. The mail password and the out-of-office message are left unset on
// purpose: the edit and add lines must still carry EmailPwd= and OutOfOfficeMsg= with nothing
// after them.
CEmailAccount* FilledAccount(int type, bool withKey)
{
    auto* a = new CEmailAccount();
    // An account about to be added has no key yet, and the AddNew line accordingly has no Key
    // attribute.
    if (withKey)
        a->SetKey("k1");
    a->SetEmailUser("me");
    a->SetEmailAddress("me@example.com");
    a->SetServer("imap.example.com");
    a->SetPort("993");
    a->SetType(type);
    // Sent as SyncGAL=All for the Exchange account only; the IMAP account has the same value set,
    // but its line has no SyncGAL.
    a->SetSyncGAL(1);
    // Written as the word Del, not as the number.
    a->SetServerMsgs(1);
    a->SetPresentFlags(CEmailAccount::PRESENT_OUTOFOFFICE | CEmailAccount::PRESENT_OUTOFOFFICEDATES |
                       CEmailAccount::PRESENT_EMPTYDELETEDITEMS);
    a->SetOutOfOffice(1);
    a->SetOutOfOfficeStart(100);
    a->SetOutOfOfficeEnd(200);
    a->SetEmptyDeletedItems(1);
    return a;
}

struct WriterCase {
    // Becomes the last part of the test's name through the lambda at the end of the list, so it
    // must be unique and hold only letters, digits and underscores.
    const char* name;
    int32_t operation;
    std::string line;  // as the simulator's reader renders it
};

class OnlineServicesWriterCaseTest : public testing::TestWithParam<WriterCase> {};

// Each operation's body and attributes, "always" ones even when empty, in
// ascending tag number.
TEST_P(OnlineServicesWriterCaseTest, ThePeerReadsTheBody)
{
    const WriterCase& c = GetParam();
    std::unique_ptr<CAccountSettings> settings(FilledSettings());
    std::unique_ptr<CEmailAccount> exchange(FilledAccount(ACCOUNTTYPE_EXCHANGE, true));
    std::unique_ptr<CEmailAccount> fresh(FilledAccount(ACCOUNTTYPE_IMAP, false));
    CTermsRequest terms;
    terms.SetLang("FI");
    terms.SetTermID("t7");
    CGALSearch byFields;
    byFields.SetLName("Doe");
    byFields.SetMatchMax(25);
    CUserValidation validation;
    validation.SetUserName("vu");
    // The settings serve as the target unless one of the tests below picks another record. A new
    // case whose operation works on a different type needs its own branch, because the map would
    // pass the wrong pointer on unnoticed.
    void* target = settings.get();
    // Editing and deleting act on an account that already exists, so they get the one with a key.
    if (c.operation == OSOP_EditEmailAcct || c.operation == OSOP_DeleteEmailAcct)
        target = exchange.get();
    if (c.operation == OSOP_AddEmailAcct || c.operation == OSOP_IsAddressSupported)
        target = fresh.get();
    if (c.operation == OSOP_GetTermsConditions)
        target = &terms;
    if (c.operation == OSOP_GALLookup)
        target = &byFields;
    OneRequest requests(c.operation, target);
    // The validation record goes along in every case, but its name "vu" appears only in the Verify
    // line, which takes nothing from the settings.
    Written w = Write(requests.map, &validation);
    ASSERT_EQ(w.result, 0);
    std::vector<std::string> lines = ReadRequestWithPeer(w.text);
    // Guards the index below, and prints the raw text when the request was lost or split.
    ASSERT_EQ(lines.size(), 1u) << w.text;
    EXPECT_EQ(lines[0], c.line);
}

INSTANTIATE_TEST_SUITE_P(
    Operations, OnlineServicesWriterCaseTest,
    testing::Values(
        WriterCase{"EditExchange", 3,
                   "EditEmailAcct\tEmailAccount\tKey=k1\tEmailAddress=me@example.com\tServer=imap.example.com\t"
                   "Port=993\tType=EXCHANGE\tServerMsgs=Del\tSyncGAL=All\tEmailPwd=\tEmailUser=me\tSSL=true\t"
                   "OutOfOffice=true\tOutOfOfficeMsg=\tOutOfOfficeStart=100\tOutOfOfficeEnd=200\t"
                   "EmptyDeletedItems=1"},
        WriterCase{"AddNew", 4,
                   "AddEmailAcct\tEmailAccount\tEmailAddress=me@example.com\tServer=imap.example.com\tPort=993\t"
                   "Type=IMAP\tServerMsgs=Del\tEmailPwd=\tEmailUser=me\tSSL=true\tTerms_Accepted=false\t"
                   "OutOfOffice=true\tOutOfOfficeMsg=\tOutOfOfficeStart=100\tOutOfOfficeEnd=200\t"
                   "EmptyDeletedItems=1"},
        WriterCase{"Delete", 5,
                   "DeleteEmailAcct\tEmailAccount\tKey=k1\tEmailAddress=me@example.com\tServer=imap.example.com\t"
                   "Port=993\tType=EXCHANGE\tServerMsgs=Del\tSyncGAL=All\tEmailUser=me\tSSL=true\t"
                   "OutOfOffice=true\tOutOfOfficeMsg=\tOutOfOfficeStart=100\tOutOfOfficeEnd=200\t"
                   "EmptyDeletedItems=1"},
        WriterCase{"SetPassword", 6, "SetPassword\tAccountSettings\tPasswordOld=svcpw\tTimezone=+2\tCity=Oulu\tPassword=newpw"},
        WriterCase{"TempPassword", 8, "GetTempPwd\tAccountSettings\tUserName=svcuser"},
        WriterCase{"ChangePassword", 13,
                   "ChangePwd\tAccountSettings\tUserName=svcuser\tPasswordOld=svcpw\tPassword=newpw"},
        WriterCase{"Terms", 12, "GetTermsConditions\tTermsConditions\tLang=FI\tTermID=t7"},
        WriterCase{"Verify", 14, "ods.provision.verifyQXMCredentials\tVerifyQXMCredentials\tUserName=vu\tPassword="},
        WriterCase{"Address", 15, "ods.provision.ccds.isAddressSupported\tCCDS\tAddress=me@example.com"},
        WriterCase{"LookupByFields", 16,
                   "GALLookup\tSettings\tCity=\tState=\tCountry=\tMatchMax=25\tLName=Doe\tFName=\tCompany=\tPN=\t"
                   "Email="},
        WriterCase{"CreateService", 23,
                   "ods.provision.createService\tAccountSettings\tEmailAddress=me@example.com\t"
                   "Server=mail.example.com\tType=CORPORATE\tTimezone=+2\tEmailPwd=mailpw\tSSL=false\t"
                   "Terms_Accepted=false\tMNC=91\tMCC=244\tLocale=fi_FI\tQXMUser=svcuser\tQXMPwd=svcpw"},
        WriterCase{"ServiceCodes", 24,
                   "ods.express.getServiceCodes\tAccountSettings\tUserName=me@example.com\tMNC=91\tMCC=244\t"
                   "IMEI=35\tLocale=fi_FI\tClient_Name=cl\tRequestVersion=2"}),
    [](const testing::TestParamInfo<WriterCase>& info) { return std::string(info.param.name); });

// The three ways to search exclude each other. With both a last name and a pattern set only the
// pattern is sent, and MatchMax goes out even when it is 0.
TEST(OnlineServicesWriterTest, LookupFieldsGiveWayToAnIdOrAPattern)
{
    CGALSearch search;
    search.SetLName("Doe");
    search.SetSearchPattern("Do*");
    OneRequest requests(OSOP_GALLookup, &search);
    EXPECT_EQ(ReadRequestWithPeer(Write(requests.map).text),
              (std::vector<std::string>{"GALLookup\tSettings\tSearchPattern=Do*\tMatchMax=0"}));
    // The pattern and the last name are still set in the same record, so this shows that the id
    // outranks both.
    search.SetID("42");
    EXPECT_EQ(ReadRequestWithPeer(Write(requests.map).text),
              (std::vector<std::string>{"GALLookup\tSettings\tMatchMax=0\tID=42"}));
}

// A null account is not an error. The request is written with separate start and end tags, where
// an operation that has no body by design gets the short form ending in "/>".
TEST(OnlineServicesWriterTest, AccountRequestWithoutAnAccountHasNoBody)
{
    OneRequest requests(OSOP_EditEmailAcct, nullptr);
    Written w = Write(requests.map);
    ASSERT_EQ(w.result, 0);
    EXPECT_EQ(w.text, "<AccountSetup><Request Op=\"EditEmailAcct\"></Request></AccountSetup>");
}

// Write passes no validation record here, so there is no user name to send and the call has to
// fail with a code instead of following the null pointer.
TEST(OnlineServicesWriterTest, VerificationNeedsTheValidationRecord)
{
    OneRequest requests(OSOP_VerifyCredentials, nullptr);
    EXPECT_EQ(Write(requests.map).result, SYSTEM_NULLPOINTER);
}

// The root element is written even when no request remains inside it.
TEST(OnlineServicesWriterTest, OperationsWithoutARequestFormAreSkipped)
{
    OneRequest requests(OSOP_Validate, nullptr);
    requests.map.SetAt(17, nullptr);
    EXPECT_EQ(Write(requests.map).text, "<AccountSetup></AccountSetup>");
}

TEST(OnlineServicesWriterTest, ValuesAreEscapedAndPasswordsMaskedInTheDump)
{
    std::unique_ptr<CAccountSettings> settings(FilledSettings());
    // Holds a quote, a less-than sign and an ampersand, each of which would break the attribute or
    // the document if written raw. The simulator's reader must give the same characters back.
    settings->SetQXMPwd("a\"b<c&");
    OneRequest requests(OSOP_ChangePwd, settings.get());
    Written w = Write(requests.map);
    EXPECT_EQ(ReadRequestWithPeer(w.text),
              (std::vector<std::string>{"ChangePwd\tAccountSettings\tUserName=svcuser\tPasswordOld=a\"b<c&\t"
                                        "Password=newpw"}));
    std::string dump = MaskedOnlineServicesText(reinterpret_cast<const unsigned char*>(w.text.data()),
                                                static_cast<long>(w.text.size()));
    EXPECT_EQ(dump.find("newpw"), std::string::npos) << dump;
    // The dump is made from the written text, where the quote is already an entity. Searching for
    // the plain password would succeed even if nothing were masked.
    EXPECT_EQ(dump.find("a&quot;b"), std::string::npos) << dump;
    EXPECT_NE(dump.find("UserName=\"svcuser\""), std::string::npos) << dump;
    // The mask has four stars although "newpw" has five letters, so it does not give the length
    // away. PasswordOld cannot satisfy this search, because there the quote does not follow the
    // word Password.
    EXPECT_NE(dump.find("Password=\"****\""), std::string::npos) << dump;
}

// ---- Reading ----

TEST(OnlineServicesReaderTest, ServiceCodesFillTheSettings)
{
    CAccountSettings settings;
    OneRequest requests(OSOP_GetServiceCodes, &settings);
    ASSERT_EQ(Read(ReplyFixture("replies", "op24_service_codes"), requests.map), 0);
    EXPECT_EQ(settings.GetStatus(), 1);
    EXPECT_EQ(Str(settings.GetServiceCode("EMAIL")), "on");
    EXPECT_EQ(Str(settings.GetServiceCode("SYNC")), "7");
    EXPECT_EQ(settings.GetAccountStatus(), 550);
    EXPECT_EQ(settings.GetAccountCreate(), 0);
    // Terms ids are told apart by identity: a repeated id is a second entry.
    EXPECT_EQ(settings.GetTerms().GetCount(), 3u);
}

TEST(OnlineServicesReaderTest, CreateServiceFillsTheSettings)
{
    CAccountSettings settings;
    OneRequest requests(OSOP_CreateService, &settings);
    ASSERT_EQ(Read(ReplyFixture("replies", "op23_create_service"), requests.map), 0);
    EXPECT_EQ(settings.GetStatus(), 1);
    EXPECT_EQ(Str(settings.GetQXMUser()), "qu");
    EXPECT_EQ(Str(settings.GetQXMPwd()), "qp");
    EXPECT_EQ(Str(settings.GetEmailKey()), "ek");
    EXPECT_EQ(Str(settings.GetProvider()), "Example");
    EXPECT_EQ(Str(settings.GetMailboxDisplayName()), "Box");
    EXPECT_EQ(settings.GetTerms().GetCount(), 2u);
    EXPECT_EQ(settings.GetNeedsDetails(), 1);
    EXPECT_EQ(Str(settings.GetServer()), "mail.example.com");
    EXPECT_EQ(Str(settings.GetPort()), "995");
    EXPECT_EQ(settings.GetType(), ACCOUNTTYPE_POP3);
    EXPECT_EQ(Str(settings.GetEmailUser()), "eu");
    EXPECT_EQ(settings.GetResponseCode(), 210);
}

TEST(OnlineServicesReaderTest, ThreeAccountsGiveThreeRecords)
{
    CEmailAccountList list;
    // The target for this operation is a list, not a single account: the reader creates the
    // records and the test only borrows pointers to them.
    OneRequest requests(OSOP_GetEmailAccts, &list);
    ASSERT_EQ(Read(ReplyFixture("replies", "op02_accounts"), requests.map), 0);
    ASSERT_EQ(list.GetCount(), 3u);
    CEmailAccount* a = nullptr;
    list.GetAt(0, a);
    EXPECT_EQ(Str(a->GetKey()), "k1");
    EXPECT_EQ(Str(a->GetEmailPwd()), "pw1");
    EXPECT_EQ(a->GetType(), ACCOUNTTYPE_IMAP);  // "imap": the table ignores case
    EXPECT_EQ(a->GetServerMsgs(), 1);
    EXPECT_EQ(a->GetSSL(), 1);
    EXPECT_EQ(a->GetSyncGAL(), 1);
    // Flags are read as hexadecimal digits, four bits each. A blank counts as a digit of zero, so
    // 3 followed by a blank gives 0x30 in the second account.
    EXPECT_EQ(a->GetPresentFlags(), 0x21);
    EXPECT_EQ(a->GetOutOfOffice(), 1);
    EXPECT_EQ(Str(a->GetOutOfOfficeMsg()), "away");
    EXPECT_EQ(a->GetOutOfOfficeStart(), 100);
    EXPECT_EQ(a->GetOutOfOfficeEnd(), 200);
    list.GetAt(1, a);
    EXPECT_EQ(a->GetType(), ACCOUNTTYPE_CORPORATE);
    EXPECT_EQ(a->GetServerMsgs(), 2);
    EXPECT_EQ(a->GetSSL(), 0);
    EXPECT_EQ(a->GetOutOfOffice(), 0);
    // The trailing blank shifts the value once more.
    EXPECT_EQ(a->GetPresentFlags(), 0x30);
    EXPECT_EQ(Str(a->GetError()), "stale");
    list.GetAt(2, a);
    // Eight digits fill all 32 bits without overflowing.
    EXPECT_EQ(static_cast<uint32_t>(a->GetPresentFlags()), 0xFFFFFFFFu);
}

// Each Response in the document is matched to its own target by its Op, so one call fills two
// records of different types.
TEST(OnlineServicesReaderTest, OneReplyFillsAccountsAndSettings)
{
    CEmailAccountList list;
    CAccountSettings settings;
    OneRequest requests(OSOP_GetAcctSettings, &settings);
    requests.map.SetAt(OSOP_GetEmailAccts, &list);
    ASSERT_EQ(Read(ReplyFixture("replies", "op02_op11_accounts_settings"), requests.map), 0);
    EXPECT_EQ(list.GetCount(), 1u);
    EXPECT_EQ(settings.GetStatus(), 1);
    EXPECT_EQ(Str(settings.GetCity()), "Helsinki");
    EXPECT_EQ(settings.GetCanChangePwd(), 1);
}

TEST(OnlineServicesReaderTest, AccountRepliesFillTheAccount)
{
    CEmailAccount edited, added, deleted;
    OneRequest edit(OSOP_EditEmailAcct, &edited);
    ASSERT_EQ(Read(ReplyFixture("replies", "op03_edit"), edit.map), 0);
    EXPECT_EQ(Str(edited.GetKey()), "k9");
    EXPECT_EQ(edited.GetStatus(), 1);
    EXPECT_EQ(edited.GetNeedsDetails(), 1);
    EXPECT_EQ(edited.GetServerCount(), 2u);
    EXPECT_EQ(edited.GetResponseCode(), 210);
    OneRequest add(OSOP_AddEmailAcct, &added);
    ASSERT_EQ(Read(ReplyFixture("replies", "op04_add"), add.map), 0);
    EXPECT_EQ(Str(added.GetKey()), "k10");
    EXPECT_EQ(Str(added.GetProvider()), "Example");
    EXPECT_EQ(Str(added.GetUserDisplayName()), "User");
    EXPECT_EQ(added.GetTerms().GetCount(), 2u);
    // The server turned the request down, yet Read returned 0: its code tells only whether the
    // document could be read. Callers must look at the record's status as well.
    EXPECT_EQ(added.GetStatus(), 4);
    EXPECT_EQ(Str(added.GetError()), "exists");
    OneRequest remove(OSOP_DeleteEmailAcct, &deleted);
    ASSERT_EQ(Read(ReplyFixture("replies", "op05_delete"), remove.map), 0);
    EXPECT_EQ(deleted.GetStatus(), 1);
    EXPECT_EQ(deleted.GetResponseCode(), -1);
}

struct StatusCase {
    const char* fixture;
    int32_t operation;
    int status;
};

class OnlineServicesStatusTest : public testing::TestWithParam<StatusCase> {};

TEST_P(OnlineServicesStatusTest, SettingsRepliesGiveTheirStatus)
{
    CAccountSettings settings;
    // Set before reading and checked afterwards: an attribute that the reply does not carry must
    // leave its field as it was, not clear it.
    settings.SetCity("kept");
    OneRequest requests(GetParam().operation, &settings);
    ASSERT_EQ(Read(ReplyFixture("replies", GetParam().fixture), requests.map), 0);
    EXPECT_EQ(settings.GetStatus(), GetParam().status);
    EXPECT_EQ(Str(settings.GetCity()), "kept");
}

// The operation given here has to be the one named inside the fixture, since a reply to an
// operation missing from the map would leave the status untouched.
INSTANTIATE_TEST_SUITE_P(Operations, OnlineServicesStatusTest,
                         testing::Values(StatusCase{"op06_set_password", 6, 1}, StatusCase{"op07_edit_settings", 7, 2},
                                         StatusCase{"op08_temp_password", 8, 1},
                                         StatusCase{"op09_forget_password", 9, 3},
                                         StatusCase{"op10_create_password", 10, 1},
                                         StatusCase{"op13_change_password", 13, 1}));

TEST(OnlineServicesReaderTest, SettingsReplyFillsTheAddress)
{
    CAccountSettings settings;
    OneRequest requests(OSOP_GetAcctSettings, &settings);
    ASSERT_EQ(Read(ReplyFixture("replies", "op11_settings"), requests.map), 0);
    // Kept as text, so the leading zeros survive.
    EXPECT_EQ(Str(settings.GetPostalCode()), "00100");
    EXPECT_EQ(Str(settings.GetTimezone()), "+2");
    EXPECT_EQ(Str(settings.GetAddress1()), "Street 1");
    EXPECT_EQ(Str(settings.GetCountry()), "FI");
    EXPECT_EQ(settings.GetCanChangePwd(), 1);
}

TEST(OnlineServicesReaderTest, TermsTextIsDecoded)
{
    CTermsRequest terms;
    OneRequest requests(OSOP_GetTermsConditions, &terms);
    ASSERT_EQ(Read(ReplyFixture("replies", "op12_terms"), requests.map), 0);
    EXPECT_EQ(Str(terms.GetTerms()), "Use it kindly.");
    EXPECT_EQ(terms.GetStatus(), 1);
}

// One reply fills two records. Their response codes differ, 212 and 550, so values stored in the
// wrong record would be noticed.
TEST(OnlineServicesReaderTest, VerificationFillsTheSettingsAndTheValidation)
{
    CAccountSettings settings;
    CUserValidation validation;
    OneRequest requests(OSOP_VerifyCredentials, &settings);
    ASSERT_EQ(Read(ReplyFixture("replies", "op14_verify"), requests.map, &validation), 0);
    EXPECT_EQ(settings.GetResponseCode(), 212);
    EXPECT_EQ(validation.GetStatus(), 2);
    EXPECT_EQ(validation.GetResponseCode(), 550);
    EXPECT_EQ(Str(validation.GetError()), "no such user");
}

TEST(OnlineServicesReaderTest, AddressCheckFillsTheAccount)
{
    CEmailAccount account;
    OneRequest requests(OSOP_IsAddressSupported, &account);
    ASSERT_EQ(Read(ReplyFixture("replies", "op15_address"), requests.map), 0);
    EXPECT_EQ(account.GetStatus(), 3);
    EXPECT_EQ(account.GetResponseCode(), 404);
    EXPECT_EQ(Str(account.GetError()), "unknown domain");
}

TEST(OnlineServicesReaderTest, LookupFillsTheMatches)
{
    CGALSearch search;
    OneRequest requests(OSOP_GALLookup, &search);
    ASSERT_EQ(Read(ReplyFixture("replies", "op16_lookup"), requests.map), 0);
    EXPECT_EQ(search.GetStatus(), 1);
    EXPECT_EQ(search.GetOverflow(), 1);
    // Must hold before the two matches below are dereferenced.
    ASSERT_EQ(search.GetMatchCount(), 2u);
    EXPECT_EQ(Str(search.GetMatchAt(0)->GetEmail()), "jane@example.com");
    EXPECT_EQ(Str(search.GetMatchAt(1)->GetMobile()), "+358401");
    // A status outside the results table is kept as text.
    CGALSearch odd;
    OneRequest again(OSOP_GALLookup, &odd);
    ASSERT_EQ(Read("<AccountSetup><Response Op=\"GALLookup\"><Settings Status=\"BUSY\"/></Response></AccountSetup>",
                   again.map),
              0);
    EXPECT_EQ(odd.GetStatus(), 2);
    EXPECT_EQ(Str(odd.GetStatusText()), "BUSY");
}

TEST(OnlineServicesReaderTest, ValidationTakesItsStatusInAnyCase)
{
    CUserValidation validation;
    // The validation record travels beside the map, so it is filled even when no operation was
    // requested.
    COnlineServicesRequestMap none(10);
    ASSERT_EQ(Read(ReplyFixture("replies", "validation"), none, &validation), 0);
    EXPECT_EQ(validation.GetStatus(), 1);
    // Read into the same record, so the second status has to replace the first: 1 becomes 5.
    ASSERT_EQ(Read(ReplyFixture("replies", "validation_null"), none, &validation), 0);
    EXPECT_EQ(validation.GetStatus(), 5);
}

// An operation the reader does not know is no error; the settings keep their initial status 0 and
// null city.
TEST(OnlineServicesReaderTest, AnUnknownOperationIsIgnored)
{
    CAccountSettings settings;
    OneRequest requests(OSOP_GetAcctSettings, &settings);
    ASSERT_EQ(Read(ReplyFixture("replies", "unknown_op"), requests.map), 0);
    EXPECT_EQ(settings.GetStatus(), 0);
    EXPECT_EQ(Str(settings.GetCity()), "<null>");
}

// All three elements are valid in other replies. The target here is a list behind an untyped
// pointer, so handling AccountSettings by its element name alone would write settings fields into
// a list object.
TEST(OnlineServicesReaderTest, AnElementUnderTheWrongOperationChangesNothing)
{
    CEmailAccountList list;
    OneRequest requests(OSOP_GetEmailAccts, &list);
    EXPECT_EQ(Read("<AccountSetup><Response Op=\"GetEmailAccts\"><AccountSettings Status=\"SUCCESS\"/>"
                   "<TermsConditions Status=\"SUCCESS\">QUJD</TermsConditions><Match LName=\"x\"/>"
                   "</Response></AccountSetup>",
                   requests.map),
              0);
    EXPECT_EQ(list.GetCount(), 0u);
}

TEST(OnlineServicesReaderTest, AReplyWithoutResponseGivesItsCode)
{
    COnlineServicesRequestMap none(10);
    EXPECT_EQ(Read(ReplyFixture("replies", "empty"), none), ONDEVICESETUP_NORESPONSE);
    // Pins the number itself, so renumbering the constant fails here even though the check above
    // would still pass.
    EXPECT_EQ(ONDEVICESETUP_NORESPONSE, 0x1B0A);
}

struct CreateCase {
    const char* attribute;  // null: none
    int flag;
};

class OnlineServicesCreateTest : public testing::TestWithParam<CreateCase> {};

// Only a leading n or N clears the flag. "no" and "N" give 0, "yes" gives 1, and an empty value
// gives 1 as well, because it does not start with an n. Without the attribute the flag is not
// written.
TEST_P(OnlineServicesCreateTest, CreateFlagFollowsTheFirstCharacter)
{
    CAccountSettings settings;
    OneRequest requests(OSOP_GetServiceCodes, &settings);
    // Null and empty are separate cases: null drops the attribute altogether, and has to be tested
    // first because a std::string cannot be built from a null pointer.
    std::string account = GetParam().attribute
                              ? std::string("<Account create=\"") + GetParam().attribute + "\"/>"
                              : std::string("<Account/>");
    // Neither 0 nor 1, so an untouched flag can be told from one that was set either way.
    settings.SetAccountCreate(7);
    ASSERT_EQ(Read("<AccountSetup><Response Op=\"ods.express.getServiceCodes\">" + account +
                       "</Response></AccountSetup>",
                   requests.map),
              0);
    EXPECT_EQ(settings.GetAccountCreate(), GetParam().flag);
}

INSTANTIATE_TEST_SUITE_P(Values, OnlineServicesCreateTest,
                         testing::Values(CreateCase{"no", 0}, CreateCase{"N", 0}, CreateCase{"yes", 1},
                                         CreateCase{"", 1}, CreateCase{nullptr, 7}));

// ---- Bad input ----

struct BadCase {
    const char* name;
    const char* document;
    DSRESULT result;
};

class OnlineServicesBadReplyTest : public testing::TestWithParam<BadCase> {};

// Both operations and the validation record have a target, so a failure comes from the document
// and not from a record that is absent.
TEST_P(OnlineServicesBadReplyTest, GivesItsCode)
{
    CAccountSettings settings;
    CEmailAccountList list;
    CUserValidation validation;
    OneRequest requests(OSOP_GetAcctSettings, &settings);
    requests.map.SetAt(OSOP_GetEmailAccts, &list);
    EXPECT_EQ(Read(GetParam().document, requests.map, &validation), GetParam().result);
}

// The first three documents each lack a required attribute, Status for settings and validation,
// Key for a listed account, and share the code 8. In the mismatched case AccountSetup is closed
// while Response is still open. An unknown element fails the read, whereas an unknown operation is
// merely ignored.
INSTANTIATE_TEST_SUITE_P(
    Documents, OnlineServicesBadReplyTest,
    testing::Values(
        BadCase{"SettingsWithoutStatus",
                "<AccountSetup><Response Op=\"GetAcctSettings\"><AccountSettings City=\"x\"/></Response></AccountSetup>",
                8},
        BadCase{"ValidationWithoutStatus", "<AccountSetup><Response Op=\"Validate\"><Validation/></Response></AccountSetup>",
                8},
        BadCase{"AccountWithoutKey",
                "<AccountSetup><Response Op=\"GetEmailAccts\"><EmailAccount EmailAddress=\"a@b\"/></Response>"
                "</AccountSetup>",
                8},
        BadCase{"MismatchedEndTag", "<AccountSetup><Response Op=\"GetEmailAccts\"></AccountSetup></Response>",
                XML_TAGBLOCKFORMAT},
        BadCase{"UnknownElement", "<AccountSetup><Bogus/></AccountSetup>", XML_BADCODEPAGE}),
    [](const testing::TestParamInfo<BadCase>& info) { return std::string(info.param.name); });

// Holds the fixtures that read with code 0 when whole; "empty" is not among them, as it gives an
// error even uncut. The list is kept by hand, so a new fixture is cut only once it is added here.
const char* const kFixtures[] = {
    "op02_accounts", "op02_op11_accounts_settings", "op03_edit", "op04_add", "op05_delete", "op06_set_password",
    "op07_edit_settings", "op08_temp_password", "op09_forget_password", "op10_create_password", "op11_settings",
    "op12_terms", "op13_change_password", "op14_verify", "op15_address", "op16_lookup", "op23_create_service",
    "op24_service_codes", "unknown_op", "validation", "validation_null",
};

// Every prefix of every fixture ends in a code, with nothing leaked.
TEST(OnlineServicesBadInputTest, EveryCutOfEveryFixtureGivesACode)
{
    for (const char* name : kFixtures) {
        std::string document = ReplyFixture("replies", name);
        // An empty text would skip the loop below and pass without testing anything.
        ASSERT_FALSE(document.empty()) << name;
        // Runs from the empty document to the one lacking just its last byte. The full length is
        // excluded because it succeeds. A fixture must therefore end with the closing bracket of
        // its root element: after a trailing newline, the last cut would still be a complete
        // document and return 0.
        for (size_t cut = 0; cut < document.size(); ++cut) {
            // New records for each cut, so what a shorter prefix left behind cannot influence the
            // next read.
            CAccountSettings settings;
            CEmailAccountList list;
            CEmailAccount account;
            CTermsRequest terms;
            CGALSearch search;
            CUserValidation validation;
            // Some fixtures answer operations that have no entry here, such as adding or deleting
            // an account. Their cuts must give a code all the same, with or without a target.
            OneRequest requests(OSOP_GetEmailAccts, &list);
            requests.map.SetAt(OSOP_EditEmailAcct, &account);
            requests.map.SetAt(OSOP_GetAcctSettings, &settings);
            requests.map.SetAt(OSOP_GetTermsConditions, &terms);
            requests.map.SetAt(OSOP_GALLookup, &search);
            requests.map.SetAt(OSOP_GetServiceCodes, &settings);
            EXPECT_NE(Read(document.substr(0, cut), requests.map, &validation), 0) << name << " cut at " << cut;
        }
    }
}

TEST(OnlineServicesBadInputTest, EntitiesAreNotExpanded)
{
    std::string bomb = "<!DOCTYPE AccountSetup [<!ENTITY a \"aaaaaaaaaa\">";
    for (int i = 1; i < 10; ++i)
        bomb += "<!ENTITY " + std::string(1, static_cast<char>('a' + i)) + " \"" +
                std::string(10, '&') + "\">";
    bomb += "]><AccountSetup><Response Op=\"GetTermsConditions\"><TermsConditions Status=\"SUCCESS\">&j;&j;&j;"
            "</TermsConditions></Response></AccountSetup>";
    CTermsRequest terms;
    OneRequest requests(OSOP_GetTermsConditions, &terms);
    Read(bomb, requests.map);
    // The code returned by Read is not checked, only how much text was stored. If the document was
    // refused, Str gives "<null>", six characters, which is within the limit too.
    EXPECT_LT(Str(terms.GetTerms()).size(), 64u);
    // Content is taken as it stands.
    CTermsRequest plain;
    OneRequest again(OSOP_GetTermsConditions, &plain);
    Read("<AccountSetup><Response Op=\"GetTermsConditions\"><TermsConditions Status=\"SUCCESS\">&lol;"
         "</TermsConditions></Response></AccountSetup>",
         again.map);
    EXPECT_LT(Str(plain.GetTerms()).size(), 64u);
}

TEST(OnlineServicesBadInputTest, ARepliesLongerThanTheBoundFails)
{
    std::string head = "<AccountSetup><Response Op=\"GetEmailAccts\">";
    std::string tail = "</Response></AccountSetup>";
    std::string account = "<EmailAccount Key=\"k\"/>";
    std::string body;
    // Adds an account only while the whole document, tail included, still fits the bound with it.
    while (head.size() + body.size() + tail.size() + account.size() <= static_cast<size_t>(kMaxOnlineServicesReply))
        body += account;
    // Fills up to exactly the bound. An account is 23 characters long, so between 0 and 22 blanks
    // are needed, and the loop's condition keeps the subtraction from going below zero.
    body.append(kMaxOnlineServicesReply - head.size() - body.size() - tail.size(), ' ');
    {
        CEmailAccountList list;
        OneRequest requests(OSOP_GetEmailAccts, &list);
        // A reply of exactly the permitted length is still accepted.
        ASSERT_EQ(Read(head + body + tail, requests.map), 0);
        // Every account has the same key "k", so this also shows that repeated keys give separate
        // records.
        EXPECT_GT(list.GetCount(), 1000u);
    }
    CEmailAccountList list;
    OneRequest requests(OSOP_GetEmailAccts, &list);
    // One more blank, in a place where blanks were just accepted, makes the reply a single byte
    // too long. Length is the only difference from the document that passed.
    EXPECT_EQ(Read(head + body + " " + tail, requests.map), STREAM_ERROR);
}

}  // namespace
