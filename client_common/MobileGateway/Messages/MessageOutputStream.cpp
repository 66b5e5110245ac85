/*
 * Collects written bytes in one buffer and turns a full buffer into a chunk that is compressed,
 * encrypted and handed to m_Sendable. AllocateBuffer has to succeed first; until then Write, Flush
 * and Close only report an error. Write sends when the buffer is full, Flush and Close send
 * whatever is held, and all go through SendChunk, which resets m_Fill only after a successful
 * send. m_Size is the chunk size and shrinks when memory is short; m_Capacity is the size of the
 * present block and stays at or below m_Size.
 */
#include "MessageOutputStream.h"

#include <string.h>

#include <new>

namespace {

const char kFile[] = "client_common/MobileGateway/Messages/MessageOutputStream";

// The kind a chunk message records for its cargo.
const int32_t kCompressionNone = 0;
const int32_t kCompressionDeflate = 1;

}  // namespace

CMessageOutputStream::CMessageOutputStream(CSendable* sendable, int32_t ownerTag,
                                           CCryptableMG* security, CCompressable* compressor,
                                           long requestedSize)
    : m_Sendable(sendable),
      m_OwnerTag(ownerTag),
      m_Security(security),
      m_Compressor(compressor),
      m_Buffer(nullptr),
      m_Size(requestedSize),
      m_Capacity(0),
      m_Fill(0),
      m_First(true),
      m_Last(false),
      m_Closed(false)
{
}

CMessageOutputStream::~CMessageOutputStream()
{
    delete[] m_Buffer;
}

unsigned char* CMessageOutputStream::AllocateChunk(long size)
{
    // The nothrow form reports failure as null, which AllocateBuffer and Grow answer by settling
    // for a smaller chunk size.
    return new (std::nothrow) unsigned char[size];
}

DSRESULT CMessageOutputStream::AllocateBuffer()
{
    if (m_Sendable == nullptr || m_Security == nullptr || m_Compressor == nullptr)
        return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    // A buffer without room would send empty chunks for ever.
    if (m_Size < 1)
        return DSREPORT(kFile, __LINE__, SYSTEM_INDEXOUTOFRANGE);
    // A second call starts over: bytes still held are thrown away, while m_First keeps its value.
    delete[] m_Buffer;
    m_Buffer = nullptr;
    m_Capacity = 0;
    m_Fill = 0;
    long size = m_Size < kFirstBuffer ? m_Size : kFirstBuffer;
    for (;;) {
        m_Buffer = AllocateChunk(size);
        if (m_Buffer != nullptr) {
            m_Capacity = size;
            return 0;
        }
        if (size <= kSmallestRetriedBuffer)
            return DSREPORT(kFile, __LINE__, SYSTEM_OUTOFMEMORY);
        // The chunk size shrinks with the block, even when far more was requested: with m_Size
        // 100000 the first try is 16384, and if only 8192 can be had, chunks are 8192 bytes.
        size /= 2;
        m_Size = size;
    }
}

// With m_Size 100000 the block goes 16384, 32768, 65536, 100000: past half of m_Size it jumps
// straight to m_Size instead of overshooting it.
void CMessageOutputStream::Grow()
{
    // Doubling keeps the copies linear in the chunk size.
    const long grown = m_Capacity > m_Size / 2 ? m_Size : m_Capacity * 2;
    unsigned char* block = AllocateChunk(grown);
    if (block == nullptr) {
        // Lowering m_Size to the capacity ends the growth loop in Write, which then fills and
        // sends the block it has.
        m_Size = m_Capacity;
        return;
    }
    memcpy(block, m_Buffer, m_Fill);
    delete[] m_Buffer;
    m_Buffer = block;
    m_Capacity = grown;
}

DSRESULT CMessageOutputStream::Write(unsigned char byte)
{
    return Write(&byte, 1);
}

DSRESULT CMessageOutputStream::Write(const void* data, long len)
{
    if (m_Closed)
        return DSREPORT(kFile, __LINE__, STREAM_STREAMCLOSED);
    if (m_Buffer == nullptr || (data == nullptr && len > 0))
        return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    if (len < 0)
        return DSREPORT(kFile, __LINE__, SYSTEM_INDEXOUTOFRANGE);
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    while (len > 0) {
        // Afterwards either the rest fits in the block or the block has reached m_Size, so neither
        // copy below runs past m_Capacity.
        while (m_Capacity < m_Size && m_Capacity - m_Fill < len)
            Grow();
        const long space = m_Size - m_Fill;
        if (len < space) {
            memcpy(m_Buffer + m_Fill, bytes, len);
            m_Fill += len;
            return 0;
        }
        // After a failed send the buffer is still full, so space is 0 here and the held chunk is
        // sent again before new bytes are taken.
        memcpy(m_Buffer + m_Fill, bytes, space);
        m_Fill = m_Size;
        bytes += space;
        len -= space;
        DSRESULT result = SendChunk();
        if (result != 0)
            return result;
    }
    return 0;
}

DSRESULT CMessageOutputStream::Flush()
{
    if (m_Closed)
        return DSREPORT(kFile, __LINE__, STREAM_STREAMCLOSED);
    return SendChunk();
}

DSRESULT CMessageOutputStream::Close()
{
    if (m_Closed)
        return DSREPORT(kFile, __LINE__, STREAM_STREAMCLOSED);
    m_Last = true;
    DSRESULT result = SendChunk();
    // A failed send leaves the stream open, so Close can be called again for the bytes still held.
    if (result == 0)
        m_Closed = true;
    return result;
}

bool CMessageOutputStream::CanWriteMore()
{
    return m_Sendable != nullptr && m_Sendable->CanSend();
}

DSRESULT CMessageOutputStream::SendChunk()
{
    if (m_Buffer == nullptr)
        return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    CByteArray* compressed = nullptr;
    CByteArray* chunk = nullptr;
    int32_t number = -1;
    DSRESULT result = 0;
    // An empty buffer skips both steps and is sent as a null chunk with number -1.
    if (m_Fill > 0) {
        result = m_Compressor->Compress(m_Buffer, m_Fill, compressed);
        if (result == 0)
            result = m_Security->EncryptMG(compressed, chunk, number);
    }
    if (result == 0) {
        const int32_t kind = m_Compressor->IsCompressing() ? kCompressionDeflate : kCompressionNone;
        result = m_Sendable->Send(m_OwnerTag, chunk, kind, number, m_First, m_Last);
    }
    // Both arrays are released whether or not the send worked, the compressed one through the
    // compressor that produced it.
    delete chunk;
    if (compressed != nullptr)
        m_Compressor->FreeCompressed(compressed);
    if (result != 0)
        return result;
    m_First = false;
    m_Fill = 0;
    return 0;
}
