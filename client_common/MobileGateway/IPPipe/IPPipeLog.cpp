#include "IPPipeLog.h"

void AppendHexPrefix(CStringBuffer<char>* log, const CByteArray* value, long limit)
{
    if (log == nullptr || value == nullptr)
        return;
    long length = value->GetLength();
    log->AppendHexBytes(value->GetData(), length > limit ? limit : length);
    if (length > limit)
        log->Append("...");
}
