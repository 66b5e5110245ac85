/*
 * Tests the D-Bus server frame with small scripted processors instead of the daemon's real ones. A
 * test registers TestProcessors through Add, calls Init, and sends messages from a LoopCaller or a
 * separate peer process. It then compares the answer, the order in which processors heard the
 * message (m_Heard), and what the frame told its hooks, kept in TestServer. Processors are
 * registered before Init throughout. Later tests stop, hold and restart the bus itself to follow
 * the reconnection, which runs from the main loop and therefore needs the loop to keep turning.
 */
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "DbusTestSupport.h"
#include "PlatformClock.h"
#include "QXMDbusServer.h"
#include "StoppedBus.h"

namespace {

const char kName[] = "org.corvane.FrameTest";
// The interface has the same text as the bus name, yet the two play separate parts: one addresses
// the connection, the other selects the processor.
const char kInterface[] = "org.corvane.FrameTest";
const char kOtherInterface[] = "org.corvane.FrameTest.Other";
// Interface of signals the server merely listens to, so it must not turn up in the introspection.
const char kSignals[] = "org.corvane.FrameTest.Signals";

// Keeps what the frame tells its hooks.
class TestServer : public CQXMDbusServer {
public:
    // The name has to be known before InitDbus, which requests it from the bus.
    TestServer() { SetServiceName(kName); }
    void Log(const std::string& text) override
    {
        m_Log.push_back(text);
        // Holds the bus between the connection and the name request.
        if (m_StopBusOnConnect && text == "CQXMDbusServer::InitDbus acquired connection to dbus") {
            // Cleared before stopping, so that a later connection is not held as well.
            m_StopBusOnConnect = false;
            StopBus(BusPid(GetConnection()));
        }
    }
    // Called for a message that was taken and ended without an error; the tests compare it with
    // m_Errors to see which way a message went.
    void OnHandled(CQXMDbusActionProcessor* processor) override { m_Handled.push_back(processor->GetMember()); }
    void OnError(CQXMDbusActionProcessor* processor, DBusError*) override { m_Errors.push_back(processor->GetMember()); }

    bool Logged(const std::string& line) const
    {
        return std::find(m_Log.begin(), m_Log.end(), line) != m_Log.end();
    }
    // For lines whose tail is not fixed, such as those ending in the library's own error text.
    bool LoggedStart(const std::string& start) const
    {
        return std::any_of(m_Log.begin(), m_Log.end(),
                           [&](const std::string& line) { return line.compare(0, start.size(), start) == 0; });
    }

    std::vector<std::string> m_Log;
    void StopBus(pid_t pid)
    {
        // Resetting m_StoppedBus is what lets the bus run on, so the guard is kept here until the
        // test or its ticker drops it.
        m_StoppedBus.reset(new StoppedBus(pid));
        m_StoppedPid = pid;
    }
    bool m_StopBusOnConnect = false;
    std::unique_ptr<StoppedBus> m_StoppedBus;
    // Atomic because the watchdog thread reads it while the loop's thread may be setting it.
    // m_StoppedBus itself is left to the loop's thread.
    std::atomic<pid_t> m_StoppedPid{0};
    std::vector<std::string> m_Handled;
    std::vector<std::string> m_Errors;
};

// What a test processor does once it matched.
struct Behaviour {
    const char* m_Reads = "";       // "", "i" or "is"
    // False makes Process return 0, which offers the message to the next processor.
    bool m_Takes = true;
    bool m_Replies = true;
    // Answers before the arguments are read, so that a later argument error finds a reply already
    // sent.
    bool m_RepliesFirst = false;
    int32_t m_Value = 7;
    int m_Throws = 0;               // 1: a standard exception, 2: anything else, 3: one with bad UTF-8
    // False marks a member that is silent by design; the frame then adds no "sent no answer" error
    // of its own.
    bool m_AnswersCalls = true;
    // Polls the server from within the processor, to provoke a nested dispatch.
    bool m_PollsInside = false;
};

// Runs the steps chosen in its Behaviour in a fixed order: note the message, perhaps reply early,
// read the arguments, throw, poll, reply. By default it takes the message and answers 7.
class TestProcessor : public CQXMDbusActionProcessorFW {
public:
    TestProcessor(CQXMDbusServer* server, std::vector<std::string>* heard, const std::string& name, int isMethod,
                  const char* interface, const char* member, const Behaviour& behaviour = Behaviour(),
                  const std::string& fragment = "")
        : CQXMDbusActionProcessorFW(server, isMethod, interface),
          m_Heard(heard), m_Name(name), m_Behaviour(behaviour), m_Fragment(fragment)
    {
        SetMember(member);
    }

    int Process(DBusMessage* message, DBusError* error) override
    {
        if (!Matches(message))
            return 0;
        // Already busy means a second message was dispatched while the first was still in Work;
        // the extra entry breaks the exact comparison of m_Heard.
        if (m_Busy)
            m_Heard->push_back("re-entered " + m_Name);
        m_Busy = true;
        int taken = Work(message, error);
        m_Busy = false;
        return taken;
    }
    std::string GetIntrospection() override { return m_Fragment; }
    bool AnswersCalls() override { return m_Behaviour.m_AnswersCalls; }

private:
    int Work(DBusMessage* message, DBusError* error)
    {
        // Noted before anything can fail, so messages that end in an error or an exception are
        // listed too.
        m_Heard->push_back(m_Name + " " + dbus_message_get_path(message));
        if (m_Behaviour.m_RepliesFirst)
            ReplyInt(message, m_Behaviour.m_Value);
        dbus_int32_t number = 0;
        const char* text = nullptr;
        if (std::string(m_Behaviour.m_Reads) == "i")
            dbus_message_get_args(message, error, DBUS_TYPE_INT32, &number, DBUS_TYPE_INVALID);
        else if (std::string(m_Behaviour.m_Reads) == "is")
            dbus_message_get_args(message, error, DBUS_TYPE_INT32, &number, DBUS_TYPE_STRING, &text,
                                  DBUS_TYPE_INVALID);
        // The message counts as taken although its arguments were wrong; the error left in place
        // is what tells the frame to report it.
        if (dbus_error_is_set(error))
            return 1;
        if (m_Behaviour.m_Throws == 1)
            throw std::runtime_error("boom");
        if (m_Behaviour.m_Throws == 2)
            throw 42;
        // 0xC3 opens a two-byte UTF-8 sequence, but 0x28 is a plain "(" and cannot continue it.
        if (m_Behaviour.m_Throws == 3)
            throw std::runtime_error("bad \xC3\x28");
        if (m_Behaviour.m_PollsInside)
            Server()->CheckMessage();
        // Signals get no reply, and a call answered at the start is not answered twice.
        if (m_Behaviour.m_Replies && !m_Behaviour.m_RepliesFirst && IsMethod())
            ReplyInt(message, m_Behaviour.m_Value);
        return m_Behaviour.m_Takes ? 1 : 0;
    }

    std::vector<std::string>* m_Heard;
    std::string m_Name;
    Behaviour m_Behaviour;
    std::string m_Fragment;
    bool m_Busy = false;
};

// Builds a call to the tested service; the message comes with a reference of its own.
DBusMessage* NewCall(const char* member, const char* path = "/", const char* interface = kInterface)
{
    return dbus_message_new_method_call(kName, path, interface, member);
}

class FrameTest : public PrivateBusTest {
protected:
    void SetUp() override
    {
        PrivateBusTest::SetUp();
        // The caller has its own connection, separate from the server's, so calls really pass
        // through the bus.
        m_Caller.reset(new LoopCaller());
        ASSERT_NE(m_Caller->Connection(), nullptr);
    }
    void TearDown() override
    {
        // The server goes first: its processors write to m_Heard and its connection needs the bus.
        m_Server.reset();
        m_Caller.reset();
        PrivateBusTest::TearDown();
    }

    // Creates a processor and registers it. Registration order matters, since the frame offers a
    // message to processors in that order.
    TestProcessor* Add(const std::string& name, const char* member, const Behaviour& behaviour = Behaviour(),
                       const char* interface = kInterface, int isMethod = 1, const std::string& fragment = "")
    {
        TestProcessor* processor =
            new TestProcessor(m_Server.get(), &m_Heard, name, isMethod, interface, member, behaviour, fragment);
        m_Server->AddProcessor(processor);
        return processor;
    }
    void Init() { ASSERT_EQ(m_Server->InitDbus(), 0) << ::testing::PrintToString(m_Server->m_Log); }
    // The bus goes away and the server has seen it go.
    void LoseTheBus()
    {
        // Waits for the server to log the loss before polling once more, so a restarted bus cannot
        // be mistaken for the old one.
        m_Bus.Stop();
        ASSERT_TRUE(RunLoopUntil([&] { return m_Server->LoggedStart("DBUS connection to the bus lost"); }));
        m_Server->CheckMessage();
    }
    bool WaitRestored()
    {
        // The long limit leaves room for several rounds of the back-off.
        return RunLoopUntil([&] { return m_Server->LoggedStart("DBUS connection to the bus restored"); }, 180000);
    }

    std::unique_ptr<TestServer> m_Server{new TestServer()};
    std::vector<std::string> m_Heard;
    std::unique_ptr<LoopCaller> m_Caller;
};

TEST_F(FrameTest, FirstTakerInRegistrationOrderServesEveryPath)
{
    Behaviour declines;
    // Hears the call but returns 0 and sends nothing, so the frame has to go on to the next one.
    declines.m_Takes = false;
    declines.m_Replies = false;
    Add("declining", "Ping", declines);
    Behaviour one;
    one.m_Value = 1;
    Add("first", "Ping", one);
    Add("second", "Ping");
    Add("other", "Pong");
    Init();
    EXPECT_TRUE(m_Server->Logged("CQXMDbusServer::InitDbus dbus_bus_request_name succeeded"));
    EXPECT_TRUE(m_Server->Logged("CQXMDbusServer::InitDbus complete"));

    DBusError error;
    dbus_error_init(&error);
    EXPECT_TRUE(dbus_bus_name_has_owner(m_Caller->Connection(), kName, &error));
    dbus_error_free(&error);

    EXPECT_EQ(m_Caller->Call(NewCall("Ping", "/")), "reply i 1");
    EXPECT_EQ(m_Caller->Call(NewCall("Ping", "/some/where/else")), "reply i 1");
    // Both calls pass "declining" and stop at "first"; "second" serves the same member but is
    // never reached, and the path makes no difference.
    EXPECT_EQ(m_Heard, (std::vector<std::string>{"declining /", "first /", "declining /some/where/else",
                                                 "first /some/where/else"}));
    // One entry a call: the processor that declined is not reported as having handled it.
    EXPECT_EQ(m_Server->m_Handled, (std::vector<std::string>{"Ping", "Ping"}));
    EXPECT_EQ(std::count(m_Server->m_Log.begin(), m_Server->m_Log.end(), "DBUS Function Handled (success): Ping"), 2);

    // A member nobody serves: no line, no hook, and the caller learns at once.
    size_t lines = m_Server->m_Log.size();
    std::string answer = m_Caller->Call(NewCall("Nope"));
    EXPECT_EQ(answer.rfind("error org.freedesktop.DBus.Error.UnknownMethod", 0), 0u) << answer;
    EXPECT_EQ(m_Server->m_Log.size(), lines);
    EXPECT_EQ(m_Server->m_Handled.size(), 2u);
}

// How a call's arguments meet a processor that reads (INT32, STRING).
struct ArgumentCase {
    const char* m_Name;
    std::function<void(DBusMessage*)> m_Append;
    bool m_Served;
};

void AppendInt(DBusMessage* message, dbus_int32_t value)
{
    dbus_message_append_args(message, DBUS_TYPE_INT32, &value, DBUS_TYPE_INVALID);
}
// The library wants the address of the string pointer, not the pointer itself.
void AppendText(DBusMessage* message, const char* text)
{
    dbus_message_append_args(message, DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID);
}

void PrintTo(const ArgumentCase& c, std::ostream* out)
{
    *out << c.m_Name;
}

class ArgumentTest : public FrameTest, public ::testing::WithParamInterface<ArgumentCase> {};

TEST_P(ArgumentTest, ArgumentErrorsAreLoggedAndAnsweredInvalidArgs)
{
    // Reads a number followed by a string, in this order; the cases vary what the call brings.
    Behaviour reads;
    reads.m_Reads = "is";
    Add("take", "Take", reads);
    Init();
    DBusMessage* call = NewCall("Take");
    GetParam().m_Append(call);
    std::string answer = m_Caller->Call(call);
    if (GetParam().m_Served) {
        EXPECT_EQ(answer, "reply i 7");
        EXPECT_EQ(m_Server->m_Handled, std::vector<std::string>{"Take"});
        EXPECT_TRUE(m_Server->Logged("DBUS Function Handled (success): Take"));
        return;
    }
    // Compared as a prefix because what follows is the D-Bus library's description of the
    // mismatch.
    std::string prefix = "error org.freedesktop.DBus.Error.InvalidArgs: DBUS Function [ Take ] Ended with Error: ";
    EXPECT_EQ(answer.compare(0, prefix.size(), prefix), 0) << answer;
    EXPECT_TRUE(m_Server->LoggedStart("DBUS Function [ Take ] Ended with Error: "));
    EXPECT_FALSE(m_Server->Logged("DBUS Function Handled (success): Take"));
    EXPECT_TRUE(m_Server->m_Handled.empty());
    // The error hook and the success hook exclude each other: Take is in one list and the other
    // stays empty.
    EXPECT_EQ(m_Server->m_Errors, std::vector<std::string>{"Take"});
}

// Extra arguments do no harm, because dbus_message_get_args stops after the types it was asked
// for. Missing or swapped ones set the error.
INSTANTIATE_TEST_SUITE_P(
    Calls, ArgumentTest,
    ::testing::Values(
        ArgumentCase{"Exact", [](DBusMessage* m) { AppendInt(m, 1), AppendText(m, "x"); }, true},
        ArgumentCase{"Extra", [](DBusMessage* m) { AppendInt(m, 1), AppendText(m, "x"), AppendText(m, "y"); }, true},
        ArgumentCase{"Missing", [](DBusMessage*) {}, false},
        ArgumentCase{"OneMissing", [](DBusMessage* m) { AppendInt(m, 1); }, false},
        ArgumentCase{"WrongTypes", [](DBusMessage* m) { AppendText(m, "x"), AppendInt(m, 1); }, false},
        // A signature holds at most 255 types, so this is as many arguments
        // as a call can carry; ten thousand travel as one array.
        ArgumentCase{"MostArguments",
                     [](DBusMessage* m) {
                         // Puts 255 numbers into the call; reading fails at the second, where a
                         // string is expected.
                         for (int i = 0; i < DBUS_MAXIMUM_SIGNATURE_LENGTH; ++i)
                             AppendInt(m, i);
                     },
                     false},
        ArgumentCase{"TenThousandInAnArray",
                     [](DBusMessage* m) {
                         // The strings and the pointers to them must live until the append below
                         // has copied them into the message.
                         std::vector<std::string> texts(10000, "text");
                         std::vector<const char*> pointers;
                         for (const std::string& t : texts)
                             pointers.push_back(t.c_str());
                         const char** data = pointers.data();
                         // All ten thousand strings count as a single argument of array type, so
                         // the call fails on its first argument, which should be a number.
                         dbus_message_append_args(m, DBUS_TYPE_ARRAY, DBUS_TYPE_STRING, &data,
                                                  static_cast<int>(pointers.size()), DBUS_TYPE_INVALID);
                     },
                     false}),
    [](const ::testing::TestParamInfo<ArgumentCase>& info) { return info.param.m_Name; });

TEST_F(FrameTest, AReplySentBeforeTheArgumentsFailedStaysTheOnlyAnswer)
{
    Behaviour early;
    early.m_Reads = "i";
    early.m_RepliesFirst = true;
    Add("early", "Early", early);
    Init();
    DBusMessage* call = NewCall("Early");
    AppendText(call, "not a number");
    // The caller gets the 7 sent before the text failed to read as a number. The error is still
    // logged, and the call is not reported as handled.
    EXPECT_EQ(m_Caller->Call(call), "reply i 7");
    EXPECT_TRUE(m_Server->LoggedStart("DBUS Function [ Early ] Ended with Error: "));
    EXPECT_TRUE(m_Server->m_Handled.empty());
}

TEST_F(FrameTest, ExceptionsAreLoggedAnsweredFailedAndServingGoesOn)
{
    Behaviour standard;
    standard.m_Throws = 1;
    Add("standard", "Throw", standard);
    Behaviour other;
    // Throws an int, which a handler for standard exceptions does not catch; its answer therefore
    // has no text beyond the "...".
    other.m_Throws = 2;
    Add("other", "ThrowOther", other);
    Behaviour badText;
    badText.m_Throws = 3;
    Add("badText", "ThrowBadText", badText);
    Add("ping", "Ping");
    Init();
    EXPECT_EQ(m_Caller->Call(NewCall("Throw")),
              "error org.freedesktop.DBus.Error.Failed: :: dbus::HandleMessage exception:boom");
    EXPECT_EQ(m_Caller->Call(NewCall("ThrowOther")), "error org.freedesktop.DBus.Error.Failed: :: dbus::HandleMessage ...");
    EXPECT_TRUE(m_Server->Logged(":: dbus::HandleMessage exception:boom"));
    // The answer carries what the exception said, made valid for the bus.
    EXPECT_EQ(m_Caller->Call(NewCall("ThrowBadText")),
              "error org.freedesktop.DBus.Error.Failed: :: dbus::HandleMessage exception:bad \xEF\xBF\xBD(");
    // After three exceptions the same server must still serve an ordinary call.
    EXPECT_EQ(m_Caller->Call(NewCall("Ping")), "reply i 7");
}

TEST_F(FrameTest, TakenCallsLeftWithoutAnswerAreAnsweredAtOnce)
{
    Behaviour forgets;
    forgets.m_Replies = false;
    Add("forgets", "Forget", forgets);
    // As "Hibernate" and "Stop": taken, and by design never answered.
    Behaviour silentByDesign = forgets;
    silentByDesign.m_AnswersCalls = false;
    Add("stop", "Stop", silentByDesign);
    Init();
    // A processor that takes a call and forgets to reply would leave the caller waiting for its
    // timeout, so the frame answers Failed in its place.
    EXPECT_EQ(m_Caller->Call(NewCall("Forget")),
              "error org.freedesktop.DBus.Error.Failed: DBUS Function [ Forget ] sent no answer");
    std::string answer = m_Caller->Call(NewCall("Stop"));
    // The silent member gets no message from the frame naming it; the caller is told the method is
    // unknown, although the processor did run.
    EXPECT_EQ(answer.rfind("error org.freedesktop.DBus.Error.UnknownMethod", 0), 0u) << answer;
    EXPECT_EQ(m_Heard, (std::vector<std::string>{"forgets /", "stop /"}));
    // Both count as handled: the hook follows the taking of a message, not the reply.
    EXPECT_EQ(m_Server->m_Handled, (std::vector<std::string>{"Forget", "Stop"}));
}

TEST_F(FrameTest, SignalsAreHeardAndOnesOfTheWrongShapeLogged)
{
    Behaviour reads;
    reads.m_Reads = "i";
    // Registered with isMethod 0, so it matches a signal and sends no reply.
    Add("changed", "Changed", reads, kSignals, 0);
    // Without a match rule the bus would not deliver broadcast signals to the server. The rule is
    // added before Init, which logs how many there are.
    m_Server->AddMatchRule((std::string("type='signal',interface='") + kSignals + "'").c_str());
    Init();
    EXPECT_TRUE(m_Server->Logged("CQXMDbusServer::InitDbus dbus_bus_add_match matches=: 1"));

    DBusMessage* good = dbus_message_new_signal("/anywhere", kSignals, "Changed");
    AppendInt(good, 5);
    DBusMessage* bad = dbus_message_new_signal("/anywhere", kSignals, "Changed");
    AppendText(bad, "five");
    dbus_connection_send(m_Caller->Connection(), good, nullptr);
    dbus_connection_send(m_Caller->Connection(), bad, nullptr);
    // Sending takes a reference of its own, so the test can give up its references at once.
    dbus_message_unref(good);
    dbus_message_unref(bad);
    // The bad signal was sent last, so once its error is seen the good one has been dealt with.
    ASSERT_TRUE(RunLoopUntil([&] { return m_Server->m_Errors.size() == 1; }));
    EXPECT_EQ(m_Heard, (std::vector<std::string>{"changed /anywhere", "changed /anywhere"}));
    EXPECT_EQ(m_Server->m_Handled, std::vector<std::string>{"Changed"});
    EXPECT_TRUE(m_Server->LoggedStart("DBUS Function [ Changed ] Ended with Error: "));
}

// GIO's own parser reads the document the frame serves.
TEST_F(FrameTest, IntrospectionListsEachInterfaceOnceIntrospectableFirst)
{
    // Ping and Pong share an interface but are registered with another interface between them, so
    // the frame has to gather them into one element.
    Add("ping", "Ping", Behaviour(), kInterface, 1,
        CQXMDbusActionProcessor::MethodFragment("Ping", {{"value", "i", "in"}, {"result", "i", "out"}}));
    Add("heard", "Changed", Behaviour(), kSignals, 0);   // a signal of another service: nothing to describe
    Add("other", "Other", Behaviour(), kOtherInterface, 1, CQXMDbusActionProcessor::MethodFragment("Other", {}));
    Add("pong", "Pong", Behaviour(), kInterface, 1, CQXMDbusActionProcessor::MethodFragment("Pong", {}));
    Add("emitted", "Emitted", Behaviour(), kInterface, 0,
        CQXMDbusActionProcessor::SignalFragment("Emitted", {{"text", "s", nullptr}}));
    Init();

    // The path is one nobody registered; introspection answers on it as the other calls do.
    std::string answer = m_Caller->Call(dbus_message_new_method_call(kName, "/deep/path", DBUS_INTERFACE_INTROSPECTABLE,
                                                                    "Introspect"));
    ASSERT_EQ(answer.rfind("reply s ", 0), 0u) << answer;
    // Skips the 8 characters of "reply s ", leaving the XML text.
    std::string document = answer.substr(8);
    EXPECT_EQ(document.rfind("<!DOCTYPE node PUBLIC \"-//freedesktop//DTD D-BUS Object Introspection 1.0//EN\"", 0),
              0u);

    GError* error = nullptr;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(document.c_str(), &error);
    ASSERT_NE(node, nullptr) << error->message << "\n" << document;
    std::vector<std::string> interfaces;
    // GIO ends these arrays with a null pointer, and the array itself may be null when it has no
    // entries.
    for (GDBusInterfaceInfo** i = node->interfaces; i && *i; ++i)
        interfaces.push_back((*i)->name);
    // Introspectable leads, the others follow in the order they were first registered, and the
    // interface of the foreign signal is absent.
    EXPECT_EQ(interfaces, (std::vector<std::string>{DBUS_INTERFACE_INTROSPECTABLE, kInterface, kOtherInterface}));
    EXPECT_TRUE(node->nodes == nullptr || node->nodes[0] == nullptr);

    // The lookups return pointers into the node, so they are good until the node is released at
    // the end.
    GDBusMethodInfo* introspect = g_dbus_node_info_lookup_interface(node, DBUS_INTERFACE_INTROSPECTABLE)
                                      ->methods[0];
    EXPECT_STREQ(introspect->name, "Introspect");
    ASSERT_NE(introspect->out_args[0], nullptr);
    EXPECT_STREQ(introspect->out_args[0]->signature, "s");

    GDBusInterfaceInfo* mine = g_dbus_node_info_lookup_interface(node, kInterface);
    ASSERT_NE(mine->methods[0], nullptr);
    EXPECT_STREQ(mine->methods[0]->name, "Ping");
    EXPECT_STREQ(mine->methods[0]->in_args[0]->signature, "i");
    // Pong comes directly after Ping although Other was registered in between.
    EXPECT_STREQ(mine->methods[1]->name, "Pong");
    EXPECT_STREQ(mine->signals[0]->name, "Emitted");
    EXPECT_STREQ(mine->signals[0]->args[0]->signature, "s");
    g_dbus_node_info_unref(node);
}

TEST_F(FrameTest, ASecondServerForTheNameStepsBack)
{
    Behaviour one;
    one.m_Value = 1;
    Add("first", "Ping", one);
    Init();
    EXPECT_EQ(m_Server->InitDbus(), 0);   // once connected, nothing more happens

    // A second server in the same process asks for the same name over its own connection.
    TestServer second;
    Behaviour two;
    two.m_Value = 2;
    second.AddProcessor(new TestProcessor(&second, &m_Heard, "second", 1, kInterface, "Ping", two));
    EXPECT_EQ(second.InitDbus(), 1);
    EXPECT_TRUE(second.Logged(std::string("Error! server for ") + kName +
                              " << MAY BE already running! Will not continue server initialization."));
    // Giving up happens before the match rules are added, so the loser does not begin to listen
    // either.
    EXPECT_FALSE(second.LoggedStart("CQXMDbusServer::InitDbus dbus_bus_add_match"));
    EXPECT_FALSE(second.Logged("CQXMDbusServer::InitDbus complete"));

    EXPECT_EQ(m_Caller->Call(NewCall("Ping")), "reply i 1");
    // A call addressed to the second connection itself finds no filter there.
    DBusMessage* direct = dbus_message_new_method_call(dbus_bus_get_unique_name(second.GetConnection()), "/",
                                                       kInterface, "Ping");
    std::string answer = m_Caller->Call(direct);
    EXPECT_EQ(answer.rfind("error org.freedesktop.DBus.Error.UnknownMethod", 0), 0u) << answer;
    // One entry for two calls: neither reached the second server's processor.
    EXPECT_EQ(m_Heard, std::vector<std::string>{"first /"});
}

TEST_F(FrameTest, NoBusFailsTheStart)
{
    m_Bus.Stop();
    EXPECT_EQ(m_Server->InitDbus(), 1);
    EXPECT_TRUE(m_Server->LoggedStart("DBUS Connection Error: ")) << ::testing::PrintToString(m_Server->m_Log);
    // A failed start leaves no connection behind, which is the state a later try begins from.
    EXPECT_EQ(m_Server->GetConnection(), nullptr);
    EXPECT_EQ(m_Server->InitDbus(), 1);   // a second try does not trip over the first error
}

TEST_F(FrameTest, APollFromInsideTheFilterReturnsAtOnce)
{
    Behaviour polls;
    polls.m_PollsInside = true;
    Add("nested", "Nested", polls);
    Init();
    // Both calls are on their way before either answer is awaited, so the second can be waiting
    // when the first one polls.
    DBusPendingCall* first = m_Caller->Start(NewCall("Nested", "/1"));
    DBusPendingCall* second = m_Caller->Start(NewCall("Nested", "/2"));
    EXPECT_EQ(LoopCaller::Finish(first), "reply i 7");
    EXPECT_EQ(LoopCaller::Finish(second), "reply i 7");
    // A nested dispatch would add "re-entered nested" between the two; the second call must wait
    // until the first is finished.
    EXPECT_EQ(m_Heard, (std::vector<std::string>{"nested /1", "nested /2"}));
}

// Calls made while the owner blocks the loop are served by polling alone.
struct PollCase {
    const char* m_Name;
    const char* m_Member;
    // Compared as a prefix, since error answers go on with text of the library.
    const char* m_Answer;
};

void PrintTo(const PollCase& c, std::ostream* out)
{
    *out << c.m_Name;
}

class PollTest : public FrameTest, public ::testing::WithParamInterface<PollCase> {};

TEST_P(PollTest, PollingServesCallsWhileTheLoopIsBlocked)
{
    Add("ping", "Ping");
    Behaviour silentByDesign;
    silentByDesign.m_Replies = false;
    silentByDesign.m_AnswersCalls = false;
    Add("stop", "Stop", silentByDesign);
    Init();
    PeerProcess peer;
    // The caller is a separate process because this test never turns the main loop, which a caller
    // in the same process would need.
    ASSERT_TRUE(StartPeer(peer, CORVANE_DBUS_PEER, {"call", kName, "/polled", kInterface, GetParam().m_Member}));
    std::string line;
    for (int i = 0; i < 500 && line.empty(); ++i) {
        // This poll is the one thing that moves the server on; up to 500 rounds alternate it with
        // a short read of the peer's output.
        m_Server->CheckMessage();
        peer.ReadLine(line, 10);
    }
    EXPECT_EQ(line.rfind(GetParam().m_Answer, 0), 0u) << line;
}

INSTANTIATE_TEST_SUITE_P(
    Calls, PollTest,
    ::testing::Values(PollCase{"Served", "Ping", "reply i 7"},
                      PollCase{"Unknown", "Nope", "error org.freedesktop.DBus.Error.UnknownMethod"},
                      PollCase{"UnansweredByDesign", "Stop", "error org.freedesktop.DBus.Error.UnknownMethod"}),
    [](const ::testing::TestParamInfo<PollCase>& info) { return info.param.m_Name; });

// Needs no bus: CheckMessage stamps the time without a connection, and the test clock moves as
// told.
TEST(FrameIdleTest, IdleOnlyOnceTheSecondOfTheLastActivityHasPassed)
{
    TestServer server;
    CPlatformClock::SetTestTime(PLATFORMTIME{1000, 0});
    EXPECT_TRUE(server.IsIdle());          // nothing has happened yet
    server.CheckMessage();                 // stamps the activity, even without a bus
    EXPECT_FALSE(server.IsIdle());
    // Still within the second of the activity, 999 thousandths later.
    CPlatformClock::SetTestTime(PLATFORMTIME{1000, 999000});
    EXPECT_FALSE(server.IsIdle());
    // A full second and a little more after the stamp, so the server counts as idle.
    CPlatformClock::SetTestTime(PLATFORMTIME{1001, 1000});
    EXPECT_TRUE(server.IsIdle());
    CPlatformClock::SetTestTime(PLATFORMTIME{999, 999000});   // the clock set back
    // A time before the stamp counts as idle, so setting this clock back cannot keep the server
    // busy.
    EXPECT_TRUE(server.IsIdle());
    CPlatformClock::ClearTestTime();
}

// The parameter is the step of the wall clock in seconds, negative for backwards.
class FrameIdleWallStepTest : public ::testing::TestWithParam<int64_t> {};

// Quiet is counted as time passes: a wall clock set back or forward within
// the second of the last activity does not make the bus look quiet.
TEST_P(FrameIdleWallStepTest, IdleOnlyOnceItsSecondHasPassed)
{
    TestServer server;
    CPlatformClock::SetTestTime(PLATFORMTIME{1000, 0});
    server.CheckMessage();
    // Turned into milliseconds, so 3600 steps the clock by 3,600,000. Unlike AdvanceTestTime, this
    // moves the wall clock without letting time pass.
    CPlatformClock::StepTestWallClock(GetParam() * 1000);
    CPlatformClock::AdvanceTestTime(999);
    EXPECT_FALSE(server.IsIdle());
    // The limit is exact: 999 ms after the activity is not yet idle, 1000 ms is.
    CPlatformClock::AdvanceTestTime(1);
    EXPECT_TRUE(server.IsIdle());
    CPlatformClock::ClearTestTime();
}

// Three hours back and one hour forward.
INSTANTIATE_TEST_SUITE_P(WallClockSteps, FrameIdleWallStepTest, ::testing::Values(-3 * 3600, 3600));

TEST_F(FrameTest, PeersThatFloodOrVanishLeaveTheServerServing)
{
    Behaviour reads;
    reads.m_Reads = "is";
    Add("take", "Take", reads);
    Add("ping", "Ping");
    Init();
    PeerProcess flood;
    // Take reads a number and then a string, so the second of the many numbers already fails. With
    // --no-wait the peer does not stay for its answer.
    ASSERT_TRUE(StartPeer(flood, CORVANE_DBUS_PEER, {"call", kName, "/", kInterface, "Take", "--ints", "200", "--strings", "10000", "--no-wait"}));
    PeerProcess vanishing;
    ASSERT_TRUE(StartPeer(vanishing, CORVANE_DBUS_PEER, {"call", kName, "/", kInterface, "Ping", "--no-wait"}));
    // Two entries mean both peers' calls were dispatched, including the one whose sender may be
    // gone by then.
    ASSERT_TRUE(RunLoopUntil([&] { return m_Heard.size() == 2; }));
    EXPECT_TRUE(m_Server->LoggedStart("DBUS Function [ Take ] Ended with Error: "));
    EXPECT_EQ(m_Caller->Call(NewCall("Ping")), "reply i 7");
}

// The bus goes away and comes back at the same address: the server connects
// again by itself (from a timeout of the loop, with a back-off), owns its
// name again and serves as before.
TEST_F(FrameTest, ABusThatGoesAwayIsConnectedToAgainAndServed)
{
    Add("ping", "Ping");
    Init();
    // An ASSERT inside the helper returns from the helper alone; this wrapper ends the test as
    // well.
    ASSERT_NO_FATAL_FAILURE(LoseTheBus());
    ASSERT_TRUE(m_Bus.Start(false));
    ASSERT_TRUE(WaitRestored()) << ::testing::PrintToString(m_Server->m_Log);
    // A fresh caller, because the fixture's own connection belonged to the bus that went away.
    LoopCaller caller;
    EXPECT_EQ(caller.Call(NewCall("Ping")), "reply i 7");
    EXPECT_EQ(m_Server->m_Handled, std::vector<std::string>{"Ping"});
}

// Where the bus is held: before it greets the new connection, or before it
// answers the name request.
enum class HeldAt { kGreeting, kNameRequest };

// The parameter picks the moment at which the returning bus stops answering.
class HeldBusTest : public FrameTest, public ::testing::WithParamInterface<HeldAt> {};

// Once the bus is back it may be slow to answer, or stopped: the loop goes
// on turning while the reconnection waits for the bus, and the name is
// owned once the bus answers.
TEST_P(HeldBusTest, AReconnectionWaitingForTheBusHoldsNotTheLoop)
{
    Add("ping", "Ping");
    Init();
    ASSERT_NO_FATAL_FAILURE(LoseTheBus());
    // In the name request case the bus is stopped from the Log hook, at the line written between
    // connecting and asking for the name.
    m_Server->m_StopBusOnConnect = GetParam() == HeldAt::kNameRequest;
    ASSERT_TRUE(m_Bus.Start(false));
    if (GetParam() == HeldAt::kGreeting) {
        // The process id is asked over an extra connection while the bus still answers. No loop
        // turns in between, so the server has not yet begun its reconnection.
        LoopCaller asker;
        m_Server->StopBus(BusPid(asker.Connection()));
        ASSERT_TRUE(m_Server->m_StoppedBus->Stopped());
    }

    // A loop held on the bus would never let it go: the bus goes on once
    // only a hang could take so long, and the test fails instead.
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> lock(mutex);
        // wait_for returns false when 60 seconds pass without done being set. SIGCONT then wakes
        // the bus, so a blocked loop ends in a failed assertion instead of a hung test.
        if (!finished.wait_for(lock, std::chrono::seconds(60), [&] { return done; }) && m_Server->m_StoppedPid > 0)
            kill(m_Server->m_StoppedPid, SIGCONT);
    });

    // Turns of the loop while the bus is held; enough of them let it go.
    struct Ticks {
        TestServer* m_Server;
        int m_WhileStopped = 0;
    } ticks{m_Server.get()};
    // Runs on the loop itself, so its count is the proof that the loop turns while the
    // reconnection waits.
    guint ticker = g_timeout_add(
        10,
        [](gpointer data) -> gboolean {
            // Counted while the reconnection has its new connection (the
            // lost one stays until the reconnection starts); a failed try
            // lets the bus go at once.
            TestServer* server = static_cast<Ticks*>(data)->m_Server;
            int& count = static_cast<Ticks*>(data)->m_WhileStopped;
            DBusConnection* connection = server->GetConnection();
            // Counting requires a connected connection, and the 20th tick releases the bus, after
            // at least 200 ms. From then on m_StoppedBus is null and the condition ends early, so
            // the count stays at 20. Either error line releases the bus sooner, with a lower
            // count.
            if (server->m_StoppedBus &&
                ((connection && dbus_connection_get_is_connected(connection) && ++count == 20) ||
                 server->LoggedStart("DBUS Connection Error") ||
                 server->LoggedStart("DBUS dbus_bus_request_name Error")))
                server->m_StoppedBus.reset();
            return G_SOURCE_CONTINUE;
        },
        &ticks);
    bool restored = WaitRestored();
    {
        // The flag is set under the mutex so that the watchdog cannot miss it between testing it
        // and going to sleep.
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
    }
    finished.notify_one();
    // Joined before the first assertion that can leave the test: destroying a running std::thread
    // would end the whole program.
    watchdog.join();
    // The ticker holds the address of the local ticks, so it must be gone before the test returns.
    g_source_remove(ticker);
    // Lets the bus go if the wait ended without the ticker having done so; a stopped bus could not
    // take part in the teardown.
    m_Server->m_StoppedBus.reset();
    ASSERT_TRUE(restored) << ::testing::PrintToString(m_Server->m_Log);
    // Fewer than 20 would mean that the bus was released by an error line, or that the loop stood
    // still.
    EXPECT_EQ(ticks.m_WhileStopped, 20);
    EXPECT_FALSE(m_Server->LoggedStart("DBUS dbus_bus_request_name Error"))
        << ::testing::PrintToString(m_Server->m_Log);
    EXPECT_FALSE(m_Server->LoggedStart("DBUS Connection Error")) << ::testing::PrintToString(m_Server->m_Log);
    // The 2 s delay follows a failed attempt, so its absence shows that the first attempt waited
    // and succeeded.
    EXPECT_FALSE(m_Server->LoggedStart("DBUS reconnecting to the bus in 2 s"));
    LoopCaller caller;
    EXPECT_EQ(caller.Call(NewCall("Ping")), "reply i 7");
}

INSTANTIATE_TEST_SUITE_P(Held, HeldBusTest, ::testing::Values(HeldAt::kGreeting, HeldAt::kNameRequest),
                         [](const ::testing::TestParamInfo<HeldAt>& info) {
                             return info.param == HeldAt::kGreeting ? "Greeting" : "NameRequest";
                         });

// A name another took while the bus was away is a failed reconnection,
// tried again with the back-off until the name is free.
TEST_F(FrameTest, ANameTakenOnTheNewBusIsTriedAgainUntilFree)
{
    Add("ping", "Ping");
    Init();
    ASSERT_NO_FATAL_FAILURE(LoseTheBus());
    ASSERT_TRUE(m_Bus.Start(false));
    // Connects and takes the name before the loop turns again, so it is ahead of the server's
    // first attempt.
    std::unique_ptr<LoopCaller> other(new LoopCaller());
    ASSERT_NE(other->Connection(), nullptr);
    // Being primary owner, and not just queued, is what makes the server's own request fail.
    ASSERT_EQ(dbus_bus_request_name(other->Connection(), kName, DBUS_NAME_FLAG_DO_NOT_QUEUE, nullptr),
              DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER);

    // The line announcing the longer delay shows that one attempt has failed and another is
    // planned.
    ASSERT_TRUE(RunLoopUntil([&] { return m_Server->Logged("DBUS reconnecting to the bus in 2 s"); }, 180000))
        << ::testing::PrintToString(m_Server->m_Log);
    EXPECT_TRUE(m_Server->Logged(std::string("Error! server for ") + kName +
                                 " << MAY BE already running! The bus name is tried again."));
    EXPECT_FALSE(m_Server->LoggedStart("DBUS connection to the bus restored"));
    // Meanwhile the name is the other's.
    LoopCaller caller;
    // The call reaches the other connection, which owns the name but serves no such method.
    EXPECT_EQ(caller.Call(NewCall("Ping")).rfind("error org.freedesktop.DBus.Error.UnknownMethod", 0), 0u);

    // Closing the connection gives the name back to the bus, and a later attempt of the server can
    // take it.
    other.reset();
    ASSERT_TRUE(WaitRestored()) << ::testing::PrintToString(m_Server->m_Log);
    // The same caller and the same bus name now lead to the server, with no new connection on the
    // caller's side.
    EXPECT_EQ(caller.Call(NewCall("Ping")), "reply i 7");
}

}  // namespace
