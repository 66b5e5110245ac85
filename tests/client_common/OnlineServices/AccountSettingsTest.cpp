/*
 * Checks that the records behind account setup keep, copy and merge their values as callers rely
 * on: what a fresh record answers, what a copy carries, which fields a merge overwrites, and which
 * account type a question matches. Each test builds its records on the stack, changes one side and
 * reads both, so shared storage or a lost null would show. Text and Terms turn strings and term
 * maps into plain text, which lets one comparison cover presence, order and content.
 */
#include <gtest/gtest.h>

#include <string>

#include "AccountSettings.h"
#include "EmailAccount.h"
#include "SetupRecords.h"
#include "StringPtr.h"

namespace {

// "(null)" for no string.
std::string Text(const CMGString<char>* text)
{
    if (text == nullptr)
        return "(null)";
    // From here the string object exists, and one without characters reads as "", so a comparison
    // tells it apart from the null pointer above.
    CMGStringPtr<char> bytes(*text);
    return bytes.GetPointer() ? std::string(bytes.GetPointer(), static_cast<size_t>(bytes.GetLength())) : "";
}

// Flattens the map in index order as "id=text;", so one string shows order, repeats and texts. An
// entry whose text is not fetched yet prints as "t1=;", not "t1=(null);", so its text is an empty
// string object.
std::string Terms(const CTermsMap& terms)
{
    std::string text;
    for (uint32_t i = 0; i < terms.GetCount(); ++i) {
        const CMGString<char>* id = nullptr;
        const CMGString<char>* body = nullptr;
        terms.GetAt(i, id, body);
        text += Text(id) + "=" + Text(body) + ";";
    }
    return text;
}

TEST(AccountSettings, DefaultsAndCopyWithoutError)
{
    CAccountSettings settings;
    EXPECT_EQ(settings.GetStatus(), 0);
    EXPECT_EQ(settings.GetResponseCode(), -1);
    EXPECT_EQ(settings.GetSSL(), 1);
    EXPECT_EQ(settings.GetSmtpSSL(), 1);
    EXPECT_EQ(settings.GetAccountStatus(), -1);
    EXPECT_EQ(settings.GetAccountCreate(), 1);
    EXPECT_EQ(settings.GetServer(), nullptr);

    // The error is set before the copy is made, so the null read from the copy shows that the copy
    // constructor leaves it behind while the other fields travel.
    settings.SetError("MSISDN Required");
    settings.SetEmailPwd("mailbox secret");
    settings.SetServer("imap.example.org");
    settings.SetResponseCode(212);
    // The empty piece between the two commas makes no entry: four pieces give three terms.
    CMGString<char> terms("t1,,t2,t1");
    settings.SetTerms(&terms);
    CMGString<char> email("EMAIL"), on("1"), off("0");
    settings.SetServiceCode(&email, &on);
    settings.SetServiceCode(&email, &off);

    CAccountSettings copy(settings);
    EXPECT_EQ(copy.GetError(), nullptr);
    EXPECT_EQ(Text(settings.GetError()), "MSISDN Required");
    EXPECT_EQ(Text(copy.GetEmailPwd()), "mailbox secret");
    EXPECT_EQ(Text(copy.GetServer()), "imap.example.org");
    EXPECT_EQ(copy.GetResponseCode(), 212);
    // A repeated id is two entries, in the service's order.
    EXPECT_EQ(Terms(copy.GetTerms()), "t1=;t2=;t1=;");
    // A second value of a service name replaces the first.
    EXPECT_EQ(copy.GetServiceCodes().GetCount(), 1u);
    EXPECT_EQ(Text(copy.GetServiceCode("EMAIL")), "0");
    EXPECT_EQ(copy.GetServiceCode("OTHER"), nullptr);

    // Copies are deep: changing the source leaves the copy alone.
    settings.SetServer(static_cast<const char*>(nullptr));
    settings.SetTerms(nullptr);
    EXPECT_EQ(Text(copy.GetServer()), "imap.example.org");
    EXPECT_EQ(copy.GetTerms().GetCount(), 3u);
}

TEST(AccountSettings, FetchedTermsTextGoesToThatVeryEntry)
{
    CAccountSettings settings;
    CMGString<char> terms("a,a");
    settings.SetTerms(&terms);
    // SetText finds its entry by the id pointer that GetAt hands out, not by the id's text. With
    // "a,a" the texts are equal, so only the pointer from index 1 can say that the second entry is
    // meant.
    const CMGString<char>* id = nullptr;
    const CMGString<char>* text = nullptr;
    settings.GetTerms().GetAt(1, id, text);
    CMGString<char> body("second a");
    EXPECT_TRUE(settings.GetTerms().SetText(id, &body));
    EXPECT_EQ(Terms(settings.GetTerms()), "a=;a=second a;");
    // An equal text in another string is not the entry.
    CMGString<char> other("a");
    EXPECT_FALSE(settings.GetTerms().SetText(&other, &body));
}

TEST(AccountSettings, MergeCopiesServerFieldsNullsIncluded)
{
    CAccountSettings target;
    // Server and SMTP user are set here and left unset in the source, so the merge has to write
    // null over them. The e-mail address is not one of the merged fields and must survive.
    target.SetServer("old.example.org");
    target.SetSmtpUser("smtp user");
    target.SetEmailAddress("keep@example.org");
    CAccountSettings source;
    source.SetType(ACCOUNTTYPE_POP3);
    source.SetPort("995");
    source.SetSSL(0);
    target.MergeServerFields(source);
    EXPECT_EQ(target.GetServer(), nullptr);
    EXPECT_EQ(target.GetSmtpUser(), nullptr);
    EXPECT_EQ(Text(target.GetPort()), "995");
    EXPECT_EQ(target.GetType(), ACCOUNTTYPE_POP3);
    EXPECT_EQ(target.GetSSL(), 0);
    EXPECT_EQ(Text(target.GetEmailAddress()), "keep@example.org");

    // CopyEnteredFields works on what MergeServerFields leaves alone: the address kept above is
    // now replaced.
    CAccountSettings entered;
    entered.SetEmailAddress("new@example.org");
    entered.SetEmailUser("new");
    target.CopyEnteredFields(entered);
    EXPECT_EQ(Text(target.GetEmailAddress()), "new@example.org");
    EXPECT_EQ(Text(target.GetEmailUser()), "new");
    EXPECT_EQ(target.GetEmailPwd(), nullptr);

    // "No" goes first because a new record already answers 1: in this order each call has to
    // change the value. The capital N shows that case does not matter here.
    CMGString<char> no("No"), yes("yes");
    target.SetAccountCreateFromText(&no);
    EXPECT_EQ(target.GetAccountCreate(), 0);
    target.SetAccountCreateFromText(&yes);
    EXPECT_EQ(target.GetAccountCreate(), 1);
}

// Construction and assignment differ on purpose: a record constructed from another takes its
// error, while an assigned one keeps its own and takes the status, response code, name and
// password.
TEST(UserValidation, AssignmentKeepsError)
{
    CUserValidation source;
    source.SetStatus(5);
    source.SetResponseCode(550);
    source.SetUserName("user");
    source.SetPassword("pw");
    source.SetError("their error");
    CUserValidation copy(source);
    EXPECT_EQ(Text(copy.GetError()), "their error");

    CUserValidation target;
    EXPECT_EQ(target.GetResponseCode(), -1);
    target.SetError("mine");
    target = source;
    EXPECT_EQ(Text(target.GetError()), "mine");
    EXPECT_EQ(target.GetStatus(), 5);
    EXPECT_EQ(target.GetResponseCode(), 550);
    EXPECT_EQ(Text(target.GetUserName()), "user");
    EXPECT_EQ(Text(target.GetPassword()), "pw");
    // The cast selects the overload for plain characters. A null there must leave no string at
    // all, not an empty one.
    target.SetPassword(static_cast<const char*>(nullptr));
    EXPECT_EQ(target.GetPassword(), nullptr);
}

// The question is either a single type or a number that takes in several, as 3 takes in both IMAP
// and POP3. A stored type of 0 matches only the question 0 here, not 3.
struct TypeCase {
    int type;
    int asked;
    bool expected;
};

class EmailAccountType : public ::testing::TestWithParam<TypeCase> {};

TEST_P(EmailAccountType, IsOfType)
{
    CEmailAccount account;
    account.SetType(GetParam().type);
    EXPECT_EQ(account.IsOfType(GetParam().asked), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Types, EmailAccountType,
                         ::testing::Values(TypeCase{ACCOUNTTYPE_IMAP, 3, true}, TypeCase{ACCOUNTTYPE_IMAP, 28, false},
                                           TypeCase{ACCOUNTTYPE_POP3, 3, true},
                                           TypeCase{ACCOUNTTYPE_DOMINO, 28, true},
                                           TypeCase{ACCOUNTTYPE_GW, 60, true},
                                           TypeCase{ACCOUNTTYPE_IMAP, 60, false},
                                           TypeCase{ACCOUNTTYPE_IMAP, ACCOUNTTYPE_POP3, false},
                                           TypeCase{ACCOUNTTYPE_EXCHANGE, ACCOUNTTYPE_EXCHANGE, true},
                                           TypeCase{0, 0, true}, TypeCase{0, 3, false}));

TEST(EmailAccount, DefaultsServerListAndEnteredAccount)
{
    CEmailAccount account;
    EXPECT_EQ(account.GetServerMsgs(), 2);
    EXPECT_EQ(account.GetSSL(), 1);
    EXPECT_EQ(account.GetResponseCode(), -1);
    EXPECT_EQ(account.GetKey(), nullptr);

    account.SetServer("single.example.org");
    // Five pieces, three of them empty, give two servers. Setting the list also drops the single
    // server set just before, so an account does not answer with both.
    CMGString<char> list(",a.example.org,,b.example.org,");
    account.SetServerList(&list);
    EXPECT_EQ(account.GetServer(), nullptr);
    ASSERT_EQ(account.GetServerCount(), 2u);
    EXPECT_EQ(Text(account.GetServerAt(0)), "a.example.org");
    EXPECT_EQ(Text(account.GetServerAt(1)), "b.example.org");
    EXPECT_EQ(account.GetServerAt(2), nullptr);

    CAccountSettings settings;
    settings.SetEmailAddress("me@example.org");
    settings.SetEmailPwd("pw");
    settings.SetQXMUser("not taken");
    settings.SetType(ACCOUNTTYPE_IMAP);
    // Both records start with SSL at 1, so a 0 in the new account can only come from the settings.
    // The message count has no such source and stays at its default of 2.
    settings.SetSSL(0);
    CEmailAccount entered(settings);
    EXPECT_EQ(Text(entered.GetEmailAddress()), "me@example.org");
    EXPECT_EQ(Text(entered.GetEmailPwd()), "pw");
    EXPECT_EQ(entered.GetType(), ACCOUNTTYPE_IMAP);
    EXPECT_EQ(entered.GetSSL(), 0);
    EXPECT_EQ(entered.GetServerMsgs(), 2);
}

TEST(EmailAccountList, FindsTheFirstOfAnAddress)
{
    CEmailAccountList list;
    for (const char* address : {"a@x", "b@x", "a@x"}) {
        CEmailAccount* account = new CEmailAccount();
        account->SetEmailAddress(address);
        // The list is handed the account and the test does not delete it; DeleteAll empties the
        // list at the end.
        list.Add(account);
    }
    // An account without an address is in the list on purpose: a search for null, or for a string
    // without characters, must not match it.
    list.Add(new CEmailAccount());
    CEmailAccount* first = nullptr;
    ASSERT_EQ(list.GetAt(0, first), 0);
    CMGString<char> a("a@x"), none("c@x"), null;
    // Entries 0 and 2 share the address, and the search stops at the lower index.
    EXPECT_EQ(list.FindByAddress(&a), first);
    EXPECT_EQ(list.FindByAddress(&none), nullptr);
    EXPECT_EQ(list.FindByAddress(nullptr), nullptr);
    EXPECT_EQ(list.FindByAddress(&null), nullptr);
    CEmailAccount* out = first;
    // Four accounts have the indexes 0 to 3, so 4 is the first one out of range. The caller's
    // pointer must stay as it was.
    EXPECT_EQ(list.GetAt(4, out), SYSTEM_INDEXOUTOFRANGE);
    EXPECT_EQ(out, first);
    list.DeleteAll();
    EXPECT_EQ(list.GetCount(), 0u);
}

TEST(SetupRecords, AnswersStartWithActionTwo)
{
    CSetupAccountAnswer account;
    EXPECT_EQ(account.action, 2);
    EXPECT_EQ(account.settings.GetResponseCode(), -1);
    EXPECT_EQ(CSetupCreateServiceAnswer().action, 2);
    EXPECT_EQ(CSetupTermsAnswer().terms, nullptr);
    CSetupErrorRecord error;
    // The text is changed after the copy, so a copy that shared its storage would read "changed".
    error.text.Set("failed");
    CSetupErrorRecord copy(error);
    error.text.Set("changed");
    EXPECT_EQ(Text(copy.text.Get()), "failed");
}

}  // namespace
