/*
 * Pages the rows of an open statement into D-Bus replies. AppendPage steps one row ahead into
 * m_Ahead, and a row that does not fit stays there and opens the next page, so no row is lost
 * between calls. The idle timer runs beside this and holds a raw pointer to the object, which is
 * why the destructor disarms it.
 */
#include "QXMDbusPagedResult.h"

#include "QXMDbusActionProcessor.h"
#include "QXMDbusUtf8.h"

CQXMDbusPagedResult::CQXMDbusPagedResult(std::unique_ptr<CFhStatementCursor> cursor) : m_Cursor(std::move(cursor))
{
}

CQXMDbusPagedResult::~CQXMDbusPagedResult()
{
    DisarmIdleTimeout();
}

size_t CQXMDbusPagedResult::RowBytes(const Row& row)
{
    size_t bytes = 8;   // the array's length and alignment
    for (const std::string& text : row)
        bytes += QXMDbusStringBytes(text.size());
    return bytes;
}

bool CQXMDbusPagedResult::AppendRow(DBusMessageIter* reply, const Row& row)
{
    DBusMessageIter array;
    if (!dbus_message_iter_open_container(reply, DBUS_TYPE_ARRAY, DBUS_TYPE_STRING_AS_STRING, &array))
        return false;
    bool ok = true;
    for (const std::string& text : row) {
        // Made valid when the row was stepped.
        const char* pointer = text.c_str();
        ok = ok && dbus_message_iter_append_basic(&array, DBUS_TYPE_STRING, &pointer);
    }
    return dbus_message_iter_close_container(reply, &array) && ok;
}

bool CQXMDbusPagedResult::AppendPage(DBusMessageIter* reply, size_t maxRows, size_t maxBytes, int& sent,
                                     dbus_int32_t& more)
{
    sent = 0;
    more = 0;
    if (m_Cursor)
        m_Cursor->NewCall();
    size_t bytes = kQXMDbusReplyOverheadBytes;
    for (;;) {
        if (!m_HasAhead) {
            if (m_Done || !m_Cursor)
                return true;
            if (!m_Cursor->NextRow(m_Ahead)) {
                m_Done = true;
                // The statement is released as soon as its last row was stepped, not when the
                // result is destroyed; m_Done keeps later pages empty.
                m_Cursor.reset();
                return true;
            }
            for (std::string& text : m_Ahead)
                text = QXMDbusValidUtf8(text);
            m_HasAhead = true;
        }
        // A row is in hand here, so more is certain. Three rows with maxRows 2 give two rows and
        // more 1, then one row and more 0.
        if (static_cast<size_t>(sent) == maxRows) {
            more = 1;
            return true;
        }
        const size_t rowBytes = RowBytes(m_Ahead);
        // Subtracting keeps a huge row from overflowing a sum; maxBytes must be at least
        // kQXMDbusReplyOverheadBytes, as the difference is unsigned.
        if (rowBytes > maxBytes - bytes) {
            if (sent == 0)
                return false;
            more = 1;
            return true;
        }
        if (!AppendRow(reply, m_Ahead))
            return false;
        bytes += rowBytes;
        ++sent;
        ++m_RowsSent;
        // The swap frees the sent row's memory, which clear() would keep.
        Row().swap(m_Ahead);
        m_HasAhead = false;
    }
}

void CQXMDbusPagedResult::ArmIdleTimeout(unsigned milliseconds, std::function<void()> onIdle)
{
    DisarmIdleTimeout();
    m_OnIdle = std::move(onIdle);
    m_IdleSource = g_timeout_add(milliseconds, &CQXMDbusPagedResult::IdleExpired, this);
}

void CQXMDbusPagedResult::DisarmIdleTimeout()
{
    if (m_IdleSource)
        g_source_remove(m_IdleSource);
    m_IdleSource = 0;
}

gboolean CQXMDbusPagedResult::IdleExpired(gpointer self)
{
    CQXMDbusPagedResult* result = static_cast<CQXMDbusPagedResult*>(self);
    // The source ends with this call; the handler may destroy the result.
    result->m_IdleSource = 0;
    // Moved to a local so that the function outlives the result if it destroys it; result is not
    // touched after this.
    std::function<void()> onIdle = std::move(result->m_OnIdle);
    try {
        if (onIdle)
            onIdle();
    } catch (...) {
    }
    return G_SOURCE_REMOVE;
}
