/*
 * Sends back the folder, the changes and two sets of keys in answer to a push, with write and read
 * keeping the same field order.
 */
#include "PushServerChangesResponse.h"

const Guid PushServerChangesResponse::CLASS_ID = GuidFromCommandNumber(0xFF08);

// The map gets a 32-bit count with keys and values in form 1, so an empty one still takes four
// bytes on the wire.
PushServerChangesResponse::PushServerChangesResponse()
    : m_folderIdText(std::string(), 1), m_addedKeys(1), m_updatedKeys(4, 1, 1)
{
}

void PushServerChangesResponse::write(CMGOutputStream& out) const
{
    m_sessionId.write(out);
    m_folderIdText.write(out);
    m_changes.write(out);
    m_addedKeys.write(out);
    m_updatedKeys.write(out);
}

void PushServerChangesResponse::read(CMGInputStream& in)
{
    m_sessionId.read(in);
    m_folderIdText.read(in);
    m_changes.read(in);
    m_addedKeys.read(in);
    m_updatedKeys.read(in);
}

std::string PushServerChangesResponse::toString() const
{
    return "[ PushServerChangesResponse:\nsessionId = " + m_sessionId.toString() +
           ",\nchanges = " + m_changes.toString() +
           ",\nfolderId = " + m_folderIdText.toString() +
           ",\naddedKeys = " + m_addedKeys.toString() +
           ",\nupdatedKeys = " + m_updatedKeys.toString() + ",\n/ PushServerChangesResponse ]";
}
