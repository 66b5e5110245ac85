/*
 * Keeps the list of open data connections and tells the phone's observers and the
 * CPlatformDataConnection instances about the current one. The entry at index 0 is the current
 * link; later ones wait in order of arrival. ConnectionOpened and ConnectionClosed change the
 * list, and AnnounceConnection reports its head. List and instance registry are static, so an
 * event reaches all registered instances. Observers may change either while they are told, so
 * passes run over a snapshot and the list is searched again afterwards.
 */
#include "PlatformDataConnection.h"

#include <glib.h>
#include <string.h>

#include "Phone.h"
#include "StringPtr.h"

CVector<CPlatformDataConnection*> CPlatformDataConnection::m_PDCInstances;
CVector<CPlatformDataConnection::IDCInfo> CPlatformDataConnection::m_DataConnections;

namespace {

// Phone events sent when the current link changes.
constexpr uint32_t kPhoneDataConnectionAnnounced = 5;
constexpr uint32_t kPhoneGPRSConnectionClosed = 10;

// The instances as counted references: an observer may release its data
// connection (ours included) while it is told, and the pass goes on over
// live objects.
void SnapshotInstances(CRefVector<CPlatformDataConnection>& snapshot)
{
    for (uint32_t i = 0; i < CPlatformDataConnection::m_PDCInstances.GetCount(); ++i) {
        CPlatformDataConnection* instance = nullptr;
        CPlatformDataConnection::m_PDCInstances.GetAt(i, instance);
        snapshot.Add(CRefPtr<CPlatformDataConnection>(instance));
    }
}

void NotifyPhone(uint32_t state)
{
    if (CPhone* phone = CPhone::GetInstance())
        phone->NotifyStateObservers(state, 0);
}

}  // namespace

CPlatformDataConnection::CPlatformDataConnection()
{
    // The registry holds plain pointers without a reference, so the destructor has to take the
    // object out again.
    m_PDCInstances.Add(this);
}

CPlatformDataConnection::~CPlatformDataConnection()
{
    m_PDCInstances.RemoveItem(this);
}

// Starts no link and uses none of its arguments: it succeeds only if a connection is already
// known. The announcement goes to all instances, not just this one, and is made before the 0 is
// returned.
DSRESULT CPlatformDataConnection::Open(CMGLock*, const bool*, const DSRESULT*)
{
    if (m_DataConnections.GetCount() == 0)
        return DATACONNECTION_NOCONNECTION;
    AnnounceConnection();
    return 0;
}

int32_t CPlatformDataConnection::BearerClass(const char* bearerType)
{
    if (bearerType == nullptr || *bearerType == '\0')
        return DATACONNECTION_BEARER_NONE;
    // The comparison is exact: "GPRS" is packet data, while "gprs" falls under other bearers.
    return strcmp(bearerType, "GPRS") == 0 ? DATACONNECTION_BEARER_GPRS : DATACONNECTION_BEARER_OTHER;
}

// The index holds only until the list changes; -1 means the name is not known.
int CPlatformDataConnection::FindConnection(const char* name)
{
    for (uint32_t i = 0; i < m_DataConnections.GetCount(); ++i) {
        IDCInfo info;
        m_DataConnections.GetAt(i, info);
        if (info.m_Name.Equals(name))
            return static_cast<int>(i);
    }
    return -1;
}

void CPlatformDataConnection::ConnectionOpened(const char* name, const char* bearerType)
{
    // A name already listed keeps its place and its bearer type, and nothing is announced.
    if (name == nullptr || FindConnection(name) >= 0)
        return;
    if (m_DataConnections.GetCount() >= kMaxConnections) {
        g_message("Ignoring connection %s: %u connections are known already", name, kMaxConnections);
        return;
    }
    IDCInfo info;
    info.m_Name = name;
    info.m_BearerType = bearerType ? bearerType : "";
    m_DataConnections.Add(info);
    // Only a first connection becomes current by opening. With A listed, B is added silently and
    // is announced once A closes.
    if (m_DataConnections.GetCount() == 1)
        AnnounceConnection();
}

void CPlatformDataConnection::ConnectionClosed(const char* name)
{
    int index = name ? FindConnection(name) : -1;
    if (index < 0)
        return;
    if (index == 0) {
        IDCInfo current;
        // A copy, because the bearer type is still needed after the observers have run and may
        // have changed the list.
        m_DataConnections.GetAt(0, current);
        CRefVector<CPlatformDataConnection> snapshot;
        SnapshotInstances(snapshot);
        // The closing entry is still in the list during this pass, so GetCurrentBearer goes on
        // answering for it until the observers have been told.
        for (uint32_t i = 0; i < snapshot.GetCount(); ++i) {
            CRefPtr<CPlatformDataConnection> instance;
            snapshot.GetAt(i, instance);
            instance->NotifyClosed();
        }
        if (BearerClass(CMGStringPtr<char>(current.m_BearerType).GetPointer()) == DATACONNECTION_BEARER_GPRS)
            NotifyPhone(kPhoneGPRSConnectionClosed);
        // The observers may have changed the list meanwhile.
        index = FindConnection(name);
        if (index < 0)
            return;
    }
    m_DataConnections.RemoveAt(static_cast<uint32_t>(index));
    // If the head was removed, the next entry has moved up to index 0 and is announced as the new
    // link; with an empty list nothing is sent. Closing a later entry announces the unchanged
    // head.
    AnnounceConnection();
}

int32_t CPlatformDataConnection::GetCurrentBearer()
{
    if (m_DataConnections.GetCount() == 0)
        return DATACONNECTION_BEARER_NONE;
    IDCInfo current;
    m_DataConnections.GetAt(0, current);
    return BearerClass(CMGStringPtr<char>(current.m_BearerType).GetPointer());
}

void CPlatformDataConnection::AnnounceConnection()
{
    if (m_DataConnections.GetCount() == 0)
        return;
    IDCInfo current;
    m_DataConnections.GetAt(0, current);
    const char* type = CMGStringPtr<char>(current.m_BearerType).GetPointer();
    g_message("Notifying of connection to %s %s", CMGStringPtr<char>(current.m_Name).GetPointer(),
              type ? type : "");
    // The phone's observers hear of the link before the data connection instances do.
    NotifyPhone(kPhoneDataConnectionAnnounced);
    // Observers hear the link's own class, so a pipe can tell a packet-data
    // link from another bearer.
    int32_t bearer = BearerClass(CMGStringPtr<char>(current.m_BearerType).GetPointer());
    CRefVector<CPlatformDataConnection> snapshot;
    SnapshotInstances(snapshot);
    for (uint32_t i = 0; i < snapshot.GetCount(); ++i) {
        CRefPtr<CPlatformDataConnection> instance;
        snapshot.GetAt(i, instance);
        instance->NotifyOpened(nullptr, bearer);
    }
}

// Empties the list without telling anyone; the instances stay registered.
void CPlatformDataConnection::ClearConnections()
{
    m_DataConnections.RemoveAll();
}
