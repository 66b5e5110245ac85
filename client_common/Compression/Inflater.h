#ifndef CORVANE_COMPRESSION_INFLATER_H
#define CORVANE_COMPRESSION_INFLATER_H

#include <zlib.h>

#include "LargeMemoryImpl.h"
#include "Results.h"

// One zlib decompression stream (default 32 KB window). The sliding window is
// a platform large memory block, taken when zlib first needs it and given
// back by End.
class CInflater {
public:
    CInflater();
    CInflater(const CInflater&) = delete;
    CInflater& operator=(const CInflater&) = delete;
    ~CInflater();

    // Both required.
    void SetInput(const unsigned char* input, long len);
    // One inflate call into output (not null); *produced is what it wrote.
    // Anything zlib answers but progress or the stream's end (a data error,
    // a stream that needs a preset dictionary, no progress possible) is
    // COMPRESSION_FAILURE.
    DSRESULT Inflate(unsigned char* output, long len, long* produced);
    bool IsFinished() const { return m_Finished; }
    DSRESULT Restart();
    void End();

private:
    DSRESULT Initialize();
    static voidpf Allocate(voidpf opaque, uInt items, uInt size);
    static void Free(voidpf opaque, voidpf address);

    z_stream m_Stream;
    CLargeMemoryImpl* m_Window;
    bool m_Initialized;
    bool m_Finished;
};

#endif
