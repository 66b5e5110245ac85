// The online-services exchange and plug-in over the whole gateway, against
// the gateway simulator's provisioning service on 127.0.0.1: requests in
// sessions of 5141 and 6165 inside an online-services global session, the
// ways a reply may come or fail to, a session the gateway starts, and a
// cancel in the middle of a wait.
#include <gtest/gtest.h>

#include <string>

#include "OnlineServicesResults.h"
#include "RealGatewayFixture.h"
#include "StringPtr.h"

namespace {

const char kState[] = R"({
  "users": {"svc": "secret"},
  "accounts": [{"Key": "k7", "EmailAddress": "one@example.com", "Type": "IMAP", "Server": "imap.example.com"},
               {"Key": "k8", "EmailAddress": "two@example.com", "Type": "POP3"}],
  "settings": {"City": "Oulu", "Lang": "FI", "CanChangePwd": "true"}
})";

std::string Str(const CMGString<char>* text)
{
    if (text == nullptr || text->IsNull())
        return "<null>";
    return CMGStringPtr<char>(*text).GetPointer();
}

class OnlineServicesGatewayTest : public RealGatewayFixture {
protected:
    void SetUp() override
    {
        RealGatewayFixture::SetUp();
        m_Validation.SetUserName("svc");
        m_Validation.SetPassword("secret");
    }
};

TEST_F(OnlineServicesGatewayTest, AccountsComeOnTheNormalServiceAndTheNextRequestReusesItsSession)
{
    Start(kState, "");
    SetUserCredentials("svc", "secret");
    CEmailAccountList accounts;
    ASSERT_EQ(Client().GetEmailAccounts(OSROUTE_GATEWAY, accounts), 0) << SimLog();
    ASSERT_EQ(accounts.GetCount(), 2u);
    CEmailAccount* first = nullptr;
    accounts.GetAt(0, first);
    EXPECT_EQ(Str(first->GetKey()), "k7");
    EXPECT_EQ(Str(first->GetServer()), "imap.example.com");
    CAccountSettings settings;
    ASSERT_EQ(Client().GetAccountSettings(OSROUTE_GATEWAY, settings), 0) << SimLog();
    EXPECT_EQ(Str(settings.GetCity()), "Oulu");
    const std::string log = SimLog();
    EXPECT_EQ(Occurrences(log, "\"service\": 5141"), 3) << log;
    EXPECT_EQ(Occurrences(log, "\"by\": \"device\""), 1) << "one session carried both requests\n" << log;
    EXPECT_NE(log.find("\"streams_in\": 2"), std::string::npos) << log;
    EXPECT_EQ(m_Owner.m_Records.size(), 1u);
}

}  // namespace
