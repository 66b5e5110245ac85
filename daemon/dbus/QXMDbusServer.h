#ifndef CORVANE_DBUS_QXMDBUSSERVER_H
#define CORVANE_DBUS_QXMDBUSSERVER_H

#include <dbus/dbus.h>
#include <stdint.h>

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "PlatformClock.h"
#include "QXMDbusActionProcessor.h"
#include "QXMDbusCaller.h"
#include "QXMDbusStoreQueue.h"

// Owns one bus name on the system bus through a private connection attached
// to the GLib main loop, and offers every incoming message to its
// processors. Messages arrive through the connection's filter while the loop
// runs, and through CheckMessage while the owner blocks the loop.
//
// Signals are served as they arrive. Method calls wait in one queue per
// sender and are served one call per sender in turn, so that a caller who
// sends many calls at once does not hold the others back. A sender whose
// replies pile up unread at the bus waits until it has read them: the bus
// stops taking anything from the daemon once too much of it waits there,
// and every other caller would wait with it. A call whose processor acts
// with the caller's rights waits, without holding the loop, until the bus
// has told who the caller is.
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
    // success, 1 on a failure (logged; nothing is retried here). It waits
    // on the bus, so it is for the start, before the loop runs. A bus that
    // goes away later is connected to again with a back-off (Reconnect),
    // which asks for the name without waiting.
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
    // The message being dispatched is answered later, by whoever took it:
    // the dispatch owes it no answer.
    void AnswerLater(DBusMessage* message);
    // The calls that change stored data, answered once stored (made on
    // first use; its waiting calls go with the connection).
    CQXMDbusStoreQueue& StoreQueue();

    // The libdbus filter; the server is the user data.
    static DBusHandlerResult HandleMessage(DBusConnection* connection, DBusMessage* message, void* userData);

    // Back-off of the reconnection after the bus went away: the first try
    // after the first delay, each failure doubles it up to the last.
    static constexpr unsigned int kFirstReconnectSeconds = 1;
    static constexpr unsigned int kLastReconnectSeconds = 60;
    // How long a reconnection waits for the bus to answer its greeting,
    // then its name request, before it counts as failed.
    static constexpr int kNameRequestTimeoutMs = 5000;

    // Calls of one sender that may wait to be served; more are refused at
    // once with LimitsExceeded. A system bus lets a caller wait on as many
    // replies.
    static constexpr size_t kMaxQueuedCallsPerSender = 128;
    // Reply bytes a sender may leave unread at the bus before its next call
    // waits for it to read, far below the bus's own limit (127 MiB on a
    // system bus) on what the daemon may have waiting there for everyone.
    static constexpr uint64_t kMaxUnreadReplyBytes = 8 * 1024 * 1024;
    // How often the bus is asked again whether such a sender has read.
    static constexpr unsigned int kFirstUnreadRecheckMs = 10;
    static constexpr unsigned int kLastUnreadRecheckMs = 1000;
    // Questions about callers' identities open at the bus at once; further
    // callers wait their turn.
    static constexpr size_t kMaxCallerLookups = 8;
    // Senders remembered while they have nothing waiting, the least
    // recently served forgotten first.
    static constexpr size_t kMaxIdleSenders = 256;

    // The caller of the call being served, as the bus told before the call
    // was served (for a processor that needs the caller, see NeedsCaller);
    // never waits on the bus. False with the reason when it is not known.
    bool CallerOfCall(DBusMessage* message, CQXMDbusCaller& caller, std::string& reason);
    // Calls waiting to be served, of every sender.
    size_t QueuedCalls() const;
    // How long a caller's call waits for the bus to tell who the caller
    // is before it is refused.
    static int s_CallerLookupTimeoutMs;

protected:
    // Describes a signal the server emits under its interface in the
    // introspection document (processors describe only what they serve).
    void DescribeEmittedSignal(const char* interface, const std::string& fragment);

    // Offers the message to the processors: 1 when one took it, 0 when none
    // did, the taker's result when its argument reading failed.
    int DispatchMessage(DBusMessage* message);

private:
    struct Sender;

    // What one dispatch left to do for its caller.
    struct Dispatch {
        DBusMessage* m_Message = nullptr;
        const CQXMDbusCaller* m_Caller = nullptr;   // told by the bus before
        bool m_Answered = false;
        bool m_AnsweredLater = false;
        std::string m_AnsweredError;   // the name of an error answer, for the log
        CQXMDbusActionProcessor* m_Taker = nullptr;
        std::string m_Failure;        // the log line of an argument error
        const char* m_FailureName = nullptr;
    };

    // Dispatches under an exception guard and answers a call that a taker
    // left without a reply. "where" names the path in log lines. Answers
    // whether the message was handled (for the filter's result).
    bool Serve(DBusMessage* message, const char* where, bool fromFilter, const CQXMDbusCaller* caller = nullptr);
    void AnswerError(DBusMessage* message, const char* name, const std::string& text);
    // The lost connection is dropped and made again from a timeout of the
    // loop: never inside that connection's own dispatch.
    void ScheduleReconnect();
    static int ReconnectCallback(void* data);
    // Greets the bus and asks for the name without waiting; the answers,
    // each bounded in time, end the reconnection.
    void Reconnect();
    // Sends the question ("Hello" or "RequestName"); its answer goes to
    // the matching Take (null when none came).
    bool AskBus(const char* member);
    static void BusAnswered(DBusPendingCall* pending, void* data);
    void TakeHelloAnswer(DBusMessage* answer);
    void TakeNameAnswer(DBusMessage* answer);
    void ReconnectFailed();
    void DropConnection();
    // Connects to the bus, waiting for its greeting, and attaches the
    // connection to the loop: 0 on success, 1 on a failure (logged).
    int Connect();
    void Attach();
    // Adds the match rules and the filter once the name is owned; "wait"
    // has each rule's refusal waited for (before the loop runs only).
    void StartServing(bool wait);

    // The sender's queue: a call beyond its bound is refused at once.
    void QueueCall(DBusMessage* message);
    Sender& SenderNamed(const std::string& name);
    void ForgetIdleSenders();
    // Puts a sender with calls and nothing to wait for in the turns, and
    // has the loop serve them.
    void MakeReady(Sender& sender);
    void ScheduleServing();
    static int ServeCallback(void* data);
    // Serves one call of the next sender in turn that may be served; false
    // when none may. "where" names the path in log lines.
    bool ServeNext(const char* where);
    // Whether the sender's first call may be served now; otherwise the
    // sender starts waiting for what it lacks.
    bool Admit(Sender& sender, DBusMessage* call);
    bool NeedsCaller(DBusMessage* message);
    void AskUnread(Sender& sender);
    static void UnreadAnswered(DBusPendingCall* pending, void* data);
    void TakeUnreadAnswer(Sender& sender, DBusMessage* answer);
    static int RecheckCallback(void* data);
    void LookUpCaller(Sender& sender);
    void AskCaller(Sender& sender, const char* question);
    static void CallerAnswered(DBusPendingCall* pending, void* data);
    void TakeCallerAnswer(Sender& sender, DBusMessage* answer);
    void LookupSlotFreed();
    // The sender's first call answered with the error, its others served.
    void RefuseFirstCall(Sender& sender, const char* name, const std::string& text);
    bool Send(Sender& sender, DBusMessage* question, int timeoutMs, DBusPendingCallNotifyFunction answered);
    // Senders by name; m_Turns names those ready to be served, in turn.
    std::map<std::string, std::unique_ptr<Sender>> m_Senders;
    std::deque<std::string> m_Turns;
    std::deque<std::string> m_LookupWaiters;
    size_t m_Lookups = 0;
    uint64_t m_ServedCalls = 0;
    unsigned int m_ServeSource = 0;
    // Whether the bus tells how much waits for a connection (1 yes, 0 not
    // asked yet, -1 it refused).
    int m_BusTellsUnread = 0;

    std::string m_ServiceName;
    DBusError m_Error;
    DBusConnection* m_Connection = nullptr;
    bool m_FilterInstalled = false;
    bool m_PollingAllowed = true;
    // Whole monotonic seconds: a wall clock set meanwhile says nothing of
    // how long the bus has been quiet.
    int64_t m_LastActivity = 0;
    std::vector<std::string> m_MatchRules;
    std::vector<CQXMDbusActionProcessor*> m_Processors;
    std::vector<std::pair<std::string, std::string>> m_EmittedSignals;   // interface, fragment
    Dispatch* m_Dispatch = nullptr;
    std::unique_ptr<CQXMDbusStoreQueue> m_StoreQueue;
    unsigned int m_ReconnectSource = 0;   // GLib source id, removed with the server
    unsigned int m_ReconnectSeconds = kFirstReconnectSeconds;
    DBusPendingCall* m_BusRequest = nullptr;   // a reconnection's, unanswered
    const char* m_BusQuestion = "";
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
