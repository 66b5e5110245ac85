#ifndef CORVANE_IO_FILTERINPUTSTREAM_H
#define CORVANE_IO_FILTERINPUTSTREAM_H

#include "InputStream.h"

// Passes everything to a wrapped stream. It deletes the wrapped stream only
// when built with takeOwnership true. Without a wrapped stream every passed
// operation answers SYSTEM_NULLPOINTER.
class CFilterInputStream : public CInputStream {
public:
    explicit CFilterInputStream(CInputStream* in) : m_In(in), m_OwnsIn(false) {}
    CFilterInputStream(CInputStream* in, bool takeOwnership) : m_In(in), m_OwnsIn(takeOwnership) {}
    ~CFilterInputStream() override;

    using CInputStream::Read;
    DSRESULT ReadByte(long* byte) override;
    DSRESULT Read(unsigned char* buffer, long len, long* got) override;
    DSRESULT Skip(long n, long* skipped) override;
    DSRESULT Available(long* count, long hint = 0) override;
    bool IsAvailableExact() override;
    DSRESULT Close() override;
    DSRESULT Mark() override;
    DSRESULT Reset() override;
    bool IsAtEnd() override;
    DSRESULT Peek(long* byte) override;
    DSRESULT GetMarked(void* buffer, long size, long offset) override;
    DSRESULT GetMarkedLength(long* length) override;
    DSRESULT DropMark() override;
    DSRESULT GetPosition(long* position) override;

protected:
    // SYSTEM_NULLPOINTER, reported, for a filter over nothing.
    static DSRESULT NoStream(const char* file, int line);

    CInputStream* m_In;
    bool m_OwnsIn;
};

#endif
