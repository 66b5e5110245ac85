#include "CLtException.h"

#include <sqlite3.h>

CLtException CLtException::FromConnection(int32_t code, sqlite3* db)
{
    const char* text = db ? sqlite3_errmsg(db) : nullptr;
    return CLtException(code, text ? text : "");
}
