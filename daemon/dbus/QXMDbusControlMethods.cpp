#include "QXMDbusControlMethods.h"

#include <glib.h>

#include <vector>

#include "CQXMLogger.h"
#include "FhRemoteMethods.h"
#include "QXMRemoteMethods.h"

namespace {

const char* const kInterface = "com.velmar.email.CV";

void LogUT(const char* first, const char* second = nullptr)
{
    CQXMLogger::LogStrings(CQXMLogger::kUtilities, first, second, nullptr);
}

}  // namespace

CQXMDbusAuthMessageProcessor::CQXMDbusAuthMessageProcessor(CQXMDbusServer* server, CQXMRemoteMethods* framework)
    : CQXMDbusActionProcessorFW(server, 1, kInterface), m_Framework(framework)
{
    SetMember("Auth");
}

int CQXMDbusAuthMessageProcessor::NeedsAuthorization(DBusMessage*)
{
    return 0;
}

std::string CQXMDbusAuthMessageProcessor::GetIntrospection()
{
    return MethodFragment(GetMember(), {{"pin", "s", "in"}, {"result", "i", "out"}});
}

int CQXMDbusAuthMessageProcessor::Process(DBusMessage* message, DBusError* error)
{
    if (!Matches(message))
        return 0;
    if (!Authorize(message))
        return 1;
    const char* sender = dbus_message_get_sender(message);
    const char* pin = nullptr;
    // Without a string the caller gets InvalidArgs from the server.
    if (!dbus_message_get_args(message, error, DBUS_TYPE_STRING, &pin, DBUS_TYPE_INVALID) || pin == nullptr)
        return 1;
    if (std::string(pin) == kAccessWord) {
        m_PrivilegedSender = sender ? sender : "";
        ReplyInt(message, 2);
    } else if (m_Framework && m_Framework->VerifyCredentials(pin)) {
        Accept(sender ? sender : "");
        m_PrivilegedSender.clear();
        ReplyInt(message, 1);
    } else {
        ReplyInt(message, 0);
    }
    return 1;
}

void CQXMDbusAuthMessageProcessor::Accept(const std::string& sender)
{
    auto found = m_AcceptedSenders.find(sender);
    if (found == m_AcceptedSenders.end() && m_AcceptedSenders.size() >= kMaxAcceptedSenders) {
        auto oldest = m_AcceptedSenders.begin();
        for (auto it = m_AcceptedSenders.begin(); it != m_AcceptedSenders.end(); ++it)
            if (it->second < oldest->second)
                oldest = it;
        m_AcceptedSenders.erase(oldest);
    }
    m_AcceptedSenders[sender] = time(nullptr);
}

CQXMDbusHibernateMessageProcessor::CQXMDbusHibernateMessageProcessor(CQXMDbusServer* server,
                                                                     CQXMRemoteMethods* framework)
    : CQXMDbusActionProcessorFW(server, 1, kInterface), m_Framework(framework)
{
    SetMember("Hibernate");
}

std::string CQXMDbusHibernateMessageProcessor::GetIntrospection()
{
    return MethodFragment(GetMember(), {{"check", "i", "in"}});
}

int CQXMDbusHibernateMessageProcessor::Process(DBusMessage* message, DBusError* error)
{
    if (!Matches(message))
        return 0;
    if (!Authorize(message))
        return 1;
    dbus_int32_t check = 0;
    DBusMessageIter args;
    if (dbus_message_iter_init(message, &args)) {
        // Only an absent argument means "hibernate": a stray one must not
        // put the daemon to rest.
        if (dbus_message_iter_get_arg_type(&args) != DBUS_TYPE_INT32) {
            dbus_set_error(error, DBUS_ERROR_INVALID_ARGS, "Hibernate takes one INT32");
            return 1;
        }
        dbus_message_iter_get_basic(&args, &check);
    }
    // Answered before the work: resting may end the main loop.
    ReplyEmpty(message);
    if (check) {
        LogUT("Check hibernation");
        if (m_Framework)
            m_Framework->CheckHibernation();
    } else {
        LogUT("Hibernate command");
        if (m_Framework)
            m_Framework->Hibernate(0, 1);
    }
    return 1;
}

CQXMDbusStopMethodProcessor::CQXMDbusStopMethodProcessor(CQXMDbusServer* server, CQXMRemoteMethods* framework)
    : CQXMDbusActionProcessorFW(server, 1, kInterface), m_Framework(framework)
{
    SetMember("Stop");
}

std::string CQXMDbusStopMethodProcessor::GetIntrospection()
{
    return MethodFragment(GetMember(), {});
}

int CQXMDbusStopMethodProcessor::Process(DBusMessage* message, DBusError*)
{
    if (!Matches(message))
        return 0;
    // The answer is queued before the loop ends; the connection is flushed
    // when the service closes.
    ReplyEmpty(message);
    if (m_Framework)
        m_Framework->Quit();
    return 1;
}

CQXMDbusSendMailMethodProcessor::CQXMDbusSendMailMethodProcessor(CQXMDbusServer* server,
                                                                 CQXMRemoteMethods* framework,
                                                                 CFhRemoteMethods* mailMethods)
    : CQXMDbusActionProcessorFW(server, 1, kInterface), m_Framework(framework), m_MailMethods(mailMethods)
{
    SetMember("SendMail");
}

std::string CQXMDbusSendMailMethodProcessor::GetIntrospection()
{
    std::string fragment = MethodFragment(
        GetMember(), {{"fieldname", "s", "in"}, {"fieldvalue", "s", "in"}, {"result", "i", "out"}});
    // The first argument line is indented by two blanks.
    size_t first = fragment.find("<arg");
    if (first != std::string::npos) {
        size_t lineStart = fragment.rfind('\n', first) + 1;
        fragment.replace(lineStart, first - lineStart, "  ");
    }
    return fragment;
}

namespace {

// The next argument as text; false when there is none or it is no string.
bool NextString(DBusMessageIter& args, bool& atArgument, const char*& text)
{
    if (!atArgument || dbus_message_iter_get_arg_type(&args) != DBUS_TYPE_STRING)
        return false;
    dbus_message_iter_get_basic(&args, &text);
    atArgument = dbus_message_iter_next(&args);
    return text != nullptr;
}

}  // namespace

int CQXMDbusSendMailMethodProcessor::Process(DBusMessage* message, DBusError*)
{
    if (!Matches(message))
        return 0;
    if (!Authorize(message))
        return 1;
    std::map<std::string, std::string> fields;
    std::vector<std::string> attachments;
    bool hasAttachments = false;
    // A pair without its value, or an attachment without its two further
    // texts, is refused whole: half a mail is never stored.
    bool wellFormed = true;
    DBusMessageIter args;
    bool atArgument = dbus_message_iter_init(message, &args);
    if (!atArgument) {
        LogUT("SendMail", "Message has no arguments!");
    } else if (dbus_message_iter_get_arg_type(&args) != DBUS_TYPE_STRING) {
        LogUT("SendMail", "Argument is not string!");
    } else {
        while (atArgument) {
            const char* name = nullptr;
            const char* value = nullptr;
            if (!NextString(args, atArgument, name) || !NextString(args, atArgument, value)) {
                wellFormed = false;
                break;
            }
            g_log(nullptr, G_LOG_LEVEL_INFO, "%s Field: %s = %s", "SendMail", name, value);
            if (std::string(name) != "Att") {
                fields.emplace(name, value);
                continue;
            }
            const char* second = nullptr;
            const char* third = nullptr;
            if (!NextString(args, atArgument, second) || !NextString(args, atArgument, third)) {
                wellFormed = false;
                break;
            }
            attachments.push_back(value);
            attachments.push_back(second);
            attachments.push_back(third);
            hasAttachments = true;
        }
    }

    int32_t result = -1;
    std::string target;
    bool stored = false;
    if (wellFormed && m_MailMethods) {
        try {
            m_MailMethods->SendMail(fields, attachments, hasAttachments, target, result);
            stored = true;
        } catch (...) {
            g_log(nullptr, G_LOG_LEVEL_WARNING, "Exception while sending email");
            result = -1;
        }
    } else if (!wellFormed) {
        LogUT("SendMail", "Malformed field list, nothing sent");
    }
    if (stored && result != -1 && m_Framework) {
        if (m_Framework->IsForceSyncWindowOpen() || m_Framework->HasOpenGlobalSession()) {
            g_log(nullptr, G_LOG_LEVEL_INFO, "Can force sync");
            m_Framework->AddSync(true, kForcedSyncFlags, target);
        } else {
            m_Framework->AddSync(false, kPushSyncFlags, target);
        }
    }
    ReplyInt(message, result);
    return 1;
}
