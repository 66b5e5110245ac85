#include "CFhService.h"

#include <exception>
#include <memory>
#include <string>

#include "CDbAdmin.h"
#include "CFhLogger.h"
#include "CFhPlugin.h"
#include "CLtConn.h"
#include "FHCommand.h"
#include "PushServerChangesRequest.h"
#include "PushServerChangesResponse.h"
#include "QXMEvent.h"
#include "StartSessionRequest2.h"

namespace {

const uint32_t kDirectPushFlag = 0x2000;
// Command dumps are written at this level only.
const int kDumpLevel = 4;
// A dump line carries at most this much of its command (each value's text
// is cut shorter still).
const size_t kDumpBytes = 64 * 1024;

void Dump(const FHCommand& command)
{
    if (CFhLogger::m_LogLevel < kDumpLevel)
        return;
    std::string text = command.toString();
    if (text.size() > kDumpBytes) {
        const size_t length = text.size();
        size_t cut = kDumpBytes;
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
            --cut;
        text.resize(cut);
        text += "... (" + std::to_string(length) + " bytes)";
    }
    CFhLogger::Print(kDumpLevel, text.c_str());
}

}  // namespace

CFhService::CFhService(fhms_ifobj* mailStore, bool followDaemonStore)
    : m_CurrentSync(0), m_FollowDaemonStore(followDaemonStore), m_Engine(mailStore), m_Coupler(nullptr), m_Requests(&m_Engine, &m_Engine)
{
}

CFhService::~CFhService() {}

CFhServiceInterface* CFhService::Create()
{
    return new CFhService(CDbAdmin::OpenMailStore(nullptr), true);
}

void CFhService::FollowDaemonStore()
{
    if (m_FollowDaemonStore)
        m_Engine.SetMailStore(CDbAdmin::OpenMailStore(nullptr));
}

void CFhService::SetSettings(CSettingsInterface* serverSettings, CSettingsInterface* systemSettings)
{
    // The engine reads the account's settings (above 0x0FFFFFFF) from its
    // extended interface, the device's from the other.
    m_Engine.SetSettings(systemSettings, serverSettings);
    if (serverSettings == nullptr)
        return;
    // The daemon's start: an account switch a kill cut short is finished
    // before the mail application reads the folders again; should it fail
    // now, the next session's start takes it up.
    try {
        FollowDaemonStore();
        m_Engine.SettleMailAccount();
    } catch (const std::exception& e) {
        CFhLogger::PrintMessage(1, "The mail's account not settled:", e.what(), nullptr);
    }
}

void CFhService::OpenAttachment(const char* text)
{
    m_Engine.RequestAttachmentDownload(text);
}

void CFhService::GetAccountStatus(std::map<std::string, std::string>& status)
{
    m_Engine.AddAccountStatus(status);
}

void CFhService::GetSyncResult(std::map<std::string, std::string>& result)
{
    m_Engine.AddSyncResult(result);
}

void CFhService::Reset()
{
    try {
        if (CLtConn* connection = CLtConn::Instance())
            connection->Open();
        FollowDaemonStore();
        m_Engine.ClearMailData();
    } catch (const std::exception& e) {
        CFhLogger::PrintMessage(1, "ResetData failed:", e.what(), nullptr);
    }
}

void CFhService::MailStoreReplaced()
{
    m_Reader.Drop();
    m_Writer.Drop();
    m_WriteStream = nullptr;
    if (!m_FollowDaemonStore)
        return;
    try {
        // The handle may well come back at the old one's address: the
        // adapters are made again from the new folders either way.
        m_Engine.SetMailStore(nullptr);
        FollowDaemonStore();
    } catch (const std::exception& e) {
        CFhLogger::PrintMessage(1, "The new mail database not taken:", e.what(), nullptr);
    }
}

void CFhService::SetLogLevel(int daemonLevel, bool logSql)
{
    int level = 5;
    if (daemonLevel >= 0 && daemonLevel <= 2)
        level = daemonLevel + 1;
    CFhLogger::SetLogLevel(level);
    CFhLogger::m_LogSql = logSql;
}

void CFhService::SetLogger(CSimpleLogger* logger)
{
    CFhLogger::SetLogger(logger);
}

CCommonPlugIn* CFhService::CreatePlugIn(CQXMFramework& framework)
{
    return new CFhPlugin(framework, *this);
}

DSRESULT CFhService::StartSync(FhSyncID id, uint32_t syncFlags, const char* syncText)
{
    if (m_CurrentSync != 0)
        return FH_UNKNOWNSYNC;
    CFhLogger::Print(1, "StartSync");
    m_CurrentSync = id;
    m_StartHeld = false;
    m_PushSync = (syncFlags & kDirectPushFlag) != 0;
    m_Reader.Drop();
    m_Writer.Drop();
    m_WriteStream = nullptr;
    try {
        FollowDaemonStore();
        if (syncFlags & kDirectPushFlag) {
            // The server's push arrives through Receive.
            m_Engine.StartServerInitSync();
            return 0;
        }
        std::unique_ptr<FHCommand> command = m_Engine.StartClientInitSync(syncText);
        if (!command && m_Engine.WaitsForDatabase()) {
            // The request opens the sync's gateway session once it is made.
            m_StartHeld = true;
            return CFhSyncEngine::kServiceLater;
        }
        if (!command) {
            CFhLogger::Print(1, "StartSync: No command");
            return 0;
        }
        if (Send(std::move(command), true, false) == CFhSyncEngine::kServiceLater)
            return CFhSyncEngine::kServiceLater;
    } catch (const std::exception& e) {
        AbortSync("StartSync", e);
    } catch (...) {
        AbortSync("StartSync", "not a standard exception");
    }
    return 0;
}

DSRESULT CFhService::FinishSync(FhSyncID id)
{
    // A sync the service ended itself is finished again by the plug-in,
    // which must still hear how it went.
    if (id != 0 && id == m_LastFinished && id != m_CurrentSync)
        return m_Engine.GetSyncFailure();
    if (id == 0 || id != m_CurrentSync)
        return 0;
    m_CurrentSync = 0;
    m_LastFinished = id;
    // Finished while the engine is still at work (the gateway ended the
    // sync's global session, or refused the next folder's session), the sync
    // ended before its folders were done: had the device failed, its own
    // failure would be noted already, so what stopped it is the server's.
    if (!m_Engine.IsIdle())
        m_Engine.NoteSyncFailure(FH_SERVERREFUSED);
    EndEngineSync();
    CFhLogger::Print(1, "FinishSync");
    return m_Engine.GetSyncFailure();
}

void CFhService::EndEngineSync()
{
    m_Reader.Drop();
    m_Writer.Drop();
    m_WriteStream = nullptr;
    try {
        m_Engine.EndSync();
    } catch (const std::exception& e) {
        CFhLogger::PrintMessage(1, "EndSync failed:", e.what(), nullptr);
        m_Engine.NoteSyncFailure(CFhSyncEngine::FailureOf(e));
    }
}

DSRESULT CFhService::Receive(FhSyncID id, CMGInputStream& in, bool sameSession)
{
    if (id == 0 || id != m_CurrentSync)
        return FH_UNKNOWNSYNC;
    m_Engine.AnswerArrived();
    // The gateway sends nothing more before the command it sent is
    // answered.
    if (m_Reader.IsReading())
        return AbortSync("Receive", "a command came while the last one was being read");
    if (m_Writer.IsWriting())
        return AbortSync("Receive", "a command came while the last one was being written");
    m_ReadSameSession = sameSession;
    // A push is read in the turn it came in: only a sync's replies, which
    // carry the mail bodies, wait for the timer's turns.
    return Handle(m_Reader.Start(in, !m_PushSync));
}

DSRESULT CFhService::Handle(CFhCommandReader::Outcome read)
{
    try {
        if (read == CFhCommandReader::kReading) {
            CQXMEvent::SetNeedsProcessing();
            return CFhSyncEngine::kServiceLater;
        }
        // The message's next part wakes the loop when it comes.
        if (read == CFhCommandReader::kAwaiting)
            return CFhSyncEngine::kServiceLater;
        if (read == CFhCommandReader::kFailed)
            return AbortSync("Receive", m_Reader.Failure().c_str());
        std::unique_ptr<FHCommand> command = m_Reader.TakeCommand();
        if (!command) {
            CFhLogger::Print(1, "Receive: Unknown command");
            return kFhUnknownCommand;
        }
        Dump(*command);
        const bool isPush = CompareClassID(command->getClassID(), PushServerChangesRequest::CLASS_ID);
        std::unique_ptr<FHCommand> response;
        const int result = m_Engine.Receive(*command, response);
        if (result == 0 && response) {
            // A push is answered once and its session ends with the answer.
            // A session started anew within the sync gets a gateway session
            // of its own, as the sync's first did.
            const bool opens = CompareClassID(response->getClassID(), StartSessionRequest2::CLASS_ID);
            if (Send(std::move(response), !m_ReadSameSession || opens, isPush) == CFhSyncEngine::kServiceLater)
                return CFhSyncEngine::kServiceLater;
        } else {
            CFhLogger::Print(1, "No response");
            if (m_Engine.IsIdle() && m_Coupler)
                m_Coupler->EndFhSync(m_CurrentSync);
        }
        return result;
    } catch (const std::exception& e) {
        return AbortSync("Receive", e);
    } catch (...) {
        return AbortSync("Receive", "not a standard exception");
    }
}

DSRESULT CFhService::CheckTimer(FhSyncID id)
{
    if (id == 0 || id != m_CurrentSync)
        return FH_UNKNOWNSYNC;
    if (m_Reader.IsReading())
        return Handle(m_Reader.Continue());
    if (m_Writer.IsWriting())
        return ContinueWrite();
    std::unique_ptr<FHCommand> command;
    const int result = m_Engine.CheckResponseTimer(command);
    if (result == 0 && command) {
        // A push that waited for the database is answered as one that did
        // not: once, its session ending with the answer.
        const bool isPush = CompareClassID(command->getClassID(), PushServerChangesResponse::CLASS_ID);
        const bool opens = m_StartHeld || (isPush && !m_ReadSameSession);
        m_StartHeld = false;
        if (Send(std::move(command), opens, isPush) == CFhSyncEngine::kServiceLater)
            return CFhSyncEngine::kServiceLater;
    }
    return result;
}

bool CFhService::CheckAnswerWait(FhSyncID id, bool connectionUp)
{
    return id != 0 && id == m_CurrentSync && m_Engine.CheckAnswerWait(connectionUp);
}

bool CFhService::IsSyncDone(FhSyncID id)
{
    if (id == 0 || id != m_CurrentSync)
        return true;
    return m_Engine.IsIdle();
}

void CFhService::ExternalError(FhSyncID id, DSRESULT error)
{
    if (id == 0 || id != m_CurrentSync || error == 0)
        return;
    CFhLogger::Print(1, "External error ending sync");
    EndEngineSync();
}

DSRESULT CFhService::SendFhData(const FHCommand& command, bool newSession, bool endSession)
{
    if (m_CurrentSync == 0 || !m_Coupler)
        return FH_UNKNOWNSYNC;
    const FhSyncID id = m_CurrentSync;
    DSRESULT result = 0;
    try {
        Dump(command);
        CMGOutputStream* stream = nullptr;
        result = m_Coupler->StartOutputStream(id, newSession, stream);
        if (result != 0 || !stream) {
            CFhLogger::Print(1, "SendFhData: No stream");
            m_Coupler->EndFhSync(id);
        } else {
            WriteFHCommand(*stream, command);
            result = m_Coupler->EndOutputStream(id, stream, endSession, endSession);
            if (result == 0 && !endSession)
                m_Engine.AwaitAnswer();
        }
    } catch (const std::exception& e) {
        return AbortSync("SendFhData", e);
    } catch (...) {
        return AbortSync("SendFhData", "not a standard exception");
    }
    if (result != 0)
        FinishSync(id);
    return result;
}

DSRESULT CFhService::Send(std::unique_ptr<FHCommand> command, bool newSession, bool endSession)
{
    // The answer to a push is small and ends its session, and the sync with
    // it, at once: only the sync's own requests, which carry the attachment
    // files of the outbox, are written over turns.
    if (endSession)
        return SendFhData(*command, newSession, endSession);
    if (m_CurrentSync == 0 || !m_Coupler)
        return FH_UNKNOWNSYNC;
    const FhSyncID id = m_CurrentSync;
    try {
        Dump(*command);
        CMGOutputStream* stream = nullptr;
        const DSRESULT result = m_Coupler->StartOutputStream(id, newSession, stream);
        if (result != 0 || !stream) {
            CFhLogger::Print(1, "SendFhData: No stream");
            m_Coupler->EndFhSync(id);
            if (result != 0)
                FinishSync(id);
            return result;
        }
        m_WriteStream = stream;
        return EndWrite(m_Writer.Start(*stream, std::move(command), true));
    } catch (const std::exception& e) {
        return AbortSync("SendFhData", e);
    } catch (...) {
        return AbortSync("SendFhData", "not a standard exception");
    }
}

DSRESULT CFhService::ContinueWrite()
{
    // The gateway may have ended the session, and its stream with it, since
    // the last slice.
    if (!m_Coupler || !m_Coupler->HoldsOutputStream(m_CurrentSync, m_WriteStream)) {
        m_Writer.Drop();
        m_WriteStream = nullptr;
        return AbortSync("SendFhData", "the session ended while its message was written");
    }
    try {
        return EndWrite(m_Writer.Continue());
    } catch (const std::exception& e) {
        return AbortSync("SendFhData", e);
    } catch (...) {
        return AbortSync("SendFhData", "not a standard exception");
    }
}

DSRESULT CFhService::EndWrite(CFhCommandWriter::Outcome written)
{
    if (written == CFhCommandWriter::kWriting) {
        CQXMEvent::SetNeedsProcessing();
        return CFhSyncEngine::kServiceLater;
    }
    CMGOutputStream* stream = m_WriteStream;
    m_WriteStream = nullptr;
    // A message cut short is never ended: the gateway never takes it, and
    // the sync ends on what stopped it.
    if (written == CFhCommandWriter::kFailed)
        std::rethrow_exception(m_Writer.Failure());
    const FhSyncID id = m_CurrentSync;
    const DSRESULT result = m_Coupler->EndOutputStream(id, stream, false, false);
    if (result == 0)
        m_Engine.AwaitAnswer();
    else
        FinishSync(id);
    return result;
}

DSRESULT CFhService::AbortSync(const char* where, const std::exception& failure)
{
    try {
        m_Engine.SetAsideUnwritten(failure);
    } catch (const std::exception& e) {
        CFhLogger::PrintMessage(1, where, "the mail that failed not set aside:", e.what(), nullptr);
    }
    m_Engine.NoteSyncFailure(CFhSyncEngine::FailureOf(failure));
    return AbortSync(where, failure.what());
}

DSRESULT CFhService::AbortSync(const char* where, const char* what)
{
    CFhLogger::PrintMessage(1, where, "caught", what, nullptr);
    m_Engine.NoteSyncFailure(FH_SYNCFAILED);
    const FhSyncID id = m_CurrentSync;
    FinishSync(id);
    if (m_Coupler && id != 0) {
        try {
            m_Coupler->EndFhSync(id);
        } catch (const std::exception& e) {
            CFhLogger::PrintMessage(1, where, "ending the sync failed:", e.what(), nullptr);
        }
    }
    return SYSTEM_ERROR;
}
