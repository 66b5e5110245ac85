#ifndef CORVANE_DBUS_QXMDBUSEXECSTATEMENTMETHOD_H
#define CORVANE_DBUS_QXMDBUSEXECSTATEMENTMETHOD_H

#include <stddef.h>

#include <map>
#include <memory>
#include <string>

#include "QXMDbusActionProcessor.h"
#include "QXMDbusPagedResult.h"

class CQXMDbus;

// SQL on the mail database for a peer: "ExecStatement" runs a statement and
// answers its first page of rows, "GiveMore" the next page of the same
// result, "ExecSql" runs a statement and answers all its rows. Each row is
// one array of its column texts, followed by an INT32 more-to-come.
//
// A paged result belongs to the caller's bus name: its statement stays open
// and is stepped page by page; it ends with its last page, the caller's next
// "ExecStatement", the caller leaving the bus, or an idle time-out. Only a
// bounded number of callers may hold one at once.
//
// A refused or failing statement is answered with an error that carries
// SQLite's text. A page ends early (more-to-come 1) where another row would
// make the reply too large; a row, or an "ExecSql" result, that does not fit
// into a reply at all (bytes, or rows for its signature) is answered with
// LimitsExceeded.
class CQXMDbusExecStatementMethodProcessor : public CQXMDbusActionProcessorFW {
public:
    static constexpr size_t kPageRows = 20;
    // The most an SQL reply carries: the reply is built whole in memory (and
    // its buffer grows by doubling), inside the daemon's 32 MiB.
    static constexpr size_t kMaxReplyBytes = 2 * 1024 * 1024;
    // A reply's signature has room for this many rows ("as" each) and the
    // closing INT32.
    static constexpr size_t kMaxReplyRows = (DBUS_MAXIMUM_SIGNATURE_LENGTH - 1) / 2;
    static constexpr size_t kMaxOpenResults = 8;
    static constexpr unsigned kDefaultIdleMillis = 120 * 1000;
    // Tests shorten it.
    static unsigned s_IdleMillis;
    static constexpr const char* kSqlError = "com.velmar.email.CV.Error.SqlFailed";

    explicit CQXMDbusExecStatementMethodProcessor(CQXMDbus* server);
    bool Matches(DBusMessage* message) override;
    int Process(DBusMessage* message, DBusError* error) override;
    std::string GetIntrospection() override;

    // Callers holding a paged result.
    size_t OpenResults() const { return m_Results.size(); }

private:
    // The caller's statement, open; null after answering the call (missing
    // statement: left to the frame's error answer; refused: an error).
    std::unique_ptr<CFhStatementCursor> Open(DBusMessage* message, DBusError* error, const std::string& member);
    // The reply with one page (paged) or everything (unpaged) of the result,
    // not yet sent; more tells whether the result goes on. Null when the call
    // was answered with an error instead (the result is then over).
    DBusMessage* Answer(DBusMessage* message, const std::string& member, CQXMDbusPagedResult& result, bool paged,
                        bool& more);
    // Sends and releases a reply of Answer.
    void Send(DBusMessage* reply);
    void Keep(const std::string& caller, std::unique_ptr<CQXMDbusPagedResult> result);
    void Forget(const std::string& caller);
    // A caller's bus name that left: its result goes.
    void HearNameOwnerChanged(DBusMessage* message);
    static std::string OwnerGoneRule(const std::string& caller);

    std::map<std::string, std::unique_ptr<CQXMDbusPagedResult>> m_Results;
};

#endif
