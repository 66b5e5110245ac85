#ifndef CORVANE_ADMIN_DBADMINCARRY_H
#define CORVANE_ADMIN_DBADMINCARRY_H

// What a database made anew for a damaged one takes over from it that the
// server has not had yet: the Outbox's messages, with their files, and the
// edit log with the messages and server keys its edits name.
#include <set>
#include <stddef.h>
#include <string>

class CLtStmt;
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
    // Rows the new database refused (a server key twice, say) and the
    // messages' keys not carried with them.
    size_t refused = 0;
    // The body and attachment files of the messages carried.
    std::set<std::string> files;
};

// What the damaged file still gives of the Outbox and the edit log, into
// the new database inside its transaction; counted, with what could not be
// carried. The damaged file is read as it lies, never written.
Carried CarryUnsent(sqlite3* damaged, sqlite3* fresh);

// The account's user name the system settings lost while the user rows
// still name it (the settings store writes them together, and an account
// removed takes only the name): the last user of the current server, or of
// the last server when none is current, with the server's id. False when
// the settings name a current user, or no user rows are left. Throws
// CLtException.
bool NameLeftInRows(sqlite3* db, std::string& user, int& server);

// Steps an insert of a row read from the damaged file into the new
// database: false when the new database refuses that row (a key it holds
// already, a value its column does not take), which the caller counts as
// not carried; any other failure throws, and the new database is not made.
bool InsertTaken(CLtStmt& insert);

}  // namespace dbadmin

#endif
