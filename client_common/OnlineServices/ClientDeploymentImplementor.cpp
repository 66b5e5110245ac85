/*
 * Turns the parser's tag events into the caller's element tree. A start or empty tag first pushes
 * a new element and then goes to the inherited handler; when a tag completes, Process passes it to
 * Complete, which fills the top element and hands it to its parent. ReadClientDeploymentReply
 * chains the streams, runs the parser and decides which error counts.
 */
#include "ClientDeploymentImplementor.h"

#include "BoundedInputStream.h"
#include "BufferedInputStream.h"
#include "MarkedInputStream.h"
#include "OnlineServicesDocument.h"
#include "XMLParser.h"

namespace {
const char kFile[] = "OnlineServices/ClientDeploymentImplementor";
}

CClientDeploymentImplementor::CClientDeploymentImplementor(CClientDeploymentTree& tree)
    : CStackImplementor(nullptr), m_Tree(tree), m_DTD(new CClientDeploymentDTDImplementor())
{
    m_DTDs.Add(m_DTD);
}

CClientDeploymentImplementor::~CClientDeploymentImplementor()
{
    m_Tags->DeleteAll();
    // Empties the list before the DTD is deleted, so the list keeps no pointer to a dead object.
    while (m_DTDs.GetCount() > 0)
        m_DTDs.RemoveAt(m_DTDs.GetCount() - 1);
    delete m_DTD;
}

DSRESULT CClientDeploymentImplementor::Open(int32_t tag)
{
    if (!m_Tree.Push(MakeClientDeploymentElement(tag)))
        return DSREPORT(kFile, __LINE__, CCDS_XML_BADFORMAT);
    return 0;
}

DSRESULT CClientDeploymentImplementor::StartElement(CDTDImplementor* dtd, int32_t tag, CAttributes* attributes)
{
    DSRESULT result = Open(tag);
    if (result != 0)
        return result;
    return CStackImplementor::StartElement(dtd, tag, attributes);
}

DSRESULT CClientDeploymentImplementor::EmptyElement(CDTDImplementor* dtd, int32_t tag, CAttributes* attributes)
{
    // The element must be on the stack before the tag completes, because Complete compares the tag
    // with the top element and refuses a mismatch.
    DSRESULT result = Open(tag);
    if (result != 0)
        return result;
    return CStackImplementor::EmptyElement(dtd, tag, attributes);
}

DSRESULT CClientDeploymentImplementor::Process(CStack<CTag*>&, CTag* tag, bool*)
{
    DSRESULT result = tag ? Complete(*tag) : DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    delete tag;
    return result;
}

DSRESULT CClientDeploymentImplementor::Complete(const CTag& tag)
{
    CClientDeploymentElement* element = nullptr;
    CStack<CClientDeploymentElement*>& open = m_Tree.Open();
    if (open.IsEmpty() || open.Top(element) != 0 || element->GetTag() != tag.GetTag())
        return DSREPORT(kFile, __LINE__, CCDS_XML_BADFORMAT);
    // The tag-stack handler makes no list tags; one here means a handler
    // that does, whose children this reader would drop.
    if (tag.IsList())
        return DSREPORT(kFile, __LINE__, CCDS_XML_BADFORMAT);
    element->SetAttributes(tag.GetAttributes());
    if (!tag.IsEmpty()) {
        CMGString<char>* value = tag.GetString();
        if (value)
            element->SetValue(*value);
        delete value;
    }
    // With a root and a provider open, closing the provider pops it and adds it to the root.
    // Closing the root finds the stack empty and adds it nowhere, as the tree already holds it.
    open.Pop();
    CClientDeploymentElement* parent = nullptr;
    if (!open.IsEmpty() && open.Top(parent) == 0)
        parent->AddChild(element);
    return 0;
}

DSRESULT ReadClientDeploymentReply(CInputStream* in, CClientDeploymentTree& tree)
{
    if (in == nullptr)
        return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    CClientDeploymentImplementor handler(tree);
    CBoundedInputStream bounded(in, kMaxOnlineServicesReply);
    CBufferedInputStream buffered(2048, &bounded);
    CMarkedInputStream marked(&buffered);
    DSRESULT result = CXMLParser(&marked, &handler).ParseAll();
    // Checked before the parse result, so an oversized reply gives STREAM_ERROR whatever the
    // parser made of the cut text. After an error the tree may hold part of a reply.
    if (bounded.Overflowed())
        return STREAM_ERROR;
    // A reply without any element answers nothing.
    if (result == 0 && tree.GetRoot() == nullptr)
        return DSREPORT(kFile, __LINE__, CCDS_XML_BADFORMAT);
    return result;
}
