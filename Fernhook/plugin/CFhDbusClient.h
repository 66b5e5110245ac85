#ifndef CORVANE_FERNHOOK_CFHDBUSCLIENT_H
#define CORVANE_FERNHOOK_CFHDBUSCLIENT_H

#include <dbus/dbus.h>

#include <functional>
#include <string>
#include <vector>

#include "QXMDbusClient.h"

template <typename T> class CMGString;

// One new mail as the mail application announces it.
struct FhNewMailNotice {
    int folder = 0;
    int status = 0;
    std::string link;
    std::string sender;
    std::string subject;
};

// The e-mail plugin's own bus connection: calls the daemon's service back
// (syncs, attachment downloads, settings), emits the daemon's signals to the
// mail user interface and calls the mail application directly. Only "Auth"
// and the setting calls wait for an answer, and never longer than
// m_ReplyTimeoutMs, since the main loop stands still meanwhile.
class CFhDbusClient : public CQXMDbusClient {
public:
    // Setting ids carry their value type in these bits.
    static constexpr int kSettingLong = 0x1000000;
    static constexpr int kSettingString = 0x2000000;
    static constexpr int kSettingBytes = 0x8000000;
    // The daemon's contract with its own plugin: any client that knows it
    // may change settings.
    static constexpr const char* kAccessWord = "tamsk";
    // At most this many updated-message arrays go into one change signal.
    static constexpr size_t kUpdatesPerSignal = 32;
    // A bus signature holds at most 255 type codes and a new-mail notice
    // takes five: more notices go out in further calls.
    static constexpr size_t kNoticesPerCall = 51;

    static constexpr int kReplyTimeoutMs = 10000;
    // Tests shorten it.
    static int m_ReplyTimeoutMs;

    CFhDbusClient();
    ~CFhDbusClient() override;

    bool Connect() override;

    bool Auth();
    void AttachmentDownloadedWithID(int item, int number, int result);
    // Folder 0 asks for every folder.
    bool SyncFolder(int folder);
    void DownloadAttachment(int message, int number);
    void DownloadingAtt(bool allowed);
    void FhNotifyUI(const char* name, const char* value);
    void NewEmailMessages(const std::vector<FhNewMailNotice>& notices);
    // Empties inserted, deleted and updated; touched stays with the caller
    // and never goes on the bus.
    void ChangeMessageNotification(std::vector<std::string>& inserted, std::vector<std::string>& deleted,
                                   std::vector<std::string>& touched,
                                   std::vector<std::vector<std::string>>& updated);

    bool SetSystemSettingByteArray(int id, const unsigned char* bytes, int length);
    bool SetServerSettingByteArray(int id, const unsigned char* bytes, int length);
    bool SetSystemSettingString(int id, const char* text);
    bool SetServerSettingString(int id, const char* text);
    bool SetSystemSettingLong(int id, int value);
    bool SetServerSettingLong(int id, int value);
    bool GetSystemSettingLong(int id, int& value);
    bool GetServerSettingLong(int id, int& value);
    // On success text is a new string the caller owns.
    bool GetSystemSettingString(int id, CMGString<char>*& text);
    bool GetServerSettingString(int id, CMGString<char>*& text);
    // The daemon offers no byte-array read; kept so a caller gets a clear
    // refusal rather than a stop of the process.
    bool GetSettingByteArray(int id, std::vector<unsigned char>& bytes, bool server);

private:
    bool SetSettingByteArray(const char* member, int id, const unsigned char* bytes, int length);
    bool SetSettingString(const char* member, int id, const char* text);
    bool SetSettingLong(const char* member, int id, int value);
    bool GetSettingLong(const char* member, int id, int& value);
    bool GetSettingString(const char* member, int id, CMGString<char>*& text);
    DBusMessage* NewDaemonCall(const char* member);
    // Authenticates, sends the id and what appendValue adds, waits for the
    // answer and hands back the reply with first on its first argument:
    // null, with the log line, when any step fails.
    DBusMessage* CallSetting(const char* member, int id,
                             const std::function<bool(DBusMessageIter&)>& appendValue, DBusMessageIter& first);
    // True when the daemon answers 0.
    bool SetSetting(const char* member, int id, const std::function<bool(DBusMessageIter&)>& appendValue);
    bool SendNoReply(DBusMessage* message, bool flush);

    bool m_Authenticated = false;
};

#endif
