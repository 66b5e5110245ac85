/*
 * Writes and reads the answer to a session start, whose last part is optional. Bit 0 of reserved
 * tells whether a message block follows, so reserved has to go out and come in before the
 * messages. write sets that bit itself when there are messages, and read trusts the bit alone.
 */
#include "StartSessionResponse2.h"

const Guid StartSessionResponse2::CLASS_ID = GuidFromCommandNumber(0xFF02);

StartSessionResponse2::StartSessionResponse2() : m_properties(4, 1, 0), m_reserved(0), m_messages(2) {}

void StartSessionResponse2::setMessages(const LiteArray<CStringVariant>& messages)
{
    // Messages always travel in form 2.
    m_messages.assignElements(messages);
}

void StartSessionResponse2::write(CMGOutputStream& out) const
{
    m_sessionId.write(out);
    m_currentTime.write(out);
    m_properties.write(out);
    m_locationInfos.write(out);
    // Other bits are kept: with messages present, a reserved of 4 goes out as 5. Nothing here
    // clears the bit once the messages are gone.
    if (!m_messages.empty())
        m_reserved.setValue(m_reserved.getValue() | 1);
    m_reserved.write(out);
    if (m_reserved.getValue() & 1)
        m_messages.write(out);
}

void StartSessionResponse2::read(CMGInputStream& in)
{
    m_sessionId.read(in);
    m_currentTime.read(in);
    m_properties.read(in);
    m_locationInfos.read(in);
    m_reserved.read(in);
    // Without the bit no block is read, so messages from an earlier read must be dropped here.
    m_messages.clear();
    if (m_reserved.getValue() & 1)
        m_messages.read(in);
}

std::string StartSessionResponse2::toString() const
{
    return "[ StartSessionResponse2:\nsessionId = " + m_sessionId.toString() +
           ",\ncurrentTime = " + m_currentTime.toString() +
           ",\nproperties = " + m_properties.toString() +
           ",\nlocationInfos = " + m_locationInfos.toString() +
           ",\nreserved = " + m_reserved.toString() +
           ",\nmessages = " + m_messages.toString() + "\n/ StartSessionResponse2 ]";
}
