#include "LtTrace.h"

#include <glib.h>

bool LtSqlTrace = false;

namespace {

// SQLite hands a starting statement its unexpanded text, or for a trigger a
// comment naming it.
int TraceStatement(unsigned type, void* user, void*, void* text)
{
    if (type == SQLITE_TRACE_STMT)
        sqlite_tracer(user, static_cast<const char*>(text));
    return 0;
}

}  // namespace

extern "C" void sqlite_tracer(void*, const char* sql)
{
    if (LtSqlTrace)
        g_message("SQL:%s", sql);
}

void LtInstallTrace(sqlite3* db)
{
    sqlite3_trace_v2(db, SQLITE_TRACE_STMT, &TraceStatement, nullptr);
}
