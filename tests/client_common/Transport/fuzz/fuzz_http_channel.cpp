// What the gateway's HTTP front hands the client: a response header with its
// status and length, and a receive body of chunks and filler. Nothing may
// crash, trust a length or read past the body.
#include <cstdint>
#include <cstdlib>
#include <cstring>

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
    DSRESULT Disconnect() override
    {
        m_Offset = m_Size;
        return 0;
    }
    DSRESULT Write(CConnectionSettings&, const unsigned char*, uint32_t) override { return 0; }
    DSRESULT Read(CConnectionSettings&, unsigned char* buffer, uint32_t length) override
    {
        if (m_Size - m_Offset < length)
            return SOCKET_SERVERCLOSED;
        memcpy(buffer, m_Data + m_Offset, length);
        m_Offset += length;
        return 0;
    }
    size_t Offset() const { return m_Offset; }

private:
    const uint8_t* m_Data;
    size_t m_Size;
    size_t m_Offset = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CConnectionSettings settings(nullptr, nullptr);

    // A response: header, status check, then the body as a receive channel's.
    CRefPtr<InputConnection> connection(new InputConnection(data, size));
    CHTTPHeaderMap headers;
    uint32_t status = 0;
    if (CHTTPHelper::ReadResponse(*connection, settings, headers, status, nullptr) != 0)
        return 0;
    int32_t remaining = 0;
    if (CHTTPHelper::ContentLength(headers, remaining) != 0)
        return 0;
    if (remaining < 0)
        abort();
    size_t before = connection->Offset();
    if (CHTTPHelper::CheckResponse(*connection, settings, status, headers) != 0) {
        if (connection->Offset() - before > CHTTPHelper::kMaxDrainBytes)
            abort();
        return 0;
    }

    // Chunks and filler until the announced length is used up.
    auto readByte = [&](unsigned char& byte) -> DSRESULT {
        DSRESULT result = connection->Read(settings, &byte, 1);
        if (result == 0)
            --remaining;
        return result;
    };
    char digits[CHTTPHelper::kMaxChunkDigits + 1];
    while (remaining > 0) {
        int32_t amount = 0;
        if (CHTTPHelper::ReadChunkHeader(readByte, remaining, amount, digits) != 0)
            break;
        if (amount < 0 || amount > remaining || strlen(digits) > CHTTPHelper::kMaxChunkDigits)
            abort();
        unsigned char piece[256];
        while (amount > 0) {
            uint32_t n = amount < 256 ? static_cast<uint32_t>(amount) : 256u;
            if (connection->Read(settings, piece, n) != 0)
                return 0;
            amount -= static_cast<int32_t>(n);
            remaining -= static_cast<int32_t>(n);
        }
    }
    if (remaining < 0)
        abort();
    return 0;
}
