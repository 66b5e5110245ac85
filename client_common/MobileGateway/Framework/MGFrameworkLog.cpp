/*
 * Builds the text of log lines by appending to a buffer that the caller owns. MGDumpMessage reads
 * just the header of a message and its statuses, not the cargo bytes, and passes each field to the
 * small helpers for hexadecimal, decimal, service names and escaped text. Fields at their usual or
 * absent value are mostly left out, so what appears in a line is what sets the message apart.
 * Nothing here changes the message or keeps any state.
 */
#include "MGFrameworkLog.h"

#include <stdio.h>

#include "MGSession.h"

namespace {

// Writes eight digits at least, so 4096 becomes "0x00001000". The text takes 10 characters and a
// terminator, which the 16 bytes hold.
void AppendHex(CStringBuffer<char>& line, uint32_t value)
{
    char text[16];
    snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
    line.Append(text);
}

// The longest 64-bit value, the lowest negative one, takes 20 characters and a terminator, so 24
// bytes are enough.
void AppendDecimal(CStringBuffer<char>& line, int64_t value)
{
    char text[24];
    snprintf(text, sizeof text, "%lld", static_cast<long long>(value));
    line.Append(text);
}

// Returns null for a reason without a name, which tells MGDumpMessage to write the number instead.
const char* ReasonName(int32_t reason)
{
    switch (reason) {
    case REASON_NFY:
        return "NFY";
    case REASON_SMS:
        return "SMS";
    case REASON_CLIENTPUSH:
        return "CLIENTPUSH";
    case REASON_MANUAL:
        return "MANUAL";
    case REASON_TIMED:
        return "TIMED";
    case REASON_DIRECTPUSH:
        return "DIRECTPUSH";
    case REASON_NONE:
        return "NONE";
    default:
        return nullptr;
    }
}

// Indexed by status type minus 1, so the order is part of the meaning: type 1 is "ACK," and type
// 12 "KEEPALIVE,". A new name goes at the end, and the range check in MGDumpMessage must grow with
// it. The comma belongs to the text and parts it from the service name that follows.
const char* const kStatusNames[] = {"ACK,",        "EXPIRED,",    "CLEARSESSION,",   "CLEARGLOBALSESSION,",
                                    "CLEARDEVICE,", "RESETDEVICE,", "SERVERDATALOSS,", "NOSERVICE,",
                                    "STREAMACK,",  "SESSIONEXPIRED,", "RANGEACK,",    "KEEPALIVE,"};

}  // namespace

// A null text appends nothing. The backslash is escaped as well, so a real line feed, written
// \x0A, cannot be confused with a text that contains those four characters, which comes out as
// \x5Cx0A.
void MGAppendEscaped(CStringBuffer<char>& line, const CMGString<char>* text)
{
    if (text == nullptr)
        return;
    const int length = text->GetLength();
    for (int i = 0; i < length; ++i) {
        // Unsigned, so that a byte such as 0xE9 is written as two digits; as a negative char it
        // would be widened and overflow the four-character form.
        const unsigned char c = static_cast<unsigned char>(text->GetAt(i));
        if (c < 0x20 || c > 0x7E || c == '\\') {
            char escaped[8];
            snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned>(c));
            line.Append(escaped);
        } else {
            line.AppendChar(static_cast<char>(c));
        }
    }
}

// Looks for an exact match in the table and falls back to hexadecimal, so the unlisted service
// 1027 is written as 0x00000403.
void MGAppendServiceName(CStringBuffer<char>& line, MGServiceID serviceId)
{
    struct Name {
        MGServiceID m_ID;
        const char* m_Name;
    };
    static const Name kNames[] = {{0, "Authentication"},   {1, "Security"},      {515, "Loopback"},
                                  {1026, "Wireless Email"}, {1544, "FileSync"},   {1801, "Profile"},
                                  {1802, "Log"},            {1803, "Timezone"},   {1804, "Language"},
                                  {1818, "DeviceData"},     {5141, "OnDeviceSetup"},
                                  {6165, "OnDeviceSetup-Restricted"},             {0xFFFF, "none"}};
    for (const Name& name : kNames) {
        if (name.m_ID == serviceId) {
            line.Append(name.m_Name);
            return;
        }
    }
    AppendHex(line, serviceId);
}

// Appends to whatever the line already holds. A message without a header gives only the text and
// the colon, and a null text counts as empty.
void MGDumpMessage(CStringBuffer<char>& line, const char* text, const CMessage& msg)
{
    const CMessageHeader* h = msg.GetHeader();
    line.Append(text != nullptr ? text : "");
    line.Append(":");
    if (h == nullptr)
        return;
    // System messages take a shorter form: the service is named only along with a GID, and the
    // stream flags, security sequence, cargo, reason, compression and encryption are left out.
    const bool system = h->m_Type == CMessageHeader::MSGTYPE_SYSTEM;
    const CMGString<char>* gid = h->GetGID();
    if (system) {
        line.Append("System Message:");
        if (gid != nullptr) {
            line.Append("Service[");
            MGAppendServiceName(line, h->m_ServiceID);
            line.Append("] GlobalSession[");
            MGAppendEscaped(line, gid);
            line.Append("]");
        }
    } else {
        MGAppendServiceName(line, h->m_ServiceID);
        if (gid != nullptr) {
            line.Append(" GlobalSession[");
            MGAppendEscaped(line, gid);
            line.Append("]");
        }
    }
    const bool hasSession = h->m_SessionID != CMGSession::UNSPECIFIED_SESSIONID;
    if (hasSession) {
        line.Append(" Session[");
        AppendHex(line, h->m_SessionID);
        line.Append("]");
    }
    // -1 marks a message without a sequence number; 0 is a real one and is written.
    if (h->m_Sequence != -1) {
        line.Append(" Sequence[");
        AppendHex(line, static_cast<uint32_t>(h->m_Sequence));
        line.Append("]");
    }
    // The flags are written only when there is a global session or session they can refer to. The
    // raw value comes first, then the names that apply, so a bit that has no name here, or whose
    // owner is absent, still shows in the number.
    if (gid != nullptr || hasSession) {
        const uint32_t flags = h->m_SequenceFlags;
        line.Append(" Sequence Flags[");
        AppendHex(line, flags);
        line.Append("=");
        if (flags == 0) {
            line.Append("NONE ");
        } else {
            if (gid != nullptr && (flags & CMessageHeader::BEGIN_GLOBALSESSION))
                line.Append("BEGIN_GLOBALSESSION ");
            if (gid != nullptr && (flags & CMessageHeader::END_GLOBALSESSION))
                line.Append("END_GLOBALSESSION ");
            if (hasSession && (flags & CMessageHeader::BEGIN_SESSION))
                line.Append("BEGIN_SESSION ");
            if (hasSession && (flags & CMessageHeader::END_SESSION))
                line.Append("END_SESSION ");
            if (!system) {
                if (flags & CMessageHeader::BEGIN_STREAM)
                    line.Append("BEGIN_STREAM ");
                if (flags & CMessageHeader::END_STREAM)
                    line.Append("END_STREAM ");
                if (flags & CMessageHeader::BEGIN_SUBSEQ)
                    line.Append("BEGIN_SUBSEQ ");
                if (flags & CMessageHeader::END_SUBSEQ)
                    line.Append("END_SUBSEQ ");
            }
        }
        line.Append("]");
    }
    if (!system) {
        line.Append(" Security Sequence[");
        AppendHex(line, static_cast<uint32_t>(h->m_SecuritySequence));
        line.Append("] Cargo Size[");
        AppendHex(line, h->m_CargoSize);
        line.Append("]");
        // The current size appears only when it differs from the full cargo size, and the offset
        // only when it is not 0, so a message carried whole shows just one size.
        if (h->m_CurrentCargoSize != h->m_CargoSize) {
            line.Append(" Current Cargo Size[");
            AppendHex(line, h->m_CurrentCargoSize);
            line.Append("]");
        }
        if (h->m_CargoOffset != 0) {
            line.Append(" Cargo Offset[");
            AppendHex(line, h->m_CargoOffset);
            line.Append("]");
        }
        line.Append(" Reason[");
        const char* reason = ReasonName(h->m_Reason);
        if (reason != nullptr)
            line.Append(reason);
        else
            AppendDecimal(line, h->m_Reason);
        line.Append("]");
        // A compression or encryption of 1 is left out; other values, 0 included, are written as
        // numbers.
        if (h->m_Compression != 1) {
            line.Append(" Compression[");
            AppendDecimal(line, h->m_Compression);
            line.Append("]");
        }
        if (h->m_Encryption != 1) {
            line.Append(" Encryption[");
            AppendDecimal(line, h->m_Encryption);
            line.Append("]");
        }
    }
    if (h->m_SendCount != 0) {
        line.Append(" Send#[");
        AppendDecimal(line, h->m_SendCount);
        line.Append("]");
    }
    if (h->m_ServerStatus != 0) {
        line.Append(" Server Status[");
        AppendDecimal(line, h->m_ServerStatus);
        line.Append("]");
    }
    if (h->GetServerStatusString() != nullptr) {
        line.Append(" Server Status String[");
        MGAppendEscaped(line, h->GetServerStatusString());
        line.Append("]");
    }
    // Each status starts a new line after the message, so a dump with two statuses takes three
    // lines.
    for (uint32_t i = 0; i < h->m_Statuses.GetCount(); ++i) {
        CMessageStatus* status = nullptr;
        // An entry that cannot be read is skipped and the remaining ones are still written.
        if (h->m_Statuses.GetAt(i, status) != 0 || status == nullptr)
            continue;
        line.Append("\n Status[");
        // The check keeps the table index between 0 and 11: type 9 reads entry 8, "STREAMACK,".
        // Types outside the range are written in hexadecimal with the same comma.
        if (status->m_Type >= 1 && status->m_Type <= 12) {
            line.Append(kStatusNames[status->m_Type - 1]);
        } else {
            AppendHex(line, static_cast<uint32_t>(status->m_Type));
            line.Append(",");
        }
        MGAppendServiceName(line, status->m_ServiceID);
        if (status->GetGID() != nullptr) {
            line.Append(" GlobalSession[");
            MGAppendEscaped(line, status->GetGID());
            line.Append("]");
        }
        if (status->m_SessionID != CMGSession::UNSPECIFIED_SESSIONID) {
            line.Append(" Session[");
            AppendHex(line, status->m_SessionID);
            line.Append("]");
        }
        if (status->m_Sequence != -1) {
            line.Append(" Sequence[");
            AppendHex(line, static_cast<uint32_t>(status->m_Sequence));
            line.Append("]");
        }
        line.Append("]");
    }
}
