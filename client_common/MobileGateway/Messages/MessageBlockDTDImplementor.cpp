/*
 * Keeps one shared document type for message blocks: GetInstance makes it while the pointer is
 * null, and Release clears the pointer so a later call makes another.
 */
#include "MessageBlockDTDImplementor.h"

CMessageBlockDTDImplementor* CMessageBlockDTDImplementor::m_DTD = nullptr;

CMessageBlockDTDImplementor::CMessageBlockDTDImplementor()
    : CDTDImplementor("BRIMLOCK:MSG", "-//BRIMLOCK//DTD MSG 1.0//EN", 0, kDTDId)
{
}

CMessageBlockDTDImplementor* CMessageBlockDTDImplementor::GetInstance()
{
    if (m_DTD == nullptr)
        m_DTD = new CMessageBlockDTDImplementor();
    return m_DTD;
}

void CMessageBlockDTDImplementor::Release()
{
    delete m_DTD;
    m_DTD = nullptr;
}
