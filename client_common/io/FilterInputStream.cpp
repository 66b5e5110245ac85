#include "FilterInputStream.h"

namespace {

const char kFile[] = "io/FilterInputStream";

}  // namespace

CFilterInputStream::~CFilterInputStream()
{
    if (m_OwnsIn)
        delete m_In;
}

DSRESULT CFilterInputStream::NoStream(const char* file, int line)
{
    return DSREPORT(file, line, SYSTEM_NULLPOINTER);
}

DSRESULT CFilterInputStream::ReadByte(long* byte)
{
    return m_In ? m_In->ReadByte(byte) : NoStream(kFile, __LINE__);
}

DSRESULT CFilterInputStream::Read(unsigned char* buffer, long len, long* got)
{
    return m_In ? m_In->Read(buffer, len, got) : NoStream(kFile, __LINE__);
}

DSRESULT CFilterInputStream::Skip(long n, long* skipped)
{
    return m_In ? m_In->Skip(n, skipped) : NoStream(kFile, __LINE__);
}

DSRESULT CFilterInputStream::Available(long* count, long hint)
{
    return m_In ? m_In->Available(count, hint) : NoStream(kFile, __LINE__);
}

bool CFilterInputStream::IsAvailableExact()
{
    return m_In && m_In->IsAvailableExact();
}

DSRESULT CFilterInputStream::Close()
{
    return m_In ? m_In->Close() : NoStream(kFile, __LINE__);
}

DSRESULT CFilterInputStream::Mark()
{
    return m_In ? m_In->Mark() : NoStream(kFile, __LINE__);
}

DSRESULT CFilterInputStream::Reset()
{
    return m_In ? m_In->Reset() : NoStream(kFile, __LINE__);
}

bool CFilterInputStream::IsAtEnd()
{
    return m_In ? m_In->IsAtEnd() : true;
}

DSRESULT CFilterInputStream::Peek(long* byte)
{
    return m_In ? m_In->Peek(byte) : NoStream(kFile, __LINE__);
}

DSRESULT CFilterInputStream::GetMarked(void* buffer, long size, long offset)
{
    return m_In ? m_In->GetMarked(buffer, size, offset) : NoStream(kFile, __LINE__);
}

DSRESULT CFilterInputStream::GetMarkedLength(long* length)
{
    return m_In ? m_In->GetMarkedLength(length) : NoStream(kFile, __LINE__);
}

DSRESULT CFilterInputStream::DropMark()
{
    return m_In ? m_In->DropMark() : NoStream(kFile, __LINE__);
}

DSRESULT CFilterInputStream::GetPosition(long* position)
{
    return m_In ? m_In->GetPosition(position) : NoStream(kFile, __LINE__);
}
