#ifndef CORVANE_MOBILEGATEWAY_MESSAGES_MESSAGECARGO_H
#define CORVANE_MOBILEGATEWAY_MESSAGES_MESSAGECARGO_H

#include <memory>

#include "ByteArray.h"
#include "PersistentObject.h"

// The payload bytes of a gateway message. Its record is the byte array as a
// 32-bit big-endian length and the bytes (length 0 without an array).
class CMessageCargo : public CPersistentObject {
public:
    CMessageCargo() {}
    // Takes the array over (null: no bytes).
    explicit CMessageCargo(CByteArray* bytes) : m_Bytes(bytes) {}

    DSRESULT Write(CDataOutputStream& out, void* context) override;
    DSRESULT Read(unsigned char format, CDataInputStream& in) override;
    CPersistentObject* CreateInstance() override { return new CMessageCargo(); }
    long GetWriteSize() override;

    const CByteArray* GetBytes() const { return m_Bytes.get(); }
    // 0 without an array.
    long GetByteCount() const { return m_Bytes ? m_Bytes->GetLength() : 0; }
    // Replaces the bytes, taking the array over.
    void SetBytes(CByteArray* bytes) { m_Bytes.reset(bytes); }
    // Hands the array to the caller; the cargo then holds none.
    CByteArray* TakeBytes() { return m_Bytes.release(); }
    // Forgets the bytes in memory; a stored record keeps them.
    void DropBytes() { m_Bytes.reset(); }

private:
    std::unique_ptr<CByteArray> m_Bytes;
};

#endif
