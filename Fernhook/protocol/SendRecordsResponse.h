#ifndef CORVANE_FERNHOOK_SENDRECORDSRESPONSE_H
#define CORVANE_FERNHOOK_SENDRECORDSRESPONSE_H

// The server's acknowledgement of one batch of records, with its messages.
// The session and folder ids are not carried.
#include <string>

#include "FHCommand.h"
#include "LiteArray.h"

class SendRecordsResponse : public FHBasicCommand {
public:
    static const Guid CLASS_ID;

    SendRecordsResponse();

    const LiteArray<CStringVariant>& getMessages() const { return m_messages; }
    void setMessages(const LiteArray<CStringVariant>& messages) { m_messages.assignElements(messages); }
    int getReserved() const { return m_reserved.getValue(); }
    void setReserved(int value) { m_reserved.setValue(value); }

    // Refused before its first byte when a message cannot be written.
    void checkWritable() const override;
    void write(CMGOutputStream& out) const override;
    void read(CMGInputStream& in) override;
    const Guid& getClassID() const override { return CLASS_ID; }
    std::string toString() const override;

private:
    LiteArray<CStringVariant> m_messages;
    TVariant<int> m_reserved;
};

#endif
