/*
 * Drives the ODS methods of the D-Bus service from a separate wizard-like caller on a private bus.
 * A test starts a call, the service turns its key and value arguments into a CODSValueSet, and
 * RecordingReceiver notes the command, the set and whether the caller already had its answer. The
 * table fixes that order: the reply comes first, the values are handed on afterwards. Log lines
 * are compared as well, because malformed pairs and a refusing receiver show up there and not in
 * the reply.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "DaemonPeerCall.h"
#include "DbusTestSupport.h"
#include "GLogCapture.h"
#include "ODSRemoteReceiver.h"
#include "ODSValueSet.h"
#include "ODSValueSetDbus.h"
#include "QXMDbus.h"

namespace {

// Flattens a set to "key=value;" text in the order ForEach visits it, so keys 7 and 8 holding a
// and b become "7=a;8=b;" and an empty set becomes "".
std::string Entries(const CODSValueSet& set)
{
    std::string text;
    // The lambda captures nothing and gets the address of the local text through the integer
    // context, which is valid since ForEach runs while text is in scope.
    set.ForEach(
        [](unsigned long context, ODSKeyType key, std::string& value) {
            *reinterpret_cast<std::string*>(context) += std::to_string(key) + "=" + value + ";";
            return 1;
        },
        reinterpret_cast<unsigned long>(&text));
    return text;
}

// The setup side: notes each command with its values and whether the
// wizard already had its answer when the values arrived.
class RecordingReceiver : public CODSRemoteReceiver {
public:
    int Receive(int commandId, const CODSValueSet& values) override
    {
        std::string answered = m_Call && m_Call->Answered(kOutcomeDeadlineMs) ? "(replied) " : "(not replied) ";
        m_Received.push_back(answered + std::to_string(commandId) + " " + Entries(values));
        return m_Accept;
    }

    // Borrowed from the stack of Call(). While it is null, Receive notes "(not replied) ".
    DaemonPeerCall* m_Call = nullptr;
    // What Receive returns to the service; 0 plays a setup side that refuses the values.
    int m_Accept = 1;
    std::vector<std::string> m_Received;
};

class ODSMethodsTest : public PrivateBusTest {
protected:
    void SetUp() override
    {
        PrivateBusTest::SetUp();
        m_Dbus.reset(new CQXMDbus(nullptr, nullptr, nullptr, &m_Receiver));
        ASSERT_EQ(m_Dbus->InitDbus(), 0);
    }
    void TearDown() override
    {
        // The service goes before the bus it is connected to.
        m_Dbus.reset();
        PrivateBusTest::TearDown();
    }

    // The answer line of a python3-dbus wizard's call.
    std::string Call(const std::string& member, const std::vector<std::string>& typed)
    {
        DaemonPeerCall call;
        // Set before the call starts, so that Receive can ask about this very call when the values
        // arrive.
        m_Receiver.m_Call = &call;
        if (!call.Start(member, typed))
            return "did not start";
        std::string answer = call.Answer();
        m_Receiver.m_Call = nullptr;
        return answer;
    }

    std::string Logged() const
    {
        std::string text;
        for (const auto& line : m_Log.Lines())
            text += line.text + "\n";
        return text;
    }

    // Members are destroyed in reverse order, so the log and the receiver outlive the service that
    // holds a pointer to the receiver.
    GLogCapture m_Log;
    RecordingReceiver m_Receiver;
    std::unique_ptr<CQXMDbus> m_Dbus;
};

struct ODSCase {
    const char* m_Name;
    const char* m_Member;
    std::vector<std::string> m_Args;
    const char* m_Received;                  // "" when the receiver must not be called
    std::vector<const char*> m_LogLines;     // each must be in the log
};

void PrintTo(const ODSCase& c, std::ostream* out)
{
    *out << c.m_Name;
}

class ODSTableTest : public ODSMethodsTest, public ::testing::WithParamInterface<ODSCase> {};

TEST_P(ODSTableTest, AnswersOneThenHandsTheValues)
{
    const ODSCase& c = GetParam();
    // The caller sees the same answer for well-formed and malformed arguments; the differences are
    // in the set and the log.
    EXPECT_EQ(Call(c.m_Member, c.m_Args), "reply i 1");
    if (*c.m_Received)
        EXPECT_EQ(m_Receiver.m_Received, std::vector<std::string>{c.m_Received});
    else
        EXPECT_TRUE(m_Receiver.m_Received.empty());
    std::string logged = Logged();
    for (const char* line : c.m_LogLines)
        EXPECT_NE(logged.find(line), std::string::npos) << line << "\n" << logged;
}

// The number after "(replied) " is the command id: 0 start, 1 submit, 2 done, 3 abort, 5 query.
// Items and pairs are counted from 0, so in 7, a, 8 the absent value is item 3 of pair 1. In
// KeysOnly, the 2 that fails as the value of key 1 is read again as the next key, which gives
// "1=;2=;" and leaves 3 without a value.
INSTANTIATE_TEST_SUITE_P(
    Commands, ODSTableTest,
    ::testing::Values(
        ODSCase{"Submit", "ODSSubmit", {"i:7", "s:a", "i:8", "s:b"}, "(replied) 1 7=a;8=b;",
                {"ODSSubmitValue set Dump:", "ODSSubmit ProcessValueSet success"}},
        ODSCase{"Start", "ODSStart", {"i:7", "s:a"}, "(replied) 0 7=a;", {}},
        ODSCase{"Done", "ODSDone", {"i:7", "s:a"}, "(replied) 2 7=a;", {}},
        ODSCase{"Abort", "ODSAbort", {"i:7", "s:a"}, "(replied) 3 7=a;", {}},
        ODSCase{"QueryIsFive", "ODSQuery", {"i:7", "s:a"}, "(replied) 5 7=a;", {}},
        ODSCase{"Dictionary", "ODSSubmit", {"d:7=a,8=b"}, "(replied) 1 7=a;8=b;", {}},
        ODSCase{"LastKeyWithoutValue", "ODSSubmit", {"i:7", "s:a", "i:8"}, "(replied) 1 7=a;",
                {"ODSSubmit Missing value in KEY-value pair! key=8 at item 3 at pair 1"}},
        ODSCase{"ValueNotString", "ODSSubmit", {"i:7", "s:a", "i:8", "u:5"}, "(replied) 1 7=a;8=;",
                {"ODSSubmit Value is not a STRING! key=8 at item 3 at pair 1"}},
        ODSCase{"KeysOnly", "ODSSubmit", {"i:1", "i:2", "i:3"}, "(replied) 1 1=;2=;",
                {"ODSSubmit Value is not a STRING! key=1", "ODSSubmit Missing value in KEY-value pair! key=3"}},
        ODSCase{"NoArguments", "ODSSubmit", {}, "(replied) 1 ",
                {"ODSSubmit Message has no arguments!", "ODSSubmit  GetDataFromMessage returned an empty valueset"}},
        ODSCase{"StringFirst", "ODSDone", {"s:a", "i:7"}, "(replied) 2 ",
                {"ODSDone  GetDataFromMessage returned an empty valueset"}}),
    [](const ::testing::TestParamInfo<ODSCase>& info) { return info.param.m_Name; });

TEST_F(ODSMethodsTest, ARefusalByTheReceiverIsOnlyLogged)
{
    m_Receiver.m_Accept = 0;
    EXPECT_EQ(Call("ODSAbort", {"i:7", "s:a"}), "reply i 1");
    EXPECT_NE(Logged().find("ODSAbort  ProcessValueSet failed"), std::string::npos) << Logged();
}

// Ten thousand pairs (a dictionary: a message holds at most 255 arguments):
// small ones are handed on whole, a set beyond the bound not at all, and the
// wizard is told so rather than answered as if the work had begun.
TEST_F(ODSMethodsTest, LargeCallsAreHandedOnWholeOrNotAtAll)
{
    // Keys are listed in ascending order, the order in which the set is expected to be walked.
    std::string expected;
    for (int key = 0; key < 10000; ++key)
        expected += std::to_string(key) + "=v;";
    ASSERT_LT(10000 * 5u, kODSValueSetMaxBytes);
    EXPECT_EQ(Call("ODSSubmit", {"n:10000:v"}), "reply i 1");
    ASSERT_EQ(m_Receiver.m_Received.size(), 1u);
    // Compared inside EXPECT_TRUE so that a failure does not print both texts, which run to some
    // 68,890 characters each.
    EXPECT_TRUE(m_Receiver.m_Received[0] == "(replied) 1 " + expected);

    m_Receiver.m_Received.clear();
    // Twelve characters a value make 120,000 bytes of values alone. The rfind at position 0 tests
    // for a prefix, leaving the rest of the error text open.
    EXPECT_EQ(Call("ODSSubmit", {"n:10000:value-of-ten"}).rfind("error org.freedesktop.DBus.Error.LimitsExceeded", 0),
              0u);
    EXPECT_TRUE(m_Receiver.m_Received.empty());
    EXPECT_NE(Logged().find("ODSSubmit value set refused"), std::string::npos);
    // The service goes on.
    EXPECT_EQ(Call("ODSQuery", {"i:1", "s:x"}), "reply i 1");
    EXPECT_EQ(m_Receiver.m_Received, std::vector<std::string>{"(replied) 5 1=x;"});
}

TEST_F(ODSMethodsTest, WithoutAReceiverTheCallIsStillAnswered)
{
    // reset destroys the service made in SetUp before InitDbus starts this one.
    m_Dbus.reset(new CQXMDbus(nullptr, nullptr, nullptr, nullptr));
    ASSERT_EQ(m_Dbus->InitDbus(), 0);
    EXPECT_EQ(Call("ODSStart", {"i:1", "s:x"}), "reply i 1");
    // A null receiver is logged in the same words as one that returns 0.
    EXPECT_NE(Logged().find("ODSStart  ProcessValueSet failed"), std::string::npos);
}

}  // namespace
