#ifndef CORVANE_ADMIN_DBADMINCARRY_H
#define CORVANE_ADMIN_DBADMINCARRY_H

// What a database made anew for a damaged one takes over from it that the
// server has not had yet: the Outbox's messages, with their files, and the
// edit log with the messages and server keys its edits name.
#include <set>
#include <stddef.h>
#include <string>
#include <vector>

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
    // Changes to messages of the server that a take-up found the sync had
    // brought anew: the gateway knows those messages by their new ids now.
    size_t editsStale = 0;
    // The body and attachment files of the messages carried.
    std::set<std::string> files;
    // The ids the damaged file gave the messages and changes carried.
    std::vector<int> itemIds;
    std::vector<int> editIds;
};

// A later take-up of what a remake could not read: the rows carried before
// (by the remake, or an earlier take-up) are not carried again, and the
// changes get ids of the database they go into.
struct TakeUp {
    std::set<int> items;
    std::set<int> edits;
    // Whether changes to messages of the server go too: only while the
    // database holds none of the mail the sync brings anew.
    bool serverEdits = false;
};

// What the damaged file still gives of the Outbox and the edit log, into
// the new database inside its transaction; counted, with what could not be
// carried. The damaged file is read as it lies, never written.
Carried CarryUnsent(sqlite3* damaged, sqlite3* fresh, const TakeUp* takeUp = nullptr);

// The record, in the database carried into, of the rows carried from a
// kept copy (named by its token) whose unsent work did not read whole: a
// row goes once, whatever a start repeats. Throws CLtException.
void NoteCarried(sqlite3* db, const std::string& token, const Carried& carried);
// What was carried from the copy before; false when its take-up is done.
bool CarriedBefore(sqlite3* db, const std::string& token, TakeUp& takeUp);
void NoteTakeUpDone(sqlite3* db, const std::string& token);
// That record as the damaged file still gives it, into the new database:
// its rows keep their ids, so it goes on saying what went. False when it
// did not read whole. Throws CLtException when the new database refuses.
bool CarryRecord(sqlite3* damaged, sqlite3* fresh);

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
