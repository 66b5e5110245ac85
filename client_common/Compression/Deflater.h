#ifndef CORVANE_COMPRESSION_DEFLATER_H
#define CORVANE_COMPRESSION_DEFLATER_H

#include <zlib.h>

#include "Results.h"

// One zlib compression stream: fastest level, a small window (2 KB, or 512
// bytes below memory level 3) to keep a handheld's memory use low.
class CDeflater {
public:
    explicit CDeflater(int memoryLevel);
    CDeflater(const CDeflater&) = delete;
    CDeflater& operator=(const CDeflater&) = delete;
    ~CDeflater();

    void SetInput(const unsigned char* input, long len);
    // One deflate call into output (not null); *produced is what it wrote.
    // Without input left, and before Finish, it answers at once with 0.
    DSRESULT Deflate(unsigned char* output, long len, long* produced);
    // From now on the stream is flushed to its end.
    void Finish() { m_FlushMode = Z_FINISH; }
    bool IsFinishing() const { return m_FlushMode == Z_FINISH; }
    // A fresh stream: every run produces a complete, independent zlib stream.
    DSRESULT Restart();
    void End();

private:
    DSRESULT Initialize();

    z_stream m_Stream;
    int m_MemoryLevel;
    int m_FlushMode;
    bool m_Initialized;
};

#endif
