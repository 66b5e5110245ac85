#ifndef CORVANE_DBUS_QXMDBUS_H
#define CORVANE_DBUS_QXMDBUS_H

#include <stdint.h>

#include <map>
#include <string>

#include "QXMDbusServer.h"

class CFhRemoteMethods;
class CODSRemoteReceiver;
class CQXMRemoteMethods;
class CQXMWorkTimer;

// The daemon's own service on the system bus: serves the mail application
// and the setup wizard, hears the platform's signals, emits the daemon's
// signals, and calls the mail application and the connectivity daemon.
class CQXMDbus : public CQXMDbusServer {
public:
    static constexpr const char* kServiceName = "com.velmar.email.CV";
    static constexpr const char* kObjectPath = "/com/velmar/email/CV";
    static constexpr const char* kInterface = "com.velmar.email.CV";
    static constexpr const char* kMailAppName = "com.velmar.email.CL";
    static constexpr const char* kMailAppPath = "/com/velmar/email/CL";
    static constexpr const char* kIcdName = "com.velmar.icd";
    static constexpr const char* kIcdPath = "/com/velmar/icd";

    // The connectivity calls block the main loop for up to these; tests
    // shorten them.
    static constexpr int kIcdConnectTimeoutMs = 180000;
    static constexpr int kIcdGetStateTimeoutMs = 30000;
    static int m_IcdConnectTimeoutMs;
    static int m_IcdGetStateTimeoutMs;

    CQXMDbus(CQXMWorkTimer* framework, CQXMRemoteMethods* remoteMethods, CFhRemoteMethods* mailMethods,
             CODSRemoteReceiver* odsReceiver);
    // Calls to the mail application go out unflushed; they are flushed
    // before the connection closes, so the last ("Hibernating") arrives.
    ~CQXMDbus() override;

    void OnHandled(CQXMDbusActionProcessor* processor) override;
    void Log(const std::string& text) override;

    void EmitStarted();
    void EmitAuthFailed();
    void EmitNotifyUI(const char* text, const char* value);

    // The sync's flags, then each pair of the result (key, value, as
    // GetStatus gives them); a sync without a result sends the flags alone.
    void SendEndSyncNotification(uint32_t syncFlags, const std::map<std::string, std::string>& result = {});
    void SendFlushSendQueue();
    void SendHibernating();

    // Blocking calls to the connectivity daemon; connected is false after
    // any error, time-out or reply of another shape.
    void IcdConnect(bool& connected);
    void IcdGetState(bool& connected);

    // The same questions asked without waiting: the state first, and a
    // connect when there is no link. The answers arrive on the loop.
    enum IcdProgress { kIcdIdle, kIcdAsking, kIcdConnected, kIcdNotConnected };
    // Starts asking, unless an ask is under way already.
    void BeginIcdConnect();
    IcdProgress GetIcdProgress() const { return m_IcdProgress; }
    // Whether the connect was asked for (the state said there was no link).
    bool IcdConnectAsked() const { return m_IcdConnectAsked; }
    // The answer still owed is no longer heard; the progress is idle again.
    void AbandonIcdConnect();

    CQXMRemoteMethods* GetRemoteMethods() const { return m_RemoteMethods; }
    CFhRemoteMethods* GetMailMethods() const { return m_MailMethods; }
    CODSRemoteReceiver* GetODSReceiver() const { return m_ODSReceiver; }
    CQXMWorkTimer* GetFramework() const { return m_Framework; }

private:
    // Sends a signal of the daemon's interface and flushes.
    void Emit(DBusMessage* signal, const char* member);
    // A no-reply call to the mail application.
    // Pairs follow the flags; none without flags.
    void CallMailApp(const char* member, uint32_t* flags, const std::map<std::string, std::string>* pairs = nullptr);
    // The reply, or null after logging the error under "what".
    DBusMessage* CallIcd(DBusMessage* call, int timeoutMs, const char* what);
    // Sends the call and hears its answer in notify; false when it could
    // not be sent (the call is taken in every case).
    bool AskIcd(DBusMessage* call, int timeoutMs, DBusPendingCallNotifyFunction notify);
    static void IcdStateAnswered(DBusPendingCall* pending, void* data);
    static void IcdConnectAnswered(DBusPendingCall* pending, void* data);
    // Takes the answer off the pending call that brought it; null after
    // logging an error answer under "what".
    DBusMessage* TakeIcdAnswer(DBusPendingCall* pending, const char* what);

    CQXMRemoteMethods* m_RemoteMethods;
    CFhRemoteMethods* m_MailMethods;
    CODSRemoteReceiver* m_ODSReceiver;
    CQXMWorkTimer* m_Framework;
    DBusPendingCall* m_IcdPending = nullptr;
    IcdProgress m_IcdProgress = kIcdIdle;
    bool m_IcdConnectAsked = false;
};

#endif
