#include "Deflater.h"

#include <string.h>

#include "Assert.h"
#include "FWLogger.h"

namespace {

const char kFile[] = "Compression/Deflater";

}  // namespace

CDeflater::CDeflater(int memoryLevel)
    : m_MemoryLevel(memoryLevel), m_FlushMode(Z_SYNC_FLUSH), m_Initialized(false)
{
    memset(&m_Stream, 0, sizeof(m_Stream));
}

CDeflater::~CDeflater()
{
    End();
}

void CDeflater::SetInput(const unsigned char* input, long len)
{
    m_Stream.next_in = const_cast<Bytef*>(input);
    m_Stream.avail_in = static_cast<uInt>(len);
}

DSRESULT CDeflater::Initialize()
{
    int windowBits = m_MemoryLevel < 3 ? 9 : 11;
    int code = deflateInit2(&m_Stream, 1, Z_DEFLATED, windowBits, m_MemoryLevel, Z_DEFAULT_STRATEGY);
    if (code != Z_OK) {
        CFWLogger::LogErrorNumber("ComprFiltOS:deflateInit2", code);
        memset(&m_Stream, 0, sizeof(m_Stream));
        return DSREPORT(kFile, __LINE__, STREAM_ERROR);
    }
    m_Initialized = true;
    return 0;
}

DSRESULT CDeflater::Deflate(unsigned char* output, long len, long* produced)
{
    CORVANE_ASSERT(output, kFile, __LINE__);
    if (!m_Initialized) {
        DSRESULT result = Initialize();
        if (result != 0)
            return result;
    }
    *produced = 0;
    if (m_Stream.avail_in == 0 && m_FlushMode != Z_FINISH)
        return 0;

    m_Stream.next_out = output;
    m_Stream.avail_out = static_cast<uInt>(len);
    int code = deflate(&m_Stream, m_FlushMode);
    if (code == Z_OK || (code == Z_STREAM_END && m_FlushMode == Z_FINISH)) {
        *produced = len - static_cast<long>(m_Stream.avail_out);
        return 0;
    }
    CFWLogger::LogErrorNumber("ComprFiltOS:deflate", code);
    return DSREPORT(kFile, __LINE__, COMPRESSION_FAILURE);
}

DSRESULT CDeflater::Restart()
{
    End();
    m_FlushMode = Z_SYNC_FLUSH;
    return Initialize();
}

void CDeflater::End()
{
    if (m_Initialized)
        deflateEnd(&m_Stream);
    memset(&m_Stream, 0, sizeof(m_Stream));
    m_Initialized = false;
}
