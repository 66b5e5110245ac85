#include "QXMDbusExecStatementMethod.h"

#include <glib.h>

#include <exception>

#include "CQXMLogger.h"
#include "FhRemoteMethods.h"
#include "QXMDbus.h"
#include "QXMDbusUtf8.h"

namespace {

const char kPaged[] = "ExecStatement";
const char kNextPage[] = "GiveMore";
const char kUnpaged[] = "ExecSql";

void LogUT(const std::string& member, const char* text, const char* more = nullptr)
{
    CQXMLogger::LogStrings(CQXMLogger::kUtilities, member.c_str(), text, more, nullptr);
}

}  // namespace

CQXMDbusExecStatementMethodProcessor::CQXMDbusExecStatementMethodProcessor(CQXMDbus* server)
    : CQXMDbusActionProcessorFW(server, 1, CQXMDbus::kInterface)
{
    SetMember(kPaged);
}

bool CQXMDbusExecStatementMethodProcessor::Matches(DBusMessage* message)
{
    if (message == nullptr)
        return false;
    for (const char* member : {kPaged, kNextPage, kUnpaged}) {
        if (dbus_message_is_method_call(message, CQXMDbus::kInterface, member)) {
            Log(std::string("DBUS Function Starting: ") + member);
            return true;
        }
    }
    return false;
}

std::string CQXMDbusExecStatementMethodProcessor::GetIntrospection()
{
    return MethodFragment(kPaged, {{"stmt", "s", "in"}, {"resultsarray", "as", "out"}, {"moretocome", "i", "out"}}) +
           MethodFragment(kNextPage, {{"resultsarray", "as", "out"}, {"moretocome", "i", "out"}});
}

void CQXMDbusExecStatementMethodProcessor::DropPending()
{
    std::vector<Row>().swap(m_Rows);
    m_NextRow = 0;
}

size_t CQXMDbusExecStatementMethodProcessor::RowBytes(const Row& row)
{
    size_t bytes = 8;   // the array's length and alignment
    for (const std::string& text : row)
        bytes += QXMDbusStringBytes(text.size());
    return bytes;
}

bool CQXMDbusExecStatementMethodProcessor::AppendRow(DBusMessageIter* reply, const Row& row)
{
    DBusMessageIter array;
    if (!dbus_message_iter_open_container(reply, DBUS_TYPE_ARRAY, DBUS_TYPE_STRING_AS_STRING, &array))
        return false;
    bool ok = true;
    for (const std::string& text : row) {
        // Made valid when the rows came in.
        const char* pointer = text.c_str();
        ok = ok && dbus_message_iter_append_basic(&array, DBUS_TYPE_STRING, &pointer);
    }
    return dbus_message_iter_close_container(reply, &array) && ok;
}

std::vector<CQXMDbusExecStatementMethodProcessor::Row> CQXMDbusExecStatementMethodProcessor::RunStatement(
    DBusMessage* message, DBusError* error, const std::string& member)
{
    std::vector<Row> rows;
    const char* statement = nullptr;
    if (!dbus_message_get_args(message, error, DBUS_TYPE_STRING, &statement, DBUS_TYPE_INVALID) ||
        statement == nullptr) {
        LogUT(member, "NULL SQL");
        return rows;
    }
    LogUT(member, "SQL:", statement);
    CQXMDbus* daemon = static_cast<CQXMDbus*>(Server());
    CFhRemoteMethods* plugin = daemon ? daemon->GetMailMethods() : nullptr;
    if (plugin == nullptr) {
        LogUT(member, ":: exception in ExecStatement:", "no mail plug-in");
        return rows;
    }
    try {
        rows = plugin->ExecStatement(statement);
    } catch (const std::exception& e) {
        LogUT(member, ":: exception in ExecStatement:", e.what());
        rows.clear();
        return rows;
    }
    for (Row& row : rows)
        for (std::string& text : row)
            text = QXMDbusValidUtf8(text);
    return rows;
}

bool CQXMDbusExecStatementMethodProcessor::AppendPage(DBusMessageIter* reply, int& sent, dbus_int32_t& more)
{
    size_t bytes = kQXMDbusReplyOverheadBytes;
    while (m_NextRow < m_Rows.size()) {
        if (static_cast<size_t>(sent) == kPageRows) {
            more = 1;
            break;
        }
        size_t rowBytes = RowBytes(m_Rows[m_NextRow]);
        if (rowBytes > kQXMDbusMaxReplyBytes - bytes) {
            if (sent == 0)
                return false;
            more = 1;
            break;
        }
        if (!AppendRow(reply, m_Rows[m_NextRow]))
            return false;
        // A sent row's texts are released at once; a large result shrinks
        // page by page.
        Row().swap(m_Rows[m_NextRow]);
        bytes += rowBytes;
        ++sent;
        ++m_NextRow;
    }
    return true;
}

int CQXMDbusExecStatementMethodProcessor::Process(DBusMessage* message, DBusError* error)
{
    if (!Matches(message))
        return 0;
    if (!Authorize(message))
        return 1;
    const std::string member = dbus_message_get_member(message);
    g_info("%s", member.c_str());
    const bool paged = member != kUnpaged;
    std::vector<Row> rows;
    if (member != kNextPage) {
        if (paged && !m_Rows.empty()) {
            LogUT(member, "Query while old results pending");
            DropPending();
        }
        rows = RunStatement(message, error, member);
        if (paged) {
            m_Rows.swap(rows);
            m_NextRow = 0;
        }
    }

    DBusMessage* reply = dbus_message_new_method_return(message);
    if (reply == nullptr)
        return 1;
    DBusMessageIter out;
    dbus_message_iter_init_append(reply, &out);
    int sent = 0;
    dbus_int32_t more = 0;
    bool fits = true;
    if (paged) {
        fits = AppendPage(&out, sent, more);
    } else {
        size_t bytes = kQXMDbusReplyOverheadBytes;
        for (const Row& row : rows) {
            size_t rowBytes = RowBytes(row);
            if (rowBytes > kQXMDbusMaxReplyBytes - bytes) {
                fits = false;
                break;
            }
            bytes += rowBytes;
        }
        for (size_t i = 0; fits && i < rows.size(); ++i) {
            fits = AppendRow(&out, rows[i]);
            ++sent;
        }
    }
    if (fits && dbus_message_iter_append_basic(&out, DBUS_TYPE_INT32, &more)) {
        g_message("Query returned %d of %d row, more=%d", sent, static_cast<int>(m_Rows.size()),
                  static_cast<int>(more));
        SendReply(reply);
    } else {
        ReplyError(message, DBUS_ERROR_LIMITS_EXCEEDED, member + ": the result does not fit into one reply");
        // A paged result cannot go on past a row that never fits.
        if (paged)
            more = 0;
    }
    dbus_message_unref(reply);
    if (paged && more == 0)
        DropPending();
    return 1;
}
