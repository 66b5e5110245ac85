#include "CFhDbusClient.h"

#include <algorithm>

#include "CQXMLogger.h"
#include "QXMDbus.h"
#include "QXMDbusUtf8.h"
#include "String.h"

int CFhDbusClient::m_ReplyTimeoutMs = CFhDbusClient::kReplyTimeoutMs;

namespace {

void Log(const char* text)
{
    CQXMLogger::Log(CQXMLogger::kUtilities, text);
}

void Log(const std::string& text)
{
    Log(text.c_str());
}

bool AppendInt32(DBusMessageIter* iter, int value)
{
    dbus_int32_t wire = value;
    return dbus_message_iter_append_basic(iter, DBUS_TYPE_INT32, &wire);
}

bool AppendBoolean(DBusMessageIter* iter, bool value)
{
    dbus_bool_t wire = value ? TRUE : FALSE;
    return dbus_message_iter_append_basic(iter, DBUS_TYPE_BOOLEAN, &wire);
}

// One array of strings, empty ones left out. An append that fails drops the
// rest of the list; the array is closed all the same so the signal stays
// well formed.
bool AppendStringArray(DBusMessageIter* iter, const std::vector<std::string>& texts)
{
    DBusMessageIter array;
    if (!dbus_message_iter_open_container(iter, DBUS_TYPE_ARRAY, DBUS_TYPE_STRING_AS_STRING, &array))
        return false;
    bool ok = true;
    for (const std::string& text : texts) {
        if (text.empty())
            continue;
        if (!QXMDbusAppendString(&array, text)) {
            ok = false;
            break;
        }
    }
    if (!dbus_message_iter_close_container(iter, &array))
        return false;
    return ok;
}

DBusMessage* NewSignal(const char* member)
{
    return dbus_message_new_signal(CQXMDbus::kObjectPath, CQXMDbus::kInterface, member);
}

} // namespace

CFhDbusClient::CFhDbusClient() = default;

CFhDbusClient::~CFhDbusClient() = default;

bool CFhDbusClient::Connect()
{
    if (CQXMDbusClient::Connect())
        return true;
    const char* reason = HasError() && GetError()->message ? GetError()->message : "";
    Log(std::string("DBUS Client CQXMDbusClient::Connect failed: ") + reason);
    return false;
}

bool CFhDbusClient::SendNoReply(DBusMessage* message, bool flush)
{
    dbus_message_set_no_reply(message, TRUE);
    bool sent = dbus_connection_send(GetConnection(), message, nullptr);
    dbus_message_unref(message);
    if (sent && flush)
        Flush();
    return sent;
}

DBusMessage* CFhDbusClient::NewDaemonCall(const char* member)
{
    return dbus_message_new_method_call(CQXMDbus::kServiceName, CQXMDbus::kObjectPath, CQXMDbus::kInterface,
                                        member);
}

bool CFhDbusClient::Auth()
{
    if (m_Authenticated)
        return true;
    if (!Connect())
        return false;
    DBusMessage* call = NewDaemonCall("Auth");
    if (call == nullptr)
        return false;
    if (!QXMDbusAppendString(call, kAccessWord)) {
        Log("DBUS Client FHDBusClient::Auth dbus_message_iter_append_basic failed");
        dbus_message_unref(call);
        return false;
    }
    DBusMessage* reply = SendWithReplyAndBlock(call, m_ReplyTimeoutMs);
    dbus_message_unref(call);
    if (reply) {
        if (dbus_message_get_type(reply) != DBUS_MESSAGE_TYPE_ERROR)
            m_Authenticated = true;
        dbus_message_unref(reply);
    }
    return m_Authenticated;
}

void CFhDbusClient::AttachmentDownloadedWithID(int item, int number, int result)
{
    if (!Connect()) {
        Log("DBUS AttachmentDownloadedWithID no conection");
        return;
    }
    DBusMessage* signal = NewSignal("AttachmentDownloadedWithID");
    if (signal == nullptr) {
        Log("DBUS AttachmentDownloadedWithID Null Message");
        return;
    }
    DBusMessageIter iter;
    dbus_message_iter_init_append(signal, &iter);
    if (!AppendInt32(&iter, item) || !AppendInt32(&iter, number) || !AppendInt32(&iter, result)) {
        dbus_message_unref(signal);
        Log("DBUS AttachmentDownloadedWithID Null Message");
        return;
    }
    if (!SendNoReply(signal, true))
        Log("DBUS AttachmentDownloadedWithID dbus_connection_send error: Out of Memory");
}

bool CFhDbusClient::SyncFolder(int folder)
{
    if (!Connect()) {
        Log("SyncFolder: dbus notconnected");
        return false;
    }
    DBusMessage* call = NewDaemonCall(folder != 0 ? "SyncFolder" : "SyncAllFolders");
    if (call == nullptr)
        return true;
    DBusMessageIter iter;
    dbus_message_iter_init_append(call, &iter);
    if (folder != 0 && !AppendInt32(&iter, folder))
        Log("DBUS Client FHDBusClient::SyncFolder dbus_message_iter_append_basic failed");
    if (!AppendBoolean(&iter, true))
        Log("DBUS Client FHDBusClient::SyncFolder dbus_message_iter_append_basic failed for SyncNow");
    if (!SendNoReply(call, true))
        Log("DBUS Client FHDBusClient::SyncFolder dbus_connection_send failed");
    return true;
}

void CFhDbusClient::DownloadAttachment(int message, int number)
{
    if (!Connect())
        return;
    DBusMessage* call = NewDaemonCall("DownloadAttachment");
    if (call == nullptr)
        return;
    DBusMessageIter iter;
    dbus_message_iter_init_append(call, &iter);
    if (!AppendInt32(&iter, message) || !AppendInt32(&iter, number)) {
        dbus_message_unref(call);
        return;
    }
    if (!SendNoReply(call, true))
        Log("DBUS Client FHDBusClient::DownloadAttachment dbus_connection_send failed");
}

void CFhDbusClient::DownloadingAtt(bool allowed)
{
    if (!Connect())
        return;
    DBusMessage* call = dbus_message_new_method_call(CQXMDbus::kMailAppName, CQXMDbus::kMailAppPath,
                                                     CQXMDbus::kMailAppName, "DownloadingAtt");
    if (call == nullptr)
        return;
    DBusMessageIter iter;
    dbus_message_iter_init_append(call, &iter);
    if (!AppendInt32(&iter, allowed ? 1 : 0)) {
        dbus_message_unref(call);
        return;
    }
    SendNoReply(call, false);
}

void CFhDbusClient::FhNotifyUI(const char* name, const char* value)
{
    if (!Connect()) {
        Log("DBUS NotifyUI no conection");
        return;
    }
    DBusMessage* signal = NewSignal("FhNotifyUI");
    if (signal == nullptr) {
        Log("DBUS NotifyUI Null Message");
        return;
    }
    if (!QXMDbusAppendString(signal, name) || !QXMDbusAppendString(signal, value)) {
        dbus_message_unref(signal);
        Log("DBUS NotifyUI Null Message");
        return;
    }
    if (!SendNoReply(signal, true))
        Log("DBUS NotifyUI dbus_connection_send error: Out of Memory");
}

void CFhDbusClient::NewEmailMessages(const std::vector<FhNewMailNotice>& notices)
{
    if (!Connect()) {
        Log("DBUS Client not connected");
        return;
    }
    size_t first = 0;
    do {
        const size_t end = std::min(notices.size(), first + kNoticesPerCall);
        DBusMessage* call = dbus_message_new_method_call(CQXMDbus::kMailAppName, CQXMDbus::kMailAppPath,
                                                         CQXMDbus::kMailAppName, "NewEmailMessages");
        if (call == nullptr) {
            Log("DBUS Client NewEmail Message Null");
            return;
        }
        DBusMessageIter iter;
        dbus_message_iter_init_append(call, &iter);
        for (size_t n = first; n < end; ++n) {
            const FhNewMailNotice& notice = notices[n];
            // The line carries mail data: made valid like the bus copy, so the
            // log holds readable text too.
            CQXMLogger::LogStrings(CQXMLogger::kUtilities, "DBUS Client NewEmail Message uri: (",
                                   QXMDbusValidUtf8(notice.link).c_str(), ") from: (",
                                   QXMDbusValidUtf8(notice.sender).c_str(), ") subject: (",
                                   QXMDbusValidUtf8(notice.subject).c_str(), ")", nullptr);
            if (!AppendInt32(&iter, notice.folder) || !AppendInt32(&iter, notice.status) ||
                !QXMDbusAppendString(&iter, notice.link) || !QXMDbusAppendString(&iter, notice.sender) ||
                !QXMDbusAppendString(&iter, notice.subject)) {
                // A half-appended notice would shift every later one: send none.
                Log("DBUS Client NewEmail Out Of Memory");
                dbus_message_unref(call);
                return;
            }
        }
        if (!SendNoReply(call, true))
            Log("DBUS Client NewEmail Out Of Memory");
        first = end;
    } while (first < notices.size());
}

void CFhDbusClient::ChangeMessageNotification(std::vector<std::string>& inserted, std::vector<std::string>& deleted,
                                              std::vector<std::string>& /*touched*/,
                                              std::vector<std::vector<std::string>>& updated)
{
    if (!Connect()) {
        Log("DBUS Client not connected");
        return;
    }
    while (!inserted.empty() || !deleted.empty() || !updated.empty()) {
        DBusMessage* signal = NewSignal("ChangeMessageNotification");
        if (signal == nullptr) {
            Log("DBUS Client ChangedMessages Message Null");
            return;
        }
        DBusMessageIter iter;
        dbus_message_iter_init_append(signal, &iter);
        AppendStringArray(&iter, inserted);
        inserted.clear();
        AppendStringArray(&iter, deleted);
        deleted.clear();
        for (size_t n = 0; n < kUpdatesPerSignal && !updated.empty(); ++n) {
            AppendStringArray(&iter, updated.back());
            updated.pop_back();
        }
        if (!SendNoReply(signal, true))
            Log("DBUS Client ChangedMessages Out Of Memory");
    }
}

namespace {

// Settings answer their 32-bit value as int32 or uint32.
bool ReadInt(DBusMessageIter& iter, int& value)
{
    int type = dbus_message_iter_get_arg_type(&iter);
    if (type == DBUS_TYPE_INT32) {
        dbus_int32_t wire = 0;
        dbus_message_iter_get_basic(&iter, &wire);
        value = wire;
        return true;
    }
    if (type == DBUS_TYPE_UINT32) {
        dbus_uint32_t wire = 0;
        dbus_message_iter_get_basic(&iter, &wire);
        value = static_cast<int>(wire);
        return true;
    }
    return false;
}

} // namespace

DBusMessage* CFhDbusClient::CallSetting(const char* member, int id,
                                        const std::function<bool(DBusMessageIter&)>& appendValue,
                                        DBusMessageIter& first)
{
    if (!Auth())
        return nullptr;
    DBusMessage* call = NewDaemonCall(member);
    if (call == nullptr)
        return nullptr;
    DBusMessageIter iter;
    dbus_message_iter_init_append(call, &iter);
    if (!AppendInt32(&iter, id) || !appendValue(iter)) {
        // Half a setting must not reach the daemon.
        Log("DBUS Client dbus_message_iter_append_basic failed");
        dbus_message_unref(call);
        return nullptr;
    }
    DBusMessage* reply = SendWithReplyAndBlock(call, m_ReplyTimeoutMs);
    dbus_message_unref(call);
    if (reply == nullptr) {
        Log("DBUS Client null msg return from API");
        return nullptr;
    }
    if (!dbus_message_iter_init(reply, &first)) {
        Log("DBUS Client reply message has no arguments");
        dbus_message_unref(reply);
        return nullptr;
    }
    return reply;
}

bool CFhDbusClient::SetSetting(const char* member, int id, const std::function<bool(DBusMessageIter&)>& appendValue)
{
    DBusMessageIter first;
    DBusMessage* reply = CallSetting(member, id, appendValue, first);
    if (reply == nullptr)
        return false;
    int result = 1;
    bool ok = ReadInt(first, result);
    Log(ok ? "DBUS Client success" : "DBUS Client reply of an unexpected type");
    dbus_message_unref(reply);
    return ok && result == 0;
}

bool CFhDbusClient::SetSettingByteArray(const char* member, int id, const unsigned char* bytes, int length)
{
    if ((id & kSettingBytes) == 0) {
        Log("DBUS Client SetSettingByteArray SETTING_BYTES check failed");
        return false;
    }
    if (bytes == nullptr && length > 0) {
        Log("DBUS Client SetSettingByteArray NULL ByteArray ");
        return false;
    }
    return SetSetting(member, id, [bytes, length](DBusMessageIter& iter) {
        if (length <= 0)
            return true;
        DBusMessageIter array;
        if (!dbus_message_iter_open_container(&iter, DBUS_TYPE_ARRAY, DBUS_TYPE_BYTE_AS_STRING, &array))
            return false;
        bool appended = dbus_message_iter_append_fixed_array(&array, DBUS_TYPE_BYTE, &bytes, length);
        return dbus_message_iter_close_container(&iter, &array) && appended;
    });
}

bool CFhDbusClient::SetSettingString(const char* member, int id, const char* text)
{
    if ((id & kSettingString) == 0) {
        Log("DBUS Client SetSettingString CV_SETTING_LONG check failed");
        return false;
    }
    if (text == nullptr) {
        Log("DBUS Client SetSettingString NULL String ");
        return false;
    }
    return SetSetting(member, id, [text](DBusMessageIter& iter) { return QXMDbusAppendString(&iter, text); });
}

bool CFhDbusClient::SetSettingLong(const char* member, int id, int value)
{
    if ((id & kSettingLong) == 0) {
        Log("DBUS Client SetSettingLong CV_SETTING_LONG check failed");
        return false;
    }
    return SetSetting(member, id, [value](DBusMessageIter& iter) { return AppendInt32(&iter, value); });
}

bool CFhDbusClient::GetSettingLong(const char* member, int id, int& value)
{
    if ((id & kSettingLong) == 0) {
        Log("DBUS Client GetSettingLong CV_SETTING_LONG check failed");
        return false;
    }
    DBusMessageIter first;
    DBusMessage* reply = CallSetting(member, id, [](DBusMessageIter&) { return true; }, first);
    if (reply == nullptr)
        return false;
    bool ok = ReadInt(first, value);
    Log(ok ? "DBUS Client success" : "DBUS Client reply of an unexpected type");
    dbus_message_unref(reply);
    return ok;
}

bool CFhDbusClient::GetSettingString(const char* member, int id, CMGString<char>*& text)
{
    if ((id & kSettingString) == 0) {
        Log("DBUS Client GetSettingString CV_SETTING_LONG check failed");
        return false;
    }
    DBusMessageIter first;
    DBusMessage* reply = CallSetting(member, id, [](DBusMessageIter&) { return true; }, first);
    if (reply == nullptr)
        return false;
    const char* value = nullptr;
    if (dbus_message_iter_get_arg_type(&first) == DBUS_TYPE_STRING)
        dbus_message_iter_get_basic(&first, &value);
    if (value)
        text = new CMGString<char>(value);
    Log(value ? "DBUS Client success" : "DBUS Client reply of an unexpected type");
    dbus_message_unref(reply);
    return value != nullptr;
}

bool CFhDbusClient::GetSettingByteArray(int /*id*/, std::vector<unsigned char>& /*bytes*/, bool /*server*/)
{
    Log("DBUS Client GetSettingByteArray not supported");
    return false;
}

bool CFhDbusClient::SetSystemSettingByteArray(int id, const unsigned char* bytes, int length)
{
    return SetSettingByteArray("SetSystemSettingByteArray", id, bytes, length);
}

bool CFhDbusClient::SetServerSettingByteArray(int id, const unsigned char* bytes, int length)
{
    return SetSettingByteArray("SetServerSettingByteArray", id, bytes, length);
}

bool CFhDbusClient::SetSystemSettingString(int id, const char* text)
{
    return SetSettingString("SetSystemSettingString", id, text);
}

bool CFhDbusClient::SetServerSettingString(int id, const char* text)
{
    return SetSettingString("SetServerSettingString", id, text);
}

bool CFhDbusClient::SetSystemSettingLong(int id, int value)
{
    return SetSettingLong("SetSystemSettingLong", id, value);
}

bool CFhDbusClient::SetServerSettingLong(int id, int value)
{
    return SetSettingLong("SetServerSettingLong", id, value);
}

bool CFhDbusClient::GetSystemSettingLong(int id, int& value)
{
    return GetSettingLong("GetSystemSettingLong", id, value);
}

bool CFhDbusClient::GetServerSettingLong(int id, int& value)
{
    return GetSettingLong("GetServerSettingLong", id, value);
}

bool CFhDbusClient::GetSystemSettingString(int id, CMGString<char>*& text)
{
    return GetSettingString("GetSystemSettingString", id, text);
}

bool CFhDbusClient::GetServerSettingString(int id, CMGString<char>*& text)
{
    return GetSettingString("GetServerSettingString", id, text);
}
