/*
 * Moves the closing answer of a folder's round to and from the stream: messages, the sync-again
 * flag, the next anchor and the reserved number. The ids inherited from FHBasicCommand are
 * skipped, so read leaves them as they were.
 */
#include "SendAddedKeysResponse.h"

const Guid SendAddedKeysResponse::CLASS_ID = GuidFromCommandNumber(0xFF07);

SendAddedKeysResponse::SendAddedKeysResponse()
    : m_messages(2), m_syncAgain(0), m_nextSyncAnchor(std::string(), 1), m_reserved(0)
{
}

void SendAddedKeysResponse::write(CMGOutputStream& out) const
{
    m_messages.write(out);
    m_syncAgain.write(out);
    m_nextSyncAnchor.write(out);
    m_reserved.write(out);
}

void SendAddedKeysResponse::read(CMGInputStream& in)
{
    m_messages.read(in);
    m_syncAgain.read(in);
    m_nextSyncAnchor.read(in);
    m_reserved.read(in);
}

std::string SendAddedKeysResponse::toString() const
{
    return "[ SendAddedKeysResponse:\nmessages = " + m_messages.toString() +
           ",\nsyncAgain = " + m_syncAgain.toString() +
           ",\nnextSyncAnchor = " + m_nextSyncAnchor.toString() +
           ",\nreserved = " + m_reserved.toString() + "\n/ SendAddedKeysResponse ]";
}
