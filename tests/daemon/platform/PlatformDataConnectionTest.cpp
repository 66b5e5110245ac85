/*
 * Checks how the process-wide list of open links is shared by all data connection objects. Static
 * calls report links as opened or closed by name; the oldest open link is the current one and its
 * bearer is announced to the observers of each connection and, as numbered events, to those of the
 * phone. The fixture records both sides, so the tests can compare the exact order of events. Since
 * the list is static, it has to be emptied after each test.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "GLogCapture.h"
#include "Phone.h"
#include "PlatformDataConnection.h"
#include "PlatformTestSupport.h"

namespace {

// What a data connection's observer heard: "opened <bearer>" or "closed".
class LinkObserver : public CObserver {
public:
    // The data argument is read as a CDataConnectionOpened pointer for the opened event alone; for
    // other events it is not touched.
    void Update(CObservable*, unsigned long param, observer_identity, unsigned long data) override
    {
        if (param == DATACONNECTION_OPENED) {
            const CDataConnectionOpened* opened = reinterpret_cast<const CDataConnectionOpened*>(data);
            m_Heard.push_back("opened " + std::to_string(opened->m_Bearer));
        } else {
            m_Heard.push_back(param == DATACONNECTION_CLOSED ? "closed" : "other");
        }
        // Runs after the event is recorded, so the hook can look at m_Heard.back().
        if (m_OnHeard)
            m_OnHeard(this);
    }
    std::vector<std::string> m_Heard;
    // A plain function pointer, so a lambda assigned here cannot capture and gets the observer as
    // its argument.
    void (*m_OnHeard)(LinkObserver*) = nullptr;
    // Set in the test where the observer itself is the owner of its connection.
    CRefPtr<CPlatformDataConnection> m_Owned;
};

// The phone exists on the private bus, so its events can be followed.
class DataConnectionTest : public PlatformServicesTest {
protected:
    void SetUp() override
    {
        PlatformServicesTest::SetUp();
        CPhone::CreateInstance();
        m_Phone = new Recorder("phone");
        // A mask of -1 has every bit set, so the recorder hears each phone event.
        CPhone::GetInstance()->AddStateObserver(m_Phone.Get(), -1);
    }
    // Observers are removed while the phone and the connections still exist. The static list is
    // cleared as well, or links left open would be current in the next test.
    void TearDown() override
    {
        CPhone::GetInstance()->RemoveStateObserver(m_Phone.Get());
        for (auto& link : m_Links)
            link.first->RemoveStateObserver(link.second.Get());
        m_Links.clear();
        CPlatformDataConnection::ClearConnections();
        CPhone::DestroyInstance();
        PlatformServicesTest::TearDown();
    }

    // Registers a new observer and stores both it and the connection in m_Links. The returned raw
    // pointer is therefore valid until TearDown clears that list.
    LinkObserver* Follow(CPlatformDataConnection* connection)
    {
        CRefPtr<LinkObserver> observer(new LinkObserver());
        connection->AddStateObserver(observer.Get(), DATACONNECTION_OPENED | DATACONNECTION_CLOSED);
        m_Links.push_back({CRefPtr<CPlatformDataConnection>(connection), observer});
        return observer.Get();
    }

    CRefPtr<Recorder> m_Phone;
    // Keeps observers alive after they have removed themselves from a connection.
    std::vector<CRefPtr<LinkObserver>> m_Keep;
    std::vector<std::pair<CRefPtr<CPlatformDataConnection>, CRefPtr<LinkObserver>>> m_Links;
};

TEST_F(DataConnectionTest, OpenNeedsAKnownLink)
{
    CRefPtr<CPlatformDataConnection> connection(new CPlatformDataConnection());
    LinkObserver* observer = Follow(connection.Get());
    // With no link listed, Open fails with 309 and tells nobody, and the three calls after it
    // succeed without an event.
    EXPECT_EQ(connection->Open(nullptr, nullptr, nullptr), 309);
    EXPECT_EQ(connection->GetBearer(), -1);
    EXPECT_EQ(connection->TurnOn(), 0);
    EXPECT_EQ(connection->Close(true), 0);
    EXPECT_EQ(connection->Check(), 0);
    EXPECT_TRUE(observer->m_Heard.empty());

    GLogCapture log;
    CPlatformDataConnection::ConnectionOpened("iap-1", "WLAN_INFRA");
    EXPECT_EQ(log.At(G_LOG_LEVEL_MESSAGE), std::vector<std::string>{"Notifying of connection to iap-1 WLAN_INFRA"});
    EXPECT_EQ(connection->Open(nullptr, nullptr, nullptr), 0);
    // Two events for one link: the first from ConnectionOpened, the second from Open, which
    // announces the link already there. The phone hears 5 each time.
    EXPECT_EQ(observer->m_Heard, (std::vector<std::string>{"opened 512", "opened 512"}));
    EXPECT_EQ(connection->GetBearer(), 512);
    EXPECT_EQ(m_Phone->Params(), (std::vector<unsigned long>{5, 5}));
}

TEST_F(DataConnectionTest, ClosingTheCurrentLinkMovesToTheNext)
{
    CRefPtr<CPlatformDataConnection> first(new CPlatformDataConnection());
    CRefPtr<CPlatformDataConnection> second(new CPlatformDataConnection());
    LinkObserver* a = Follow(first.Get());
    LinkObserver* b = Follow(second.Get());

    CPlatformDataConnection::ConnectionOpened("gprs", "GPRS");
    CPlatformDataConnection::ConnectionOpened("wlan", "WLAN_INFRA");
    EXPECT_EQ(CPlatformDataConnection::GetCurrentBearer(), 1024);
    // The second link is only listed. The first stays current, so nothing is announced for "wlan"
    // yet.
    EXPECT_EQ(a->m_Heard, std::vector<std::string>{"opened 1024"});

    CPlatformDataConnection::ConnectionClosed("gprs");
    EXPECT_EQ(a->m_Heard, (std::vector<std::string>{"opened 1024", "closed", "opened 512"}));
    // Both connections hear the same sequence, while the phone hears each step once and not once
    // per connection.
    EXPECT_EQ(b->m_Heard, a->m_Heard);
    // Opened, the GPRS link gone, the next one announced.
    EXPECT_EQ(m_Phone->Params(), (std::vector<unsigned long>{5, 10, 5}));
    EXPECT_EQ(CPlatformDataConnection::GetCurrentBearer(), 512);

    CPlatformDataConnection::ConnectionClosed("wlan");
    EXPECT_EQ(a->m_Heard.back(), "closed");
    EXPECT_EQ(CPlatformDataConnection::GetCurrentBearer(), -1);
    EXPECT_EQ(first->GetBearer(), -1);
    // Closing the last link adds no phone event, unlike the GPRS link before it, which gave 10.
    EXPECT_EQ(m_Phone->Params(), (std::vector<unsigned long>{5, 10, 5}));
}

TEST_F(DataConnectionTest, ClosingAnotherLinkAnnouncesTheCurrentAgain)
{
    CRefPtr<CPlatformDataConnection> connection(new CPlatformDataConnection());
    LinkObserver* observer = Follow(connection.Get());
    CPlatformDataConnection::ConnectionOpened("wlan", "WLAN_INFRA");
    CPlatformDataConnection::ConnectionOpened("gprs", "GPRS");
    CPlatformDataConnection::ConnectionClosed("gprs");
    // The closed link was not the current one, so there is no "closed"; the current bearer is
    // announced a second time instead.
    EXPECT_EQ(observer->m_Heard, (std::vector<std::string>{"opened 512", "opened 512"}));
    EXPECT_EQ(m_Phone->Params(), (std::vector<unsigned long>{5, 5}));

    // Unknown names and names already known change nothing.
    CPlatformDataConnection::ConnectionClosed("none");
    // The name decides, not the type: "wlan" is already listed, so it keeps its first type and the
    // bearer stays 512.
    CPlatformDataConnection::ConnectionOpened("wlan", "GPRS");
    EXPECT_EQ(observer->m_Heard.size(), 2u);
    EXPECT_EQ(CPlatformDataConnection::GetCurrentBearer(), 512);
    EXPECT_EQ(CPlatformDataConnection::GetConnectionCount(), 1u);
}

// The match on "GPRS" is exact, so lower-case "gprs" falls into class 512 like the WLAN type,
// while an empty or null type gives -1. It runs without the fixture, so it has to clear the list
// itself.
TEST(PlatformDataConnectionBearerTest, ClassesByType)
{
    EXPECT_EQ(CPlatformDataConnection::BearerClass("GPRS"), 1024);
    EXPECT_EQ(CPlatformDataConnection::BearerClass("WLAN_ADHOC"), 512);
    EXPECT_EQ(CPlatformDataConnection::BearerClass("gprs"), 512);
    EXPECT_EQ(CPlatformDataConnection::BearerClass(""), -1);
    EXPECT_EQ(CPlatformDataConnection::BearerClass(nullptr), -1);
    CPlatformDataConnection::ConnectionOpened("x", "");
    EXPECT_EQ(CPlatformDataConnection::GetCurrentBearer(), -1);
    CPlatformDataConnection::ClearConnections();
    EXPECT_EQ(CPlatformDataConnection::GetCurrentBearer(), -1);
}

TEST_F(DataConnectionTest, KeepsAtMostSixtyFourLinks)
{
    CRefPtr<CPlatformDataConnection> connection(new CPlatformDataConnection());
    LinkObserver* observer = Follow(connection.Get());
    // Fills the list with iap-0 to iap-63. Only the first becomes current, so the observer hears a
    // single "opened 1024".
    for (uint32_t i = 0; i < CPlatformDataConnection::kMaxConnections; ++i)
        CPlatformDataConnection::ConnectionOpened(("iap-" + std::to_string(i)).c_str(), "GPRS");
    // Created after the loop, so the one message counted below belongs to the sixty-fifth link.
    GLogCapture log;
    CPlatformDataConnection::ConnectionOpened("iap-64", "WLAN_INFRA");
    EXPECT_EQ(CPlatformDataConnection::GetConnectionCount(), 64u);
    EXPECT_EQ(log.At(G_LOG_LEVEL_MESSAGE).size(), 1u);
    EXPECT_EQ(observer->m_Heard, std::vector<std::string>{"opened 1024"});
    EXPECT_EQ(CPlatformDataConnection::GetCurrentBearer(), 1024);
    // The ignored name was never listed.
    CPlatformDataConnection::ConnectionClosed("iap-64");
    // Had the name been listed, closing it would have announced the current link again and made
    // this 2.
    EXPECT_EQ(observer->m_Heard.size(), 1u);
}

// A pipe that hears "closed" closes and releases its data connection inside
// the notification; the others are still told.
TEST_F(DataConnectionTest, AnObserverMayReleaseItsConnectionWhenTold)
{
    LinkObserver* observers[3];
    // A reference to the array element, so the assignment at the end of the loop fills observers.
    // Follow is not used, because m_Links would hold a second reference and keep the connection
    // alive.
    for (LinkObserver*& observer : observers) {
        CPlatformDataConnection* connection = new CPlatformDataConnection();
        CRefPtr<LinkObserver> owner(new LinkObserver());
        owner->m_Owned = connection;
        connection->AddStateObserver(owner.Get(), DATACONNECTION_OPENED | DATACONNECTION_CLOSED);
        owner->m_OnHeard = [](LinkObserver* self) {
            if (self->m_Heard.back() == "closed" && self->m_Owned) {
                // This local reference keeps the connection alive once m_Owned is released, so the
                // observer can still be removed from it. The connection loses its last owner when
                // the block ends, in the middle of the notification.
                CRefPtr<CPlatformDataConnection> connection = self->m_Owned;
                self->m_Owned.Release();
                connection->RemoveStateObserver(self);
            }
        };
        observer = owner.Get();
        // The observer must outlive its own removal: the hook is still running on it then, and the
        // checks below read it.
        m_Keep.push_back(owner);
    }
    CPlatformDataConnection::ConnectionOpened("gprs", "GPRS");
    CPlatformDataConnection::ConnectionClosed("gprs");
    for (LinkObserver* observer : observers) {
        EXPECT_EQ(observer->m_Heard, (std::vector<std::string>{"opened 1024", "closed"}));
        EXPECT_FALSE(observer->m_Owned);
    }
    // All three connections were destroyed during the notification, and each must have left the
    // static instance list.
    EXPECT_EQ(CPlatformDataConnection::m_PDCInstances.GetCount(), 0u);
}

}  // namespace
