/*
 * Serves the setup wizard's calls through one shared path. Process matches and authorizes the
 * call, reads its value set, answers 1, flushes the connection and then passes the values to the
 * subclass's ProcessValueSet. The subclasses differ in member name and command id, and all go
 * through Hand to the daemon's receiver. As the answer leaves before the work starts, the
 * receiver's result reaches the log and not the caller.
 */
#include "QXMDbusODSMethods.h"

#include <glib.h>

#include <string>

#include "CQXMLogger.h"
#include "ODSRemoteReceiver.h"
#include "ODSValueSetDbus.h"
#include "QXMDbus.h"
#include "QXMDbusServer.h"

namespace {

// Receive gets these numbers unchanged, so renumbering one changes which command the receiver
// sees.
enum ODSCommand { kStart = 0, kSubmit = 1, kDone = 2, kAbort = 3, kQuery = 5 };

}  // namespace

CQXMDbusODSProcessorBase::CQXMDbusODSProcessorBase(CQXMDbus* server, const char* member)
    : CQXMDbusActionProcessorFW(server, 1, CQXMDbus::kInterface)
{
    SetMember(member);
}

std::string CQXMDbusODSProcessorBase::GetIntrospection()
{
    return MethodFragment(GetMember(), {{"result", "a{is}", "in"}, {"result", "i", "out"}});
}

// Without a server or a receiver this gives 0, which Process can merely log as a failure: the
// caller already has its 1.
int CQXMDbusODSProcessorBase::Hand(int commandId, const CODSValueSet& values)
{
    CQXMDbus* daemon = static_cast<CQXMDbus*>(Server());
    CODSRemoteReceiver* receiver = daemon ? daemon->GetODSReceiver() : nullptr;
    return receiver ? receiver->Receive(commandId, values) : 0;
}

int CQXMDbusODSProcessorBase::Process(DBusMessage* message, DBusError*)
{
    if (!Matches(message))
        return 0;
    // A refused call still returns 1, as it was matched here and the server must not offer it to
    // further processors.
    if (!Authorize(message))
        return 1;
    const std::string member = GetMember();
    CODSValueSet values;
    if (!ReadODSValueSet(message, values)) {
        // Nothing of a set refused for its size is handed on: the receiver
        // would act on values the wizard never sent that way, and the wizard
        // must not take the refusal for a start of the work.
        ReplyError(message, DBUS_ERROR_LIMITS_EXCEEDED,
                   member + ": the value set is over " + std::to_string(kODSValueSetMaxBytes) +
                       " bytes; nothing was handed on");
        return 1;
    }
    // An empty set is logged but not refused; it is answered and handed on like any other.
    if (values.IsEmpty())
        CQXMLogger::LogStrings(CQXMLogger::kUtilities, member.c_str(), " GetDataFromMessage returned an empty valueset",
                               nullptr);
    // The wizard waits for this answer before it goes on, and the setup work
    // may call the wizard in turn: the answer leaves first.
    ReplyInt(message, 1);
    // ReplyInt may leave the answer in the connection's outgoing queue. Without the flush it could
    // stay there until the main loop runs again, which is after ProcessValueSet.
    if (Server() && Server()->GetConnection())
        dbus_connection_flush(Server()->GetConnection());
    std::string dump = member + "Value set Dump:\n" + values.Dump();
    CQXMLogger::LogStrings(CQXMLogger::kUtilities, dump.c_str(), nullptr);
    if (ProcessValueSet(values))
        g_info("%s ProcessValueSet success", member.c_str());
    else
        CQXMLogger::LogStrings(CQXMLogger::kUtilities, member.c_str(), " ProcessValueSet failed", nullptr);
    return 1;
}

CQXMDbusODSStart::CQXMDbusODSStart(CQXMDbus* server) : CQXMDbusODSProcessorBase(server, "ODSStart") {}

int CQXMDbusODSStart::ProcessValueSet(const CODSValueSet& values)
{
    return Hand(kStart, values);
}

CQXMDbusODSSubmit::CQXMDbusODSSubmit(CQXMDbus* server) : CQXMDbusODSProcessorBase(server, "ODSSubmit") {}

int CQXMDbusODSSubmit::ProcessValueSet(const CODSValueSet& values)
{
    return Hand(kSubmit, values);
}

CQXMDbusODSDone::CQXMDbusODSDone(CQXMDbus* server) : CQXMDbusODSProcessorBase(server, "ODSDone") {}

int CQXMDbusODSDone::ProcessValueSet(const CODSValueSet& values)
{
    return Hand(kDone, values);
}

CQXMDbusODSAbort::CQXMDbusODSAbort(CQXMDbus* server) : CQXMDbusODSProcessorBase(server, "ODSAbort") {}

int CQXMDbusODSAbort::ProcessValueSet(const CODSValueSet& values)
{
    return Hand(kAbort, values);
}

CQXMDbusODSQuery::CQXMDbusODSQuery(CQXMDbus* server) : CQXMDbusODSProcessorBase(server, "ODSQuery") {}

int CQXMDbusODSQuery::ProcessValueSet(const CODSValueSet& values)
{
    return Hand(kQuery, values);
}
