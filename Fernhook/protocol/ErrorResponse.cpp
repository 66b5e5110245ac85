/*
 * Sends and reads a sync error as a code, two texts and a reserved int, with read in the order of
 * write. The class ID is not part of it: WriteFHCommand puts that ahead, and ReadFHCommand uses it
 * up to choose this type.
 */
#include "ErrorResponse.h"

namespace {

const uint8_t kData4[8] = {0x91, 0x28, 0x00, 0x50, 0xDA, 0xBB, 0x03, 0xBA};

}  // namespace

const Guid ErrorResponse::CLASS_ID = GuidFromFields(0x3D8F5892, 0x0199, 0x11D4, kData4);

// Until a code is set or read it is -1, not 0.
ErrorResponse::ErrorResponse()
    : m_errorCode(-1), m_displayMessage(std::string(), 2), m_debugMessage(std::string(), 2), m_reserved(0)
{
}

void ErrorResponse::write(CMGOutputStream& out) const
{
    m_errorCode.write(out);
    m_displayMessage.write(out);
    m_debugMessage.write(out);
    m_reserved.write(out);
}

void ErrorResponse::read(CMGInputStream& in)
{
    m_errorCode.read(in);
    m_displayMessage.read(in);
    m_debugMessage.read(in);
    m_reserved.read(in);
}

std::string ErrorResponse::toString() const
{
    return "[ ErrorResponse:\nerrorCode = " + m_errorCode.toString() +
           ",\ndisplayMessage = " + m_displayMessage.toString() +
           ",\ndebugMessage = " + m_debugMessage.toString() +
           ",\nreserved = " + m_reserved.toString() + "\n/ ErrorResponse ]";
}
