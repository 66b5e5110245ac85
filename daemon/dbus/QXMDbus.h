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

    CQXMRemoteMethods* m_RemoteMethods;
    CFhRemoteMethods* m_MailMethods;
    CODSRemoteReceiver* m_ODSReceiver;
    CQXMWorkTimer* m_Framework;
};

#endif
