/*
 * Puts one batch of changes on a stream, takes it back and renders it as text. write and read
 * visit the same nine fields in the same order, starting with the session and folder ids from the
 * base class. Neither names a field, so position alone decides where a value lands, and a change
 * to one method must be made in the other.
 */
#include "SendChangesRequest2.h"

const Guid SendChangesRequest2::CLASS_ID = GuidFromCommandNumber(0xFF04);

// Both flags start at 1, so a batch left as made is the first and the last at once.
SendChangesRequest2::SendChangesRequest2()
    : m_lastRequest(1), m_firstRequest(1), m_config(4, 1, 0), m_optimizations(0), m_reserved(0)
{
}

void SendChangesRequest2::write(CMGOutputStream& out) const
{
    m_sessionId.write(out);
    m_folderId.write(out);
    m_changes.write(out);
    m_lastRequest.write(out);
    m_firstRequest.write(out);
    m_config.write(out);
    m_optimizations.write(out);
    m_fields.write(out);
    m_reserved.write(out);
}

void SendChangesRequest2::read(CMGInputStream& in)
{
    m_sessionId.read(in);
    m_folderId.read(in);
    m_changes.read(in);
    m_lastRequest.read(in);
    m_firstRequest.read(in);
    m_config.read(in);
    m_optimizations.read(in);
    m_fields.read(in);
    m_reserved.read(in);
}

std::string SendChangesRequest2::toString() const
{
    return "[ SendChangesRequest2:\nsessionId = " + m_sessionId.toString() +
           ",\nfolderId = " + m_folderId.toString() +
           ",\nchanges = " + m_changes.toString() +
           ",\nlastRequest = " + m_lastRequest.toString() +
           ",\nfirstRequest = " + m_firstRequest.toString() +
           ",\nconfig = " + m_config.toString() +
           ",\noptimizations = " + m_optimizations.toString() +
           ",\nfields = " + m_fields.toString() +
           ",\nreserved = " + m_reserved.toString() + "\n/ SendChangesRequest2 ]";
}
