#include "CLtException.h"

#include "CLtConn.h"

#include <sqlite3.h>

CLtException CLtException::FromConnection(int32_t code, sqlite3* db)
{
    // A BEGIN or COMMIT that met another process's lock counts like a
    // statement that did.
    if ((code & 0xff) == SQLITE_BUSY)
        CLtConn::NoteBusyFailure();
    const char* text = db ? sqlite3_errmsg(db) : nullptr;
    return CLtException(code, text ? text : "");
}
