#ifndef CORVANE_MOBILEGATEWAY_MESSAGEOUTPUTSTREAM_H
#define CORVANE_MOBILEGATEWAY_MESSAGEOUTPUTSTREAM_H

#include <stdint.h>

#include "Compressable.h"
#include "CryptableMG.h"
#include "MGStreams.h"
#include "OutputStream.h"
#include "Sendable.h"

// Cuts what a plug-in writes into chunks of the chunk size; each chunk is
// compressed, encrypted and handed to the sendable. The first chunk is marked
// first, the one that Close sends (possibly empty) last. The buffer starts
// small and doubles up to the chunk size as bytes arrive, so a short request
// never holds a block of the whole chunk size.
class CMessageOutputStream : public COutputStream, public CMGOutputStream {
public:
    // Below this a failed allocation is not retried with half the size.
    static const long kSmallestRetriedBuffer = 2048;

    // None of the objects is owned.
    CMessageOutputStream(CSendable* sendable, int32_t ownerTag, CCryptableMG* security,
                         CCompressable* compressor, long requestedSize);
    ~CMessageOutputStream() override;

    // The first block a stream's bytes go into; at most the chunk size.
    static constexpr long kFirstBuffer = 16 * 1024;

    // Takes the first block, halving it after a failure while it is above
    // 2048 bytes; a block smaller than asked for becomes the chunk size.
    // SYSTEM_OUTOFMEMORY when no buffer can be had.
    DSRESULT AllocateBuffer();
    // The chunk size: a chunk is sent when this many bytes are held.
    long GetBufferSize() const { return m_Size; }

    using COutputStream::Write;
    DSRESULT Write(unsigned char byte) override;
    // A buffer that becomes full is sent at once. After a failed send the
    // buffer keeps its bytes and the rest of the write is not taken.
    DSRESULT Write(const void* data, long len) override;
    // Sends the buffer as a chunk (an empty one carries no bytes).
    DSRESULT Flush() override;
    // Sends the last chunk; afterwards the stream takes nothing more.
    DSRESULT Close() override;

    bool CanWriteMore() override;
    int32_t GetOwnerTag() const override { return m_OwnerTag; }

protected:
    // The chunk buffer's allocation; null when the memory is not there.
    virtual unsigned char* AllocateChunk(long size);

private:
    DSRESULT SendChunk();
    // Makes room for more bytes while the buffer is below the chunk size. A
    // larger block that cannot be had makes the present one the chunk size,
    // as a failed first allocation does.
    void Grow();

    CSendable* m_Sendable;
    int32_t m_OwnerTag;
    CCryptableMG* m_Security;
    CCompressable* m_Compressor;
    unsigned char* m_Buffer;
    long m_Size;
    long m_Capacity;
    long m_Fill;
    bool m_First;
    bool m_Last;
    bool m_Closed;
};

#endif
