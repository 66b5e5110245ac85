#ifndef CORVANE_DBUS_QXMDBUSCONTROLMETHODS_H
#define CORVANE_DBUS_QXMDBUSCONTROLMETHODS_H

#include <time.h>

#include <map>
#include <string>
#include <vector>

#include "FhRemoteMethods.h"
#include "QXMDbusActionProcessor.h"
#include "QXMDbusCaller.h"
#include "QXMDbusStoreQueue.h"

class CQXMRemoteMethods;

// "Auth": a caller presents the access word or the account credentials.
class CQXMDbusAuthMessageProcessor : public CQXMDbusActionProcessorFW {
public:
    // The longest credentials text "Auth" takes.
    static constexpr size_t kMaxCredentialBytes = 1024;
    static constexpr const char* kAccessWord = "tamsk";
    // Callers remembered at once; the table gates nothing, so the oldest
    // acceptance is forgotten to make room.
    static constexpr size_t kMaxAcceptedSenders = 256;

    CQXMDbusAuthMessageProcessor(CQXMDbusServer* server, CQXMRemoteMethods* framework);
    int NeedsAuthorization(DBusMessage* message) override;
    int Process(DBusMessage* message, DBusError* error) override;
    std::string GetIntrospection() override;

    const std::map<std::string, time_t>& GetAcceptedSenders() const { return m_AcceptedSenders; }
    const std::string& GetPrivilegedSender() const { return m_PrivilegedSender; }

private:
    void Accept(const std::string& sender);

    CQXMRemoteMethods* m_Framework;
    std::map<std::string, time_t> m_AcceptedSenders;
    std::string m_PrivilegedSender;
};

// "Hibernate": 1 asks whether the daemon rests, 0 (or nothing) puts it to
// rest. Answered with an empty reply before the work.
class CQXMDbusHibernateMessageProcessor : public CQXMDbusActionProcessorFW {
public:
    CQXMDbusHibernateMessageProcessor(CQXMDbusServer* server, CQXMRemoteMethods* framework);
    int Process(DBusMessage* message, DBusError* error) override;
    std::string GetIntrospection() override;

private:
    CQXMRemoteMethods* m_Framework;
};

// "Stop": ends the daemon's main loop, answering an empty reply first.
class CQXMDbusStopMethodProcessor : public CQXMDbusActionProcessorFW {
public:
    CQXMDbusStopMethodProcessor(CQXMDbusServer* server, CQXMRemoteMethods* framework);
    int Process(DBusMessage* message, DBusError* error) override;
    std::string GetIntrospection() override;

private:
    CQXMRemoteMethods* m_Framework;
};

// "SendMail": hands an outgoing mail to the e-mail plug-in and queues the
// sync that sends it; answers the stored message's id once the mail is
// stored, or an error when it was not. Attachments are taken only as their
// caller could read them, and their sources removed only as their caller
// could remove them; one that cannot be taken fails the call with an error
// and nothing is stored. The body goes to its file a slice at a time, a
// slice from each turn of the loop, so that other calls are answered
// meanwhile; the mail shows in the store only once whole.
class CQXMDbusSendMailMethodProcessor : public CQXMDbusActionProcessorFW {
public:
    static constexpr uint32_t kForcedSyncFlags = 0x4002;
    static constexpr uint32_t kPushSyncFlags = 0x4004000;
    static constexpr const char* kPlaceholderType = "text/ktrdirective";
    // The body bytes written from one turn of the loop.
    static constexpr size_t kBodySliceBytes = 1024 * 1024;

    CQXMDbusSendMailMethodProcessor(CQXMDbusServer* server, CQXMRemoteMethods* framework,
                                    CFhRemoteMethods* mailMethods);
    int Process(DBusMessage* message, DBusError* error) override;
    std::string GetIntrospection() override;
    bool NeedsCaller(DBusMessage* message) override;

private:
    // The attachments of one call as opened, with the status each had then;
    // their descriptors are closed when it goes.
    struct OpenedAttachments {
        OpenedAttachments() = default;
        OpenedAttachments(const OpenedAttachments&) = delete;
        OpenedAttachments& operator=(const OpenedAttachments&) = delete;
        ~OpenedAttachments();

        std::vector<CFhOutgoingAttachment> m_List;
        std::vector<struct stat> m_Status;
    };

    struct Mail;

    // Opens every attachment (path, name, type per three texts) as the
    // caller; false with the D-Bus error when one cannot be taken.
    bool OpenAttachments(DBusMessage* message, const std::vector<std::string>& texts, CQXMDbusCaller& caller,
                         OpenedAttachments& opened, std::string& failure, const char*& failureName);
    // One step of storing the mail: a slice of the body, or the mail itself
    // once the body is whole, after which the call is answered.
    CQXMDbusStoreQueue::Step StoreStep(Mail& mail);

    CQXMRemoteMethods* m_Framework;
    CFhRemoteMethods* m_MailMethods;
};

#endif
