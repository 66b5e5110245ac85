#ifndef CORVANE_MAILSTORE_FHMAILSTORE_H
#define CORVANE_MAILSTORE_FHMAILSTORE_H

// The mail store: plain functions over the mail database, each taking the
// store's handle first. Errors of the store's own rules throw CFhException
// (code 1 null handle, 2 handle without store, 3 missing or unfitting
// argument, 4 store not created or body not written); SQLite failures pass
// through as CLtException.
#include <stddef.h>
#include <stdint.h>

#include <exception>
#include <functional>
#include <string>

struct sqlite3;
class CReplacementFile;
class FhMailStore;

// The handle: holds the store that fhms_open_db made; deleting the handle
// deletes the store.
struct fhms_ifobj {
    fhms_ifobj() = default;
    ~fhms_ifobj();
    fhms_ifobj(const fhms_ifobj&) = delete;
    fhms_ifobj& operator=(const fhms_ifobj&) = delete;

    FhMailStore* store = nullptr;
};

// Opening and checking.
// A new handle over the process's connection (CLtConn::Instance) with the
// field tag tables loaded; null when they cannot be loaded, and then
// *failure (when given) holds SQLite's code of the failure (0 on success).
fhms_ifobj* fhms_open_db(const char* path, int* failure = nullptr);
sqlite3* fhms_db(fhms_ifobj* handle);
// Whether a failure the store raised means the disk is full: SQLite's
// SQLITE_FULL, or a body file that could not be written for want of space.
bool fhms_is_disk_full(const std::exception& failure);
// Throws CLtException when the database does not answer "select id from
// folders", or when a MAILFIELDS column other than ID and FOLDER has no field
// type (a database whose creation stopped half-way).
void fhms_check(fhms_ifobj* handle);
// Removes the body and attachment files whose item or attachment no table
// names (left by a transaction that never committed, or a process that died
// before removing them), and the temporaries no writer holds. Nothing while a
// transaction is open. Throws when the database cannot be read, leaving what
// it could not tell about.
void fhms_remove_orphan_files(fhms_ifobj* handle);
void fhms_db_reopen(fhms_ifobj* handle);

// Folders. A folder path is the names from the top-level folder down, joined
// by tabs.
// Copies the path of the folder into the buffer of bufferSize bytes; 1 when
// the folder or one of its ancestors is missing or the parents form a cycle.
int fhms_id_to_folder(fhms_ifobj* handle, int folderId, char* buffer, size_t bufferSize);
// The id of the folder of the path (each name is looked up on its own),
// creating missing folders with type 6.
int fhms_folder_to_id(fhms_ifobj* handle, int* folderId, const char* path);

// Items. A message is made by fhms_prepare_insert, fhms_insert_field for each
// field and fhms_commit_insert_msg, in the caller's transaction if any. A new
// item id never shows the body files of an item that had the id but never
// committed.
int fhms_prepare_insert(fhms_ifobj* handle, int folderId);
int fhms_commit_insert_msg(fhms_ifobj* handle);
int fhms_commit(fhms_ifobj* handle);
// Deletes the message's SITEMS and MAILFIELDS rows, its body files and its
// attachment files; with record set the deletion goes to the edit log first.
// Inside a transaction the files go once the outermost transaction has
// committed (at the next call into the store), and stay when it rolls back.
void fhms_delete_msg(fhms_ifobj* handle, int msgId, bool record);
void fhms_delete_msg_edit(fhms_ifobj* handle, int msgId);
void fhms_delete_msg_noedit(fhms_ifobj* handle, int msgId);

// Fields, addressed by their names in SFIELDTYPES.
// Stores the name's tag; leaves it as it was for an unknown name.
int fhms_header_to_tag(fhms_ifobj* handle, int* tag, const char* name);
// Copies the tag's name into the buffer of nameSize bytes and its data type
// into dataType when given; an unknown tag gives "" and 0.
int fhms_tag_to_header(fhms_ifobj* handle, int tag, char* name, size_t nameSize, int16_t* dataType);
// A field of the message being made; "emlBody" goes to its body file at once.
int fhms_insert_field(fhms_ifobj* handle, const char* name, const char* value);
// The body of the message being made, or of a stored one, from a file that
// holds it whole (open at fd, its first length bytes): as "emlBody" would
// write it, never held in memory whole. A new message's body is a second
// name of the file where both lie on one file system, else a copy; either
// shows under the body's name only once whole.
int fhms_insert_body_file(fhms_ifobj* handle, int fd, uint64_t length);
// Begins the file of a body written before its message is made (one of many
// megabytes, a slice at a time), for fhms_insert_body_file: a temporary in
// the body folder, so that the body is a second name of it, and a daemon that
// dies before the message is made leaves nothing the start-up does not sweep.
// False, errno saying why, when none can be made.
bool fhms_begin_body_file(CReplacementFile& file);
int fhms_update_msg_body_file(fhms_ifobj* handle, int msgId, int fd, uint64_t length);
// Both throw CFhException code 3 for an item that has no SITEMS row.
int fhms_update_msg_field(fhms_ifobj* handle, int msgId, const char* name, const char* value);
int UpdateSField(fhms_ifobj* handle, int itemId, const char* name, const char* value);
// Loads the MAILFIELDS row of the message; 1 when there is none.
int fhms_read_msg_data(fhms_ifobj* handle, int msgId);
// A field of the message last loaded; "-1" with found false when it has none.
std::string fhms_msg_data(fhms_ifobj* handle, const char* name, bool* found);

// The edit log the next sync sends.
void fhms_addtoeditlog(fhms_ifobj* handle, int itemId, int editType, const char* argument,
                       bool synchronizing);
void fhms_msg_created(fhms_ifobj* handle, int itemId, bool synchronizing);
void fhms_msg_deleted(fhms_ifobj* handle, int itemId);
void fhms_tag_edited(fhms_ifobj* handle, int itemId, int tag);
void fhms_field_edited(fhms_ifobj* handle, int itemId, const char* name);
int fhms_delete_task(fhms_ifobj* handle, int entryId);

// Files under the daemon home.
std::string fhms_body_path(int msgId);
std::string fhms_body_path_r(int msgId);
std::string fhms_attachment_path(int attachmentId);
// A file written for rows of the caller's open transaction (an attachment's
// body) reaches the disk, with its directory, before that transaction's
// COMMIT does, together with the transaction's other files; a failed sync
// turns the COMMIT into a rollback. Outside a transaction the file is synced
// at once, and false tells that it could not be.
bool fhms_sync_with_commit(fhms_ifobj* handle, const std::string& path);
// Whether no file stands under the name of an item or attachment that has
// no row (the sweep of such files has run, and no transaction has rolled
// back since), so that the names of a new row need no clearing.
bool fhms_new_names_clear(fhms_ifobj* handle);
// Writes a file for rows of the caller's open transaction (an attachment's
// body), filled by fill from its descriptor: made under its name, which no
// committed row names yet, and brought to the disk with the transaction's
// COMMIT as fhms_sync_with_commit tells. Outside a transaction it replaces
// the file, synced at once. False when it is not written; nothing is then
// left under the name.
bool fhms_write_new_file(fhms_ifobj* handle, const std::string& path, const std::function<bool(int fd)>& fill);

// Account properties (ACCOUNTINFOS). A null or empty account stands for
// "global", except in fhms_delete_properties where only null does.
// The value of the key; empty when there is none, and on any failure, which
// is only logged.
std::string fhms_get_property(fhms_ifobj* handle, const char* account, const char* key);
void fhms_insert_property(fhms_ifobj* handle, const char* account, const char* key, const char* value);
// Updates the key's rows or, when there is none, inserts one; *inserted (when
// given) tells which.
void fhms_update_property(fhms_ifobj* handle, const char* account, const char* key, const char* value,
                          int* inserted = nullptr);
// Deletes the account's properties (equal), or those of every other account.
int fhms_delete_properties(fhms_ifobj* handle, const char* account, bool equal);

// Folder settings (FOLDERSETTINGS). Folder 0 stands for no folder: nothing is
// read or written for it. A key k may be locked by "kOverride" = 2 and
// overridden by the client through "k.Client" and "kOverride.Client".
// The value, else the default (empty without one).
std::string fhms_get_setting(fhms_ifobj* handle, const char* key, int folderId, const char* defaultValue);
// The value as a decimal integer; 1 for folder 0.
int fhms_get_setting_int(fhms_ifobj* handle, const char* key, int folderId, int defaultValue);
// 0, or 1 for folder 0.
int fhms_insert_setting(fhms_ifobj* handle, const char* key, const char* value, int folderId);
// Inserts the key or updates it unless it is locked; 0, or 1 for folder 0.
int fhms_set_setting(fhms_ifobj* handle, const char* key, const char* value, int folderId);
int fhms_set_setting_int(fhms_ifobj* handle, const char* key, int value, int folderId);
// A reset of the mail data that keeps a folder keeps the settings the user,
// the mail application and the server's profiles gave it (whether it syncs,
// its filters and limits); it drops only the sync's own record of the folder
// (these keys, the last four kept under the pseudo-folders), so that its
// next sync starts as a first one, and the settings of what it does not
// keep. The condition selects the rows a reset drops from FOLDERSETTINGS
// when the kept folders are the rows of FOLDERS.
constexpr const char* kFolderSyncStateKeys[] = {"HasSynced",          "FolderNeedsConfigure", "LastError",
                                                "ReceivedResponse",   "LocationConfigured",   "LocationClientID",
                                                "DeleteFolders"};
// Ids of no folder under which the settings table keeps what is set for
// the whole mail (the user's signatures among them) and the sync's global
// state; a reset keeps them as it keeps a folder.
constexpr int kSettingsPseudoFolders[] = {252, 253};
bool fhms_is_settings_pseudo_folder(int folderId);
std::string fhms_reset_folder_settings_condition();
// The client's value where the server allows an override and the client made
// one, else the server's; *serverOverride the server's "kOverride" (1 when
// absent). Folder 0 leaves both outputs as they are.
void fhms_get_overridable_setting(fhms_ifobj* handle, const char* key, int folderId, std::string* value,
                                  int* serverOverride);
// As above; an empty value leaves *value (the caller's default).
void fhms_get_overridable_setting_int(fhms_ifobj* handle, const char* key, int folderId, int* value,
                                      int* serverOverride);

// The mark that starts the anchor of an item held by a daemon from before
// the held items' anchors, where no sync of its folder was cut before its
// commits: a sync's or a push's, not known which, held under the anchor its
// folder had committed (the text after the mark).
constexpr char kHeldOriginUnknownMark[] = "\x01";

// Escaping of bytes for quoted SQL text: 0x00, 0x01, 0x27 and 0x5E become 0x01
// followed by the byte plus 1. The output needs 2 * length + 1 bytes; both
// answer the output length without the NUL they append.
size_t fhms_encode_binary(const unsigned char* data, size_t length, unsigned char* out);
size_t fhms_decode_binary(const unsigned char* text, unsigned char* out);

#endif
