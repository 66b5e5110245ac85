#ifndef CORVANE_MGFRAMEWORK_MGFRAMEWORKLOG_H
#define CORVANE_MGFRAMEWORK_MGFRAMEWORKLOG_H

#include "Message.h"
#include "StringBuffer.h"

// Texts from the gateway (GIDs, server status strings) go into log lines
// with control bytes and bytes above 0x7E written as "\xNN", so that no
// peer can forge or break a line.
void MGAppendEscaped(CStringBuffer<char>& line, const CMGString<char>* text);

// The name of a service in log lines, or "0x" and eight hexadecimal digits.
void MGAppendServiceName(CStringBuffer<char>& line, MGServiceID serviceId);

// The framework logging level (the daemon's debug level) from which every
// message sent and received is dumped; below it no message is formatted.
const int32_t kMGMessageDumpLevel = 3;

// The one-line dump of a message: the text, ":", then its header fields and
// statuses.
void MGDumpMessage(CStringBuffer<char>& line, const char* text, const CMessage& msg);

#endif
