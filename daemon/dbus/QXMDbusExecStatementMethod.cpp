/*
 * Answers SQL statements from D-Bus callers, either page by page or all at once. Process first
 * checks the message for a bus name that went away, then for one of the three members. Open turns
 * the statement into a cursor, Answer fills a reply from it, and Send sends and releases that
 * reply. A paged result with rows left waits in m_Results under the caller's bus name, guarded by
 * an idle timer and a match rule. Keep and Forget add and remove the entry and its rule together,
 * so changes to the map belong in those two.
 */
#include "QXMDbusExecStatementMethod.h"

#include <glib.h>

#include <exception>

#include "CQXMLogger.h"
#include "FhRemoteMethods.h"
#include "QXMDbus.h"

// Read whenever a timer is armed, so a new value applies from the next page on and not to a timer
// already running.
unsigned CQXMDbusExecStatementMethodProcessor::s_IdleMillis = CQXMDbusExecStatementMethodProcessor::kDefaultIdleMillis;

namespace {

const char kPaged[] = "ExecStatement";
const char kNextPage[] = "GiveMore";
const char kUnpaged[] = "ExecSql";

void LogUT(const std::string& member, const char* text, const char* more = nullptr)
{
    CQXMLogger::LogStrings(CQXMLogger::kUtilities, member.c_str(), text, more, nullptr);
}

}  // namespace

CQXMDbusExecStatementMethodProcessor::CQXMDbusExecStatementMethodProcessor(CQXMDbus* server)
    : CQXMDbusActionProcessorFW(server, 1, CQXMDbus::kInterface)
{
    // Only one of the three names is set here; Matches tests all three itself, and Process works
    // from the member in the message.
    SetMember(kPaged);
}

bool CQXMDbusExecStatementMethodProcessor::Matches(DBusMessage* message)
{
    if (message == nullptr)
        return false;
    for (const char* member : {kPaged, kNextPage, kUnpaged}) {
        if (dbus_message_is_method_call(message, CQXMDbus::kInterface, member)) {
            Log(std::string("DBUS Function Starting: ") + member);
            return true;
        }
    }
    return false;
}

std::string CQXMDbusExecStatementMethodProcessor::GetIntrospection()
{
    return MethodFragment(kPaged, {{"stmt", "s", "in"}, {"resultsarray", "as", "out"}, {"moretocome", "i", "out"}}) +
           MethodFragment(kNextPage, {{"resultsarray", "as", "out"}, {"moretocome", "i", "out"}}) +
           MethodFragment(kUnpaged, {{"stmt", "s", "in"}, {"resultsarray", "as", "out"}, {"moretocome", "i", "out"}});
}

std::string CQXMDbusExecStatementMethodProcessor::OwnerGoneRule(const std::string& caller)
{
    // The arg0 part limits the signals to this one name. Keep and Forget must build the same text,
    // because the bus removes a rule by comparing it with the one added.
    return "type='signal',sender='" DBUS_SERVICE_DBUS "',path='" DBUS_PATH_DBUS "',interface='" DBUS_INTERFACE_DBUS
           "',member='NameOwnerChanged',arg0='" +
           caller + "'";
}

void CQXMDbusExecStatementMethodProcessor::Keep(const std::string& caller, std::unique_ptr<CQXMDbusPagedResult> result)
{
    DBusConnection* connection = Server() ? Server()->GetConnection() : nullptr;
    // Without an error record the rule goes out without waiting for the bus.
    if (connection && !caller.empty())
        dbus_bus_add_match(connection, OwnerGoneRule(caller).c_str(), nullptr);
    // The callback holds its own copy of the caller's name, since the timer outlives this call.
    // Process has dropped any earlier result of the caller by now, so there is one match rule for
    // one entry.
    result->ArmIdleTimeout(s_IdleMillis, [this, caller] { Forget(caller); });
    m_Results[caller] = std::move(result);
}

void CQXMDbusExecStatementMethodProcessor::Forget(const std::string& caller)
{
    auto found = m_Results.find(caller);
    if (found == m_Results.end())
        return;
    DBusConnection* connection = Server() ? Server()->GetConnection() : nullptr;
    if (connection && !caller.empty())
        dbus_bus_remove_match(connection, OwnerGoneRule(caller).c_str(), nullptr);
    // Erasing comes last: on the idle path the caller's name may be the copy held by the timer's
    // callback, which can go together with the result.
    m_Results.erase(found);
}

void CQXMDbusExecStatementMethodProcessor::HearNameOwnerChanged(DBusMessage* message)
{
    // The sender must be the bus itself, so a peer's signal of the same name ends no result.
    if (message == nullptr || m_Results.empty() ||
        !dbus_message_is_signal(message, DBUS_INTERFACE_DBUS, "NameOwnerChanged") ||
        !dbus_message_has_sender(message, DBUS_SERVICE_DBUS))
        return;
    const char* name = nullptr;
    const char* oldOwner = nullptr;
    const char* newOwner = nullptr;
    DBusError error;
    dbus_error_init(&error);
    // An empty new owner means the name has left: (":1.42", ":1.42", "") forgets ":1.42", while a
    // name just taken (":1.42", "", ":1.42") is passed over.
    if (dbus_message_get_args(message, &error, DBUS_TYPE_STRING, &name, DBUS_TYPE_STRING, &oldOwner,
                              DBUS_TYPE_STRING, &newOwner, DBUS_TYPE_INVALID) &&
        *newOwner == '\0')
        Forget(name);
    dbus_error_free(&error);
}

std::unique_ptr<CFhStatementCursor> CQXMDbusExecStatementMethodProcessor::Open(DBusMessage* message, DBusError* error,
                                                                              const std::string& member)
{
    const char* statement = nullptr;
    if (!dbus_message_get_args(message, error, DBUS_TYPE_STRING, &statement, DBUS_TYPE_INVALID) ||
        statement == nullptr) {
        // The frame answers the argument error.
        LogUT(member, "NULL SQL");
        return nullptr;
    }
    LogUT(member, "SQL:", statement);
    CQXMDbus* daemon = static_cast<CQXMDbus*>(Server());
    CFhRemoteMethods* plugin = daemon ? daemon->GetMailMethods() : nullptr;
    const char* failure = "no mail database";
    // No plug-in and a null cursor both fall through to the "no mail database" answer; a thrown
    // exception is answered with its own text.
    if (plugin) {
        try {
            std::unique_ptr<CFhStatementCursor> cursor = plugin->OpenStatement(statement);
            if (cursor)
                return cursor;
        } catch (const std::exception& e) {
            LogUT(member, ":: exception in ExecStatement:", e.what());
            ReplyError(message, kSqlError, e.what());
            return nullptr;
        }
    }
    LogUT(member, ":: exception in ExecStatement:", failure);
    ReplyError(message, kSqlError, failure);
    return nullptr;
}

DBusMessage* CQXMDbusExecStatementMethodProcessor::Answer(DBusMessage* message, const std::string& member,
                                                          CQXMDbusPagedResult& result, bool paged, bool& more)
{
    more = false;
    // The caller of Answer owns the returned reply and hands it to Send, which releases it.
    DBusMessage* reply = dbus_message_new_method_return(message);
    if (reply == nullptr)
        return nullptr;
    DBusMessageIter out;
    dbus_message_iter_init_append(reply, &out);
    int sent = 0;
    dbus_int32_t moreToCome = 0;
    bool fits;
    try {
        // Unpaged, the limit is 127 rows: each takes two signature characters ("as"), and 254 plus
        // one for the closing INT32 makes the 255 that D-Bus allows.
        fits = result.AppendPage(&out, paged ? kPageRows : kMaxReplyRows, kMaxReplyBytes, sent, moreToCome);
    } catch (const std::exception& e) {
        LogUT(member, ":: exception in ExecStatement:", e.what());
        ReplyError(message, kSqlError, e.what());
        dbus_message_unref(reply);
        return nullptr;
    }
    // All at once or not at all.
    if (!paged && moreToCome)
        fits = false;
    if (!fits || !dbus_message_iter_append_basic(&out, DBUS_TYPE_INT32, &moreToCome)) {
        // A paged result cannot go on past a row that never fits.
        ReplyError(message, DBUS_ERROR_LIMITS_EXCEEDED, member + ": the result does not fit into one reply");
        dbus_message_unref(reply);
        return nullptr;
    }
    g_message("Query returned %d of %d row, more=%d", sent, static_cast<int>(result.RowsSent()),
              static_cast<int>(moreToCome));
    more = moreToCome != 0;
    return reply;
}

void CQXMDbusExecStatementMethodProcessor::Send(DBusMessage* reply)
{
    // Null means that Answer has already replied with an error or could not build a reply, so
    // nothing is left to send.
    if (reply == nullptr)
        return;
    SendReply(reply);
    dbus_message_unref(reply);
}

int CQXMDbusExecStatementMethodProcessor::Process(DBusMessage* message, DBusError* error)
{
    // Heard by the way; never taken.
    HearNameOwnerChanged(message);
    if (!Matches(message))
        return 0;
    if (!Authorize(message))
        return 1;
    const std::string member = dbus_message_get_member(message);
    g_info("%s", member.c_str());
    const char* sender = dbus_message_get_sender(message);
    // Callers without a bus name share the empty key, for which no match rule is set; their result
    // ends by its last page, a new statement or the timer.
    const std::string caller = sender ? sender : "";

    if (member == kUnpaged) {
        std::unique_ptr<CFhStatementCursor> cursor = Open(message, error, member);
        if (cursor) {
            CQXMDbusPagedResult result(std::move(cursor));
            bool more = false;
            Send(Answer(message, member, result, false, more));
        }
        return 1;
    }

    bool more = false;
    if (member == kPaged) {
        // Dropped before the limit is checked, so a caller that holds one of eight results is
        // counted as seven others and not refused. The old result is gone even if the new
        // statement then fails.
        if (m_Results.count(caller)) {
            LogUT(member, "Query while old results pending");
            Forget(caller);
        }
        if (m_Results.size() >= kMaxOpenResults) {
            ReplyError(message, DBUS_ERROR_LIMITS_EXCEEDED,
                       member + ": too many callers hold results; the result of this call would be one more");
            return 1;
        }
        std::unique_ptr<CFhStatementCursor> cursor = Open(message, error, member);
        if (!cursor)
            return 1;
        std::unique_ptr<CQXMDbusPagedResult> result(new CQXMDbusPagedResult(std::move(cursor)));
        DBusMessage* reply = Answer(message, member, *result, true, more);
        // Kept before the answer goes: the bus then sets up the watch for the
        // caller leaving before the caller can have its answer and leave.
        if (reply && more)
            Keep(caller, std::move(result));
        Send(reply);
        return 1;
    }

    auto found = m_Results.find(caller);
    if (found == m_Results.end()) {
        // Nothing pending: no rows, nothing more.
        CQXMDbusPagedResult none(nullptr);
        Send(Answer(message, member, none, true, more));
        return 1;
    }
    // A further page restarts the full idle time. The last page, or an error in its place, ends
    // the result; the reply is already built then, so it can still be sent after Forget.
    DBusMessage* reply = Answer(message, member, *found->second, true, more);
    if (reply && more)
        found->second->ArmIdleTimeout(s_IdleMillis, [this, caller] { Forget(caller); });
    else
        Forget(caller);
    Send(reply);
    return 1;
}
