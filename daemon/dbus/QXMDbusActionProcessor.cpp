/*
 * Gives processors their common behaviour: recognising a message, checking the caller, and
 * answering. Matches compares interface and member, Authorize asks the server and answers a
 * refusal, and the base Process takes nothing, so a derived class supplies the real work. The
 * reply helpers build a message, pass it through SendReply to the server and release their own
 * reference. The static fragment builders write introspection XML and use no object state.
 */
#include "QXMDbusActionProcessor.h"

#include <string.h>

#include "QXMDbusServer.h"
#include "QXMDbusUtf8.h"

CQXMDbusActionProcessor::CQXMDbusActionProcessor(CQXMDbusServer* server, int isMethod, const char* interface)
    : m_IsMethod(isMethod), m_Interface(interface ? interface : ""), m_Server(server)
{
}

CQXMDbusActionProcessor::~CQXMDbusActionProcessor() = default;

// A call that names no interface matches on its member alone, so registration order decides
// between processors that share a member. The member is empty until SetMember is called, and no
// message matches before that.
bool CQXMDbusActionProcessor::Matches(DBusMessage* message)
{
    if (message == nullptr)
        return false;
    bool matches = m_IsMethod ? dbus_message_is_method_call(message, m_Interface.c_str(), m_Member.c_str())
                              : dbus_message_is_signal(message, m_Interface.c_str(), m_Member.c_str());
    if (matches)
        Log("DBUS Function Starting: " + m_Member);
    return matches;
}

// A processor without a server refuses every message that needs authorization. The refusal is
// answered here, so the call must not be answered again after false; when WantsReply gives 0, it
// is only logged.
bool CQXMDbusActionProcessor::Authorize(DBusMessage* message)
{
    if (!NeedsAuthorization(message))
        return true;
    if (m_Server && m_Server->IsAuthorized(message))
        return true;
    if (WantsReply())
        ReplyInt(message, -5);
    Log("DBUS Function Not Authorized: " + m_Member);
    return false;
}

int CQXMDbusActionProcessor::NeedsAuthorization(DBusMessage*)
{
    return 1;
}

int CQXMDbusActionProcessor::WantsReply()
{
    return 1;
}

int CQXMDbusActionProcessor::IsMethod()
{
    return m_IsMethod;
}

int CQXMDbusActionProcessor::Process(DBusMessage*, DBusError*)
{
    return 0;
}

std::string CQXMDbusActionProcessor::GetIntrospection()
{
    return std::string();
}

std::string CQXMDbusActionProcessor::GetInterface()
{
    return m_Interface;
}

std::string CQXMDbusActionProcessor::GetMember()
{
    return m_Member;
}

void CQXMDbusActionProcessor::ReplyInt(DBusMessage* message, int32_t value)
{
    DBusMessage* reply = message ? dbus_message_new_method_return(message) : nullptr;
    if (reply == nullptr)
        return;
    if (dbus_message_append_args(reply, DBUS_TYPE_INT32, &value, DBUS_TYPE_INVALID))
        SendReply(reply);
    dbus_message_unref(reply);
}

void CQXMDbusActionProcessor::ReplyEmpty(DBusMessage* message)
{
    DBusMessage* reply = message ? dbus_message_new_method_return(message) : nullptr;
    if (reply == nullptr)
        return;
    SendReply(reply);
    dbus_message_unref(reply);
}

void CQXMDbusActionProcessor::ReplyError(DBusMessage* message, const char* name, const std::string& text)
{
    // libdbus requires strings to be valid UTF-8, so the text is passed through QXMDbusValidUtf8
    // first.
    DBusMessage* reply = message ? dbus_message_new_error(message, name, QXMDbusValidUtf8(text).c_str()) : nullptr;
    if (reply == nullptr)
        return;
    SendReply(reply);
    dbus_message_unref(reply);
}

// The limit itself is allowed: with maxBytes 4, a text of 4 bytes passes and one of 5 is refused.
// Counting up to maxBytes + 1 is just enough to tell these apart. refusal is written only when the
// result is true.
bool CQXMDbusActionProcessor::IsTooLong(const char* text, size_t maxBytes, const char* what, std::string& refusal)
{
    // A caller's string may be megabytes long; only its first bytes matter.
    if (text == nullptr || strnlen(text, maxBytes + 1) <= maxBytes)
        return false;
    refusal = GetMember() + ": " + what + " is at most " + std::to_string(maxBytes) + " bytes";
    return true;
}

// True means the refusal has already been given as the answer, so the processor must stop there
// without a second reply.
bool CQXMDbusActionProcessor::RefuseTooLong(DBusMessage* message, const char* text, size_t maxBytes, const char* what)
{
    std::string refusal;
    if (!IsTooLong(text, maxBytes, what, refusal))
        return false;
    ReplyError(message, DBUS_ERROR_LIMITS_EXCEEDED, refusal);
    return true;
}

// Drops the text, so the lines from Matches and Authorize appear only where a derived class
// overrides this.
void CQXMDbusActionProcessor::Log(const std::string&)
{
}

bool CQXMDbusActionProcessor::AnswersCalls()
{
    return true;
}

bool CQXMDbusActionProcessor::NeedsCaller(DBusMessage*)
{
    return false;
}

bool CQXMDbusActionProcessor::SendReply(DBusMessage* reply)
{
    return m_Server && m_Server->SendReply(reply);
}

namespace {

std::string ArgLines(const std::vector<CQXMDbusActionProcessor::Arg>& args, bool withDirection)
{
    std::string lines;
    for (const CQXMDbusActionProcessor::Arg& arg : args) {
        lines += "      <arg name=\"";
        lines += arg.m_Name;
        lines += "\" type=\"";
        lines += arg.m_Type;
        lines += "\"";
        // Needs both the flag and a direction, so a null direction is left out rather than
        // appended as a null string.
        if (withDirection && arg.m_Direction) {
            lines += " direction=\"";
            lines += arg.m_Direction;
            lines += "\"";
        }
        lines += "/>\n";
    }
    return lines;
}

// Text as an XML attribute's value.
std::string AttributeText(const char* text)
{
    // The fragments put values in double quotes, so a single quote may stay as it is. R&D becomes
    // R&amp;D.
    std::string escaped;
    for (const char* c = text; *c != 0; ++c) {
        switch (*c) {
        case '&':
            escaped += "&amp;";
            break;
        case '<':
            escaped += "&lt;";
            break;
        case '>':
            escaped += "&gt;";
            break;
        case '"':
            escaped += "&quot;";
            break;
        default:
            escaped += *c;
        }
    }
    return escaped;
}

}  // namespace

std::string CQXMDbusActionProcessor::MethodFragment(const std::string& member, const std::vector<Arg>& args,
                                                    const char* description)
{
    // The documentation annotation GLib's tools read and show.
    const std::string documentation =
        description ? "      <annotation name=\"org.gtk.GDBus.DocString\" value=\"" + AttributeText(description) + "\"/>\n"
                    : std::string();
    return "    <method name=\"" + member + "\">\n" + documentation + ArgLines(args, true) + "    </method>\n";
}

// Signal arguments carry no direction: introspection parsers refuse "in"
// there, and "out" is all a signal can be.
std::string CQXMDbusActionProcessor::SignalFragment(const std::string& member, const std::vector<Arg>& args)
{
    return "    <signal name=\"" + member + "\">\n" + ArgLines(args, false) + "    </signal>\n";
}
