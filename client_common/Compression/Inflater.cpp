#include "Inflater.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "Assert.h"
#include "FWLogger.h"
#include "PlatformLargeMemoryImpl.h"

namespace {

const char kFile[] = "Compression/Inflater";

}  // namespace

CInflater::CInflater() : m_Window(nullptr), m_Initialized(false), m_Finished(false)
{
    memset(&m_Stream, 0, sizeof(m_Stream));
}

CInflater::~CInflater()
{
    End();
}

// zlib asks for its window as an array of single bytes (its other blocks are
// structures), which is how the window is told apart.
voidpf CInflater::Allocate(voidpf opaque, uInt items, uInt size)
{
    CInflater* self = static_cast<CInflater*>(opaque);
    if (size == 1 && items > 1 && self->m_Window == nullptr) {
        CLargeMemoryImpl* window = CreateLargeMemoryImpl();
        if (window == nullptr)
            return Z_NULL;
        if (window->Allocate(static_cast<long>(items)) != 0) {
            DeleteLargeMemoryImpl(window);
            return Z_NULL;
        }
        self->m_Window = window;
        return window->GetPointer();
    }
    if (size != 0 && items > SIZE_MAX / size)
        return Z_NULL;
    return malloc(static_cast<size_t>(items) * size);
}

void CInflater::Free(voidpf opaque, voidpf address)
{
    CInflater* self = static_cast<CInflater*>(opaque);
    if (self->m_Window && address == self->m_Window->GetPointer()) {
        DeleteLargeMemoryImpl(self->m_Window);
        self->m_Window = nullptr;
        return;
    }
    free(address);
}

void CInflater::SetInput(const unsigned char* input, long len)
{
    CORVANE_ASSERT(input, kFile, __LINE__);
    CORVANE_ASSERT(len, kFile, __LINE__);
    m_Stream.next_in = const_cast<Bytef*>(input);
    m_Stream.avail_in = static_cast<uInt>(len);
}

DSRESULT CInflater::Initialize()
{
    m_Stream.zalloc = &CInflater::Allocate;
    m_Stream.zfree = &CInflater::Free;
    m_Stream.opaque = this;
    int code = inflateInit(&m_Stream);
    if (code == Z_MEM_ERROR)
        return DSREPORT(kFile, __LINE__, COMPRESSION_MEMORYFAILURE);
    if (code != Z_OK) {
        CFWLogger::LogErrorNumber(" error = ", code);
        return DSREPORT(kFile, __LINE__, COMPRESSION_FAILURE);
    }
    m_Initialized = true;
    return 0;
}

DSRESULT CInflater::Inflate(unsigned char* output, long len, long* produced)
{
    CORVANE_ASSERT(output, kFile, __LINE__);
    if (!m_Initialized) {
        DSRESULT result = Initialize();
        if (result != 0)
            return result;
    }
    m_Stream.next_out = output;
    m_Stream.avail_out = static_cast<uInt>(len);
    int code = inflate(&m_Stream, Z_SYNC_FLUSH);
    *produced = len - static_cast<long>(m_Stream.avail_out);
    if (code == Z_STREAM_END) {
        m_Finished = true;
        return 0;
    }
    // A stream asking for a preset dictionary would otherwise be asked again
    // and again without ever making progress.
    if (code != Z_OK) {
        CFWLogger::LogErrorNumber(" error = ", code);
        return DSREPORT(kFile, __LINE__, COMPRESSION_FAILURE);
    }
    return 0;
}

DSRESULT CInflater::Restart()
{
    End();
    return Initialize();
}

void CInflater::End()
{
    if (m_Initialized)
        inflateEnd(&m_Stream);
    // inflateEnd gives the window back through Free; a stream that never
    // started holds none.
    memset(&m_Stream, 0, sizeof(m_Stream));
    m_Initialized = false;
    m_Finished = false;
}
