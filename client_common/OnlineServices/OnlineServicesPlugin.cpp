#include "OnlineServicesPlugin.h"

#include "ByteArrayInputStream.h"
#include "MGGlobalSessionCoupler.h"
#include "MGSessionCoupler.h"
#include "OnlineServicesResults.h"
#include "Transport.h"

namespace {

const char kFile[] = "OnlineServices/OnlineServicesPlugin";

// The close reason of the online-services requests.
constexpr DSRESULT kCloseReason = 277;

}  // namespace

uint32_t COnlineServicesContext::m_ReplySeconds = COnlineServicesContext::kReplySeconds;
COnlineServicesPlugin* COnlineServicesPlugin::m_This = nullptr;
int COnlineServicesMGApp::m_NextID = 1;

// ---- Context ----

CMGGlobalSessionCoupler* COnlineServicesContext::GetGlobalSession() const
{
    return m_Record ? m_Record->GetGlobalSession() : nullptr;
}

void COnlineServicesContext::Signal()
{
    m_Event.Signal();
    CQXMEvent::SetNeedsProcessing();
}

// Reuses the global session and session left by an earlier request and starts them only when
// absent. The mode picks the service only when a session is started. An empty document still opens
// and ends an output stream.
DSRESULT COnlineServicesContext::WriteToServer(COnlineServicesPlugin& plugin, const CByteArray& bytes)
{
    // Resetting before the send drops a signal left by an earlier exchange. Done after it, the
    // reset could erase the signal of a quick reply, and the reader would wait out its full time.
    m_Event.Reset();
    m_TooLong = false;
    if (m_Record == nullptr) {
        DSRESULT result = plugin.GetOwner().StartGlobalSession(m_Record);
        if (result != 0)
            return result;
        if (m_Record == nullptr)
            return DSREPORT(kFile, __LINE__, ONDEVICESETUP_COULDNOTREQUEST);
    }
    CMGGlobalSessionCoupler* global = m_Record->GetGlobalSession();
    if (global == nullptr)
        return DSREPORT(kFile, __LINE__, ONDEVICESETUP_COULDNOTREQUEST);
    if (m_Session == nullptr) {
        DSRESULT result = global->StartSession(&plugin.GetServicePlugIn(m_Mode), m_Session);
        if (result != 0)
            return result;
    }
    if (m_Session == nullptr)
        return DSREPORT(kFile, __LINE__, ONDEVICESETUP_COULDNOTREQUEST);
    CMGOutputStream* out = nullptr;
    DSRESULT result = m_Session->StartOutputStream(out, 1, false);
    if (result == 0 && out == nullptr)
        result = DSREPORT(kFile, __LINE__, ONDEVICESETUP_COULDNOTREQUEST);
    if (result == 0 && bytes.GetLength() > 0)
        result = out->Write(bytes.GetData(), bytes.GetLength());
    // The stream is ended even after a failed write, and the first error is kept. EndOutputStream
    // has to leave out null; a pointer still set fails the request even if the write succeeded.
    if (out) {
        DSRESULT ended = m_Session->EndOutputStream(out);
        if (result == 0)
            result = ended;
        if (out != nullptr)
            return ONLINESERVICES_PROGRAMMING_ERROR(kFile, __LINE__, ONDEVICESETUP_COULDNOTREQUEST);
    }
    return result;
}

DSRESULT COnlineServicesContext::WaitForReply(CInputStream*& in)
{
    in = nullptr;
    // Wake signals only while this flag is set.
    m_Waiting = true;
    uint8_t signalled = m_Event.Wait(m_ReplySeconds);
    m_Event.Reset();
    m_Waiting = false;
    // A stored reply wins: if data came and the session then ended, the reply is still handed out.
    if (signalled && m_Reply) {
        in = new CByteArrayInputStream(m_Reply);
        delete m_Reply;
        m_Reply = nullptr;
        return 0;
    }
    // The gateway takes the refused reply for a failed session; for the
    // request it is simply none.
    if (m_TooLong)
        return DSREPORT(kFile, __LINE__, ONDEVICESETUP_NOREPLY);
    // EndSync or CloseContext may have dropped the record during the wait, so it is tested again.
    DSRESULT error = m_Record ? m_Record->GetError() : 0;
    if (error != 0)
        return error;
    return DSREPORT(kFile, __LINE__, ONDEVICESETUP_NOREPLY);
}

// Reads pieces of up to 512 bytes until a read fails or yields nothing. It signals on every path,
// so a failed read ends the wait at once; m_Reply then stays null and the partial bytes are
// discarded.
DSRESULT COnlineServicesContext::SessionData(CMGInputStream* stream)
{
    delete m_Reply;
    m_Reply = nullptr;
    m_TooLong = false;
    if (stream == nullptr) {
        Signal();
        return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    }
    CByteArrayOutputStream collected;
    unsigned char piece[512];
    // The limit is inclusive: 2048 full pieces make exactly 1048576 bytes and are kept, while one
    // more byte makes the reply too long.
    long total = 0;
    DSRESULT result = 0;
    for (;;) {
        long got = 0;
        result = stream->Read(piece, sizeof piece, &got);
        if (result != 0 || got <= 0)
            break;
        // The service's replies are small: one this long is taken for no
        // reply at all, and nothing more of it is read.
        if (total + got > kMaxReply) {
            m_TooLong = true;
            result = DSREPORT(kFile, __LINE__, STREAM_ERROR);
            break;
        }
        total += got;
        result = collected.Write(piece, got);
        if (result != 0)
            break;
    }
    if (result == 0)
        m_Reply = collected.ToByteArray();
    Signal();
    return result;
}

// Sessions are compared by id, not by pointer. The signal is given even when nobody waits yet, so
// a session that ends between send and read makes the coming wait return at once.
void COnlineServicesContext::SessionEnded(CMGSessionCoupler* session)
{
    if (m_Session == nullptr || session == nullptr || session->GetSessionID() != m_Session->GetSessionID())
        return;
    if (CMGGlobalSessionCoupler* global = GetGlobalSession())
        global->ReleaseSession(m_Session);
    m_Session = nullptr;
    Signal();
}

void COnlineServicesContext::Wake()
{
    if (m_Waiting)
        Signal();
}

// ---- Service plug-ins ----

DSRETURN COnlineServicesStandInPlugin::StartSession(CMGGlobalSessionCoupler* globalSession, CMGSessionCoupler* session)
{
    return m_PlugIn.StartSession(globalSession, session);
}

void COnlineServicesStandInPlugin::SessionEnded(CMGGlobalSessionCoupler* globalSession, CMGSessionCoupler* session)
{
    m_PlugIn.SessionEnded(globalSession, session);
}

DSRESULT COnlineServicesStandInPlugin::Receive(CMGGlobalSessionCoupler* globalSession, CMGSessionCoupler* session,
                                               CMGInputStream* stream, bool flag)
{
    return m_PlugIn.Receive(globalSession, session, stream, flag);
}

DSRESULT COnlineServicesStandInPlugin::SessionError(CMGGlobalSessionCoupler* globalSession,
                                                    CMGSessionCoupler* session, DSRETURN reason)
{
    return m_PlugIn.SessionError(globalSession, session, reason);
}

void COnlineServicesStandInPlugin::Detach()
{
    m_PlugIn.Detach();
}

// ---- Plug-in ----

COnlineServicesPlugin::COnlineServicesPlugin(COnlineServicesOwner& owner)
    : m_Owner(owner), m_Normal(COnlineServicesStandInPlugin::kNormalService, *this),
      m_Restricted(COnlineServicesStandInPlugin::kRestrictedService, *this)
{
    // New applications attach to the plug-in built last; those already built keep the pointer they
    // took.
    m_This = this;
}

COnlineServicesPlugin::~COnlineServicesPlugin()
{
    // An older plug-in being destroyed must not clear the pointer to a newer one.
    if (m_This == this)
        m_This = nullptr;
}

void COnlineServicesPlugin::SetMGPlugInCoupler(CMGPlugInCoupler*)
{
    // Only the two service plug-ins are registered with the gateway.
    ONLINESERVICES_PROGRAMMING_ERROR(kFile, __LINE__, SYSTEM_NOT_IMPLEMENTED);
}

DSRETURN COnlineServicesPlugin::StartSession(CMGGlobalSessionCoupler*, CMGSessionCoupler*)
{
    return DSREPORT(kFile, __LINE__, GLOBALSESSION_NOTACCEPTED);
}

void COnlineServicesPlugin::SessionEnded(CMGGlobalSessionCoupler* globalSession, CMGSessionCoupler* session)
{
    if (COnlineServicesContext* context = ContextOfSession(globalSession, session))
        context->SessionEnded(session);
}

DSRESULT COnlineServicesPlugin::Receive(CMGGlobalSessionCoupler* globalSession, CMGSessionCoupler* session,
                                        CMGInputStream* stream, bool)
{
    COnlineServicesContext* context = ContextOfSession(globalSession, session);
    if (context == nullptr)
        return DSREPORT(kFile, __LINE__, ONDEVICESETUP_NOCONTEXT);
    return context->SessionData(stream);
}

// The reason goes back unchanged and is not stored in the context; a woken reader without a reply
// gets the record's error or ONDEVICESETUP_NOREPLY.
DSRESULT COnlineServicesPlugin::SessionError(CMGGlobalSessionCoupler* globalSession, CMGSessionCoupler* session,
                                             DSRETURN reason)
{
    if (COnlineServicesContext* context = ContextOfSession(globalSession, session))
        context->Wake();
    return reason;
}

COnlineServicesContext* COnlineServicesPlugin::FindContext(int id) const
{
    for (const auto& context : m_Contexts)
        if (context->GetID() == id)
            return context.get();
    return nullptr;
}

void COnlineServicesPlugin::AddContext(int id)
{
    if (FindContext(id) == nullptr)
        m_Contexts.emplace_back(new COnlineServicesContext(id));
}

// Destroys the context, so pointers from FindContext are dead afterwards. The loop must stop at
// the erase, which invalidates the iterator.
void COnlineServicesPlugin::RemoveContext(int id)
{
    for (auto it = m_Contexts.begin(); it != m_Contexts.end(); ++it) {
        if ((*it)->GetID() == id) {
            m_Contexts.erase(it);
            break;
        }
    }
    if (m_Contexts.empty())
        m_Owner.RequestOLSDisconnect();
}

// A session belongs to the service of the mode it was started in, and WriteToServer would go on
// using it, so a change of mode closes first. A new context is in mode 1: opening it in mode 2
// runs CloseContext, with its disconnect request, before connecting.
DSRESULT COnlineServicesPlugin::OpenContext(int id, int mode)
{
    COnlineServicesContext* context = FindContext(id);
    if (context == nullptr)
        return DSREPORT(kFile, __LINE__, ONDEVICESETUP_NOCONTEXT);
    if (mode != context->GetMode())
        CloseContext(id, 1);
    context->SetMode(mode);
    return m_Owner.RequestOLSConnect(mode);
}

// Closing an unknown context counts as success. In mode 2 the code is replaced, so the 0 from
// Close reaches the owner as 1. The disconnect is requested even if no global session was live.
DSRESULT COnlineServicesPlugin::CloseContext(int id, DSRESULT code)
{
    COnlineServicesContext* context = FindContext(id);
    if (context == nullptr)
        return 0;
    if (context->GetMode() == 2)
        code = 1;
    if (context->GetGlobalSession()) {
        m_Owner.EndSession(context->GetRecord(), context->GetSession(), code);
        // Ending the online-services session ends the whole global session.
        context->DropSession();
        context->DropRecord();
    }
    m_Owner.RequestOLSDisconnect();
    return 0;
}

COnlineServicesContext* COnlineServicesPlugin::ContextOfSession(CMGGlobalSessionCoupler* globalSession,
                                                                CMGSessionCoupler* session) const
{
    if (globalSession == nullptr || session == nullptr)
        return nullptr;
    // The context must own the very session: two applications may share
    // one global session, and a reply must reach the one that asked.
    for (const auto& context : m_Contexts) {
        if (context->GetGlobalSession() == globalSession && context->GetSession() &&
            context->GetSession()->GetSessionID() == session->GetSessionID())
            return context.get();
    }
    return nullptr;
}

// Several contexts may share the record, so the loop does not stop at the first. Pointers are
// dropped before the wake, so the reader does not touch the ended record and the next request
// starts a new one.
void COnlineServicesPlugin::EndSync(COnlineServicesSessionRecord* record)
{
    for (auto& context : m_Contexts) {
        if (context->GetRecord() == record) {
            context->DropSession();
            context->DropRecord();
            context->Wake();
        }
    }
}

void COnlineServicesPlugin::WakeAll()
{
    for (auto& context : m_Contexts)
        context->Wake();
}

// ---- Application ----

COnlineServicesMGApp::COnlineServicesMGApp() : m_PlugIn(COnlineServicesPlugin::m_This), m_ID(m_NextID++)
{
    // The id is used up even without a plug-in. Such an object can still be called: Open and Read
    // answer ONDEVICESETUP_NOCONTEXT, and Close returns 0.
    if (m_PlugIn == nullptr) {
        ONLINESERVICES_PROGRAMMING_ERROR(kFile, __LINE__, ONDEVICESETUP_NOCONTEXT);
        return;
    }
    m_PlugIn->AddContext(m_ID);
}

COnlineServicesMGApp::~COnlineServicesMGApp()
{
    if (m_PlugIn)
        m_PlugIn->RemoveContext(m_ID);
}

COnlineServicesContext* COnlineServicesMGApp::Context() const
{
    return m_PlugIn ? m_PlugIn->FindContext(m_ID) : nullptr;
}

DSRESULT COnlineServicesMGApp::Open(int route)
{
    if (m_PlugIn == nullptr)
        return DSREPORT(kFile, __LINE__, ONDEVICESETUP_NOCONTEXT);
    // Route 3 selects the restricted mode 2; every other route selects mode 1.
    return m_PlugIn->OpenContext(m_ID, route == 3 ? 2 : 1);
}

void COnlineServicesMGApp::SetCredentials(const char* credentials)
{
    if (m_PlugIn)
        m_PlugIn->GetOwner().SetCredentials(credentials);
}

DSRESULT COnlineServicesMGApp::CreateOutput(CByteArrayOutputStream*& out)
{
    out = nullptr;
    if (Context() == nullptr)
        return DSREPORT(kFile, __LINE__, ONDEVICESETUP_NOCONTEXT);
    out = new CByteArrayOutputStream();
    return 0;
}

// Takes over the stream: unless null, it is deleted on every path and the caller's pointer
// cleared, so a retry needs a new CreateOutput.
DSRESULT COnlineServicesMGApp::Send(CByteArrayOutputStream*& stream, int)
{
    if (stream == nullptr)
        return DSREPORT(kFile, __LINE__, ONDEVICESETUP_NOCONNECTION);
    DSRESULT result = 0;
    COnlineServicesContext* context = Context();
    CByteArray* bytes = stream->ToByteArray();
    if (context == nullptr)
        result = DSREPORT(kFile, __LINE__, ONDEVICESETUP_NOCONTEXT);
    else if (bytes == nullptr)
        result = DSREPORT(kFile, __LINE__, ONDEVICESETUP_NOCONNECTION);
    else
        result = context->WriteToServer(*m_PlugIn, *bytes);
    delete bytes;
    delete stream;
    stream = nullptr;
    return result;
}

DSRESULT COnlineServicesMGApp::Read(CInputStream*& in)
{
    in = nullptr;
    COnlineServicesContext* context = Context();
    if (context == nullptr)
        return DSREPORT(kFile, __LINE__, ONDEVICESETUP_NOCONTEXT);
    return context->WaitForReply(in);
}

void COnlineServicesMGApp::ReleaseInput(CInputStream*& in)
{
    delete in;
    in = nullptr;
}

// Close needs the context, so it comes before the removal. Clearing m_PlugIn keeps the destructor
// from removing the context again.
DSRESULT COnlineServicesMGApp::Finish(CByteArray*)
{
    Close();
    if (m_PlugIn) {
        m_PlugIn->RemoveContext(m_ID);
        m_PlugIn = nullptr;
    }
    return 0;
}

DSRESULT COnlineServicesMGApp::Close()
{
    return m_PlugIn ? m_PlugIn->CloseContext(m_ID, 0) : 0;
}

// Wakes the waiting contexts of all applications, not just this one's.
void COnlineServicesMGApp::Cancel()
{
    if (m_PlugIn)
        m_PlugIn->WakeAll();
    CTransport::CloseAllPipes(kCloseReason);
}
