#include "Transport.h"

#include "Phone.h"
#include "Pipe.h"
#include "PipeStateMachine.h"
#include "PlatformTransport.h"

namespace {

const char kFile[] = "client_common/Transport/Transport";

constexpr SettingID kServerURL = 0x22000001;

// The pipe of a destination, held for the length of one call.
class FoundPipe {
public:
    explicit FoundPipe(const CMGString<char>& destination) : m_Pipe(CTransport::FindPipe(destination)) {}
    ~FoundPipe()
    {
        if (m_Pipe)
            ReleaseReference(m_Pipe);
    }
    FoundPipe(const FoundPipe&) = delete;
    FoundPipe& operator=(const FoundPipe&) = delete;

    CPipe* operator->() const { return m_Pipe; }
    explicit operator bool() const { return m_Pipe != nullptr; }
    CPipe* Get() const { return m_Pipe; }

private:
    CPipe* m_Pipe;
};

DSRESULT NotConnected()
{
    return DSREPORT(kFile, __LINE__, SOCKET_NOTCONNECTED);
}

}  // namespace

CRefVector<CPipe>* CTransport::m_Pipes = nullptr;

DSRESULT CTransport::Initialize()
{
    DSRESULT result = CPlatformTransport::Initialize();
    if (result != 0)
        return result;
    CPipeStateMachine::CreateStates();
    if (m_Pipes == nullptr)
        m_Pipes = new CRefVector<CPipe>(1);
    return 0;
}

void CTransport::Terminate()
{
    if (m_Pipes) {
        // A pipe still observing its connections would be kept alive by
        // them: close each before letting go.
        CloseAllPipes(SOCKET_CANCELLED);
        delete m_Pipes;
        m_Pipes = nullptr;
    }
    CPlatformTransport::Terminate();
    CPipeStateMachine::ReleaseStates();
}

CPipe* CTransport::FindPipe(const CMGString<char>& destination)
{
    if (m_Pipes == nullptr)
        return nullptr;
    for (uint32_t i = 0; i < m_Pipes->GetCount(); ++i) {
        CRefPtr<CPipe> pipe;
        m_Pipes->GetAt(i, pipe);
        if (pipe && pipe->GetURL().Equals(destination)) {
            pipe->IncrementReferenceCount();
            return pipe.Get();
        }
    }
    return nullptr;
}

uint32_t CTransport::GetPipeCount()
{
    return m_Pipes ? m_Pipes->GetCount() : 0;
}

DSRESULT CTransport::OpenPipe(CSettingsInterface* settings, CSettingsInterface* systemSettings,
                              bool connectInBackground)
{
    CMGString<char>* url = nullptr;
    if (settings == nullptr || settings->GetSetting(kServerURL, url) != 0 || url == nullptr ||
        url->IsEmpty()) {
        delete url;
        return DSREPORT(kFile, __LINE__, TRANSPORT_NODESTINATION);
    }
    CMGString<char> destination(*url);
    delete url;
    if (m_Pipes == nullptr)
        return DSREPORT(kFile, __LINE__, SOCKET_INVALIDSTATE);
    {
        FoundPipe existing(destination);
        if (existing) {
            existing->GetConnectionSettings().SetConnectInBackground(connectInBackground);
            return 0;
        }
    }
    CRefPtr<CPipe> pipe(new CPipe());
    m_Pipes->Add(pipe);
    pipe->GetConnectionSettings().SetConnectInBackground(connectInBackground);
    DSRESULT result = pipe->Initialize(settings, systemSettings);
    if (result != 0) {
        m_Pipes->Remove(pipe);
        pipe->Close(result);
    }
    return result;
}

DSRESULT CTransport::ClosePipe(const CMGString<char>& destination, DSRESULT reason)
{
    FoundPipe pipe(destination);
    if (pipe) {
        pipe->Close(reason);
        m_Pipes->Remove(pipe.Get());
    }
    return 0;
}

DSRESULT CTransport::CloseAllPipes(DSRESULT reason)
{
    if (m_Pipes == nullptr)
        return 0;
    while (m_Pipes->GetCount() > 0) {
        CRefPtr<CPipe> pipe;
        m_Pipes->GetAt(0, pipe);
        m_Pipes->RemoveAt(0);
        if (pipe)
            pipe->Close(reason);
    }
    return 0;
}

DSRESULT CTransport::Connect(const CMGString<char>& destination)
{
    FoundPipe pipe(destination);
    if (!pipe)
        return DSREPORT(kFile, __LINE__, SYSTEM_NOTFOUND);
    return pipe->Connect();
}

DSRESULT CTransport::Disconnect(const CMGString<char>& destination)
{
    FoundPipe pipe(destination);
    if (pipe)
        pipe->Disconnect();
    return 0;
}

DSRESULT CTransport::Disengage(const CMGString<char>& destination, DSRESULT reason)
{
    FoundPipe pipe(destination);
    if (!pipe)
        return DSREPORT(kFile, __LINE__, SYSTEM_NOTFOUND);
    pipe->SetStopReason(reason);
    return pipe->Disengage();
}

DSRESULT CTransport::DisengageAll(DSRESULT reason)
{
    if (m_Pipes == nullptr)
        return 0;
    for (uint32_t i = 0; i < m_Pipes->GetCount(); ++i) {
        CRefPtr<CPipe> pipe;
        m_Pipes->GetAt(i, pipe);
        if (pipe) {
            pipe->SetStopReason(reason);
            pipe->Disengage();
        }
    }
    return 0;
}

DSRESULT CTransport::CancelConnection(const CMGString<char>& destination)
{
    FoundPipe pipe(destination);
    if (!pipe)
        return 0;
    return pipe->SetStopReason(SOCKET_CANCELLED);
}

void CTransport::HandleConnectionError(const CMGString<char>& destination, DSRESULT code)
{
    FoundPipe pipe(destination);
    if (pipe)
        pipe->State().ConnectionError(*pipe.Get(), code);
}

DSRESULT CTransport::AddPipeObserver(const CMGString<char>& destination, CObserver* observer, int32_t mask)
{
    FoundPipe pipe(destination);
    if (!pipe)
        return DSREPORT(kFile, __LINE__, SYSTEM_NOTFOUND);
    pipe->AddObserver(observer, mask);
    return 0;
}

DSRESULT CTransport::RemovePipeObserver(const CMGString<char>& destination, CObserver* observer)
{
    FoundPipe pipe(destination);
    if (!pipe)
        return DSREPORT(kFile, __LINE__, SYSTEM_NOTFOUND);
    pipe->RemoveObserver(observer);
    return 0;
}

DSRESULT CTransport::BeginWrite(const CMGString<char>& destination, uint32_t totalLength)
{
    FoundPipe pipe(destination);
    if (!pipe)
        return NotConnected();
    return pipe->State().BeginWrite(*pipe.Get(), totalLength);
}

DSRESULT CTransport::Write(const CMGString<char>& destination, const unsigned char* buffer, uint32_t length)
{
    FoundPipe pipe(destination);
    if (!pipe)
        return NotConnected();
    return pipe->State().Write(*pipe.Get(), buffer, length);
}

DSRESULT CTransport::Write(const CMGString<char>& destination, CByteArrayVector& arrays)
{
    FoundPipe pipe(destination);
    if (!pipe)
        return NotConnected();
    return pipe->State().Write(*pipe.Get(), arrays);
}

DSRESULT CTransport::EndWrite(const CMGString<char>& destination)
{
    FoundPipe pipe(destination);
    if (!pipe)
        return NotConnected();
    return pipe->State().EndWrite(*pipe.Get());
}

DSRESULT CTransport::BeginRead(const CMGString<char>& destination)
{
    FoundPipe pipe(destination);
    if (!pipe)
        return NotConnected();
    return pipe->State().BeginRead(*pipe.Get());
}

DSRESULT CTransport::Read(const CMGString<char>& destination, unsigned char* buffer, uint32_t length)
{
    FoundPipe pipe(destination);
    if (!pipe)
        return NotConnected();
    return pipe->State().Read(*pipe.Get(), buffer, length);
}

DSRESULT CTransport::ReadAvailable(const CMGString<char>& destination, unsigned char* buffer, uint32_t length,
                                  uint32_t& count)
{
    count = 0;
    FoundPipe pipe(destination);
    if (!pipe)
        return NotConnected();
    return pipe->State().ReadAvailable(*pipe.Get(), buffer, length, count);
}

DSRESULT CTransport::EndRead(const CMGString<char>& destination)
{
    FoundPipe pipe(destination);
    if (!pipe)
        return NotConnected();
    return pipe->State().EndRead(*pipe.Get());
}

int CTransport::GetContentLength(const CMGString<char>& destination, uint32_t argument, int32_t& length)
{
    FoundPipe pipe(destination);
    if (!pipe)
        return 0;
    return pipe->GetContentLength(argument, length);
}

uint32_t CTransport::AnswerStatus(const CMGString<char>& destination)
{
    FoundPipe pipe(destination);
    return pipe ? pipe->AnswerStatus() : 0;
}

DSRESULT CTransport::QueryCallState()
{
    CPhone* phone = CPhone::GetInstance();
    if (phone == nullptr)
        return 0;
    // 1 a call is active, 2 the query failed: either way there is nothing
    // more to ask.
    if (phone->GetCallInstances() != 0)
        return 0;
    return CPlatformTransport::IsVoiceCallBlocking();
}

bool CTransport::IsPrivateAddress(uint32_t address)
{
    return CPlatformTransport::IsPrivateAddress(address);
}
