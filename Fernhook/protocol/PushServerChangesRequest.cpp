/*
 * Carries one folder's pushed changes between the members and the stream. write and read share one
 * order, which differs from the order the members are declared in: the last anchor goes before the
 * next one and flag B before flag A, so follow these two methods, not the class, when adding a
 * field.
 */
#include "PushServerChangesRequest.h"

const Guid PushServerChangesRequest::CLASS_ID = GuidFromCommandNumber(0xFF09);

PushServerChangesRequest::PushServerChangesRequest()
    : m_folderIdText(std::string(), 1), m_reserved(0), m_nextSyncAnchor(std::string(), 1),
      m_lastSyncAnchor(std::string(), 1), m_flagA(0), m_flagB(0)
{
}

void PushServerChangesRequest::write(CMGOutputStream& out) const
{
    m_sessionId.write(out);
    m_currentTime.write(out);
    m_lastSyncAnchor.write(out);
    m_nextSyncAnchor.write(out);
    m_folderIdText.write(out);
    m_flagB.write(out);
    m_flagA.write(out);
    m_changes.write(out);
}

// m_reserved is not touched here, so an object read into keeps the value it had, 0 when fresh.
void PushServerChangesRequest::read(CMGInputStream& in)
{
    m_sessionId.read(in);
    m_currentTime.read(in);
    m_lastSyncAnchor.read(in);
    m_nextSyncAnchor.read(in);
    m_folderIdText.read(in);
    m_flagB.read(in);
    m_flagA.read(in);
    m_changes.read(in);
}

std::string PushServerChangesRequest::toString() const
{
    return "[ PushServerChangesRequest:\nsessionId = " + m_sessionId.toString() +
           ",\ncurrentTime = " + m_currentTime.toString() +
           ",\nchanges = " + m_changes.toString() +
           ",\nfolderId = " + m_folderIdText.toString() +
           ",\nreserved = " + m_reserved.toString() +
           "\nlastSyncAnchor = " + m_lastSyncAnchor.toString() +
           ",\nnextSyncAnchor = " + m_nextSyncAnchor.toString() + ",\n/ PushServerChangesRequest ]";
}
