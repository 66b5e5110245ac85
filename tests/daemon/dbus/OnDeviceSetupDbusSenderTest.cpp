/*
 * Checks how COnDeviceSetupDbusSender turns a command number and a value set into a call on a
 * configured target. The first tests hand it a client that counts connection attempts, and show
 * what is logged or refused without one being made. The fixture tests run against a wizard process
 * on the private bus and compare both the result of sending and the line the wizard writes for the
 * call. The send timeout is static, shared by all senders, so the fixture sets it before each test
 * and restores it afterwards.
 */
#include <gtest/gtest.h>

#include <string>

#include "DbusTestSupport.h"
#include "GLogCapture.h"
#include "OnDeviceSetupDbusSender.h"
#include "QXMDbusClient.h"

namespace {

// Counts the connection attempts the sender makes.
class CountingClient : public CQXMDbusClient {
public:
    // The counter lives in the test and is reached by pointer, so it can be read without going
    // through the client handed to the sender.
    explicit CountingClient(int* connects) : m_Connects(connects) {}
    bool Connect() override
    {
        // Counted before the real attempt, so a connection that fails is counted too.
        ++*m_Connects;
        return CQXMDbusClient::Connect();
    }

private:
    int* m_Connects;
};

CODSValueSet TargetSet(const char* destination, const char* path, const char* interface)
{
    CODSValueSet set;
    set.Add(ODSKEY_BUSNAME, destination);
    set.Add(ODSKEY_OBJECTPATH, path);
    set.Add(ODSKEY_INTERFACE, interface);
    return set;
}

CODSValueSet WizardTarget()
{
    return TargetSet("org.corvane.TestWizard", "/wizard", "org.corvane.Wizard");
}

TEST(SetupSender, LogOnlyTargetLogsAndOpensNoConnection)
{
    GLogCapture log;
    int connects = 0;
    COnDeviceSetupDbusSender sender(new CountingClient(&connects));
    // This combination of ":", ">" and ")" selects logging in place of a call. Configure itself
    // writes the first of the two expected lines.
    EXPECT_TRUE(sender.Configure(TargetSet(":", ">", ")")));
    CODSValueSet values;
    values.AddInt(ODSKEY_STATE, 7);
    values.Add(ODSKEY_QXMPWD, "pw");
    values.Add(ODSKEY_MESSAGE, "%s%n");
    EXPECT_TRUE(sender.Send(ODS_SHOW, values));
    EXPECT_EQ(connects, 0);
    std::vector<std::string> lines = log.At(G_LOG_LEVEL_MESSAGE);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "DbusSender will only log");
    // Entries appear in key order, not in the order they were added. The password shows only as
    // asterisks, and "%s%n" comes out literally, so a value must never be used as a format string.
    EXPECT_EQ(lines[1], "ODS command: ODSShow\n\tKey: 5, Value: 7\n\tKey: 11, Value: %s%n\n\tKey: 23, Value: **\n");
}

TEST(SetupSender, RefusesWithoutTargetOrKnownCommand)
{
    GLogCapture log;
    int connects = 0;
    COnDeviceSetupDbusSender sender(new CountingClient(&connects));
    CODSValueSet values;
    // Nothing has been configured yet, so there is no target to send to.
    EXPECT_FALSE(sender.Send(ODS_SHOW, values));
    CODSValueSet partial = TargetSet("a.b", "/p", "a.b");
    // Bus name and path alone are not a target. Configure refuses the set, and the Send after it
    // still has nowhere to go.
    partial.Erase(ODSKEY_INTERFACE);
    EXPECT_FALSE(sender.HasTarget(partial));
    EXPECT_FALSE(sender.Configure(partial));
    EXPECT_FALSE(sender.Send(ODS_SHOW, values));
    ASSERT_TRUE(sender.Configure(TargetSet(":", ">", ")")));
    // Commands run from 0 to 5, so 6 and -1 lie just outside either end.
    EXPECT_FALSE(sender.Send(6, values));
    EXPECT_FALSE(sender.Send(-1, values));
    // An empty interface in the one-off target: refused, the stored one stays.
    EXPECT_FALSE(sender.SendTo(TargetSet("a.b", "/p", ""), ODS_SHOW, values));
    EXPECT_TRUE(sender.Send(ODS_ABORT, values));
    EXPECT_EQ(connects, 0);
    // The log-only target from before the refused SendTo is still in force. An empty set adds no
    // key lines after the command.
    EXPECT_EQ(log.At(G_LOG_LEVEL_MESSAGE).back(), "ODS command: ODSAbort\n");
}

// The sender against the fake wizard on the private bus.
class SetupSenderBus : public PrivateBusTest {
protected:
    // A wizard that answers is waited for however slow the machine; a test
    // of a silent one shortens the wait itself.
    void SetUp() override
    {
        PrivateBusTest::SetUp();
        COnDeviceSetupDbusSender::m_SendTimeoutMs = kOutcomeDeadlineMs;
    }
    void TearDown() override
    {
        // Without this, a timeout shortened by one test would carry over into later tests in the
        // same process.
        COnDeviceSetupDbusSender::m_SendTimeoutMs = COnDeviceSetupDbusSender::kSendTimeoutMs;
        m_Wizard.Stop();
        PrivateBusTest::TearDown();
    }
    void StartWizard(const char* answer)
    {
        ASSERT_TRUE(StartPeer(m_Wizard, CORVANE_ODS_WIZARD, {"--answer", answer}));
    }
    // Takes one recorded call from the wizard's output. Calls come in the order sent, so a test
    // reads each one before checking the next.
    std::string NextCall()
    {
        std::string line;
        m_Wizard.ReadLine(line, kOutcomeDeadlineMs);
        return line;
    }

    PeerProcess m_Wizard;
};

TEST_F(SetupSenderBus, EachCommandIsACallNamedAfterIt)
{
    StartWizard("reply");
    COnDeviceSetupDbusSender sender;
    ASSERT_TRUE(sender.Configure(WizardTarget()));
    CODSValueSet values;
    values.Add(ODSKEY_TERMSFLAG, "1");
    values.Add(ODSKEY_STATE, "4");
    // The position in this array is the command number, so Send(0) must call ODSStart and Send(5)
    // ODSQuery.
    const char* names[] = {"ODSStart", "ODSSubmit", "ODSDone", "ODSAbort", "ODSShow", "ODSQuery"};
    for (int command = 0; command < 6; ++command) {
        EXPECT_TRUE(sender.Send(command, values));
        EXPECT_EQ(NextCall(), std::string("call ") + names[command] +
                                  " /wizard org.corvane.Wizard isis [5, \"4\", 21, \"1\"]");
    }
    // Provisioning texts are any bytes: they still make a valid call.
    CODSValueSet terms;
    terms.Add(ODSKEY_TERMS, "\xFF\xFE");
    EXPECT_TRUE(sender.SendTo(TargetSet("org.corvane.TestWizard", "/other", "org.corvane.Other"), ODS_SHOW, terms));
    EXPECT_EQ(NextCall(), "call ODSShow /other org.corvane.Other is [24, \"\xEF\xBF\xBD\xEF\xBF\xBD\"]");
    // SendTo used its own target for one call only: this Send goes to /wizard again.
    EXPECT_TRUE(sender.Send(ODS_SHOW, CODSValueSet()));
    EXPECT_EQ(NextCall(), "call ODSShow /wizard org.corvane.Wizard  []");
}

TEST_F(SetupSenderBus, ErrorReplySilenceAndAbsenceAreFailures)
{
    StartWizard("error");
    COnDeviceSetupDbusSender sender;
    ASSERT_TRUE(sender.Configure(WizardTarget()));
    // The call reaches the wizard, as the next line shows, but an error reply still makes Send
    // return false.
    EXPECT_FALSE(sender.Send(ODS_SHOW, CODSValueSet()));
    EXPECT_EQ(NextCall(), "call ODSShow /wizard org.corvane.Wizard  []");
    m_Wizard.Stop();

    StartWizard("silent");
    // The wizard never answers, so the whole timeout is waited out; 300 ms keeps the test short.
    // TearDown restores the value.
    COnDeviceSetupDbusSender::m_SendTimeoutMs = 300;
    EXPECT_FALSE(sender.Send(ODS_ABORT, CODSValueSet()));
    EXPECT_EQ(NextCall(), "call ODSAbort /wizard org.corvane.Wizard  []");
    m_Wizard.Stop();

    // Nobody owns the name any more.
    EXPECT_FALSE(sender.Send(ODS_SHOW, CODSValueSet()));
    // A target no bus would take is refused, not handed to the D-Bus library.
    ASSERT_TRUE(sender.Configure(TargetSet("not a name", "/w", "a.b")));
    // Configure accepts the malformed bus name; the refusal comes only when something is sent.
    EXPECT_FALSE(sender.Send(ODS_SHOW, CODSValueSet()));
}

TEST_F(SetupSenderBus, AuthTakesAnswersOneAndTwo)
{
    StartWizard("reply");
    COnDeviceSetupDbusSender sender;
    // As with Send, nothing goes out before a target is configured.
    EXPECT_FALSE(sender.Auth("word"));
    ASSERT_TRUE(sender.Configure(WizardTarget()));
    // The escape ends at the "o", which is no hex digit, so the word holds the single invalid byte
    // FF. It arrives as U+FFFD in one plain string argument, without a key.
    EXPECT_TRUE(sender.Auth("w\xFFord"));
    EXPECT_EQ(NextCall(), "call Auth /wizard org.corvane.Wizard s [\"w\xEF\xBF\xBDord\"]");
    m_Wizard.Stop();
    StartWizard("error");
    EXPECT_FALSE(sender.Auth("word"));
}

}  // namespace
