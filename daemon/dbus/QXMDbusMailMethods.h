#ifndef CORVANE_DBUS_QXMDBUSMAILMETHODS_H
#define CORVANE_DBUS_QXMDBUSMAILMETHODS_H

#include <string>

#include "QXMDbusActionProcessor.h"

class CQXMDbus;

// The mail application's requests: syncs, downloads, deletions, read marks,
// message dumps, accounts, folder information, signatures, the outbox and
// the daemon's status. Most answer INT32 0 at once; the outcome reaches the
// mail application later through the sync and its notifications. Each is
// constructed by the daemon's service, whose plug-in and framework
// interfaces it calls.

class CQXMDbusDumpMsgMethodProcessor : public CQXMDbusActionProcessorFW {
public:
    explicit CQXMDbusDumpMsgMethodProcessor(CQXMDbus* server);
    int Process(DBusMessage* message, DBusError* error) override;
    std::string GetIntrospection() override;

    // Where a message may be dumped: the directory of the file the caller
    // named, opened from the daemon home's handle, when the file lies in the
    // daemon's dump directory (a bare name is taken there), no symbolic link
    // leads to it and it is a regular file or none yet; -1 otherwise. name
    // gets the file's name in that directory.
    static int DumpDirectory(const std::string& fileName, std::string& name);
};

class CQXMDbusGetMailboxFolderInfoMethodProcessor : public CQXMDbusActionProcessorFW {
public:
    explicit CQXMDbusGetMailboxFolderInfoMethodProcessor(CQXMDbus* server);
    int Process(DBusMessage* message, DBusError* error) override;
    std::string GetIntrospection() override;
};

class CQXMDbusUpdateReadMarkMethodProcessor : public CQXMDbusActionProcessorFW {
public:
    explicit CQXMDbusUpdateReadMarkMethodProcessor(CQXMDbus* server);
    int Process(DBusMessage* message, DBusError* error) override;
    std::string GetIntrospection() override;
};

class CQXMDbusGetSignatureMethodProcessor : public CQXMDbusActionProcessorFW {
public:
    explicit CQXMDbusGetSignatureMethodProcessor(CQXMDbus* server);
    int Process(DBusMessage* message, DBusError* error) override;
    std::string GetIntrospection() override;
};

class CQXMDbusPollOutboxMethodProcessor : public CQXMDbusActionProcessorFW {
public:
    explicit CQXMDbusPollOutboxMethodProcessor(CQXMDbus* server);
    int Process(DBusMessage* message, DBusError* error) override;
    std::string GetIntrospection() override;
};

class CQXMDbusSyncFolderMethodProcessor : public CQXMDbusActionProcessorFW {
public:
    explicit CQXMDbusSyncFolderMethodProcessor(CQXMDbus* server);
    int Process(DBusMessage* message, DBusError* error) override;
    std::string GetIntrospection() override;
};

class CQXMDbusSyncAllFoldersMethodProcessor : public CQXMDbusActionProcessorFW {
public:
    explicit CQXMDbusSyncAllFoldersMethodProcessor(CQXMDbus* server);
    int Process(DBusMessage* message, DBusError* error) override;
    std::string GetIntrospection() override;
};

class CQXMDbusDownloadBodyMethodProcessor : public CQXMDbusActionProcessorFW {
public:
    explicit CQXMDbusDownloadBodyMethodProcessor(CQXMDbus* server);
    int Process(DBusMessage* message, DBusError* error) override;
    std::string GetIntrospection() override;
};

class CQXMDbusDownloadAttachmentMethodProcessor : public CQXMDbusActionProcessorFW {
public:
    explicit CQXMDbusDownloadAttachmentMethodProcessor(CQXMDbus* server);
    int Process(DBusMessage* message, DBusError* error) override;
    std::string GetIntrospection() override;
};

class CQXMDbusDownloadAttachmentsMethodProcessor : public CQXMDbusActionProcessorFW {
public:
    explicit CQXMDbusDownloadAttachmentsMethodProcessor(CQXMDbus* server);
    int Process(DBusMessage* message, DBusError* error) override;
    std::string GetIntrospection() override;
};

class CQXMDbusDeleteMsgMethodProcessor : public CQXMDbusActionProcessorFW {
public:
    explicit CQXMDbusDeleteMsgMethodProcessor(CQXMDbus* server);
    int Process(DBusMessage* message, DBusError* error) override;
    std::string GetIntrospection() override;
};

class CQXMDbusNotifyChangeSettingsMethodProcessor : public CQXMDbusActionProcessorFW {
public:
    explicit CQXMDbusNotifyChangeSettingsMethodProcessor(CQXMDbus* server);
    int Process(DBusMessage* message, DBusError* error) override;
    std::string GetIntrospection() override;
};

class CQXMDbusGetEmailAccountsMethodProcessor : public CQXMDbusActionProcessorFW {
public:
    explicit CQXMDbusGetEmailAccountsMethodProcessor(CQXMDbus* server);
    int Process(DBusMessage* message, DBusError* error) override;
    std::string GetIntrospection() override;
};

class CQXMDbusStatusMessageProcessor : public CQXMDbusActionProcessorFW {
public:
    explicit CQXMDbusStatusMessageProcessor(CQXMDbus* server);
    int NeedsAuthorization(DBusMessage* message) override;
    int WantsReply() override;
    int Process(DBusMessage* message, DBusError* error) override;
    std::string GetIntrospection() override;
};

class CQXMDbusReconfigureMsgMethodProcessor : public CQXMDbusActionProcessorFW {
public:
    explicit CQXMDbusReconfigureMsgMethodProcessor(CQXMDbus* server);
    // Hands the (name, value) pairs to the framework and answers 0; a
    // SERVER_URL that the configuration file could not hold either is
    // answered InvalidArgs naming what is wrong, and nothing is stored.
    // Values the database did not store (another process held it past a
    // write's wait, it cannot be written) are answered org.freedesktop.
    // DBus.Error.Failed naming their keys.
    int Process(DBusMessage* message, DBusError* error) override;
    std::string GetIntrospection() override;
};

#endif
