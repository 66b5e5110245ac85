#ifndef CORVANE_DBUS_QXMDBUSCALLER_H
#define CORVANE_DBUS_QXMDBUSCALLER_H

#include <dbus/dbus.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <vector>

// Who sent a call on the bus, as the bus daemon knows it: the account and
// groups whose rights the daemon (running as root) takes on whenever it
// touches a file a caller named. A file the caller could not open, or could
// not remove, is neither read nor removed for it.
class CQXMDbusCaller {
public:
    // The bus daemon answers its own questions at once; a bus that does not
    // answer within this fails the call that waits for it.
    static constexpr int kBusQueryTimeoutMs = 2000;
    // What the bus daemon is asked about a caller, the older question second.
    static constexpr const char* kCredentialsQuestion = "GetConnectionCredentials";
    static constexpr const char* kUnixUserQuestion = "GetConnectionUnixUser";
    // The largest file taken from a caller: the largest message the gateway
    // protocol carries.
    static constexpr off_t kMaxFileBytes = 16 * 1024 * 1024;
    // Groups beyond this are not taken from the bus daemon's answer.
    static constexpr size_t kMaxGroups = 1024;
    // Callers whose identity is kept after the bus told it, the least
    // recently served forgotten first.
    static constexpr size_t kMaxKnownCallers = 64;

    CQXMDbusCaller() = default;
    CQXMDbusCaller(uid_t uid, gid_t gid, std::vector<gid_t> groups);

    // The sender of the message, asked of the bus daemon on the connection;
    // false with the reason when the bus cannot tell. The bus is asked once
    // per caller (by its unique name) while it runs: a caller's later calls
    // are answered from what it told, without waiting on the bus.
    bool Resolve(DBusConnection* connection, DBusMessage* message, std::string& reason);
    // The sender by its unique name.
    bool Resolve(DBusConnection* connection, const char* sender, std::string& reason);

    // The same without asking the bus: only what it told before.
    bool ResolveKnown(DBusConnection* connection, const char* sender);
    // The question (one of the two above) to send the bus daemon about the
    // sender, for a caller that must not wait on the answer; null when out
    // of memory.
    static DBusMessage* NewBusQuestion(const char* member, const char* sender);
    // Takes the bus daemon's answer (or error) to either question and keeps
    // what it told for the sender's later calls; false with the reason when
    // it does not tell who the sender is.
    bool ResolveFromAnswer(DBusConnection* connection, const char* sender, DBusMessage* answer,
                           std::string& reason);

    bool IsKnown() const { return m_Known; }
    uid_t Uid() const { return m_Uid; }

    // Opens the file at the absolute path for reading with the caller's
    // rights, without waiting on it: a regular file of at most maxBytes.
    // The descriptor (close-on-exec) and its status, or -1 with the reason
    // and, when asked for, the errno value that tells it (EACCES, ENOENT,
    // EINVAL for a path or file of the wrong kind, EFBIG).
    int OpenForReading(const std::string& path, off_t maxBytes, struct stat& info, std::string& reason,
                       int* error = nullptr) const;
    // Removes the file at the path with the caller's rights, when the path
    // still names the file that was opened (its status); false with the
    // reason otherwise.
    bool Remove(const std::string& path, const struct stat& opened, std::string& reason) const;

private:
    bool m_Known = false;
    uid_t m_Uid = 0;
    gid_t m_Gid = 0;
    std::vector<gid_t> m_Groups;
};

#endif
