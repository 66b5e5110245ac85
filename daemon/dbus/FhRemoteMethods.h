#ifndef CORVANE_DBUS_FHREMOTEMETHODS_H
#define CORVANE_DBUS_FHREMOTEMETHODS_H

#include <stdint.h>

#include <stddef.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

// What a request that changes stored data throws when another process held
// the mail database past the connection's short wait: nothing of the request
// was stored, and it may be made again as it was.
class CFhDatabaseLocked : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A bus caller's SQL statement, open on the mail database and stepped as its
// rows are asked for. Failures (a refused statement, an SQL error, work past
// the allowance of one call) throw a std::exception with SQLite's text; the
// statement is then over.
class CFhStatementCursor {
public:
    virtual ~CFhStatementCursor() = default;
    // The next call from the bus begins: a fresh allowance of work.
    virtual void NewCall() = 0;
    // The next row's column texts; false after the last row.
    virtual bool NextRow(std::vector<std::string>& row) = 0;
};

// One attachment of an outgoing mail: the caller's file, opened for reading
// with the caller's own rights (a regular file; -1 for a placeholder, which
// has no file), the path it was opened by, its name and MIME type. The
// descriptor stays the opener's.
struct CFhOutgoingAttachment {
    int m_Fd;
    std::string m_Path;
    std::string m_Name;
    std::string m_Type;
};

// The body of an outgoing mail on its way to the mail store, written before
// the mail is stored: a body of many megabytes goes a slice at a time, each
// from a turn of the loop of its own. What is written shows nowhere until the
// mail is stored with it, and goes when the object goes.
class CFhOutgoingBody {
public:
    virtual ~CFhOutgoingBody() = default;
    // Appends the bytes; false, errno saying why, when they were not all
    // written.
    virtual bool Append(const char* data, size_t length) = 0;
    // After the last slice: the bytes are brought to the disk, so that
    // storing the mail has little left to wait for. False, errno saying why,
    // when they cannot be.
    virtual bool Finish() = 0;
};

// The e-mail plug-in's requests, as the mail methods on the bus call them
// (the plug-in's request handlers implement them). Folder keys come back in
// "target" texts, for the sync request the caller queues. A request that
// changes stored data stores all of it or nothing: it throws when nothing
// was stored (CFhDatabaseLocked when another process's lock was in the way)
// and answers only after it has stored.
class CFhRemoteMethods {
public:
    virtual ~CFhRemoteMethods() = default;
    // The account count and, with all, one map of properties per account;
    // CFhDatabaseLocked when another process's lock kept them from being read.
    virtual void GetAccounts(bool all, int& count, std::vector<std::map<std::string, std::string>>& accounts) = 0;
    // A body for the mail SendMail stores next; null when none can be made.
    virtual std::unique_ptr<CFhOutgoingBody> NewOutgoingBody() = 0;
    // The outgoing mail's fields, body (the one NewOutgoingBody made, whole;
    // null for a mail whose body, if any, is among the fields) and
    // attachments; the attachments' files are copied, never removed (their
    // caller may remove them once the mail is stored). The result stays as
    // it was when the mail was not stored.
    virtual void SendMail(const std::map<std::string, std::string>& fields, CFhOutgoingBody* body,
                          const std::vector<CFhOutgoingAttachment>& attachments, bool hasAttachments,
                          std::string& target, int32_t& result) = 0;
    virtual void GetFolderKey(int32_t folderId, std::string& key) = 0;
    virtual void DownloadBody(int32_t messageId, int32_t ignored, std::string& target) = 0;
    virtual void DownloadAttachment(int32_t messageId, int32_t attachment, std::string& target) = 0;
    virtual void DownloadAttachments(int32_t messageId, std::string& target) = 0;
    virtual void DumpMsg(int32_t messageId, const std::string& fileName) = 0;
    virtual void DeleteMsg(int32_t messageId, std::string& target) = 0;
    // Prepares a bus caller's statement; a refused or invalid one throws a
    // std::exception with SQLite's text.
    virtual std::unique_ptr<CFhStatementCursor> OpenStatement(const std::string& statement) = 0;
    virtual int PollOutbox(int32_t messageId) = 0;
    // Whether a message has the id: the requests on a message answer an
    // error for one that does not, and write nothing for it.
    virtual bool MessageExists(int32_t messageId) = 0;
    virtual int UpdateReadMark(int32_t folderId, int32_t messageId, int32_t readMark, std::string& target) = 0;
    // useSignature and found are in/out; text is the signature when found.
    virtual void GetSignature(const std::string& mailbox, int& useSignature, int& found, std::string& text) = 0;
    virtual void GetMailboxFolderInfo(int32_t source, int32_t folder, int32_t flags,
                                      std::vector<std::string>& lines) = 0;
};

#endif
