/*
 * Reports the keys the client assigned or changed after a folder's changes were applied. Added
 * keys go out as a list and updated keys as a map from one key to a new value; both are sized by
 * checkWritable before write sends the session id.
 */
#include "SendAddedKeysRequest.h"

#include <glib.h>

const Guid SendAddedKeysRequest::CLASS_ID = GuidFromCommandNumber(0xFF06);

SendAddedKeysRequest::SendAddedKeysRequest()
    : m_addedKeys(1), m_updatedKeys(4, 1, 1), m_firstRequest(1), m_reserved(0)
{
}

void SendAddedKeysRequest::setAddedKeys(const std::vector<std::string>& keys)
{
    m_addedKeys.assign(keys);
}

void SendAddedKeysRequest::addUpdateKeys(const std::string& key, std::unique_ptr<CVariant> newKey)
{
    // LiteMap::set would ignore a null value silently; the check here is what gets it logged.
    if (!newKey) {
        g_warning("addUpdateKeys: newKey is 0");
        return;
    }
    m_updatedKeys.set(key, std::move(newKey));
}

void SendAddedKeysRequest::checkWritable() const
{
    m_addedKeys.getSize();
    // Sizing the map also sets its values to form 1, the form they are written in.
    m_updatedKeys.getSize();
}

void SendAddedKeysRequest::write(CMGOutputStream& out) const
{
    checkWritable();
    m_sessionId.write(out);
    m_folderId.write(out);
    m_addedKeys.write(out);
    m_updatedKeys.write(out);
    m_firstRequest.write(out);
    m_reserved.write(out);
}

void SendAddedKeysRequest::read(CMGInputStream& in)
{
    m_sessionId.read(in);
    m_folderId.read(in);
    m_addedKeys.read(in);
    m_updatedKeys.read(in);
    m_firstRequest.read(in);
    m_reserved.read(in);
}

std::string SendAddedKeysRequest::toString() const
{
    return "[ SendAddedKeysRequest:\nsessionId = " + m_sessionId.toString() +
           ",\nfolderId = " + m_folderId.toString() +
           ",\naddedKeys = " + m_addedKeys.toString() +
           ",\nupdatedKeys = " + m_updatedKeys.toString() +
           ",\nfirstRequest = " + m_firstRequest.toString() +
           ",\nreserved = " + m_reserved.toString() + "\n/ SendAddedKeysRequest ]";
}
