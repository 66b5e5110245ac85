#include "FilterOutputStream.h"

namespace {

const char kFile[] = "io/FilterOutputStream";

}  // namespace

CFilterOutputStream::~CFilterOutputStream()
{
    if (m_OwnsOut)
        delete m_Out;
}

DSRESULT CFilterOutputStream::NoStream(const char* file, int line)
{
    return DSREPORT(file, line, SYSTEM_NULLPOINTER);
}

DSRESULT CFilterOutputStream::Write(unsigned char byte)
{
    return m_Out ? m_Out->Write(byte) : NoStream(kFile, __LINE__);
}

DSRESULT CFilterOutputStream::Flush()
{
    return m_Out ? m_Out->Flush() : NoStream(kFile, __LINE__);
}

DSRESULT CFilterOutputStream::Close()
{
    return m_Out ? m_Out->Close() : NoStream(kFile, __LINE__);
}

DSRESULT CFilterOutputStream::GetPosition(long* position)
{
    return m_Out ? m_Out->GetPosition(position) : NoStream(kFile, __LINE__);
}

DSRESULT CFilterOutputStream::ResetToMark()
{
    return m_Out ? m_Out->ResetToMark() : NoStream(kFile, __LINE__);
}

DSRESULT CFilterOutputStream::Mark()
{
    return m_Out ? m_Out->Mark() : NoStream(kFile, __LINE__);
}

DSRESULT CFilterOutputStream::Reset()
{
    return m_Out ? m_Out->Reset() : NoStream(kFile, __LINE__);
}

DSRESULT CFilterOutputStream::SetFlag(bool flag)
{
    m_Flag = flag;
    return m_Out ? m_Out->SetFlag(flag) : NoStream(kFile, __LINE__);
}

DSRESULT CFilterOutputStream::AddToCount(long n)
{
    return m_Out ? m_Out->AddToCount(n) : NoStream(kFile, __LINE__);
}

DSRESULT CFilterOutputStream::Hook(long value)
{
    return m_Out ? m_Out->Hook(value) : NoStream(kFile, __LINE__);
}
