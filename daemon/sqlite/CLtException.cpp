#include "CLtException.h"

#include "CLtConn.h"

#include <sqlite3.h>

CLtException CLtException::FromConnection(int32_t code, sqlite3* db)
{
    CLtConn::NoteFailure(code, db);
    const char* text = db ? sqlite3_errmsg(db) : nullptr;
    return CLtException(code, text ? text : "");
}
