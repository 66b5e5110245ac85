#ifndef CORVANE_MOBILEGATEWAY_MESSAGES_MESSAGEBLOCKIMPLEMENTOR_H
#define CORVANE_MOBILEGATEWAY_MESSAGES_MESSAGEBLOCKIMPLEMENTOR_H

#include <memory>

#include "MessageHeader.h"
#include "TagBlockImplementor.h"

// Builds a header from a message block as the binary parser reads it. A
// status takes the service, session and GID that the header had when the
// status began, for the fields it leaves out.
//
// Blocks come from the gateway: every element's content is bounded before
// it is read. Integers are optional '-' and decimal digits (up to a NUL)
// within 32 bits, signed, or unsigned for the unsigned fields; GIDs are at
// most kMaxGIDLength bytes without NUL, the server status string at most
// kMaxServerStatusLength bytes. Anything else fails the block with
// MESSAGE_PARSEFAILED. The compact header element is skipped.
class CMessageBlockImplementor : public CTagBlockImplementor {
public:
    static const long kMaxIntegerLength = 32;
    static const long kMaxGIDLength = 64;
    static const long kMaxServerStatusLength = 1024;

    explicit CMessageBlockImplementor(CDTDImplementor* dtd);
    ~CMessageBlockImplementor() override;

    // The header read, handed to the caller; null when no block began.
    CMessageHeader* TakeHeader() { return m_Header.release(); }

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
    bool WantsOpaqueStream() override { return true; }
    DSRESULT ReadOpaque(CInputStream* in, long length) override;

    // The integer text rule above, for a value within [minimum, maximum].
    static DSRESULT ParseInteger(const unsigned char* text, long length, int64_t minimum, int64_t maximum,
                                 int64_t* value);

private:
    static const int32_t kNoElement = 255;

    DSRESULT HeaderContent(CInputStream* in, long length);
    DSRESULT StatusContent(CInputStream* in, long length);

    CDTDImplementor* m_DTD;
    bool m_InBlock = false;
    bool m_InStatus = false;
    long m_Depth = 0;
    long m_StatusDepth = 0;
    int32_t m_Element = kNoElement;
    std::unique_ptr<CMessageHeader> m_Header;
    std::unique_ptr<CMessageStatus> m_Status;
};

#endif
