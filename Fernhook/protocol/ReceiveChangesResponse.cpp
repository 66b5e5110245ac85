/*
 * Serialises one batch of server changes with its messages and nine counters. write first runs
 * checkWritable, then sends the last-batch flag, the two arrays, the counters and the reserved
 * number; read takes them back in the same order. The counters are all ints of the same type, so
 * swapping two of them in only one of the methods would go unnoticed and give wrong numbers.
 */
#include "ReceiveChangesResponse.h"

const Guid ReceiveChangesResponse::CLASS_ID = GuidFromCommandNumber(0xFF05);

ReceiveChangesResponse::ReceiveChangesResponse()
    : m_lastResponse(0), m_changes(2), m_messages(2), m_clientInserts(0), m_clientUpdates(0),
      m_clientDeletes(0), m_serverInserts(0), m_serverUpdates(0), m_serverDeletes(0),
      m_totalServerInserts(0), m_totalServerUpdates(0), m_totalServerDeletes(0), m_reserved(0)
{
}

// getSize is called for the exception it raises when an element cannot be written; its result is
// dropped. The flag and the numbers are not checked.
void ReceiveChangesResponse::checkWritable() const
{
    m_changes.getSize();
    m_messages.getSize();
}

void ReceiveChangesResponse::write(CMGOutputStream& out) const
{
    // Has to come before the flag is written: an exception from an array after that would leave a
    // partial command in the stream.
    checkWritable();
    m_lastResponse.write(out);
    m_changes.write(out);
    m_messages.write(out);
    m_clientInserts.write(out);
    m_clientUpdates.write(out);
    m_clientDeletes.write(out);
    m_serverInserts.write(out);
    m_serverUpdates.write(out);
    m_serverDeletes.write(out);
    m_totalServerInserts.write(out);
    m_totalServerUpdates.write(out);
    m_totalServerDeletes.write(out);
    m_reserved.write(out);
}

void ReceiveChangesResponse::read(CMGInputStream& in)
{
    m_lastResponse.read(in);
    m_changes.read(in);
    m_messages.read(in);
    m_clientInserts.read(in);
    m_clientUpdates.read(in);
    m_clientDeletes.read(in);
    m_serverInserts.read(in);
    m_serverUpdates.read(in);
    m_serverDeletes.read(in);
    m_totalServerInserts.read(in);
    m_totalServerUpdates.read(in);
    m_totalServerDeletes.read(in);
    m_reserved.read(in);
}

std::string ReceiveChangesResponse::toString() const
{
    return "[ ReceiveChangesResponse:\nlastResponse = " + m_lastResponse.toString() +
           ",\nchanges = " + m_changes.toString() +
           ",\nmessages = " + m_messages.toString() +
           ",\nclientInserts = " + m_clientInserts.toString() +
           ",\nclientUpdates = " + m_clientUpdates.toString() +
           ",\nclientDeletes = " + m_clientDeletes.toString() +
           ",\nserverInserts = " + m_serverInserts.toString() +
           ",\nserverUpdates = " + m_serverUpdates.toString() +
           ",\nserverDeletes = " + m_serverDeletes.toString() +
           ",\ntotalServerInserts = " + m_totalServerInserts.toString() +
           ",\ntotalServerUpdates = " + m_totalServerUpdates.toString() +
           ",\ntotalServerDeletes = " + m_totalServerDeletes.toString() +
           ",\nreserved = " + m_reserved.toString() + "\n/ ReceiveChangesResponse ]";
}
