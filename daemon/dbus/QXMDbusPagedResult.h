#ifndef CORVANE_DBUS_QXMDBUSPAGEDRESULT_H
#define CORVANE_DBUS_QXMDBUSPAGEDRESULT_H

#include <dbus/dbus.h>
#include <glib.h>
#include <stddef.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "FhRemoteMethods.h"

// One bus caller's SQL result: the open statement, stepped only as pages are
// asked for, the row stepped ahead to learn whether more follow, and an idle
// time-out that ends a result its caller stopped asking for.
class CQXMDbusPagedResult {
public:
    typedef std::vector<std::string> Row;

    explicit CQXMDbusPagedResult(std::unique_ptr<CFhStatementCursor> cursor);
    // Removes the idle time-out.
    ~CQXMDbusPagedResult();
    CQXMDbusPagedResult(const CQXMDbusPagedResult&) = delete;
    CQXMDbusPagedResult& operator=(const CQXMDbusPagedResult&) = delete;

    // Appends rows, each as an array of its texts, until maxRows are in or
    // the next would take the reply past maxBytes; more is 1 when rows
    // remain. False when the next row alone does not fit (or the reply cannot
    // grow). A failing statement throws (std::exception, SQLite's text).
    bool AppendPage(DBusMessageIter* reply, size_t maxRows, size_t maxBytes, int& sent, dbus_int32_t& more);
    // Rows sent so far.
    size_t RowsSent() const { return m_RowsSent; }

    // (Re)starts the idle time-out; onIdle runs once when it expires (it may
    // destroy this object).
    void ArmIdleTimeout(unsigned milliseconds, std::function<void()> onIdle);

private:
    static size_t RowBytes(const Row& row);
    static bool AppendRow(DBusMessageIter* reply, const Row& row);
    static gboolean IdleExpired(gpointer self);
    void DisarmIdleTimeout();

    std::unique_ptr<CFhStatementCursor> m_Cursor;
    Row m_Ahead;
    bool m_HasAhead = false;
    bool m_Done = false;
    size_t m_RowsSent = 0;
    guint m_IdleSource = 0;
    std::function<void()> m_OnIdle;
};

#endif
