// The gateway simulator's security module as the peer of the cipher tests:
// one operation per call, JSON in and out, byte strings as hexadecimal.
#ifndef CORVANE_TESTS_MGSECURITY_GATEWAYPEER_H
#define CORVANE_TESTS_MGSECURITY_GATEWAYPEER_H

#include <string>

#include "Bytes.h"
#include "HexBytes.h"
#include "RunCommand.h"

class GatewayPeer {
public:
    // Runs the operation; the reply's fields are read with Field.
    explicit GatewayPeer(const std::string& op, const std::string& request)
    {
        // The requests hold only names, hexadecimal and paths: no quote to escape.
        m_Reply = RunCommand(std::string(CORVANE_PYTHON) + " " + CORVANE_GWSECURITY + " " + op +
                             " '" + request + "'");
    }

    bool Ok() const { return !m_Reply.empty() && m_Reply.find("\"error\"") == std::string::npos; }
    const std::string& Reply() const { return m_Reply; }

    Bytes Field(const std::string& name) const
    {
        const std::string key = "\"" + name + "\": \"";
        const size_t at = m_Reply.find(key);
        if (at == std::string::npos)
            return Bytes();
        const size_t start = at + key.size();
        const size_t end = m_Reply.find('"', start);
        return end == std::string::npos ? Bytes() : FromHex(m_Reply.substr(start, end - start));
    }

    // A text field as it stands.
    std::string Text(const std::string& name) const
    {
        const std::string key = "\"" + name + "\": \"";
        const size_t at = m_Reply.find(key);
        if (at == std::string::npos)
            return std::string();
        const size_t start = at + key.size();
        const size_t end = m_Reply.find('"', start);
        return end == std::string::npos ? std::string() : m_Reply.substr(start, end - start);
    }

    // A number field; -1 when it is missing.
    long long Number(const std::string& name) const
    {
        const std::string key = "\"" + name + "\": ";
        const size_t at = m_Reply.find(key);
        return at == std::string::npos ? -1 : std::stoll(m_Reply.substr(at + key.size()));
    }

private:
    std::string m_Reply;
};

inline std::string HexField(const std::string& name, const Bytes& value)
{
    return "\"" + name + "\": \"" + Hex(value) + "\"";
}

inline Bytes ToBytes(const CBytes& b)
{
    return b.GetSize() == 0 ? Bytes() : Bytes(b.GetData(), b.GetData() + b.GetSize());
}

// Takes a cipher's new[] output.
inline Bytes Adopt(unsigned char* out, uint32_t length)
{
    Bytes b(out, out + length);
    delete[] out;
    return b;
}

#endif
