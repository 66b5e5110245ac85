/*
 * Turns the text of a push into the command line of a sync, or refuses it. CPushTokenizer cuts the
 * text into tagged tokens; PreprocessPush checks the frame and version, ProcessTokens gathers the
 * rest into one Pass, and only then is the sequence number compared with the stored ones and
 * saved. With a new sequence number, "V1/VQ7/QEabc/E" gives the command line "Sabc/S".
 * ParseCoreCommandLine uses the same tokenizer to pick out the C values.
 */
#include "PushProcessor.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "FWLogger.h"
#include "PlatformClock.h"

namespace {

const char kRangeStart[] = "SYNCLOGC:)";
const char kRangeEnd[] = "(:CGOLCNYS";
// The length of either marker without its terminating null; PreprocessPush compares and skips this
// many characters, so it must change with them.
const size_t kRangeMarkerLength = 10;

// Content flags of a D token's value.
const uint32_t kContentH = 1;
const uint32_t kContentP = 2;
const uint32_t kContentF = 4;

void Reject(const char* reason)
{
    CFWLogger::Log(reason, 1);
}

// A whole unsigned decimal number that fits 32 bits.
bool ParseUnsigned(const std::string& text, uint32_t& value)
{
    // Ten digits reach at most 9999999999, which 64 bits hold, so the range test can wait until
    // after the loop.
    if (text.empty() || text.size() > 10)
        return false;
    uint64_t number = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        number = number * 10 + static_cast<uint64_t>(c - '0');
    }
    if (number > UINT32_MAX)
        return false;
    value = static_cast<uint32_t>(number);
    return true;
}

bool ParseSigned64(const std::string& text, int64_t& value)
{
    if (text.empty() || text.size() > 19)
        return false;
    size_t start = text[0] == '-' ? 1 : 0;
    if (start == text.size())
        return false;
    int64_t number = 0;
    for (size_t i = start; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        // Nineteen digits can exceed the type: such a number is refused.
        const int digit = text[i] - '0';
        // Tested before the multiplication, because signed overflow is undefined: number * 10 +
        // digit fits exactly when number is not above this quotient.
        if (number > (INT64_MAX - digit) / 10)
            return false;
        number = number * 10 + digit;
    }
    value = start ? -number : number;
    return true;
}

// Writes the form NextToken reads: tag S with value abc becomes "Sabc/S". Doubled slashes in a
// value read by NextToken are still there, so it splits the same way again.
void AppendToken(std::string& out, char tag, const std::string& value)
{
    out += tag;
    out += value;
    out += '/';
    out += tag;
}

}  // namespace

// A token is one tag character, its value, then a slash and the same tag. A doubled slash is
// skipped as a pair and stays in the value, so "Ca//Cb/C" is one token C with the value "a//Cb". A
// token without its end takes all remaining text, and the call still answers true.
bool CPushTokenizer::NextToken(char& tag, std::string& value)
{
    value.clear();
    if (m_Position >= m_Length)
        return false;
    tag = m_Text[m_Position++];
    size_t start = m_Position;
    size_t i = m_Position;
    while (i < m_Length) {
        if (m_Text[i] == '/' && i + 1 < m_Length) {
            if (m_Text[i + 1] == '/') {
                i += 2;
                continue;
            }
            if (m_Text[i + 1] == tag) {
                value.assign(m_Text + start, i - start);
                m_Position = i + 2;
                return true;
            }
        }
        ++i;
    }
    value.assign(m_Text + start, m_Length - start);
    m_Position = m_Length;
    return true;
}

// Reads "time,number" pairs parted by semicolons, but keeps each as (number, time):
// "1000,7;1005,8" becomes (7, 1000) and (8, 1005). A pair that does not parse is dropped and the
// rest still load.
void CPushSequenceList::Parse(const std::string& text)
{
    m_Entries.clear();
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(';', start);
        if (end == std::string::npos)
            end = text.size();
        std::string pair = text.substr(start, end - start);
        size_t comma = pair.find(',');
        int64_t seen = 0;
        uint32_t sequence = 0;
        if (comma != std::string::npos && ParseSigned64(pair.substr(0, comma), seen) &&
            ParseUnsigned(pair.substr(comma + 1), sequence))
            m_Entries.emplace_back(sequence, seen);
        start = end + 1;
    }
}

std::string CPushSequenceList::Format() const
{
    std::string text;
    for (const auto& entry : m_Entries) {
        if (!text.empty())
            text += ';';
        text += std::to_string(entry.second);
        text += ',';
        text += std::to_string(entry.first);
    }
    return text;
}

bool CPushSequenceList::Contains(uint32_t sequence) const
{
    for (const auto& entry : m_Entries)
        if (entry.first == sequence)
            return true;
    return false;
}

void CPushSequenceList::Add(uint32_t sequence, time_t now)
{
    m_Entries.emplace_back(sequence, static_cast<int64_t>(now));
}

void CPushSequenceList::RemoveExpired(time_t now)
{
    int64_t limit = static_cast<int64_t>(now) - kKeepSeconds;
    m_Entries.erase(std::remove_if(m_Entries.begin(), m_Entries.end(),
                                   [limit](const std::pair<uint32_t, int64_t>& entry) { return entry.second <= limit; }),
                    m_Entries.end());
}

// What one push's processing has gathered so far.
struct CPushProcessor::Pass {
    int m_Version = 0;
    bool m_SequenceCheck = true;
    bool m_HasSequence = false;
    uint32_t m_Sequence = 0;
    uint32_t m_ContentFlags = 0;
    bool m_HasMessageList = false;
    std::vector<std::string> m_JList;
    std::vector<std::string> m_DList;
    std::string m_Output;
};

DSRESULT CPushProcessor::PreprocessPush(uint32_t, const char* text, std::string& commandLine, bool& hasCommandLine)
{
    commandLine.clear();
    hasCommandLine = false;
    // A push without text is no failure: the answer is 0, with hasCommandLine false.
    if (!text || !*text)
        return 0;
    size_t length = strlen(text);
    if (length > kMaxCommandLine) {
        Reject("nopushsync_badformat");
        return kNoSync;
    }
    const char* begin = text;
    const char* end = text + length;
    if (strncmp(text, kRangeStart, kRangeMarkerLength) == 0) {
        begin = text + kRangeMarkerLength;
        const char* marker = strstr(begin, kRangeEnd);
        if (!marker) {
            Reject("nopushsync_badformat");
            return kNoSync;
        }
        end = marker;
    }
    if (begin == end) {
        Reject("nopushsync_badformat");
        return kNoSync;
    }

    CPushTokenizer tokens(begin, static_cast<size_t>(end - begin));
    char tag = 0;
    std::string value;
    if (!tokens.NextToken(tag, value))
        return kNoSync;
    Pass pass;
    // The version has to come first, because ProcessTokens needs it to decide whether D, M and Q
    // count.
    if (tag != 'V' || (value != "0" && value != "1")) {
        Reject("nopushsync_notvalidversion");
        return kNoSync;
    }
    pass.m_Version = value == "1" ? 1 : 0;
    if (!ProcessTokens(tokens, pass, 0))
        return kNoSync;

    // Done after all tokens, since a Q or Z may stand anywhere behind the version.
    if (pass.m_Version == 1 && pass.m_SequenceCheck) {
        if (!pass.m_HasSequence) {
            Reject("nopushsync_nosequence");
            return kNoSync;
        }
        if (!IsNewSequence(pass.m_Sequence)) {
            Reject("nopushsync_badsequence");
            return kNoSync;
        }
        // Saved before the content test below, so a push that brings no sync still uses up its
        // number.
        StoreSequence(pass.m_Sequence);
    }
    // Content flags and message lists go to platform hooks, which do
    // nothing here: such a push brings no sync.
    if (pass.m_ContentFlags != 0 || pass.m_HasMessageList)
        return kNoSync;
    commandLine = pass.m_Output;
    hasCommandLine = true;
    return 0;
}

// Adds the remaining tokens to the shared pass. Z recurses into its decoded text, so those tokens
// land in the output where Z stood. D, M and Q are not copied to the output, and version 0 ignores
// them. False refuses the whole push.
bool CPushProcessor::ProcessTokens(CPushTokenizer& tokens, Pass& pass, int depth)
{
    char tag = 0;
    std::string value;
    while (tokens.NextToken(tag, value)) {
        switch (tag) {
        case 'D':
            if (pass.m_Version == 1) {
                uint32_t flags = 0;
                for (char c : value)
                    flags |= c == 'H' ? kContentH : c == 'P' ? kContentP : c == 'F' ? kContentF : 0;
                // Assigned, not added: the last D token decides. "HP" gives 1 | 2 = 3.
                pass.m_ContentFlags = flags;
            }
            break;
        case 'M':
            if (pass.m_Version == 1 && !value.empty()) {
                pass.m_HasMessageList = true;
                CPushTokenizer inner(value);
                char innerTag = 0;
                std::string innerValue;
                while (inner.NextToken(innerTag, innerValue)) {
                    if (innerTag == 'J')
                        pass.m_JList.push_back(innerValue);
                    else if (innerTag == 'D')
                        pass.m_DList.push_back(innerValue);
                }
            }
            break;
        case 'Q':
            if (pass.m_Version == 1 && !value.empty()) {
                // A number that is not one leaves the push without sequence.
                uint32_t sequence = 0;
                pass.m_HasSequence = ParseUnsigned(value, sequence);
                pass.m_Sequence = sequence;
            }
            break;
        case 'Z': {
            pass.m_SequenceCheck = false;
            if (depth >= kMaxNesting) {
                Reject("nopushsync_badformat");
                return false;
            }
            std::string decoded;
            if (!m_Decoder || value.empty() || !m_Decoder->DecodePush(value.c_str(), decoded) || decoded.empty())
                return false;
            if (decoded.size() > kMaxCommandLine) {
                Reject("nopushsync_badformat");
                return false;
            }
            CPushTokenizer inner(decoded);
            char first = 0;
            std::string firstValue;
            // This check consumes the leading J, so ProcessTokens begins with the token after it
            // and that J is not copied to the output.
            if (!inner.NextToken(first, firstValue) || first != 'J' || firstValue.empty()) {
                Reject("nopushsync_badformat");
                return false;
            }
            if (!ProcessTokens(inner, pass, depth + 1))
                return false;
            break;
        }
        case 'E':
            AppendToken(pass.m_Output, 'S', value);
            break;
        default:
            AppendToken(pass.m_Output, tag, value);
            break;
        }
        // Tested after each token, because decoded Z text can make the output longer than the push
        // itself.
        if (pass.m_Output.size() > kMaxCommandLine) {
            Reject("nopushsync_badformat");
            return false;
        }
    }
    return true;
}

bool CPushProcessor::IsNewSequence(uint32_t sequence)
{
    std::string text;
    // Without a readable store nothing shows that the number is new, so it is refused; a store
    // that loads empty text accepts any number.
    if (!m_Sequences || !m_Sequences->Load(text))
        return false;
    if (text.empty())
        return true;
    CPushSequenceList list;
    list.Parse(text);
    return !list.Contains(sequence);
}

void CPushProcessor::StoreSequence(uint32_t sequence)
{
    std::string text;
    if (!m_Sequences || !m_Sequences->Load(text))
        return;
    CPushSequenceList list;
    list.Parse(text);
    time_t now = CPlatformClock::Time();
    list.Add(sequence, now);
    // Expired entries leave only here, when a number is stored; until then Contains still finds
    // them.
    list.RemoveExpired(now);
    m_Sequences->Save(list.Format());
}

// Joins the values of the C tokens in order, without a separator: "Ca/CSx/SCb/C" gives "ab". True
// means a C token was present, even with an empty value; null text gives false and an empty
// result.
bool CPushProcessor::ParseCoreCommandLine(const char* text, std::string& coreCommand)
{
    coreCommand.clear();
    if (!text)
        return false;
    bool found = false;
    CPushTokenizer tokens(text, strlen(text));
    char tag = 0;
    std::string value;
    while (tokens.NextToken(tag, value)) {
        if (tag == 'C') {
            found = true;
            coreCommand += value;
        }
    }
    return found;
}

// Answers 0 whatever the entry.
DSRESULT CPushProcessor::CanRunEntry(uint32_t, const char*)
{
    return 0;
}
