/*
 * Turns a command number and a value set into one blocking D-Bus method call, and the reply into a
 * yes or no. Configure stores the target that Send and Auth use later, so both answer false until
 * it has stored one; SendTo builds a target for its own call and leaves the stored one alone. Send
 * and SendTo meet in Deliver, which finds the method name, logs or connects, checks the names,
 * fills the message and waits.
 */
#include "OnDeviceSetupDbusSender.h"

#include <glib.h>

#include "ODSValueSetDbus.h"
#include "QXMDbusClient.h"
#include "QXMDbusUtf8.h"

// One value shared by every sender, read at each call by Deliver and Auth, so a change takes
// effect from the next call on.
int COnDeviceSetupDbusSender::m_SendTimeoutMs = COnDeviceSetupDbusSender::kSendTimeoutMs;

namespace {

// Indexed by the command number, so the order is part of the contract: 0 is ODSStart and 5 is
// ODSQuery.
const char* const kCommandNames[] = {"ODSStart", "ODSSubmit", "ODSDone", "ODSAbort", "ODSShow", "ODSQuery"};

// A call built by us; released on every path.
struct MessageHolder {
    // May be null, as a failed call leaves it. A holder must not be copied: both copies would
    // unref the same message.
    DBusMessage* message;
    ~MessageHolder()
    {
        if (message)
            dbus_message_unref(message);
    }
};

}  // namespace

bool COnDeviceSetupDbusSender::Target::IsComplete() const
{
    return !destination.empty() && !path.empty() && !interface.empty();
}

bool COnDeviceSetupDbusSender::Target::IsLogOnly() const
{
    // These marks are not empty, so they pass IsComplete, but the path does not begin with a slash
    // and would fail IsValidOnBus; callers therefore test for them first.
    return destination == ":" && path == ">" && interface == ")";
}

bool COnDeviceSetupDbusSender::Target::IsValidOnBus() const
{
    return dbus_validate_bus_name(destination.c_str(), nullptr) && dbus_validate_path(path.c_str(), nullptr) &&
           dbus_validate_interface(interface.c_str(), nullptr);
}

COnDeviceSetupDbusSender::COnDeviceSetupDbusSender(CQXMDbusClient* client)
    : m_Client(client ? client : new CQXMDbusClient())
{
}

COnDeviceSetupDbusSender::~COnDeviceSetupDbusSender()
{
    delete m_Client;
}

const char* COnDeviceSetupDbusSender::CommandName(int command)
{
    // The bound comes from the array itself: with six names, -1 and 6 both give null.
    if (command < 0 || command >= static_cast<int>(sizeof(kCommandNames) / sizeof(kCommandNames[0])))
        return nullptr;
    return kCommandNames[command];
}

bool COnDeviceSetupDbusSender::HasTarget(const CODSValueSet& values)
{
    return values.Contains(ODSKEY_BUSNAME) && values.Contains(ODSKEY_OBJECTPATH) &&
           values.Contains(ODSKEY_INTERFACE);
}

bool COnDeviceSetupDbusSender::Configure(const CODSValueSet& target)
{
    // A set lacking one of the three keys leaves the earlier target in force. Only presence is
    // tested here; an empty text is caught by IsComplete when a command is sent.
    if (!HasTarget(target))
        return false;
    m_Target.destination = target.GetString(ODSKEY_BUSNAME);
    m_Target.path = target.GetString(ODSKEY_OBJECTPATH);
    m_Target.interface = target.GetString(ODSKEY_INTERFACE);
    if (m_Target.IsLogOnly())
        g_message("DbusSender will only log");
    return true;
}

bool COnDeviceSetupDbusSender::Send(int command, const CODSValueSet& values)
{
    if (!m_Target.IsComplete())
        return false;
    return Deliver(m_Target, command, values);
}

bool COnDeviceSetupDbusSender::SendTo(const CODSValueSet& target, int command, const CODSValueSet& values)
{
    Target other;
    other.destination = target.GetString(ODSKEY_BUSNAME);
    other.path = target.GetString(ODSKEY_OBJECTPATH);
    other.interface = target.GetString(ODSKEY_INTERFACE);
    if (!other.IsComplete())
        return false;
    return Deliver(other, command, values);
}

bool COnDeviceSetupDbusSender::Deliver(const Target& target, int command, const CODSValueSet& values)
{
    const char* method = CommandName(command);
    if (method == nullptr)
        return false;
    // Decided before Connect, so a log-only target works without a bus and counts as delivered.
    if (target.IsLogOnly()) {
        std::string text = std::string("ODS command: ") + method + "\n" + values.Dump();
        g_message("%s", text.c_str());
        return true;
    }
    if (!m_Client->Connect())
        return false;
    // The wizard's own announcement names the target: names libdbus would
    // refuse (and abort on) are turned away here.
    if (!target.IsValidOnBus()) {
        g_warning("ODS %s not sent: the wizard's bus name, path or interface is not valid", method);
        return false;
    }
    MessageHolder call{dbus_message_new_method_call(target.destination.c_str(), target.path.c_str(),
                                                     target.interface.c_str(), method)};
    // When appending fails midway, the half-filled call is dropped by its holder and not sent.
    if (call.message == nullptr || !AppendODSValueSet(call.message, values))
        return false;
    MessageHolder reply{m_Client->SendWithReplyAndBlock(call.message, m_SendTimeoutMs)};
    // Any reply that is not an error counts as delivered; its arguments are not looked at.
    return reply.message != nullptr && dbus_message_get_type(reply.message) != DBUS_MESSAGE_TYPE_ERROR;
}

bool COnDeviceSetupDbusSender::Auth(const char* word)
{
    // A log-only target has nobody to answer, so it is a plain no here, unlike in Deliver.
    if (!m_Target.IsComplete() || m_Target.IsLogOnly() || !m_Client->Connect())
        return false;
    if (!m_Target.IsValidOnBus())
        return false;
    MessageHolder call{dbus_message_new_method_call(m_Target.destination.c_str(), m_Target.path.c_str(),
                                                     m_Target.interface.c_str(), "Auth")};
    if (call.message == nullptr || !QXMDbusAppendString(call.message, word))
        return false;
    MessageHolder reply{m_Client->SendWithReplyAndBlock(call.message, m_SendTimeoutMs)};
    if (reply.message == nullptr)
        return false;
    dbus_int32_t answer = -1;
    DBusError error;
    dbus_error_init(&error);
    // An error reply, or one whose first argument is not an int32, fails here and puts the answer
    // back to -1, which reads as not accepted.
    if (!dbus_message_get_args(reply.message, &error, DBUS_TYPE_INT32, &answer, DBUS_TYPE_INVALID))
        answer = -1;
    // Frees the text a failed read leaves in the error; on an error that was not set it does
    // nothing.
    dbus_error_free(&error);
    return answer == 1 || answer == 2;
}
