#ifndef CORVANE_ADMIN_DBADMINFILES_H
#define CORVANE_ADMIN_DBADMINFILES_H

// What the parts of the database administration share: the daemon home's
// paths, how a file there is looked at, and how a mark names the file it
// was made for.
#include <stddef.h>
#include <sys/types.h>

#include <string>

struct sqlite3;
struct stat;

namespace dbadmin {

extern const char kHome[];
extern const char kBodyDirectory[];
extern const char kAttachmentDirectory[];

const mode_t kPrivateFileMode = 0600;
const size_t kMaxMarkBytes = 64;

// Looked at without following a link (in the daemon home through its
// handle): a link at the database's name is there, and is refused when
// opened.
bool Exists(const std::string& path);
// Only a file that is surely not there counts as missing: one that cannot
// be looked at now is left to the check, which does not remove it.
bool Missing(const std::string& path);

// A mark names the database file it was made for by its inode: the device
// number may differ at the next boot (a home mounted in another order), and
// a mark that outlives a power cut must still name its file then. The file
// a mark names stays linked while the mark matters (the damaged one under
// its kept name, the new one at the database's), so no other file takes its
// inode meanwhile.
std::string Identity(const struct stat& status);
// Whether a mark's first line names the file; a mark of an earlier release
// gives the device number before the inode.
bool NamesFile(const std::string& line, const struct stat& status);
bool SameFile(const std::string& path, const struct stat& file);

// Whether the database's schema holds a table or an index of that name.
// Throws CLtException.
bool SchemaHolds(sqlite3* db, const char* type, const char* name);

}  // namespace dbadmin

#endif
