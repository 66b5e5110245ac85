// One caller asks for many large pages of a statement's rows at once and
// reads none of them; another caller then asks the daemon's D-Bus service
// something small. Prints how long the other caller waited for its answer
// and how many of the slow reader's pages had been made by then. The
// service and both callers share one main loop in this process, against a
// private dbus-daemon with its built-in limits (those of a system bus).
//
//     slow_reader_benchmark [PAGES [PAGE_BYTES]]      (default 127, 1100000)
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "BusBenchSupport.h"
#include "DbusTestSupport.h"
#include "FhRemoteMethods.h"
#include "QXMDbus.h"

namespace {

// Rows of one large text each, so that a page holds one row.
class LargeRows : public CFhStatementCursor {
public:
    LargeRows(size_t rows, size_t bytes, size_t& stepped) : m_Rows(rows), m_Bytes(bytes), m_Stepped(stepped) {}
    void NewCall() override {}
    bool NextRow(std::vector<std::string>& row) override
    {
        if (m_Next >= m_Rows)
            return false;
        row.assign(1, std::string(m_Bytes, static_cast<char>('a' + m_Next % 26)));
        ++m_Next;
        ++m_Stepped;
        return true;
    }

private:
    size_t m_Rows;
    size_t m_Bytes;
    size_t m_Next = 0;
    size_t& m_Stepped;
};

class LargeRowPlugin : public CFhRemoteMethods {
public:
    LargeRowPlugin(size_t rows, size_t bytes) : m_Rows(rows), m_Bytes(bytes) {}
    void GetAccounts(bool, int&, std::vector<std::map<std::string, std::string>>&) override {}
    std::unique_ptr<CFhOutgoingBody> NewOutgoingBody() override { return nullptr; }
    void SendMail(const std::map<std::string, std::string>&, CFhOutgoingBody*, const std::vector<CFhOutgoingAttachment>&,
                  bool, std::string&, int32_t&) override
    {
    }
    void GetFolderKey(int32_t, std::string&) override {}
    void DownloadBody(int32_t, int32_t, std::string&) override {}
    void DownloadAttachment(int32_t, int32_t, std::string&) override {}
    void DownloadAttachments(int32_t, std::string&) override {}
    void DumpMsg(int32_t, const std::string&) override {}
    void DeleteMsg(int32_t, std::string&) override {}
    std::unique_ptr<CFhStatementCursor> OpenStatement(const std::string&) override
    {
        return std::unique_ptr<CFhStatementCursor>(new LargeRows(m_Rows, m_Bytes, m_Stepped));
    }
    int PollOutbox(int32_t) override { return 0; }
    bool MessageExists(int32_t) override { return false; }
    int UpdateReadMark(int32_t, int32_t, int32_t, std::string&) override { return 0; }
    void GetSignature(const std::string&, int&, int&, std::string&) override {}
    void GetMailboxFolderInfo(int32_t, int32_t, int32_t, std::vector<std::string>&) override {}

    size_t m_Stepped = 0;

private:
    size_t m_Rows;
    size_t m_Bytes;
};

void Send(DBusConnection* connection, const char* member, const char* statement)
{
    DBusMessage* call = dbus_message_new_method_call(CQXMDbus::kServiceName, CQXMDbus::kObjectPath,
                                                     CQXMDbus::kInterface, member);
    if (statement)
        dbus_message_append_args(call, DBUS_TYPE_STRING, &statement, DBUS_TYPE_INVALID);
    dbus_connection_send(connection, call, nullptr);
    dbus_message_unref(call);
}

// Prints the other caller's wait and the pages made by then; the exit
// status.
int Run(int pages, size_t pageBytes)
{
    LargeRowPlugin plugin(static_cast<size_t>(pages), pageBytes);
    CQXMDbus service(nullptr, nullptr, &plugin, nullptr);
    if (service.InitDbus() != 0) {
        fprintf(stderr, "the service did not start\n");
        return 1;
    }
    LoopCaller other;
    DBusConnection* reader = dbus_connection_open_private(getenv("DBUS_SYSTEM_BUS_ADDRESS"), nullptr);
    if (reader == nullptr || !dbus_bus_register(reader, nullptr) || other.Connection() == nullptr) {
        fprintf(stderr, "the callers did not connect\n");
        return 1;
    }
    Send(reader, "ExecStatement", "select large");
    for (int i = 1; i < pages; ++i)
        Send(reader, "GiveMore", nullptr);
    dbus_connection_flush(reader);
    while (plugin.m_Stepped == 0)
        g_main_context_iteration(nullptr, TRUE);

    double start = Now();
    DBusPendingCall* pending = other.Start(dbus_message_new_method_call(
        CQXMDbus::kServiceName, CQXMDbus::kObjectPath, DBUS_INTERFACE_INTROSPECTABLE, "Introspect"));
    // The call's own reply time-out ends the wait should no answer come.
    while (pending && !dbus_pending_call_get_completed(pending))
        g_main_context_iteration(nullptr, TRUE);
    double waited = Now() - start;
    size_t made = plugin.m_Stepped;
    bool answered = pending && LoopCaller::Finish(pending).rfind("reply s <!DOCTYPE", 0) == 0;

    // The reader reads at last; every page reaches it.
    int replies = 0;
    double end = Now() + 600;
    while (replies < pages && Now() < end) {
        g_main_context_iteration(nullptr, FALSE);
        dbus_connection_read_write(reader, 10);
        while (DBusMessage* message = dbus_connection_pop_message(reader)) {
            if (dbus_message_get_type(message) == DBUS_MESSAGE_TYPE_METHOD_RETURN)
                ++replies;
            dbus_message_unref(message);
        }
    }
    dbus_connection_close(reader);
    dbus_connection_unref(reader);
    if (!answered) {
        fprintf(stderr, "the other caller was not answered\n");
        return 1;
    }
    printf("slow reader: %d pages of %zu bytes unread; another caller answered after %.3f s, "
           "%zu pages made by then; %d pages read afterwards\n",
           pages, pageBytes, waited, made, replies);
    return replies == pages ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    const int pages = argc > 1 ? atoi(argv[1]) : 127;
    const long pageBytes = argc > 2 ? atol(argv[2]) : 1100000;
    if (pages <= 0 || pages > 127 || pageBytes <= 0 || pageBytes > 2000000) {
        fprintf(stderr, "usage: %s [PAGES (1..127) [PAGE_BYTES (1..2000000)]]\n", argv[0]);
        return 2;
    }
    const char* tmp = getenv("TMPDIR");
    std::string root = std::string(tmp && *tmp ? tmp : "/tmp") + "/corvane-bench-XXXXXX";
    if (mkdtemp(&root[0]) == nullptr) {
        perror("mkdtemp");
        return 1;
    }
    setenv("CORVANED_ROOT", root.c_str(), 1);
    g_log_set_default_handler(QuietLog, nullptr);
    int status = 0;
    {
        PlatformBus bus;
        if (!bus.Start(false)) {
            fprintf(stderr, "the private bus did not start\n");
            status = 1;
        } else {
            status = Run(pages, static_cast<size_t>(pageBytes));
        }
        bus.Stop();
    }
    nftw(root.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
    return status;
}
