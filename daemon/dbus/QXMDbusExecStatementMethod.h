#ifndef CORVANE_DBUS_QXMDBUSEXECSTATEMENTMETHOD_H
#define CORVANE_DBUS_QXMDBUSEXECSTATEMENTMETHOD_H

#include <stddef.h>

#include <string>
#include <vector>

#include "QXMDbusActionProcessor.h"

class CQXMDbus;

// SQL on the mail database for a peer: "ExecStatement" runs a statement and
// answers its first page of rows, "GiveMore" the next page of the same
// result, "ExecSql" runs a statement and answers all its rows. Each row is
// one array of its column texts, followed by an INT32 more-to-come. The
// rows of the last paged statement are kept until their last page is sent
// or the next "ExecStatement" replaces them.
//
// A page ends early (more-to-come 1) where another row would make the reply
// too large; a row, or an "ExecSql" result, that does not fit into a reply
// at all is answered with LimitsExceeded.
class CQXMDbusExecStatementMethodProcessor : public CQXMDbusActionProcessorFW {
public:
    static constexpr size_t kPageRows = 20;

    explicit CQXMDbusExecStatementMethodProcessor(CQXMDbus* server);
    bool Matches(DBusMessage* message) override;
    int Process(DBusMessage* message, DBusError* error) override;
    std::string GetIntrospection() override;

    // Rows of the paged result not yet sent.
    size_t PendingRows() const { return m_Rows.size() - m_NextRow; }

private:
    typedef std::vector<std::string> Row;

    // The plug-in's rows with every text valid for the bus; none when the
    // statement is missing or fails (logged).
    std::vector<Row> RunStatement(DBusMessage* message, DBusError* error, const std::string& member);
    void DropPending();
    // Appends the next page; false when its first row alone is too large.
    bool AppendPage(DBusMessageIter* reply, int& sent, dbus_int32_t& more);
    static bool AppendRow(DBusMessageIter* reply, const Row& row);
    static size_t RowBytes(const Row& row);

    std::vector<Row> m_Rows;
    size_t m_NextRow = 0;
};

#endif
