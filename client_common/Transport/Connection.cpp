#include "Connection.h"

#include "ConnectionNotifications.h"
#include "FWLogger.h"
#include "StringBuffer.h"

namespace {

const char kFile[] = "client_common/Transport/Connection";

}  // namespace

CConnection::CConnection(const char* name)
    : CStateObservable(OBSERVER_CONNECTION), CObserver(name), m_BytesSinceReport(0),
      m_ConnectionFlags(0)
{
}

CConnection::~CConnection() {}

DSRESULT CConnection::Write(CConnectionSettings& settings, CByteArrayVector& arrays)
{
    for (uint32_t i = 0; i < arrays.GetCount(); ++i) {
        CByteArray* array = nullptr;
        DSRESULT result = arrays.GetAt(i, array);
        if (result != 0)
            return result;
        if (array == nullptr || array->GetData() == nullptr || array->GetLength() <= 0)
            continue;
        result = Write(settings, array->GetData(), static_cast<uint32_t>(array->GetLength()));
        if (result != 0)
            return result;
    }
    return 0;
}

DSRESULT CConnection::ReadAvailable(CConnectionSettings&, unsigned char*, uint32_t, uint32_t& count)
{
    count = 0;
    return DSREPORT("client_common/Transport/Connection", __LINE__, SOCKET_CANNOTREAD);
}

DSRESULT CConnection::BeginRead(CConnectionSettings&)
{
    m_BytesSinceReport = 0;
    return TurnOnFlag(kInRead);
}

DSRESULT CConnection::EndRead(CConnectionSettings&)
{
    ReportProgress(0, true);
    return TurnOffFlag(kInRead);
}

DSRESULT CConnection::BeginWrite(CConnectionSettings&, uint32_t)
{
    return TurnOnFlag(kInWrite);
}

DSRESULT CConnection::EndWrite(CConnectionSettings&)
{
    return TurnOffFlag(kInWrite);
}

// What a server answers, or a connection that ends under a call, can leave
// a bracket open or closed where its caller did not expect it: a bracket
// out of step is that connection's error, and nothing of it changes.
DSRESULT CConnection::TurnOnFlag(uint8_t flag)
{
    if ((m_ConnectionFlags & flag) != 0)
        return DSREPORT(kFile, __LINE__, SOCKET_INVALIDSTATE);
    m_ConnectionFlags |= flag;
    return 0;
}

DSRESULT CConnection::TurnOffFlag(uint8_t flag)
{
    if ((m_ConnectionFlags & flag) == 0)
        return DSREPORT(kFile, __LINE__, SOCKET_INVALIDSTATE);
    m_ConnectionFlags &= static_cast<uint8_t>(~flag);
    return 0;
}

int CConnection::NotifyDataAvailable()
{
    if (InRead())
        return 1;
    NotifyStateObservers(CONNECTION_DATAAVAILABLE, 0);
    return 0;
}

void CConnection::NotifyConnected()
{
    NotifyStateObservers(CONNECTION_CONNECTED, 0);
}

void CConnection::NotifyDisconnected(DSRESULT reason)
{
    CDisconnectRecord record = {0, reason};
    NotifyStateObservers(CONNECTION_DISCONNECTED, reinterpret_cast<unsigned long>(&record));
}

void CConnection::NotifyError(unsigned long data)
{
    NotifyStateObservers(CONNECTION_ERROR, data);
}

void CConnection::NotifyBytesWritten(uint32_t count)
{
    CStatusRecord record = {0, STATUS_BYTES_WRITTEN, count};
    NotifyStateObservers(CONNECTION_STATUS, reinterpret_cast<unsigned long>(&record));
}

void CConnection::ReportProgress(uint32_t bytes, bool flush)
{
    if (bytes > 0)
        m_PeerAnswered = true;
    m_BytesSinceReport += bytes;
    if (m_BytesSinceReport == 0 || (!flush && m_BytesSinceReport <= 255))
        return;
    CStatusRecord record = {0, STATUS_BYTES_READ, m_BytesSinceReport};
    m_BytesSinceReport = 0;
    NotifyStateObservers(CONNECTION_STATUS, reinterpret_cast<unsigned long>(&record));
}

void CConnection::Log(const char* text, uint32_t value, int32_t level)
{
    if (CFWLogger::m_LoggingLevel < level)
        return;
    CDiagnosticRecord record = {0, text, value};
    NotifyStateObservers(CONNECTION_DIAGNOSTIC, reinterpret_cast<unsigned long>(&record));
}

void CConnection::LogCode(const char* text, DSRESULT code, int32_t level)
{
    CStringBuffer<char> line(64);
    line.Append(text);
    line.Append(" (0x");
    line.AppendHex(static_cast<uint32_t>(code), false);
    line.Append(")");
    Log(line.GetPointer(), 0, level);
}
