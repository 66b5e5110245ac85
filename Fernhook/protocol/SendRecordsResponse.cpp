/*
 * Writes and reads the answer to a batch of records: the messages, then the reserved number, in
 * that order both ways.
 */
#include "SendRecordsResponse.h"

namespace {

const uint8_t kData4[8] = {0x91, 0x1B, 0x00, 0x50, 0xDA, 0xBB, 0x03, 0xBA};

}  // namespace

const Guid SendRecordsResponse::CLASS_ID = GuidFromFields(0x42160EEC, 0xDD72, 0x11D3, kData4);

SendRecordsResponse::SendRecordsResponse() : m_messages(2), m_reserved(0) {}

void SendRecordsResponse::checkWritable() const
{
    // Called for its exception only; the size is dropped. write relies on this to fail while the
    // stream is still untouched.
    m_messages.getSize();
}

void SendRecordsResponse::write(CMGOutputStream& out) const
{
    checkWritable();
    m_messages.write(out);
    m_reserved.write(out);
}

void SendRecordsResponse::read(CMGInputStream& in)
{
    m_messages.read(in);
    m_reserved.read(in);
}

std::string SendRecordsResponse::toString() const
{
    return "[ SendRecordsResponse:\nmessages = " + m_messages.toString() +
           ",\nreserved = " + m_reserved.toString() + "\n/ SendRecordsResponse ]";
}
