#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "DbusTestSupport.h"
#include "FhRemoteMethods.h"
#include "GLogCapture.h"
#include "PlatformClock.h"
#include "PlatformBus.h"
#include "QXMDbus.h"
#include "QXMDbusCaller.h"
#include "QXMDbusControlMethods.h"
#include "QXMDbusMailQuota.h"
#include "DaemonPeerCall.h"
#include "QXMWorkTimer.h"
#include "FileText.h"
#include "DaemonHome.h"
#include "DevicePath.h"
#include "RecordingRemoteMethods.h"
#include "StoppedBus.h"

namespace {

class NoWorkTimer : public CQXMWorkTimer {
public:
    void AddPendingWorkTimer(unsigned int) override {}
    CSettingsInterface* GetServerSettings() override { return nullptr; }
    CSettingsInterface* GetSystemSettings() override { return nullptr; }
};

// A body kept in memory, its slices counted (also in *appended, while the
// mail is on its way).
class MemoryBody : public CFhOutgoingBody {
public:
    MemoryBody(int* appended, int64_t sliceMillis) : m_Appended(appended), m_SliceMillis(sliceMillis) {}
    bool Append(const char* data, size_t length) override
    {
        if (m_SliceMillis != 0)
            CPlatformClock::AdvanceTestTime(m_SliceMillis);
        m_Text.append(data, length);
        ++m_Slices;
        ++*m_Appended;
        return true;
    }
    bool Finish() override { return true; }

    std::string m_Text;
    int m_Slices = 0;

private:
    int* m_Appended;
    int64_t m_SliceMillis;
};

// The e-mail plug-in's sending, as the daemon calls it; notes what it was
// handed and the order of events through the shared log.
class RecordingMailMethods : public CFhRemoteMethods {
public:
    explicit RecordingMailMethods(std::vector<std::string>* calls) : m_Calls(calls) {}
    void GetAccounts(bool, int&, std::vector<std::map<std::string, std::string>>&) override {}
    std::unique_ptr<CFhOutgoingBody> NewOutgoingBody() override
    {
        return std::unique_ptr<CFhOutgoingBody>(new MemoryBody(&m_Appended, m_SliceMillis));
    }
    void SendMail(const std::map<std::string, std::string>& fields, CFhOutgoingBody* body,
                  const std::vector<CFhOutgoingAttachment>& attachments, bool hasAttachments, std::string& target,
                  int32_t& result) override
    {
        m_Fields = fields;
        m_BodySlices = 0;
        if (const MemoryBody* memory = dynamic_cast<const MemoryBody*>(body)) {
            m_Fields["emlBody"] = memory->m_Text;
            m_BodySlices = memory->m_Slices;
        }
        m_Attachments.clear();
        for (const CFhOutgoingAttachment& attachment : attachments) {
            // What the plug-in would copy: the file behind the descriptor.
            std::string content;
            char buffer[65536];
            ssize_t got;
            while (attachment.m_Fd >= 0 && (got = read(attachment.m_Fd, buffer, sizeof buffer)) > 0)
                content.append(buffer, static_cast<size_t>(got));
            m_Attachments.insert(m_Attachments.end(),
                                 {attachment.m_Path, attachment.m_Name, attachment.m_Type, content});
        }
        m_HasAttachments = hasAttachments;
        m_Subjects.push_back(fields.count("Subject") ? fields.at("Subject") : "");
        if (m_Locked)
            throw CFhDatabaseLocked("another process holds the database");
        if (m_StoreMillis != 0)
            CPlatformClock::AdvanceTestTime(m_StoreMillis);
        if (m_OnStore)
            m_OnStore();
        m_Calls->push_back("SendMail");
        if (m_Throw)
            throw std::runtime_error("plug-in failed");
        target = "folder-7";
        result = m_Result;
    }
    void GetFolderKey(int32_t, std::string&) override {}
    void DownloadBody(int32_t, int32_t, std::string&) override {}
    void DownloadAttachment(int32_t, int32_t, std::string&) override {}
    void DownloadAttachments(int32_t, std::string&) override {}
    void DumpMsg(int32_t, const std::string&) override {}
    void DeleteMsg(int32_t, std::string&) override {}
    std::unique_ptr<CFhStatementCursor> OpenStatement(const std::string&) override { return nullptr; }
    // Whether the mail stored earlier is still there.
    int PollOutbox(int32_t) override
    {
        ++m_Polls;
        if (m_PollLocked)
            throw CFhDatabaseLocked("another process holds the database");
        return m_StillStored ? 1 : 0;
    }
    bool MessageExists(int32_t) override { return m_StillStored; }
    int UpdateReadMark(int32_t, int32_t, int32_t, std::string&) override { return 0; }
    void GetSignature(const std::string&, int&, int&, std::string&) override {}
    void GetMailboxFolderInfo(int32_t, int32_t, int32_t, std::vector<std::string>&) override {}

    std::vector<std::string>* m_Calls;
    std::map<std::string, std::string> m_Fields;   // the body as "emlBody"
    int m_BodySlices = 0;
    int m_Appended = 0;   // slices of every body so far
    bool m_Locked = false;
    // The test clock's time that storing a mail, or a slice of its body,
    // takes.
    int64_t m_StoreMillis = 0;
    int64_t m_SliceMillis = 0;
    std::function<void()> m_OnStore;
    std::vector<std::string> m_Subjects;   // of every mail handed over
    std::vector<std::string> m_Attachments;
    bool m_HasAttachments = false;
    int32_t m_Result = 42;
    bool m_Throw = false;
    bool m_StillStored = false;
    int m_Polls = 0;
    bool m_PollLocked = false;
};

DBusMessage* NewCall(const char* member)
{
    return dbus_message_new_method_call(CQXMDbus::kServiceName, CQXMDbus::kObjectPath, CQXMDbus::kInterface, member);
}

DBusMessage* WithStrings(DBusMessage* call, const std::vector<std::string>& texts)
{
    for (const std::string& text : texts) {
        const char* value = text.c_str();
        dbus_message_append_args(call, DBUS_TYPE_STRING, &value, DBUS_TYPE_INVALID);
    }
    return call;
}

DBusMessage* WithInt(DBusMessage* call, dbus_int32_t value)
{
    dbus_message_append_args(call, DBUS_TYPE_INT32, &value, DBUS_TYPE_INVALID);
    return call;
}

// The daemon's service on the private bus with recording fakes of the
// framework and the plug-in.
class ControlMethodTest : public PlatformBusTest {
protected:
    void SetUp() override
    {
        PlatformBusTest::SetUp();
        m_Dbus.reset(new CQXMDbus(&m_WorkTimer, &m_Framework, &m_Mail, nullptr));
        ASSERT_EQ(m_Dbus->InitDbus(), 0);
        m_Caller.reset(new LoopCaller());
        ASSERT_NE(m_Caller->Connection(), nullptr);
        for (CQXMDbusActionProcessor* processor : m_Dbus->GetProcessors())
            if (auto* auth = dynamic_cast<CQXMDbusAuthMessageProcessor*>(processor))
                m_Auth = auth;
        ASSERT_NE(m_Auth, nullptr);
    }
    void TearDown() override
    {
        m_Caller.reset();
        m_Dbus.reset();
        CQXMDbusMailQuota::Instance().Clear();
        CQXMDbusMailQuota::s_CallerBytes = CQXMDbusMailQuota::kDefaultCallerBytes;
        CQXMDbusMailQuota::s_ReserveBytes = CQXMDbusMailQuota::kDefaultReserveBytes;
        CPlatformClock::ClearTestTime();
        PlatformBusTest::TearDown();
    }

    NoWorkTimer m_WorkTimer;
    RecordingRemoteMethods m_Framework;
    RecordingMailMethods m_Mail{&m_Framework.m_Calls};
    std::unique_ptr<CQXMDbus> m_Dbus;
    CQXMDbusAuthMessageProcessor* m_Auth = nullptr;
    // Opened once the private bus is up.
    std::unique_ptr<LoopCaller> m_Caller;
};

}  // namespace

TEST_F(ControlMethodTest, AuthAcceptsTheAccessWordAndCredentials)
{
    std::string me = dbus_bus_get_unique_name(m_Caller->Connection());
    EXPECT_EQ(m_Caller->Call(WithStrings(NewCall("Auth"), {"tamsk"})), "reply i 2");
    EXPECT_TRUE(m_Framework.m_Calls.empty());
    EXPECT_EQ(m_Auth->GetPrivilegedSender(), me);

    m_Framework.m_Accept = 0;
    EXPECT_EQ(m_Caller->Call(WithStrings(NewCall("Auth"), {"user:wrong"})), "reply i 0");
    // Credentials past their bound are refused unread.
    EXPECT_EQ(m_Caller->Call(WithStrings(NewCall("Auth"), {std::string(1025, 'x')}))
                  .rfind("error org.freedesktop.DBus.Error.LimitsExceeded", 0),
              0u);
    EXPECT_TRUE(m_Auth->GetAcceptedSenders().empty());
    EXPECT_EQ(m_Auth->GetPrivilegedSender(), me);

    m_Framework.m_Accept = 1;
    EXPECT_EQ(m_Caller->Call(WithStrings(NewCall("Auth"), {"user:secret"})), "reply i 1");
    EXPECT_EQ(m_Framework.m_Calls, (std::vector<std::string>{"VerifyCredentials user:wrong",
                                                             "VerifyCredentials user:secret"}));
    ASSERT_EQ(m_Auth->GetAcceptedSenders().size(), 1u);
    EXPECT_EQ(m_Auth->GetAcceptedSenders().begin()->first, me);
    EXPECT_TRUE(m_Auth->GetPrivilegedSender().empty());
    EXPECT_EQ(m_Caller->Call(WithStrings(NewCall("Auth"), {"user:secret"})), "reply i 1");
    EXPECT_EQ(m_Auth->GetAcceptedSenders().size(), 1u);
}

TEST_F(ControlMethodTest, AuthWithoutAStringIsRefusedAsInvalid)
{
    EXPECT_EQ(m_Caller->Call(NewCall("Auth")).rfind("error org.freedesktop.DBus.Error.InvalidArgs", 0), 0u);
    EXPECT_EQ(m_Caller->Call(WithInt(NewCall("Auth"), 7)).rfind("error org.freedesktop.DBus.Error.InvalidArgs", 0),
              0u);
    EXPECT_TRUE(m_Framework.m_Calls.empty());
    EXPECT_TRUE(m_Auth->GetPrivilegedSender().empty());
}

// Every caller name is new on the bus: the table stays bounded and keeps the
// latest acceptances.
TEST(AuthSenders, StayBoundedOverManyCallers)
{
    RecordingRemoteMethods framework;
    framework.m_Accept = 1;
    CQXMDbusAuthMessageProcessor auth(nullptr, &framework);
    for (int i = 0; i < 10000; ++i) {
        DBusMessage* call = WithStrings(NewCall("Auth"), {"user:secret"});
        std::string sender = ":1." + std::to_string(i);
        dbus_message_set_sender(call, sender.c_str());
        dbus_message_set_serial(call, static_cast<dbus_uint32_t>(i + 1));
        DBusError error;
        dbus_error_init(&error);
        EXPECT_EQ(auth.Process(call, &error), 1);
        EXPECT_FALSE(dbus_error_is_set(&error));
        dbus_error_free(&error);
        dbus_message_unref(call);
    }
    EXPECT_EQ(auth.GetAcceptedSenders().size(), CQXMDbusAuthMessageProcessor::kMaxAcceptedSenders);
    EXPECT_EQ(auth.GetAcceptedSenders().count(":1.9999"), 1u);
}

// Both ran, so both answer with an empty reply.
TEST_F(ControlMethodTest, HibernateChecksOrRestsAndStopQuits)
{
    const std::string ran = "reply ";
    EXPECT_EQ(m_Caller->Call(WithInt(NewCall("Hibernate"), 1)), ran);
    EXPECT_EQ(m_Caller->Call(WithInt(NewCall("Hibernate"), 0)), ran);
    EXPECT_EQ(m_Caller->Call(NewCall("Hibernate")), ran);
    EXPECT_EQ(m_Caller->Call(WithStrings(NewCall("Hibernate"), {"0"})).rfind(
                  "error org.freedesktop.DBus.Error.InvalidArgs", 0),
              0u);
    EXPECT_EQ(m_Caller->Call(NewCall("Stop")), ran);
    EXPECT_EQ(m_Framework.m_Calls,
              (std::vector<std::string>{"CheckHibernation", "Hibernate 0 1", "Hibernate 0 1", "Quit"}));
}

TEST_F(ControlMethodTest, SendMailHandsTheFieldsOverAndQueuesItsSync)
{
    GLogCapture log;
    g_mkdir_with_parents(DevicePath("/tmp").c_str(), 0700);
    const std::string note = DevicePath("/tmp/n.txt");
    WriteFileText(note, "note");
    EXPECT_EQ(m_Caller->Call(WithStrings(NewCall("SendMail"), {"To", "a@example.org", "Subject", "first", "Subject",
                                                              "second", "Att", note, "dir/n.txt", "text/plain",
                                                              "Att", "x", "p.pdf", "text/ktrdirective", "Body",
                                                              "hi"})),
              "reply i 42");
    EXPECT_EQ(m_Mail.m_Fields, (std::map<std::string, std::string>{
                                   {"To", "a@example.org"}, {"Subject", "first"}, {"Body", "hi"}}));
    // The placeholder has no file; the stored file's source is gone.
    EXPECT_EQ(m_Mail.m_Attachments, (std::vector<std::string>{note, "dir/n.txt", "text/plain", "note", "x", "p.pdf",
                                                               "text/ktrdirective", ""}));
    EXPECT_NE(access(note.c_str(), F_OK), 0);
    EXPECT_TRUE(m_Mail.m_HasAttachments);
    // Not in the force-sync window and no session: a client-push sync.
    EXPECT_EQ(m_Framework.m_Calls, (std::vector<std::string>{"SendMail", "AddSync 0 0x4004000 folder-7"}));
    std::vector<std::string> info = log.At(G_LOG_LEVEL_INFO);
    EXPECT_NE(std::find(info.begin(), info.end(), "SendMail Field: Subject = second"), info.end());
}

// A caller's mail is taken with its rights, so its first SendMail waits
// until the bus has told who it is; the daemon serves others meanwhile.
class CallerLookupTest : public ControlMethodTest {
protected:
    void TearDown() override
    {
        CQXMDbusServer::s_CallerLookupTimeoutMs = CQXMDbusCaller::kBusQueryTimeoutMs;
        ControlMethodTest::TearDown();
    }
    static DBusPendingCall* SendMailFrom(LoopCaller& caller, const char* subject)
    {
        DBusPendingCall* pending =
            caller.Start(WithStrings(NewCall("SendMail"), {"To", "a@example.org", "Subject", subject}));
        dbus_connection_flush(caller.Connection());
        return pending;
    }
    // The daemon takes in the calls sent to it, without serving any yet.
    bool TakeIn(size_t calls)
    {
        gint64 end = g_get_monotonic_time() + static_cast<gint64>(kOutcomeDeadlineMs) * 1000;
        while (m_Dbus->QueuedCalls() < calls && g_get_monotonic_time() < end) {
            dbus_connection_read_write(m_Dbus->GetConnection(), 10);
            while (dbus_connection_dispatch(m_Dbus->GetConnection()) == DBUS_DISPATCH_DATA_REMAINS) {
            }
        }
        return m_Dbus->QueuedCalls() == calls;
    }
};

TEST_F(CallerLookupTest, AFirstCallWaitsForTheBusWhileOthersAreServed)
{
    CQXMDbusServer::s_CallerLookupTimeoutMs = kOutcomeDeadlineMs;
    ASSERT_EQ(LoopCaller::Finish(SendMailFrom(*m_Caller, "known")), "reply i 42");
    LoopCaller newcomer;
    DBusPendingCall* first = SendMailFrom(newcomer, "first call");
    DBusPendingCall* known = SendMailFrom(*m_Caller, "known again");
    ASSERT_TRUE(TakeIn(2));
    {
        StoppedBus stopped(BusPid(m_Caller->Connection()));
        ASSERT_TRUE(stopped.Stopped());
        EXPECT_TRUE(RunLoopUntil([this] { return m_Mail.m_Subjects.size() == 2; }));
        EXPECT_EQ(m_Mail.m_Subjects, (std::vector<std::string>{"known", "known again"}));
    }
    EXPECT_EQ(LoopCaller::Finish(known), "reply i 42");
    EXPECT_EQ(LoopCaller::Finish(first), "reply i 42");
    EXPECT_EQ(m_Mail.m_Subjects, (std::vector<std::string>{"known", "known again", "first call"}));
}

TEST_F(CallerLookupTest, ALookUpTheBusLeavesUnansweredFailsTheCallWithAnError)
{
    GLogCapture log;
    CQXMDbusServer::s_CallerLookupTimeoutMs = 1;
    LoopCaller newcomer;
    DBusPendingCall* call = SendMailFrom(newcomer, "never known");
    ASSERT_TRUE(TakeIn(1));
    {
        StoppedBus stopped(BusPid(m_Caller->Connection()));
        ASSERT_TRUE(stopped.Stopped());
        EXPECT_TRUE(RunLoopUntil([this] { return m_Dbus->QueuedCalls() == 0; }));
    }
    EXPECT_EQ(LoopCaller::Finish(call).rfind("error " DBUS_ERROR_ACCESS_DENIED ": caller refused", 0), 0u);
    EXPECT_TRUE(m_Mail.m_Subjects.empty());
}

TEST_F(ControlMethodTest, SendMailForcesTheSyncInTheWindowOrASession)
{
    GLogCapture log;
    m_Framework.m_ForceSyncWindow = true;
    EXPECT_EQ(m_Caller->Call(WithStrings(NewCall("SendMail"), {"To", "a@example.org"})), "reply i 42");
    m_Framework.m_ForceSyncWindow = false;
    m_Framework.m_GlobalSession = 1;
    EXPECT_EQ(m_Caller->Call(WithStrings(NewCall("SendMail"), {"To", "a@example.org"})), "reply i 42");
    EXPECT_EQ(m_Framework.m_Calls, (std::vector<std::string>{"SendMail", "AddSync 1 0x4002 folder-7", "SendMail",
                                                             "AddSync 1 0x4002 folder-7"}));
    std::vector<std::string> info = log.At(G_LOG_LEVEL_INFO);
    EXPECT_EQ(std::count(info.begin(), info.end(), "Can force sync"), 2);
    EXPECT_FALSE(m_Mail.m_HasAttachments);
}

// A body of many megabytes goes to its file a slice at a time, at most one
// from each turn of the loop, so that the loop goes on between them; the
// call is answered once the mail is stored, never before.
TEST_F(ControlMethodTest, ALargeBodyGoesASliceATurnAndIsAnsweredOnceStored)
{
    const std::string body(3 * CQXMDbusSendMailMethodProcessor::kBodySliceBytes + 7, 'b');
    DBusPendingCall* call = m_Caller->Start(WithStrings(NewCall("SendMail"), {"To", "a@example.org", "emlBody", body}));
    ASSERT_NE(call, nullptr);
    int turnsWithTwoSlices = 0;
    bool answeredBeforeStored = false;
    const gint64 end = g_get_monotonic_time() + static_cast<gint64>(kOutcomeDeadlineMs) * 1000;
    while (!dbus_pending_call_get_completed(call) && g_get_monotonic_time() < end) {
        const int before = m_Mail.m_Appended;
        g_main_context_iteration(nullptr, FALSE);
        turnsWithTwoSlices += m_Mail.m_Appended - before > 1 ? 1 : 0;
        answeredBeforeStored = answeredBeforeStored ||
                               (dbus_pending_call_get_completed(call) && m_Framework.m_Calls.empty());
    }
    EXPECT_EQ(LoopCaller::Finish(call), "reply i 42");
    EXPECT_EQ(turnsWithTwoSlices, 0);
    EXPECT_FALSE(answeredBeforeStored);
    EXPECT_EQ(m_Mail.m_BodySlices, 4);
    EXPECT_TRUE(m_Mail.m_Fields["emlBody"] == body);
    EXPECT_EQ(m_Framework.m_Calls, (std::vector<std::string>{"SendMail", "AddSync 0 0x4004000 folder-7"}));
}

// Mails that wait for the database count against their caller's bound
// together, before any of them is stored; the waiting ones are stored once
// the lock is gone.
TEST_F(ControlMethodTest, MailsWaitingForTheDatabaseCountAgainstTheBoundTogether)
{
    const std::vector<std::string> mail = {"To", "a@example.org", "Body", std::string(100, 'x')};
    CQXMDbusMailQuota::s_CallerBytes = 250;
    m_Mail.m_Locked = true;
    DBusPendingCall* first = m_Caller->Start(WithStrings(NewCall("SendMail"), mail));
    DBusPendingCall* second = m_Caller->Start(WithStrings(NewCall("SendMail"), mail));
    EXPECT_EQ(m_Caller->Call(WithStrings(NewCall("SendMail"), mail)).rfind(
                  "error org.freedesktop.DBus.Error.LimitsExceeded", 0),
              0u);
    EXPECT_EQ(m_Dbus->StoreQueue().Waiting(), 2u);
    EXPECT_FALSE(dbus_pending_call_get_completed(first));
    m_Mail.m_Locked = false;
    EXPECT_EQ(LoopCaller::Finish(first), "reply i 42");
    EXPECT_EQ(LoopCaller::Finish(second), "reply i 42");
}

// A call whose work has not begun within 20 s of its coming, the change
// before it having held the database that long, answers Failed and is never
// run: its caller's library gives up waiting at 25 s.
struct QueueWaitCase {
    const char* m_Name;
    int64_t m_AheadMillis;   // what storing the mail before it took
    bool m_Stored;
};

class SendMailQueueWaitTest : public ControlMethodTest, public testing::WithParamInterface<QueueWaitCase> {};

TEST_P(SendMailQueueWaitTest, FailsACallNotBegunWithinTheBound)
{
    CPlatformClock::SetTestTime(PLATFORMTIME{1700000000, 0});
    m_Mail.m_Locked = true;
    DBusPendingCall* first = m_Caller->Start(WithStrings(NewCall("SendMail"), {"To", "a@example.org"}));
    DBusPendingCall* second = m_Caller->Start(WithStrings(NewCall("SendMail"), {"To", "b@example.org"}));
    ASSERT_TRUE(RunLoopUntil([this] { return m_Dbus->StoreQueue().Waiting() == 2; }));
    m_Mail.m_Locked = false;
    m_Mail.m_StoreMillis = GetParam().m_AheadMillis;
    EXPECT_EQ(LoopCaller::Finish(first), "reply i 42");
    const std::string answer = LoopCaller::Finish(second);
    const long stored = std::count(m_Framework.m_Calls.begin(), m_Framework.m_Calls.end(), "SendMail");
    if (GetParam().m_Stored) {
        EXPECT_EQ(answer, "reply i 42");
        EXPECT_EQ(stored, 2);
    } else {
        EXPECT_EQ(answer.rfind("error " DBUS_ERROR_FAILED ": SendMail: ", 0), 0u) << answer;
        EXPECT_NE(answer.find("nothing was stored"), std::string::npos) << answer;
        EXPECT_EQ(stored, 1);
        EXPECT_EQ(m_Mail.m_Fields["To"], "a@example.org");
    }
}

// Nor does such a call wait for the long change before it to end: it is
// answered once overdue, while that change goes on.
TEST_F(ControlMethodTest, ACallNotBegunFailsOnceOverdueWhileALongChangeGoesOn)
{
    CPlatformClock::SetTestTime(PLATFORMTIME{1700000000, 0});
    m_Mail.m_Locked = true;
    const std::string body(2 * CQXMDbusSendMailMethodProcessor::kBodySliceBytes, 'b');
    DBusPendingCall* first = m_Caller->Start(WithStrings(NewCall("SendMail"), {"To", "a@example.org"}));
    DBusPendingCall* longer =
        m_Caller->Start(WithStrings(NewCall("SendMail"), {"To", "b@example.org", "emlBody", body}));
    DBusPendingCall* last = m_Caller->Start(WithStrings(NewCall("SendMail"), {"To", "c@example.org"}));
    ASSERT_TRUE(RunLoopUntil([this] { return m_Dbus->StoreQueue().Waiting() == 3; }));
    std::vector<size_t> waitingAtStore;
    m_Mail.m_OnStore = [this, &waitingAtStore] { waitingAtStore.push_back(m_Dbus->StoreQueue().Waiting()); };
    m_Mail.m_SliceMillis = 12000;
    m_Mail.m_Locked = false;
    EXPECT_EQ(LoopCaller::Finish(first), "reply i 42");
    EXPECT_EQ(LoopCaller::Finish(longer), "reply i 42");
    const std::string answer = LoopCaller::Finish(last);
    EXPECT_EQ(answer.rfind("error " DBUS_ERROR_FAILED ": SendMail: ", 0), 0u) << answer;
    // The last was answered before the longer one was stored.
    EXPECT_EQ(waitingAtStore, (std::vector<size_t>{3, 1}));
}

INSTANTIATE_TEST_SUITE_P(Ahead, SendMailQueueWaitTest,
                         testing::Values(QueueWaitCase{"WithinTheBound", 19000, true},
                                         QueueWaitCase{"PastTheBound", 20000, false}),
                         [](const testing::TestParamInfo<QueueWaitCase>& info) { return std::string(info.param.m_Name); });

size_t OpenDescriptors()
{
    GDir* dir = g_dir_open("/proc/self/fd", 0, nullptr);
    size_t count = 0;
    while (dir != nullptr && g_dir_read_name(dir) != nullptr)
        ++count;
    if (dir != nullptr)
        g_dir_close(dir);
    return count;
}

// Mails that wait for the database hold none of their attachments open, or
// 64 of them could spend the process's descriptors: each is opened once its
// mail's store step runs. An attachment that is no longer the file its call
// came with fails that call alone.
TEST_F(ControlMethodTest, WaitingMailsHoldNoAttachmentOpen)
{
    const size_t kMails = 4, kAttachments = 8;
    g_mkdir_with_parents(DevicePath("/tmp").c_str(), 0700);
    m_Mail.m_Locked = true;
    // The daemon home's handle, which the process keeps once opened, counts
    // from the start.
    DaemonHome::Handle();
    const size_t before = OpenDescriptors();
    std::vector<DBusPendingCall*> calls;
    for (size_t mail = 0; mail < kMails; ++mail) {
        std::vector<std::string> fields = {"To", "a@example.org"};
        for (size_t at = 0; at < kAttachments; ++at) {
            const std::string name = std::to_string(mail) + "-" + std::to_string(at);
            const std::string path = DevicePath("/tmp") + "/" + name;
            WriteFileText(path, name);
            fields.insert(fields.end(), {"Att", path, name, "text/plain"});
        }
        calls.push_back(m_Caller->Start(WithStrings(NewCall("SendMail"), fields)));
    }
    ASSERT_TRUE(RunLoopUntil([this, kMails] { return m_Dbus->StoreQueue().Waiting() == kMails; }));
    // The first mail's, whose step waits for the lock, alone.
    EXPECT_LT(OpenDescriptors(), before + 2 * kAttachments);
    // The last mail's first attachment is another file now.
    const std::string replaced = DevicePath("/tmp/3-0");
    WriteFileText(replaced + ".new", "other");
    ASSERT_EQ(rename((replaced + ".new").c_str(), replaced.c_str()), 0);
    m_Mail.m_Locked = false;
    for (size_t mail = 0; mail + 1 < kMails; ++mail) {
        EXPECT_EQ(LoopCaller::Finish(calls[mail]), "reply i 42");
        if (mail == 2) {
            ASSERT_EQ(m_Mail.m_Attachments.size(), 4 * kAttachments);
            EXPECT_EQ(m_Mail.m_Attachments[3], "2-0");
            EXPECT_EQ(m_Mail.m_Attachments.back(), "2-7");
        }
    }
    const std::string answer = LoopCaller::Finish(calls.back());
    EXPECT_EQ(answer.rfind("error " DBUS_ERROR_FAILED ": SendMail: ", 0), 0u) << answer;
    EXPECT_NE(answer.find("changed while the call waited"), std::string::npos) << answer;
    EXPECT_EQ(ReadFileText(replaced), "other");
    EXPECT_EQ(std::count(m_Framework.m_Calls.begin(), m_Framework.m_Calls.end(), "SendMail"), 3);
    EXPECT_LE(OpenDescriptors(), before);
}

// A mail that was not stored is an error the caller can tell from a stored
// one: the plug-in stored nothing (a locked or full database) or threw.
TEST_F(ControlMethodTest, SendMailThatStoresNothingAnswersAnErrorAndQueuesNothing)
{
    m_Mail.m_Result = -1;
    EXPECT_EQ(m_Caller->Call(WithStrings(NewCall("SendMail"), {"To", "a@example.org"})).rfind(
                  "error org.freedesktop.DBus.Error.Failed", 0),
              0u);
    m_Mail.m_Result = 5;
    m_Mail.m_Throw = true;
    GLogCapture log;
    EXPECT_EQ(m_Caller->Call(WithStrings(NewCall("SendMail"), {"To", "a@example.org"})).rfind(
                  "error org.freedesktop.DBus.Error.Failed", 0),
              0u);
    EXPECT_EQ(m_Framework.m_Calls, (std::vector<std::string>{"SendMail", "SendMail"}));
    EXPECT_EQ(log.At(G_LOG_LEVEL_WARNING), std::vector<std::string>{"Exception while sending email"});
}

// Once the mail is stored its id is the answer, whatever fails after: a
// failure answered then would have the caller send the mail again.
TEST_F(ControlMethodTest, SendMailStoredIsAnsweredWithItsIdWhateverFailsAfter)
{
    m_Framework.m_AddSyncThrows = true;
    GLogCapture log;
    EXPECT_EQ(m_Caller->Call(WithStrings(NewCall("SendMail"), {"To", "a@example.org"})), "reply i 42");
    EXPECT_EQ(m_Framework.m_Calls, (std::vector<std::string>{"SendMail", "AddSync 0 0x4004000 folder-7"}));
    std::vector<std::string> warnings = log.At(G_LOG_LEVEL_WARNING);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("the sync could not be queued"), std::string::npos) << warnings[0];
}

// A caller may keep only so much mail stored; what it stored counts until it
// is gone from the mail store. No caller may eat into the free space kept
// for the daemon's own syncs. A refused mail is neither stored nor queued.
TEST_F(ControlMethodTest, SendMailBeyondTheCallersBoundOrTheReserveIsRefused)
{
    const std::vector<std::string> mail = {"To", "a@example.org", "Body", std::string(100, 'x')};
    CQXMDbusMailQuota::s_CallerBytes = 250;
    m_Mail.m_StillStored = true;
    EXPECT_EQ(m_Caller->Call(WithStrings(NewCall("SendMail"), mail)), "reply i 42");
    EXPECT_EQ(m_Caller->Call(WithStrings(NewCall("SendMail"), mail)), "reply i 42");
    EXPECT_EQ(m_Caller->Call(WithStrings(NewCall("SendMail"), mail)).rfind(
                  "error org.freedesktop.DBus.Error.LimitsExceeded", 0),
              0u);
    EXPECT_EQ(m_Framework.m_Calls.size(), 4u);
    m_Mail.m_StillStored = false;
    EXPECT_EQ(m_Caller->Call(WithStrings(NewCall("SendMail"), mail)), "reply i 42");

    CQXMDbusMailQuota::s_CallerBytes = CQXMDbusMailQuota::kDefaultCallerBytes;
    unsigned long long free = 0;
    ASSERT_TRUE(DaemonHome::FreeBytes(free));
    // More than any disk holds free, whatever others write meanwhile.
    CQXMDbusMailQuota::s_ReserveBytes = UINT64_MAX / 2;
    m_Framework.m_Calls.clear();
    EXPECT_EQ(m_Caller->Call(WithStrings(NewCall("SendMail"), mail)).rfind(
                  "error org.freedesktop.DBus.Error.LimitsExceeded", 0),
              0u);
    EXPECT_TRUE(m_Framework.m_Calls.empty());
}

// A caller's mails stored earlier that another process's lock keeps from
// being looked up still count, and the lookup is not made again for each of
// them: every one would hold the loop for the connection's wait on the lock.
TEST_F(ControlMethodTest, StoredMailsALockKeepsFromBeingLookedUpCountWithOneLookUp)
{
    const std::vector<std::string> mail = {"To", "a@example.org", "Body", std::string(100, 'x')};
    CQXMDbusMailQuota::s_CallerBytes = 600;
    m_Mail.m_StillStored = true;
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(m_Caller->Call(WithStrings(NewCall("SendMail"), mail)), "reply i 42") << i;
    m_Mail.m_PollLocked = true;
    m_Mail.m_Polls = 0;
    EXPECT_EQ(m_Caller->Call(WithStrings(NewCall("SendMail"), mail)).rfind(
                  "error org.freedesktop.DBus.Error.LimitsExceeded", 0),
              0u);
    EXPECT_EQ(m_Mail.m_Polls, 1);
}

struct MalformedMail {
    const char* m_Name;
    std::vector<std::string> m_Texts;
    bool m_TrailingInt;
};

void PrintTo(const MalformedMail& c, std::ostream* out)
{
    *out << c.m_Name;
}

class MalformedMailTest : public ControlMethodTest, public ::testing::WithParamInterface<MalformedMail> {};

TEST_P(MalformedMailTest, IsRefusedWhole)
{
    DBusMessage* call = WithStrings(NewCall("SendMail"), GetParam().m_Texts);
    if (GetParam().m_TrailingInt)
        WithInt(call, 1);
    const std::string answer = m_Caller->Call(call);
    EXPECT_EQ(answer.rfind("error org.freedesktop.DBus.Error.InvalidArgs:", 0), 0u) << answer;
    EXPECT_TRUE(m_Framework.m_Calls.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Calls, MalformedMailTest,
    ::testing::Values(MalformedMail{"NoArguments", {}, false}, MalformedMail{"FirstNotString", {}, true},
                      MalformedMail{"NameWithoutValue", {"To", "a@example.org", "Subject"}, false},
                      MalformedMail{"ValueNotString", {"To"}, true},
                      MalformedMail{"AttWithOneString", {"To", "a@example.org", "Att", "n.txt", "/tmp/n.txt"}, false},
                      MalformedMail{"AttWithIntAfter", {"Att", "n.txt", "/tmp/n.txt"}, true}),
    [](const ::testing::TestParamInfo<MalformedMail>& info) { return std::string(info.param.m_Name); });

namespace {

const uid_t kNobody = 65534;

// Files a caller run as nobody names as attachments: each named by the case
// from the directories the fixture makes.
struct CallerAttachment {
    const char* m_Name;
    // The path, made by the case in the fixture's directories.
    std::string (*m_Make)(const std::string& base);
    // The start of the answer: an error name, or "reply i 42".
    const char* m_Answer;
    bool m_SourceRemoved;
};

void PrintTo(const CallerAttachment& c, std::ostream* out)
{
    *out << c.m_Name;
}

std::string MakeOwned(const std::string& path, const std::string& content)
{
    WriteFileText(path, content);
    chown(path.c_str(), kNobody, kNobody);
    chmod(path.c_str(), 0600);
    return path;
}

class CallerAttachmentTest : public ControlMethodTest, public ::testing::WithParamInterface<CallerAttachment> {
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "calls as nobody, which needs root";
        ControlMethodTest::SetUp();
        // The bus socket and the files lie in the test's root: nobody may
        // pass through.
        ASSERT_EQ(chmod(getenv("CORVANED_ROOT"), 0711), 0);
        m_Base = DevicePath("/tmp/callers");
        for (const char* dir : {"", "/root", "/nobody", "/shared"})
            ASSERT_EQ(g_mkdir_with_parents((m_Base + dir).c_str(), 0700), 0);
        chmod(DevicePath("/tmp").c_str(), 0711);
        chmod(m_Base.c_str(), 0711);
        chmod((m_Base + "/root").c_str(), 0755);
        WriteFileText(m_Base + "/root/secret", "root only");
        chmod((m_Base + "/root/secret").c_str(), 0600);
        chown((m_Base + "/nobody").c_str(), kNobody, kNobody);
        chmod((m_Base + "/shared").c_str(), 01777);
    }

    // Calls SendMail as nobody with the attachments (path, name, type each).
    std::string SendAsNobody(const std::vector<std::string>& attachments)
    {
        std::vector<std::string> typed = {"s:emlTo", "s:a@example.org"};
        for (size_t i = 0; i < attachments.size(); i += 3)
            for (const std::string& text : {std::string("Att"), attachments[i], attachments[i + 1],
                                            attachments[i + 2]})
                typed.push_back("s:" + text);
        DaemonPeerCall call;
        if (!call.Start("SendMail", typed, {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"}))
            return "peer did not start";
        return call.Answer(240000);
    }

    std::string m_Base;
};

}  // namespace

// The daemon runs as root; a caller gets from it only the files it could
// read itself, and the sources go only where it could remove them. A refused
// attachment fails the whole call: nothing is stored or queued, and the
// caller's other files stay as they were.
TEST_P(CallerAttachmentTest, IsTakenOnlyAsTheCallerCouldTakeIt)
{
    const std::string own = MakeOwned(m_Base + "/nobody/own.txt", "mine");
    const std::string path = GetParam().m_Make(m_Base);
    struct stat before;
    const bool existed = lstat(path.c_str(), &before) == 0;
    const std::string answer = SendAsNobody({own, "own.txt", "text/plain", path, "b.bin", "application/octet-stream"});
    EXPECT_EQ(answer.rfind(GetParam().m_Answer, 0), 0u) << answer;
    struct stat after;
    const bool exists = lstat(path.c_str(), &after) == 0;
    if (std::string(GetParam().m_Answer) == "reply i 42") {
        EXPECT_EQ(m_Framework.m_Calls, (std::vector<std::string>{"SendMail", "AddSync 0 0x4004000 folder-7"}));
        ASSERT_EQ(m_Mail.m_Attachments.size(), 8u);
        EXPECT_EQ(m_Mail.m_Attachments[3], "mine");
        EXPECT_EQ(m_Mail.m_Attachments[7].size(), static_cast<size_t>(before.st_size));
        EXPECT_NE(access(own.c_str(), F_OK), 0) << "the caller's own file is sent and removed";
        EXPECT_EQ(exists, !GetParam().m_SourceRemoved);
    } else {
        EXPECT_TRUE(m_Framework.m_Calls.empty());
        EXPECT_TRUE(m_Mail.m_Attachments.empty());
        EXPECT_EQ(ReadFileText(own), "mine");
        EXPECT_EQ(exists, existed);
        if (exists && existed) {
            EXPECT_EQ(after.st_ino, before.st_ino);
            EXPECT_EQ(after.st_size, before.st_size);
        }
    }
    EXPECT_EQ(ReadFileText(m_Base + "/root/secret"), "root only");
}

INSTANTIATE_TEST_SUITE_P(
    AsNobody, CallerAttachmentTest,
    ::testing::Values(
        CallerAttachment{"RootOnlyFile", [](const std::string& base) { return base + "/root/secret"; },
                         "error org.freedesktop.DBus.Error.AccessDenied", false},
        CallerAttachment{"LinkToARootOnlyFile",
                         [](const std::string& base) {
                             symlink((base + "/root/secret").c_str(), (base + "/nobody/link").c_str());
                             lchown((base + "/nobody/link").c_str(), kNobody, kNobody);
                             return base + "/nobody/link";
                         },
                         "error org.freedesktop.DBus.Error.AccessDenied", false},
        CallerAttachment{"DotDotPath", [](const std::string& base) { return base + "/nobody/../root/secret"; },
                         "error org.freedesktop.DBus.Error.AccessDenied", false},
        CallerAttachment{"Fifo",
                         [](const std::string& base) {
                             mkfifo((base + "/nobody/fifo").c_str(), 0600);
                             chown((base + "/nobody/fifo").c_str(), kNobody, kNobody);
                             return base + "/nobody/fifo";
                         },
                         "error org.freedesktop.DBus.Error.InvalidArgs", false},
        CallerAttachment{"Directory", [](const std::string& base) { return base + "/nobody"; },
                         "error org.freedesktop.DBus.Error.InvalidArgs", false},
        CallerAttachment{"DevZero", [](const std::string&) { return std::string("/dev/zero"); },
                         "error org.freedesktop.DBus.Error.InvalidArgs", false},
        CallerAttachment{"OversizeSparseFile",
                         [](const std::string& base) {
                             const std::string path = MakeOwned(base + "/nobody/big", "");
                             truncate(path.c_str(), CQXMDbusCaller::kMaxFileBytes + 1);
                             return path;
                         },
                         "error org.freedesktop.DBus.Error.InvalidArgs", false},
        CallerAttachment{"MissingFile", [](const std::string& base) { return base + "/nobody/missing"; },
                         "error org.freedesktop.DBus.Error.FileNotFound", false},
        CallerAttachment{"RelativePath", [](const std::string&) { return std::string("own.txt"); },
                         "error org.freedesktop.DBus.Error.InvalidArgs", false},
        CallerAttachment{"OwnFileAtTheLargestSize",
                         [](const std::string& base) {
                             const std::string path = MakeOwned(base + "/nobody/largest", "");
                             truncate(path.c_str(), CQXMDbusCaller::kMaxFileBytes);
                             return path;
                         },
                         "reply i 42", true},
        // Readable by all, in a sticky directory: sent, but only its owner
        // may remove it.
        CallerAttachment{"OthersFileInAStickyDirectory",
                         [](const std::string& base) {
                             WriteFileText(base + "/shared/open.txt", "for all");
                             chmod((base + "/shared/open.txt").c_str(), 0644);
                             return base + "/shared/open.txt";
                         },
                         "reply i 42", false}),
    [](const ::testing::TestParamInfo<CallerAttachment>& info) { return std::string(info.param.m_Name); });
