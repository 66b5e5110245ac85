/*
 * Holds one batch of a folder's changes on its way from server to client, as typed fields that the
 * accessors present as plain ints, bools and arrays. The class derives from FHCommand directly,
 * not from FHBasicCommand as ReceiveChangesRequest does, so the receiver has to know from the
 * exchange which folder a batch belongs to. checkWritable and write work together: the first sizes
 * the arrays, the second calls it before sending anything.
 */
#ifndef CORVANE_FERNHOOK_RECEIVECHANGESRESPONSE_H
#define CORVANE_FERNHOOK_RECEIVECHANGESRESPONSE_H

// One batch of the server's changes to a folder, the last batch marked,
// with messages and what was inserted, updated and deleted on either side.
// It carries no session or folder id.
#include <string>

#include "Change.h"
#include "FHCommand.h"
#include "LiteArray.h"

class ReceiveChangesResponse : public FHCommand {
public:
    static const Guid CLASS_ID;

    ReceiveChangesResponse();

    bool getLastResponse() const { return m_lastResponse.getValue() != 0; }
    // Keeps the low eight bits, and a result other than 0 marks the last batch: 2 reads back as
    // true, 256 as false.
    void setLastResponse(int value) { m_lastResponse.setValue(static_cast<unsigned char>(value)); }
    const LiteArray<Change>& getChanges() const { return m_changes; }
    // The array is built with 2 in the constructor, and the elements are put in through
    // assignElements, not by assigning the whole array as PushServerChangesRequest does.
    void setChanges(const LiteArray<Change>& changes) { m_changes.assignElements(changes); }
    const LiteArray<CStringVariant>& getMessages() const { return m_messages; }
    void setMessages(const LiteArray<CStringVariant>& messages) { m_messages.assignElements(messages); }

    int getClientInserts() const { return m_clientInserts.getValue(); }
    void setClientInserts(int value) { m_clientInserts.setValue(value); }
    int getClientUpdates() const { return m_clientUpdates.getValue(); }
    void setClientUpdates(int value) { m_clientUpdates.setValue(value); }
    int getClientDeletes() const { return m_clientDeletes.getValue(); }
    void setClientDeletes(int value) { m_clientDeletes.setValue(value); }
    int getServerInserts() const { return m_serverInserts.getValue(); }
    void setServerInserts(int value) { m_serverInserts.setValue(value); }
    int getServerUpdates() const { return m_serverUpdates.getValue(); }
    void setServerUpdates(int value) { m_serverUpdates.setValue(value); }
    int getServerDeletes() const { return m_serverDeletes.getValue(); }
    void setServerDeletes(int value) { m_serverDeletes.setValue(value); }
    int getTotalServerInserts() const { return m_totalServerInserts.getValue(); }
    void setTotalServerInserts(int value) { m_totalServerInserts.setValue(value); }
    int getTotalServerUpdates() const { return m_totalServerUpdates.getValue(); }
    void setTotalServerUpdates(int value) { m_totalServerUpdates.setValue(value); }
    int getTotalServerDeletes() const { return m_totalServerDeletes.getValue(); }
    void setTotalServerDeletes(int value) { m_totalServerDeletes.setValue(value); }
    int getReserved() const { return m_reserved.getValue(); }
    void setReserved(int value) { m_reserved.setValue(value); }

    // Refused before its first byte when a change or message cannot be
    // written.
    void checkWritable() const override;
    // Calls checkWritable itself, so a caller need not do so first.
    void write(CMGOutputStream& out) const override;
    // A change of an unknown kind raises the plugin's exception.
    void read(CMGInputStream& in) override;
    const Guid& getClassID() const override { return CLASS_ID; }
    std::string toString() const override;

private:
    TVariant<unsigned char> m_lastResponse;
    LiteArray<Change> m_changes;
    LiteArray<CStringVariant> m_messages;
    // Nine counters, in the order they travel: client, server, then server totals, each as
    // inserts, updates, deletes.
    TVariant<int> m_clientInserts;
    TVariant<int> m_clientUpdates;
    TVariant<int> m_clientDeletes;
    TVariant<int> m_serverInserts;
    TVariant<int> m_serverUpdates;
    TVariant<int> m_serverDeletes;
    TVariant<int> m_totalServerInserts;
    TVariant<int> m_totalServerUpdates;
    TVariant<int> m_totalServerDeletes;
    TVariant<int> m_reserved;
};

#endif
