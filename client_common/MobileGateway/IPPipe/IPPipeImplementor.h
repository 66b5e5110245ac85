#ifndef CORVANE_IPPIPE_IPPIPEIMPLEMENTOR_H
#define CORVANE_IPPIPE_IPPIPEIMPLEMENTOR_H

#include "ByteArray.h"
#include "Results.h"
#include "StringBuffer.h"

class CIPPipeParser;

// Takes the items of a received frame, in the order of arrival. The frame
// reader resets it before each frame; an implementor that finds a container
// value reads it again with CIPPipeParser::ReadTags.
class CIPPipeImplementor {
public:
    CIPPipeImplementor() : m_NestingDepth(0) {}
    CIPPipeImplementor(const CIPPipeImplementor&) = delete;
    CIPPipeImplementor& operator=(const CIPPipeImplementor&) = delete;
    virtual ~CIPPipeImplementor() {}

    virtual void Reset() = 0;
    // The value holds readLength bytes of the valueLength declared.
    virtual DSRESULT HandleTag(const char* name, CByteArray* value, long valueLength, long readLength,
                               CStringBuffer<char>* log) = 0;

private:
    friend class CIPPipeParser;

    // Item sequences being read, outermost included.
    int m_NestingDepth;
};

#endif
