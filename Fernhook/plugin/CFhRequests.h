#ifndef CORVANE_FERNHOOK_CFHREQUESTS_H
#define CORVANE_FERNHOOK_CFHREQUESTS_H

#include <stdint.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "FhRemoteMethods.h"

class CFhDataStore;
class CFhRequestServices;
struct fhms_ifobj;
struct sqlite3;

// The mail application's requests: they work on the mail database directly
// and, for whatever must reach the server, hand back a sync command line that
// the caller queues as a sync.
class CFhRequests : public CFhRemoteMethods {
public:
    // Both are the sync engine in the daemon; neither is owned.
    CFhRequests(CFhDataStore* store, CFhRequestServices* engine);
    ~CFhRequests() override {}

    // "V0/VS", a letter per known folder, "/S"; "V0/VCE/C" and false when no
    // folder has a letter.
    static bool MakeSyncCommand(int folderId, std::string& command);
    static bool MakeSyncCommand(const std::vector<int>& folders, std::string& command);

    void GetAccounts(bool all, int& count, std::vector<std::map<std::string, std::string>>& accounts) override;
    // The new message's id goes to result and the sync command to target
    // only when the message was stored whole.
    // The attachments' sources are copied, never removed.
    // A temporary in the body folder, made the body by a second name.
    std::unique_ptr<CFhOutgoingBody> NewOutgoingBody() override;
    void SendMail(const std::map<std::string, std::string>& fields, CFhOutgoingBody* body,
                  const std::vector<CFhOutgoingAttachment>& attachments, bool hasAttachments, std::string& target,
                  int32_t& result) override;
    void GetFolderKey(int32_t folderId, std::string& key) override { MakeSyncCommand(folderId, key); }
    void DownloadBody(int32_t messageId, int32_t ignored, std::string& target) override;
    void DownloadAttachment(int32_t messageId, int32_t attachment, std::string& target) override;
    void DownloadAttachments(int32_t messageId, std::string& target) override;
    void DumpMsg(int32_t messageId, const std::string& fileName) override;
    void DeleteMsg(int32_t messageId, std::string& target) override;
    std::unique_ptr<CFhStatementCursor> OpenStatement(const std::string& statement) override;
    int PollOutbox(int32_t messageId) override { return MessageExists(messageId) ? 1 : 0; }
    int UpdateReadMark(int32_t folderId, int32_t messageId, int32_t readMark, std::string& target) override;
    void GetSignature(const std::string& mailbox, int& useSignature, int& found, std::string& text) override;
    void GetMailboxFolderInfo(int32_t source, int32_t folder, int32_t flags,
                              std::vector<std::string>& lines) override;

    bool MessageExists(int32_t messageId) override;
    // The "ID" of the account whose "Address" is the address (the part in
    // angle brackets when it has one); empty when none matches.
    std::string FindAccountIdByAddress(const std::string& address);

    // Stores the attachments for the message inside the caller's
    // transaction: each file copied (a copy readable by the daemon's user
    // alone) with its headers; a placeholder is skipped. The copies made go
    // into copies, to be removed when the message is not committed. An
    // attachment without its file, or a copy that fails, throws.
    void CreateAttachments(int messageId, const std::vector<CFhOutgoingAttachment>& list,
                           std::vector<std::string>& copies);

private:
    fhms_ifobj* MailStore();
    sqlite3* Db();
    int FolderOfMessage(int messageId);
    bool ShouldSyncReadMark(sqlite3* db, int messageId);
    // An edit of a stored message, all or nothing: edit writes it in one
    // transaction (false: nothing to write), and target gets the message's
    // folder's sync command once it is stored.
    void EditMessage(int32_t messageId, std::string& target, const std::function<bool(fhms_ifobj*)>& edit);
    void MarkAttachments(int32_t messageId, int number, bool all, std::string& target);
    // GetAccounts's reads; another process's lock throws CLtException.
    void ReadAccounts(bool all, int& count, std::vector<std::map<std::string, std::string>>& accounts);
    void FolderInfoLines(sqlite3* db, int account, int folder, int flags, std::vector<std::string>& lines);

    CFhDataStore* m_Store;
    CFhRequestServices* m_Engine;
};

#endif
