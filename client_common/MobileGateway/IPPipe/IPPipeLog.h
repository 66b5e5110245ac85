#ifndef CORVANE_IPPIPE_IPPIPELOG_H
#define CORVANE_IPPIPE_IPPIPELOG_H

#include "ByteArray.h"
#include "StringBuffer.h"

// Values in the pipe's log lines: the first `limit` bytes in upper-case
// hexadecimal, then "..." when the value is longer. Nothing for a null log.
void AppendHexPrefix(CStringBuffer<char>* log, const CByteArray* value, long limit);

// A value as text. Bytes from outside may hold anything, so every byte that
// is not printable ASCII, and the backslash, is written as \xHH: a log line
// stays one line and cannot be forged.
void AppendPrintable(CStringBuffer<char>* log, const CByteArray* value);

#endif
