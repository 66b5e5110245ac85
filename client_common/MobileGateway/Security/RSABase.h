#ifndef CORVANE_MGSECURITY_RSABASE_H
#define CORVANE_MGSECURITY_RSABASE_H

#include "Bytes.h"
#include "CryptoBase.h"

// An RSA key as big-endian components, readable from and writable to two
// blob forms, each field a 16-bit big-endian length and its bytes:
//   public:  e, n
//   private: p, q, d
class CRSABase : public CCryptoBase {
public:
    // Each replaces all fields of its blob and returns true; a blob whose
    // fields do not fit in it is refused (false) and nothing changes.
    virtual bool SetPrivateKeyBlob(const unsigned char* blob, uint32_t length);
    virtual bool SetPublicKeyBlob(const unsigned char* blob, uint32_t length);
    // Empty when a field of the blob is missing.
    virtual CBytes GetPrivateKeyBlob() const;
    virtual CBytes GetPublicKeyBlob() const;

    // A new key pair of `bits` modulus bits replaces every field.
    virtual int32_t GenerateKeyPair(uint32_t bits) = 0;

    const CBytes& GetE() const { return m_E; }
    const CBytes& GetN() const { return m_N; }
    const CBytes& GetP() const { return m_P; }
    const CBytes& GetQ() const { return m_Q; }
    const CBytes& GetD() const { return m_D; }

protected:
    CBytes m_E;
    CBytes m_N;
    CBytes m_P;
    CBytes m_Q;
    CBytes m_D;
};

#endif
