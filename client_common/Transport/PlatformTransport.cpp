#include "PlatformTransport.h"

#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>

#include <vector>

#include "Assert.h"
#include "Connection.h"
#include "ConnectionSettings.h"
#include "FWLogger.h"
#include "RefPtr.h"

namespace {

const char kFile[] = "PlatformTransport";

}  // namespace

CObservable* CPlatformTransportObservation::m_TransportObservers = nullptr;
CMap<int32_t, CPlatformTransportObservation::Watch*> CPlatformTransportObservation::m_PrivChannels;
bool CPlatformTransportObservation::s_Held = false;
CMap<int32_t, CConnection*, CMapKeyTraits<int32_t>, CPlatformTransport::BorrowedConnection>
    CPlatformTransport::m_Connections;
int CPlatformTransport::m_PollMilliseconds = 100;
std::string CPlatformTransport::m_LastFailure;
uint64_t CPlatformTransport::m_FailureCount = 0;

CPlatformTransportObservation::Watch::~Watch()
{
    if (m_Source != 0)
        g_source_remove(m_Source);
    g_io_channel_unref(m_Channel);
}

void CPlatformTransportObservation::Initialize()
{
    CORVANE_ASSERT(m_TransportObservers == NULL, "client_common/Transport/PlatformTransport", 58);
    m_TransportObservers = new CObservable(OBSERVER_PLATFORMTRANSPORT);
}

void CPlatformTransportObservation::Terminate()
{
    delete m_TransportObservers;
    m_TransportObservers = nullptr;
    m_PrivChannels.RemoveAll();
    s_Held = false;
}

void CPlatformTransportObservation::AddObserver(CObserver* observer)
{
    if (m_TransportObservers)
        m_TransportObservers->AddObserver(observer);
}

void CPlatformTransportObservation::RemoveObserver(CObserver* observer)
{
    if (m_TransportObservers)
        m_TransportObservers->RemoveObserver(observer);
}

void CPlatformTransportObservation::Notify(uint32_t state, int descriptor)
{
    if (m_TransportObservers)
        m_TransportObservers->NotifyObservers(state, static_cast<unsigned long>(descriptor));
}

void CPlatformTransportObservation::AddInputConnection(int descriptor, short events)
{
    g_message("*** AddInputConnection %d ***", descriptor);
    GIOChannel* channel = g_io_channel_unix_new(descriptor);
    int condition = G_IO_ERR | G_IO_HUP | G_IO_NVAL;
    if (events & POLLIN)
        condition |= G_IO_IN;
    if (events & POLLOUT)
        condition |= G_IO_OUT;
    guint source = g_io_add_watch(channel, static_cast<GIOCondition>(condition),
                                  &CPlatformTransportObservation::io_sock_event, nullptr);
    // A watch still held for the number belongs to a socket closed without
    // being removed; the map frees it as the new one takes its place.
    delete m_PrivChannels.SetAt(descriptor, new Watch(channel, source, static_cast<GIOCondition>(condition)));
    Notify(TRANSPORT_SOCKET_ADDED, descriptor);
}

void CPlatformTransportObservation::RemoveInputConnection(int descriptor)
{
    g_message("*** RemoveInputConnection %d ***", descriptor);
    int position = m_PrivChannels.Find(descriptor);
    if (position >= 0) {
        int32_t key;
        Watch* watch = nullptr;
        m_PrivChannels.RemoveAt(static_cast<uint32_t>(position), key, watch);
        delete watch;
    }
    Notify(TRANSPORT_SOCKET_REMOVED, descriptor);
}

void CPlatformTransportObservation::Hold(bool on)
{
    if (on == s_Held)
        return;
    s_Held = on;
    if (on)
        return;
    for (uint32_t i = 0; i < m_PrivChannels.GetCount(); ++i) {
        Watch* watch = nullptr;
        if (m_PrivChannels.GetValueAt(i, watch) != 0 || watch == nullptr || !watch->m_Parked)
            continue;
        watch->m_Parked = false;
        watch->m_Source =
            g_io_add_watch(watch->m_Channel, watch->m_Condition, &CPlatformTransportObservation::io_sock_event, nullptr);
    }
}

bool CPlatformTransportObservation::IsWatched(int descriptor)
{
    return m_PrivChannels.Contains(descriptor);
}

gboolean CPlatformTransportObservation::io_sock_event(GIOChannel* channel, GIOCondition condition,
                                                      gpointer)
{
    int descriptor = g_io_channel_unix_get_fd(channel);
    Watch* current = nullptr;
    if (m_PrivChannels.Lookup(descriptor, current) != 0 || current->m_Channel != channel)
        return FALSE;
    if (s_Held) {
        // GLib removes the source on false.
        current->m_Source = 0;
        current->m_Parked = true;
        return FALSE;
    }
    g_message("** socket event for %d:%d", descriptor, static_cast<int>(condition));
    CORVANE_ASSERT(m_TransportObservers != NULL, "client_common/Transport/PlatformTransport", 132);
    bool keep = true;
    // An observer's failure must not unwind through the main loop.
    try {
        // Room to write matters to a connect under way and to output
        // waiting to go; the pump continues either as it would take input.
        if (condition & (G_IO_IN | G_IO_OUT))
            Notify(TRANSPORT_READABLE, descriptor);
        if (condition & G_IO_ERR)
            Notify(TRANSPORT_SOCKET_ERROR, descriptor);
        if (condition & (G_IO_HUP | G_IO_NVAL)) {
            Notify(TRANSPORT_SOCKET_ERROR, descriptor);
            keep = false;
        }
    } catch (...) {
        g_warning("socket event for %d ended with an exception", descriptor);
    }
    if (!keep) {
        // GLib removes the source when we answer false; forget it so the
        // map does not remove it a second time.
        // An observer may have removed or replaced the watch meanwhile.
        Watch* watch = nullptr;
        if (m_PrivChannels.Lookup(descriptor, watch) == 0 && watch->m_Channel == channel)
            watch->m_Source = 0;
    }
    return keep ? TRUE : FALSE;
}

DSRESULT CPlatformTransport::Initialize()
{
    CPlatformTransportObservation::Initialize();
    m_Connections.RemoveAll();
    return 0;
}

void CPlatformTransport::Terminate()
{
    CPlatformTransportObservation::Terminate();
    m_LastFailure.clear();
}

DSRESULT CPlatformTransport::AddConnection(int descriptor, CConnection* connection, short events)
{
    m_Connections.SetAt(descriptor, connection);
    CPlatformTransportObservation::AddInputConnection(descriptor, events);
    return 0;
}

DSRESULT CPlatformTransport::RemoveConnection(int descriptor)
{
    int position = m_Connections.Find(descriptor);
    if (position >= 0) {
        int32_t key;
        CConnection* connection = nullptr;
        m_Connections.RemoveAt(static_cast<uint32_t>(position), key, connection);
    }
    CPlatformTransportObservation::RemoveInputConnection(descriptor);
    return 0;
}

CConnection* CPlatformTransport::FindConnection(int descriptor)
{
    CConnection* connection = nullptr;
    if (m_Connections.Lookup(descriptor, connection) != 0)
        return nullptr;
    return connection;
}

bool CPlatformTransport::LookupIPv4(const char* host, uint32_t& address, std::string* reason)
{
    if (host == nullptr || *host == '\0') {
        if (reason)
            *reason = "no host name";
        return false;
    }
    struct addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo* answer = nullptr;
    int failure = getaddrinfo(host, nullptr, &hints, &answer);
    if (failure != 0 || answer == nullptr) {
        if (reason)
            *reason = failure != 0 ? gai_strerror(failure) : "no IPv4 address";
        if (answer != nullptr)
            freeaddrinfo(answer);
        return false;
    }
    const unsigned char* octets = reinterpret_cast<const unsigned char*>(
        &reinterpret_cast<const struct sockaddr_in*>(answer->ai_addr)->sin_addr.s_addr);
    address = static_cast<uint32_t>(octets[0]) | static_cast<uint32_t>(octets[1]) << 8 |
              static_cast<uint32_t>(octets[2]) << 16 | static_cast<uint32_t>(octets[3]) << 24;
    freeaddrinfo(answer);
    return true;
}

DSRESULT CPlatformTransport::ResolveHost(const char* host, CConnectionSettings& settings)
{
    settings.ClearAddresses();
    uint32_t address = 0;
    std::string reason;
    if (!LookupIPv4(host, address, &reason)) {
        NoteLookupFailure(host != nullptr ? host : "", reason);
        return DSREPORT(kFile, __LINE__, SOCKET_DNSPROBLEM);
    }
    settings.AddAddress(address);
    return 0;
}

void CPlatformTransport::NoteFailure(const std::string& line)
{
    CFWLogger::Log(line.c_str(), 0);
    // A line longer than this says nothing more a user needs.
    m_LastFailure = line.substr(0, 512);
    ++m_FailureCount;
}

void CPlatformTransport::NoteLookupFailure(const std::string& host, const std::string& reason)
{
    NoteFailure("lookup of " + host + " failed: " + reason);
}

bool CPlatformTransport::IsPrivateAddress(uint32_t address)
{
    uint32_t first = address & 0xFF, second = (address >> 8) & 0xFF;
    return first == 10 || (first == 172 && (second & 0xF0) == 16) ||
           (first == 192 && second == 168);
}

bool CPlatformTransport::Poll()
{
    uint32_t count = m_Connections.GetCount();
    if (count == 0)
        return false;
    // poll, not select: a descriptor number of 1024 or more is as good as
    // any other.
    std::vector<struct pollfd> sockets(count);
    // Input a connection has already taken off its socket (part of a TLS
    // record) shows in no poll: it is due now, so the poll does not wait.
    bool buffered = false;
    for (uint32_t i = 0; i < count; ++i) {
        int32_t descriptor = -1;
        CConnection* connection = nullptr;
        m_Connections.GetKeyAt(i, descriptor);
        m_Connections.GetValueAt(i, connection);
        short connecting = connection != nullptr ? connection->PendingConnectEvents() : 0;
        short writing = connection != nullptr ? connection->PendingWriteEvents() : 0;
        sockets[i].fd = descriptor;
        sockets[i].events = connecting != 0 ? connecting : static_cast<short>(POLLIN | writing);
        sockets[i].revents = 0;
        buffered = buffered || (connection != nullptr && connection->HasBufferedInput());
    }
    // On the main loop every socket has a watch that wakes the loop when
    // something comes, so a look is all a turn takes there. Only a caller
    // outside the loop (start-up, a pump driven by hand) waits a while, so
    // that its own loop does not spin.
    const int wait = buffered || g_main_depth() > 0 ? 0 : m_PollMilliseconds;
    int ready;
    do {
        ready = poll(sockets.data(), sockets.size(), wait);
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) {
        g_warning("select failed with %d", errno);
        return false;
    }
    bool told = false;
    for (uint32_t i = 0; i < count; ++i) {
        // A connection told earlier in this pass may have closed another.
        CConnection* found = FindConnection(sockets[i].fd);
        if (found == nullptr)
            continue;
        // Any step below may end the connection and its last holder.
        CRefPtr<CConnection> connection(found);
        if (short connecting = connection->PendingConnectEvents()) {
            if ((sockets[i].revents & (connecting | POLLHUP | POLLERR)) != 0) {
                connection->ContinueConnect();
                told = true;
            }
            continue;
        }
        if (short writing = connection->PendingWriteEvents()) {
            if ((sockets[i].revents & (writing | POLLHUP | POLLERR)) != 0) {
                connection->ContinueWrite();
                told = true;
                if (FindConnection(sockets[i].fd) != connection.Get())
                    continue;
            }
        }
        // select's readable set: data, end of stream, or an error to read.
        if ((sockets[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0 && !connection->HasBufferedInput())
            continue;
        connection->NotifyDataAvailable();
        told = true;
    }
    return told;
}
