// The damaged databases kept beside the mail database, and their removal
// where the disk has no room left for mail.
#include "CDbAdmin.h"

#include "DaemonHome.h"
#include "DbAdminFiles.h"
#include "UnreadableTally.h"

#include <errno.h>
#include <glib.h>
#include <sys/stat.h>

using dbadmin::SameFile;

namespace {

void RemoveWithJournals(const std::string& path)
{
    DaemonHome::Unlink(path);
    for (const char* suffix : CDbAdmin::kJournalSuffixes)
        DaemonHome::Unlink(path + suffix);
}

// The journals go with the kept file: left at the database's name they
// would be played back into the new database made there.
void MoveJournals(const std::string& from, const std::string& to)
{
    for (const char* suffix : CDbAdmin::kJournalSuffixes) {
        const std::string journal = from + suffix;
        struct stat status;
        if (DaemonHome::Status(journal, status) != 0)
            continue;
        DaemonHome::Unlink(to + suffix);
        if (DaemonHome::Link(journal, to + suffix) != 0)
            g_warning("Journal of the damaged database not kept: %s", g_strerror(errno));
        DaemonHome::Unlink(journal);
    }
}

}  // namespace

std::string CDbAdmin::KeepDamaged(const std::string& database)
{
    struct stat damaged;
    if (DaemonHome::Status(database, damaged) != 0)
        return "";
    const std::string first = database + kDamagedSuffix;
    const std::string other = database + kOtherDamagedSuffix;
    for (const std::string& kept : {first, other}) {
        if (SameFile(kept, damaged)) {
            MoveJournals(database, kept);
            return kept;
        }
    }
    // The copy that holds the user's mail is never replaced by a later one
    // that holds less (a database made anew that soon went bad again).
    std::string target = first;
    struct stat held;
    if (DaemonHome::Status(first, held) == 0) {
        target = other;
        if (damaged.st_size > held.st_size && !UnsentOwedFrom(database, other)) {
            RemoveWithJournals(other);
            if (DaemonHome::Rename(first, other) == 0) {
                MoveJournals(first, other);
                target = first;
            }
        }
    }
    // Nor is one whose unsent work is not taken up yet: the other name takes
    // the new one, or neither does.
    if (UnsentOwedFrom(database, target)) {
        target = target == first ? other : first;
        if (UnsentOwedFrom(database, target)) {
            g_warning("Damaged database %s not kept: both kept copies hold unsent work not taken up yet",
                      database.c_str());
            return "";
        }
    }
    RemoveWithJournals(target);
    if (DaemonHome::Link(database, target) != 0) {
        g_warning("Damaged database %s not kept: %s", database.c_str(), g_strerror(errno));
        MoveJournals(database, target);
        return "";
    }
    MoveJournals(database, target);
    return target;
}

uint64_t CDbAdmin::RemoveKeptCopies()
{
    // A home not made yet keeps no copies, and a disk without room is no
    // place to make it: the start makes it once it goes on.
    struct stat home;
    if (lstat(DaemonHome::Path().c_str(), &home) != 0 || !S_ISDIR(home.st_mode))
        return 0;
    const std::string database = DefaultDatabase();
    struct stat current;
    const bool hasCurrent = DaemonHome::Status(database, current) == 0;
    uint64_t freed = 0;
    for (const char* suffix : {kDamagedSuffix, kOtherDamagedSuffix}) {
        const std::string kept = database + suffix;
        struct stat status;
        // A remake cut short holds the database under both names: the
        // start's remake still needs it, and its removal frees nothing.
        if (DaemonHome::Status(kept, status) != 0 || (hasCurrent && SameFile(kept, current)))
            continue;
        // What the user made offline comes before the room for mail that
        // the server gives again.
        if (UnsentOwedFrom(database, kept)) {
            static bool told = false;
            if (!told)
                g_warning("Kept copy of the damaged mail database %s not removed though the disk is low: it holds "
                          "unsent mail or changes not taken up yet",
                          kept.c_str());
            told = true;
            continue;
        }
        uint64_t bytes = static_cast<uint64_t>(status.st_blocks) * 512;
        for (const char* journal : kJournalSuffixes) {
            struct stat journalStatus;
            if (DaemonHome::Status(kept + journal, journalStatus) == 0)
                bytes += static_cast<uint64_t>(journalStatus.st_blocks) * 512;
        }
        if (DaemonHome::Unlink(kept) != 0) {
            g_warning("Kept copy of the damaged mail database %s not removed: %s", kept.c_str(), g_strerror(errno));
            continue;
        }
        for (const char* journal : kJournalSuffixes)
            DaemonHome::Unlink(kept + journal);
        CUnreadableTally::Forget(kept);
        freed += bytes;
        if (s_DamagedCopy == kept)
            s_DamagedCopy.clear();
        g_warning("Kept copy of the damaged mail database %s removed to make room for the mail (%llu bytes): "
                  "the disk has no room left for both",
                  kept.c_str(), static_cast<unsigned long long>(bytes));
    }
    return freed;
}
