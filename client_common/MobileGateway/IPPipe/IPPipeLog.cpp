/*
 * Writes byte values into log lines, as shortened hexadecimal or as escaped text.
 */
#include "IPPipeLog.h"

void AppendHexPrefix(CStringBuffer<char>* log, const CByteArray* value, long limit)
{
    if (log == nullptr || value == nullptr)
        return;
    long length = value->GetLength();
    log->AppendHexBytes(value->GetData(), length > limit ? limit : length);
    if (length > limit)
        log->Append("...");
}

void AppendPrintable(CStringBuffer<char>* log, const CByteArray* value)
{
    if (log == nullptr || value == nullptr)
        return;
    const unsigned char* bytes = value->GetData();
    long length = value->GetLength();
    for (long i = 0; i < length; ++i) {
        unsigned char c = bytes[i];
        // The backslash is escaped too, so an escape cannot be confused with the value's own text:
        // a line feed gives \x0A, a backslash \x5C.
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            log->AppendChar(static_cast<char>(c));
        } else {
            log->Append("\\x");
            log->AppendHexBytes(&c, 1);
        }
    }
}
