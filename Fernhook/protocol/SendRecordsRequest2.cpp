/*
 * Carries one batch of whole records to and from a stream. write has checkWritable go over the
 * parts that can refuse, then sends ten fields in a fixed order; read takes them back in that same
 * order, so the two must change together.
 */
#include "SendRecordsRequest2.h"

const Guid SendRecordsRequest2::CLASS_ID = GuidFromCommandNumber(0xFF03);

// All three flags start at 0, so the sender has to mark the first and last batch itself.
SendRecordsRequest2::SendRecordsRequest2()
    : m_lastRequest(0), m_records(2), m_firstRequest(0), m_fullResync(0), m_config(4, 1, 0),
      m_optimizations(0), m_reserved(0)
{
}

void SendRecordsRequest2::checkWritable() const
{
    // The sizes are not used: getSize is called because it raises the exception for a part that
    // cannot be written.
    m_records.getSize();
    m_config.getSize();
}

void SendRecordsRequest2::write(CMGOutputStream& out) const
{
    checkWritable();
    // The last-batch flag goes ahead of the two ids, unlike in SendChangesRequest2.
    m_lastRequest.write(out);
    m_sessionId.write(out);
    m_folderId.write(out);
    m_records.write(out);
    m_firstRequest.write(out);
    m_fullResync.write(out);
    m_config.write(out);
    m_optimizations.write(out);
    m_fields.write(out);
    m_reserved.write(out);
}

void SendRecordsRequest2::read(CMGInputStream& in)
{
    m_lastRequest.read(in);
    m_sessionId.read(in);
    m_folderId.read(in);
    m_records.read(in);
    m_firstRequest.read(in);
    m_fullResync.read(in);
    m_config.read(in);
    m_optimizations.read(in);
    m_fields.read(in);
    m_reserved.read(in);
}

std::string SendRecordsRequest2::toString() const
{
    return "[ SendRecordsRequest2:\nlastRequest = " + m_lastRequest.toString() +
           ",\nsessionId = " + m_sessionId.toString() +
           ",\nfolderId = " + m_folderId.toString() +
           ",\nrecords = " + m_records.toString() +
           ",\nfirstRequest = " + m_firstRequest.toString() +
           ",\nfullResync = " + m_fullResync.toString() +
           ",\nconfig = " + m_config.toString() +
           ",\noptimizations = " + m_optimizations.toString() +
           ",\nfields = " + m_fields.toString() +
           ",\nreserved = " + m_reserved.toString() + "\n/ SendRecordsRequest2 ]";
}
