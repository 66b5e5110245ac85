/*
 * Connects a service to the system bus and serves the calls made to it fairly between its callers.
 * HandleMessage queues method calls by sender and passes other messages straight to Serve.
 * ServeCallback, or CheckMessage when polled, takes calls through ServeNext, where Admit holds a
 * sender back while too many reply bytes are unread or its identity is still needed. Serve runs
 * the processors and sends an error for a call they left unanswered. Questions to the bus are
 * asynchronous, and their answers resume the sender or the reconnect. The state has no locks, so
 * everything belongs to the main loop's thread.
 */
#include "QXMDbusServer.h"

#include <dbus/dbus-glib-lowlevel.h>
#include <gio/gio.h>
#include <glib.h>

#include <string.h>

#include <algorithm>
#include <exception>

#include "Assert.h"
#include "QXMDbusAnswers.h"
#include "QXMDbusUtf8.h"

// One sender's calls waiting to be served, and what the sender waits for.
struct CQXMDbusServer::Sender {
    // A sender is served only in kNothing. The two answer states hold m_Pending, kUnreadRecheck
    // holds m_RecheckSource, and kLookupSlot has the sender's name in m_LookupWaiters; each must
    // have something that ends it, or the sender's calls would wait forever.
    enum class Wait { kNothing, kUnreadAnswer, kUnreadRecheck, kCallerAnswer, kLookupSlot };

    Sender(CQXMDbusServer* server, std::string name) : m_Server(server), m_Name(std::move(name)) {}
    ~Sender()
    {
        // The pending call and the timer carry a raw pointer to this object, so both must end
        // before its memory goes.
        EndWait();
        for (DBusMessage* call : m_Calls)
            dbus_message_unref(call);
    }
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;

    // Drops the pending question or the timeout, whichever there is.
    void EndWait()
    {
        // m_Lookups is not lowered here. A sender whose caller question is still open is removed
        // only along with the connection, where DropConnection sets the count to 0.
        if (m_Pending != nullptr) {
            dbus_pending_call_cancel(m_Pending);
            dbus_pending_call_unref(m_Pending);
            m_Pending = nullptr;
        }
        if (m_RecheckSource != 0) {
            g_source_remove(m_RecheckSource);
            m_RecheckSource = 0;
        }
        m_Wait = Wait::kNothing;
    }
    // Idle senders are the ones ForgetIdleSenders may erase.
    bool Idle() const { return m_Calls.empty() && m_Wait == Wait::kNothing; }

    CQXMDbusServer* m_Server;
    std::string m_Name;
    std::deque<DBusMessage*> m_Calls;   // each referenced
    Wait m_Wait = Wait::kNothing;
    // True while the name stands in m_Turns, which keeps a sender from having more than one place
    // in line.
    bool m_InTurns = false;
    // Reply bytes sent since the bus last told how much waits for it.
    uint64_t m_UnreadBytes = 0;
    // The next pause before a recheck: doubled each time up to kLastUnreadRecheckMs, and set back
    // once the bus reports that enough was read.
    unsigned int m_RecheckMs = kFirstUnreadRecheckMs;
    unsigned int m_RecheckSource = 0;
    DBusPendingCall* m_Pending = nullptr;
    // Points at one of CQXMDbusCaller's question constants and is compared by address, so no copy
    // of the text may be stored here.
    const char* m_Question = nullptr;
    CQXMDbusCaller m_Caller;            // known once the bus told
    // The value of m_ServedCalls at the last served call, a running number and not a time. It is 0
    // for a sender never served, which makes it the first to be forgotten when idle.
    uint64_t m_LastServed = 0;
};

namespace {

const char kStatsInterface[] = "org.freedesktop.DBus.Debug.Stats";

// The bytes the message takes on the wire.
uint64_t WireBytes(DBusMessage* message)
{
    char* marshalled = nullptr;
    int length = 0;
    // A message that cannot be marshalled counts as 0 bytes; SendReply still tries to send it.
    if (!dbus_message_marshal(message, &marshalled, &length))
        return 0;
    dbus_free(marshalled);
    return length > 0 ? static_cast<uint64_t>(length) : 0;
}

bool IsError(DBusMessage* message, const char* name)
{
    return dbus_message_get_type(message) == DBUS_MESSAGE_TYPE_ERROR && dbus_message_get_error_name(message) &&
           strcmp(dbus_message_get_error_name(message), name) == 0;
}

}  // namespace

int CQXMDbusServer::s_CallerLookupTimeoutMs = CQXMDbusCaller::kBusQueryTimeoutMs;

CQXMDbusServer::CQXMDbusServer()
{
    dbus_error_init(&m_Error);
    // Added first, so it is offered each message before the processors added later;
    // DeleteProcessors deletes it with them.
    AddProcessor(new CQXMDbusIntrospectMessageProcessor(this));
}

CQXMDbusServer::~CQXMDbusServer()
{
    if (m_ReconnectSource != 0)
        g_source_remove(m_ReconnectSource);
    // The queue goes first, while the server it was given still has its connection and processors.
    // The senders are cleared once more below because DropConnection returns early when there is
    // no connection.
    m_StoreQueue.reset();
    DropConnection();
    m_Senders.clear();
    DeleteProcessors();
    dbus_error_free(&m_Error);
}

void CQXMDbusServer::DropConnection()
{
    if (m_Connection == nullptr)
        return;
    // What waits belongs to that bus: its callers cannot be answered on
    // another, and their names mean others there.
    if (m_ServeSource != 0)
        g_source_remove(m_ServeSource);
    m_ServeSource = 0;
    if (m_StoreQueue)
        m_StoreQueue->Clear();
    m_Senders.clear();
    m_Turns.clear();
    m_LookupWaiters.clear();
    m_Lookups = 0;
    // 0 means not known yet. The next bus may answer the statistics question even if this one
    // refused it.
    m_BusTellsUnread = 0;
    if (m_BusRequest != nullptr) {
        dbus_pending_call_cancel(m_BusRequest);
        dbus_pending_call_unref(m_BusRequest);
        m_BusRequest = nullptr;
    }
    if (m_FilterInstalled)
        dbus_connection_remove_filter(m_Connection, &CQXMDbusServer::HandleMessage, this);
    m_FilterInstalled = false;
    // libdbus wants a private connection closed before its last reference is dropped.
    dbus_connection_close(m_Connection);
    dbus_connection_unref(m_Connection);
    m_Connection = nullptr;
}

void CQXMDbusServer::ScheduleReconnect()
{
    // One timer at a time: a lost connection reported while a try is already planned does not add
    // a second.
    if (m_ReconnectSource != 0)
        return;
    Log("DBUS reconnecting to the bus in " + std::to_string(m_ReconnectSeconds) + " s");
    m_ReconnectSource = g_timeout_add_seconds(m_ReconnectSeconds, &CQXMDbusServer::ReconnectCallback, this);
}

int CQXMDbusServer::ReconnectCallback(void* data)
{
    CQXMDbusServer* server = static_cast<CQXMDbusServer*>(data);
    // Cleared first, since this source ends on return: ScheduleReconnect can then arm the next
    // one, and the destructor does not remove a source that is gone.
    server->m_ReconnectSource = 0;
    // Nothing may unwind through the main loop.
    try {
        server->Reconnect();
    } catch (const std::exception& e) {
        server->Log(std::string("DBUS reconnect failed: ") + e.what());
        server->ScheduleReconnect();
    }
    return G_SOURCE_REMOVE;
}

void CQXMDbusServer::Reconnect()
{
    DropConnection();
    // Opened, not got: getting a bus connection waits for the bus to greet
    // it. The loop serves everything else while the bus answers, which it
    // may be slow to do, or not at all, right after its restart. The
    // address comes from the environment or is the built-in one, unasked.
    m_LastActivity = CPlatformClock::MonotonicSeconds();
    // Null when no address is found. m_Connection then stays null with no error set, and the check
    // below takes the same failure path.
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr);
    dbus_error_free(&m_Error);
    if (address != nullptr)
        m_Connection = dbus_connection_open_private(address, &m_Error);
    g_free(address);
    if (dbus_error_is_set(&m_Error) || m_Connection == nullptr) {
        Log(std::string("DBUS Connection Error: ") +
            (dbus_error_is_set(&m_Error) ? m_Error.message : "NULL Connection"));
        dbus_error_free(&m_Error);
        if (m_Connection) {
            dbus_connection_close(m_Connection);
            dbus_connection_unref(m_Connection);
            m_Connection = nullptr;
        }
        ReconnectFailed();
        return;
    }
    // The loop must be attached before the question is sent, as the answer arrives through its
    // dispatch.
    Attach();
    // Hello has to be the first message on a connection opened by address; the bus accepts nothing
    // else before it. Connect needs no such step, because dbus_bus_get_private sends it itself.
    if (!AskBus("Hello")) {
        Log("DBUS Connection Error: the greeting could not be sent");
        // This runs from the reconnect timer and not from the connection's own dispatch, so the
        // connection may be dropped at once.
        DropConnection();
        ReconnectFailed();
    }
}

bool CQXMDbusServer::AskBus(const char* member)
{
    DBusMessage* question = dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS,
                                                         member);
    // Only the pointer is kept, and BusAnswered reads it later, so member must be a string that
    // stays alive, such as a literal.
    m_BusQuestion = member;
    bool built = question != nullptr;
    if (built && strcmp(member, "RequestName") == 0) {
        const char* name = m_ServiceName.c_str();
        // Not queued: a connection waiting in line would own the name
        // later without serving it.
        dbus_uint32_t flags = DBUS_NAME_FLAG_REPLACE_EXISTING | DBUS_NAME_FLAG_DO_NOT_QUEUE;
        built = dbus_message_append_args(question, DBUS_TYPE_STRING, &name, DBUS_TYPE_UINT32, &flags,
                                         DBUS_TYPE_INVALID);
    }
    // On a closed connection dbus_connection_send_with_reply can report success and still give no
    // pending call, so both are checked. If setting the notify function fails, m_BusRequest stays
    // set until DropConnection cancels it.
    bool sent = built &&
                dbus_connection_send_with_reply(m_Connection, question, &m_BusRequest, kNameRequestTimeoutMs) &&
                m_BusRequest != nullptr &&
                dbus_pending_call_set_notify(m_BusRequest, &CQXMDbusServer::BusAnswered, this, nullptr);
    if (question)
        dbus_message_unref(question);
    return sent;
}

void CQXMDbusServer::BusAnswered(DBusPendingCall* pending, void* data)
{
    CQXMDbusServer* server = static_cast<CQXMDbusServer*>(data);
    if (server->m_BusRequest != pending)
        return;
    DBusMessage* answer = dbus_pending_call_steal_reply(pending);
    // Released and cleared before the answer is taken, because TakeHelloAnswer sends the next
    // question, which stores its own pending call in m_BusRequest.
    dbus_pending_call_unref(server->m_BusRequest);
    server->m_BusRequest = nullptr;
    // Nothing may unwind through the main loop.
    try {
        if (strcmp(server->m_BusQuestion, "Hello") == 0)
            server->TakeHelloAnswer(answer);
        else
            server->TakeNameAnswer(answer);
    } catch (...) {
        server->Log("DBUS reconnect failed");
        server->ReconnectFailed();
    }
    if (answer)
        dbus_message_unref(answer);
}

void CQXMDbusServer::TakeHelloAnswer(DBusMessage* answer)
{
    DBusError error;
    dbus_error_init(&error);
    const char* unique = nullptr;
    // The tests run in order: no answer, an error answer, wrong arguments, and a name libdbus
    // cannot store. As Hello was sent by hand, libdbus learns the connection's unique name only
    // from this call.
    if (answer == nullptr || dbus_set_error_from_message(&error, answer) ||
        !dbus_message_get_args(answer, &error, DBUS_TYPE_STRING, &unique, DBUS_TYPE_INVALID) ||
        !dbus_bus_set_unique_name(m_Connection, unique)) {
        Log(std::string("DBUS Connection Error: ") + QXMDbusValidUtf8(error.message ? error.message : "no greeting"));
        dbus_error_free(&error);
        ReconnectFailed();
        return;
    }
    Log("CQXMDbusServer::InitDbus acquired connection to dbus");
    if (!AskBus("RequestName")) {
        Log("DBUS dbus_bus_request_name Error: the request could not be sent");
        ReconnectFailed();
    }
}

void CQXMDbusServer::TakeNameAnswer(DBusMessage* answer)
{
    DBusError error;
    dbus_error_init(&error);
    dbus_uint32_t reply = 0;
    if (answer == nullptr) {
        Log("DBUS dbus_bus_request_name Error: no answer");
        ReconnectFailed();
        return;
    }
    if (dbus_set_error_from_message(&error, answer) ||
        !dbus_message_get_args(answer, &error, DBUS_TYPE_UINT32, &reply, DBUS_TYPE_INVALID)) {
        Log(std::string("DBUS dbus_bus_request_name Error: ") + QXMDbusValidUtf8(error.message));
        dbus_error_free(&error);
        ReconnectFailed();
        return;
    }
    // As queuing was declined, a name held by an owner that does not give it up yields another
    // reply code here. The connection is kept until the next try replaces it.
    if (reply != DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) {
        Log("Error! server for " + m_ServiceName + " << MAY BE already running! The bus name is tried again.");
        ReconnectFailed();
        return;
    }
    Log("CQXMDbusServer::InitDbus dbus_bus_request_name succeeded");
    // False sends the match rules without waiting for the bus, as this runs inside the main loop.
    StartServing(false);
    // The pause goes back to its shortest only once the name is owned. Resetting it after Hello
    // would retry a name that stays taken at the shortest pause without end.
    m_ReconnectSeconds = kFirstReconnectSeconds;
    Log("DBUS connection to the bus restored: serving " + m_ServiceName + " again");
}

void CQXMDbusServer::ReconnectFailed()
{
    // A half-made connection (the name not owned) is dropped as the next
    // try starts, never inside that connection's own dispatch, and tried
    // again whole.
    m_ReconnectSeconds = std::min(m_ReconnectSeconds * 2, kLastReconnectSeconds);
    ScheduleReconnect();
}

bool CQXMDbusServer::HasError()
{
    return dbus_error_is_set(&m_Error);
}

DBusError* CQXMDbusServer::GetError()
{
    return &m_Error;
}

int CQXMDbusServer::IsAuthorized(DBusMessage*)
{
    return 1;
}

// Returns 0 when the service is served or a connection already exists, and 1 on failure. It blocks
// on the bus, unlike the reconnect path.
int CQXMDbusServer::InitDbus()
{
    if (m_Connection)
        return 0;
    if (Connect() != 0)
        return 1;
    // Before the loop runs a taken name ends the start, so this one waits.
    int reply = dbus_bus_request_name(m_Connection, m_ServiceName.c_str(), DBUS_NAME_FLAG_REPLACE_EXISTING, &m_Error);
    if (dbus_error_is_set(&m_Error)) {
        Log(std::string("DBUS dbus_bus_request_name Error: ") + m_Error.message);
        return 1;
    }
    if (reply != DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) {
        Log("Error! server for " + m_ServiceName +
            " << MAY BE already running! Will not continue server initialization.");
        return 1;
    }
    Log("CQXMDbusServer::InitDbus dbus_bus_request_name succeeded");
    StartServing(true);
    return 0;
}

int CQXMDbusServer::Connect()
{
    m_LastActivity = CPlatformClock::MonotonicSeconds();
    dbus_error_free(&m_Error);
    // Private, because DropConnection closes it; a shared connection belongs to libdbus and must
    // not be closed by its users.
    m_Connection = dbus_bus_get_private(DBUS_BUS_SYSTEM, &m_Error);
    if (dbus_error_is_set(&m_Error)) {
        Log(std::string("DBUS Connection Error: ") + m_Error.message);
        if (m_Connection) {
            dbus_connection_close(m_Connection);
            dbus_connection_unref(m_Connection);
            m_Connection = nullptr;
        }
        return 1;
    }
    if (m_Connection == nullptr) {
        Log("DBUS Connection Error: NULL Connection");
        return 1;
    }
    Log("CQXMDbusServer::InitDbus acquired connection to dbus");
    Attach();
    return 0;
}

void CQXMDbusServer::Attach()
{
    // A bus restart must not end the daemon from inside the D-Bus library.
    dbus_connection_set_exit_on_disconnect(m_Connection, FALSE);
    // A null context means GLib's default main context.
    dbus_connection_setup_with_g_main(m_Connection, nullptr);
}

void CQXMDbusServer::StartServing(bool wait)
{
    // Without an error to fill, adding a rule only sends it.
    for (const std::string& rule : m_MatchRules) {
        // libdbus wants an unset error on each call, so the last rule's error is cleared first; a
        // rule the bus refuses does not stop the ones after it.
        dbus_error_free(&m_Error);
        dbus_bus_add_match(m_Connection, rule.c_str(), wait ? &m_Error : nullptr);
    }
    dbus_error_free(&m_Error);
    Log("CQXMDbusServer::InitDbus dbus_bus_add_match matches=: " + std::to_string(m_MatchRules.size()));

    // Messages that arrive while the rules are added are queued by libdbus and not dispatched, so
    // the filter still sees them. The flag tells DropConnection whether there is a filter to
    // remove.
    if (dbus_connection_add_filter(m_Connection, &CQXMDbusServer::HandleMessage, this, nullptr))
        m_FilterInstalled = true;
    Log("CQXMDbusServer::InitDbus complete");
}

void CQXMDbusServer::CheckMessage()
{
    if (!m_PollingAllowed)
        return;
    m_LastActivity = CPlatformClock::MonotonicSeconds();
    dbus_error_free(&m_Error);
    if (m_Connection == nullptr)
        return;
    // A processor run from here that polls again must not dispatch the next
    // message in the middle of this one.
    m_PollingAllowed = false;
    // Dispatched, not popped: the answers to the server's own questions
    // reach their pending calls, and calls join their senders' queues.
    dbus_connection_read_write(m_Connection, 0);
    // m_Connection is tested again on each round, as DropConnection sets it to null.
    while (m_Connection && dbus_connection_dispatch(m_Connection) == DBUS_DISPATCH_DATA_REMAINS) {
    }
    // Polling serves until no sender is ready, where ServeCallback stops after one round.
    while (ServeNext(":: dbus::CheckMessage")) {
    }
    m_PollingAllowed = true;
}

bool CQXMDbusServer::IsIdle()
{
    // Whole seconds only: idle once the second of the last activity is over.
    return CPlatformClock::MonotonicSeconds() != m_LastActivity;
}

DBusConnection* CQXMDbusServer::GetConnection()
{
    return m_Connection;
}

void CQXMDbusServer::DescribeEmittedSignal(const char* interface, const std::string& fragment)
{
    m_EmittedSignals.emplace_back(interface ? interface : "", fragment);
}

// One interface element per interface the processors serve (then those the
// server only emits on), in the order of their first processor; an
// interface whose processors describe nothing (the platform signals the
// daemon hears) is left out.
std::string CQXMDbusServer::GetIntrospectionDocument()
{
    std::vector<std::string> interfaces;
    auto note = [&interfaces](const std::string& interface) {
        if (std::find(interfaces.begin(), interfaces.end(), interface) == interfaces.end())
            interfaces.push_back(interface);
    };
    for (CQXMDbusActionProcessor* processor : m_Processors)
        if (processor)
            note(processor->GetInterface());
    for (const auto& emitted : m_EmittedSignals)
        note(emitted.first);
    std::string document = DBUS_INTROSPECT_1_0_XML_DOCTYPE_DECL_NODE "<node>\n";
    for (const std::string& interface : interfaces) {
        std::string fragments;
        // Scanning all processors for each interface gathers those registered apart. Processors on
        // A, B and A give one element for A with both fragments, then one for B.
        for (CQXMDbusActionProcessor* processor : m_Processors)
            if (processor && processor->GetInterface() == interface)
                fragments += processor->GetIntrospection();
        for (const auto& emitted : m_EmittedSignals)
            if (emitted.first == interface)
                fragments += emitted.second;
        if (!fragments.empty())
            document += "  <interface name=\"" + interface + "\">\n" + fragments + "  </interface>\n";
    }
    return document + "</node>\n";
}

std::string CQXMDbusServer::GetServiceName()
{
    return m_ServiceName;
}

void CQXMDbusServer::SetServiceName(const char* name)
{
    m_ServiceName = name ? name : "";
}

int CQXMDbusServer::AddMatchRule(const char* rule)
{
    if (rule == nullptr)
        return 0;
    // Rules reach the bus in StartServing, so one added later takes effect at the next reconnect.
    m_MatchRules.push_back(rule);
    return 1;
}

int CQXMDbusServer::AddProcessor(CQXMDbusActionProcessor* processor)
{
    if (processor == nullptr)
        return 0;
    // The server takes ownership and deletes the processor in DeleteProcessors. The order of
    // adding is the order in which messages are offered.
    m_Processors.push_back(processor);
    return 1;
}

const std::vector<std::string>& CQXMDbusServer::GetMatchRules()
{
    return m_MatchRules;
}

const std::vector<CQXMDbusActionProcessor*>& CQXMDbusServer::GetProcessors()
{
    return m_Processors;
}

void CQXMDbusServer::OnHandled(CQXMDbusActionProcessor*)
{
}

void CQXMDbusServer::OnError(CQXMDbusActionProcessor*, DBusError*)
{
}

void CQXMDbusServer::DeleteProcessors()
{
    while (!m_Processors.empty()) {
        delete m_Processors.back();
        m_Processors.pop_back();
    }
}

void CQXMDbusServer::Log(const std::string&)
{
}

bool CQXMDbusServer::SendReply(DBusMessage* reply)
{
    if (m_Connection == nullptr || reply == nullptr)
        return false;
    const char* destination = dbus_message_get_destination(reply);
    auto sender = destination ? m_Senders.find(destination) : m_Senders.end();
    // Only destinations with a queue here are counted; a broadcast signal has no destination and
    // adds nothing to any sender's account.
    uint64_t bytes = sender != m_Senders.end() ? WireBytes(reply) : 0;
    if (!dbus_connection_send(m_Connection, reply, nullptr))
        return false;
    if (sender != m_Senders.end())
        sender->second->m_UnreadBytes += bytes;
    // A reply counts as the answer only if it names the serial of the call now being dispatched;
    // replies to earlier calls that were put off pass through without marking this one.
    if (m_Dispatch && dbus_message_get_reply_serial(reply) == dbus_message_get_serial(m_Dispatch->m_Message)) {
        const char* to = dbus_message_get_destination(reply);
        const char* from = dbus_message_get_sender(m_Dispatch->m_Message);
        // Serials are unique per connection only: two callers may both have a call with serial 5,
        // so the names are compared too. A missing name on either side is taken as a match.
        if (to == nullptr || from == nullptr || std::string(to) == from) {
            m_Dispatch->m_Answered = true;
            const char* error = dbus_message_get_error_name(reply);
            // The error name is kept so that DispatchMessage logs the call as refused and not as a
            // success.
            if (dbus_message_get_type(reply) == DBUS_MESSAGE_TYPE_ERROR && error != nullptr)
                m_Dispatch->m_AnsweredError = error;
        }
    }
    return true;
}

void CQXMDbusServer::AnswerLater(DBusMessage* message)
{
    // Only the message being dispatched can be put off. Serve then sends no error for the missing
    // answer, so whoever calls this must see that the reply is sent later.
    if (m_Dispatch && m_Dispatch->m_Message == message)
        m_Dispatch->m_AnsweredLater = true;
}

CQXMDbusStoreQueue& CQXMDbusServer::StoreQueue()
{
    if (!m_StoreQueue)
        m_StoreQueue.reset(new CQXMDbusStoreQueue(this));
    return *m_StoreQueue;
}

DBusHandlerResult CQXMDbusServer::HandleMessage(DBusConnection*, DBusMessage* message, void* userData)
{
    CORVANE_ASSERT(userData != nullptr, "QXMDbusServer", 263);
    CQXMDbusServer* server = static_cast<CQXMDbusServer*>(userData);
    if (message == nullptr)
        return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    // Saved and restored rather than set to true afterwards, because the filter also runs inside
    // CheckMessage, which has already turned polling off.
    bool pollingAllowed = server->m_PollingAllowed;
    server->m_PollingAllowed = false;
    bool handled = true;
    if (dbus_message_get_type(message) == DBUS_MESSAGE_TYPE_METHOD_CALL) {
        // Nothing may leave here into the D-Bus library.
        try {
            // A queued call is reported as handled, which keeps libdbus from answering it as an
            // unknown method. If no processor takes it, Serve sends that answer itself.
            server->QueueCall(message);
        } catch (...) {
            server->Log(":: dbus::HandleMessage a call could not be queued");
        }
    } else {
        // The extra reference keeps the message alive through Serve, whatever the processors do
        // with theirs.
        dbus_message_ref(message);
        handled = server->Serve(message, ":: dbus::HandleMessage", true);
        dbus_message_unref(message);
    }
    server->m_PollingAllowed = pollingAllowed;
    return handled ? DBUS_HANDLER_RESULT_HANDLED : DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
}

int CQXMDbusServer::DispatchMessage(DBusMessage* message)
{
    // An error left from an earlier call must go first, or the check after Process would blame the
    // first processor for it.
    dbus_error_free(&m_Error);
    m_LastActivity = CPlatformClock::MonotonicSeconds();
    for (CQXMDbusActionProcessor* processor : m_Processors) {
        if (processor == nullptr)
            continue;
        int result = processor->Process(message, &m_Error);
        // A set error ends the search even if the processor returned 0. The failure is noted in
        // m_Dispatch, and Serve turns it into an error reply for a call still waiting for one.
        if (dbus_error_is_set(&m_Error)) {
            OnError(processor, &m_Error);
            std::string line = "DBUS Function [ " + processor->GetMember() +
                               " ] Ended with Error: " + (m_Error.message ? m_Error.message : "");
            Log(line);
            if (m_Dispatch) {
                m_Dispatch->m_Taker = processor;
                m_Dispatch->m_Failure = line;
                m_Dispatch->m_FailureName = DBUS_ERROR_INVALID_ARGS;
            }
            return result;
        }
        if (result) {
            if (m_Dispatch)
                m_Dispatch->m_Taker = processor;
            OnHandled(processor);
            // A call answered with an error was refused, whatever the taker
            // returned.
            if (m_Dispatch && !m_Dispatch->m_AnsweredError.empty())
                Log("DBUS Function [ " + processor->GetMember() + " ] refused: " + m_Dispatch->m_AnsweredError);
            else if (m_Dispatch && m_Dispatch->m_AnsweredLater && !m_Dispatch->m_Answered)
                Log("DBUS Function [ " + processor->GetMember() + " ] is answered once its work is done");
            else
                Log("DBUS Function Handled (success): " + processor->GetMember());
            return 1;
        }
    }
    return 0;
}

bool CQXMDbusServer::CallerOfCall(DBusMessage* message, CQXMDbusCaller& caller, std::string& reason)
{
    // Uses the identity Admit had settled before the call was served. For another message, or a
    // call served without a known caller, the lookup below must succeed or the request fails with
    // a reason.
    if (m_Dispatch && m_Dispatch->m_Message == message && m_Dispatch->m_Caller) {
        caller = *m_Dispatch->m_Caller;
        return true;
    }
    if (caller.ResolveKnown(m_Connection, message ? dbus_message_get_sender(message) : nullptr))
        return true;
    reason = "the caller is not known on the bus";
    return false;
}

size_t CQXMDbusServer::QueuedCalls() const
{
    // A call being served has already left its queue and is not counted.
    size_t calls = 0;
    for (const auto& entry : m_Senders)
        calls += entry.second->m_Calls.size();
    return calls;
}

void CQXMDbusServer::QueueCall(DBusMessage* message)
{
    const char* name = dbus_message_get_sender(message);
    // Calls without a sender name share the entry with the empty name.
    Sender& sender = SenderNamed(name ? name : "");
    // The call over the limit is answered at once without taking a turn; the ones already queued
    // keep their places.
    if (sender.m_Calls.size() >= kMaxQueuedCallsPerSender) {
        if (!dbus_message_get_no_reply(message))
            AnswerError(message, DBUS_ERROR_LIMITS_EXCEEDED,
                        "at most " + std::to_string(kMaxQueuedCallsPerSender) + " calls of a caller may wait");
        return;
    }
    // This reference is released in ServeNext after serving, in RefuseFirstCall, or by the
    // Sender's destructor.
    dbus_message_ref(message);
    sender.m_Calls.push_back(message);
    MakeReady(sender);
}

CQXMDbusServer::Sender& CQXMDbusServer::SenderNamed(const std::string& name)
{
    auto found = m_Senders.find(name);
    if (found != m_Senders.end())
        return *found->second;
    // Done before the new entry exists, since that entry has no calls yet and would count as idle
    // itself.
    ForgetIdleSenders();
    // The callbacks hold the Sender's address, so it lives in its own allocation and must not be
    // moved or replaced while a question or a timer is open.
    return *m_Senders.emplace(name, std::unique_ptr<Sender>(new Sender(this, name))).first->second;
}

void CQXMDbusServer::ForgetIdleSenders()
{
    size_t idle = 0;
    for (const auto& entry : m_Senders)
        idle += entry.second->Idle() ? 1 : 0;
    // With exactly kMaxIdleSenders idle, one is erased, which leaves room for the newcomer. A
    // forgotten sender loses its resolved identity and its count of unread bytes; both start
    // afresh if it calls again.
    while (idle >= kMaxIdleSenders) {
        auto oldest = m_Senders.end();
        for (auto it = m_Senders.begin(); it != m_Senders.end(); ++it)
            if (it->second->Idle() && (oldest == m_Senders.end() || it->second->m_LastServed < oldest->second->m_LastServed))
                oldest = it;
        if (oldest == m_Senders.end())
            return;
        m_Senders.erase(oldest);
        --idle;
    }
}

void CQXMDbusServer::MakeReady(Sender& sender)
{
    // May be called whenever something about the sender changed: it does nothing if there is no
    // call, the sender still waits for something, or it already stands in line.
    if (sender.m_Calls.empty() || sender.m_Wait != Sender::Wait::kNothing || sender.m_InTurns)
        return;
    sender.m_InTurns = true;
    // The name is queued and not a pointer, as the sender may be erased before its turn; ServeNext
    // skips names it no longer finds.
    m_Turns.push_back(sender.m_Name);
    ScheduleServing();
}

void CQXMDbusServer::ScheduleServing()
{
    // Given the default priority instead of GLib's lower idle priority, so a busy loop does not
    // hold the calls back. One source is enough, because it keeps running while m_Turns has
    // entries.
    if (m_ServeSource == 0 && !m_Turns.empty())
        m_ServeSource = g_idle_add_full(G_PRIORITY_DEFAULT, &CQXMDbusServer::ServeCallback, this, nullptr);
}

int CQXMDbusServer::ServeCallback(void* data)
{
    CQXMDbusServer* server = static_cast<CQXMDbusServer*>(data);
    // One call of each sender in turn per turn of the loop: the bus's
    // messages and the other sources are heard between two rounds.
    bool pollingAllowed = server->m_PollingAllowed;
    server->m_PollingAllowed = false;
    try {
        // The count is fixed at the start, as served senders with more calls rejoin the line. If A
        // has three calls and B one, the first round serves A and B, and A's other two calls take
        // a round each.
        size_t round = server->m_Turns.size();
        for (size_t i = 0; i < round && server->ServeNext(":: dbus::HandleMessage"); ++i) {
        }
    } catch (...) {
        server->Log(":: dbus::ServeCallback a call could not be served");
    }
    server->m_PollingAllowed = pollingAllowed;
    if (!server->m_Turns.empty())
        return G_SOURCE_CONTINUE;
    // Cleared only as the source ends. Until then ScheduleServing sees it set and adds no second
    // source.
    server->m_ServeSource = 0;
    return G_SOURCE_REMOVE;
}

bool CQXMDbusServer::ServeNext(const char* where)
{
    while (!m_Turns.empty()) {
        std::string name = m_Turns.front();
        m_Turns.pop_front();
        auto found = m_Senders.find(name);
        if (found == m_Senders.end())
            continue;
        Sender& sender = *found->second;
        sender.m_InTurns = false;
        if (sender.m_Calls.empty() || sender.m_Wait != Sender::Wait::kNothing)
            continue;
        DBusMessage* call = sender.m_Calls.front();
        // A sender not admitted either waits or is already back in line. Its first call may have
        // been refused and released meanwhile, so call must not be touched on this path.
        if (!Admit(sender, call))
            continue;
        // Taken off the queue before it is served, with its reference kept until the unref below.
        sender.m_Calls.pop_front();
        sender.m_LastServed = ++m_ServedCalls;
        // The sender rejoins at the end of the line, behind those already waiting, before its
        // processor runs.
        MakeReady(sender);
        // A processor may take the caller's rights only when the bus told
        // who it is before the call was served.
        CQXMDbusCaller caller = sender.m_Caller;
        // The pointer refers to the local copy, so it stays valid even if the sender's entry goes
        // while the processor runs.
        Serve(call, where, false, caller.IsKnown() ? &caller : nullptr);
        dbus_message_unref(call);
        return true;
    }
    return false;
}

bool CQXMDbusServer::Admit(Sender& sender, DBusMessage* call)
{
    // Tested before the call and not against the reply to come: a sender one byte under the limit
    // is still served, and that reply may take it over.
    if (sender.m_UnreadBytes >= kMaxUnreadReplyBytes) {
        AskUnread(sender);
        return false;
    }
    // The bus is asked only if the processor that will take the call needs the caller. Once known,
    // the identity is kept as long as the sender's entry.
    if (!sender.m_Caller.IsKnown() && NeedsCaller(call) &&
        !sender.m_Caller.ResolveKnown(m_Connection, sender.m_Name.c_str())) {
        LookUpCaller(sender);
        return false;
    }
    return true;
}

bool CQXMDbusServer::NeedsCaller(DBusMessage* message)
{
    // The first match decides, in the order DispatchMessage uses. A call that matches nothing
    // needs no caller and goes on to its unknown-method error without a lookup.
    for (CQXMDbusActionProcessor* processor : m_Processors)
        if (processor && processor->Matches(message))
            return processor->NeedsCaller(message);
    return false;
}

// Takes over the question's reference whether or not it is sent, and accepts null as a failure to
// build it. On success the caller must set m_Wait; on failure no notification will come, so it
// must find another way on.
bool CQXMDbusServer::Send(Sender& sender, DBusMessage* question, int timeoutMs, DBusPendingCallNotifyFunction answered)
{
    DBusPendingCall* pending = nullptr;
    bool sent = question && m_Connection &&
                dbus_connection_send_with_reply(m_Connection, question, &pending, timeoutMs) && pending != nullptr;
    if (question)
        dbus_message_unref(question);
    if (!sent)
        return false;
    if (!dbus_pending_call_set_notify(pending, answered, &sender, nullptr)) {
        dbus_pending_call_cancel(pending);
        dbus_pending_call_unref(pending);
        return false;
    }
    sender.m_Pending = pending;
    return true;
}

void CQXMDbusServer::AskUnread(Sender& sender)
{
    if (m_BusTellsUnread < 0) {
        // A bus that keeps this to itself leaves only what the daemon sees:
        // the replies have at least left it before more are made.
        if (m_Connection && dbus_connection_get_outgoing_size(m_Connection) == 0) {
            // Nothing is left in the daemon's own outgoing queue, so the account starts again from
            // 0 and the sender goes back in line.
            sender.m_UnreadBytes = 0;
            MakeReady(sender);
            return;
        }
        sender.m_Wait = Sender::Wait::kUnreadRecheck;
        sender.m_RecheckSource = g_timeout_add(sender.m_RecheckMs, &CQXMDbusServer::RecheckCallback, &sender);
        // The pause grows from kFirstUnreadRecheckMs by doubling: after three rechecks it is eight
        // times as long, unless the cap is reached earlier.
        sender.m_RecheckMs = std::min(sender.m_RecheckMs * 2, kLastUnreadRecheckMs);
        return;
    }
    // Asked after the replies: the bus has taken them all when it answers.
    DBusMessage* question =
        dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, kStatsInterface, "GetConnectionStats");
    const char* name = sender.m_Name.c_str();
    if (question && !dbus_message_append_args(question, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID)) {
        dbus_message_unref(question);
        question = nullptr;
    }
    // Send has already released the question. The sender is retried after the longest pause, so
    // its calls are not stranded.
    if (!Send(sender, question, CQXMDbusCaller::kBusQueryTimeoutMs, &CQXMDbusServer::UnreadAnswered)) {
        sender.m_Wait = Sender::Wait::kUnreadRecheck;
        sender.m_RecheckSource = g_timeout_add(kLastUnreadRecheckMs, &CQXMDbusServer::RecheckCallback, &sender);
        return;
    }
    sender.m_Wait = Sender::Wait::kUnreadAnswer;
}

void CQXMDbusServer::UnreadAnswered(DBusPendingCall* pending, void* data)
{
    Sender& sender = *static_cast<Sender*>(data);
    DBusMessage* answer = dbus_pending_call_steal_reply(pending);
    dbus_pending_call_unref(sender.m_Pending);
    // Both fields are cleared before the answer is taken, because TakeUnreadAnswer may start a new
    // wait or erase the sender. After it returns normally, only the answer is touched.
    sender.m_Pending = nullptr;
    sender.m_Wait = Sender::Wait::kNothing;
    // Nothing may leave here into the D-Bus library.
    try {
        sender.m_Server->TakeUnreadAnswer(sender, answer);
    } catch (...) {
        sender.m_Server->Log(":: dbus::UnreadAnswered the bus's answer could not be taken");
    }
    if (answer)
        dbus_message_unref(answer);
}

void CQXMDbusServer::TakeUnreadAnswer(Sender& sender, DBusMessage* answer)
{
    uint64_t waiting = 0;
    if (answer && ReadOutgoingBytesAnswer(answer, waiting)) {
        m_BusTellsUnread = 1;
        // A sender is held at the full limit but let go only at half of it or less, so it has room
        // for more replies before the bus must be asked again.
        if (waiting <= kMaxUnreadReplyBytes / 2) {
            // The bus's figure replaces the running estimate, and SendReply adds later replies to
            // it.
            sender.m_UnreadBytes = waiting;
            sender.m_RecheckMs = kFirstUnreadRecheckMs;
            MakeReady(sender);
            return;
        }
    } else if (answer && IsError(answer, DBUS_ERROR_NAME_HAS_NO_OWNER)) {
        // Gone: nobody reads what its calls would answer.
        std::string name = sender.m_Name;
        Log("DBUS " + name + " left with " + std::to_string(sender.m_Calls.size()) + " calls unserved");
        // Erasing destroys the Sender, whose destructor releases the unserved calls. The name is a
        // copy because the original goes with it.
        m_Senders.erase(name);
        return;
    } else if (answer && dbus_message_get_type(answer) == DBUS_MESSAGE_TYPE_ERROR &&
               !IsError(answer, DBUS_ERROR_NO_REPLY) && m_BusTellsUnread == 0) {
        // Taken as settled for this connection only on a real error answer, before any figure was
        // ever given. A time-out arrives as a no-reply error and does not count.
        m_BusTellsUnread = -1;
        Log("DBUS the bus does not tell what waits for a caller: replies are paced by the daemon's own queue");
        AskUnread(sender);
        return;
    }
    // Reached when too much is still unread, when no usable answer came, or on an error after the
    // bus had already given figures.
    sender.m_Wait = Sender::Wait::kUnreadRecheck;
    sender.m_RecheckSource = g_timeout_add(sender.m_RecheckMs, &CQXMDbusServer::RecheckCallback, &sender);
    sender.m_RecheckMs = std::min(sender.m_RecheckMs * 2, kLastUnreadRecheckMs);
}

int CQXMDbusServer::RecheckCallback(void* data)
{
    Sender& sender = *static_cast<Sender*>(data);
    // The source ends on return, so its id is cleared first; AskUnread may store a new one.
    sender.m_RecheckSource = 0;
    sender.m_Wait = Sender::Wait::kNothing;
    try {
        sender.m_Server->AskUnread(sender);
    } catch (...) {
        sender.m_Server->Log(":: dbus::RecheckCallback the bus could not be asked");
    }
    return G_SOURCE_REMOVE;
}

void CQXMDbusServer::LookUpCaller(Sender& sender)
{
    // m_Lookups counts the open questions of all senders together. Beyond the limit a sender waits
    // by name, in order of arrival, until LookupSlotFreed reaches it.
    if (m_Lookups >= kMaxCallerLookups) {
        sender.m_Wait = Sender::Wait::kLookupSlot;
        m_LookupWaiters.push_back(sender.m_Name);
        return;
    }
    AskCaller(sender, CQXMDbusCaller::kCredentialsQuestion);
}

void CQXMDbusServer::AskCaller(Sender& sender, const char* question)
{
    // A question that cannot be sent brings no answer to wake the sender, so its call is refused
    // now instead of waiting for nothing.
    if (!Send(sender, CQXMDbusCaller::NewBusQuestion(question, sender.m_Name.c_str()), s_CallerLookupTimeoutMs,
              &CQXMDbusServer::CallerAnswered)) {
        RefuseFirstCall(sender, DBUS_ERROR_ACCESS_DENIED, "the caller is not known on the bus: it cannot be asked");
        return;
    }
    ++m_Lookups;
    sender.m_Question = question;
    sender.m_Wait = Sender::Wait::kCallerAnswer;
}

void CQXMDbusServer::CallerAnswered(DBusPendingCall* pending, void* data)
{
    Sender& sender = *static_cast<Sender*>(data);
    CQXMDbusServer* server = sender.m_Server;
    DBusMessage* answer = dbus_pending_call_steal_reply(pending);
    dbus_pending_call_unref(sender.m_Pending);
    sender.m_Pending = nullptr;
    sender.m_Wait = Sender::Wait::kNothing;
    // Lowered before the answer is taken, as TakeCallerAnswer may ask a second question, which
    // counts again.
    --server->m_Lookups;
    // Nothing may leave here into the D-Bus library.
    try {
        server->TakeCallerAnswer(sender, answer);
    } catch (...) {
        server->Log(":: dbus::CallerAnswered the bus's answer could not be taken");
    }
    if (answer)
        dbus_message_unref(answer);
    try {
        // Run last, so a sender that asks its second question keeps its slot: at the limit the
        // count drops by one, rises again, and no waiter is let in between.
        server->LookupSlotFreed();
    } catch (...) {
    }
}

void CQXMDbusServer::TakeCallerAnswer(Sender& sender, DBusMessage* answer)
{
    std::string reason;
    if (answer && sender.m_Caller.ResolveFromAnswer(m_Connection, sender.m_Name.c_str(), answer, reason)) {
        // The call is still at the front of its queue; at its next turn Admit finds the caller
        // known.
        MakeReady(sender);
        return;
    }
    // A bus daemon older than the credentials call still tells the user;
    // one that does not answer at all is not asked twice.
    bool answered = answer && !IsError(answer, DBUS_ERROR_NO_REPLY);
    // The fallback runs at most once for a lookup, because m_Question then points at the other
    // constant and this test fails.
    if (answered && sender.m_Question == CQXMDbusCaller::kCredentialsQuestion) {
        AskCaller(sender, CQXMDbusCaller::kUnixUserQuestion);
        return;
    }
    if (answer == nullptr || !answered)
        reason = "the bus did not tell who the caller is in time";
    RefuseFirstCall(sender, DBUS_ERROR_ACCESS_DENIED, "caller refused: " + reason);
}

void CQXMDbusServer::LookupSlotFreed()
{
    // A loop, because names no longer waiting are skipped and a question that could not be sent
    // takes no slot.
    while (m_Lookups < kMaxCallerLookups && !m_LookupWaiters.empty()) {
        auto found = m_Senders.find(m_LookupWaiters.front());
        m_LookupWaiters.pop_front();
        if (found == m_Senders.end() || found->second->m_Wait != Sender::Wait::kLookupSlot)
            continue;
        found->second->m_Wait = Sender::Wait::kNothing;
        AskCaller(*found->second, CQXMDbusCaller::kCredentialsQuestion);
    }
}

// Refuses only the first call. With three waiting, one gets the error and the other two go back in
// line, where the next needs a fresh lookup.
void CQXMDbusServer::RefuseFirstCall(Sender& sender, const char* name, const std::string& text)
{
    sender.m_Wait = Sender::Wait::kNothing;
    if (!sender.m_Calls.empty()) {
        DBusMessage* call = sender.m_Calls.front();
        sender.m_Calls.pop_front();
        Log("DBUS call of " + sender.m_Name + " refused: " + text);
        if (!dbus_message_get_no_reply(call))
            AnswerError(call, name, text);
        dbus_message_unref(call);
    }
    MakeReady(sender);
}

bool CQXMDbusServer::Serve(DBusMessage* message, const char* where, bool fromFilter, const CQXMDbusCaller* caller)
{
    Dispatch dispatch;
    dispatch.m_Message = message;
    dispatch.m_Caller = caller;
    // A processor may cause another message to be served inside this one. m_Dispatch points into
    // the stack, so the outer record must be put back; both handlers below fall through to that
    // line.
    Dispatch* outer = m_Dispatch;
    m_Dispatch = &dispatch;
    try {
        // libdbus makes this signal itself when the connection closes. The reconnect is only
        // scheduled, since the connection is in its own dispatch now, and the processors still get
        // to see the signal.
        if (dbus_message_is_signal(message, DBUS_INTERFACE_LOCAL, "Disconnected")) {
            Log("DBUS connection to the bus lost: " + m_ServiceName + " is not served until it is back");
            ScheduleReconnect();
        }
        DispatchMessage(message);
    } catch (const std::exception& e) {
        dispatch.m_FailureName = DBUS_ERROR_FAILED;
        dispatch.m_Failure = std::string(where) + " exception:" + e.what();
        Log(dispatch.m_Failure);
    } catch (...) {
        dispatch.m_FailureName = DBUS_ERROR_FAILED;
        dispatch.m_Failure = std::string(where) + " ...";
        Log(dispatch.m_Failure);
    }
    m_Dispatch = outer;

    bool failed = dispatch.m_FailureName != nullptr;
    bool answersCalls = false;
    // Nothing may leave here into the D-Bus library, not even a failed
    // allocation while answering.
    try {
        answersCalls = dispatch.m_Taker && dispatch.m_Taker->AnswersCalls();
        // An error is owed only for a method call that expects a reply and was neither answered
        // nor put off.
        bool owed = dbus_message_get_type(message) == DBUS_MESSAGE_TYPE_METHOD_CALL &&
                    !dbus_message_get_no_reply(message) && !dispatch.m_Answered && !dispatch.m_AnsweredLater;
        if (owed) {
            // A recorded failure comes first, then a taker that stayed silent, and last a method
            // nobody took.
            if (failed) {
                AnswerError(message, dispatch.m_FailureName, dispatch.m_Failure);
            } else if (answersCalls) {
                AnswerError(message, DBUS_ERROR_FAILED,
                            "DBUS Function [ " + dispatch.m_Taker->GetMember() + " ] sent no answer");
            } else if (!fromFilter) {
                // In the filter the D-Bus library gives this answer itself.
                const char* member = dbus_message_get_member(message);
                const char* signature = dbus_message_get_signature(message);
                const char* interface = dbus_message_get_interface(message);
                AnswerError(message, DBUS_ERROR_UNKNOWN_METHOD,
                            std::string("Method \"") + (member ? member : "") + "\" with signature \"" +
                                (signature ? signature : "") + "\" on interface \"" +
                                (interface ? interface : "") + "\" doesn't exist\n");
            }
        }
    } catch (...) {
    }
    // HandleMessage passes this on to libdbus: false lets it go on with the message, as for a
    // signal that no processor failed on or answers calls for.
    return dispatch.m_Answered || dispatch.m_AnsweredLater || failed || answersCalls;
}

void CQXMDbusServer::AnswerError(DBusMessage* message, const char* name, const std::string& text)
{
    // D-Bus strings must be valid UTF-8, and exception texts need not be. SendReply is used so
    // that the error counts as the call's answer and toward the sender's unread bytes.
    DBusMessage* reply = dbus_message_new_error(message, name, QXMDbusValidUtf8(text).c_str());
    if (reply == nullptr)
        return;
    SendReply(reply);
    dbus_message_unref(reply);
}

CQXMDbusIntrospectMessageProcessor::CQXMDbusIntrospectMessageProcessor(CQXMDbusServer* server)
    : CQXMDbusActionProcessor(server, 1, DBUS_INTERFACE_INTROSPECTABLE)
{
    SetMember("Introspect");
}

int CQXMDbusIntrospectMessageProcessor::NeedsAuthorization(DBusMessage*)
{
    return 0;
}

int CQXMDbusIntrospectMessageProcessor::Process(DBusMessage* message, DBusError*)
{
    if (!Matches(message))
        return 0;
    Authorize(message);
    DBusMessage* reply = dbus_message_new_method_return(message);
    if (reply == nullptr)
        return 1;
    // A reply whose document could not be appended is dropped unsent; returning 1 still marks the
    // call as taken.
    if (QXMDbusAppendString(reply, Server()->GetIntrospectionDocument()))
        SendReply(reply);
    dbus_message_unref(reply);
    return 1;
}

std::string CQXMDbusIntrospectMessageProcessor::GetIntrospection()
{
    return MethodFragment("Introspect", {{"data", "s", "out"}});
}
