#ifndef CORVANE_DBUS_QXMDBUS_H
#define CORVANE_DBUS_QXMDBUS_H

#include <stdint.h>

struct DBusConnection;

// The daemon's service on the system bus (the bus named by
// DBUS_SYSTEM_BUS_ADDRESS when set): owns "com.velmar.email.CV", emits the
// daemon's signals, sends its notices to the mail application and asks the
// connectivity daemon for its state. Serves no methods yet: a caller gets
// the bus's unknown-method error.
class CQXMDbus {
public:
    static constexpr const char* kServiceName = "com.velmar.email.CV";
    static constexpr const char* kObjectPath = "/com/velmar/email/CV";

    // Milliseconds after a poll before the pump polls again.
    static constexpr int64_t kPollDueMillis = 96;
    // The connectivity daemon's calls block the loop this long at most;
    // tests shorten them.
    static int m_IcdStateTimeoutMs;
    static int m_IcdConnectTimeoutMs;

    CQXMDbus();
    virtual ~CQXMDbus();
    CQXMDbus(const CQXMDbus&) = delete;
    CQXMDbus& operator=(const CQXMDbus&) = delete;

    // Connects, takes the service name and hooks the connection to the main
    // loop; 0 on success.
    int InitDbus();
    bool IsConnected() const { return m_Connection != nullptr; }

    // Reads, writes and dispatches what is queued, without blocking.
    void Poll();
    bool IsPollDue() const;

    void EmitStarted();
    void EmitAuthFailed();
    void EmitNotifyUI(const char* name, const char* value);

    void SendEndSyncNotification(uint32_t flags);
    void SendFlushSendQueue();
    void SendHibernating();

    // Blocking calls to the connectivity daemon; false without an answer.
    bool IcdGetState(bool& connected);
    bool IcdConnect(bool& connected);

private:
    void EmitSignal(const char* member, const char* first, const char* second);
    void SendToMailApplication(const char* member, const uint32_t* flags);

    DBusConnection* m_Connection;
    int64_t m_LastPollMillis;
};

#endif
