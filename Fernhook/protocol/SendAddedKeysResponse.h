#ifndef CORVANE_FERNHOOK_SENDADDEDKEYSRESPONSE_H
#define CORVANE_FERNHOOK_SENDADDEDKEYSRESPONSE_H

// The server closes a folder's round: its new anchor for the folder, and
// whether another round on the same folder is wanted. The folder and session
// ids are not in its body.
#include <string>

#include "FHCommand.h"
#include "LiteArray.h"

class SendAddedKeysResponse : public FHBasicCommand {
public:
    static const Guid CLASS_ID;

    SendAddedKeysResponse();

    const LiteArray<CStringVariant>& getMessages() const { return m_messages; }
    // Messages always travel in form 2.
    void setMessages(const LiteArray<CStringVariant>& messages) { m_messages.assignElements(messages); }
    bool getSyncAgain() const { return m_syncAgain.getValue() != 0; }
    void setSyncAgain(int value) { m_syncAgain.setValue(static_cast<unsigned char>(value)); }
    const std::string& getNextSyncAnchor() const { return m_nextSyncAnchor.getString(); }
    void setNextSyncAnchor(const std::string& anchor) { m_nextSyncAnchor.setString(anchor); }
    int getReserved() const { return m_reserved.getValue(); }
    void setReserved(int reserved) { m_reserved.setValue(reserved); }

    void write(CMGOutputStream& out) const override;
    void read(CMGInputStream& in) override;
    const Guid& getClassID() const override { return CLASS_ID; }
    std::string toString() const override;

private:
    LiteArray<CStringVariant> m_messages;
    TVariant<unsigned char> m_syncAgain;
    CStringVariant m_nextSyncAnchor;
    TVariant<int> m_reserved;
};

#endif
