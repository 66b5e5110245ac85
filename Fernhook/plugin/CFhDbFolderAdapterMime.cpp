// A stored mail item written out as one MIME message: header lines from its
// fields, a mixed multipart holding an alternative multipart (plain text,
// optional HTML) and one part per attachment. Bodies and attachments are
// streamed from their files, never held whole.
#include "CFhDbFolderAdapter.h"

#include <sys/stat.h>

#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <vector>

#include "ByteArrayVariant.h"
#include "CFhException.h"
#include "CFhLogger.h"
#include "DaemonHome.h"
#include "FhMailStore.h"
#include "StoreText.h"
#include "StreamUtils.h"
#include "StringUtils.h"

namespace {

// The mail application and the gateway look for these exact texts, so they
// stay fixed rather than being made unique per message. Every part but an
// embedded message goes out in Base64, which has no "-"; an embedded message
// that holds the outer delimiter gets a message of its own boundary.
const char kOuterBoundary[] = "gc0p4Jq0M2Yt08jU534c0p";
const char kInnerBoundary[] = "ap0p4Jq0M2Yt08jU534c0p";
const char kInnerDelimiter[] = "--ap0p4Jq0M2Yt08jU534c0p";
const char kPlaceholderType[] = "text/ktrdirective";
const char kPlaceholderMarker[] = "FH:DWNA:";

constexpr int kHtmlBody = 170;
constexpr int kHtmlBodyInfo = 176;
constexpr std::streamsize kEmbeddedMessageLimit = 10000000;
constexpr std::streamsize kEmbeddedMessageBlock = 1024;

struct HeaderField {
    short field;
    const char* name;
};

// In ascending field number: the order the lines are written in.
const HeaderField kHeaderFields[] = {
    {152, "Date"},     {153, "To"},          {154, "From"},       {155, "Subject"},
    {156, "Cc"},       {157, "Bcc"},         {159, "Reply-To"},   {160, "In-Reply-To"},
    {161, "Received"}, {162, "Message-ID"},  {163, "Return-Path"}, {166, "MIME-Version"},
};

// A line break in a stored value would start a header line of its own.
std::string HeaderValue(std::string text)
{
    for (char& c : text) {
        if (c == '\r' || c == '\n')
            c = ' ';
    }
    return text;
}

// The text as the inside of a quoted parameter: a quote or backslash of a
// file name must not end the parameter early, nor a line break the header.
std::string QuotedText(const std::string& text)
{
    std::string quoted;
    quoted.reserve(text.size());
    for (char c : text) {
        if (c == '\r' || c == '\n')
            continue;
        if (c == '"' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return quoted;
}

// A directory, device or link in the file's place counts as missing.
bool OpenRegularFile(const std::string& path, std::ifstream& file)
{
    return DaemonHome::OpenStream(path, O_RDONLY, file, std::ios::in | std::ios::binary);
}

// The charset the HTML body's description names, lines "key=value" where
// a later key replaces an earlier one.
std::string HtmlCharset(const CVariant* description)
{
    std::string charset;
    if (description) {
        std::vector<std::string> lines;
        SplitString(VariantToStoreText(*description), lines, '\n', 0);
        for (const std::string& line : lines) {
            const size_t equals = line.find('=');
            if (equals != std::string::npos && line.compare(0, equals, "Charset") == 0)
                charset = line.substr(equals + 1);
        }
    }
    charset = QuotedText(charset);
    return charset.empty() ? "UTF-8" : charset;
}

bool IsEmlName(const std::string& name)
{
    return name.size() > 4 && name.compare(name.size() - 4, 4, ".eml") == 0;
}

bool IsEmbeddedMessage(const CAttachmentInfo& info)
{
    return info.contentType == "message/rfc822" || IsEmlName(info.fileName);
}

// Whether the first bytes of the file, as far as an embedded message is
// written out, hold the text; read in blocks, never whole.
bool FileHolds(const std::string& path, const std::string& text)
{
    std::ifstream file;
    if (!OpenRegularFile(path, file))
        return false;
    std::string window;
    std::vector<char> block(64 * 1024);
    std::streamsize left = kEmbeddedMessageLimit;
    while (left > 0 && file) {
        file.read(block.data(), std::min<std::streamsize>(left, static_cast<std::streamsize>(block.size())));
        const std::streamsize got = file.gcount();
        if (got <= 0)
            break;
        left -= got;
        // The tail of the last block stays, so a text across two blocks is seen.
        window.append(block.data(), static_cast<size_t>(got));
        if (window.find(text) != std::string::npos)
            return true;
        if (window.size() >= text.size())
            window.erase(0, window.size() - (text.size() - 1));
    }
    return false;
}

// The fixed outer boundary unless an embedded message holds its delimiter;
// then the first of a few unpredictable ones that none holds.
std::string OuterBoundary(int itemId, const std::vector<std::string>& embeddedMessages)
{
    std::random_device random;
    std::string boundary = kOuterBoundary;
    for (int attempt = 0; attempt < 8; ++attempt) {
        bool held = false;
        for (const std::string& path : embeddedMessages)
            held = held || FileHolds(path, "--" + boundary);
        if (!held)
            return boundary;
        char suffix[24];
        snprintf(suffix, sizeof suffix, "=_%08x%08x", random(), random());
        boundary = std::string(kOuterBoundary) + suffix;
    }
    throw CFhException(itemId, 4, "WriteMessage: no boundary is free of the embedded messages");
}

// A standard stream over the message stream for one stretch of output.
class MimeOutput {
public:
    explicit MimeOutput(CMGOutputStream& out) : m_Buffer(out), m_Stream(&m_Buffer) {}

    std::ostream& Stream() { return m_Stream; }

    // A message cut short by a refused write must not pass for a whole one:
    // whoever writes it into a file has to drop the file.
    void Finish(int itemId, const char* operation)
    {
        m_Stream.flush();
        if (!m_Stream.good() || m_Buffer.Failed())
            throw CFhException(itemId, 4, std::string(operation) + ": the output refused the message");
    }

private:
    CMGOutputStreamBuf m_Buffer;
    std::ostream m_Stream;
};

// An attachment whose local copy failed a read or gave other than its
// recorded length: the message fails rather than carrying it cut, or
// carrying bytes that are not the attachment's.
CUnreadableFile UnreadableAttachment(const CAttachmentInfo& info, int number, std::streamsize read)
{
    return CUnreadableFile("Attachment " + std::to_string(info.attachmentId) + ", " + std::to_string(number) +
                           ": " + std::to_string(read) + " of " + std::to_string(info.length) +
                           " bytes read from " + fhms_attachment_path(info.attachmentId));
}

void WritePlaceholderPart(std::ostream& os, const std::string& delimiter, int itemId, int number,
                          const std::string& fileName, int size)
{
    const std::string name = QuotedText(fileName);
    os << "\r\n" << delimiter << "\r\n"
       << "Content-Type: " << kPlaceholderType << "; name=\"" << name << "\"\r\n"
       << "Content-Disposition: attachment; filename=\"" << name << "\"; size=" << size << "\r\n\r\n"
       << kPlaceholderMarker << itemId << "," << number << "\r\n";
}

}  // namespace

void CFhDbFolderAdapter::WriteMessage(CMGOutputStream& out, const Record& record)
{
    int itemId = 0;
    if (!ParseWholeDecimal(record.getKey(), itemId) || itemId < 1)
        throw CFhException(m_FolderId, 3, "WriteMessage: no item key: " + record.getKey());
    std::vector<std::string> embeddedMessages;
    {
        AttachmentMap attachments;
        LoadAttachmentInfo(itemId, attachments);
        for (const auto& entry : attachments) {
            if (entry.second.length != 0 && IsEmbeddedMessage(entry.second))
                embeddedMessages.push_back(fhms_attachment_path(entry.second.attachmentId));
        }
    }
    const std::string outerBoundary = OuterBoundary(itemId, embeddedMessages);
    const std::string outerDelimiter = "--" + outerBoundary;
    {
        MimeOutput mime(out);
        std::ostream& os = mime.Stream();
        for (const HeaderField& header : kHeaderFields) {
            if (const CVariant* value = record.getField(header.field))
                os << header.name << ": " << HeaderValue(VariantToStoreText(*value)) << "\r\n";
        }
        os << "Content-Type: multipart/mixed;\r\n       boundary=\"" << outerBoundary << "\"\r\n\r\n"
           << outerDelimiter << "\r\n"
           << "Content-Type: multipart/alternative;\r\n       boundary=\"" << kInnerBoundary << "\"\r\n\r\n";

        std::ifstream body;
        if (!OpenRegularFile(fhms_body_path(itemId), body)) {
            CFhLogger::Print(1, "Record: no body");
        } else {
            os << kInnerDelimiter << "\r\n"
               << "Content-Type: text/plain; charset=\"UTF-8\"\r\n"
                  "Content-Transfer-Encoding: base64\r\nContent-Disposition: inline\r\n\r\n";
            if (!Base64EncodeStream(body, os) && body.bad())
                throw CUnreadableFile("WriteMessage: the body of " + std::to_string(itemId) +
                                      " cannot be read whole");
        }

        const CByteArrayVariant* html = dynamic_cast<const CByteArrayVariant*>(record.getField(kHtmlBody));
        if (html && html->getCount() > 0) {
            os << "\r\n" << kInnerDelimiter << "\r\n"
               << "Content-Type: text/html; charset=\"" << HtmlCharset(record.getField(kHtmlBodyInfo))
               << "\"\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: inline\r\n\r\n";
            WriteHtmlBody(itemId, *html, os);
        }
        os << "\r\n" << kInnerDelimiter << "--\r\n";
        mime.Finish(itemId, "WriteMessage");
    }
    WriteAttachmentParts(itemId, out, outerDelimiter);
    MimeOutput mime(out);
    mime.Stream() << "\r\n" << outerDelimiter << "--\r\n";
    mime.Finish(itemId, "WriteMessage");
}

void CFhDbFolderAdapter::WriteHtmlBody(int itemId, const CByteArrayVariant& html, std::ostream& os)
{
    // The mail application shows the HTML body from its own file beside the
    // plain one; the part is read back from there.
    const std::string path = fhms_body_path_r(itemId);
    std::string failure;
    try {
        if (html.writeToFile(path, 0, html.getCount()) != 0)
            failure = "its bytes gave out";
    } catch (const std::exception& e) {
        failure = e.what();
    }
    std::ifstream file;
    if (failure.empty() && !OpenRegularFile(path, file))
        failure = "not readable";
    if (failure.empty()) {
        if (!Base64EncodeStream(file, os) && file.bad())
            throw CUnreadableFile("WriteMessage: the HTML body of " + std::to_string(itemId) +
                                  " cannot be read back whole");
        return;
    }
    // Rather the HTML from the record than a message without it.
    g_warning("WriteMessage: HTML body of %d not written to its file: %s", itemId, failure.c_str());
    int32_t length = 0;
    std::unique_ptr<unsigned char[]> bytes = html.allocBuf(length);
    std::istringstream memory(bytes ? std::string(reinterpret_cast<const char*>(bytes.get()), length)
                                    : std::string());
    Base64EncodeStream(memory, os);
}

void CFhDbFolderAdapter::WriteAttachmentParts(int itemId, CMGOutputStream& out, const std::string& delimiter)
{
    AttachmentMap attachments;
    LoadAttachmentInfo(itemId, attachments);
    MimeOutput mime(out);
    std::ostream& os = mime.Stream();
    for (const auto& entry : attachments) {
        const int number = entry.first;
        const CAttachmentInfo& info = entry.second;
        int size = info.serverLength;
        if (info.length != 0) {
            std::ifstream file;
            if (!OpenRegularFile(fhms_attachment_path(info.attachmentId), file)) {
                g_warning("Attachment %d, %d: has size but !good", info.attachmentId, number);
                size = info.length;
            } else if (IsEmbeddedMessage(info)) {
                const std::string name = IsEmlName(info.fileName)
                                             ? info.fileName.substr(0, info.fileName.size() - 4)
                                             : info.fileName;
                os << "\r\n" << delimiter << "\r\n"
                   << "Content-Type: message/rfc822; name=\"" << QuotedText(name) << "\"\r\n"
                   << "Content-Transfer-Encoding: 7bit\r\n"
                   << "Content-Disposition: inline\r\n\r\n";
                const std::streamsize copied =
                    kEmbeddedMessageLimit - CopyStream(file, os, kEmbeddedMessageLimit, kEmbeddedMessageBlock);
                if (file.bad() || copied != std::min<std::streamsize>(info.length, kEmbeddedMessageLimit))
                    throw UnreadableAttachment(info, number, copied);
                if (file.peek() != std::ifstream::traits_type::eof()) {
                    g_warning("Attachment %d, %d: embedded message cut at %d bytes", info.attachmentId, number,
                              static_cast<int>(kEmbeddedMessageLimit));
                }
                continue;
            } else {
                // An empty type would leave a header readers take for broken.
                const std::string type = info.contentType.empty() ? "application/octet-stream"
                                                                  : HeaderValue(info.contentType);
                const std::string name = QuotedText(info.fileName);
                os << "\r\n" << delimiter << "\r\n"
                   << "Content-Type: " << type << "; name=\"" << name << "\"\r\n"
                   << "Content-Transfer-Encoding: base64\r\n"
                   << "Content-Disposition: attachment; filename=\"" << name << "\"\r\n\r\n";
                std::streamsize encoded = 0;
                if ((!Base64EncodeStream(file, os, &encoded) && file.bad()) || encoded != info.length)
                    throw UnreadableAttachment(info, number, encoded);
                os << "\r\n";
                continue;
            }
        }
        WritePlaceholderPart(os, delimiter, itemId, number, info.fileName, size);
    }
    mime.Finish(itemId, "WriteAttachmentParts");
}
