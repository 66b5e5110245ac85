#include "QXMDbusServer.h"

#include <dbus/dbus-glib-lowlevel.h>
#include <glib.h>

#include <algorithm>
#include <exception>

#include "Assert.h"
#include "QXMDbusUtf8.h"

CQXMDbusServer::CQXMDbusServer()
{
    dbus_error_init(&m_Error);
    AddProcessor(new CQXMDbusIntrospectMessageProcessor(this));
}

CQXMDbusServer::~CQXMDbusServer()
{
    if (m_ReconnectSource != 0)
        g_source_remove(m_ReconnectSource);
    DropConnection();
    DeleteProcessors();
    dbus_error_free(&m_Error);
}

void CQXMDbusServer::DropConnection()
{
    if (m_Connection == nullptr)
        return;
    if (m_FilterInstalled)
        dbus_connection_remove_filter(m_Connection, &CQXMDbusServer::HandleMessage, this);
    m_FilterInstalled = false;
    dbus_connection_close(m_Connection);
    dbus_connection_unref(m_Connection);
    m_Connection = nullptr;
}

void CQXMDbusServer::ScheduleReconnect()
{
    if (m_ReconnectSource != 0)
        return;
    Log("DBUS reconnecting to the bus in " + std::to_string(m_ReconnectSeconds) + " s");
    m_ReconnectSource = g_timeout_add_seconds(m_ReconnectSeconds, &CQXMDbusServer::ReconnectCallback, this);
}

int CQXMDbusServer::ReconnectCallback(void* data)
{
    CQXMDbusServer* server = static_cast<CQXMDbusServer*>(data);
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
    if (InitDbus() == 0) {
        m_ReconnectSeconds = kFirstReconnectSeconds;
        Log("DBUS connection to the bus restored: serving " + m_ServiceName + " again");
        return;
    }
    // A half-made connection (the name not owned) is dropped, to be tried
    // again whole.
    DropConnection();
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

int CQXMDbusServer::InitDbus()
{
    if (m_Connection)
        return 0;
    CPlatformClock::GetTimeOfDay(m_LastActivity);
    dbus_error_free(&m_Error);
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
    // A bus restart must not end the daemon from inside the D-Bus library.
    dbus_connection_set_exit_on_disconnect(m_Connection, FALSE);
    dbus_connection_setup_with_g_main(m_Connection, nullptr);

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

    for (const std::string& rule : m_MatchRules) {
        dbus_error_free(&m_Error);
        dbus_bus_add_match(m_Connection, rule.c_str(), &m_Error);
    }
    dbus_error_free(&m_Error);
    Log("CQXMDbusServer::InitDbus dbus_bus_add_match matches=: " + std::to_string(m_MatchRules.size()));

    if (dbus_connection_add_filter(m_Connection, &CQXMDbusServer::HandleMessage, this, nullptr))
        m_FilterInstalled = true;
    Log("CQXMDbusServer::InitDbus complete");
    return 0;
}

void CQXMDbusServer::CheckMessage()
{
    if (!m_PollingAllowed)
        return;
    CPlatformClock::GetTimeOfDay(m_LastActivity);
    dbus_error_free(&m_Error);
    if (m_Connection == nullptr)
        return;
    // A processor run from here that polls again must not dispatch the next
    // message in the middle of this one.
    m_PollingAllowed = false;
    dbus_connection_read_write(m_Connection, 0);
    while (DBusMessage* message = dbus_connection_pop_message(m_Connection)) {
        Serve(message, ":: dbus::CheckMessage", false);
        dbus_message_unref(message);
    }
    m_PollingAllowed = true;
}

bool CQXMDbusServer::IsIdle()
{
    PLATFORMTIME now;
    CPlatformClock::GetTimeOfDay(now);
    int64_t elapsedMs = (static_cast<int64_t>(now.m_Seconds) - static_cast<int64_t>(m_LastActivity.m_Seconds)) * 1000;
    return elapsedMs > 100 || elapsedMs < -100;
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
    m_MatchRules.push_back(rule);
    return 1;
}

int CQXMDbusServer::AddProcessor(CQXMDbusActionProcessor* processor)
{
    if (processor == nullptr)
        return 0;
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
    if (m_Connection == nullptr || reply == nullptr || !dbus_connection_send(m_Connection, reply, nullptr))
        return false;
    if (m_Dispatch && dbus_message_get_reply_serial(reply) == dbus_message_get_serial(m_Dispatch->m_Message)) {
        const char* to = dbus_message_get_destination(reply);
        const char* from = dbus_message_get_sender(m_Dispatch->m_Message);
        if (to == nullptr || from == nullptr || std::string(to) == from)
            m_Dispatch->m_Answered = true;
    }
    return true;
}

DBusHandlerResult CQXMDbusServer::HandleMessage(DBusConnection*, DBusMessage* message, void* userData)
{
    CORVANE_ASSERT(userData != nullptr, "QXMDbusServer", 263);
    CQXMDbusServer* server = static_cast<CQXMDbusServer*>(userData);
    if (message == nullptr)
        return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    bool pollingAllowed = server->m_PollingAllowed;
    server->m_PollingAllowed = false;
    dbus_message_ref(message);
    bool handled = server->Serve(message, ":: dbus::HandleMessage", true);
    dbus_message_unref(message);
    server->m_PollingAllowed = pollingAllowed;
    return handled ? DBUS_HANDLER_RESULT_HANDLED : DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
}

int CQXMDbusServer::DispatchMessage(DBusMessage* message)
{
    dbus_error_free(&m_Error);
    CPlatformClock::GetTimeOfDay(m_LastActivity);
    for (CQXMDbusActionProcessor* processor : m_Processors) {
        if (processor == nullptr)
            continue;
        int result = processor->Process(message, &m_Error);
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
            Log("DBUS Function Handled (success): " + processor->GetMember());
            return 1;
        }
    }
    return 0;
}

bool CQXMDbusServer::Serve(DBusMessage* message, const char* where, bool fromFilter)
{
    Dispatch dispatch;
    dispatch.m_Message = message;
    Dispatch* outer = m_Dispatch;
    m_Dispatch = &dispatch;
    try {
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
        bool owed = dbus_message_get_type(message) == DBUS_MESSAGE_TYPE_METHOD_CALL &&
                    !dbus_message_get_no_reply(message) && !dispatch.m_Answered;
        if (owed) {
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
    return dispatch.m_Answered || failed || answersCalls;
}

void CQXMDbusServer::AnswerError(DBusMessage* message, const char* name, const std::string& text)
{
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
    if (QXMDbusAppendString(reply, Server()->GetIntrospectionDocument()))
        SendReply(reply);
    dbus_message_unref(reply);
    return 1;
}

std::string CQXMDbusIntrospectMessageProcessor::GetIntrospection()
{
    return MethodFragment("Introspect", {{"data", "s", "out"}});
}
