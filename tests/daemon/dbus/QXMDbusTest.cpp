/*
 * Runs the daemon's D-Bus object against real buses, with helper processes at the other end, and
 * checks what those processes, the captured log and GIO's parser see of it. DaemonBusTest builds
 * the daemon object on a private bus for each test but leaves it unconnected. A test that needs
 * the connection calls InitDbus itself, so it can start a monitor, set an answer or capture the
 * log first. The daemon answers from the main loop of the test's own thread, so a test waiting for
 * an outside caller has to keep that loop turning. PolicyTest stands apart: it starts a second bus
 * under the shipped policy and calls the daemon once as a permitted account and once anonymously.
 */
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "DbusTestSupport.h"
#include "GLogCapture.h"
#include "QXMDbus.h"
#include "QXMWorkTimer.h"

namespace {

// Stands in for the daemon's timer and keeps the requested intervals in order, so a test can tell
// that a signal led to work without any work running. Both settings getters answer null, so code
// reached through this timer has no settings to read.
class RecordingWorkTimer : public CQXMWorkTimer {
public:
    void AddPendingWorkTimer(unsigned int intervalMs) override { m_Intervals.push_back(intervalMs); }
    CSettingsInterface* GetServerSettings() override { return nullptr; }
    CSettingsInterface* GetSystemSettings() override { return nullptr; }
    std::vector<unsigned int> m_Intervals;
};

// The size check comes first because the subtraction is unsigned: with a longer end it would wrap
// to a huge offset and compare would throw. An empty end matches any text.
bool EndsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Compares line ends, so whatever the log puts in front of the text doesn't matter. Lines logged
// at a level other than message are not searched.
bool HasLine(const GLogCapture& log, const std::string& end)
{
    for (const std::string& line : log.At(G_LOG_LEVEL_MESSAGE))
        if (EndsWith(line, end))
            return true;
    return false;
}

// Runs a command to its end while the main loop turns (the daemon under
// test answers on it); its output lines.
std::vector<std::string> RunWhileServing(const std::string& command)
{
    PeerProcess process;
    std::vector<std::string> lines;
    // The shell folds stderr into the output and closes with the command's exit status, so a
    // successful run ends with the line "exit 0". That line is also the loop's end mark.
    if (!process.Start({"/bin/sh", "-c", "echo started; " + command + " 2>&1; echo \"exit $?\""}))
        return {"did not start"};
    std::string line;
    // The monotonic clock counts microseconds, hence the factor of 1000. The cast comes before the
    // multiplication so that it is done in 64 bits.
    gint64 end = g_get_monotonic_time() + static_cast<gint64>(kOutcomeDeadlineMs) * 1000;
    while (g_get_monotonic_time() < end) {
        // FALSE keeps this from blocking when nothing is pending. Each round gives the daemon one
        // turn and then waits briefly for output, so neither side starves the other.
        g_main_context_iteration(nullptr, FALSE);
        if (process.ReadLine(line, 5)) {
            lines.push_back(line);
            if (line.rfind("exit ", 0) == 0)
                break;
        }
    }
    // After a time-out the list lacks its "exit" line, so a caller comparing the last line with
    // "exit 0" fails instead of hanging.
    return lines;
}

std::string Joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

// The daemon's service on the private bus with the platform stand-in.
class DaemonBusTest : public PlatformBusTest {
protected:
    // The base goes first so that the private bus is there before the daemon object. The object is
    // built but not connected; tests that need the bus call InitDbus.
    void SetUp() override
    {
        PlatformBusTest::SetUp();
        m_Dbus.reset(new CQXMDbus(&m_WorkTimer, nullptr, nullptr, nullptr));
    }
    void TearDown() override
    {
        // The daemon object goes before the base takes its bus down. The two time-outs are static
        // and outlive the object, so they are put back here, or a value shortened by one test
        // would carry over into the next.
        m_Dbus.reset();
        CQXMDbus::m_IcdConnectTimeoutMs = CQXMDbus::kIcdConnectTimeoutMs;
        CQXMDbus::m_IcdGetStateTimeoutMs = CQXMDbus::kIcdGetStateTimeoutMs;
        PlatformBusTest::TearDown();
    }

    // Declared before m_Dbus, which is given its address, so that it is also destroyed after it.
    RecordingWorkTimer m_WorkTimer;
    std::unique_ptr<CQXMDbus> m_Dbus;
};

TEST_F(DaemonBusTest, OwnsItsNameAndEmitsItsSignals)
{
    // Started ahead of InitDbus and the emits, since a monitor sees only what passes after it has
    // joined the bus.
    PeerProcess monitor;
    ASSERT_TRUE(monitor.Start({"dbus-monitor", "--address", m_Bus.Address(),
                               "type='signal',interface='com.velmar.email.CV'"}));
    GLogCapture log;
    ASSERT_EQ(m_Dbus->InitDbus(), 0);
    EXPECT_TRUE(HasLine(log, "CQXMDbusServer::InitDbus dbus_bus_add_match matches=: 7"));
    // A second connection asks the bus who owns the name, so the answer doesn't rest on what the
    // daemon believes of itself.
    LoopCaller caller;
    DBusError error;
    dbus_error_init(&error);
    EXPECT_TRUE(dbus_bus_name_has_owner(caller.Connection(), "com.velmar.email.CV", &error));
    dbus_error_free(&error);

    m_Dbus->EmitStarted();
    m_Dbus->EmitAuthFailed();
    m_Dbus->EmitNotifyUI("Connection ok", "");
    // C3 opens a two-byte UTF-8 sequence, but 28 is a plain "(" and cannot continue it; FF occurs
    // nowhere in valid UTF-8. D-Bus strings must be valid UTF-8, so both need repair before they
    // are sent.
    m_Dbus->EmitNotifyUI("bad \xC3\x28", "\xFF");   // ends as U+FFFD, not as an abort

    std::vector<std::string> seen;
    std::string line;
    // Six entries are two signals without arguments, the first NotifyUI with its two strings, and
    // the second NotifyUI's header. The loop stops there, leaving that signal's first string as
    // the next line to read.
    while (seen.size() < 6 && monitor.ReadLine(line, kOutcomeDeadlineMs)) {
        // The path and interface pick out the daemon's signals from the bus's own, such as
        // NameAcquired. Strings count only once a daemon signal has been seen, which drops the
        // arguments of those earlier bus signals. substr(3) takes off the monitor's indent.
        if (line.find("path=/com/velmar/email/CV; interface=com.velmar.email.CV;") != std::string::npos)
            seen.push_back(line.substr(line.find("member=")));
        else if (!seen.empty() && line.rfind("   string", 0) == 0)
            seen.push_back(line.substr(3));
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"member=Started", "member=AuthFailed", "member=NotifyUI",
                                              "string \"Connection ok\"", "string \"\"", "member=NotifyUI"}));
    ASSERT_TRUE(monitor.ReadLine(line, kOutcomeDeadlineMs));
    // EF BF BD is U+FFFD in UTF-8. Just the stray C3 is replaced and the "(" after it survives.
    EXPECT_EQ(line, "   string \"bad \xEF\xBF\xBD(\"");
}

TEST_F(DaemonBusTest, CallsToTheMailApplicationArriveMarkedNoReply)
{
    const size_t kQueued = 3000;
    ASSERT_EQ(m_Dbus->InitDbus(), 0);
    // If this call were kept and delivered later, it would come first in the list below, where
    // EndSyncNotification is expected.
    m_Dbus->SendHibernating();   // nobody there yet: unnoticed

    PeerProcess mailApp;
    ASSERT_TRUE(mailApp.Start({CORVANE_PYTHON, CORVANE_PLATFORMSIM_DIR "/mailapp.py", "--lifetime",
                               std::to_string(kPeerLifetimeSeconds)}));
    // The calls ask for no reply, so one sent before the application is ready would be lost
    // without a trace. Waiting for its ready line rules that out.
    ASSERT_EQ(mailApp.ReadyLine(), "mailapp ready");
    // 0x80000101 is 2147483648 + 257 = 2147483905, above the largest signed 32-bit number. It
    // shows that the code travels as unsigned; read as signed it would come out negative.
    m_Dbus->SendEndSyncNotification(0x80000101u);
    // A sync that stopped on a full disk says so with its end, in the pairs
    // GetStatus gives.
    m_Dbus->SendEndSyncNotification(2u, {{"sync_error", "disk_full"}});
    // Enough calls that some still wait in the connection's queue when it
    // closes.
    for (size_t i = 0; i < kQueued; ++i)
        m_Dbus->SendFlushSendQueue();
    m_Dbus->SendHibernating();
    // The daemon's last words, just before the loop quits and it closes.
    m_Dbus.reset();

    std::vector<std::string> calls;
    std::string line;
    // The three beyond kQueued are the two EndSyncNotification calls and the closing Hibernating.
    while (calls.size() < kQueued + 3 && mailApp.ReadLine(line, kOutcomeDeadlineMs))
        calls.push_back(line);
    // Has to be an ASSERT: with fewer calls, front, back and the indexes below could reach outside
    // the vector.
    ASSERT_EQ(calls.size(), kQueued + 3u);
    EXPECT_EQ(calls.front(), "call EndSyncNotification u 2147483905 noreply");
    EXPECT_EQ(calls[1], "call EndSyncNotification uss 2 sync_error disk_full noreply");
    EXPECT_EQ(calls[2], "call FlushSendQueue   noreply");
    EXPECT_EQ(calls.back(), "call Hibernating   noreply");
}

// The platform's broadcast signals the daemon acts on, the call-server and
// time signals among them, each taken by the daemon's own processor.
TEST_F(DaemonBusTest, PlatformSignalsReachTheDaemon)
{
    // Connecting comes first because the bus delivers a broadcast only to connections whose match
    // rules are already in place.
    ASSERT_EQ(m_Dbus->InitDbus(), 0);
    ASSERT_TRUE(m_Bus.Emit("/com/velmar/icd", "com.velmar.icd", "status_changed", "sss", "[\"iap\", \"WLAN\", \"OTHER\"]"));
    ASSERT_TRUE(m_Bus.Emit("/com/velmar/csd/call", "com.velmar.csd.Call", "ServerStatus", "bb", "[true, false]"));
    ASSERT_TRUE(m_Bus.Emit("/com/velmar/time", "com.velmar.time", "changed", "", "[]"));
    // The signals are handled while the loop turns, each asking for one work timer. The wait ends
    // when all three requests are in, and the next line checks that each was for an interval of 0.
    EXPECT_TRUE(RunLoopUntil([&] { return m_WorkTimer.m_Intervals.size() == 3; }));
    EXPECT_EQ(m_WorkTimer.m_Intervals, (std::vector<unsigned int>{0, 0, 0}));
}

// One row for IcdTest: which call to make, what the platform answers, and what the daemon should
// conclude and log.
struct IcdCase {
    const char* m_Name;
    const char* m_Method;      // "get_state" or "connect"
    const char* m_Answer;      // a stand-in answer; "" keeps its default
    // The expected result. The test also starts its variable at the opposite value.
    bool m_Connected;
    // The end of a line the daemon must log at message level. It tells apart cases with the same
    // result, such as a count of 0 and no reply.
    const char* m_LogEnd;
};

// GoogleTest finds this by argument type and prints the case's name in its messages instead of the
// struct's bytes.
void PrintTo(const IcdCase& c, std::ostream* out)
{
    *out << c.m_Name;
}

// Takes WithParamInterface rather than TestWithParam because DaemonBusTest already brings in
// ::testing::Test, and a second copy of that base would make the fixture ambiguous.
class IcdTest : public DaemonBusTest, public ::testing::WithParamInterface<IcdCase> {};

TEST_P(IcdTest, ConnectivityAnswersAreReadByTheirTypes)
{
    ASSERT_EQ(m_Dbus->InitDbus(), 0);
    std::string key = std::string("com.velmar.icd.") + GetParam().m_Method;
    // Answers are kept per method under the full name, for example "com.velmar.icd.get_state". An
    // empty m_Answer leaves the default in place.
    if (*GetParam().m_Answer) {
        ASSERT_TRUE(m_Bus.SetReply(key, GetParam().m_Answer));
    }
    // Only a silent stand-in has the daemon's wait shortened; one that
    // answers is waited for however slow the machine.
    bool silent = std::string(GetParam().m_Answer).find("silent") != std::string::npos;
    // These are static members, read here for the calls below; TearDown restores them.
    CQXMDbus::m_IcdConnectTimeoutMs = silent ? 500 : kOutcomeDeadlineMs;
    CQXMDbus::m_IcdGetStateTimeoutMs = silent ? 500 : kOutcomeDeadlineMs;
    GLogCapture log;
    // Starts as the opposite of what is expected, so a call that never writes its result fails the
    // check.
    bool connected = !GetParam().m_Connected;
    if (std::string(GetParam().m_Method) == "connect")
        m_Dbus->IcdConnect(connected);
    else
        m_Dbus->IcdGetState(connected);
    EXPECT_EQ(connected, GetParam().m_Connected);
    EXPECT_TRUE(HasLine(log, GetParam().m_LogEnd)) << ::testing::PrintToString(log.At(G_LOG_LEVEL_MESSAGE));
    std::vector<std::string> calls = m_Bus.Calls();
    ASSERT_FALSE(calls.empty());
    // For connect the recorded call must also carry the right arguments: the string "[ANY]" and
    // the unsigned number 0. For get_state it is enough that a call reached the platform.
    if (std::string(GetParam().m_Method) == "connect") {
        EXPECT_EQ(calls.back(), "[\"com.velmar.icd.connect\", \"su\", [\"[ANY]\", 0]]");
    }
}

// A count above 0 means connected: [2] gives true and "count is 2", [0] gives false. A string "2"
// is not converted but treated as no reply. An empty answer differs by method: get_state logs "no
// reply", connect logs "iap is NOPE". The names become part of the test names, so each has to be
// unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Answers, IcdTest,
    ::testing::Values(
        IcdCase{"StateNone", "get_state", "{\"signature\": \"u\", \"values\": [0]}", false, "ICD get_state: count is 0"},
        IcdCase{"StateTwo", "get_state", "{\"signature\": \"u\", \"values\": [2]}", true, "ICD get_state: count is 2"},
        IcdCase{"StateWrongType", "get_state", "{\"signature\": \"s\", \"values\": [\"2\"]}", false,
                "ICD get_state: no reply"},
        IcdCase{"StateEmpty", "get_state", "{\"signature\": \"\", \"values\": []}", false, "ICD get_state: no reply"},
        IcdCase{"StateSilent", "get_state", "{\"silent\": true}", false, "ICD get_state: no reply"},
        IcdCase{"StateError", "get_state", "{\"error\": \"com.velmar.icd.Error.Failed\", \"message\": \"down\"}",
                false, "ICD get_state ERROR down"},
        IcdCase{"ConnectAccessPoint", "connect", "", true, "ICD connect: iap is stand-in IAP"},
        IcdCase{"ConnectNothing", "connect", "{\"signature\": \"\", \"values\": []}", false, "ICD connect: iap is NOPE"},
        IcdCase{"ConnectWrongType", "connect", "{\"signature\": \"u\", \"values\": [7]}", false,
                "ICD connect: no reply"},
        IcdCase{"ConnectSilent", "connect", "{\"silent\": true}", false, "ICD connect: no reply"}),
    [](const ::testing::TestParamInfo<IcdCase>& info) { return info.param.m_Name; });

// Every method the daemon serves, with the arguments it reads and the ones
// it answers (a method that answers a list repeats its "out" arguments).
struct ServedMethod {
    const char* m_Interface;
    const char* m_Member;
    // The signatures of the arguments run together: "iii" is three integers, "a{is}" a single
    // dictionary.
    const char* m_In;
    // Joined in the same way: "bias" is a boolean, an integer and an array of strings.
    const char* m_Out;
};

// Kept by hand and checked against the introspection document in both directions, so a method
// added to or removed from the daemon needs its row changed here too.
const ServedMethod kServedMethods[] = {
    {DBUS_INTERFACE_INTROSPECTABLE, "Introspect", "", "s"},
    {"com.velmar.email.CV", "ExecStatement", "s", "asi"},
    {"com.velmar.email.CV", "GiveMore", "", "asi"},
    {"com.velmar.email.CV", "ExecSql", "s", "asi"},
    {"com.velmar.email.CV", "DumpMsg", "is", "i"},
    {"com.velmar.email.CV", "GetMailboxFolderInfo", "iii", "s"},
    {"com.velmar.email.CV", "UpdateReadMark", "iii", "i"},
    {"com.velmar.email.CV", "GetSignatureForMailbox", "s", "iis"},
    {"com.velmar.email.CV", "ODSStart", "a{is}", "i"},
    {"com.velmar.email.CV", "ODSSubmit", "a{is}", "i"},
    {"com.velmar.email.CV", "ODSDone", "a{is}", "i"},
    {"com.velmar.email.CV", "ODSQuery", "a{is}", "i"},
    {"com.velmar.email.CV", "ODSAbort", "a{is}", "i"},
    {"com.velmar.email.CV", "Auth", "s", "i"},
    {"com.velmar.email.CV", "PollOutbox", "i", "i"},
    {"com.velmar.email.CV", "SyncFolder", "ib", "i"},
    {"com.velmar.email.CV", "SyncAllFolders", "b", "i"},
    {"com.velmar.email.CV", "SendMail", "ss", "i"},
    {"com.velmar.email.CV", "DownloadBody", "i", "i"},
    {"com.velmar.email.CV", "DownloadAttachment", "ii", "i"},
    {"com.velmar.email.CV", "DownloadAttachments", "i", "i"},
    {"com.velmar.email.CV", "DeleteMsg", "i", "i"},
    {"com.velmar.email.CV", "NotifyChangeSettings", "", "i"},
    {"com.velmar.email.CV", "GetEmailAccounts", "", "bias"},
    {"com.velmar.email.CV", "GetServerSettingLong", "i", "i"},
    {"com.velmar.email.CV", "SetServerSettingLong", "ii", "i"},
    {"com.velmar.email.CV", "GetServerSettingString", "i", "s"},
    {"com.velmar.email.CV", "SetServerSettingString", "is", "i"},
    {"com.velmar.email.CV", "GetSystemSettingLong", "i", "i"},
    {"com.velmar.email.CV", "SetSystemSettingLong", "ii", "i"},
    {"com.velmar.email.CV", "GetSystemSettingString", "i", "s"},
    {"com.velmar.email.CV", "SetSystemSettingString", "is", "i"},
    {"com.velmar.email.CV", "GetStatus", "", "ss"},
    {"com.velmar.email.CV", "Hibernate", "i", ""},
    {"com.velmar.email.CV", "Reconfigure", "ss", "i"},
    {"com.velmar.email.CV", "Stop", "", ""},
};

// GIO ends its argument arrays with a null pointer and may give null for an empty one; both end
// the loop, and no arguments give "". The arguments "as" and "i" give "asi".
std::string Signature(GDBusArgInfo** args)
{
    std::string signature;
    for (; args && *args; ++args)
        signature += (*args)->signature;
    return signature;
}

// The document lists exactly the methods the processors take, each with
// the arguments it reads.
TEST_F(DaemonBusTest, IntrospectionListsEveryServedMethod)
{
    GError* error = nullptr;
    // No InitDbus here: the document and the processors are there once the object is constructed.
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(m_Dbus->GetIntrospectionDocument().c_str(), &error);
    ASSERT_NE(node, nullptr) << error->message;
    // Counts over all interfaces of the document. Together with the lookup of each row below, an
    // equal count means the document holds no method that the table lacks.
    size_t methods = 0;
    for (GDBusInterfaceInfo** listed = node->interfaces; listed && *listed; ++listed)
        for (GDBusMethodInfo** method = (*listed)->methods; method && *method; ++method)
            ++methods;
    EXPECT_EQ(methods, sizeof kServedMethods / sizeof kServedMethods[0]);
    for (const ServedMethod& served : kServedMethods) {
        // The lookups return pointers into node without a reference of their own, so they hold
        // only until node is released at the end.
        GDBusInterfaceInfo* listed = g_dbus_node_info_lookup_interface(node, served.m_Interface);
        ASSERT_NE(listed, nullptr) << served.m_Interface;
        GDBusMethodInfo* method = g_dbus_interface_info_lookup_method(listed, served.m_Member);
        ASSERT_NE(method, nullptr) << served.m_Member;
        EXPECT_EQ(Signature(method->in_args), served.m_In) << served.m_Member;
        EXPECT_EQ(Signature(method->out_args), served.m_Out) << served.m_Member;
        // A processor takes it.
        DBusMessage* call = dbus_message_new_method_call("com.velmar.email.CV", "/com/velmar/email/CV",
                                                         served.m_Interface, served.m_Member);
        // The message is never sent; it exists to be offered to Matches, and it carries no
        // arguments. GetMember would not do in its place: GiveMore and ExecSql have no processor
        // registered under their own names, so one registered under another member has to take
        // them.
        bool taken = false;
        for (CQXMDbusActionProcessor* processor : m_Dbus->GetProcessors())
            taken = taken || (processor->IsMethod() && processor->Matches(call));
        dbus_message_unref(call);
        EXPECT_TRUE(taken) << served.m_Member;
    }
    // And every method processor is listed.
    for (CQXMDbusActionProcessor* processor : m_Dbus->GetProcessors()) {
        // Processors for signals the daemon hears have no place among the methods it serves.
        if (!processor->IsMethod())
            continue;
        GDBusInterfaceInfo* listed = g_dbus_node_info_lookup_interface(node, processor->GetInterface().c_str());
        EXPECT_TRUE(listed && g_dbus_interface_info_lookup_method(listed, processor->GetMember().c_str()))
            << processor->GetMember();
    }
    g_dbus_node_info_unref(node);
}

// GIO's tools and parser read what the daemon describes of itself.
TEST_F(DaemonBusTest, IntrospectionIsReadByGio)
{
    // Needed for the second half, where gdbus calls the daemon over the bus; the parsing before it
    // works on the document alone.
    ASSERT_EQ(m_Dbus->InitDbus(), 0);
    std::string document = m_Dbus->GetIntrospectionDocument();
    GError* error = nullptr;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(document.c_str(), &error);
    ASSERT_NE(node, nullptr) << error->message;
    GDBusInterfaceInfo* mine = g_dbus_node_info_lookup_interface(node, "com.velmar.email.CV");
    ASSERT_NE(mine, nullptr);
    ASSERT_NE(g_dbus_interface_info_lookup_signal(mine, "NotifyUI"), nullptr);
    EXPECT_STREQ(g_dbus_interface_info_lookup_signal(mine, "NotifyUI")->args[1]->signature, "s");
    EXPECT_NE(g_dbus_interface_info_lookup_signal(mine, "Started"), nullptr);
    EXPECT_NE(g_dbus_interface_info_lookup_signal(mine, "AuthFailed"), nullptr);
    // The object describes no child objects. The parser may show that as a null array or as one
    // whose first entry is null.
    EXPECT_TRUE(node->nodes == nullptr || node->nodes[0] == nullptr);
    // "Hibernate" without its argument hibernates: its description says so.
    const gchar* hibernate = g_dbus_annotation_info_lookup(
        g_dbus_interface_info_lookup_method(mine, "Hibernate")->annotations, "org.gtk.GDBus.DocString");
    ASSERT_NE(hibernate, nullptr);
    EXPECT_NE(std::string(hibernate).find("Left out or 0: hibernate"), std::string::npos) << hibernate;
    EXPECT_NE(std::string(hibernate).find("Any other number: only ask"), std::string::npos) << hibernate;
    g_dbus_node_info_unref(node);

    // With --recurse the tool would go on into child nodes. As there are none, both runs have to
    // pass the same checks.
    for (const char* recurse : {"", " --recurse"}) {
        // gdbus has to be run this way because it waits for an answer that this thread's main loop
        // gives; a plain blocking call would stall both. The address is quoted so that the shell
        // takes it as one word.
        std::vector<std::string> out = RunWhileServing(
            "gdbus introspect --address '" + m_Bus.Address() +
            "' --dest com.velmar.email.CV --object-path /com/velmar/email/CV" + recurse);
        ASSERT_FALSE(out.empty());
        EXPECT_EQ(out.back(), "exit 0") << Joined(out);
        std::string text = Joined(out);
        EXPECT_NE(text.find("interface com.velmar.email.CV"), std::string::npos) << text;
        EXPECT_NE(text.find("NotifyUI(s text,"), std::string::npos) << text;
        EXPECT_NE(text.find("Introspect(out s data)"), std::string::npos) << text;
        EXPECT_NE(text.find("@org.gtk.GDBus.DocString(\"check is optional. Left out or 0: hibernate"),
                  std::string::npos)
            << text;
        // The leading space and the "(" pin down the whole name, so one method can't pass on the
        // strength of a longer name containing it.
        for (const ServedMethod& served : kServedMethods)
            EXPECT_NE(text.find(std::string(" ") + served.m_Member + "("), std::string::npos) << served.m_Member;
    }
}

// Every method and signal the daemon serves or hears, in the order its
// processors are offered a message.
TEST_F(DaemonBusTest, ProcessorsAreRegisteredInTableOrder)
{
    const std::string mine = "com.velmar.email.CV";
    // Kept in registration order. A new processor has to be entered at the place where it is
    // registered, not at the end.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"org.freedesktop.DBus.Introspectable", "Introspect"},
        {mine, "ExecStatement"},
        {mine, "DumpMsg"},
        {mine, "GetMailboxFolderInfo"},
        {mine, "UpdateReadMark"},
        {mine, "GetSignatureForMailbox"},
        {mine, "ODSStart"},
        {mine, "ODSSubmit"},
        {mine, "ODSDone"},
        {mine, "ODSQuery"},
        {mine, "ODSAbort"},
        {mine, "Auth"},
        {"com.velmar.icd", "status_changed"},
        {"com.velmar.phone.SSC", "modem_state_changed_ind"},
        {"Phone.Net", "cell_info_change"},
        {"Phone.Net", "registration_status_change"},
        {"com.velmar.csd.Call", "ServerStatus"},
        {mine, "PollOutbox"},
        {mine, "SyncFolder"},
        {mine, "SyncAllFolders"},
        {mine, "SendMail"},
        {mine, "DownloadBody"},
        {mine, "DownloadAttachment"},
        {mine, "DownloadAttachments"},
        {mine, "DeleteMsg"},
        {mine, "NotifyChangeSettings"},
        {mine, "GetEmailAccounts"},
        {mine, "GetServerSettingLong"},
        {mine, "SetServerSettingLong"},
        {mine, "GetServerSettingString"},
        {mine, "SetServerSettingString"},
        {mine, "GetSystemSettingLong"},
        {mine, "SetSystemSettingLong"},
        {mine, "GetSystemSettingString"},
        {mine, "SetSystemSettingString"},
        {mine, "GetStatus"},
        {mine, "Hibernate"},
        {mine, "Reconfigure"},
        {"com.velmar.time", "changed"},
        {mine, "Stop"},
    };
    std::vector<std::pair<std::string, std::string>> registered;
    for (CQXMDbusActionProcessor* processor : m_Dbus->GetProcessors())
        registered.emplace_back(processor->GetInterface(), processor->GetMember());
    // Compares the whole sequence, so a missing, added, repeated or swapped processor fails.
    EXPECT_EQ(registered, expected);

    // The introspection document describes them in that order.
    std::string document = m_Dbus->GetIntrospectionDocument();
    // Each search starts where the last name was found, so a name that stands earlier in the
    // document is not found again and the ASSERT fails. The quotes keep a name from matching
    // inside a longer one. GiveMore and ExecSql have to come between ExecStatement and DumpMsg.
    size_t at = 0;
    for (const char* method : {"\"ExecStatement\"", "\"GiveMore\"", "\"ExecSql\"", "\"DumpMsg\"", "\"ODSStart\"",
                               "\"ODSAbort\"", "\"GetEmailAccounts\"", "\"GetServerSettingLong\"",
                               "\"SetSystemSettingString\"", "\"GetStatus\""}) {
        size_t found = document.find(method, at);
        ASSERT_NE(found, std::string::npos) << method << "\n" << document;
        at = found;
    }
    GError* error = nullptr;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(document.c_str(), &error);
    ASSERT_NE(node, nullptr) << error->message;
    GDBusInterfaceInfo* interface = g_dbus_node_info_lookup_interface(node, "com.velmar.email.CV");
    ASSERT_NE(interface, nullptr);
    GDBusMethodInfo* ods = g_dbus_interface_info_lookup_method(interface, "ODSSubmit");
    ASSERT_NE(ods, nullptr);
    // The dictionary has to be one argument; the joined signatures in kServedMethods would not
    // show a wrong split.
    EXPECT_STREQ(ods->in_args[0]->signature, "a{is}");
    GDBusMethodInfo* set = g_dbus_interface_info_lookup_method(interface, "SetServerSettingString");
    ASSERT_NE(set, nullptr);
    EXPECT_STREQ(set->in_args[1]->signature, "s");
    EXPECT_STREQ(set->out_args[0]->name, "DSRESULT");
    GDBusMethodInfo* more = g_dbus_interface_info_lookup_method(interface, "GiveMore");
    ASSERT_NE(more, nullptr);
    // The "asi" of the method table is an array of strings followed by an integer, so the first
    // output argument is "as" alone.
    EXPECT_STREQ(more->out_args[0]->signature, "as");
    g_dbus_node_info_unref(node);
}

TEST_F(DaemonBusTest, ABurstOfCallsIsAnsweredInFull)
{
    ASSERT_EQ(m_Dbus->InitDbus(), 0);
    // Ten callers, each with as many calls in flight as the bus lets one
    // connection have (it refuses the 129th outstanding call itself). Every
    // answer is awaited, however slow the machine: the calls carry no
    // time-out of their own, since the last of a thousand may fairly wait
    // longer than any one call's deadline, and each wait in turn is bounded
    // instead. How many calls a second are answered is for
    // bus_burst_benchmark to tell.
    std::vector<std::unique_ptr<LoopCaller>> callers;
    std::vector<DBusPendingCall*> pending;
    for (int c = 0; c < 10; ++c) {
        // Ten callers with 100 calls each make the 1000 answers expected below. All are started
        // before the first is awaited, so the daemon meets them as one burst.
        callers.emplace_back(new LoopCaller());
        for (int i = 0; i < 100; ++i)
            pending.push_back(callers.back()->Start(
                dbus_message_new_method_call("com.velmar.email.CV", "/com/velmar/email/CV",
                                             DBUS_INTERFACE_INTROSPECTABLE, "Introspect"),
                DBUS_TIMEOUT_INFINITE));
    }
    int answered = 0;
    // Counts only replies that begin like an introspection document. An error or another kind of
    // answer lowers the total, and the failure message then tells how many calls went wrong.
    for (DBusPendingCall* call : pending)
        answered += LoopCaller::Finish(call).rfind("reply s <!DOCTYPE", 0) == 0 ? 1 : 0;
    EXPECT_EQ(answered, 1000);
}

// The shipped policy on a bus of its own whose base policy is a system
// bus's (no name may be owned, no method called, unless a rule allows it):
// the allowed account (here the test's own) owns both of the daemon's names
// and calls it; an anonymous peer is refused.
class PolicyTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        // The daemon object closes its connection before the bus process it talks to is stopped.
        m_Dbus.reset();
        m_Bus.Stop();
    }
    PeerProcess m_Bus;
    std::unique_ptr<CQXMDbus> m_Dbus;
};

TEST_F(PolicyTest, OnlyTheDeviceAccountsMayCallTheDaemon)
{
    // CORVANED_ROOT has to be set before this test runs, since a std::string can't be made from a
    // null pointer.
    std::string root = getenv("CORVANED_ROOT");
    std::ifstream shipped(CORVANE_DBUS_POLICY);
    std::stringstream policy;
    policy << shipped.rdbuf();
    std::string text = policy.str();
    std::string uid = std::to_string(getuid());
    // D-Bus policies accept a numeric uid as a user, so with uid 1000 both entries become
    // user="1000". The shipped policy must contain both entries: find gives npos for a missing
    // one, and replace then throws.
    for (const char* user : {"user=\"root\"", "user=\"user\""})
        text.replace(text.find(user), std::string(user).size(), "user=\"" + uid + "\"");
    // The unnamed stream is closed at the end of the statement, so the file is complete before the
    // bus reads it.
    std::ofstream(root + "/policy.conf") << text;
    // The same socket as the shared private bus, so the D-Bus library's
    // remembered system-bus address leads here too.
    std::string socket = root + "/platform-bus";
    // Clears away a socket left at this path. The result is ignored because there may be none.
    remove(socket.c_str());
    // The include stands last because in D-Bus policies a later matching rule overrides an earlier
    // one, which lets the shipped rules open what the base denies. Over the unix socket EXTERNAL
    // tells the bus the caller's uid; over TCP no uid is passed along, so that peer comes in as
    // ANONYMOUS. Port 0 lets the system pick a free port.
    std::ofstream(root + "/policy-bus.conf")
        << "<busconfig><type>system</type><listen>unix:path=" << socket
        << "</listen><listen>tcp:host=127.0.0.1,bind=127.0.0.1,port=0</listen>"
           "<auth>EXTERNAL</auth><auth>ANONYMOUS</auth><allow_anonymous/>"
           "<policy context=\"default\"><allow user=\"*\"/><deny own=\"*\"/><deny send_type=\"method_call\"/>"
           "<allow send_type=\"signal\"/><allow send_requested_reply=\"true\" send_type=\"method_return\"/>"
           "<allow send_requested_reply=\"true\" send_type=\"error\"/>"
           "<allow send_destination=\"org.freedesktop.DBus\"/><allow receive_sender=\"*\"/></policy><include>"
        << root << "/policy.conf</include></busconfig>";
    // The timeout command ends the bus even if the test dies before TearDown.
    ASSERT_TRUE(m_Bus.Start({"timeout", std::to_string(kPeerLifetimeSeconds), "dbus-daemon",
                             "--config-file=" + root + "/policy-bus.conf",
                             "--nofork", "--print-address=1"}));
    // The bus prints its addresses on one line, separated by ";". The TCP one is expected first;
    // it is needed from here because its port is known only once the bus runs.
    std::string addresses = m_Bus.ReadyLine();
    std::string tcp = addresses.substr(0, addresses.find(';'));
    ASSERT_EQ(tcp.rfind("tcp:", 0), 0u) << addresses;
    std::string unixAddress = "unix:path=" + socket;
    // Set before InitDbus, which is when the connection to the system bus is made.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", unixAddress.c_str(), 1);

    m_Dbus.reset(new CQXMDbus(nullptr, nullptr, nullptr, nullptr));
    ASSERT_EQ(m_Dbus->InitDbus(), 0);
    // The platform RPC's name, as the platform library takes it.
    EXPECT_EQ(dbus_bus_request_name(m_Dbus->GetConnection(), "com.velmar.corvaned", DBUS_NAME_FLAG_DO_NOT_QUEUE,
                                    nullptr),
              DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER);
    // Pairs each address with the start of the line the peer should print. The same call is made
    // over both, so the caller's identity makes the difference.
    for (const auto& caller : {std::make_pair(unixAddress, std::string("reply s")),
                               std::make_pair(tcp, std::string("error org.freedesktop.DBus.Error.AccessDenied"))}) {
        PeerProcess peer;
        ASSERT_TRUE(StartPeer(peer, CORVANE_DBUS_PEER,
                              {"call", "com.velmar.email.CV", "/com/velmar/email/CV",
                               "org.freedesktop.DBus.Introspectable", "Introspect", "--address", caller.first}));
        std::string line;
        // The daemon answers the peer from this loop, so the wait has to turn it. If no line comes
        // in time, line stays empty and the check below fails.
        RunLoopUntil([&] { return peer.ReadLine(line, 5); });
        EXPECT_EQ(line.rfind(caller.second, 0), 0u) << line;
    }
}

}  // namespace
