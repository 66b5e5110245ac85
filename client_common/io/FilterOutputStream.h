#ifndef CORVANE_IO_FILTEROUTPUTSTREAM_H
#define CORVANE_IO_FILTEROUTPUTSTREAM_H

#include "OutputStream.h"

// Passes everything to a wrapped stream. It deletes the wrapped stream only
// when built with takeOwnership true. Without a wrapped stream every passed
// operation answers SYSTEM_NULLPOINTER.
class CFilterOutputStream : public COutputStream {
public:
    explicit CFilterOutputStream(COutputStream* out) : m_Out(out), m_OwnsOut(false) {}
    CFilterOutputStream(COutputStream* out, bool takeOwnership) : m_Out(out), m_OwnsOut(takeOwnership) {}
    ~CFilterOutputStream() override;

    using COutputStream::Write;
    DSRESULT Write(unsigned char byte) override;
    DSRESULT Flush() override;
    DSRESULT Close() override;
    DSRESULT GetPosition(long* position) override;
    DSRESULT ResetToMark() override;
    DSRESULT Mark() override;
    DSRESULT Reset() override;
    // Kept here and passed on.
    DSRESULT SetFlag(bool flag) override;
    DSRESULT AddToCount(long n) override;
    DSRESULT Hook(long value) override;

protected:
    // SYSTEM_NULLPOINTER, reported, for a filter over nothing.
    static DSRESULT NoStream(const char* file, int line);

    COutputStream* m_Out;
    bool m_OwnsOut;
};

#endif
