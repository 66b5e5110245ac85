// The mail database made anew for a damaged one: built beside it with what
// it still gives, the damaged file kept, the new one put in its place.
#include "CDbAdmin.h"

#include "DbAdminFiles.h"
#include "DbAdminRestore.h"
#include "LtHomeVfs.h"
#include "ReplacementFile.h"
#include "UnreadableTally.h"

#include <glib.h>
#include <sqlite3.h>

#include <stdexcept>
#include <vector>

using dbadmin::kMaxFolderSettingsRead;
using dbadmin::kMaxFoldersRead;

namespace {

// Folder names as a notice names them: a few, each cut short, with no
// character that would end the notice's line.
std::string NamesOf(const std::vector<std::string>& names)
{
    const size_t kMaxNamed = 8;
    const size_t kMaxNameBytes = 64;
    std::string text;
    for (size_t i = 0; i < names.size() && i < kMaxNamed; ++i) {
        std::string name = names[i].substr(0, kMaxNameBytes);
        for (char& c : name)
            if (static_cast<unsigned char>(c) < 0x20)
                c = ' ';
        text += (i == 0 ? "" : ", ") + name;
    }
    if (names.size() > kMaxNamed)
        text += " and " + std::to_string(names.size() - kMaxNamed) + " more";
    return text;
}

}  // namespace

bool CDbAdmin::RemakeDamagedDatabase(const char* database, const char* schema, std::string& failure,
                                     const char* why)
{
    const std::string path = DatabasePath(database);
    CloseDatabase();
    ReleaseMailStore();
    // From here on a kill leaves the work to the next start.
    if (!DamageMarked(path))
        MarkDamage(path);
    std::string schemaPath;
    try {
        schemaPath = schema ? std::string(schema) : FindSchemaFile();
    } catch (const std::exception& e) {
        failure = e.what();
        return false;
    }
    g_message("Making the damaged database %s anew from %s", path.c_str(), schemaPath.c_str());

    dbadmin::Restored restored;
    CReplacementFile file;
    // Reads of the damaged file that fail while it is carried leave what
    // the user made offline in the kept copy: the new database records what
    // went, and what did not is taken up from the copy at a later start
    // whose reads of it succeed. Until then the files of its messages stay,
    // and the new database hands out no id that names one of them.
    const std::string token = UnsentToken();
    const bool owedBefore = UnsentOwed(path);
    bool readsFailed = false;
    const int rc = BuildDatabase(
        path, schemaPath, file,
        [&](sqlite3* fresh) {
            const uint64_t faultsBefore = LtReadFaults();
            restored = dbadmin::Restore(fresh, path);
            readsFailed = LtReadFaults() != faultsBefore;
            if (readsFailed)
                dbadmin::NoteCarried(fresh, token, restored.carried);
            if (readsFailed || owedBefore)
                RaiseIdsAboveMailFiles(fresh);
        },
        failure);
    if (rc != SQLITE_OK)
        return false;
    // Without the record of what went, a copy whose work waits could send
    // some of it twice: it is given up, and said.
    const bool recordLost = owedBefore && !restored.recordWhole;
    if (recordLost) {
        g_warning("The record of the unsent work taken up from the kept copies did not read: what waits in them is "
                  "not taken up, so that none of it is sent twice");
        ForgetUnsent(path);
    }
    const std::string kept = KeepDamaged(path);
    if (readsFailed && !kept.empty() && !OweUnsent(path, kept, token)) {
        failure = std::string("the unsent work left in the kept copy could not be marked: ") + g_strerror(errno);
        file.Discard();
        return false;
    }
    s_DamagedCopy = kept;
    s_RemadeWhy = why != nullptr ? why : kRemadeForDamage;
    s_RemadeShortfall.clear();
    if (s_RemadeWhy == kRemadeForUnreadable)
        s_RemadeShortfall += "; the same place of the file did not read at the starts of " +
                             std::to_string(CUnreadableTally::kDamageSpanMillis / 60000) +
                             " minutes and more: what the rest of it gave was carried";
    if (!restored.nameTaken.empty())
        s_RemadeShortfall += "; the account's name the settings lost was taken back from its rows: " +
                             NamesOf({restored.nameTaken});
    if (!restored.activeUnread.empty())
        s_RemadeShortfall += "; the settings of " + std::to_string(restored.activeUnread.size()) +
                             " folders could not be read: " + NamesOf(restored.activeUnread) +
                             " sync as active folders";
    if (!restored.activeLost.empty())
        s_RemadeShortfall += "; the folder settings of " + NamesOf(restored.activeLost) +
                             " were lost: they sync as active folders";
    if (restored.fromIndex > 0)
        s_RemadeShortfall += "; " + std::to_string(restored.fromIndex) +
                             " folders whose rows were lost came back from the index of their names, at the top level";
    if (restored.bounded)
        s_RemadeShortfall += "; only the first " + std::to_string(kMaxFoldersRead) + " folders and " +
                             std::to_string(kMaxFolderSettingsRead) + " folder settings could be carried";
    const dbadmin::Carried& carried = restored.carried;
    if (carried.outboxLost > 0)
        s_RemadeShortfall += "; " + std::to_string(carried.outboxLost) +
                             " unsent messages of the Outbox could not be carried";
    if (carried.outboxCut)
        s_RemadeShortfall += "; the Outbox could not be read whole: unsent messages may be lost";
    if (carried.editsLost > 0)
        s_RemadeShortfall += "; " + std::to_string(carried.editsLost) +
                             " changes made on the device and not yet sent could not be carried";
    if (carried.editsCut)
        s_RemadeShortfall += "; the changes made on the device and not yet sent could not be read whole";
    if (restored.oversized > 0)
        s_RemadeShortfall += "; " + std::to_string(restored.oversized) +
                             " folders and settings longer than the bounds could not be carried";
    if (restored.refused + carried.refused > 0)
        s_RemadeShortfall += "; " + std::to_string(restored.refused + carried.refused) +
                             " rows the new database refused could not be carried";
    if (recordLost)
        s_RemadeShortfall += "; the record of the unsent work taken up from the kept copies did not read: what waits in "
                             "them is not taken up";
    if (readsFailed)
        s_RemadeShortfall += kept.empty() ? "; reads of the damaged file failed, and what they held of the unsent mail "
                                            "and changes is lost with it"
                                          : "; reads of the damaged file failed: what they held of the unsent mail and "
                                            "changes waits in the kept copy, for a later start that reads it";
    // The owed sync goes with the new file from before it is in place: put
    // there without its mark, a kill would leave an empty mailbox that no
    // start syncs.
    if (!MarkRemade(path, file.Descriptor())) {
        failure = std::string("the sync owed to the new database could not be marked: ") + g_strerror(errno);
        file.Discard();
        return false;
    }
    // The new file replaces the damaged one in one step; until then the
    // damaged one, with its mark, is the database.
    if (!file.Commit()) {
        failure = std::string("the new database could not be put in place: ") + g_strerror(errno);
        return false;
    }
    UnmarkDamage(path);
    ForgetWholeCheck(path);
    CUnreadableTally::Forget(path);
    CLtConn::ForgetDamage();
    // The bodies and attachments were the damaged database's items, but
    // those of the unsent messages carried, and all of them while a kept
    // copy's unsent work waits. A kill here leaves files without rows, which
    // the next start sweeps.
    if (!UnsentOwed(path))
        EmptyMailDirectories(carried.files);
    s_MadeAnew = true;
    g_message("Mail folders made again: %zu read from the damaged database, %zu default; %zu settings kept; "
              "%zu unsent messages and %zu changes not yet sent carried",
              restored.folders, restored.defaults, restored.settings, carried.outbox, carried.edits);
    return true;
}
