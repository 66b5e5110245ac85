/*
 * Answers the D-Bus calls that read, change and sync mail, and those that handle accounts, status
 * and settings. A Process method returns 0 for a message it leaves to others and 1 once it has
 * dealt with it; between the two it reads the arguments, asks the mail plug-in or the framework
 * and replies. Argument errors are left in the DBusError, other refusals are sent with ReplyError.
 * Requests that change a stored message go through StoreOnMessage, which runs them from the
 * server's store queue, then queues the sync and answers. Replies with several values are built in
 * the Reply helper, which sends them whole or not at all.
 */
#include "QXMDbusMailMethods.h"

#include <errno.h>
#include <fcntl.h>
#include <glib.h>
#include <stdint.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <vector>

#include "CQXMLogger.h"
#include "ConnectionSettings.h"
#include "DaemonHome.h"
#include "DevicePath.h"
#include "FhRemoteMethods.h"
#include "QXMDbus.h"
#include "QXMDbusSettingsMethods.h"
#include "QXMDbusStoreQueue.h"
#include "QXMDbusUtf8.h"
#include "QXMRemoteMethods.h"
#include "ReplacementFile.h"

namespace {

// Passed through DevicePath wherever it is used, so the path check and the error text name the
// same directory.
const char kDumpDirectory[] = "/home/user/.corvaned/dump";

// A mailbox is an address; settings take texts of at most this size (as
// the settings methods do).
constexpr size_t kMaxMailboxBytes = 1024;
constexpr size_t kMaxSettingTextBytes = CQXMDbusSetSettingStringMethodProcessor::kMaxSettingTextBytes;

// The framework's sync flags the mail requests use.
constexpr uint32_t kClientPushNoProfile = 0x4004000;
constexpr uint32_t kAttachmentDownload = 0x40;
constexpr uint32_t kForcedManual = 0x2;
constexpr uint32_t kNormalSync = 0;

// The cast relies on the server being a CQXMDbus, which holds here because the constructors in
// this file accept nothing else. Null comes back without a server or without a plug-in, so callers
// test the result.
CFhRemoteMethods* Plugin(CQXMDbusServer* server)
{
    return server ? static_cast<CQXMDbus*>(server)->GetMailMethods() : nullptr;
}

CQXMRemoteMethods* Framework(CQXMDbusServer* server)
{
    return server ? static_cast<CQXMDbus*>(server)->GetRemoteMethods() : nullptr;
}

void AddSync(CQXMDbusServer* server, bool immediate, uint32_t flags, const std::string& key)
{
    // Without a framework no sync is queued, and the caller is not told; its reply does not depend
    // on this step.
    if (CQXMRemoteMethods* framework = Framework(server))
        framework->AddSync(immediate, flags, key);
}

// A request on a message that no mail has is refused (InvalidArgs, as an
// argument that names nothing), rather than answered as done: the plug-in
// writes nothing for it and no sync is queued. False once refused.
bool MessageKnown(CQXMDbusActionProcessor* processor, DBusMessage* call, CQXMDbusServer* server, int32_t messageId)
{
    // With no plug-in there is nothing to ask, so the message counts as known; StoreOnMessage has
    // already refused that case before it calls this.
    CFhRemoteMethods* plugin = Plugin(server);
    if (plugin == nullptr || plugin->MessageExists(messageId))
        return true;
    processor->ReplyError(call, DBUS_ERROR_INVALID_ARGS,
                          processor->GetMember() + ": no message " + std::to_string(messageId));
    return false;
}

// Serves a request on a message that changes stored data through the
// server's queue of them: a message that does not exist is refused; else
// change has the plug-in store it and tells whether the sync with the key
// it gives is queued (immediate, with the flags), and the call is answered
// 0 once stored. Message 0, where it names none, asks for the sync alone.
void StoreOnMessage(CQXMDbusActionProcessor* processor, DBusMessage* call, CQXMDbusServer* server,
                    int32_t messageId, bool zeroNamesNone, bool immediate, uint32_t flags,
                    std::function<bool(std::string& key)> change)
{
    // Everything is captured by value because the queue may run the step after Process has
    // returned, when its locals are gone.
    server->StoreQueue().Add(processor, call, [=]() {
        // For DeleteMsg, id 0 names no message, so both checks below are skipped and the sync is
        // still queued. For UpdateReadMark, id 0 is an id like any other and must exist.
        const bool namesMessage = messageId != 0 || !zeroNamesNone;
        // Without the mail store nothing could be stored, and the caller
        // must not be told otherwise.
        if (namesMessage && Plugin(server) == nullptr) {
            processor->ReplyError(call, DBUS_ERROR_FAILED,
                                  processor->GetMember() + ": nothing was stored (no mail store)");
            return CQXMDbusStoreQueue::Step::Done;
        }
        if (namesMessage && !MessageKnown(processor, call, server, messageId))
            return CQXMDbusStoreQueue::Step::Done;
        // The change runs before the sync is queued because it supplies the key. When it returns
        // false the sync is left out, but the call is still answered 0.
        std::string key;
        if (change(key))
            AddSync(server, immediate, flags, key);
        processor->ReplyInt(call, 0);
        // The work is a single step, so each way out is Done, and each has answered the call by
        // then.
        return CQXMDbusStoreQueue::Step::Done;
    });
}

void LogArgument(const std::string& member, const char* text)
{
    CQXMLogger::LogStrings(CQXMLogger::kUtilities, member.c_str(), text, nullptr);
}

// Sends the reply built in it (when it could be built) and releases it.
class Reply {
public:
    explicit Reply(DBusMessage* call) : m_Message(dbus_message_new_method_return(call))
    {
        // The iterator is set up only when the message exists. The appending methods test the
        // message before they touch it, but code that uses Iter() directly must check Valid()
        // first.
        if (m_Message)
            dbus_message_iter_init_append(m_Message, &m_Iter);
    }
    ~Reply()
    {
        // Drops the reference taken when the reply was created. This is fine straight after
        // sending, as libdbus keeps its own reference to a message in its outgoing queue.
        if (m_Message)
            dbus_message_unref(m_Message);
    }
    // A copy would release the same message a second time.
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;

    bool Valid() const { return m_Message != nullptr; }
    DBusMessageIter* Iter() { return &m_Iter; }
    void Int(int32_t value) { Fail(!m_Message || !dbus_message_iter_append_basic(&m_Iter, DBUS_TYPE_INT32, &value)); }
    void Bool(bool value)
    {
        // A D-Bus BOOLEAN is read from a dbus_bool_t, which is wider than a bool, so the address
        // of the parameter itself would not do.
        dbus_bool_t flag = value ? TRUE : FALSE;
        Fail(!m_Message || !dbus_message_iter_append_basic(&m_Iter, DBUS_TYPE_BOOLEAN, &flag));
    }
    void String(const std::string& text) { Fail(!m_Message || !QXMDbusAppendString(&m_Iter, text)); }
    // A failure sticks: later successful appends do not clear it, and Send then sends nothing, so
    // a caller never gets a reply with a value missing in the middle.
    void Fail(bool failed) { m_Failed = m_Failed || failed; }
    void Send(CQXMDbusActionProcessor* processor)
    {
        if (m_Message && !m_Failed)
            processor->SendReply(m_Message);
    }

private:
    DBusMessage* m_Message;
    DBusMessageIter m_Iter;
    bool m_Failed = false;
};

// One argument a method reads: its D-Bus type and where its value goes.
struct Arg {
    // The target must match the type: dbus_int32_t for INT32, dbus_bool_t for BOOLEAN, const char*
    // for STRING. A string is not copied; it points into the message and lasts only as long as the
    // message does.
    int m_Type;
    void* m_Value;
};

// Reads the leading arguments in order. Arguments from the `required`th on
// may be left out (their values keep their defaults); one of another type,
// or a required one missing, sets the error (InvalidArgs) and gives false:
// the caller then gets that error, never an answer made of defaults.
bool ReadArgs(DBusMessage* message, DBusError* error, std::initializer_list<Arg> args, size_t required)
{
    DBusMessageIter iter;
    bool present = dbus_message_iter_init(message, &iter);
    size_t index = 0;
    for (const Arg& arg : args) {
        // With one required argument of two, as in SyncFolder, a call with only the folder stops
        // at index 1 and succeeds with the second default kept. A call with no arguments stops at
        // index 0 and is refused as "argument 0 is missing".
        if (!present) {
            if (index < required)
                dbus_set_error(error, DBUS_ERROR_INVALID_ARGS, "argument %u is missing", static_cast<unsigned>(index));
            return index >= required;
        }
        const int type = dbus_message_iter_get_arg_type(&iter);
        // The type must match exactly, with no conversion: a STRING in place of a leading INT32
        // gives "argument 0 is of type 's', not 'i'". Values read before the mismatch have already
        // been written to their targets, so callers must not use them after false.
        if (type != arg.m_Type) {
            dbus_set_error(error, DBUS_ERROR_INVALID_ARGS, "argument %u is of type '%c', not '%c'",
                           static_cast<unsigned>(index), type, arg.m_Type);
            return false;
        }
        dbus_message_iter_get_basic(&iter, arg.m_Value);
        present = dbus_message_iter_next(&iter);
        ++index;
    }
    // Arguments beyond the listed ones are not looked at, so a call with extra ones still
    // succeeds.
    return true;
}

}  // namespace

CQXMDbusDumpMsgMethodProcessor::CQXMDbusDumpMsgMethodProcessor(CQXMDbus* server)
    : CQXMDbusActionProcessorFW(server, 1, CQXMDbus::kInterface)
{
    SetMember("DumpMsg");
}

// Callers name any path, and the plug-in writes it with the daemon's rights:
// only the dump directory is theirs, each step below it opened from the
// home's held handle without following a link.
int CQXMDbusDumpMsgMethodProcessor::DumpDirectory(const std::string& fileName, std::string& name)
{
    const std::string directory = DevicePath(kDumpDirectory);
    std::string relative = fileName;
    if (!fileName.empty() && fileName[0] == '/') {
        // The slash belongs to the prefix: without it a sibling directory such as "dump2" would
        // pass as lying below "dump". A name without a leading slash is taken as relative to the
        // dump directory.
        const std::string prefix = directory + "/";
        if (fileName.compare(0, prefix.size(), prefix) != 0)
            return -1;
        relative = fileName.substr(prefix.size());
    }
    // Splits the name at slashes and drops empty and "." parts: "a//./b.txt" becomes "a" and
    // "b.txt", and "a/" becomes just "a". A ".." part refuses the whole name, even where it would
    // lead back inside.
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= relative.size()) {
        size_t end = relative.find('/', start);
        if (end == std::string::npos)
            end = relative.size();
        std::string part = relative.substr(start, end - start);
        if (part == "..")
            return -1;
        if (!part.empty() && part != ".")
            parts.push_back(part);
        start = end + 1;
    }
    // An empty name, "." or the dump directory itself leaves no part that could be the file.
    if (parts.empty())
        return -1;
    std::string dumpRelative;
    if (!DaemonHome::Relative(directory, dumpRelative))
        return -1;
    int fd = DaemonHome::OpenDirectory(dumpRelative);
    // Opens all parts but the last, each relative to the one before: for "a/b.txt" only "a".
    // Missing directories are not created; a failed openat leaves fd at -1, which ends the loop
    // after the parent has been closed.
    for (size_t i = 0; fd >= 0 && i + 1 < parts.size(); ++i) {
        int next = openat(fd, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        close(fd);
        fd = next;
    }
    if (fd < 0)
        return -1;
    // The file itself: a regular file to replace, or none yet (a name the
    // system cannot hold is refused here too).
    struct stat status;
    // If something is there, its type decides; a symbolic link is looked at itself and so refused.
    // If the lookup fails, only ENOENT passes, so a name that is too long (ENAMETOOLONG) is turned
    // down.
    if (fstatat(fd, parts.back().c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 ? !S_ISREG(status.st_mode)
                                                                              : errno != ENOENT) {
        close(fd);
        return -1;
    }
    // The name is set only on success, and the open directory handle then belongs to the caller,
    // which must close it.
    name = parts.back();
    return fd;
}

int CQXMDbusDumpMsgMethodProcessor::Process(DBusMessage* message, DBusError* error)
{
    if (!Matches(message))
        return 0;
    if (!Authorize(message))
        return 1;
    // Read with dbus_message_get_args, so both arguments are required; when it fails the error is
    // left set and nothing has been opened.
    dbus_int32_t messageId = 0;
    const char* fileName = nullptr;
    if (!dbus_message_get_args(message, error, DBUS_TYPE_INT32, &messageId, DBUS_TYPE_STRING, &fileName,
                               DBUS_TYPE_INVALID))
        return 1;
    std::string name;
    const int directory = DumpDirectory(fileName, name);
    if (directory < 0) {
        LogArgument(GetMember(), "refused: the file must lie in the dump directory");
        ReplyError(message, DBUS_ERROR_ACCESS_DENIED, "DumpMsg: the file must be a new or regular file in " +
                                                          DevicePath(kDumpDirectory));
        return 1;
    }
    // The dump is written to a file of the daemon's own making beside its
    // name and renamed into place whole, so that a file already at the name
    // (a hard link to someone else's, say) is replaced, never written into;
    // what a crash leaves of it is swept at the next dump there.
    CReplacementFile file;
    if (!file.BeginAt(directory, name, 0600)) {
        // The reason is taken before close, which may change errno.
        const std::string reason = g_strerror(errno);
        close(directory);
        ReplyError(message, DBUS_ERROR_FAILED, "DumpMsg: no file could be made for the dump: " + reason);
        return 1;
    }
    // Closed before the dump is written, so the steps on the file from here on must not depend on
    // this handle.
    close(directory);
    // Stays false without a plug-in, and is set back to false when the plug-in or the commit
    // throws, so these cases all end in the one error answer below and no exception leaves
    // Process.
    bool dumped = false;
    try {
        if (CFhRemoteMethods* plugin = Plugin(Server())) {
            // The plug-in reaches the file through the directory's handle.
            plugin->DumpMsg(messageId, file.Temporary());
            // It writes nothing for a message it cannot dump, and removes
            // what it could not write whole.
            struct stat written;
            // Checked through the descriptor rather than by name: a size of 0 means nothing was
            // written, and a link count of 0 means the file was removed again. Either way nothing
            // is renamed into place.
            dumped = fstat(file.Descriptor(), &written) == 0 && written.st_size > 0 && written.st_nlink > 0;
        }
        // Nothing relies on a dump across a crash: the caller asks again.
        dumped = dumped && file.Commit(CReplacementFile::Sync::ByCaller);
    } catch (...) {
        dumped = false;
    }
    if (!dumped) {
        // Also reached when the commit fails, so the temporary file is dropped on each path that
        // answers with this error.
        file.Discard();
        ReplyError(message, DBUS_ERROR_FAILED, "DumpMsg: message " + std::to_string(messageId) + " was not dumped");
        return 1;
    }
    ReplyInt(message, 0);
    return 1;
}

std::string CQXMDbusDumpMsgMethodProcessor::GetIntrospection()
{
    return MethodFragment(GetMember(), {{"msgid", "i", "in"}, {"outputfilename", "s", "in"}, {"result", "i", "out"}});
}

CQXMDbusGetMailboxFolderInfoMethodProcessor::CQXMDbusGetMailboxFolderInfoMethodProcessor(CQXMDbus* server)
    : CQXMDbusActionProcessorFW(server, 1, CQXMDbus::kInterface)
{
    SetMember("GetMailboxFolderInfo");
}

int CQXMDbusGetMailboxFolderInfoMethodProcessor::Process(DBusMessage* message, DBusError* error)
{
    if (!Matches(message))
        return 0;
    // All three arguments may be left out, but only from the end: a call with just 3 asks for
    // source 3, folder -1 and flags 0.
    dbus_int32_t source = -1;
    dbus_int32_t folder = -1;
    dbus_int32_t flags = 0;
    if (!ReadArgs(message, error,
                  {{DBUS_TYPE_INT32, &source}, {DBUS_TYPE_INT32, &folder}, {DBUS_TYPE_INT32, &flags}}, 0))
        return 1;
    std::vector<std::string> lines;
    if (CFhRemoteMethods* plugin = Plugin(Server()))
        plugin->GetMailboxFolderInfo(source, folder, flags, lines);
    Reply reply(message);
    if (!reply.Valid())
        return 1;
    // Each line becomes a STRING argument of its own, so the reply has as many arguments as there
    // are lines, and none without a plug-in.
    for (const std::string& line : lines)
        reply.String(line);
    reply.Send(this);
    return 1;
}

std::string CQXMDbusGetMailboxFolderInfoMethodProcessor::GetIntrospection()
{
    return MethodFragment(GetMember(), {{"source", "i", "in"}, {"folder", "i", "in"}, {"flags", "i", "in"},
                                        {"info", "s", "out"}});
}

CQXMDbusUpdateReadMarkMethodProcessor::CQXMDbusUpdateReadMarkMethodProcessor(CQXMDbus* server)
    : CQXMDbusActionProcessorFW(server, 1, CQXMDbus::kInterface)
{
    SetMember("UpdateReadMark");
}

int CQXMDbusUpdateReadMarkMethodProcessor::Process(DBusMessage* message, DBusError* error)
{
    if (!Matches(message))
        return 0;
    dbus_int32_t folderId = 0;
    dbus_int32_t messageId = 0;
    dbus_int32_t readMark = 0;
    if (!ReadArgs(message, error,
                  {{DBUS_TYPE_INT32, &folderId}, {DBUS_TYPE_INT32, &messageId}, {DBUS_TYPE_INT32, &readMark}}, 3))
        return 1;
    // The server pointer is copied to a local so that the queued change captures it and not this
    // processor.
    CQXMDbusServer* server = Server();
    StoreOnMessage(this, message, server, messageId, false, false, kClientPushNoProfile,
                   [server, folderId, messageId, readMark](std::string& key) {
                       CFhRemoteMethods* plugin = Plugin(server);
                       // Only a non-zero result from the plug-in queues the sync, and that one is
                       // not immediate. A zero result still answers the caller 0.
                       return plugin && plugin->UpdateReadMark(folderId, messageId, readMark, key) != 0;
                   });
    return 1;
}

std::string CQXMDbusUpdateReadMarkMethodProcessor::GetIntrospection()
{
    return MethodFragment(GetMember(), {{"folderid", "i", "in"}, {"msgid", "i", "in"}, {"readmark", "i", "in"},
                                        {"result", "i", "out"}});
}

CQXMDbusGetSignatureMethodProcessor::CQXMDbusGetSignatureMethodProcessor(CQXMDbus* server)
    : CQXMDbusActionProcessorFW(server, 1, CQXMDbus::kInterface)
{
    SetMember("GetSignatureForMailbox");
}

int CQXMDbusGetSignatureMethodProcessor::Process(DBusMessage* message, DBusError* error)
{
    if (!Matches(message))
        return 0;
    const char* mailbox = nullptr;
    if (!ReadArgs(message, error, {{DBUS_TYPE_STRING, &mailbox}}, 0))
        return 1;
    // A call without a mailbox gets a single INT32 0, not the three values of a normal answer.
    if (mailbox == nullptr) {
        ReplyInt(message, 0);
        return 1;
    }
    if (RefuseTooLong(message, mailbox, kMaxMailboxBytes, "a mailbox"))
        return 1;
    // These are the answer when no plug-in fills them in: use a signature, none found, empty text.
    int useSignature = 1;
    int found = 0;
    std::string text;
    if (CFhRemoteMethods* plugin = Plugin(Server()))
        plugin->GetSignature(mailbox, useSignature, found, text);
    // No Valid() check is needed here, since each append and Send cope with a reply that could not
    // be created.
    Reply reply(message);
    reply.Int(useSignature);
    reply.Int(found);
    reply.String(text);
    reply.Send(this);
    return 1;
}

std::string CQXMDbusGetSignatureMethodProcessor::GetIntrospection()
{
    return MethodFragment(GetMember(), {{"mailbox", "s", "in"}, {"usesignature", "i", "out"}, {"found", "i", "out"},
                                        {"signature", "s", "out"}});
}

CQXMDbusPollOutboxMethodProcessor::CQXMDbusPollOutboxMethodProcessor(CQXMDbus* server)
    : CQXMDbusActionProcessorFW(server, 1, CQXMDbus::kInterface)
{
    SetMember("PollOutbox");
}

int CQXMDbusPollOutboxMethodProcessor::Process(DBusMessage* message, DBusError* error)
{
    if (!Matches(message))
        return 0;
    // A refused caller leaves the message to later processors.
    if (!Authorize(message))
        return 0;
    dbus_int32_t messageId = 0;
    if (!ReadArgs(message, error, {{DBUS_TYPE_INT32, &messageId}}, 1))
        return 1;
    CFhRemoteMethods* plugin = Plugin(Server());
    int32_t result = 0;
    // Gives 0 when the plug-in reports 0 or is absent, 1 when it reports something else, and 2
    // when a global session is open as well. The session is asked about only in the latter two
    // cases.
    if (plugin && plugin->PollOutbox(messageId) != 0) {
        CQXMRemoteMethods* framework = Framework(Server());
        result = framework && framework->HasOpenGlobalSession() != 0 ? 2 : 1;
    }
    ReplyInt(message, result);
    return 1;
}

std::string CQXMDbusPollOutboxMethodProcessor::GetIntrospection()
{
    return MethodFragment(GetMember(), {{"messageid", "i", "in"}, {"result", "i", "out"}});
}

CQXMDbusSyncFolderMethodProcessor::CQXMDbusSyncFolderMethodProcessor(CQXMDbus* server)
    : CQXMDbusActionProcessorFW(server, 1, CQXMDbus::kInterface)
{
    SetMember("SyncFolder");
}

int CQXMDbusSyncFolderMethodProcessor::Process(DBusMessage* message, DBusError* error)
{
    if (!Matches(message))
        return 0;
    if (!Authorize(message))
        return 1;
    dbus_int32_t folderId = 0;
    dbus_bool_t immediate = TRUE;
    if (!ReadArgs(message, error, {{DBUS_TYPE_INT32, &folderId}, {DBUS_TYPE_BOOLEAN, &immediate}}, 1))
        return 1;
    // The key stays empty without a plug-in, and the sync is queued with it all the same. Nothing
    // stored changes here, so the call is answered at once and not through the store queue.
    std::string key;
    if (CFhRemoteMethods* plugin = Plugin(Server()))
        plugin->GetFolderKey(folderId, key);
    AddSync(Server(), immediate != FALSE, kClientPushNoProfile, key);
    ReplyInt(message, 0);
    return 1;
}

std::string CQXMDbusSyncFolderMethodProcessor::GetIntrospection()
{
    return MethodFragment(GetMember(), {{"folderid", "i", "in"}, {"immediate", "b", "in"}, {"result", "i", "out"}});
}

CQXMDbusSyncAllFoldersMethodProcessor::CQXMDbusSyncAllFoldersMethodProcessor(CQXMDbus* server)
    : CQXMDbusActionProcessorFW(server, 1, CQXMDbus::kInterface)
{
    SetMember("SyncAllFolders");
}

int CQXMDbusSyncAllFoldersMethodProcessor::Process(DBusMessage* message, DBusError* error)
{
    if (!Matches(message))
        return 0;
    if (!Authorize(message))
        return 1;
    dbus_bool_t immediate = TRUE;
    if (!ReadArgs(message, error, {{DBUS_TYPE_BOOLEAN, &immediate}}, 0))
        return 1;
    // The flags follow the argument: immediate, also the default when it is left out, syncs with
    // kForcedManual, otherwise with kNormalSync. The key is empty because no single folder is
    // named.
    AddSync(Server(), immediate != FALSE, immediate != FALSE ? kForcedManual : kNormalSync, std::string());
    ReplyInt(message, 0);
    return 1;
}

std::string CQXMDbusSyncAllFoldersMethodProcessor::GetIntrospection()
{
    return MethodFragment(GetMember(), {{"immediate", "b", "in"}, {"result", "i", "out"}});
}

CQXMDbusDownloadBodyMethodProcessor::CQXMDbusDownloadBodyMethodProcessor(CQXMDbus* server)
    : CQXMDbusActionProcessorFW(server, 1, CQXMDbus::kInterface)
{
    SetMember("DownloadBody");
}

int CQXMDbusDownloadBodyMethodProcessor::Process(DBusMessage* message, DBusError* error)
{
    if (!Matches(message))
        return 0;
    if (!Authorize(message))
        return 1;
    dbus_int32_t messageId = 0;
    if (!ReadArgs(message, error, {{DBUS_TYPE_INT32, &messageId}}, 1))
        return 1;
    CQXMDbusServer* server = Server();
    // The message must exist, id 0 included. The change always returns true, so the immediate sync
    // is queued whatever key the plug-in gives.
    StoreOnMessage(this, message, server, messageId, false, true, kClientPushNoProfile,
                   [server, messageId](std::string& key) {
                       // The plug-in is looked up when the step runs, not when the call arrives.
                       if (CFhRemoteMethods* plugin = Plugin(server))
                           plugin->DownloadBody(messageId, 0, key);
                       return true;
                   });
    return 1;
}

std::string CQXMDbusDownloadBodyMethodProcessor::GetIntrospection()
{
    return MethodFragment(GetMember(), {{"messageid", "i", "in"}, {"result", "i", "out"}});
}

CQXMDbusDownloadAttachmentMethodProcessor::CQXMDbusDownloadAttachmentMethodProcessor(CQXMDbus* server)
    : CQXMDbusActionProcessorFW(server, 1, CQXMDbus::kInterface)
{
    SetMember("DownloadAttachment");
}

int CQXMDbusDownloadAttachmentMethodProcessor::Process(DBusMessage* message, DBusError* error)
{
    if (!Matches(message))
        return 0;
    if (!Authorize(message))
        return 1;
    dbus_int32_t ids[2] = {0, 0};
    if (!ReadArgs(message, error, {{DBUS_TYPE_INT32, &ids[0]}, {DBUS_TYPE_INT32, &ids[1]}}, 2))
        return 1;
    CQXMDbusServer* server = Server();
    const int32_t messageId = ids[0];
    const int32_t attachment = ids[1];
    // The two flags share no bits, so the sync gets both: 0x4004000 | 0x40 is 0x4004040.
    StoreOnMessage(this, message, server, messageId, false, true, kClientPushNoProfile | kAttachmentDownload,
                   [server, messageId, attachment](std::string& key) {
                       if (CFhRemoteMethods* plugin = Plugin(server))
                           plugin->DownloadAttachment(messageId, attachment, key);
                       // The caller does not wait for the connection: it is
                       // only asked for.
                       if (CQXMRemoteMethods* framework = Framework(server)) {
                           // Filled by the call but not read: whether a connection was requested
                           // changes neither the sync nor the answer. The request goes out before
                           // the sync is queued, since StoreOnMessage queues it only after this
                           // change returns.
                           bool requested = false;
                           framework->ConnectICD(false, &requested);
                       }
                       return true;
                   });
    return 1;
}

std::string CQXMDbusDownloadAttachmentMethodProcessor::GetIntrospection()
{
    return MethodFragment(GetMember(),
                          {{"messageid", "i", "in"}, {"attachmentid", "i", "in"}, {"result", "i", "out"}});
}

CQXMDbusDownloadAttachmentsMethodProcessor::CQXMDbusDownloadAttachmentsMethodProcessor(CQXMDbus* server)
    : CQXMDbusActionProcessorFW(server, 1, CQXMDbus::kInterface)
{
    SetMember("DownloadAttachments");
}

int CQXMDbusDownloadAttachmentsMethodProcessor::Process(DBusMessage* message, DBusError* error)
{
    if (!Matches(message))
        return 0;
    if (!Authorize(message))
        return 1;
    dbus_int32_t messageId = 0;
    if (!ReadArgs(message, error, {{DBUS_TYPE_INT32, &messageId}}, 1))
        return 1;
    CQXMDbusServer* server = Server();
    // The sync is queued once for the whole message with the push flags alone; kAttachmentDownload
    // goes only with the call for a single attachment.
    StoreOnMessage(this, message, server, messageId, false, true, kClientPushNoProfile,
                   [server, messageId](std::string& key) {
                       if (CFhRemoteMethods* plugin = Plugin(server))
                           plugin->DownloadAttachments(messageId, key);
                       return true;
                   });
    return 1;
}

std::string CQXMDbusDownloadAttachmentsMethodProcessor::GetIntrospection()
{
    return MethodFragment(GetMember(), {{"messageid", "i", "in"}, {"result", "i", "out"}});
}

CQXMDbusDeleteMsgMethodProcessor::CQXMDbusDeleteMsgMethodProcessor(CQXMDbus* server)
    : CQXMDbusActionProcessorFW(server, 1, CQXMDbus::kInterface)
{
    SetMember("DeleteMsg");
}

int CQXMDbusDeleteMsgMethodProcessor::Process(DBusMessage* message, DBusError* error)
{
    if (!Matches(message))
        return 0;
    if (!Authorize(message))
        return 1;
    dbus_int32_t messageId = 0;
    if (!ReadArgs(message, error, {{DBUS_TYPE_INT32, &messageId}}, 1))
        return 1;
    CQXMDbusServer* server = Server();
    // Here id 0 names no message: it passes without a lookup, and even without a mail store, and
    // the sync is still queued. Any other id must exist. The sync is not immediate, unlike that of
    // the download calls.
    StoreOnMessage(this, message, server, messageId, true, false, kClientPushNoProfile,
                   [server, messageId](std::string& key) {
                       if (CFhRemoteMethods* plugin = Plugin(server))
                           plugin->DeleteMsg(messageId, key);
                       return true;
                   });
    return 1;
}

std::string CQXMDbusDeleteMsgMethodProcessor::GetIntrospection()
{
    return MethodFragment(GetMember(), {{"msgid", "i", "in"}, {"result", "i", "out"}});
}

CQXMDbusNotifyChangeSettingsMethodProcessor::CQXMDbusNotifyChangeSettingsMethodProcessor(CQXMDbus* server)
    : CQXMDbusActionProcessorFW(server, 1, CQXMDbus::kInterface)
{
    SetMember("NotifyChangeSettings");
}

int CQXMDbusNotifyChangeSettingsMethodProcessor::Process(DBusMessage* message, DBusError*)
{
    if (!Matches(message))
        return 0;
    if (!Authorize(message))
        return 1;
    // Arguments are not read, and the answer is 0 whether or not there is a framework to tell.
    if (CQXMRemoteMethods* framework = Framework(Server()))
        framework->SettingsChanged();
    ReplyInt(message, 0);
    return 1;
}

std::string CQXMDbusNotifyChangeSettingsMethodProcessor::GetIntrospection()
{
    return MethodFragment(GetMember(), {{"result", "i", "out"}});
}

CQXMDbusGetEmailAccountsMethodProcessor::CQXMDbusGetEmailAccountsMethodProcessor(CQXMDbus* server)
    : CQXMDbusActionProcessorFW(server, 1, CQXMDbus::kInterface)
{
    SetMember("GetEmailAccounts");
}

int CQXMDbusGetEmailAccountsMethodProcessor::Process(DBusMessage* message, DBusError*)
{
    if (!Matches(message))
        return 0;
    if (!Authorize(message))
        return 1;
    int count = 0;
    std::vector<std::map<std::string, std::string>> accounts;
    if (CFhRemoteMethods* plugin = Plugin(Server()))
        plugin->GetAccounts(true, count, accounts);
    Reply reply(message);
    // Needed because the loop below hands the reply's iterator straight to libdbus, and that is
    // set up only for a valid reply.
    if (!reply.Valid())
        return 1;
    reply.Bool(true);
    // The count is the plug-in's own figure and is not taken from the number of arrays that
    // follow.
    reply.Int(count);
    for (const auto& account : accounts) {
        DBusMessageIter array;
        // If the array cannot be opened there is nothing to close, so the loop ends at once; the
        // recorded failure keeps the unfinished reply from being sent.
        if (!dbus_message_iter_open_container(reply.Iter(), DBUS_TYPE_ARRAY, DBUS_TYPE_STRING_AS_STRING, &array)) {
            reply.Fail(true);
            break;
        }
        // Names and values alternate in one array, in the map's key order: {a: 1, b: 2} becomes
        // "a", "1", "b", "2". A reader takes them in twos.
        for (const auto& property : account) {
            reply.Fail(!QXMDbusAppendString(&array, property.first));
            reply.Fail(!QXMDbusAppendString(&array, property.second));
        }
        // Closed even after a failed append, so that the reply's iterator is usable again for the
        // next account.
        reply.Fail(!dbus_message_iter_close_container(reply.Iter(), &array));
    }
    reply.Send(this);
    return 1;
}

std::string CQXMDbusGetEmailAccountsMethodProcessor::GetIntrospection()
{
    // One "as" of names and values for each account.
    return MethodFragment(GetMember(), {{"ok", "b", "out"}, {"count", "i", "out"}, {"accountinfo", "as", "out"}});
}

CQXMDbusStatusMessageProcessor::CQXMDbusStatusMessageProcessor(CQXMDbus* server)
    : CQXMDbusActionProcessorFW(server, 1, CQXMDbus::kInterface)
{
    SetMember("GetStatus");
}

int CQXMDbusStatusMessageProcessor::NeedsAuthorization(DBusMessage*)
{
    return 1;
}

int CQXMDbusStatusMessageProcessor::WantsReply()
{
    return 1;
}

int CQXMDbusStatusMessageProcessor::Process(DBusMessage* message, DBusError*)
{
    if (!Matches(message))
        return 0;
    if (!Authorize(message))
        return 1;
    Reply reply(message);
    if (!reply.Valid())
        return 1;
    std::map<std::string, std::string> status;
    if (CQXMRemoteMethods* framework = Framework(Server()))
        framework->GetStatus(status);
    // Each entry adds two STRING arguments, key then value, in key order; without a framework the
    // reply is empty.
    for (const auto& entry : status) {
        reply.String(entry.first);
        reply.String(entry.second);
    }
    reply.Send(this);
    return 1;
}

std::string CQXMDbusStatusMessageProcessor::GetIntrospection()
{
    // A key and its value for each entry.
    return MethodFragment(GetMember(), {{"key", "s", "out"}, {"value", "s", "out"}});
}

CQXMDbusReconfigureMsgMethodProcessor::CQXMDbusReconfigureMsgMethodProcessor(CQXMDbus* server)
    : CQXMDbusActionProcessorFW(server, 1, CQXMDbus::kInterface)
{
    SetMember("Reconfigure");
}

std::string CQXMDbusReconfigureMsgMethodProcessor::GetIntrospection()
{
    // A name and its value for each setting.
    return MethodFragment(GetMember(), {{"name", "s", "in"}, {"value", "s", "in"}, {"result", "i", "out"}});
}

int CQXMDbusReconfigureMsgMethodProcessor::Process(DBusMessage* message, DBusError* error)
{
    if (!Matches(message))
        return 0;
    if (!Authorize(message))
        return 1;
    std::map<std::string, std::string> values;
    DBusMessageIter args;
    // A call with no arguments is logged but goes on with an empty map, whereas a first argument
    // of another type is refused.
    if (!dbus_message_iter_init(message, &args)) {
        LogArgument(GetMember(), "Message has no arguments!");
    } else if (dbus_message_iter_get_arg_type(&args) != DBUS_TYPE_STRING) {
        LogArgument(GetMember(), "Argument is not string!");
        dbus_set_error(error, DBUS_ERROR_INVALID_ARGS, "Reconfigure takes (name, value) STRING pairs");
        return 1;
    } else {
        // A key without a value is dropped, so no credential is ever set to
        // an empty text; an argument of another type ends the pairs.
        bool more = true;
        while (more && dbus_message_iter_get_arg_type(&args) == DBUS_TYPE_STRING) {
            const char* key = nullptr;
            dbus_message_iter_get_basic(&args, &key);
            // The iterator must move on to the value before it is read. For "A", "1", "B" the loop
            // stores A, finds nothing after B and stops, keeping the pair it has.
            if (!dbus_message_iter_next(&args) || dbus_message_iter_get_arg_type(&args) != DBUS_TYPE_STRING)
                break;
            const char* value = nullptr;
            dbus_message_iter_get_basic(&args, &value);
            // Returning here changes nothing in the account, because the pairs are only collected
            // in this loop and handed over after it.
            if (RefuseTooLong(message, key, kMaxSettingTextBytes, "a name or value") ||
                RefuseTooLong(message, value, kMaxSettingTextBytes, "a name or value"))
                return 1;
            // emplace keeps the first value of a repeated key: "X", "1", "X", "2" leaves X at "1".
            values.emplace(key ? key : "", value ? value : "");
            more = dbus_message_iter_next(&args);
        }
    }
    // Judged whole before anything is stored: a call with a server URL the
    // configuration file could not hold changes nothing, the account's
    // other values included.
    auto url = values.find("SERVER_URL");
    if (url != values.end()) {
        // Judged under the setting's own name by the check of the settings method, so both ways of
        // setting the URL follow one rule. An empty result means there is no problem.
        const std::string problem =
            CQXMDbusSetSettingStringMethodProcessor::TextProblem(CConnectionSettings::kServerURLSetting,
                                                                 url->second.c_str());
        if (!problem.empty()) {
            LogArgument(GetMember(), ("refused: " + problem).c_str());
            ReplyError(message, DBUS_ERROR_INVALID_ARGS, GetMember() + ": " + problem);
            return 1;
        }
    }
    if (CQXMRemoteMethods* framework = Framework(Server())) {
        // Returns the names that were not stored; a single one is enough to answer with an error
        // instead of 0, although the other values may have been stored.
        const std::vector<std::string> unstored = framework->Reconfigure(values);
        if (!unstored.empty()) {
            std::string names;
            for (const std::string& key : unstored)
                names += (names.empty() ? "" : ", ") + key;
            // The daemon runs on them until it stops, but the wizard must
            // not take the account for set up: a resend stores them.
            const std::string text = ": the database did not store " + names +
                                     " now (another process holds it, or it cannot be written); send them again";
            // The text starts with a colon so that it can follow both "refused" in the log and the
            // member name in the error.
            LogArgument(GetMember(), ("refused" + text).c_str());
            ReplyError(message, DBUS_ERROR_FAILED, GetMember() + text);
            return 1;
        }
    }
    ReplyInt(message, 0);
    return 1;
}
