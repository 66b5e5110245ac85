// What a server or a settings file hands the HTTP text code: response
// headers, authentication challenges and URLs. Nothing may crash, read out of
// bounds or keep more than the header bounds allow.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Connection.h"
#include "ConnectionSettings.h"
#include "HTTPHelper.h"

namespace {

// Hands out the input's bytes as the server's stream, then fails as a closed
// socket does.
class InputConnection : public CConnection {
public:
    InputConnection(const uint8_t* data, size_t size) : m_Data(data), m_Size(size) {}
    DSRESULT Connect(CConnectionSettings&) override { return 0; }
    DSRESULT Disconnect() override { return 0; }
    DSRESULT Write(CConnectionSettings&, const unsigned char*, uint32_t) override { return 0; }
    DSRESULT Read(CConnectionSettings&, unsigned char* buffer, uint32_t length) override
    {
        if (m_Size - m_Offset < length)
            return SOCKET_SERVERCLOSED;
        memcpy(buffer, m_Data + m_Offset, length);
        m_Offset += length;
        return 0;
    }

private:
    const uint8_t* m_Data;
    size_t m_Size;
    size_t m_Offset = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CRefPtr<InputConnection> connection(new InputConnection(data, size));
    CConnectionSettings settings(nullptr, nullptr);
    CHTTPHeaderMap headers;
    CHTTPCookieList cookies;
    uint32_t status = 0;
    CHTTPHelper::ReadResponse(*connection, settings, headers, status, &cookies);
    if (headers.GetCount() > static_cast<uint32_t>(CHTTPHelper::kMaxHeaderLines) ||
        cookies.GetCount() > CHTTPHelper::kMaxCookies || status > 999)
        abort();
    CStringBuffer<char> request;
    CHTTPHelper::BuildRequestHeader(request, "gw", "/", 0, &headers, "GET", nullptr, &cookies, false);

    // The same bytes as a challenge and as a URL, up to the first NUL.
    const std::string text(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
    CHTTPHeaderMap challenge;
    CHTTPHelper::ParseChallenge(text.c_str(), challenge);
    CMGString<char> url(text.c_str()), scheme, host, path, port, https;
    CHTTPHelper::ParseURL(url, scheme, host, path, port);
    CHTTPHelper::MakeHTTPSURL(url, https);
    return 0;
}
