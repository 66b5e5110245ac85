#ifndef CORVANE_SQLITE_LTTRACE_H
#define CORVANE_SQLITE_LTTRACE_H

// Switch of the SQL statement trace, one byte, false at start; the e-mail
// plugin turns it on together with its log level.
extern bool LtSqlTrace;

// Trace hook for sqlite3_trace: while LtSqlTrace is set every statement is
// logged as "SQL:" and its text at message level.
extern "C" void sqlite_tracer(void* user, const char* sql);

#endif
