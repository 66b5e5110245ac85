#ifndef CORVANE_SQLITE_LTTRACE_H
#define CORVANE_SQLITE_LTTRACE_H

#include <sqlite3.h>

// Switch of the SQL statement trace, one byte, false at start; the e-mail
// plugin turns it on together with its log level.
extern bool LtSqlTrace;

// Logs one statement text: while LtSqlTrace is set, as "SQL:" and the text
// at message level.
extern "C" void sqlite_tracer(void* user, const char* sql);

// Traces every statement of the connection through sqlite_tracer as it
// starts, by its text as written: bound values (passwords among them) are
// never expanded into the log.
void LtInstallTrace(sqlite3* db);

#endif
