#ifndef CORVANE_DBUS_QXMDBUSSERVER_H
#define CORVANE_DBUS_QXMDBUSSERVER_H

#include <dbus/dbus.h>
#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

#include "PlatformClock.h"
#include "QXMDbusActionProcessor.h"

// Owns one bus name on the system bus through a private connection attached
// to the GLib main loop, and offers every incoming message to its
// processors. Messages arrive through the connection's filter while the loop
// runs, and through CheckMessage while the owner blocks the loop.
class CQXMDbusServer {
public:
    CQXMDbusServer();
    CQXMDbusServer(const CQXMDbusServer&) = delete;
    CQXMDbusServer& operator=(const CQXMDbusServer&) = delete;
    virtual ~CQXMDbusServer();

    virtual bool HasError();
    virtual DBusError* GetError();
    virtual int IsAuthorized(DBusMessage* message);
    // Connects, owns the name, adds the match rules and the filter: 0 on
    // success, 1 on a failure (logged; nothing is retried here). A bus that
    // goes away later is connected to again with a back-off (Reconnect).
    virtual int InitDbus();
    // Reads what the bus has sent and dispatches it, without waiting.
    virtual void CheckMessage();
    // Whether a poll is due: the whole seconds of now differ from those of
    // the last activity.
    virtual bool IsIdle();
    virtual DBusConnection* GetConnection();
    virtual std::string GetIntrospectionDocument();
    virtual std::string GetServiceName();
    virtual void SetServiceName(const char* name);
    virtual int AddMatchRule(const char* rule);
    // The server takes ownership.
    virtual int AddProcessor(CQXMDbusActionProcessor* processor);
    virtual const std::vector<std::string>& GetMatchRules();
    virtual const std::vector<CQXMDbusActionProcessor*>& GetProcessors();
    virtual void OnHandled(CQXMDbusActionProcessor* processor);
    virtual void OnError(CQXMDbusActionProcessor* processor, DBusError* error);
    virtual void DeleteProcessors();
    virtual void Log(const std::string& text);

    // Sends a reply without a flush; when it answers the message being
    // dispatched, that call is no longer owed an answer.
    bool SendReply(DBusMessage* reply);

    // The libdbus filter; the server is the user data.
    static DBusHandlerResult HandleMessage(DBusConnection* connection, DBusMessage* message, void* userData);

    // Back-off of the reconnection after the bus went away: the first try
    // after the first delay, each failure doubles it up to the last.
    static constexpr unsigned int kFirstReconnectSeconds = 1;
    static constexpr unsigned int kLastReconnectSeconds = 60;

protected:
    // Describes a signal the server emits under its interface in the
    // introspection document (processors describe only what they serve).
    void DescribeEmittedSignal(const char* interface, const std::string& fragment);

    // Offers the message to the processors: 1 when one took it, 0 when none
    // did, the taker's result when its argument reading failed.
    int DispatchMessage(DBusMessage* message);

private:
    // What one dispatch left to do for its caller.
    struct Dispatch {
        DBusMessage* m_Message = nullptr;
        bool m_Answered = false;
        CQXMDbusActionProcessor* m_Taker = nullptr;
        std::string m_Failure;        // the log line of an argument error
        const char* m_FailureName = nullptr;
    };

    // Dispatches under an exception guard and answers a call that a taker
    // left without a reply. "where" names the path in log lines. Answers
    // whether the message was handled (for the filter's result).
    bool Serve(DBusMessage* message, const char* where, bool fromFilter);
    void AnswerError(DBusMessage* message, const char* name, const std::string& text);
    // The lost connection is dropped and made again from a timeout of the
    // loop: never inside that connection's own dispatch.
    void ScheduleReconnect();
    static int ReconnectCallback(void* data);
    void Reconnect();
    void DropConnection();

    std::string m_ServiceName;
    DBusError m_Error;
    DBusConnection* m_Connection = nullptr;
    bool m_FilterInstalled = false;
    bool m_PollingAllowed = true;
    PLATFORMTIME m_LastActivity = {0, 0};
    std::vector<std::string> m_MatchRules;
    std::vector<CQXMDbusActionProcessor*> m_Processors;
    std::vector<std::pair<std::string, std::string>> m_EmittedSignals;   // interface, fragment
    Dispatch* m_Dispatch = nullptr;
    unsigned int m_ReconnectSource = 0;   // GLib source id, removed with the server
    unsigned int m_ReconnectSeconds = kFirstReconnectSeconds;
};

// Answers "Introspect" on any object path with the server's document.
class CQXMDbusIntrospectMessageProcessor : public CQXMDbusActionProcessor {
public:
    explicit CQXMDbusIntrospectMessageProcessor(CQXMDbusServer* server);
    int NeedsAuthorization(DBusMessage* message) override;
    int Process(DBusMessage* message, DBusError* error) override;
    std::string GetIntrospection() override;
};

#endif
