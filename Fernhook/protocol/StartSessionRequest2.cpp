/*
 * Moves the session start request between its members and a stream. write first lets checkWritable
 * measure the texts and locations, then sends seven fields; read expects those seven in the same
 * order.
 */
#include "StartSessionRequest2.h"

const Guid StartSessionRequest2::CLASS_ID = GuidFromCommandNumber(0xFF01);

StartSessionRequest2::StartSessionRequest2()
    : m_language(0), m_productVersion("", 1), m_userName("", 1), m_locationInfos(2), m_reserved(0)
{
}

void StartSessionRequest2::checkWritable() const
{
    // These three can refuse to be written, and getSize is where they do so; the sizes themselves
    // are not needed.
    m_productVersion.getSize();
    m_userName.getSize();
    m_locationInfos.getSize();
}

void StartSessionRequest2::write(CMGOutputStream& out) const
{
    checkWritable();
    // This value and the response have no setters: they go out as constructed, or as an earlier
    // read left them.
    m_negotiationSessionId.write(out);
    m_response.write(out);
    m_language.write(out);
    m_productVersion.write(out);
    m_userName.write(out);
    m_locationInfos.write(out);
    m_reserved.write(out);
}

void StartSessionRequest2::read(CMGInputStream& in)
{
    m_negotiationSessionId.read(in);
    m_response.read(in);
    m_language.read(in);
    m_productVersion.read(in);
    m_userName.read(in);
    m_locationInfos.read(in);
    m_reserved.read(in);
}

std::string StartSessionRequest2::toString() const
{
    return "[ StartSessionRequest2:\nnegotiationSessionId = " + m_negotiationSessionId.toString() +
           ",\nresponse = " + m_response.toString() +
           ",\nlanguage = " + m_language.toString() +
           ",\nproductVersion = " + m_productVersion.toString() +
           ",\nuserName = " + m_userName.toString() +
           ",\nlocationInfos = " + m_locationInfos.toString() +
           ",\nreserved = " + m_reserved.toString() + "\n/ StartSessionRequest2 ]";
}
