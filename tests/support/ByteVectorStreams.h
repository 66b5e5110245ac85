#ifndef CORVANE_TESTS_BYTEVECTORSTREAMS_H
#define CORVANE_TESTS_BYTEVECTORSTREAMS_H

// Gateway message streams over a byte vector, for the protocol tests: what a
// value writes is collected, and what a value reads comes from given bytes.
#include <stdint.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "MGStreams.h"

class CByteVectorOutputStream : public CMGOutputStream {
public:
    DSRESULT Write(unsigned char byte) override { return Write(&byte, 1); }
    DSRESULT Write(const void* data, long len) override
    {
        const unsigned char* bytes = static_cast<const unsigned char*>(data);
        m_Bytes.insert(m_Bytes.end(), bytes, bytes + len);
        return 0;
    }
    bool CanWriteMore() override { return true; }
    int32_t GetOwnerTag() const override { return 0; }

    const std::vector<unsigned char>& Bytes() const { return m_Bytes; }
    std::string Text() const { return std::string(m_Bytes.begin(), m_Bytes.end()); }
    size_t Size() const { return m_Bytes.size(); }

private:
    std::vector<unsigned char> m_Bytes;
};

// The bytes are held in a buffer of exactly their size, so a read past them
// is caught by the address sanitizer. Each read may deliver fewer bytes
// than asked (maxPiece), as a real stream may; the sizes asked are recorded.
class CByteVectorInputStream : public CMGInputStream {
public:
    explicit CByteVectorInputStream(const std::vector<unsigned char>& bytes, long maxPiece = 0)
        : m_Size(bytes.size()), m_Data(new unsigned char[bytes.size() ? bytes.size() : 1]),
          m_MaxPiece(maxPiece)
    {
        if (!bytes.empty())
            memcpy(m_Data, bytes.data(), bytes.size());
    }
    explicit CByteVectorInputStream(const std::string& bytes, long maxPiece = 0)
        : CByteVectorInputStream(std::vector<unsigned char>(bytes.begin(), bytes.end()), maxPiece)
    {
    }
    ~CByteVectorInputStream() override { delete[] m_Data; }
    CByteVectorInputStream(const CByteVectorInputStream&) = delete;
    CByteVectorInputStream& operator=(const CByteVectorInputStream&) = delete;

    bool HasEnded() override { return m_Pos == m_Size; }
    bool IsComplete() override { return m_Pos == m_Size; }
    bool AtEnd() override { return m_Pos == m_Size; }
    int32_t GetStartMode() override { return 0; }
    int PeekByte() override { return m_Pos < m_Size ? m_Data[m_Pos] : -1; }
    int ReadNextByte() override { return m_Pos < m_Size ? m_Data[m_Pos++] : -1; }
    DSRESULT Read(unsigned char* buffer, long len, long* got) override
    {
        m_ReadSizes.push_back(len);
        long n = Available() < len ? Available() : len;
        if (m_MaxPiece > 0 && n > m_MaxPiece)
            n = m_MaxPiece;
        if (n > 0)
            memcpy(buffer, m_Data + m_Pos, static_cast<size_t>(n));
        m_Pos += static_cast<size_t>(n);
        *got = n;
        return 0;
    }
    DSRESULT ReadPtr(const unsigned char** data, long len, long* got) override
    {
        long n = Available() < len ? Available() : len;
        *data = m_Data + m_Pos;
        m_Pos += static_cast<size_t>(n);
        *got = n;
        return 0;
    }
    DSRESULT Read(CByteArray*, long, long* got) override
    {
        *got = 0;
        return SYSTEM_NOT_IMPLEMENTED;
    }
    // As a gateway's stream does: the bytes left go to a stream of their own,
    // and this one ends.
    std::unique_ptr<CMGInputStream> TakeRest() override
    {
        std::unique_ptr<CMGInputStream> rest(
            new CByteVectorInputStream(std::vector<unsigned char>(m_Data + m_Pos, m_Data + m_Size), m_MaxPiece));
        m_Pos = m_Size;
        return rest;
    }

    size_t Position() const { return m_Pos; }
    const std::vector<long>& ReadSizes() const { return m_ReadSizes; }

private:
    long Available() const { return static_cast<long>(m_Size - m_Pos); }

    size_t m_Size;
    unsigned char* m_Data;
    size_t m_Pos = 0;
    long m_MaxPiece;
    std::vector<long> m_ReadSizes;
};

#endif
