/*
 * Holds a message's cargo as one byte array that can grow in place and be stored as a record.
 * Append keeps a buffer with spare room behind the array and swaps in a longer view of it after
 * each part, while Write, Read and GetWriteSize deal with the array alone.
 */
#include "MessageCargo.h"

#include <stdint.h>
#include <string.h>

namespace {

const char kFile[] = "MobileGateway/Messages/MessageCargo";

}  // namespace

DSRESULT CMessageCargo::Append(const unsigned char* bytes, long len, long limit)
{
    const long held = GetByteCount();
    if (limit > INT32_MAX)
        limit = INT32_MAX;
    // Comparing with limit - held avoids forming held + len before it is known to fit.
    if (len < 0 || (bytes == nullptr && len > 0) || len > limit - held)
        return DSREPORT(kFile, __LINE__, SYSTEM_INDEXOUTOFRANGE);
    if (len == 0)
        return 0;
    const long needed = held + len;
    // The room is only ours while the cargo's array still views it: a
    // private copy made since then (any write to the array) leaves it.
    const bool ours = m_Room && m_Bytes && m_Bytes->GetData() == m_Room->GetPointer();
    if (!ours || static_cast<long>(m_Room->GetSize()) < needed) {
        // With limit 1000, 100 bytes held give a capacity of 200, while 600 give 1000. An empty
        // cargo gives 0, which is then raised to needed.
        long capacity = held > limit / 2 ? limit : 2 * held;
        if (capacity < needed)
            capacity = needed;
        unsigned char* buffer = CMGHandle<unsigned char>::AllocateElements(static_cast<size_t>(capacity));
        if (buffer == nullptr)
            return DSREPORT(kFile, __LINE__, SYSTEM_OUTOFMEMORY);
        if (held > 0)
            memcpy(buffer, m_Bytes->GetData(), static_cast<size_t>(held));
        m_Room = new CMGHandle<unsigned char>(buffer, static_cast<uint32_t>(capacity));
    }
    memcpy(m_Room->GetPointer() + held, bytes, static_cast<size_t>(len));
    m_Bytes.reset(new CByteArray(m_Room.Get(), needed));
    return 0;
}

DSRESULT CMessageCargo::Write(CDataOutputStream& out, void*)
{
    return out.WriteByteArray(m_Bytes.get());
}

DSRESULT CMessageCargo::Read(unsigned char, CDataInputStream& in)
{
    CByteArray* bytes = nullptr;
    DSRESULT result = in.ReadByteArray(&bytes);
    if (result != 0) {
        // A failed read may leave an array behind; it is dropped and the cargo keeps its former
        // bytes.
        delete bytes;
        return result;
    }
    SetBytes(bytes);
    return 0;
}

long CMessageCargo::GetWriteSize()
{
    return CDataOutputStream::GetByteArraySize(m_Bytes.get());
}
