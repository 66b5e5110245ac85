/*
 * Supplies the codec tests with in-memory input and with conversions between hex text, byte
 * strings and the codec's arrays. A test turns hex into bytes, puts a CFramePipe over them and
 * reads that pipe through a CIPPipeInputStream. In the other direction, the pieces a writer
 * produced are joined into one string, to be shown as hex or sent.
 */
#ifndef CORVANE_TESTS_IPPIPE_FRAMEPIPE_H
#define CORVANE_TESTS_IPPIPE_FRAMEPIPE_H

// A pipe that delivers given bytes with the transport's rule: exactly the
// count asked for, or a failure that consumes nothing. It counts what was
// consumed, so a test sees whether a reader went past a failing field.
#include <stdlib.h>

#include <string>

#include "ByteArray.h"
#include "ByteArrayVector.h"
#include "IPPipeInputStream.h"
#include "Results.h"

class CFramePipe : public CIPPipeReadInterface {
public:
    explicit CFramePipe(std::string bytes, DSRESULT failure = SOCKET_EOF)
        : m_Bytes(std::move(bytes)), m_Failure(failure)
    {
    }

    DSRESULT PrvRead(unsigned char* buffer, long length) override
    {
        // The negative check comes first because the cast would turn a negative length into a huge
        // count. With 5 bytes of which 3 are consumed, a read of 3 fails and leaves the position
        // at 3, so a read of 2 still succeeds.
        if (length < 0 || static_cast<size_t>(length) > m_Bytes.size() - m_Consumed)
            return m_Failure;
        m_Bytes.copy(reinterpret_cast<char*>(buffer), static_cast<size_t>(length), m_Consumed);
        m_Consumed += static_cast<size_t>(length);
        return 0;
    }

    size_t Consumed() const { return m_Consumed; }

private:
    std::string m_Bytes;
    DSRESULT m_Failure;
    size_t m_Consumed = 0;
};

// Hexadecimal digits, spaces ignored.
inline std::string FromHex(const std::string& hex)
{
    std::string bytes, digits;
    for (char c : hex)
        if (c != ' ')
            digits += c;
    // Digits are taken in pairs, so an odd last digit is dropped: "ABC" gives the single byte AB.
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        bytes += static_cast<char>(strtol(digits.substr(i, 2).c_str(), nullptr, 16));
    return bytes;
}

inline std::string ToHex(const std::string& bytes)
{
    static const char kDigits[] = "0123456789ABCDEF";
    std::string hex;
    // The unsigned loop variable keeps both table indexes within 0 to 15, even for bytes from 80
    // up.
    for (unsigned char c : bytes) {
        hex += kDigits[c >> 4];
        hex += kDigits[c & 0x0F];
    }
    return hex;
}

inline std::string BytesOf(const CByteArray* array)
{
    // Null and empty arrays give the same result, so a caller cannot tell them apart.
    if (array == nullptr || array->IsEmpty())
        return std::string();
    return std::string(reinterpret_cast<const char*>(array->GetData()), static_cast<size_t>(array->GetLength()));
}

inline std::string BytesOf(const CByteArrayVector& pieces)
{
    std::string bytes;
    for (uint32_t i = 0; i < pieces.GetCount(); ++i) {
        CByteArray* piece = nullptr;
        pieces.GetAt(i, piece);
        bytes += BytesOf(piece);
    }
    return bytes;
}

inline CByteArray* NewArray(const std::string& bytes)
{
    return new CByteArray(reinterpret_cast<unsigned char*>(const_cast<char*>(bytes.data())),
                          static_cast<long>(bytes.size()), true);
}

#endif
