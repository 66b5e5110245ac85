#ifndef CORVANE_TRANSPORT_PIPESTREAMS_H
#define CORVANE_TRANSPORT_PIPESTREAMS_H

#include <stdint.h>

#include "InputStream.h"
#include "OutputStream.h"
#include "String.h"

// Writes to the pipe of a destination. Every write is one whole exchange on
// the pipe (begin, write, end), so a request body goes in one write whose
// length is the total length given here.
class CPipeOutputStream : public COutputStream {
public:
    CPipeOutputStream(const CMGString<char>& destination, uint32_t totalLength);

    DSRESULT Write(unsigned char byte) override;
    using COutputStream::Write;
    DSRESULT Write(const void* data, long length) override;

private:
    CMGString<char> m_Destination;
    uint32_t m_TotalLength;
};

// Reads one response from the pipe of a destination, bounded by the content
// length its connection announces. The read begins at the first read and
// ends when the stream goes.
class CPipeInputStream : public CInputStream {
public:
    explicit CPipeInputStream(const CMGString<char>& destination);
    ~CPipeInputStream() override;

    DSRESULT ReadByte(long* byte) override;
    using CInputStream::Read;
    DSRESULT Read(unsigned char* buffer, long n, long* got) override;
    // The content still to come; -1 while it is unknown.
    DSRESULT Available(long* count, long hint = 0) override;
    bool IsAtEnd() override { return m_ContentLen == 0; }

private:
    DSRESULT BeginRead();

    CMGString<char> m_Destination;
    bool m_ReadBegun;
    int32_t m_ContentLen;
};

#endif
