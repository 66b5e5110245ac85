#include "QXMDbusControlMethods.h"

#include <errno.h>
#include <glib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <vector>

#include "CQXMLogger.h"
#include "FhRemoteMethods.h"
#include "QXMDbusMailQuota.h"
#include "QXMDbusServer.h"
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
    // Credentials are short; a caller does not make the daemon copy and
    // check megabytes.
    if (strlen(pin) > kMaxCredentialBytes) {
        ReplyError(message, DBUS_ERROR_LIMITS_EXCEEDED,
                   "Auth: credentials are at most " + std::to_string(kMaxCredentialBytes) + " bytes");
        return 1;
    }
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
    // The argument may be left out, which hibernates: a caller reading only
    // the signature would not know it.
    return MethodFragment(GetMember(), {{"check", "i", "in"}},
                          "check is optional. Left out or 0: hibernate: write the disabled marker, stop the syncs "
                          "and connections, delete the mail database with its account, bodies and attachments and "
                          "make it anew, then end the daemon (status 2) unless it was started with -a. The rest "
                          "lasts across starts until an account is set up over the bus. Any other number: only ask; the mail application is sent Hibernating while the daemon rests. "
                          "Answered with an empty reply before it acts.");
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

// A field's line in the log shows the first bytes of a long value (a body
// of many megabytes, say) and its length.
void LogField(const char* name, const char* value, size_t length)
{
    const size_t kShownBytes = 256;
    if (length <= kShownBytes) {
        g_log(nullptr, G_LOG_LEVEL_INFO, "%s Field: %s = %s", "SendMail", name, value);
        return;
    }
    // Cut where a character starts.
    size_t shown = kShownBytes;
    while (shown > 0 && (static_cast<unsigned char>(value[shown]) & 0xC0) == 0x80)
        --shown;
    g_log(nullptr, G_LOG_LEVEL_INFO, "%s Field: %s = %.*s... (%zu bytes)", "SendMail", name, static_cast<int>(shown),
          value, length);
}

// The next argument as text; false when there is none or it is no string.
bool NextString(DBusMessageIter& args, bool& atArgument, const char*& text)
{
    if (!atArgument || dbus_message_iter_get_arg_type(&args) != DBUS_TYPE_STRING)
        return false;
    dbus_message_iter_get_basic(&args, &text);
    atArgument = dbus_message_iter_next(&args);
    return text != nullptr;
}

const char kBodyField[] = "emlBody";

}  // namespace

// One mail on its way to the store, from the call's reading to its answer.
struct CQXMDbusSendMailMethodProcessor::Mail {
    Mail() = default;
    Mail(const Mail&) = delete;
    Mail& operator=(const Mail&) = delete;
    // A mail that was not stored counts against its caller no more.
    ~Mail()
    {
        if (m_Admitted)
            CQXMDbusMailQuota::Instance().Dropped(m_Caller.Uid(), m_Bytes);
    }

    DBusMessage* m_Message = nullptr;   // held by the store queue while the mail waits
    // The fields but the body, which is never copied: it stays in the
    // message until it is written.
    std::map<std::string, std::string> m_Fields;
    const char* m_Body = nullptr;
    size_t m_BodyBytes = 0;
    size_t m_BodyWritten = 0;
    bool m_BodyWhole = false;
    std::unique_ptr<CFhOutgoingBody> m_BodyFile;
    std::vector<std::string> m_AttachmentTexts;
    OpenedAttachments m_Opened;
    CQXMDbusCaller m_Caller;
    uint64_t m_Bytes = 0;
    bool m_Admitted = false;
};

int CQXMDbusSendMailMethodProcessor::Process(DBusMessage* message, DBusError*)
{
    if (!Matches(message))
        return 0;
    if (!Authorize(message))
        return 1;
    std::shared_ptr<Mail> mail(new Mail());
    mail->m_Message = message;
    std::map<std::string, std::string>& fields = mail->m_Fields;
    std::vector<std::string>& attachmentTexts = mail->m_AttachmentTexts;
    uint64_t bytes = 0;
    // Without its field pairs, or with a pair lacking its value, or an
    // attachment lacking its two further texts, the call is refused whole:
    // an empty or half mail is never stored.
    const char* malformed = nullptr;
    DBusMessageIter args;
    bool atArgument = dbus_message_iter_init(message, &args);
    if (!atArgument) {
        LogUT("SendMail", "Message has no arguments!");
        malformed = "SendMail takes (name, value) STRING pairs";
    } else if (dbus_message_iter_get_arg_type(&args) != DBUS_TYPE_STRING) {
        LogUT("SendMail", "Argument is not string!");
        malformed = "SendMail takes (name, value) STRING pairs";
    }
    while (malformed == nullptr && atArgument) {
        const char* name = nullptr;
        const char* value = nullptr;
        if (!NextString(args, atArgument, name) || !NextString(args, atArgument, value)) {
            malformed = "SendMail: a field name without its STRING value";
            break;
        }
        const size_t length = strlen(value);
        LogField(name, value, length);
        if (std::string(name) != "Att") {
            // The first value of a name stands.
            if (strcmp(name, kBodyField) != 0) {
                if (fields.emplace(name, value).second)
                    bytes += strlen(name) + length;
            } else if (mail->m_Body == nullptr) {
                mail->m_Body = value;
                mail->m_BodyBytes = length;
                bytes += sizeof kBodyField - 1 + length;
            }
            continue;
        }
        const char* second = nullptr;
        const char* third = nullptr;
        if (!NextString(args, atArgument, second) || !NextString(args, atArgument, third)) {
            malformed = "SendMail: \"Att\" takes three STRINGs";
            break;
        }
        attachmentTexts.push_back(value);
        attachmentTexts.push_back(second);
        attachmentTexts.push_back(third);
    }
    if (malformed != nullptr) {
        LogUT("SendMail", "Malformed field list, nothing sent");
        ReplyError(message, DBUS_ERROR_INVALID_ARGS, malformed);
        return 1;
    }

    OpenedAttachments& opened = mail->m_Opened;
    const std::vector<CFhOutgoingAttachment>& attachments = opened.m_List;
    std::string failure;
    const char* failureName = nullptr;
    CQXMDbusCaller& caller = mail->m_Caller;
    if (!OpenAttachments(message, attachmentTexts, caller, opened, failure, failureName)) {
        LogUT("SendMail", ("attachment refused, nothing sent: " + failure).c_str());
        ReplyError(message, failureName, failure);
        return 1;
    }

    // The caller's mail counts against its quota and the daemon's reserve
    // of free space before anything is copied.
    std::string refusal;
    if (!caller.IsKnown() && (!Server() || !Server()->CallerOfCall(message, caller, refusal))) {
        ReplyError(message, DBUS_ERROR_ACCESS_DENIED, refusal);
        return 1;
    }
    // A placeholder's status is all zeros.
    for (size_t i = 0; i < attachments.size(); ++i)
        bytes += attachmentTexts[3 * i].size() + attachmentTexts[3 * i + 1].size() + attachmentTexts[3 * i + 2].size() +
                 static_cast<uint64_t>(opened.m_Status[i].st_size);
    CQXMDbusMailQuota& quota = CQXMDbusMailQuota::Instance();
    CFhRemoteMethods* mailMethods = m_MailMethods;
    // A look-up that fails (another process's lock, say) is unknown, so the
    // mail counts; those after it would fail alike, each after the
    // connection's wait on the lock, all in this turn of the loop.
    bool unknown = false;
    auto stillStored = [mailMethods, &unknown](int32_t id) {
        if (unknown)
            return true;
        try {
            return mailMethods == nullptr || mailMethods->PollOutbox(id) != 0;
        } catch (...) {
            unknown = true;
            return true;
        }
    };
    if (!quota.Admit(caller.Uid(), bytes, stillStored, refusal)) {
        LogUT("SendMail", ("refused, nothing sent: " + refusal).c_str());
        ReplyError(message, DBUS_ERROR_LIMITS_EXCEEDED, refusal);
        return 1;
    }
    mail->m_Bytes = bytes;
    mail->m_Admitted = true;
    if (!Server()) {
        ReplyError(message, DBUS_ERROR_FAILED, "SendMail: the mail was not stored (no service)");
        return 1;
    }
    Server()->StoreQueue().Add(this, message, [this, mail]() { return StoreStep(*mail); });
    return 1;
}

CQXMDbusStoreQueue::Step CQXMDbusSendMailMethodProcessor::StoreStep(Mail& mail)
{
    using Step = CQXMDbusStoreQueue::Step;
    if (m_MailMethods == nullptr) {
        ReplyError(mail.m_Message, DBUS_ERROR_FAILED, "SendMail: the mail was not stored (no mail store)");
        return Step::Done;
    }
    if (mail.m_Body != nullptr && !mail.m_BodyWhole) {
        if (!mail.m_BodyFile) {
            mail.m_BodyFile = m_MailMethods->NewOutgoingBody();
            if (!mail.m_BodyFile)
                throw std::runtime_error(std::string("no file could be made for the body: ") + g_strerror(errno));
        }
        if (mail.m_BodyWritten < mail.m_BodyBytes) {
            const size_t slice = std::min(kBodySliceBytes, mail.m_BodyBytes - mail.m_BodyWritten);
            if (!mail.m_BodyFile->Append(mail.m_Body + mail.m_BodyWritten, slice))
                throw std::runtime_error(std::string("the body could not be written: ") + g_strerror(errno));
            mail.m_BodyWritten += slice;
            return Step::More;
        }
        if (!mail.m_BodyFile->Finish())
            throw std::runtime_error(std::string("the body could not be written: ") + g_strerror(errno));
        mail.m_BodyWhole = true;
        return Step::More;
    }

    std::string changed;
    if (!TakeAttachments(mail, changed)) {
        ReplyError(mail.m_Message, DBUS_ERROR_FAILED, "SendMail: " + changed + "; nothing was stored");
        return Step::Done;
    }
    const std::vector<CFhOutgoingAttachment>& attachments = mail.m_Opened.m_List;
    int32_t result = -1;
    std::string target;
    try {
        m_MailMethods->SendMail(mail.m_Fields, mail.m_BodyFile.get(), attachments, !attachments.empty(), target,
                                result);
    } catch (const CFhDatabaseLocked&) {
        // Tried again, the body kept.
        throw;
    } catch (...) {
        g_log(nullptr, G_LOG_LEVEL_WARNING, "Exception while sending email");
        result = -1;
    }
    // Every failure is an error the caller can tell from a stored mail.
    if (result == -1) {
        ReplyError(mail.m_Message, DBUS_ERROR_FAILED, "SendMail: the mail was not stored (see the daemon's log)");
        return Step::Done;
    }
    // The mail is stored: from here on its id is the answer whatever
    // fails, since a failure answered would have the caller send it again.
    // Nothing below may be tried again either.
    try {
        // The copies belong to the stored mail now: the sources go, as far
        // as their caller may remove them.
        for (size_t i = 0; i < attachments.size(); ++i) {
            std::string reason;
            if (attachments[i].m_Fd >= 0 &&
                !mail.m_Caller.Remove(attachments[i].m_Path, mail.m_Opened.m_Status[i], reason))
                g_warning("Error unlinking attachment source %s", reason.c_str());
        }
        CQXMDbusMailQuota::Instance().Stored(mail.m_Caller.Uid(), result, mail.m_Bytes);
        if (m_Framework) {
            if (m_Framework->IsForceSyncWindowOpen() || m_Framework->HasOpenGlobalSession()) {
                g_log(nullptr, G_LOG_LEVEL_INFO, "Can force sync");
                m_Framework->AddSync(true, kForcedSyncFlags, target);
            } else {
                m_Framework->AddSync(false, kPushSyncFlags, target);
            }
        }
    } catch (const std::exception& e) {
        g_warning("SendMail: mail %d is stored, but what follows its storing failed: %s", static_cast<int>(result),
                  e.what());
    } catch (...) {
        g_warning("SendMail: mail %d is stored, but what follows its storing failed", static_cast<int>(result));
    }
    mail.m_Admitted = false;
    ReplyInt(mail.m_Message, result);
    return Step::Done;
}

bool CQXMDbusSendMailMethodProcessor::NeedsCaller(DBusMessage* message)
{
    return Matches(message);
}

CQXMDbusSendMailMethodProcessor::OpenedAttachments::~OpenedAttachments()
{
    for (const CFhOutgoingAttachment& attachment : m_List)
        if (attachment.m_Fd >= 0)
            close(attachment.m_Fd);
}

bool CQXMDbusSendMailMethodProcessor::OpenAttachments(DBusMessage* message, const std::vector<std::string>& texts,
                                                      CQXMDbusCaller& caller, OpenedAttachments& opened,
                                                      std::string& failure, const char*& failureName)
{
    bool resolved = false;
    for (size_t at = 0; at + 3 <= texts.size(); at += 3) {
        struct stat info = {};
        opened.m_Status.push_back(info);
        opened.m_List.push_back({-1, texts[at], texts[at + 1], texts[at + 2]});
        CFhOutgoingAttachment& attachment = opened.m_List.back();
        // A placeholder names an attachment still on the server: no file.
        if (attachment.m_Type == kPlaceholderType)
            continue;
        if (!resolved) {
            resolved = Server() && Server()->CallerOfCall(message, caller, failure);
            if (!resolved) {
                failureName = DBUS_ERROR_ACCESS_DENIED;
                return false;
            }
        }
        int error = 0;
        const int fd = caller.OpenForReading(attachment.m_Path, CQXMDbusCaller::kMaxFileBytes,
                                             opened.m_Status.back(), failure, &error);
        if (fd < 0) {
            failureName = error == EACCES || error == EPERM ? DBUS_ERROR_ACCESS_DENIED
                          : error == ENOENT                  ? DBUS_ERROR_FILE_NOT_FOUND
                                                             : DBUS_ERROR_INVALID_ARGS;
            return false;
        }
        // Up to 64 calls may wait, each with its attachments: held open
        // until their turn, they would spend the process's descriptors.
        close(fd);
    }
    return true;
}

bool CQXMDbusSendMailMethodProcessor::TakeAttachments(Mail& mail, std::string& failure)
{
    OpenedAttachments& opened = mail.m_Opened;
    if (opened.m_Taken)
        return true;
    for (size_t i = 0; i < opened.m_List.size(); ++i) {
        CFhOutgoingAttachment& attachment = opened.m_List[i];
        if (attachment.m_Type == kPlaceholderType)
            continue;
        const struct stat came = opened.m_Status[i];
        std::string reason;
        attachment.m_Fd = mail.m_Caller.OpenForReading(attachment.m_Path, CQXMDbusCaller::kMaxFileBytes,
                                                       opened.m_Status[i], reason);
        if (attachment.m_Fd < 0) {
            failure = "the attachment could not be opened again: " + reason;
            return false;
        }
        // Its size counted against the caller's bound when it came.
        const struct stat& now = opened.m_Status[i];
        if (now.st_dev != came.st_dev || now.st_ino != came.st_ino || now.st_size != came.st_size) {
            failure = "the attachment " + attachment.m_Path + " changed while the call waited";
            return false;
        }
    }
    opened.m_Taken = true;
    return true;
}
