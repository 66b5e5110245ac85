#ifndef CORVANE_LOG_LOGTEXT_H
#define CORVANE_LOG_LOGTEXT_H

#include <stdarg.h>

#include "StringBuffer.h"

// Initial room of a log line; longer lines grow the buffer.
const int kLogLineCapacity = 255;

// Appends first, then, when second is not null, one blank and second and one
// blank and each text of further up to its terminating null.
void AppendJoined(CStringBuffer<char>& line, const char* first, const char* second, va_list further);

#endif
