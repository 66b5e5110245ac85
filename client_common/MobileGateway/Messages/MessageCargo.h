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
    void SetBytes(CByteArray* bytes)
    {
        m_Room.Release();
        m_Bytes.reset(bytes);
    }
    // Hands the array to the caller; the cargo then holds none.
    CByteArray* TakeBytes()
    {
        m_Room.Release();
        return m_Bytes.release();
    }
    // Forgets the bytes in memory; a stored record keeps them.
    void DropBytes()
    {
        m_Room.Release();
        m_Bytes.reset();
    }
    // Adds len bytes behind the cargo's bytes. The buffer behind them
    // doubles, never past limit bytes, so joining a message from many parts
    // copies each byte a bounded number of times. Bytes already handed out
    // as arrays stay as they were. SYSTEM_OUTOFMEMORY, with the cargo
    // unchanged, when the memory is not there; SYSTEM_INDEXOUTOFRANGE when
    // the bytes would pass limit.
    DSRESULT Append(const unsigned char* bytes, long len, long limit);

private:
    std::unique_ptr<CByteArray> m_Bytes;
    // The buffer m_Bytes views, with room behind it; only bytes past every
    // view handed out are ever written.
    CRefPtr<CMGHandle<unsigned char>> m_Room;
};

#endif
