#ifndef CORVANE_IPPIPE_IPPIPELOG_H
#define CORVANE_IPPIPE_IPPIPELOG_H

#include "ByteArray.h"
#include "StringBuffer.h"

// Values in the pipe's log lines: the first `limit` bytes in upper-case
// hexadecimal, then "..." when the value is longer. Nothing for a null log.
void AppendHexPrefix(CStringBuffer<char>* log, const CByteArray* value, long limit);

#endif
