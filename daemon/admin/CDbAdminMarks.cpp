// The marks beside the mail database that outlive a kill: damage met and
// confirmed, a whole check owed, a database made anew whose mail is owed,
// and what this process knows of a remake.
#include "CDbAdmin.h"

#include "CLtConn.h"
#include "DaemonHome.h"
#include "DbAdminFiles.h"
#include "ReplacementFile.h"

#include <errno.h>
#include <fcntl.h>
#include <glib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

using dbadmin::Exists;
using dbadmin::Identity;
using dbadmin::kMaxMarkBytes;
using dbadmin::kPrivateFileMode;
using dbadmin::NamesFile;

// Small files named by the database path plus a suffix carry state to the next start, while these
// statics hold what this process knows. The damage and remade marks store the identity of the file
// they speak of, so a mark about a file since replaced is recognised and deleted; the mark for an
// owed check counts by its presence alone. RemakeDamagedDatabase fills the remake statics and then
// calls MarkRemade, which saves them, and TakeUpRemade reads them back at a later start.
bool CDbAdmin::s_MadeAnew = false;
std::string CDbAdmin::s_DamagedCopy;
std::string CDbAdmin::s_RemadeShortfall;
std::string CDbAdmin::s_RemadeWhy;
std::string CDbAdmin::s_RestMarker;

namespace {

// The first bytes of a journal SQLite can read back. A journal whose header
// is not synced yet has zeros there instead, and is no hot journal at all.
const unsigned char kJournalMagic[] = {0xd9, 0xd5, 0x05, 0xf9, 0x20, 0xa1, 0x63, 0xd7};
const size_t kMaxRemadeMarkBytes = 4096;

}  // namespace

bool CDbAdmin::AtRest()
{
    return !s_RestMarker.empty() && Exists(s_RestMarker);
}
void CDbAdmin::OweWholeCheck(const std::string& database)
{
    CReplacementFile mark;
    // The text written has no meaning to the reader: WholeCheckOwed looks only at whether the mark
    // can be found. A failed write is logged and not passed on to the caller.
    if (!mark.Begin(database + kCheckOwedSuffix, kPrivateFileMode) || !mark.Write("owed\n", 5) || !mark.Commit())
        g_warning("The whole check of the mail database not marked for the next start: %s", g_strerror(errno));
}

bool CDbAdmin::WholeCheckOwed(const std::string& database)
{
    struct stat status;
    return DaemonHome::Status(database + kCheckOwedSuffix, status) == 0;
}

void CDbAdmin::ForgetWholeCheck(const std::string& database)
{
    DaemonHome::Unlink(database + kCheckOwedSuffix);
}
bool CDbAdmin::MadeAnew()
{
    return s_MadeAnew;
}

const std::string& CDbAdmin::DamagedCopy()
{
    return s_DamagedCopy;
}
void CDbAdmin::MarkDamage(const std::string& database)
{
    struct stat status;
    // Without a file to identify, a mark could never be matched again, so none is written.
    if (DaemonHome::Status(database, status) != 0)
        return;
    const std::string identity = Identity(status);
    CReplacementFile mark;
    if (!mark.Begin(database + kDamageMarkSuffix, 0600) || !mark.Write(identity.data(), identity.size()) ||
        !mark.Commit())
        g_warning("Damage of the mail database not marked for the next start: %s", g_strerror(errno));
}

// Asking can change the disk: a mark that does not match the present database is deleted on the
// way to answering false.
bool CDbAdmin::DamageMarked(const std::string& database)
{
    const std::string markPath = database + kDamageMarkSuffix;
    std::string mark;
    if (!DaemonHome::ReadRegularFile(markPath, kMaxMarkBytes, mark))
        return false;
    struct stat status;
    const size_t end = mark.find('\n');
    // The newline must be the last byte, which shows the mark was written whole: a 12-byte mark
    // passes with its first newline at offset 11, and fails with none or with anything after it.
    if (end != std::string::npos && end + 1 == mark.size() && DaemonHome::Status(database, status) == 0 &&
        NamesFile(mark.substr(0, end), status))
        return true;
    // The file it named was made anew since.
    DaemonHome::Unlink(markPath);
    return false;
}

void CDbAdmin::UnmarkDamage(const std::string& database)
{
    DaemonHome::Unlink(database + kDamageMarkSuffix);
}

void CDbAdmin::MarkConnectionDamage()
{
    if (CLtConn* connection = CLtConn::Instance())
        MarkDamage(connection->Path());
}

void CDbAdmin::OweConnectionCheck()
{
    if (CLtConn* connection = CLtConn::Instance())
        OweWholeCheck(connection->Path());
}

// True only for a regular file whose first bytes are neither all zeros nor the start of the magic.
// A missing, unreadable or empty journal gives false.
bool CDbAdmin::JournalSpoiled(const std::string& database)
{
    // O_NONBLOCK keeps the open from hanging should a FIFO lie under this name; the S_ISREG test
    // then leaves it unread.
    int fd = DaemonHome::Open(database + "-journal", O_RDONLY | O_NONBLOCK);
    if (fd < 0)
        return false;
    unsigned char header[sizeof kJournalMagic];
    struct stat status;
    ssize_t got = 0;
    if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode))
        got = pread(fd, header, sizeof header, 0);
    close(fd);
    if (got <= 0)
        return false;
    const size_t length = static_cast<size_t>(got);
    const bool zeros = std::all_of(header, header + length, [](unsigned char b) { return b == 0; });
    // Only the bytes obtained are compared, so a 3-byte journal of d9 d5 05 is not spoiled, while
    // 00 d5 05 is.
    return !zeros && memcmp(header, kJournalMagic, length) != 0;
}

// The caller must set the statics first and pass the new file's descriptor while that file still
// waits to be put in place; hence fstat here, not a lookup by path.
bool CDbAdmin::MarkRemade(const std::string& database, int newFile)
{
    struct stat status;
    std::string mark;
    if (newFile >= 0 && fstat(newFile, &status) == 0)
        mark = Identity(status) + s_DamagedCopy + "\n" + s_RemadeWhy + "\n" + s_RemadeShortfall;
    CReplacementFile file;
    if (mark.empty() || !file.Begin(database + kRemadeMarkSuffix, 0600) || !file.Write(mark.data(), mark.size()) ||
        !file.Commit()) {
        // The warning may change errno, and RemakeDamagedDatabase builds its failure text from it
        // after the return.
        const int error = errno;
        g_warning("The sync owed to the database made anew not marked for the next start: %s", g_strerror(error));
        errno = error;
        return false;
    }
    return true;
}

void CDbAdmin::TakeUpRemade(const std::string& database)
{
    const std::string markPath = database + kRemadeMarkSuffix;
    std::string mark;
    if (!DaemonHome::ReadRegularFile(markPath, kMaxRemadeMarkBytes, mark))
        return;
    struct stat status;
    const size_t identityEnd = mark.find('\n');
    const size_t keptEnd = identityEnd == std::string::npos ? std::string::npos : mark.find('\n', identityEnd + 1);
    // At least two newlines are needed, ending the identity and the kept copy's name.
    if (keptEnd == std::string::npos || DaemonHome::Status(database, status) != 0 ||
        !NamesFile(mark.substr(0, identityEnd), status)) {
        // Of a file made anew since, or cut short.
        DaemonHome::Unlink(markPath);
        return;
    }
    s_MadeAnew = true;
    // For "A\nB\nC\nD" the newlines lie at 1, 3 and 5: B is the copy, C the reason, D the
    // shortfall. "A\nB\nD" has no third newline, so D is the shortfall and the reason takes its
    // default.
    s_DamagedCopy = mark.substr(identityEnd + 1, keptEnd - identityEnd - 1);
    // A mark of an earlier release gives no reason: its remakes were all
    // for damage SQLite found.
    const size_t whyEnd = mark.find('\n', keptEnd + 1);
    s_RemadeWhy = whyEnd == std::string::npos ? kRemadeForDamage : mark.substr(keptEnd + 1, whyEnd - keptEnd - 1);
    s_RemadeShortfall = mark.substr(whyEnd == std::string::npos ? keptEnd + 1 : whyEnd + 1);
}

// Only the mark on disk goes; MadeAnew and the notice keep their values until ForgetRemake.
void CDbAdmin::RemadeMailSynced()
{
    CLtConn* connection = CLtConn::Instance();
    const std::string database = connection ? connection->Path() : DefaultDatabase();
    struct stat status;
    if (DaemonHome::Status(database + kRemadeMarkSuffix, status) == 0)
        DaemonHome::Unlink(database + kRemadeMarkSuffix);
}

// Clears this process's memory alone: a mark still on disk is taken up again by TakeUpRemade.
void CDbAdmin::ForgetRemake()
{
    s_MadeAnew = false;
    s_DamagedCopy.clear();
    s_RemadeShortfall.clear();
    s_RemadeWhy.clear();
}

const std::string& CDbAdmin::RemadeWhy()
{
    return s_RemadeWhy;
}
std::string CDbAdmin::RemadeNotice()
{
    // The shortfall is appended without a separator because each of its parts begins with "; ".
    return "Mail database found damaged and made anew, its folders made again: the mail comes again with the "
           "next sync; the damaged file " +
           (s_DamagedCopy.empty() ? std::string("could not be kept") : "is kept as " + s_DamagedCopy) +
           s_RemadeShortfall;
}
