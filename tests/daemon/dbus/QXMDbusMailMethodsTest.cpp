/*
 * Checks the daemon's mail methods on D-Bus end to end: a request goes out from a separate process
 * or a pending call, the service turns it into calls on a fake plug-in and a fake framework, and
 * the test compares both the reply and the calls made. Both fakes write into one shared log, so
 * the order between plug-in and framework is checked too. The service runs on the test's own main
 * context, so it answers only while a helper iterates that context. A table covers arguments,
 * defaults, limits and failures; the remaining tests cover invalid text, where dumps may be
 * written, call order, object paths and a service without a mail store.
 */
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "DbusTestSupport.h"
#include "FileText.h"
#include "GLogCapture.h"
#include "DevicePath.h"
#include "FhRemoteMethods.h"
#include "QXMDbus.h"
#include "QXMDbusMailMethods.h"
#include "QXMRemoteMethods.h"
#include "ReplacementFile.h"

namespace {

// Two bytes here break UTF-8: 0xFF occurs in no valid sequence, and 0xC3 opens a two-byte sequence
// that "(" cannot finish. The replacement text has U+FFFD (EF BF BD) once for each of them and
// keeps the "(".
const char kBad[] = "bad \xFF\xC3(";
const char kReplacement[] = "bad \xEF\xBF\xBD\xEF\xBF\xBD(";

// What the plug-in and the framework were asked, one line per call, in one
// log; a fake throws when asked for the member named in m_ThrowOn.
struct CallLog {
    // Shared by both fakes, which hold a reference to the same log, so "GetFolderKey 5" followed
    // by "AddSync ..." also proves the order of the two.
    std::vector<std::string> m_Lines;
    // Compared with the bare member name, without arguments. Empty means nothing throws, as no
    // member is noted under an empty name.
    std::string m_ThrowOn;
    bool m_Invalid = false;   // texts handed back are not valid UTF-8
    // Runs inside the fake DumpMsg after the call is logged and before the file is opened, so a
    // test can look at or change the file system in the middle of a dump.
    std::function<void()> m_OnDump;

    // The line is stored before the throw, so a call that fails still shows in the log: the case
    // SyncFolderThrows expects "GetFolderKey 5" and no AddSync after it.
    void Note(const std::string& member, const std::string& args = "")
    {
        m_Lines.push_back(args.empty() ? member : member + " " + args);
        if (member == m_ThrowOn)
            throw std::runtime_error("scripted failure of " + member);
    }
};

// Keeps long arguments readable in expected strings: text of up to 40 characters is shown as it
// is, while 1024 characters become "<1024 chars>", which still proves that the full length
// arrived.
std::string Shown(const std::string& text)
{
    return text.size() > 40 ? "<" + std::to_string(text.size()) + " chars>" : text;
}

// Stands in for the mail plug-in. Each method that notes a call does so first and then fills its
// outputs from the ids it was given, so that a later AddSync line shows whether the service passed
// the plug-in's target on.
class RecordingPlugin : public CFhRemoteMethods {
public:
    explicit RecordingPlugin(CallLog& log) : m_Log(log) {}

    // The maps sort their keys, so the second account reaches the bus as Address, ID, Name
    // whatever the order written here; the expected replies in the table rely on that.
    void GetAccounts(bool all, int& count, std::vector<std::map<std::string, std::string>>& accounts) override
    {
        m_Log.Note("GetAccounts", all ? "1" : "0");
        count = 2;
        accounts.push_back({{"Name", m_Log.m_Invalid ? kBad : "first"}, {"ID", "1"}});
        accounts.push_back({{"ID", "2"}, {"Address", "b@example.org"}, {"Name", "second"}});
    }
    std::unique_ptr<CFhOutgoingBody> NewOutgoingBody() override { return nullptr; }
    void SendMail(const std::map<std::string, std::string>&, CFhOutgoingBody*, const std::vector<CFhOutgoingAttachment>&,
                  bool, std::string&, int32_t&) override
    {
        m_Log.Note("SendMail");
    }
    void GetFolderKey(int32_t folderId, std::string& key) override
    {
        m_Log.Note("GetFolderKey", std::to_string(folderId));
        key = "folder" + std::to_string(folderId);
    }
    // The second number is logged as well, so the table can pin what the service passes for it:
    // "DownloadBody 7 0" for a request that carries only the id 7.
    void DownloadBody(int32_t messageId, int32_t ignored, std::string& target) override
    {
        m_Log.Note("DownloadBody", std::to_string(messageId) + " " + std::to_string(ignored));
        target = "msg" + std::to_string(messageId);
    }
    void DownloadAttachment(int32_t messageId, int32_t attachment, std::string& target) override
    {
        m_Log.Note("DownloadAttachment", std::to_string(messageId) + " " + std::to_string(attachment));
        target = "msg" + std::to_string(messageId);
    }
    void DownloadAttachments(int32_t messageId, std::string& target) override
    {
        m_Log.Note("DownloadAttachments", std::to_string(messageId));
        target = "msg" + std::to_string(messageId);
    }
    // Writes as the sync engine does: by the name it is given, the last
    // step not followed, any file there cut and written over. Nothing for
    // message 0, which no mail has.
    void DumpMsg(int32_t messageId, const std::string& fileName) override
    {
        m_Log.Note("DumpMsg", std::to_string(messageId));
        // The hook comes before the open, so a swap made in it is already in place when fileName
        // is looked up. A path through the renamed home would then lead to whatever stands there
        // now.
        if (m_Log.m_OnDump)
            m_Log.m_OnDump();
        if (messageId == 0)
            return;
        // There is no O_EXCL, since the file may already exist. O_NOFOLLOW makes the open fail if
        // the last step is a link, and O_NONBLOCK keeps it from hanging on a FIFO that has no
        // reader.
        int fd = open(fileName.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
        // Failure is silent here, as the method has no result; the service has to find out from
        // the file itself whether anything was written.
        if (fd < 0)
            return;
        const std::string text = "To: victim\r\nSubject: " + std::to_string(messageId) + "\r\n";
        // The old content is cut only after the open succeeded. If the cut or the write falls
        // short, the name is removed, so half a message is not taken for a finished dump.
        if (ftruncate(fd, 0) != 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            unlink(fileName.c_str());
        close(fd);
    }
    // For id 0 the target stays as the caller passed it. The table expects "AddSync 0 0x4004000
    // all" in that case, so the service hands on an empty target.
    void DeleteMsg(int32_t messageId, std::string& target) override
    {
        m_Log.Note("DeleteMsg", std::to_string(messageId));
        if (messageId != 0)
            target = "msg" + std::to_string(messageId);
    }
    std::unique_ptr<CFhStatementCursor> OpenStatement(const std::string&) override { return nullptr; }
    // Every id but this one names a message.
    static constexpr int32_t kNoMessage = 404;
    // Not logged, so the service's check for the message leaves no trace in the expected calls; a
    // refused id such as 404 is expected with an empty log.
    bool MessageExists(int32_t messageId) override { return messageId != kNoMessage; }
    // With 0 the service is expected to reply 0 without asking about a session. With 1 it goes on
    // to HasOpenGlobalSession and replies 1 or 2 according to the answer.
    int PollOutbox(int32_t messageId) override
    {
        m_Log.Note("PollOutbox", std::to_string(messageId));
        return messageId != 0 ? 1 : 0;
    }
    // The folder syncs read marks for read marks set, not for cleared ones.
    int UpdateReadMark(int32_t folderId, int32_t messageId, int32_t readMark, std::string& target) override
    {
        // The target is set for a cleared mark too, so it is the return value and not an empty
        // target that decides whether an AddSync follows.
        m_Log.Note("UpdateReadMark",
                   std::to_string(folderId) + " " + std::to_string(messageId) + " " + std::to_string(readMark));
        target = "folder" + std::to_string(folderId);
        return readMark == 1 ? 1 : 0;
    }
    // useSignature and found are logged as they come in, which exposes the service's starting
    // values: "GetSignature work 1 0". For a mailbox other than "work" they stay untouched, so the
    // reply for "home" is 1, 0 and an empty text.
    void GetSignature(const std::string& mailbox, int& useSignature, int& found, std::string& text) override
    {
        m_Log.Note("GetSignature", Shown(mailbox) + " " + std::to_string(useSignature) + " " + std::to_string(found));
        if (mailbox == "work") {
            useSignature = 0;
            found = 1;
            text = m_Log.m_Invalid ? kBad : "Regards";
        }
    }
    void GetMailboxFolderInfo(int32_t source, int32_t folder, int32_t flags, std::vector<std::string>& lines) override
    {
        m_Log.Note("GetMailboxFolderInfo",
                   std::to_string(source) + " " + std::to_string(folder) + " " + std::to_string(flags));
        lines = {"Inbox 3 1200 1", m_Log.m_Invalid ? kBad : "Sent 1 300 0"};
    }

private:
    CallLog& m_Log;
};

// Stands in for the sync framework. It starts no sync and stores no settings; what it returns is
// set by the test through the two public fields.
class RecordingFramework : public CQXMRemoteMethods {
public:
    explicit RecordingFramework(CallLog& log) : m_Log(log) {}

    void AddSync(bool immediate, uint32_t syncFlags, const std::string& target) override
    {
        // 16 bytes are enough: "0x", at most eight hex digits of a 32-bit value and the
        // terminating zero take 11.
        char flags[16];
        snprintf(flags, sizeof flags, "0x%X", syncFlags);
        // An empty target is written as "all", so that it stays visible at the end of the line
        // instead of leaving a trailing blank.
        m_Log.Note("AddSync", std::string(immediate ? "1 " : "0 ") + flags + " " + (target.empty() ? "all" : target));
    }
    int VerifyCredentials(const std::string&) override { return 0; }
    std::vector<std::string> Reconfigure(const std::map<std::string, std::string>& values) override
    {
        // Builds "KEY=value" pairs separated by blanks, in key order because the map is sorted. An
        // empty map gives empty text, and the log line is then just "Reconfigure".
        std::string text;
        for (const auto& value : values)
            text += (text.empty() ? "" : " ") + value.first + "=" + Shown(value.second);
        m_Log.Note("Reconfigure", text);
        return m_Unstored;
    }
    void SettingsChanged() override { m_Log.Note("SettingsChanged"); }
    // The map sorts these keys, so the reply lists configured, connected, fwerror, not the order
    // of the assignments.
    void GetStatus(std::map<std::string, std::string>& status) override
    {
        m_Log.Note("GetStatus");
        status["fwerror"] = "";
        status["connected"] = m_Log.m_Invalid ? kBad : "1";
        status["configured"] = "1";
    }
    void Hibernate(int, int) override {}
    void CheckHibernation() override {}
    int ConnectICD(bool wait, bool* requested) override
    {
        m_Log.Note("ConnectICD", wait ? "wait" : "nowait");
        // The pointer is optional, so it is tested before the write.
        if (requested)
            *requested = true;
        return 1;
    }
    bool IsForceSyncWindowOpen() override { return false; }
    void TimeChanged() override {}
    void Quit() override {}
    int HasOpenGlobalSession() override
    {
        m_Log.Note("HasOpenGlobalSession");
        return m_SessionOpen ? 1 : 0;
    }

    // Set by a test before its request; it turns the PollOutbox reply for a waiting message from 1
    // into 2.
    bool m_SessionOpen = false;
    // What Reconfigure answers as not stored.
    std::vector<std::string> m_Unstored;

private:
    CallLog& m_Log;
};

std::string Joined(const std::vector<std::string>& lines, const char* separator)
{
    // A separator is added only once the text is non-empty, so empty entries at the front leave
    // nothing behind: "" and "a" joined with "|" give "a", not "|a".
    std::string text;
    for (const std::string& line : lines)
        text += (text.empty() ? "" : separator) + line;
    return text;
}

// The daemon's service with recording fakes behind it, on a private bus; the
// caller is dbus-send in a process of its own while the loop serves.
class MailMethodsTest : public PrivateBusTest {
protected:
    void SetUp() override
    {
        // The bus has to be there before InitDbus below connects the service to it.
        PrivateBusTest::SetUp();
        // The daemon home exists before any request; the dump directory
        // within it is made on the first dump.
        ASSERT_EQ(g_mkdir_with_parents(DevicePath("/home/user/.corvaned").c_str(), 0700), 0);
        // The service gets raw pointers to the two fakes, which are members of this fixture and so
        // outlive it.
        m_Dbus.reset(new CQXMDbus(nullptr, &m_Framework, &m_Plugin, nullptr));
        ASSERT_EQ(m_Dbus->InitDbus(), 0);
    }
    void TearDown() override
    {
        // The service goes first, while the bus it is connected to still exists.
        m_Dbus.reset();
        PrivateBusTest::TearDown();
    }

    // dbus-send's reply, its lines after the header trimmed and joined
    // ("int32 0"), or "Error <name>".
    std::string Send(const std::string& member, const std::string& args,
                     const std::string& path = "/com/velmar/email/CV")
    {
        // The caller cannot simply be waited for: the service that must answer it runs in this
        // thread, so waiting and serving have to alternate.
        PeerProcess caller;
        m_Output.clear();
        // The arguments are placed unquoted in a shell command, where blanks separate them, so
        // they must not hold characters the shell would interpret. "exec" lets dbus-send take over
        // the shell's process, so the pid watched below is its own. "2>&1" brings in the error
        // line, which dbus-send writes to stderr.
        if (!caller.Start({"/bin/sh", "-c",
                           "echo started; exec dbus-send --system --print-reply --reply-timeout=" +
                               std::to_string(kOutcomeDeadlineMs) + " "
                           "--dest=com.velmar.email.CV " + path + " com.velmar.email.CV." + member + " " + args +
                               " 2>&1"}))
            return "did not start";
        // g_get_monotonic_time counts microseconds, hence the factor 1000 on the deadline in
        // milliseconds; the cast keeps the product in 64 bits.
        gint64 end = g_get_monotonic_time() + static_cast<gint64>(kOutcomeDeadlineMs) * 1000;
        std::string line;
        while (g_get_monotonic_time() < end && caller.Running()) {
            // FALSE keeps the iteration from blocking when nothing is pending, so the loop gets
            // round to reading the caller's output and checking the deadline.
            g_main_context_iteration(nullptr, FALSE);
            if (caller.ReadLine(line, 5))
                m_Output.push_back(line);
            else if (waitpid(caller.Pid(), nullptr, WNOHANG) != 0)
                break;
        }
        // Lines may still be in the pipe after the caller has ended or the loop has stopped;
        // without this the end of a reply could be lost.
        while (caller.ReadLine(line, 50))
            m_Output.push_back(line);
        std::vector<std::string> values;
        for (const std::string& out : m_Output) {
            // "Error org.freedesktop.DBus.Error.InvalidArgs: some text" is cut at the first colon
            // to "Error org.freedesktop.DBus.Error.InvalidArgs". The text after it stays available
            // in m_Output.
            if (out.rfind("Error ", 0) == 0)
                return out.substr(0, out.find(':'));
            if (out.rfind("method return", 0) == 0)
                continue;
            // dbus-send indents nested values, so dropping the leading blanks lets an array be
            // written in the table as "array [ string ... ]" on one line. Lines with nothing but
            // blanks are left out.
            size_t first = out.find_first_not_of(' ');
            if (first != std::string::npos)
                values.push_back(out.substr(first));
        }
        return Joined(values, " ");
    }

    // The whole log as one string, "|" between calls; it covers everything since the test began or
    // last cleared m_Lines.
    std::string Calls() { return Joined(m_Log.m_Lines, "|"); }

    // Declared before the fakes, which keep a reference to it, and the fakes before the service
    // that points to them. Members are destroyed in reverse, so this order must be kept.
    CallLog m_Log;
    RecordingPlugin m_Plugin{m_Log};
    RecordingFramework m_Framework{m_Log};
    std::unique_ptr<CQXMDbus> m_Dbus;
    // The untrimmed lines of the latest Send, for tests that need the error's text and not just
    // its name; the next Send clears them.
    std::vector<std::string> m_Output;
};

// One row of the table: a request, the reply as Send returns it and the calls expected in the log.
// The last two fields have defaults, so rows leave them out when they need neither an open session
// nor a failure.
struct MailCase {
    const char* m_Name;
    const char* m_Member;
    std::string m_Args;      // dbus-send arguments
    // Compared in full with the result of Send, so an error row gives just the error's name.
    const char* m_Reply;
    const char* m_Calls;     // "|" between calls; "$DUMP" is the dump directory
    bool m_SessionOpen = false;
    // The member that is to throw, as the fakes note it; null means none.
    const char* m_ThrowOn = nullptr;
};

// Found by GoogleTest through the argument's type, so a failing row is reported by its name and
// not as raw bytes.
void PrintTo(const MailCase& c, std::ostream* out)
{
    *out << c.m_Name;
}

class MailTableTest : public MailMethodsTest, public ::testing::WithParamInterface<MailCase> {};

TEST_P(MailTableTest, RepliesAndQueuedWork)
{
    const MailCase& c = GetParam();
    // The fakes are set up before the request, as they are consulted while Send runs the loop.
    m_Framework.m_SessionOpen = c.m_SessionOpen;
    m_Log.m_ThrowOn = c.m_ThrowOn ? c.m_ThrowOn : "";
    EXPECT_EQ(Send(c.m_Member, c.m_Args), c.m_Reply);
    std::string calls = c.m_Calls;
    size_t at = calls.find("$DUMP");
    if (at != std::string::npos)
        calls.replace(at, 5, DevicePath("/home/user/.corvaned/dump"));
    // An empty string in the row demands that neither fake noted a call, which is how refused
    // requests are shown to have had no effect.
    EXPECT_EQ(Calls(), calls);

    // Whatever happened, the service goes on serving.
    m_Log.m_ThrowOn.clear();
    m_Log.m_Lines.clear();
    EXPECT_EQ(Send("NotifyChangeSettings", ""), "int32 0");
}

// Serves two rows with opposite results: as a Reconfigure value it is accepted, while 65537
// characters are refused, and as a dump name it is refused with AccessDenied.
const std::string kLong(10000, 'x');

// A row reads like this: "int32:5" to SyncFolder makes the service ask GetFolderKey 5, the fake
// answers "folder5", and that name must turn up in "AddSync 1 0x4004000 folder5"; the leading 1 is
// the default when no boolean is sent. Limits are tested from both sides where it matters: a
// mailbox of 1024 characters passes and one of 1025 gives LimitsExceeded. The lambda at the end
// makes m_Name part of the test's name, so names must be unique and hold only characters
// GoogleTest accepts.
INSTANTIATE_TEST_SUITE_P(
    Methods, MailTableTest,
    ::testing::Values(
        MailCase{"SyncFolderAlone", "SyncFolder", "int32:5", "int32 0", "GetFolderKey 5|AddSync 1 0x4004000 folder5"},
        MailCase{"SyncFolderNow", "SyncFolder", "int32:5 boolean:true", "int32 0",
                 "GetFolderKey 5|AddSync 1 0x4004000 folder5"},
        MailCase{"SyncFolderLater", "SyncFolder", "int32:5 boolean:false", "int32 0",
                 "GetFolderKey 5|AddSync 0 0x4004000 folder5"},
        MailCase{"SyncAllFolders", "SyncAllFolders", "", "int32 0", "AddSync 1 0x2 all"},
        MailCase{"SyncAllFoldersLater", "SyncAllFolders", "boolean:false", "int32 0", "AddSync 0 0x0 all"},
        MailCase{"DownloadBody", "DownloadBody", "int32:7", "int32 0", "DownloadBody 7 0|AddSync 1 0x4004000 msg7"},
        MailCase{"DownloadAttachments", "DownloadAttachments", "int32:7", "int32 0",
                 "DownloadAttachments 7|AddSync 1 0x4004000 msg7"},
        MailCase{"DeleteMsg", "DeleteMsg", "int32:7", "int32 0", "DeleteMsg 7|AddSync 0 0x4004000 msg7"},
        MailCase{"DeleteMsgZero", "DeleteMsg", "int32:0", "int32 0", "DeleteMsg 0|AddSync 0 0x4004000 all"},
        // A message that does not exist: an error, and neither the plug-in
        // nor a sync is asked for anything.
        MailCase{"DeleteMsgNoMessage", "DeleteMsg", "int32:404", "Error org.freedesktop.DBus.Error.InvalidArgs", ""},
        MailCase{"DownloadBodyNoMessage", "DownloadBody", "int32:404", "Error org.freedesktop.DBus.Error.InvalidArgs",
                 ""},
        MailCase{"DownloadAttachmentsNoMessage", "DownloadAttachments", "int32:404",
                 "Error org.freedesktop.DBus.Error.InvalidArgs", ""},
        MailCase{"DownloadAttachmentNoMessage", "DownloadAttachment", "int32:404 int32:1",
                 "Error org.freedesktop.DBus.Error.InvalidArgs", ""},
        MailCase{"ReadMarkNoMessage", "UpdateReadMark", "int32:3 int32:404 int32:1",
                 "Error org.freedesktop.DBus.Error.InvalidArgs", ""},
        MailCase{"DownloadAttachment", "DownloadAttachment", "int32:7 int32:2", "int32 0",
                 "DownloadAttachment 7 2|ConnectICD nowait|AddSync 1 0x4004040 msg7"},
        MailCase{"ReadMarkSynced", "UpdateReadMark", "int32:3 int32:7 int32:1", "int32 0",
                 "UpdateReadMark 3 7 1|AddSync 0 0x4004000 folder3"},
        MailCase{"ReadMarkLocal", "UpdateReadMark", "int32:3 int32:7 int32:0", "int32 0",
                 "UpdateReadMark 3 7 0"},
        MailCase{"PollOutboxNone", "PollOutbox", "int32:0", "int32 0", "PollOutbox 0"},
        MailCase{"PollOutboxWaiting", "PollOutbox", "int32:9", "int32 1", "PollOutbox 9|HasOpenGlobalSession"},
        MailCase{"PollOutboxSending", "PollOutbox", "int32:9", "int32 2", "PollOutbox 9|HasOpenGlobalSession",
                 true},
        MailCase{"SignatureNoMailbox", "GetSignatureForMailbox", "", "int32 0", ""},
        MailCase{"SignatureFound", "GetSignatureForMailbox", "string:work", "int32 0 int32 1 string \"Regards\"",
                 "GetSignature work 1 0"},
        MailCase{"SignatureNone", "GetSignatureForMailbox", "string:home", "int32 1 int32 0 string \"\"",
                 "GetSignature home 1 0"},
        MailCase{"FolderInfoDefaults", "GetMailboxFolderInfo", "", "string \"Inbox 3 1200 1\" string \"Sent 1 300 0\"",
                 "GetMailboxFolderInfo -1 -1 0"},
        MailCase{"FolderInfo", "GetMailboxFolderInfo", "int32:2 int32:4 int32:1",
                 "string \"Inbox 3 1200 1\" string \"Sent 1 300 0\"", "GetMailboxFolderInfo 2 4 1"},
        MailCase{"Accounts", "GetEmailAccounts", "",
                 "boolean true int32 2 array [ string \"ID\" string \"1\" string \"Name\" string \"first\" ] "
                 "array [ string \"Address\" string \"b@example.org\" string \"ID\" string \"2\" string \"Name\" "
                 "string \"second\" ]",
                 "GetAccounts 1"},
        MailCase{"Status", "GetStatus", "",
                 "string \"configured\" string \"1\" string \"connected\" string \"1\" string \"fwerror\" string \"\"",
                 "GetStatus"},
        MailCase{"ReconfigureFirstWins", "Reconfigure",
                 "string:SERVER_URL string:https://a string:SERVER_URL string:https://b", "int32 0",
                 "Reconfigure SERVER_URL=https://a"},
        MailCase{"ReconfigureNothing", "Reconfigure", "", "int32 0", "Reconfigure"},
        MailCase{"ReconfigureNotString", "Reconfigure", "int32:1 string:SERVER_URL string:x", "Error org.freedesktop.DBus.Error.InvalidArgs", ""},
        MailCase{"ReconfigureKeyLast", "Reconfigure",
                 "string:SERVER_USERNAME string:me string:SERVER_PASSWORD", "int32 0",
                 "Reconfigure SERVER_USERNAME=me"},
        MailCase{"ReconfigureStopsAtOtherType", "Reconfigure",
                 "string:SERVER_USERNAME string:me int32:5 string:SERVER_URL string:x", "int32 0",
                 "Reconfigure SERVER_USERNAME=me"},
        // A server URL the configuration file could not hold: nothing of
        // the call reaches the framework.
        MailCase{"ReconfigureBadURL", "Reconfigure", "string:SERVER_USERNAME string:me string:SERVER_URL string:tcp://gw:",
                 "Error org.freedesktop.DBus.Error.InvalidArgs", ""},
        MailCase{"ReconfigureNoURL", "Reconfigure", "string:SERVER_URL string:", "Error org.freedesktop.DBus.Error.InvalidArgs",
                 ""},
        MailCase{"NotifyChangeSettings", "NotifyChangeSettings", "", "int32 0", "SettingsChanged"},
        MailCase{"DumpBareName", "DumpMsg", "int32:4 string:m.eml", "int32 0", "DumpMsg 4"},
        MailCase{"DumpNoMessage", "DumpMsg", "int32:0 string:m.eml", "Error org.freedesktop.DBus.Error.Failed",
                 "DumpMsg 0"},
        MailCase{"DumpNoName", "DumpMsg", "int32:4", "Error org.freedesktop.DBus.Error.InvalidArgs", ""},
        MailCase{"DumpOutside", "DumpMsg", "int32:4 string:/etc/passwd", "Error org.freedesktop.DBus.Error.AccessDenied",
                 ""},
        MailCase{"DumpClimbsOut", "DumpMsg", "int32:4 string:../kplex_mailstore.db",
                 "Error org.freedesktop.DBus.Error.AccessDenied", ""},
        MailCase{"DumpNoFile", "DumpMsg", "int32:4 string:./", "Error org.freedesktop.DBus.Error.AccessDenied", ""},
        // Optional arguments left out keep their defaults; extra ones are
        // not looked at; a missing required one, or one of another type, is
        // an error and nothing is done.
        MailCase{"SyncFolderNoArgs", "SyncFolder", "", "Error org.freedesktop.DBus.Error.InvalidArgs", ""},
        MailCase{"SyncFolderWrongType", "SyncFolder", "string:5 boolean:false", "Error org.freedesktop.DBus.Error.InvalidArgs", ""},
        MailCase{"SyncFolderImmediateWrongType", "SyncFolder", "int32:5 int32:0", "Error org.freedesktop.DBus.Error.InvalidArgs", ""},
        MailCase{"SyncFolderExtra", "SyncFolder", "int32:5 boolean:false int32:1 string:x", "int32 0",
                 "GetFolderKey 5|AddSync 0 0x4004000 folder5"},
        MailCase{"SyncAllWrongType", "SyncAllFolders", "int32:0", "Error org.freedesktop.DBus.Error.InvalidArgs", ""},
        MailCase{"DownloadBodyNoArgs", "DownloadBody", "", "Error org.freedesktop.DBus.Error.InvalidArgs", ""},
        MailCase{"DownloadBodyWrongType", "DownloadBody", "string:7", "Error org.freedesktop.DBus.Error.InvalidArgs", ""},
        MailCase{"DownloadAttachmentsWrongType", "DownloadAttachments", "boolean:true", "Error org.freedesktop.DBus.Error.InvalidArgs", ""},
        MailCase{"DeleteMsgWrongType", "DeleteMsg", "string:7", "Error org.freedesktop.DBus.Error.InvalidArgs", ""},
        MailCase{"DownloadAttachmentNoArgs", "DownloadAttachment", "", "Error org.freedesktop.DBus.Error.InvalidArgs", ""},
        MailCase{"DownloadAttachmentOneArg", "DownloadAttachment", "int32:7", "Error org.freedesktop.DBus.Error.InvalidArgs", ""},
        MailCase{"DownloadAttachmentWrongType", "DownloadAttachment", "string:7 int32:2", "Error org.freedesktop.DBus.Error.InvalidArgs", ""},
        MailCase{"ReadMarkWrongType", "UpdateReadMark", "string:3", "Error org.freedesktop.DBus.Error.InvalidArgs", ""},
        MailCase{"ReadMarkMissing", "UpdateReadMark", "int32:3 int32:7", "Error org.freedesktop.DBus.Error.InvalidArgs", ""},
        MailCase{"PollOutboxWrongType", "PollOutbox", "string:9", "Error org.freedesktop.DBus.Error.InvalidArgs", ""},
        MailCase{"SignatureWrongType", "GetSignatureForMailbox", "int32:1", "Error org.freedesktop.DBus.Error.InvalidArgs", ""},
        MailCase{"FolderInfoWrongType", "GetMailboxFolderInfo", "int32:2 string:4", "Error org.freedesktop.DBus.Error.InvalidArgs", ""},
        MailCase{"FolderInfoSomeArgs", "GetMailboxFolderInfo", "int32:2",
                 "string \"Inbox 3 1200 1\" string \"Sent 1 300 0\"", "GetMailboxFolderInfo 2 -1 0"},
        MailCase{"AccountsExtra", "GetEmailAccounts", "int32:1",
                 "boolean true int32 2 array [ string \"ID\" string \"1\" string \"Name\" string \"first\" ] "
                 "array [ string \"Address\" string \"b@example.org\" string \"ID\" string \"2\" string \"Name\" "
                 "string \"second\" ]",
                 "GetAccounts 1"},
        MailCase{"SignatureLong", "GetSignatureForMailbox", "string:" + std::string(1024, 'x'),
                 "int32 1 int32 0 string \"\"", "GetSignature <1024 chars> 1 0"},
        MailCase{"SignatureTooLong", "GetSignatureForMailbox", "string:" + std::string(1025, 'x'),
                 "Error org.freedesktop.DBus.Error.LimitsExceeded", ""},
        MailCase{"ReconfigureLong", "Reconfigure", "string:SERVER_PASSWORD string:" + kLong, "int32 0",
                 "Reconfigure SERVER_PASSWORD=<10000 chars>"},
        MailCase{"ReconfigureTooLong", "Reconfigure", "string:SERVER_PASSWORD string:" + std::string(65537, 'x'),
                 "Error org.freedesktop.DBus.Error.LimitsExceeded", ""},
        MailCase{"DumpLong", "DumpMsg", "int32:4 string:" + kLong, "Error org.freedesktop.DBus.Error.AccessDenied",
                 ""},
        // A plug-in or framework that throws: the caller gets an error reply.
        MailCase{"SyncFolderThrows", "SyncFolder", "int32:5", "Error org.freedesktop.DBus.Error.Failed",
                 "GetFolderKey 5", false, "GetFolderKey"},
        MailCase{"AccountsThrow", "GetEmailAccounts", "", "Error org.freedesktop.DBus.Error.Failed", "GetAccounts 1",
                 false, "GetAccounts"},
        MailCase{"StatusThrows", "GetStatus", "", "Error org.freedesktop.DBus.Error.Failed", "GetStatus", false,
                 "GetStatus"},
        MailCase{"ReadMarkThrows", "UpdateReadMark", "int32:3 int32:7 int32:1",
                 "Error org.freedesktop.DBus.Error.Failed", "UpdateReadMark 3 7 1", false, "UpdateReadMark"},
        MailCase{"DeleteMsgThrows", "DeleteMsg", "int32:7", "Error org.freedesktop.DBus.Error.Failed",
                 "DeleteMsg 7", false, "DeleteMsg"}),
    [](const ::testing::TestParamInfo<MailCase>& info) { return info.param.m_Name; });

// Values the database did not store: the wizard hears which, as an error,
// and the log says the call was refused, not handled with success.
TEST_F(MailMethodsTest, ReconfigureNotStoredAnswersAnErrorNamingTheValues)
{
    m_Framework.m_Unstored = {"SERVER_USERNAME", "SERVER_URL"};
    GLogCapture log;
    // Reads the captured lines afresh at each use, so it also sees what was logged after the
    // lambda was made.
    auto logged = [&log](const std::string& text) {
        for (const GLogCapture::Line& line : log.Lines())
            if (line.text.find(text) != std::string::npos)
                return true;
        return false;
    };
    EXPECT_EQ(Send("Reconfigure", "string:SERVER_USERNAME string:me string:SERVER_URL string:https://a"),
              "Error org.freedesktop.DBus.Error.Failed");
    // Send returned only the error's name; the names of the values are in the message text, which
    // has to be taken from the raw output.
    const std::string answer = Joined(m_Output, " ");
    EXPECT_NE(answer.find("SERVER_USERNAME, SERVER_URL"), std::string::npos) << answer;
    EXPECT_TRUE(logged("Reconfigure ] refused: org.freedesktop.DBus.Error.Failed"));
    // Must come before the second request: the capture is not emptied in between, and that request
    // does log the success line.
    EXPECT_FALSE(logged("DBUS Function Handled (success): Reconfigure"));

    // With nothing left unstored the same request succeeds, so the error above came from the
    // framework's answer and not from the arguments.
    m_Framework.m_Unstored.clear();
    EXPECT_EQ(Send("Reconfigure", "string:SERVER_USERNAME string:me string:SERVER_URL string:https://a"), "int32 0");
    EXPECT_TRUE(logged("DBUS Function Handled (success): Reconfigure"));
}

// Texts the plug-in and the framework hand back are put on the bus valid.
TEST_F(MailMethodsTest, InvalidTextFromThePluginArrivesReplaced)
{
    // Makes one text in each of the four answers invalid. D-Bus strings must be valid UTF-8, so
    // the service has to mend them before they go into a reply.
    m_Log.m_Invalid = true;
    // dbus-send prints a string value in quotes. The test searches for this piece instead of
    // comparing the whole reply, since the other values around it are not the point here.
    std::string bad = std::string("string \"") + kReplacement + "\"";
    EXPECT_NE(Send("GetSignatureForMailbox", "string:work").find(bad), std::string::npos);
    EXPECT_NE(Send("GetMailboxFolderInfo", "").find(bad), std::string::npos);
    EXPECT_NE(Send("GetEmailAccounts", "").find(bad), std::string::npos);
    EXPECT_NE(Send("GetStatus", "").find(bad), std::string::npos);
}

// Paths the caller may name for a dump.
TEST_F(MailMethodsTest, DumpsStayInTheDumpDirectory)
{
    std::string dump = DevicePath("/home/user/.corvaned/dump");
    ASSERT_EQ(Send("DumpMsg", "int32:1 string:first.eml"), "int32 0");   // makes the directory
    ASSERT_EQ(mkdir((dump + "/sub").c_str(), 0700), 0);
    // One link stands for a directory in the middle of a path, the other for the file at its end;
    // both lead out of the dump directory and are refused below.
    ASSERT_EQ(symlink("/tmp", (dump + "/link").c_str()), 0);
    ASSERT_EQ(symlink("/etc/passwd", (dump + "/file-link").c_str()), 0);
    // Both an absolute path below the dump directory and a relative one are accepted, and doubled
    // slashes and "." steps are ignored: "sub//./a.eml" gives the directory "sub" and the file
    // "a.eml".
    for (const std::string& name : {dump + "/sub/a.eml", std::string("sub//./a.eml")}) {
        std::string file;
        int directory = CQXMDbusDumpMsgMethodProcessor::DumpDirectory(name, file);
        EXPECT_GE(directory, 0) << name;
        EXPECT_EQ(file, "a.eml");
        // The result is an open descriptor that belongs to the caller, so the test closes it.
        if (directory >= 0)
            close(directory);
    }
    // Refused here are a link on the way, a link at the end, a directory in place of a file, a
    // missing directory, ".." steps and an empty name. The path ending in "dumpx/a.eml" begins
    // with the same text as the dump directory but lies beside it, so comparing prefixes without
    // the slash would let it through.
    for (const std::string& name : {dump + "/link/a.eml", dump + "/file-link", dump + "/sub", dump + "/missing/a.eml",
                                    dump + "/sub/../../x", dump + "x/a.eml", std::string()}) {
        std::string file;
        EXPECT_LT(CQXMDbusDumpMsgMethodProcessor::DumpDirectory(name, file), 0) << name;
    }

    // Drops the line of the first dump, so the empty log below speaks for the refused request
    // alone.
    m_Log.m_Lines.clear();
    EXPECT_EQ(Send("DumpMsg", "int32:2 string:" + dump + "/link/a.eml"), "Error org.freedesktop.DBus.Error.AccessDenied");
    EXPECT_EQ(Calls(), "");
    // A relative name is taken from the dump directory, not from the process's working directory,
    // as the file read back next shows.
    EXPECT_EQ(Send("DumpMsg", "int32:2 string:sub/a.eml"), "int32 0");
    EXPECT_EQ(ReadFileText(dump + "/sub/a.eml"), "To: victim\r\nSubject: 2\r\n");
}

// The names in a directory, but for "." and "..".
std::vector<std::string> NamesIn(const std::string& directory)
{
    std::vector<std::string> names;
    // A directory that cannot be opened gives an empty list, which looks the same as an empty
    // directory.
    if (DIR* listing = opendir(directory.c_str())) {
        while (struct dirent* entry = readdir(listing))
            if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..")
                names.push_back(entry->d_name);
        closedir(listing);
    }
    // readdir promises no order; sorting lets callers compare with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

// A daemon that ends while the plug-in writes a dump leaves the dump's
// temporary file behind; the next dump there sweeps it.
TEST_F(MailMethodsTest, WhatACutDumpLeavesIsSweptByTheNext)
{
    ASSERT_EQ(Send("DumpMsg", "int32:1 string:first.eml"), "int32 0");   // makes the directory
    // A fresh directory holds nothing from other dumps, so whatever is seen in it comes from the
    // dumps of this test. mkdtemp writes the final name into the string in place.
    std::string sub = DevicePath("/home/user/.corvaned/dump/cut-XXXXXX");
    ASSERT_NE(mkdtemp(&sub[0]), nullptr);
    // The last step of the path is enough, because the service resolves relative names from the
    // dump directory.
    const std::string relative = sub.substr(sub.rfind('/') + 1);
    std::vector<std::string> whileWriting;
    // Lists the directory while the dump is under way. The service must have created its temporary
    // file before it called the plug-in, as the single entry expected below shows.
    m_Log.m_OnDump = [&] { whileWriting = NamesIn(sub); };
    ASSERT_EQ(Send("DumpMsg", "int32:2 string:" + relative + "/a.eml"), "int32 0");
    // Stops the test here unless there is exactly one entry, as whileWriting[0] is read next.
    ASSERT_EQ(whileWriting.size(), 1u);
    const std::string temporary = whileWriting[0];
    EXPECT_TRUE(CReplacementFile::IsTemporaryName(temporary.c_str())) << temporary;
    // Once the dump is finished the temporary name is gone and the requested one has taken its
    // place.
    EXPECT_EQ(NamesIn(sub), std::vector<std::string>{"a.eml"});

    // As the ended daemon left it: no writer holds it any more.
    WriteFileText(sub + "/" + temporary, "To: victim\r\nSubj");
    // Without this the next dump would overwrite whileWriting with its own listing.
    m_Log.m_OnDump = nullptr;
    ASSERT_EQ(Send("DumpMsg", "int32:3 string:" + relative + "/b.eml"), "int32 0");
    // The second dump removes the leftover but keeps a.eml, so the sweep goes by the temporary
    // name and not by age or by what else is in the directory.
    EXPECT_EQ(NamesIn(sub), (std::vector<std::string>{"a.eml", "b.eml"}));
    EXPECT_EQ(ReadFileText(sub + "/b.eml"), "To: victim\r\nSubject: 3\r\n");
}

// The device account owns the home's parent: it may rename the home and put
// a link or a directory of its own in its place, before a dump or while it
// is written, and a file of its choosing may stand at the dump's name. The
// dump still lands in the home the daemon holds, and no file outside it is
// made or changed.
struct DumpAttack {
    const char* m_Name;
    bool m_DuringDump;     // the swap happens while the plug-in writes
    bool m_Link;           // a link in the home's place, else a directory
    bool m_HardLink;       // a hard link to an outside file at the dump's name
};

void PrintTo(const DumpAttack& c, std::ostream* out)
{
    *out << c.m_Name;
}

// Prepares a home whose parent the account may change, a directory of the account's own and a file
// that must stay as it is. Swap exchanges the home and Outside records the files around it, so a
// test can compare the state before and after a dump.
class DumpAttackTest : public MailMethodsTest, public ::testing::WithParamInterface<DumpAttack> {
protected:
    void SetUp() override
    {
        MailMethodsTest::SetUp();
        m_Home = DevicePath("/home/user/.corvaned");
        // Where Swap puts the real home. Whether this path exists is also how TearDown and Outside
        // tell if the swap has happened.
        m_Moved = m_Home + ".moved";
        m_Outside = DevicePath("/tmp/account");
        m_Victim = DevicePath("/etc/victim");
        ASSERT_EQ(g_mkdir_with_parents(DevicePath("/etc").c_str(), 0755), 0);
        WriteFileText(m_Victim, "root's own\n");
        ASSERT_EQ(Send("DumpMsg", "int32:1 string:first.eml"), "int32 0");   // the dump directory
        // The account owns the home's parent and a directory of its own;
        // everything above them it may only pass through.
        const std::string parent = m_Home.substr(0, m_Home.rfind('/'));
        ASSERT_EQ(g_mkdir_with_parents(m_Outside.c_str(), 0755), 0);
        // Only root can give directories away. Without root the account's part runs with the
        // test's own rights, and the ownership set here is not needed.
        if (geteuid() == 0) {
            // Climbs by cutting the last step, "/a/b" to "/a" to "", where the size check ends it.
            // Each directory on the way lacking a search bit gets it for everyone, or the account
            // could not reach the parent by its path.
            for (std::string up = parent; up.size() > 1; up = up.substr(0, up.rfind('/'))) {
                struct stat info;
                if (stat(up.c_str(), &info) == 0 && (info.st_mode & 0111) != 0111)
                    chmod(up.c_str(), info.st_mode | 0111);
            }
            // The account owns its directory in here but not this one, so it cannot rename or add
            // entries at this level.
            ASSERT_EQ(chmod(DevicePath("/tmp").c_str(), 0755), 0);
            ASSERT_EQ(chown(parent.c_str(), kAccount, kAccount), 0);
            ASSERT_EQ(chown(m_Outside.c_str(), kAccount, kAccount), 0);
        }
        // Renaming needs write permission on the parent directory, not on the home itself. As the
        // owner of the parent the account has it, and 0755 withholds it from others.
        ASSERT_EQ(chmod(parent.c_str(), 0755), 0);
    }
    void TearDown() override
    {
        // The home goes back to its place for the tests that follow.
        struct stat info;
        // If the swap did not take place, the home is still where it belongs and must not be
        // touched.
        if (lstat(m_Moved.c_str(), &info) == 0) {
            // lstat looks at the link itself; stat would follow it to the account's directory.
            // Where nothing stands at the name, RemoveTree is still fine, as "rm -f" accepts a
            // missing path.
            if (lstat(m_Home.c_str(), &info) == 0 && S_ISLNK(info.st_mode))
                unlink(m_Home.c_str());
            else
                RemoveTree(m_Home);
            // Works only because the name was cleared just above: a rename onto a directory that
            // has entries fails.
            rename(m_Moved.c_str(), m_Home.c_str());
        }
        // Needed for the next case as well: Swap makes "dump" in here and gives up if it already
        // exists.
        RemoveTree(m_Outside);
        MailMethodsTest::TearDown();
    }

    // The path goes to the shell in single quotes, so it must not contain one itself.
    static void RemoveTree(const std::string& path)
    {
        if (system(("rm -rf '" + path + "'").c_str()) != 0)
            ADD_FAILURE() << "could not remove " << path;
    }

    // Runs the account's part with the account's rights (as another user
    // when the test runs as root).
    bool AsAccount(const std::function<bool()>& work)
    {
        if (geteuid() != 0)
            return work();
        // The rights are given up in a child, because a process that has left root this way cannot
        // return and the test still needs it. What work changes in memory is lost with the child;
        // only its yes or no comes back, as the exit status.
        pid_t child = fork();
        if (child == 0) {
            // The group comes first: after setuid the process would no longer have the right to
            // change it. If either step fails, work is not run.
            bool done = setgid(kAccount) == 0 && setuid(kAccount) == 0 && work();
            // _exit skips exit handlers and buffered output, which the child inherited and which
            // belong to the parent.
            _exit(done ? 0 : 1);
        }
        int status = 0;
        // A failed fork gives -1 and counts as false, as does a child ended by a signal.
        return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    // The home renamed aside; in its place a link to the account's own
    // directory, or a directory of the account's, each holding a "dump"
    // directory.
    bool Swap(bool link)
    {
        // Local copies, so that [=] captures the strings themselves and not the fixture's pointer.
        const std::string home = m_Home;
        const std::string moved = m_Moved;
        const std::string outside = m_Outside;
        return AsAccount([=] {
            // The account's "dump" is made for both kinds of swap. With the link, home + "/dump"
            // then leads to it, so a dump that looked the path up again would succeed in the wrong
            // place instead of merely failing.
            if (mkdir((outside + "/dump").c_str(), 0777) != 0 || rename(home.c_str(), moved.c_str()) != 0)
                return false;
            if (link)
                return symlink(outside.c_str(), home.c_str()) == 0;
            return mkdir(home.c_str(), 0777) == 0 && mkdir((home + "/dump").c_str(), 0777) == 0;
        });
    }

    // Every file below the test's root outside the held home, with its
    // identity and content.
    std::map<std::string, std::string> Outside()
    {
        std::map<std::string, std::string> files;
        // Directories still to be read. The list replaces recursion, and links are not entered, as
        // lstat below does not report them as directories.
        std::vector<std::string> pending{DevicePath("/")};
        const std::string held = m_Moved;
        while (!pending.empty()) {
            std::string directory = pending.back();
            pending.pop_back();
            // Takes off the root's closing slash, so the paths built below have single slashes and
            // can be compared with m_Home and m_Moved.
            if (directory.back() == '/')
                directory.pop_back();
            DIR* listing = opendir(directory.c_str());
            if (listing == nullptr)
                continue;
            while (struct dirent* entry = readdir(listing)) {
                const std::string name = entry->d_name;
                if (name == "." || name == "..")
                    continue;
                const std::string path = directory + "/" + name;
                struct stat info;
                if (lstat(path.c_str(), &info) != 0)
                    continue;
                if (S_ISDIR(info.st_mode)) {
                    if (path != held && (path != m_Home || lstat(m_Moved.c_str(), &info) == 0))
                        pending.push_back(path);
                } else if (path.compare(0, held.size() + 1, held + "/") != 0 &&
                           (lstat(m_Moved.c_str(), &info) == 0 || path.compare(0, m_Home.size() + 1, m_Home + "/") != 0)) {
                    // The check of m_Moved may have overwritten info, so it is filled again for
                    // this path before it is used.
                    lstat(path.c_str(), &info);
                    // The inode number reveals a file that was replaced by one with equal content.
                    // Only regular files are read, since opening something like a FIFO could
                    // block; the others get "-".
                    files[path] = std::to_string(info.st_ino) + " " + std::to_string(info.st_size) + " " +
                                  (S_ISREG(info.st_mode) ? ReadFileText(path) : std::string("-"));
                }
            }
            closedir(listing);
        }
        return files;
    }

    // Serves as user and as group id, and matters only when the test runs as root.
    static constexpr uid_t kAccount = 65534;
    std::string m_Home;
    std::string m_Moved;
    std::string m_Outside;
    std::string m_Victim;
};

TEST_P(DumpAttackTest, TheDumpLandsInTheHeldHomeAndNothingOutsideChanges)
{
    const DumpAttack& c = GetParam();
    // An earlier case may have left this name, and link below fails if it exists.
    unlink((m_Home + "/dump/m.eml").c_str());
    if (c.m_HardLink) {
        // From here on the name in the dump directory and the victim are one file. Writing over it
        // in place would change the victim, so the dump has to put a new file at the name.
        ASSERT_EQ(link(m_Victim.c_str(), (m_Home + "/dump/m.eml").c_str()), 0);
    }
    std::map<std::string, std::string> before;
    // Starts as true for the cases that swap beforehand and check it at once. In the hook a failed
    // assertion would only leave the lambda, so the result is kept and checked after the dump.
    bool swapped = true;
    if (c.m_DuringDump) {
        m_Log.m_OnDump = [&] {
            swapped = Swap(c.m_Link);
            // Taken after the swap, so the swap's own changes are not counted and a difference can
            // only come from what follows. The service's temporary file does not show, as it lies
            // in the held home.
            before = Outside();
        };
    } else {
        ASSERT_TRUE(Swap(c.m_Link));
        before = Outside();
    }
    EXPECT_EQ(Send("DumpMsg", "int32:7 string:m.eml"), "int32 0");
    // Checked before the comparison, which would prove nothing if the home had not been exchanged.
    ASSERT_TRUE(swapped);
    EXPECT_EQ(Outside(), before);
    EXPECT_EQ(ReadFileText(m_Victim), "root's own\n");
    // m_Moved is the original home under its new name, so the finished dump must be found there
    // although the path the daemon started with now leads elsewhere.
    EXPECT_EQ(ReadFileText(m_Moved + "/dump/m.eml"), "To: victim\r\nSubject: 7\r\n");
}

// The flags are, in order, m_DuringDump, m_Link and m_HardLink. The last row combines the hard
// link with a link swap during the write, so both have to be withstood in a single dump.
INSTANTIATE_TEST_SUITE_P(Swaps, DumpAttackTest,
                         ::testing::Values(DumpAttack{"LinkBefore", false, true, false},
                                           DumpAttack{"DirectoryBefore", false, false, false},
                                           DumpAttack{"LinkWhileWriting", true, true, false},
                                           DumpAttack{"DirectoryWhileWriting", true, false, false},
                                           DumpAttack{"HardLinkAtTheName", true, true, true}),
                         [](const ::testing::TestParamInfo<DumpAttack>& info) { return info.param.m_Name; });

// Two calls in flight are served in the order they arrived.
TEST_F(MailMethodsTest, CallsAreServedInArrivalOrder)
{
    LoopCaller caller;
    std::vector<DBusPendingCall*> pending;
    // Both calls are started before either is finished, so the second is already under way when
    // the first is answered.
    for (dbus_int32_t id : {11, 12}) {
        DBusMessage* call =
            dbus_message_new_method_call("com.velmar.email.CV", "/com/velmar/email/CV", "com.velmar.email.CV", "DeleteMsg");
        dbus_message_append_args(call, DBUS_TYPE_INT32, &id, DBUS_TYPE_INVALID);
        pending.push_back(caller.Start(call));
    }
    for (DBusPendingCall* call : pending)
        EXPECT_EQ(LoopCaller::Finish(call), "reply i 0");
    // The sync for message 11 comes before DeleteMsg 12, so the calls are not only begun in order:
    // each is completed before the next starts.
    EXPECT_EQ(Calls(), "DeleteMsg 11|AddSync 0 0x4004000 msg11|DeleteMsg 12|AddSync 0 0x4004000 msg12");
}

// Methods are served on any object path of the daemon (python3-dbus caller).
TEST_F(MailMethodsTest, AnotherObjectPathIsServed)
{
    PeerProcess peer;
    ASSERT_TRUE(StartPeer(peer, CORVANE_DBUS_PEER,
                          {"call", "com.velmar.email.CV", "/some/other/path", "com.velmar.email.CV", "DeleteMsg",
                           "--ints", "1"}));
    std::string line;
    // Limits the wait to 2000 rounds, so a missing reply ends in a failed comparison with an empty
    // line and not in a hang. The loop is iterated here because Send, which otherwise does it, is
    // not used.
    for (int i = 0; i < 2000 && line.empty(); ++i) {
        g_main_context_iteration(nullptr, FALSE);
        peer.ReadLine(line, 5);
    }
    EXPECT_EQ(line, "reply i 0");
    // The id that arrives is 0, for which the fake sets no target, hence "all".
    EXPECT_EQ(Calls(), "DeleteMsg 0|AddSync 0 0x4004000 all");
    EXPECT_EQ(Send("SyncFolder", "int32:3", "/elsewhere"), "int32 0");
}

// Without the mail store a change names the failure it is, and nothing is
// asked of the framework; a request for the sync alone still goes.
TEST_F(MailMethodsTest, ChangesWithoutTheMailStoreFail)
{
    // The old service is destroyed before the new one is built. A single reset(new ...) would
    // construct the second while the first still exists.
    m_Dbus.reset();
    m_Dbus.reset(new CQXMDbus(nullptr, &m_Framework, nullptr, nullptr));
    ASSERT_EQ(m_Dbus->InitDbus(), 0);
    // The requests that need the store, with well-formed arguments, so that Failed cannot be
    // confused with the InvalidArgs given for a bad argument or an unknown message.
    const std::pair<const char*, const char*> changes[] = {
        {"UpdateReadMark", "int32:1 int32:40 int32:1"}, {"DeleteMsg", "int32:40"},
        {"DownloadBody", "int32:40"},  {"DownloadAttachment", "int32:40 int32:1"},
        {"DownloadAttachments", "int32:40"},
    };
    for (const auto& change : changes)
        EXPECT_EQ(Send(change.first, change.second), "Error org.freedesktop.DBus.Error.Failed") << change.first;
    EXPECT_EQ(Calls(), "");
    // Id 0 names no message to delete, so the store is not needed and the sync request goes
    // through with an empty target.
    EXPECT_EQ(Send("DeleteMsg", "int32:0"), "int32 0");
    EXPECT_EQ(Calls(), "AddSync 0 0x4004000 all");
}

}  // namespace
