#ifndef CORVANE_IPPIPE_IPPIPEINPUTSTREAM_H
#define CORVANE_IPPIPE_IPPIPEINPUTSTREAM_H

#include "InputStream.h"

// What the frame stream needs of its pipe: a read of exactly the count
// asked for, or a failure.
class CIPPipeReadInterface {
public:
    virtual ~CIPPipeReadInterface() {}
    virtual DSRESULT PrvRead(unsigned char* buffer, long length) = 0;
};

// One frame arriving on the pipe. Available is what remains of the frame,
// so the reader bounds every declared length by it.
class CIPPipeInputStream : public CInputStream {
public:
    explicit CIPPipeInputStream(CIPPipeReadInterface* pipe) : m_Pipe(pipe), m_Remaining(0) {}

    using CInputStream::Read;
    // The byte, or -1 when nothing was read.
    DSRESULT ReadByte(long* byte) override;
    // Exactly len bytes from the pipe; a failure is returned unchanged and
    // consumes nothing.
    DSRESULT Read(unsigned char* buffer, long len, long* got) override;
    DSRESULT Available(long* count, long hint = 0) override;
    bool IsAtEnd() override { return m_Remaining == 0; }

    void SetRemaining(long remaining) { m_Remaining = remaining; }

private:
    void Consume(long n) { m_Remaining = n >= m_Remaining ? 0 : m_Remaining - n; }

    CIPPipeReadInterface* m_Pipe;  // not owned
    long m_Remaining;
};

#endif
