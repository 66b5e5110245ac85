#ifndef CORVANE_QXMFRAMEWORK_FHSERVICEINTERFACE_H
#define CORVANE_QXMFRAMEWORK_FHSERVICEINTERFACE_H

#include <map>
#include <string>

#include "Results.h"

class CCommonPlugIn;
class CFhRemoteMethods;
class CQXMFramework;
class CSettingsInterface;
class CSimpleLogger;

// The e-mail service as the framework object drives it: settings and
// loggers in, attachment requests and resets through, the account status
// out. The service is made through the factory the framework holds
// (CQXMFramework::s_CreateFhService), installed at start-up; without one the
// daemon runs without e-mail.
// The name "sync_error" gives a sync's failure, whoever ended the sync with
// it: the e-mail service, or the gateway core or the framework for it.
inline const char* SyncErrorName(DSRESULT failure)
{
    switch (failure) {
    case FH_DISKFULL:
    case STORAGE_DISKFULL:
        return "disk_full";
    case FH_DATABASEREADONLY:
        return "database_readonly";
    case FH_DATABASEBUSY:
        return "database_busy";
    case FH_SERVERREFUSED:
        return "server_refused";
    case FH_MAILUNREADABLE:
        return "mail_unreadable";
    default:
        return "sync_failed";
    }
}

class CFhServiceInterface {
public:
    virtual ~CFhServiceInterface() {}

    // The request handlers the D-Bus service serves the mail application with.
    virtual CFhRemoteMethods* GetRequests() = 0;
    // Both null at termination.
    virtual void SetSettings(CSettingsInterface* serverSettings, CSettingsInterface* systemSettings) = 0;
    // A "mime_open" placeholder text ("%2s:%4s: %d,%d").
    virtual void OpenAttachment(const char* text) = 0;
    // Adds "account_valid" and "inbox_synced" ("1") when they hold, and the
    // last sync's result as GetSyncResult gives it.
    virtual void GetAccountStatus(std::map<std::string, std::string>& status) = 0;
    // What the mail application hears with the end of a sync: "sync_error"
    // with its reason ("disk_full") when it fell short, and "unreadable_mail"
    // with the ids ("12,40") of the queued mails it left unsent as they did
    // not read whole (named, not a failure of the sync).
    virtual void GetSyncResult(std::map<std::string, std::string>& result) = 0;
    // Whether the device holds work of its own no sync has taken to the
    // server yet (a queued mail, a mark, a deletion): a start owes it a sync,
    // whatever asked for it before. A database that cannot be read to tell
    // owes one too.
    virtual bool HasUnsentWork() { return false; }
    // Drops the pending state and resets the sync engine.
    virtual void Reset() = 0;
    // The mail database was made anew in place of a damaged one: whatever
    // was read from the old one goes, and the new one's store and folders
    // are taken. The syncs were ended before.
    virtual void MailStoreReplaced() {}
    virtual void SetLogLevel(int daemonLevel, bool logSql) = 0;
    // Null takes the logger away again.
    virtual void SetLogger(CSimpleLogger* logger) = 0;
    // The e-mail plug-in (service 1026) bound to this service, made once as
    // the framework creates its plug-ins; the framework owns it.
    virtual CCommonPlugIn* CreatePlugIn(CQXMFramework& framework) = 0;
};

#endif
