#include "GenericParser.h"

CGenericParser::CGenericParser(CInputStream* in, CTagBlockImplementor* handler)
    : m_In(in), m_Handler(handler), m_Finished(false), m_Done(false), m_OwnsIn(false), m_OwnsHandler(false), m_Depth(0)
{
}

CGenericParser::CGenericParser(CInputStream* in, CTagBlockImplementor* handler, bool owning)
    : m_In(in),
      m_Handler(handler),
      m_Finished(false),
      m_Done(false),
      m_OwnsIn(owning),
      m_OwnsHandler(owning),
      m_Depth(0)
{
}

CGenericParser::~CGenericParser()
{
    if (m_OwnsIn)
        delete m_In;
    if (m_OwnsHandler)
        delete m_Handler;
}

void CGenericParser::Finish()
{
    m_Finished = true;
    if (m_OwnsIn) {
        delete m_In;
        m_In = nullptr;
        m_OwnsIn = false;
    }
}

DSRESULT CGenericParser::Open(const char* file, int line)
{
    if (m_Depth >= kMaxDepth)
        return DSReport(file, line, "XML_TAGBLOCKFORMAT", XML_TAGBLOCKFORMAT);
    ++m_Depth;
    return 0;
}

void CGenericParser::Close()
{
    if (m_Depth > 0)
        --m_Depth;
}

DSRESULT CGenericParser::CheckBalanced(const char* file, int line)
{
    if (m_Depth > 0)
        return DSReport(file, line, "XML_TAGBLOCKFORMAT", XML_TAGBLOCKFORMAT);
    return 0;
}
