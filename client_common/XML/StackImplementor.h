#ifndef CORVANE_XML_STACKIMPLEMENTOR_H
#define CORVANE_XML_STACKIMPLEMENTOR_H

#include "DTDImplementor.h"
#include "Stack.h"
#include "Tag.h"
#include "TagBlockImplementor.h"
#include "Vector.h"

// The handler most document readers derive from. Open elements wait on a
// stack of tags; content replaces the open element's tag by one that holds
// the value; each completed element goes to Process, which the reader
// supplies.
//
// An element whose name its DTD lacks is refused, so a reader never meets a
// tag number that stands for nothing.
class CStackImplementor : public CTagBlockImplementor {
public:
    // The DTD (not owned) becomes the only one the handler knows.
    explicit CStackImplementor(CDTDImplementor* dtd);
    ~CStackImplementor() override;

    DSRESULT EmptyElementByName(CDTDImplementor* dtd, const CMGString<char>& name, CAttributes* attributes) override;
    DSRESULT EmptyElement(CDTDImplementor* dtd, int32_t tag, CAttributes* attributes) override;
    DSRESULT StartElementByName(CDTDImplementor* dtd, const CMGString<char>& name, CAttributes* attributes) override;
    DSRESULT StartElement(CDTDImplementor* dtd, int32_t tag, CAttributes* attributes) override;
    DSRESULT EndElementByName(CDTDImplementor* dtd, const CMGString<char>& name, bool* done) override;
    DSRESULT EndElement(bool* done) override;
    DSRESULT ByteValue(CByteArray* bytes) override;
    DSRESULT Value(CXMLValue* value) override;
    CDTDImplementor* SelectDTD(int32_t codePage, const char* publicId) override;
    CDTDImplementor* SelectDTDByNamespace(const CMGString<char>& nameSpace) override;
    CDTDImplementor* FindDTD(const char* publicId) override;
    CDTDImplementor* CurrentDTD() override;
    bool WantsOpaqueStream() override { return false; }
    DSRESULT ReadOpaque(CInputStream* in, long length) override;

    // Takes the completed tag over whatever it answers; setting *done ends
    // the parse after the current token.
    virtual DSRESULT Process(CStack<CTag*>& stack, CTag* tag, bool* done) = 0;

protected:
    CStack<CTag*>& GetTagStack() { return *m_Tags; }

    CVector<CDTDImplementor*> m_DTDs;
    CStack<CTag*>* m_Tags;
};

#endif
