#ifndef CORVANE_TESTS_IO_SOURCESTREAM_H
#define CORVANE_TESTS_IO_SOURCESTREAM_H

#include <string>
#include <vector>

#include "InputStream.h"

// A plain stream over a string with nothing but the base behaviour: no
// marks, no Peek, one byte at a time, as a socket or file stream may be.
// It can fail with a code once a number of bytes is delivered, and records
// the length of every block read asked of it.
class CSourceStream : public CInputStream {
public:
    explicit CSourceStream(const std::string& bytes, long failAt = -1, DSRESULT failure = 0)
        : m_Bytes(bytes), m_Position(0), m_FailAt(failAt), m_Failure(failure)
    {
    }
    DSRESULT ReadByte(long* byte) override
    {
        if (m_FailAt >= 0 && m_Position >= static_cast<size_t>(m_FailAt))
            return m_Failure;
        *byte = m_Position < m_Bytes.size() ? static_cast<unsigned char>(m_Bytes[m_Position++]) : -1;
        return 0;
    }
    using CInputStream::Read;
    DSRESULT Read(unsigned char* buffer, long len, long* got) override
    {
        m_Reads.push_back(len);
        return CInputStream::Read(buffer, len, got);
    }
    DSRESULT Available(long* count, long) override
    {
        *count = static_cast<long>(m_Bytes.size() - m_Position);
        return 0;
    }
    DSRESULT GetPosition(long* position) override
    {
        *position = static_cast<long>(m_Position);
        return 0;
    }

    std::string m_Bytes;
    size_t m_Position;
    long m_FailAt;
    DSRESULT m_Failure;
    std::vector<long> m_Reads;
};

#endif
