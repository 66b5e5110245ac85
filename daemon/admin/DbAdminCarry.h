#ifndef CORVANE_ADMIN_DBADMINCARRY_H
#define CORVANE_ADMIN_DBADMINCARRY_H

// What a database made anew for a damaged one takes over from it that the
// server has not had yet: the Outbox's messages, with their files, and the
// edit log with the messages and server keys its edits name.
#include <set>
#include <stddef.h>
#include <string>

struct sqlite3;

namespace dbadmin {

struct Carried {
    size_t outbox = 0;
    size_t outboxLost = 0;
    // The Outbox's list of messages did not read whole: how many it lost
    // is not known.
    bool outboxCut = false;
    size_t edits = 0;
    size_t editsLost = 0;
    bool editsCut = false;
    // The body and attachment files of the messages carried.
    std::set<std::string> files;
};

// What the damaged file still gives of the Outbox and the edit log, into
// the new database inside its transaction; counted, with what could not be
// carried. The damaged file is read as it lies, never written.
Carried CarryUnsent(sqlite3* damaged, sqlite3* fresh);

}  // namespace dbadmin

#endif
