/*
 * Connects the daemon to the bus through libdbus: the constructor sets the service name, match
 * rules, described signals and processors, and the rest sends messages outward. Signals go through
 * Emit and are flushed at once, while calls to the mail application go through CallMailApp and
 * expect no reply. The connectivity daemon can be asked in two ways, blocking or by pending call.
 * The pending way is a small state machine kept in m_IcdProgress and m_IcdPending: BeginIcdConnect
 * asks for the state, IcdStateAnswered asks for a connect when there is no link, and
 * IcdConnectAnswered settles the outcome.
 */
#include "QXMDbus.h"

#include <glib.h>

#include "CQXMLogger.h"
#include "QXMDbusControlMethods.h"
#include "QXMDbusExecStatementMethod.h"
#include "QXMDbusMailMethods.h"
#include "QXMDbusODSMethods.h"
#include "QXMDbusPlatformSignals.h"
#include "QXMDbusSettingsMethods.h"
#include "QXMDbusUtf8.h"
#include "QXMWorkTimer.h"

// Shared by all instances and read at each request, blocking or pending, so a changed value holds
// from the next request on. 180000 ms is three minutes for a connect, 30000 ms half a minute for
// the state.
int CQXMDbus::m_IcdConnectTimeoutMs = CQXMDbus::kIcdConnectTimeoutMs;
int CQXMDbus::m_IcdGetStateTimeoutMs = CQXMDbus::kIcdGetStateTimeoutMs;

CQXMDbus::CQXMDbus(CQXMWorkTimer* framework, CQXMRemoteMethods* remoteMethods, CFhRemoteMethods* mailMethods,
                   CODSRemoteReceiver* odsReceiver)
    : m_RemoteMethods(remoteMethods), m_MailMethods(mailMethods), m_ODSReceiver(odsReceiver), m_Framework(framework)
{
    SetServiceName(kServiceName);
    AddMatchRule("interface='com.velmar.email.CV'");
    AddMatchRule("type='signal',interface='com.velmar.icd',path='/com/velmar/icd'");
    AddMatchRule("type='signal',interface='com.velmar.phone.SSC',path='/com/velmar/phone/SSC'");
    AddMatchRule("type='signal',interface='Phone.Net',path='/com/velmar/phone/net'");
    AddMatchRule("type='signal',interface='Phone.Net',path='/com/velmar/phone/net'");
    // Broadcast signals reach only connections that asked for them: without
    // these the call-server and time processors would never hear anything.
    AddMatchRule("type='signal',interface='com.velmar.csd.Call'");
    AddMatchRule("type='signal',interface='com.velmar.time'");

    DescribeEmittedSignal(kInterface, CQXMDbusActionProcessor::SignalFragment("Started", {}));
    DescribeEmittedSignal(kInterface, CQXMDbusActionProcessor::SignalFragment("AuthFailed", {}));
    // EmitNotifyUI appends these two strings in this order; the description and the sending code
    // must be changed together.
    DescribeEmittedSignal(kInterface,
                          CQXMDbusActionProcessor::SignalFragment("NotifyUI", {{"text", "s", nullptr},
                                                                               {"value", "s", nullptr}}));

    // The processors, in the order they are offered a message (after the
    // introspection processor the base registered).
    AddProcessor(new CQXMDbusExecStatementMethodProcessor(this));
    AddProcessor(new CQXMDbusDumpMsgMethodProcessor(this));
    AddProcessor(new CQXMDbusGetMailboxFolderInfoMethodProcessor(this));
    AddProcessor(new CQXMDbusUpdateReadMarkMethodProcessor(this));
    AddProcessor(new CQXMDbusGetSignatureMethodProcessor(this));
    AddProcessor(new CQXMDbusODSStart(this));
    AddProcessor(new CQXMDbusODSSubmit(this));
    AddProcessor(new CQXMDbusODSDone(this));
    AddProcessor(new CQXMDbusODSQuery(this));
    AddProcessor(new CQXMDbusODSAbort(this));
    AddProcessor(new CQXMDbusAuthMessageProcessor(this, remoteMethods));
    AddProcessor(new CQXMDbusICD_STATUS_CHANGEDSignalProcessor(this));
    AddProcessor(new CQXMDbusSSC_MODEM_STATE_CHANGED_INDSignalProcessor(this));
    AddProcessor(new CQXMDbusNET_CELL_INFO_CHANGESignalProcessor(this));
    AddProcessor(new CQXMDbusNET_REGISTRATION_STATUS_CHANGESignalProcessor(this));
    AddProcessor(new CQXMDbusCALL_SERVER_STATUSSignalProcessor(this));
    AddProcessor(new CQXMDbusPollOutboxMethodProcessor(this));
    AddProcessor(new CQXMDbusSyncFolderMethodProcessor(this));
    AddProcessor(new CQXMDbusSyncAllFoldersMethodProcessor(this));
    AddProcessor(new CQXMDbusSendMailMethodProcessor(this, remoteMethods, mailMethods));
    AddProcessor(new CQXMDbusDownloadBodyMethodProcessor(this));
    AddProcessor(new CQXMDbusDownloadAttachmentMethodProcessor(this));
    AddProcessor(new CQXMDbusDownloadAttachmentsMethodProcessor(this));
    AddProcessor(new CQXMDbusDeleteMsgMethodProcessor(this));
    AddProcessor(new CQXMDbusNotifyChangeSettingsMethodProcessor(this));
    AddProcessor(new CQXMDbusGetEmailAccountsMethodProcessor(this));
    // Each setting method is registered twice, first with serverScope true and then with false,
    // which makes eight processors.
    for (bool serverScope : {true, false}) {
        AddProcessor(new CQXMDbusGetSettingLongMethodProcessor(this, serverScope));
        AddProcessor(new CQXMDbusSetSettingLongMethodProcessor(this, serverScope));
        AddProcessor(new CQXMDbusGetSettingStringMethodProcessor(this, serverScope));
        AddProcessor(new CQXMDbusSetSettingStringMethodProcessor(this, serverScope));
    }
    AddProcessor(new CQXMDbusStatusMessageProcessor(this));
    AddProcessor(new CQXMDbusHibernateMessageProcessor(this, remoteMethods));
    AddProcessor(new CQXMDbusReconfigureMsgMethodProcessor(this));
    AddProcessor(new CQXMDbusTimeChangedSignalProcessor(this, remoteMethods));
    AddProcessor(new CQXMDbusStopMethodProcessor(this, remoteMethods));
}

// The pending request goes first, because its callback holds this object as a bare pointer and
// must not run once the object is gone. The flush then blocks until the outgoing queue is empty.
CQXMDbus::~CQXMDbus()
{
    AbandonIcdConnect();
    if (GetConnection())
        dbus_connection_flush(GetConnection());
}

void CQXMDbus::OnHandled(CQXMDbusActionProcessor*)
{
    if (m_Framework)
        m_Framework->AddPendingWorkTimer(0);
}

void CQXMDbus::Log(const std::string& text)
{
    CQXMLogger::LogStrings(CQXMLogger::kUtilities, text.c_str(), nullptr);
}

// The caller keeps its own reference to the signal and releases it afterwards; libdbus holds
// another while the message is queued.
void CQXMDbus::Emit(DBusMessage* signal, const char* member)
{
    DBusConnection* connection = GetConnection();
    if (connection == nullptr || !dbus_connection_send(connection, signal, nullptr))
        Log(std::string("DBUS ") + member + " dbus_connection_send error: Out of Memory");
    else
        dbus_connection_flush(connection);
}

void CQXMDbus::EmitStarted()
{
    DBusMessage* signal = dbus_message_new_signal(kObjectPath, kInterface, "Started");
    if (signal == nullptr)
        return;
    Emit(signal, "Started");
    dbus_message_unref(signal);
}

void CQXMDbus::EmitAuthFailed()
{
    DBusMessage* signal = dbus_message_new_signal(kObjectPath, kInterface, "AuthFailed");
    if (signal == nullptr)
        return;
    Emit(signal, "AuthFailed");
    dbus_message_unref(signal);
}

void CQXMDbus::EmitNotifyUI(const char* text, const char* value)
{
    DBusMessage* signal = dbus_message_new_signal(kObjectPath, kInterface, "NotifyUI");
    if (signal == nullptr) {
        Log("DBUS NotifyUI Null Message: ");
        return;
    }
    // Both strings must be in place before anything is sent: if either append fails, the
    // half-built signal is dropped, so a listener does not get one with an argument missing.
    if (QXMDbusAppendString(signal, text) && QXMDbusAppendString(signal, value))
        Emit(signal, "NotifyUI");
    else
        Log("DBUS NotifyUI dbus_connection_send error: Out of Memory");
    dbus_message_unref(signal);
}

// Builds the call argument by argument and sends it only when it is whole. Flags 3 with the pair
// folder=Inbox give UINT32 3, then the strings folder and Inbox; null flags give a call without
// arguments, even if pairs are passed. Pairs come out in key order, since std::map sorts them.
void CQXMDbus::CallMailApp(const char* member, uint32_t* flags, const std::map<std::string, std::string>* pairs)
{
    DBusConnection* connection = GetConnection();
    if (connection == nullptr)
        return;
    DBusMessage* call = dbus_message_new_method_call(kMailAppName, kMailAppPath, kMailAppName, member);
    if (call == nullptr)
        return;
    dbus_message_set_no_reply(call, TRUE);
    bool built = flags == nullptr || dbus_message_append_args(call, DBUS_TYPE_UINT32, flags, DBUS_TYPE_INVALID);
    if (built && flags != nullptr && pairs != nullptr) {
        for (const auto& pair : *pairs) {
            if (!QXMDbusAppendString(call, pair.first) || !QXMDbusAppendString(call, pair.second)) {
                // A failed append may leave a key without its value, so the whole call is given up
                // rather than sent short.
                built = false;
                break;
            }
        }
    }
    if (built)
        dbus_connection_send(connection, call, nullptr);
    dbus_message_unref(call);
}

void CQXMDbus::SendEndSyncNotification(uint32_t syncFlags, const std::map<std::string, std::string>& result)
{
    CallMailApp("EndSyncNotification", &syncFlags, &result);
}

void CQXMDbus::SendFlushSendQueue()
{
    CallMailApp("FlushSendQueue", nullptr);
}

void CQXMDbus::SendHibernating()
{
    CallMailApp("Hibernating", nullptr);
}

// Borrows the call, whose reference stays with the caller, and hands over the reply for the caller
// to release. An error answer or a time-out comes back from libdbus as null with the error set, so
// a reply that is not null is a real method return.
DBusMessage* CQXMDbus::CallIcd(DBusMessage* call, int timeoutMs, const char* what)
{
    DBusConnection* connection = GetConnection();
    if (connection == nullptr || call == nullptr)
        return nullptr;
    DBusError error;
    dbus_error_init(&error);
    DBusMessage* reply = dbus_connection_send_with_reply_and_block(connection, call, timeoutMs, &error);
    if (dbus_error_is_set(&error))
        g_message("ICD %s ERROR %s", what, error.message ? error.message : "");
    dbus_error_free(&error);
    return reply;
}

namespace {

// Gives null when memory runs out at either step, which CallIcd and AskIcd both take as a request
// that cannot be made.
DBusMessage* NewIcdConnectCall()
{
    DBusMessage* call = dbus_message_new_method_call(CQXMDbus::kIcdName, CQXMDbus::kIcdPath, CQXMDbus::kIcdName,
                                                     "connect");
    const char* anyAccessPoint = "[ANY]";
    dbus_uint32_t flags = 0;
    if (call && !dbus_message_append_args(call, DBUS_TYPE_STRING, &anyAccessPoint, DBUS_TYPE_UINT32, &flags,
                                          DBUS_TYPE_INVALID)) {
        dbus_message_unref(call);
        call = nullptr;
    }
    return call;
}

// Whether the connect's answer names an access point; logged either way.
bool ReadIcdConnectAnswer(DBusMessage* reply)
{
    bool connected = false;
    DBusMessageIter args;
    bool hasArgs = reply && dbus_message_iter_init(reply, &args);
    // A first argument of another type is no answer: never read it as text.
    if (reply == nullptr || (hasArgs && dbus_message_iter_get_arg_type(&args) != DBUS_TYPE_STRING)) {
        g_message("ICD connect: no reply");
    } else {
        // A reply without any argument leaves this pointer null: it counts as not connected, but
        // is logged as NOPE rather than as no reply.
        const char* accessPoint = nullptr;
        if (hasArgs)
            dbus_message_iter_get_basic(&args, &accessPoint);
        g_message("ICD connect: iap is %s", accessPoint ? accessPoint : "NOPE");
        connected = accessPoint != nullptr;
    }
    return connected;
}

// Whether the state's answer counts a link; logged either way.
bool ReadIcdStateAnswer(DBusMessage* reply)
{
    bool connected = false;
    DBusMessageIter args;
    if (reply == nullptr || !dbus_message_iter_init(reply, &args) ||
        dbus_message_iter_get_arg_type(&args) != DBUS_TYPE_UINT32) {
        g_message("ICD get_state: no reply");
    } else {
        dbus_uint32_t count = 0;
        dbus_message_iter_get_basic(&args, &count);
        g_message("ICD get_state: count is %d", static_cast<int>(count));
        // The count is read as signed, so 1 means a link, 0 does not, and 4294967295 becomes -1
        // and does not either.
        connected = static_cast<int32_t>(count) > 0;
    }
    return connected;
}

DBusMessage* NewIcdStateCall()
{
    return dbus_message_new_method_call(CQXMDbus::kIcdName, CQXMDbus::kIcdPath, CQXMDbus::kIcdName, "get_state");
}

}  // namespace

// Holds the calling thread until the answer or the time-out. The reader is run on a null reply
// too, so connected is written on every path, even when the call could not be built.
void CQXMDbus::IcdConnect(bool& connected)
{
    DBusMessage* call = NewIcdConnectCall();
    DBusMessage* reply = CallIcd(call, m_IcdConnectTimeoutMs, "connect");
    if (call)
        dbus_message_unref(call);
    connected = ReadIcdConnectAnswer(reply);
    if (reply)
        dbus_message_unref(reply);
}

void CQXMDbus::IcdGetState(bool& connected)
{
    DBusMessage* call = NewIcdStateCall();
    DBusMessage* reply = CallIcd(call, m_IcdGetStateTimeoutMs, "get_state");
    if (call)
        dbus_message_unref(call);
    connected = ReadIcdStateAnswer(reply);
    if (reply)
        dbus_message_unref(reply);
}

// A finished ask, connected or not, can be started afresh; only one under way is left alone. If
// the request cannot be sent, no callback will come, so the progress is settled here and the
// caller can read it at once.
void CQXMDbus::BeginIcdConnect()
{
    if (m_IcdProgress == kIcdAsking)
        return;
    m_IcdConnectAsked = false;
    m_IcdProgress = kIcdAsking;
    if (!AskIcd(NewIcdStateCall(), m_IcdGetStateTimeoutMs, &CQXMDbus::IcdStateAnswered)) {
        g_message("ICD get_state: no reply");
        m_IcdProgress = kIcdNotConnected;
    }
}

// May be called with nothing pending, and then merely sets the progress to idle. Clearing
// m_IcdPending after the release keeps a second call, such as the destructor's, from releasing the
// same reference twice.
void CQXMDbus::AbandonIcdConnect()
{
    if (m_IcdPending) {
        // Cancelled, the call's answer reaches no one.
        dbus_pending_call_set_notify(m_IcdPending, nullptr, nullptr, nullptr);
        dbus_pending_call_cancel(m_IcdPending);
        dbus_pending_call_unref(m_IcdPending);
        m_IcdPending = nullptr;
    }
    m_IcdProgress = kIcdIdle;
}

// On success m_IcdPending owns the pending call until TakeIcdAnswer or AbandonIcdConnect releases
// it, and notify gets this object as its data. The old value of m_IcdPending is overwritten
// without a look, so an earlier request must have been released before.
bool CQXMDbus::AskIcd(DBusMessage* call, int timeoutMs, DBusPendingCallNotifyFunction notify)
{
    DBusConnection* connection = GetConnection();
    DBusPendingCall* pending = nullptr;
    // dbus_connection_send_with_reply can report success and still leave pending null when the
    // connection is closed, so both are tested.
    bool sent = connection != nullptr && call != nullptr &&
                dbus_connection_send_with_reply(connection, call, &pending, timeoutMs) && pending != nullptr;
    if (call)
        dbus_message_unref(call);
    if (!sent)
        return false;
    // Nothing is dispatched in between: the answer cannot have been heard
    // before its listener is set.
    if (!dbus_pending_call_set_notify(pending, notify, this, nullptr)) {
        // Without a listener the answer would go unheard, so the request is dropped and reported
        // as not sent.
        dbus_pending_call_cancel(pending);
        dbus_pending_call_unref(pending);
        return false;
    }
    m_IcdPending = pending;
    dbus_connection_flush(connection);
    return true;
}

// Clears m_IcdPending before the callback goes on, so that IcdStateAnswered can store its
// follow-up request there. The reply's reference passes to the caller. A time-out arrives as an
// error message made by libdbus, so it is logged and turned into null like an error from the other
// side.
DBusMessage* CQXMDbus::TakeIcdAnswer(DBusPendingCall* pending, const char* what)
{
    DBusMessage* reply = dbus_pending_call_steal_reply(pending);
    if (pending == m_IcdPending) {
        dbus_pending_call_unref(m_IcdPending);
        m_IcdPending = nullptr;
    }
    if (reply && dbus_message_get_type(reply) == DBUS_MESSAGE_TYPE_ERROR) {
        DBusError error;
        dbus_error_init(&error);
        dbus_set_error_from_message(&error, reply);
        g_message("ICD %s ERROR %s", what, error.message ? error.message : "");
        dbus_error_free(&error);
        dbus_message_unref(reply);
        reply = nullptr;
    }
    return reply;
}

// First answer of the pending path. A link ends it as connected; anything else, an error included,
// leads to a connect request with the progress still at asking, so a BeginIcdConnect in between
// does nothing.
void CQXMDbus::IcdStateAnswered(DBusPendingCall* pending, void* data)
{
    CQXMDbus* self = static_cast<CQXMDbus*>(data);
    DBusMessage* reply = self->TakeIcdAnswer(pending, "get_state");
    const bool connected = ReadIcdStateAnswer(reply);
    if (reply)
        dbus_message_unref(reply);
    if (connected) {
        self->m_IcdProgress = kIcdConnected;
    } else {
        self->m_IcdConnectAsked = true;
        if (!self->AskIcd(NewIcdConnectCall(), m_IcdConnectTimeoutMs, &CQXMDbus::IcdConnectAnswered)) {
            g_message("ICD connect: no reply");
            self->m_IcdProgress = kIcdNotConnected;
        }
    }
    if (self->m_Framework)
        self->m_Framework->AddPendingWorkTimer(0);
}

// Last answer of the pending path: it leaves the progress at connected or not connected, so a
// later BeginIcdConnect is free to ask again. A null reply from TakeIcdAnswer reads as not
// connected.
void CQXMDbus::IcdConnectAnswered(DBusPendingCall* pending, void* data)
{
    CQXMDbus* self = static_cast<CQXMDbus*>(data);
    DBusMessage* reply = self->TakeIcdAnswer(pending, "connect");
    self->m_IcdProgress = ReadIcdConnectAnswer(reply) ? kIcdConnected : kIcdNotConnected;
    if (reply)
        dbus_message_unref(reply);
    if (self->m_Framework)
        self->m_Framework->AddPendingWorkTimer(0);
}
