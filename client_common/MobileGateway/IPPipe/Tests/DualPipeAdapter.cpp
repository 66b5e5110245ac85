/*
 * Delivers a message sent on one adapter straight into the other adapter's framework, found
 * through two static slots that the constructor fills and the destructor clears. Connect and
 * Disconnect report to the adapter's own framework at once, without involving the peer. Observers
 * hear of a send only when the receiving framework returned no error.
 */
#include "DualPipeAdapter.h"

#include "Time.h"

namespace {

const char kFile[] = "client_common/MobileGateway/IPPipe/Tests/DualPipeAdapter";
constexpr int32_t kPipeSession = -1;
constexpr uint32_t kMessageSent = 64;

}  // namespace

CDualPipeAdapter* CDualPipeAdapter::m_PipeAdapter1 = nullptr;
CDualPipeAdapter* CDualPipeAdapter::m_PipeAdapter2 = nullptr;

CDualPipeAdapter::CDualPipeAdapter(CPipeAdapterHost* framework)
    : CPipeAdapter("IPPipe"), m_Framework(framework), m_PartialReconnects(0)
{
    // A slot freed by a destructor is filled again by the next adapter made, the first slot before
    // the second.
    if (!m_PipeAdapter1)
        m_PipeAdapter1 = this;
    else if (!m_PipeAdapter2)
        m_PipeAdapter2 = this;
}

CDualPipeAdapter::~CDualPipeAdapter()
{
    if (m_PipeAdapter1 == this)
        m_PipeAdapter1 = nullptr;
    if (m_PipeAdapter2 == this)
        m_PipeAdapter2 = nullptr;
    // SendTstLoopback sets its alarm with this object as observer, so the registration must not
    // outlast the object.
    if (CTime::GetInstance())
        CTime::GetInstance()->RemoveTimeObserver(this, -1);
}

DSRESULT CDualPipeAdapter::SendMessage(CByteArray*& header, CByteArray*& data)
{
    CDualPipeAdapter* other = this == m_PipeAdapter1 ? m_PipeAdapter2 : m_PipeAdapter1;
    DSRESULT result = 0;
    if (other && other->m_Framework)
        result = other->m_Framework->ReceiveMessage(kPipeSession, header, data);
    // The arrays were handed over: they go whether or not there is a peer.
    delete header;
    header = nullptr;
    delete data;
    data = nullptr;
    if (result != 0)
        return result;
    NotifyStateObservers(kMessageSent, 0);
    return 0;
}

DSRESULT CDualPipeAdapter::Connect(ConnectMode mode)
{
    if (m_Framework)
        m_Framework->NotifyFrameworkConnected(mode);
    return 0;
}

DSRESULT CDualPipeAdapter::RequestFullReconnect(bool) { return DSREPORT(kFile, __LINE__, SYSTEM_NOT_IMPLEMENTED); }

DSRESULT CDualPipeAdapter::RequestPartialReconnect(bool)
{
    // Counted although the request is refused, so that GetPartialReconnectRequests can show it was
    // made.
    ++m_PartialReconnects;
    return DSREPORT(kFile, __LINE__, SYSTEM_NOT_IMPLEMENTED);
}

DSRESULT CDualPipeAdapter::Disconnect()
{
    if (m_Framework)
        m_Framework->NotifyFrameworkDisconnected(0);
    return 0;
}

DSRESULT CDualPipeAdapter::SendTstLoopback(CByteArray&)
{
    if (CTime::GetInstance())
        CTime::GetInstance()->SetAlarm(this, kLoopbackSeconds, kLoopbackAlarmId);
    return 0;
}
