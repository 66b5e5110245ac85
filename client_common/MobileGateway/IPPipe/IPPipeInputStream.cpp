/*
 * Serves the bytes of one frame from the pipe and counts down what remains of it. Only a read that
 * succeeds is counted, and the count stops at zero, so header bytes read while it is zero leave it
 * there.
 */
#include "IPPipeInputStream.h"

namespace {

const char kFile[] = "MobileGateway/IPPipe/IPPipeInputStream";

}  // namespace

DSRESULT CIPPipeInputStream::ReadByte(long* byte)
{
    if (byte == nullptr)
        return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    unsigned char one = 0;
    long got = 0;
    // A failed read leaves got at 0, which gives -1 below.
    DSRESULT result = Read(&one, 1, &got);
    *byte = got == 1 ? one : -1;
    return result;
}

DSRESULT CIPPipeInputStream::Read(unsigned char* buffer, long len, long* got)
{
    if (got)
        *got = 0;
    if (buffer == nullptr || m_Pipe == nullptr)
        return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    if (len < 0)
        return DSREPORT(kFile, __LINE__, SYSTEM_INDEXOUTOFRANGE);
    if (len == 0)
        return 0;
    DSRESULT result = m_Pipe->PrvRead(buffer, len);
    if (result != 0)
        return result;
    Consume(len);
    if (got)
        *got = len;
    return 0;
}

DSRESULT CIPPipeInputStream::Available(long* count, long)
{
    if (count)
        *count = m_Remaining;
    return 0;
}
