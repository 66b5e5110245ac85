// The server's errors: which are retried after a wait and which give up
// the folder or the sync, and the response timer that resends a request.
#include <glib.h>

#include <string>

#include "CFhLogger.h"
#include "CFhSyncEngine.h"
#include "ErrorResponse.h"
#include "FhMailStore.h"
#include "StartSessionRequest2.h"

namespace {

// Server texts go to the log only, with their control bytes escaped so that
// a text cannot forge or break log lines; a text that is no UTF-8 has its
// high bytes escaped too.
std::string Printable(const std::string& text)
{
    static const char kHex[] = "0123456789abcdef";
    const bool utf8 = g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr);
    std::string out;
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f || c == '\\' || (!utf8 && c >= 0x80)) {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

}  // namespace

int CFhSyncEngine::HndErrorResponse(const ErrorResponse& response, std::unique_ptr<FHCommand>& responseCmd)
{
    const int code = response.getErrorCode();
    const std::string line = "Err response from server: " + std::to_string(code) + "; " +
                             Printable(response.getDebugMessage()) + "; " +
                             Printable(response.getDisplayMessage());
    CFhLogger::Print(1, line.c_str());

    switch (m_State) {
    case ST_SYNC_START:
        if (code == 4)
            SetSetting("LocationConfigured", kGlobalKeysFolder, 0);
        if ((code == 4 || code == 6) && m_Timer.Arm(true))
            return kServiceLater;
        NoteSyncFailure(FH_SERVERREFUSED);
        EndSync();
        return 0;
    case ST_FOLDER_RECVCHANGES: {
        const int folder = GetSyncingFolderId();
        int result = 0;
        if (code == 1) {
            if (m_Timer.Arm(false)) {
                result = kServiceLater;
            } else {
                NoteSyncFailure(FH_SERVERREFUSED);
                ChooseNextFolder(responseCmd);
            }
        } else if (code == 4) {
            const int lastError = GetSetting("LastError", folder, 65535);
            SetSetting("FolderNeedsConfigure", folder, 1);
            ChooseNextFolder(responseCmd);
            if (lastError != 4)
                m_DbusClient.SyncFolder(folder);
        } else {
            // The folder is given up for this sync: the sync did not do
            // what it was asked and must be retried.
            NoteSyncFailure(FH_SERVERREFUSED);
            ChooseNextFolder(responseCmd);
        }
        SetSetting("LastError", folder, code);
        return result;
    }
    case ST_SYNC_END:
        return 0;
    default:
        NoteSyncFailure(FH_SERVERREFUSED);
        ChooseNextFolder(responseCmd);
        return 0;
    }
}

int CFhSyncEngine::CheckResponseTimer(std::unique_ptr<FHCommand>& responseCmd)
{
    responseCmd.reset();
    if (m_BusyStep)
        return RetryBusyStep(responseCmd);
    if (!m_Timer.IsArmed())
        return 0;
    if (!m_Timer.Expired())
        return kServiceLater;
    try {
        if (m_State == ST_SYNC_START)
            responseCmd.reset(MakeStartSessionRequest2().release());
        else if (m_State == ST_FOLDER_RECVCHANGES && CurrentFolder())
            responseCmd = MakeReceiveChangesRequest();
        else
            EndSync();
    } catch (const std::exception& e) {
        CFhLogger::PrintMessage(1, "CheckResponseTimer: caught", e.what(), nullptr);
        NoteSyncFailure(FailureOf(e));
        responseCmd.reset();
        EndSync();
    }
    return 0;
}

void CFhSyncEngine::AwaitAnswer()
{
    if (!IsIdle())
        m_Timer.AwaitAnswer();
}

bool CFhSyncEngine::CheckAnswerWait(bool connectionUp)
{
    if (IsIdle() || !m_Timer.AnswerOverdue(connectionUp))
        return false;
    m_Timer.AnswerArrived();
    const std::string line = "Sync timed out: no answer from the server in " +
                             std::to_string(CFhResponseTimer::AnswerWaitSeconds()) + " seconds";
    CFhLogger::Print(1, line.c_str());
    try {
        EndSync();
    } catch (const std::exception& e) {
        CFhLogger::PrintMessage(1, "CheckAnswerWait: caught", e.what(), nullptr);
    }
    return true;
}
