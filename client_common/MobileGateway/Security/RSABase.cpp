/*
 * Turns RSA key components into length-prefixed blobs and back. Both setters parse into local
 * fields and assign the members only once the whole blob has been read, which is what keeps the
 * old key after a bad blob. The getters list the members for a shared writer, in an order that
 * must match the setter's.
 */
#include "RSABase.h"

#include <string.h>

#include <vector>

namespace {

const uint32_t kMaxFieldLength = 0xFFFF;

// Reads `count` length-prefixed fields from the start of the blob; false when
// one of them runs past its end.
bool ReadFields(const unsigned char* blob, uint32_t length, CBytes* fields, size_t count)
{
    if (blob == nullptr)
        return false;
    uint32_t at = 0;
    for (size_t i = 0; i < count; ++i) {
        // The position never exceeds length, so the unsigned subtraction cannot wrap. Bytes 00 03
        // announce a three-byte field; a zero length gives an empty one, and bytes after the last
        // field are ignored.
        if (length - at < 2)
            return false;
        const uint32_t fieldLength = (static_cast<uint32_t>(blob[at]) << 8) | blob[at + 1];
        at += 2;
        if (length - at < fieldLength)
            return false;
        fields[i].Set(fieldLength, blob + at);
        at += fieldLength;
    }
    return true;
}

CBytes WriteFields(const CBytes* const* fields, size_t count)
{
    std::vector<unsigned char> blob;
    for (size_t i = 0; i < count; ++i) {
        const CBytes& f = *fields[i];
        // 0xFFFF is the most that the two-byte prefix can express.
        if (f.GetSize() == 0 || f.GetSize() > static_cast<long>(kMaxFieldLength))
            return CBytes();
        blob.push_back(static_cast<unsigned char>(f.GetSize() >> 8));
        blob.push_back(static_cast<unsigned char>(f.GetSize()));
        blob.insert(blob.end(), f.GetData(), f.GetData() + f.GetSize());
    }
    CBytes out(blob.data(), static_cast<long>(blob.size()));
    // Private components pass through here too, so the scratch copy is cleared before it is freed.
    if (!blob.empty())
        explicit_bzero(blob.data(), blob.size());
    return out;
}

}  // namespace

bool CRSABase::SetPrivateKeyBlob(const unsigned char* blob, uint32_t length)
{
    CBytes fields[3];
    if (!ReadFields(blob, length, fields, 3))
        return false;
    m_P = fields[0];
    m_Q = fields[1];
    m_D = fields[2];
    return true;
}

bool CRSABase::SetPublicKeyBlob(const unsigned char* blob, uint32_t length)
{
    CBytes fields[2];
    if (!ReadFields(blob, length, fields, 2))
        return false;
    m_E = fields[0];
    m_N = fields[1];
    return true;
}

CBytes CRSABase::GetPrivateKeyBlob() const
{
    const CBytes* fields[] = {&m_P, &m_Q, &m_D};
    return WriteFields(fields, 3);
}

CBytes CRSABase::GetPublicKeyBlob() const
{
    const CBytes* fields[] = {&m_E, &m_N};
    return WriteFields(fields, 2);
}
