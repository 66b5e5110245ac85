#include "QXMDbusCaller.h"

#include "QXMDbusAnswers.h"

#include <errno.h>
#include <fcntl.h>
#include <glib.h>
#include <grp.h>
#include <pwd.h>
#include <string.h>
#include <sys/fsuid.h>
#include <unistd.h>

#include <list>
#include <memory>
#include <utility>

namespace {

// Takes on the caller's file-system identity (user, group and supplementary
// groups) for as long as it lives; the kernel then checks every path step,
// open and removal as it would for the caller, root's overriding rights
// included, which the change of user drops. The daemon is single-threaded,
// so no other work runs with the borrowed identity.
class CFileSystemIdentity {
public:
    CFileSystemIdentity(uid_t uid, gid_t gid, const std::vector<gid_t>& groups)
    {
        m_OwnUid = geteuid();
        m_OwnGid = getegid();
        if (uid == m_OwnUid) {
            // The caller is the daemon's own user: nothing to take on.
            m_Active = true;
            return;
        }
        if (m_OwnUid != 0)
            return;  // Only root may act as another user; refused.
        int count = getgroups(0, nullptr);
        if (count < 0)
            return;
        m_OwnGroups.resize(static_cast<size_t>(count));
        if (count > 0 && getgroups(count, m_OwnGroups.data()) != count)
            return;
        if (setgroups(groups.size(), groups.empty() ? nullptr : groups.data()) != 0)
            return;
        m_Switched = true;
        setfsgid(gid);
        setfsuid(uid);
        // Both answer the identity before the change; asked again with an
        // impossible id they answer the one in force.
        m_Active = static_cast<uid_t>(setfsuid(static_cast<uid_t>(-1))) == uid &&
                   static_cast<gid_t>(setfsgid(static_cast<gid_t>(-1))) == gid;
    }
    ~CFileSystemIdentity()
    {
        if (!m_Switched)
            return;
        setfsuid(m_OwnUid);
        setfsgid(m_OwnGid);
        if (setgroups(m_OwnGroups.size(), m_OwnGroups.empty() ? nullptr : m_OwnGroups.data()) != 0 ||
            static_cast<uid_t>(setfsuid(static_cast<uid_t>(-1))) != m_OwnUid)
            g_critical("the daemon's own file-system identity could not be restored");
    }
    CFileSystemIdentity(const CFileSystemIdentity&) = delete;
    CFileSystemIdentity& operator=(const CFileSystemIdentity&) = delete;

    bool Active() const { return m_Active; }

private:
    uid_t m_OwnUid = 0;
    gid_t m_OwnGid = 0;
    std::vector<gid_t> m_OwnGroups;
    bool m_Switched = false;
    bool m_Active = false;
};

DBusMessage* AskBus(DBusConnection* connection, const char* member, const char* sender, std::string& reason)
{
    DBusMessage* call = CQXMDbusCaller::NewBusQuestion(member, sender);
    if (call == nullptr) {
        reason = "out of memory";
        return nullptr;
    }
    DBusError error;
    dbus_error_init(&error);
    DBusMessage* reply =
        dbus_connection_send_with_reply_and_block(connection, call, CQXMDbusCaller::kBusQueryTimeoutMs, &error);
    if (dbus_error_is_set(&error))
        reason = std::string(member) + ": " + (error.message ? error.message : error.name);
    dbus_error_free(&error);
    dbus_message_unref(call);
    return reply;
}

// The account's primary group and its groups from the system's user
// database; false when the user has no entry there.
bool AccountGroups(uid_t uid, gid_t& gid, std::vector<gid_t>& groups)
{
    std::vector<char> buffer(16384);
    struct passwd entry;
    struct passwd* found = nullptr;
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
        return false;
    gid = entry.pw_gid;
    int count = static_cast<int>(CQXMDbusCaller::kMaxGroups);
    groups.assign(static_cast<size_t>(count), 0);
    if (getgrouplist(entry.pw_name, entry.pw_gid, groups.data(), &count) < 0)
        count = static_cast<int>(CQXMDbusCaller::kMaxGroups);
    groups.resize(static_cast<size_t>(count));
    return true;
}

// The identities the bus told, by the bus's own id and the caller's unique
// name. A bus never hands out a unique name twice, and a connection keeps the
// credentials it connected with, so an answer holds for as long as that bus
// runs; a bus started again has another id, under which nothing is known.
struct KnownCaller {
    std::string m_Key;
    uid_t m_Uid;
    gid_t m_Gid;
    std::vector<gid_t> m_Groups;
};

std::list<KnownCaller>& KnownCallers()
{
    static std::list<KnownCaller> known;
    return known;
}

// Empty when the answer cannot be kept: a well-known name may pass to
// another owner, and a connection without the bus's id is no bus's.
std::string KnownCallerKey(DBusConnection* connection, const char* sender)
{
    if (sender[0] != ':')
        return "";
    std::unique_ptr<char, void (*)(void*)> id(dbus_connection_get_server_id(connection), dbus_free);
    if (!id || !*id)
        return "";
    return std::string(id.get()) + " " + sender;
}

}  // namespace

CQXMDbusCaller::CQXMDbusCaller(uid_t uid, gid_t gid, std::vector<gid_t> groups)
    : m_Known(true), m_Uid(uid), m_Gid(gid), m_Groups(std::move(groups))
{
}

bool CQXMDbusCaller::Resolve(DBusConnection* connection, DBusMessage* message, std::string& reason)
{
    return Resolve(connection, message ? dbus_message_get_sender(message) : nullptr, reason);
}

bool CQXMDbusCaller::Resolve(DBusConnection* connection, const char* sender, std::string& reason)
{
    if (ResolveKnown(connection, sender))
        return true;
    if (connection == nullptr || sender == nullptr || *sender == '\0') {
        reason = "the caller is not known on the bus";
        return false;
    }
    DBusMessage* reply = AskBus(connection, kCredentialsQuestion, sender, reason);
    if (reply != nullptr) {
        bool resolved = ResolveFromAnswer(connection, sender, reply, reason);
        dbus_message_unref(reply);
        if (resolved)
            return true;
    }
    // A bus daemon older than the credentials call still tells the user.
    reply = AskBus(connection, kUnixUserQuestion, sender, reason);
    if (reply == nullptr)
        return false;
    bool resolved = ResolveFromAnswer(connection, sender, reply, reason);
    dbus_message_unref(reply);
    return resolved;
}

bool CQXMDbusCaller::ResolveKnown(DBusConnection* connection, const char* sender)
{
    m_Known = false;
    if (connection == nullptr || sender == nullptr || *sender == '\0')
        return false;
    const std::string key = KnownCallerKey(connection, sender);
    std::list<KnownCaller>& known = KnownCallers();
    for (auto it = known.begin(); !key.empty() && it != known.end(); ++it) {
        if (it->m_Key != key)
            continue;
        // The most recently served stay longest.
        known.splice(known.end(), known, it);
        m_Uid = it->m_Uid;
        m_Gid = it->m_Gid;
        m_Groups = it->m_Groups;
        m_Known = true;
        return true;
    }
    return false;
}

DBusMessage* CQXMDbusCaller::NewBusQuestion(const char* member, const char* sender)
{
    DBusMessage* call = dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, member);
    if (call != nullptr && !dbus_message_append_args(call, DBUS_TYPE_STRING, &sender, DBUS_TYPE_INVALID)) {
        dbus_message_unref(call);
        call = nullptr;
    }
    return call;
}

bool CQXMDbusCaller::ResolveFromAnswer(DBusConnection* connection, const char* sender, DBusMessage* answer,
                                       std::string& reason)
{
    m_Known = false;
    if (connection == nullptr || sender == nullptr || *sender == '\0' || answer == nullptr) {
        reason = "the caller is not known on the bus";
        return false;
    }
    // Only the bus itself speaks for a caller.
    const char* from = dbus_message_get_sender(answer);
    if (from != nullptr && strcmp(from, DBUS_SERVICE_DBUS) != 0) {
        reason = std::string("an answer about the caller came from ") + from + ", not the bus";
        return false;
    }
    if (dbus_message_get_type(answer) == DBUS_MESSAGE_TYPE_ERROR) {
        const char* text = nullptr;
        if (!dbus_message_get_args(answer, nullptr, DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID) || text == nullptr)
            text = dbus_message_get_error_name(answer);
        reason = std::string("the bus did not tell the caller: ") + (text ? text : "no reason");
        return false;
    }
    uid_t uid = 0;
    std::vector<gid_t> groups;
    bool haveGroups = false;
    if (dbus_message_has_signature(answer, "u")) {
        dbus_uint32_t id = 0;
        if (!dbus_message_get_args(answer, nullptr, DBUS_TYPE_UINT32, &id, DBUS_TYPE_INVALID)) {
            reason = "the bus did not tell the caller's user";
            return false;
        }
        uid = static_cast<uid_t>(id);
    } else if (!ReadCredentialsAnswer(answer, CQXMDbusCaller::kMaxGroups, uid, groups, haveGroups)) {
        reason = "the bus did not tell the caller's user";
        return false;
    }
    gid_t gid = 0;
    std::vector<gid_t> accountGroups;
    bool inUserDatabase = AccountGroups(uid, gid, accountGroups);
    if (!haveGroups) {
        if (!inUserDatabase) {
            reason = "the groups of user " + std::to_string(uid) + " are not known";
            return false;
        }
        groups = std::move(accountGroups);
    } else if (!inUserDatabase) {
        // The bus lists the primary group first.
        if (groups.empty()) {
            reason = "the groups of user " + std::to_string(uid) + " are not known";
            return false;
        }
        gid = groups.front();
    }
    m_Uid = uid;
    m_Gid = gid;
    m_Groups = std::move(groups);
    m_Known = true;
    const std::string key = KnownCallerKey(connection, sender);
    if (!key.empty()) {
        std::list<KnownCaller>& known = KnownCallers();
        known.push_back({key, m_Uid, m_Gid, m_Groups});
        if (known.size() > kMaxKnownCallers)
            known.pop_front();
    }
    return true;
}

int CQXMDbusCaller::OpenForReading(const std::string& path, off_t maxBytes, struct stat& info, std::string& reason,
                                   int* error) const
{
    int ignored = 0;
    int& code = error ? *error : ignored;
    code = EACCES;
    if (!m_Known) {
        reason = "the caller is not known";
        return -1;
    }
    // The daemon's working directory means nothing to a caller.
    if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos) {
        reason = "not an absolute path: " + path;
        code = EINVAL;
        return -1;
    }
    int fd = -1;
    int openError = 0;
    {
        CFileSystemIdentity as(m_Uid, m_Gid, m_Groups);
        if (!as.Active()) {
            reason = "cannot act as user " + std::to_string(m_Uid);
            return -1;
        }
        // Not waiting: a FIFO or a device opens at once and is refused below.
        fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        openError = errno;
    }
    if (fd < 0) {
        reason = path + ": " + strerror(openError);
        code = openError;
        return -1;
    }
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        reason = path + ": not a regular file";
        code = EINVAL;
        return -1;
    }
    if (info.st_size > maxBytes) {
        close(fd);
        reason = path + ": larger than " + std::to_string(static_cast<long long>(maxBytes)) + " bytes";
        code = EFBIG;
        return -1;
    }
    return fd;
}

bool CQXMDbusCaller::Remove(const std::string& path, const struct stat& opened, std::string& reason) const
{
    if (!m_Known || path.empty() || path[0] != '/') {
        reason = "not removed: " + path;
        return false;
    }
    CFileSystemIdentity as(m_Uid, m_Gid, m_Groups);
    if (!as.Active()) {
        reason = "cannot act as user " + std::to_string(m_Uid);
        return false;
    }
    struct stat now;
    if (stat(path.c_str(), &now) != 0 || now.st_dev != opened.st_dev || now.st_ino != opened.st_ino) {
        reason = path + ": no longer the file that was sent";
        return false;
    }
    // The kernel checks the directory's write and search rights and its
    // sticky bit for the caller.
    if (unlink(path.c_str()) != 0) {
        reason = path + ": " + strerror(errno);
        return false;
    }
    return true;
}
