#ifndef CORVANE_DBUS_QXMDBUSACTIONPROCESSOR_H
#define CORVANE_DBUS_QXMDBUSACTIONPROCESSOR_H

#include <dbus/dbus.h>
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

class CQXMDbusServer;

// The most a reply of the daemon may carry. The bus drops a connection that
// sends a message over its own limit, and the daemon's name goes with it, so
// a reply that would outgrow this is answered with
// org.freedesktop.DBus.Error.LimitsExceeded instead.
constexpr size_t kQXMDbusMaxReplyBytes = 8 * 1024 * 1024;
// What a reply's header and fixed arguments may take of that.
constexpr size_t kQXMDbusReplyOverheadBytes = 4096;

// The bytes a STRING of that many bytes takes in a message body at most:
// length, text, terminator and alignment.
inline size_t QXMDbusStringBytes(size_t length)
{
    return length + 8;
}

// One D-Bus method or signal the daemon serves or hears. The server offers
// every incoming message to its processors in registration order; the first
// that takes it ends the walk. Processors match on interface and member only,
// so any object path reaches them.
class CQXMDbusActionProcessor {
public:
    // An argument of an introspection fragment: name, signature and, for
    // methods, "in" or "out".
    struct Arg {
        const char* m_Name;
        const char* m_Type;
        const char* m_Direction;
    };

    CQXMDbusActionProcessor(CQXMDbusServer* server, int isMethod, const char* interface);
    CQXMDbusActionProcessor(const CQXMDbusActionProcessor&) = delete;
    CQXMDbusActionProcessor& operator=(const CQXMDbusActionProcessor&) = delete;
    virtual ~CQXMDbusActionProcessor();

    // A method call (or signal) of this processor's interface and member.
    virtual bool Matches(DBusMessage* message);
    // False when the server refused the caller; a method that wants a reply
    // has then been answered INT32 -5.
    virtual bool Authorize(DBusMessage* message);
    virtual int NeedsAuthorization(DBusMessage* message);
    virtual int WantsReply();
    virtual int IsMethod();
    // Nonzero when this processor took the message. Argument reading fills
    // the error record given; the server then ends the walk.
    virtual int Process(DBusMessage* message, DBusError* error);
    virtual std::string GetIntrospection();
    virtual std::string GetInterface();
    virtual std::string GetMember();
    // Answers the call with one INT32.
    virtual void ReplyInt(DBusMessage* message, int32_t value);
    // Answers the call with a reply without arguments: it ran.
    void ReplyEmpty(DBusMessage* message);
    // Answers the call with an error of that name.
    void ReplyError(DBusMessage* message, const char* name, const std::string& text);
    // Whether a caller's text runs past maxBytes (a null text does not),
    // read no further than that; then the refusal to answer as
    // LimitsExceeded: "<member>: <what> is at most <maxBytes> bytes".
    bool IsTooLong(const char* text, size_t maxBytes, const char* what, std::string& refusal);
    // The same, answering the call with the refusal.
    bool RefuseTooLong(DBusMessage* message, const char* text, size_t maxBytes, const char* what);
    virtual void Log(const std::string& text);

    // False for a method that by design sends no answer ("Hibernate",
    // "Stop"): the frame then leaves the call to the D-Bus library, which
    // answers it at once with UnknownMethod, rather than owing the caller
    // an answer.
    virtual bool AnswersCalls();
    // True for a call this processor serves with its caller's rights: the
    // server has the bus tell who the caller is before it serves the call
    // (see CQXMDbusServer::CallerOfCall), without holding the loop.
    virtual bool NeedsCaller(DBusMessage* message);

    // Hands a reply to the server, which sends it and notes the call as
    // answered. Every answer goes this way.
    bool SendReply(DBusMessage* reply);

    // Introspection fragments of a method and of a signal; a method's
    // description, when given, goes with it as its documentation annotation.
    static std::string MethodFragment(const std::string& member, const std::vector<Arg>& args,
                                      const char* description = nullptr);
    static std::string SignalFragment(const std::string& member, const std::vector<Arg>& args);

protected:
    void SetMember(const char* member) { m_Member = member ? member : ""; }
    CQXMDbusServer* Server() const { return m_Server; }

private:
    int m_IsMethod;
    std::string m_Interface;
    std::string m_Member;
    CQXMDbusServer* m_Server;
};

// The base of every concrete processor of the daemon.
class CQXMDbusActionProcessorFW : public CQXMDbusActionProcessor {
public:
    using CQXMDbusActionProcessor::CQXMDbusActionProcessor;
};

#endif
