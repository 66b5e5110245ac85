#include "LtTrace.h"

#include <glib.h>

bool LtSqlTrace = false;

extern "C" void sqlite_tracer(void*, const char* sql)
{
    if (LtSqlTrace)
        g_message("SQL:%s", sql);
}
