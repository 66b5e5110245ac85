/*
 * Moves the request's three fields, session id, folder id and reserved, to and from the stream in
 * that order. The two ids are members of the base class, and only m_reserved is set by the
 * constructor here.
 */
#include "ReceiveChangesRequest.h"

// Sixteen: no command has a number from 0x0A to 0x0F.
const Guid ReceiveChangesRequest::CLASS_ID = GuidFromCommandNumber(0xFF10);

ReceiveChangesRequest::ReceiveChangesRequest() : m_reserved(0) {}

void ReceiveChangesRequest::write(CMGOutputStream& out) const
{
    m_sessionId.write(out);
    m_folderId.write(out);
    m_reserved.write(out);
}

void ReceiveChangesRequest::read(CMGInputStream& in)
{
    m_sessionId.read(in);
    m_folderId.read(in);
    m_reserved.read(in);
}

std::string ReceiveChangesRequest::toString() const
{
    return "[ ReceiveChangesRequest:\nsessionId = " + m_sessionId.toString() +
           ",\nfolderId = " + m_folderId.toString() +
           ",\nreserved = " + m_reserved.toString() + "\n/ ReceiveChangesRequest ]";
}
