// The looks at the mail database's file beside the loop, once the daemon
// serves: the second look before a reset, and the check of the messages
// against their fields.
#include "CDbAdmin.h"

#include "CLtConn.h"
#include "CLtException.h"
#include "DbAdminFiles.h"
#include "PlatformClock.h"

#include <glib.h>
#include <sqlite3.h>

using dbadmin::SchemaHolds;

namespace {

// Messages whose fields are gone while their item stays and the index of
// the fields' folders still names them: a lost write of the fields' pages.
// It reads the fields' table, the file's largest, so it runs beside the
// loop.
const char kItemsWithoutFields[] =
    "select s.ID, not exists (select 1 from MAILFIELDS as m where m.ID = s.ID) and exists (select 1 from MAILFIELDS "
    "as i indexed by MAILFIELDS_FOLDER where i.FOLDER = s.FOLDER and i.ID = s.ID) from SITEMS as s where s.ID > ? "
    "order by s.ID";
int64_t s_ItemsCheckStart = 0;

}  // namespace

CLtConn::Verdict CDbAdmin::CheckBeforeReset(std::string& why)
{
    CLtConn* connection = CLtConn::Instance();
    if (connection == nullptr) {
        why = "no database connection";
        return CLtConn::Verdict::Unknown;
    }
    const CLtConn::Verdict verdict = connection->LookAgain(why);
    if (verdict == CLtConn::Verdict::Damaged) {
        MarkConnectionDamage();
        try {
            CLtConn::NoteFailure(SQLITE_CORRUPT, connection->Handle());
        } catch (const CLtException& e) {
            g_warning("Damage found by the whole check not noted: %s", e.what());
        }
    } else if (verdict == CLtConn::Verdict::Unknown) {
        OweWholeCheck(connection->Path());
    }
    return verdict;
}
bool CDbAdmin::CheckMessagesBesideTheLoop()
{
    CLtConn* connection = CLtConn::Instance();
    try {
        if (connection == nullptr || !SchemaHolds(connection->Handle(), "index", "MAILFIELDS_FOLDER") ||
            !SchemaHolds(connection->Handle(), "table", "SITEMS"))
            return false;
    } catch (const CLtException& e) {
        g_message("Db check beside the loop not started: %s", e.what());
        return false;
    }
    s_ItemsCheckStart = CPlatformClock::MonotonicMicroseconds();
    return connection->StartRowCheck(kItemsWithoutFields,
                                   "messages lost their fields while the index of the fields names them");
}

CLtConn::Verdict CDbAdmin::MessagesCheckedBeside(std::string& why)
{
    CLtConn* connection = CLtConn::Instance();
    if (connection == nullptr || !connection->RowCheckAwaited())
        return CLtConn::Verdict::Sound;
    const CLtConn::Verdict verdict = connection->RowCheckVerdict(why);
    if (verdict == CLtConn::Verdict::Pending)
        return verdict;
    g_message("Db check beside the loop: the messages held against their fields in %lld ms",
              static_cast<long long>((CPlatformClock::MonotonicMicroseconds() - s_ItemsCheckStart) / 1000));
    if (verdict == CLtConn::Verdict::Damaged)
        MarkConnectionDamage();
    return verdict;
}
