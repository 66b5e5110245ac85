// The link between the framework object and the online-services object:
// what each side hands the other.
#include <gtest/gtest.h>

#include <string>

#include "OnDeviceSetupDbusSender.h"
#include "QXMFramework.h"
#include "QXMOnlineServicesLink.h"
#include "Results.h"

namespace {

class QXMOnlineServicesLinkTest : public testing::Test {
protected:
    void SetUp() override
    {
        m_Framework = new CQXMFramework();
        m_Framework->IncrementReferenceCount();
        m_Link = std::make_unique<CQXMOnlineServicesLink>(*m_Framework, m_Sender);
    }
    void TearDown() override
    {
        m_Link.reset();
        ReleaseReference(m_Framework);
    }

    COnDeviceSetupDbusSender m_Sender;
    CQXMFramework* m_Framework = nullptr;
    std::unique_ptr<CQXMOnlineServicesLink> m_Link;
};

}  // namespace

// The gateway's credentials come out split at the first colon (a password
// may hold colons), once.
TEST_F(QXMOnlineServicesLinkTest, HandsTheCredentialsOverOnce)
{
    std::string user = "old", password = "old";
    EXPECT_FALSE(m_Link->TakeUserNamePassword(user, password));
    EXPECT_EQ(user, "old");
    m_Link->GetOwner().SetCredentials("tester:pa:ss");
    ASSERT_TRUE(m_Link->TakeUserNamePassword(user, password));
    EXPECT_EQ(user, "tester");
    EXPECT_EQ(password, "pa:ss");
    EXPECT_FALSE(m_Link->TakeUserNamePassword(user, password));
    m_Link->GetOwner().SetCredentials("nocolon");
    ASSERT_TRUE(m_Link->TakeUserNamePassword(user, password));
    EXPECT_EQ(user, "nocolon");
    EXPECT_EQ(password, "");
}

// The first mail sync after a setup is queued for the pump; the stay-alive
// flag and the translator reach their owners; ending a session the link
// never handed out is refused.
TEST_F(QXMOnlineServicesLinkTest, QueuesTheFirstSyncAndPassesTheFlags)
{
    EXPECT_EQ(m_Link->PerformSync(COnlineServicesFramework::kFirstMailSync, 0), 0);
    EXPECT_EQ(m_Framework->GetPendingSyncCount(), 1u);
    m_Link->SetStayAlive(1);
    EXPECT_TRUE(m_Framework->GetStayAlive());
    m_Link->SetStayAlive(0);
    EXPECT_FALSE(m_Framework->GetStayAlive());
    EXPECT_EQ(m_Link->GetUITranslator(), &m_Link->GetOwner().GetUITranslator());
    EXPECT_EQ(m_Link->PlugInEndSync(nullptr, nullptr, 0), GLOBALSESSION_DOESNOTEXIST);
}
