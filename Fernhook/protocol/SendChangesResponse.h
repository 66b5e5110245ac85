#ifndef CORVANE_FERNHOOK_SENDCHANGESRESPONSE_H
#define CORVANE_FERNHOOK_SENDCHANGESRESPONSE_H

// The server's acknowledgement of one batch of changes, with optional
// messages. The folder and session ids are not in its body.
#include <string>

#include "FHCommand.h"
#include "LiteArray.h"

class SendChangesResponse : public FHBasicCommand {
public:
    static const Guid CLASS_ID;

    SendChangesResponse();

    const LiteArray<CStringVariant>& getMessages() const { return m_messages; }
    // Messages always travel in form 2.
    void setMessages(const LiteArray<CStringVariant>& messages) { m_messages.assignElements(messages); }
    int getReserved() const { return m_reserved.getValue(); }
    void setReserved(int reserved) { m_reserved.setValue(reserved); }

    void write(CMGOutputStream& out) const override;
    void read(CMGInputStream& in) override;
    const Guid& getClassID() const override { return CLASS_ID; }
    std::string toString() const override;

private:
    LiteArray<CStringVariant> m_messages;
    TVariant<int> m_reserved;
};

#endif
