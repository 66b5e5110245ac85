#ifndef CORVANE_TESTS_MG_MESSAGES_MESSAGETESTSUPPORT_H
#define CORVANE_TESTS_MG_MESSAGES_MESSAGETESTSUPPORT_H

// Shared helpers of the gateway message tests: hexadecimal blocks, a test
// clock held for one test, the JSON form of a header that the simulator's
// codec speaks, and a call of that codec.
#include <stdio.h>
#include <stdlib.h>

#include <memory>
#include <string>

#include "ByteArray.h"
#include "FileText.h"
#include "MessageHeader.h"
#include "PlatformClock.h"

inline CByteArray FromHex(const std::string& hex)
{
    std::unique_ptr<CByteArray> bytes(CByteArray::FromHexText(hex.c_str(), static_cast<long>(hex.size())));
    return bytes ? *bytes : CByteArray();
}

inline std::string ToHex(const CByteArray* bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (long i = 0; bytes && i < bytes->GetLength(); ++i) {
        hex += digits[bytes->GetAt(i) >> 4];
        hex += digits[bytes->GetAt(i) & 15];
    }
    return hex;
}

// The clock stands at the given second until the test ends.
class TestClock {
public:
    explicit TestClock(uint32_t seconds)
    {
        PLATFORMTIME time = {seconds, 0};
        CPlatformClock::SetTestTime(time);
    }
    ~TestClock() { CPlatformClock::ClearTestTime(); }
    void AdvanceSeconds(int64_t seconds) { CPlatformClock::AdvanceTestTime(seconds * 1000); }
};

inline std::string JsonText(const CMGString<char>* text)
{
    if (text == nullptr)
        return "null";
    std::string out = "\"";
    for (int i = 0; i < text->GetLength(); ++i) {
        char c = text->GetAt(i);
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

// Keys sorted, as the simulator prints them, so equal headers give equal
// texts. form is left out when null.
inline std::string HeaderJson(const CMessageHeader& h, const char* form = nullptr)
{
    std::string statuses;
    for (uint32_t i = 0; i < h.m_Statuses.GetCount(); ++i) {
        CMessageStatus* s = nullptr;
        h.m_Statuses.GetAt(i, s);
        statuses += std::string(i ? ", " : "") + "{\"gid\": " + JsonText(s->GetGID()) +
                    ", \"offset\": " + std::to_string(s->m_Offset) +
                    ", \"sequence\": " + std::to_string(s->m_Sequence) +
                    ", \"service_id\": " + std::to_string(s->m_ServiceID) +
                    ", \"session_id\": " + std::to_string(s->m_SessionID) +
                    ", \"type\": " + std::to_string(s->m_Type) + "}";
    }
    return "{\"cargo_offset\": " + std::to_string(h.m_CargoOffset) +
           ", \"compression\": " + std::to_string(h.m_Compression) +
           ", \"encryption\": " + std::to_string(h.m_Encryption) +
           (form ? std::string(", \"form\": \"") + form + "\"" : std::string()) +
           ", \"gid\": " + JsonText(h.GetGID()) +
           ", \"reason\": " + std::to_string(h.m_Reason) +
           ", \"security_sequence\": " + std::to_string(h.m_SecuritySequence) +
           ", \"sequence\": " + std::to_string(h.m_Sequence) +
           ", \"sequence_flags\": " + std::to_string(h.m_SequenceFlags) +
           ", \"server_status\": " + std::to_string(h.m_ServerStatus) +
           ", \"server_status_string\": " + JsonText(h.GetServerStatusString()) +
           ", \"service_id\": " + std::to_string(h.m_ServiceID) +
           ", \"session_id\": " + std::to_string(h.m_SessionID) +
           ", \"statuses\": [" + statuses + "]" +
           ", \"type\": " + std::to_string(h.m_Type) + "}";
}

// Runs the simulator's block codec (mode "decode" or "encode") on the JSON
// request; its output (keys sorted), without the final newline. *status
// is the exit status.
inline std::string RunMsgBlock(const std::string& mode, const std::string& request, int* status)
{
    std::string pattern = std::string(getenv("CORVANED_ROOT")) + "/msgblock-XXXXXX";
    if (mkdtemp(&pattern[0]) == nullptr) {
        *status = -1;
        return std::string();
    }
    std::string input = pattern + "/request.json";
    WriteFileText(input, request);
    std::string command = std::string(CORVANE_PYTHON) + " " + CORVANE_MSGBLOCK_PY + " " + mode + " < " + input;
    FILE* pipe = popen(command.c_str(), "r");
    std::string output;
    if (pipe == nullptr) {
        *status = -1;
        return output;
    }
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
        output.append(buffer, n);
    *status = pclose(pipe);
    while (!output.empty() && output.back() == '\n')
        output.pop_back();
    return output;
}

#endif
