#include "IniParser.h"

#include "ReplacementFile.h"

#include <glib.h>

#include <ctype.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

// Lines are read in pieces of at most kLineSize - 1 characters.
const int kLineSize = static_cast<int>(kIniMaxLineCharacters) + 1;
const size_t kMaxTextLength = 127;
const int kHighestType = 8;

enum LineKind { kBlankLine, kCommentLine, kHeaderLine, kKeyLine };

struct IniLine {
    LineKind kind = kBlankLine;
    // A later piece of a line longer than one piece: it has the kind of the
    // line it continues, and neither key nor header of its own.
    bool continuation = false;
    // The first piece of a line that goes on in further pieces.
    bool cut = false;
    bool hasEquals = false;  // kKeyLine: the piece holds the key's '='
    std::string header;      // kHeaderLine: from the first non-blank character on
    std::string key;         // kKeyLine
    std::string value;       // kKeyLine
};

bool IsBlank(char c)
{
    return isspace(static_cast<unsigned char>(c)) != 0;
}

void TrimTrailingBlanks(std::string& text)
{
    while (!text.empty() && IsBlank(text.back()))
        text.pop_back();
}

// Byte for byte, a NUL being a byte like any other.
bool EqualsIgnoringCase(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (tolower(static_cast<unsigned char>(a[i])) != tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

// Classifies one line whose line end is already removed. A NUL byte is an
// ordinary byte of the line.
IniLine ParseLine(const std::string& text)
{
    IniLine line;
    size_t start = 0;
    while (start < text.size() && IsBlank(text[start]))
        ++start;
    if (start == text.size())
        return line;
    char first = text[start];
    if (first == '#' || first == '%' || first == ';') {
        line.kind = kCommentLine;
    } else if (first == '[') {
        line.kind = kHeaderLine;
        line.header = text.substr(start);
    } else {
        line.kind = kKeyLine;
        size_t equals = text.find('=', start);
        line.hasEquals = equals != std::string::npos;
        line.key = text.substr(start, line.hasEquals ? equals - start : std::string::npos);
        TrimTrailingBlanks(line.key);
        if (line.hasEquals) {
            size_t value = equals + 1;
            while (value < text.size() && (IsBlank(text[value]) || text[value] == '='))
                ++value;
            line.value = text.substr(value);
            // A ';' starts a trailing comment unless it sits inside a quoted value.
            size_t semicolon = line.value.rfind(';');
            if (semicolon != std::string::npos && line.value.find('"', semicolon) == std::string::npos)
                line.value.erase(semicolon);
            TrimTrailingBlanks(line.value);
        }
    }
    return line;
}

// Walks the lines of a file and keeps track of the current section. Memory
// stays bounded whatever the file holds: a line is read in pieces, and the
// pieces after the first keep the kind of their line, so that the rest of a
// long comment or value never reads as a line of its own. A line of blanks
// only is no kind yet: the first piece with something else decides it.
class IniScanner {
public:
    IniScanner(FILE* file, const std::string& targetHeader)
        : m_file(file), m_target(targetHeader), m_inTarget(EqualsIgnoringCase("[]", targetHeader))
    {
    }

    // Reads the next piece, also a last one without line end; false at the
    // end of the file or after a read error.
    bool Next()
    {
        bool continues = m_midLine;
        if (!ReadPiece())
            return false;
        if (continues && m_kind != kBlankLine) {
            m_line = IniLine();
            m_line.kind = m_kind;
            m_line.continuation = true;
            return true;
        }
        std::string text(m_raw, m_length);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        m_line = ParseLine(text);
        m_line.cut = m_midLine;
        m_kind = m_line.kind;
        // A header cut short is longer than any header asked for.
        if (m_line.kind == kHeaderLine)
            m_inTarget = !m_line.cut && EqualsIgnoringCase(m_line.header, m_target);
        return true;
    }

    bool ReadFailed() const { return ferror(m_file) != 0; }
    const IniLine& Line() const { return m_line; }
    // The piece as read, with its line end when it had one.
    const char* Raw() const { return m_raw; }
    size_t RawLength() const { return m_length; }
    // Whether the current section (after the piece last read) is the target.
    bool InTarget() const { return m_inTarget; }
    // A key line of the target section whose whole key is the given one.
    bool IsTargetKey(const char* key) const
    {
        return m_inTarget && m_line.kind == kKeyLine && !m_line.continuation &&
               (m_line.hasEquals || !m_line.cut) && EqualsIgnoringCase(m_line.key, key);
    }

private:
    // Up to kLineSize - 1 bytes through the next line end. A full piece
    // followed by nothing but its line end takes the line end too, so that
    // only lines with more to come go on in another piece.
    bool ReadPiece()
    {
        m_length = 0;
        int c = EOF;
        while (m_length < static_cast<size_t>(kLineSize - 1) && (c = getc(m_file)) != EOF) {
            m_raw[m_length++] = static_cast<char>(c);
            if (c == '\n')
                break;
        }
        if (m_length == 0)
            return false;
        m_midLine = false;
        if (m_raw[m_length - 1] != '\n' && c != EOF) {
            int next = getc(m_file);
            if (next == '\n')
                m_raw[m_length++] = '\n';
            else if (next != EOF)
                m_midLine = ungetc(next, m_file) != EOF;
        }
        return true;
    }

    FILE* m_file;
    std::string m_target;
    bool m_inTarget;
    // Room for a full piece and the line end that may follow it.
    char m_raw[kLineSize + 1];
    size_t m_length = 0;
    bool m_midLine = false;
    LineKind m_kind = kBlankLine;
    IniLine m_line;
};

FILE* OpenForReading(const char* path)
{
    FILE* file = fopen(path, "r");
    if (file == nullptr)
        g_message("IniParser: Can't open %s", path);
    return file;
}

std::string TargetHeader(const char* section)
{
    return std::string("[") + section + "]";
}

int32_t ReadInteger(const char* text)
{
    long value = strtol(text, nullptr, 10);
    if (value > INT32_MAX)
        return INT32_MAX;
    if (value < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(value);
}

// The result buffer of a request carries no alignment promise: numbers are
// copied into it byte by byte.
template <typename T>
void StoreAt(void* result, size_t index, T value)
{
    memcpy(static_cast<char*>(result) + index * sizeof value, &value, sizeof value);
}

void StoreText(char* result, const std::string& value)
{
    const char* text = value.c_str();
    size_t length = value.size();
    if (length > 0 && text[0] == '"') {
        // Drop the quotes; a lone '"' leaves nothing.
        ++text;
        length = length >= 2 ? length - 2 : 0;
    }
    if (length > kMaxTextLength)
        length = kMaxTextLength;
    memcpy(result, text, length);
    result[length] = '\0';
}

void StoreIntegerList(const IniRequest& request, const std::string& value)
{
    static const char kSeparators[] = " ,\t";
    const char* cursor = value.c_str();
    int stored = 0;
    while (stored < request.maxCount) {
        cursor += strspn(cursor, kSeparators);
        if (*cursor == '\0')
            break;
        size_t tokenLength = strcspn(cursor, kSeparators);
        StoreAt(request.result, stored++, ReadInteger(std::string(cursor, tokenLength).c_str()));
        cursor += tokenLength;
    }
}

// Converts a value as the request's type asks; false for an unknown type.
bool StoreValue(const IniRequest& request, const std::string& value)
{
    switch (request.type) {
    case 0:
        StoreText(static_cast<char*>(request.result), value);
        return true;
    case 1:
        StoreAt(request.result, 0, static_cast<int8_t>(ReadInteger(value.c_str())));
        return true;
    case 2:
    case 3:
    case 4:
    case 5:
        StoreAt(request.result, 0, ReadInteger(value.c_str()));
        return true;
    case 6:
        StoreAt(request.result, 0, strtod(value.c_str(), nullptr));
        return true;
    case 7: {
        int first = tolower(static_cast<unsigned char>(value.c_str()[0]));
        StoreAt(request.result, 0, static_cast<int32_t>(first == 't' || first == 'y'));
        return true;
    }
    case kHighestType:
        StoreIntegerList(request, value);
        return true;
    default:
        return false;
    }
}

// A line the writer adds must read back whole as what was meant; anything
// else (line breaks, a ';' that would cut the value, blanks that would be
// trimmed, a line longer than one read) is refused.
bool ReadsBackAsKeyLine(const std::string& line, const char* key, const char* value)
{
    if (line.size() >= static_cast<size_t>(kLineSize) || line.find_first_of("\r\n") != std::string::npos)
        return false;
    IniLine parsed = ParseLine(line);
    return parsed.kind == kKeyLine && parsed.key == key && parsed.value == value;
}

bool ReadsBackAsHeader(const std::string& header)
{
    return header.size() < static_cast<size_t>(kLineSize) && header.find_first_of("\r\n") == std::string::npos;
}

// Copies the file into out with the key set; false after a read error.
bool WriteWithValue(FILE* in, FILE* out, const std::string& header, const char* key, const char* value)
{
    bool atLineStart = true;
    // Bytes as read, NUL bytes included.
    auto put = [&](const char* text, size_t length) {
        if (length == 0)
            return;
        fwrite(text, 1, length, out);
        atLineStart = text[length - 1] == '\n';
    };
    auto putLine = [&](const std::string& line) {
        if (!atLineStart)
            put("\n", 1);
        put(line.data(), line.size());
        put("\n", 1);
    };
    const std::string newLine = std::string(key) + " = " + value;

    IniScanner scanner(in, header);
    bool written = false;
    bool replacing = false;
    for (;;) {
        bool wasInTarget = scanner.InTarget();
        if (!scanner.Next())
            break;
        const IniLine& line = scanner.Line();
        if (line.continuation) {
            // The rest of a line written anew goes with the old line.
            if (!replacing)
                put(scanner.Raw(), scanner.RawLength());
            continue;
        }
        replacing = false;
        if (!written && line.kind == kHeaderLine && wasInTarget && !scanner.InTarget()) {
            putLine(newLine);
            written = true;
        }
        // Every line that carries the key takes the value: the reader returns
        // the last of them.
        if (scanner.IsTargetKey(key)) {
            putLine(line.key + " = " + value);
            written = true;
            replacing = true;
        } else {
            put(scanner.Raw(), scanner.RawLength());
        }
    }
    if (scanner.ReadFailed())
        return false;
    if (!written) {
        if (!scanner.InTarget())
            putLine(header);
        putLine(newLine);
    }
    return true;
}

}  // namespace

int IniParser_GetValue(const char* path, const char* section, const IniRequest* request)
{
    if (path == nullptr || section == nullptr || request == nullptr || request->key == nullptr ||
        request->result == nullptr)
        return -1;
    FILE* file = OpenForReading(path);
    if (file == nullptr)
        return -1;

    IniScanner scanner(file, TargetHeader(section));
    int matches = 0;
    while (scanner.Next()) {
        if (!scanner.IsTargetKey(request->key))
            continue;
        if (!StoreValue(*request, scanner.Line().value)) {
            fclose(file);
            return -1;
        }
        ++matches;
    }
    int result = scanner.ReadFailed() ? -2 : matches;
    fclose(file);
    return result;
}

int IniParser_GetValue(const char* path, const char* section, const char* key, void* result, int type,
                       int maxCount)
{
    IniRequest request = {key, result, type, maxCount};
    return IniParser_GetValue(path, section, &request);
}

void IniParser_Lines(const std::string& text, const char* section,
                     const std::function<void(const IniLineInfo&)>& visit)
{
    if (text.empty() || section == nullptr)
        return;
    FILE* file = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
    if (file == nullptr)
        return;
    IniScanner scanner(file, TargetHeader(section));
    IniLineInfo info;
    bool decided = false;
    auto finish = [&]() {
        while (!info.text.empty() && (info.text.back() == '\n' || info.text.back() == '\r'))
            info.text.pop_back();
        visit(info);
    };
    while (scanner.Next()) {
        const IniLine& line = scanner.Line();
        if (info.number == 0 || (!info.text.empty() && info.text.back() == '\n')) {
            if (info.number != 0)
                finish();
            const int number = info.number + 1;
            info = IniLineInfo();
            info.number = number;
            decided = false;
        }
        info.text.append(scanner.Raw(), scanner.RawLength());
        // The first piece with more than blanks decides what the line is;
        // blanks before it are skipped by the reader too.
        if (!decided && line.kind != kBlankLine && !line.continuation) {
            decided = true;
            info.cut = line.cut;
            info.kind = line.kind == kCommentLine  ? IniLineInfo::kComment
                        : line.kind == kHeaderLine ? IniLineInfo::kHeader
                                                   : IniLineInfo::kKey;
            info.hasEquals = line.hasEquals;
            info.header = line.header;
            info.key = line.key;
        }
        info.inSection = scanner.InTarget();
    }
    if (info.number != 0)
        finish();
    fclose(file);
}

int IniParser_SetValue(const char* path, const char* section, const char* key, const char* value)
{
    if (path == nullptr || section == nullptr || key == nullptr || value == nullptr)
        return -1;
    const std::string header = TargetHeader(section);
    if (!ReadsBackAsHeader(header) || !ReadsBackAsKeyLine(std::string(key) + " = " + value, key, value))
        return -1;

    FILE* in = OpenForReading(path);
    if (in == nullptr)
        return -1;
    struct stat status;
    if (fstat(fileno(in), &status) != 0 || !S_ISREG(status.st_mode)) {
        fclose(in);
        return -1;
    }

    // The new text is built beside the file and renamed over it only when it
    // is completely on disk, so a failure at any point leaves the file whole.
    CReplacementFile replacement;
    FILE* out = replacement.Begin(path, status.st_mode & 07777) ? replacement.Stream() : nullptr;
    bool ok = out != nullptr && WriteWithValue(in, out, header, key, value);
    fclose(in);
    if (!ok || !replacement.Commit())
        return -1;
    return 0;
}
