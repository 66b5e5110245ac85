#ifndef CORVANE_MOBILEGATEWAY_MESSAGES_MESSAGEBLOCKDTDIMPLEMENTOR_H
#define CORVANE_MOBILEGATEWAY_MESSAGES_MESSAGEBLOCKDTDIMPLEMENTOR_H

#include "DTDImplementor.h"

// The document type of message blocks. Its elements are known by number
// only, so it has no tag names.
class CMessageBlockDTDImplementor : public CDTDImplementor {
public:
    // Element numbers of the block.
    enum Element {
        COMPRESSION = 7,
        IGNORED_INT_8 = 8,
        SERVICE_HIGH = 10,
        SERVICE_LOW = 11,
        SESSION_ID = 12,
        SEQUENCE = 13,
        IGNORED_INT_14 = 14,
        SEQUENCE_FLAGS = 15,
        BLOCK = 16,
        TYPE = 20,
        STATUS = 21,
        SECOND_ID_HIGH = 24,
        SECOND_ID_LOW = 25,
        SECURITY_SEQUENCE = 32,
        FORM = 33,
        SERVER_STATUS = 37,
        SERVER_STATUS_STRING = 38,
        STATUS_TYPE = 50,
        GLOBALSESSION_ID = 51,
        ENCRYPTION = 52,
        CARGO_OFFSET = 53,
        COMPACT_HEADER = 54,
        REASON = 56
    };
    static const int32_t kDTDId = 65;

    // Made on first use and kept until Release.
    static CMessageBlockDTDImplementor* GetInstance();
    static void Release();

    static CMessageBlockDTDImplementor* m_DTD;

private:
    CMessageBlockDTDImplementor();
};

#endif
