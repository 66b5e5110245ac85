#ifndef CORVANE_FERNHOOK_PUSHSERVERCHANGESREQUEST_H
#define CORVANE_FERNHOOK_PUSHSERVERCHANGESREQUEST_H

// The server pushes one folder's changes while a sync starts: the folder as
// the client's folder number in decimal text, the anchor the changes start
// from and the one they lead to. Of the inherited ids only the session id
// travels; reserved is held and printed but never on the wire.
#include <stdint.h>

#include <string>

#include "Change.h"
#include "DateVariant.h"
#include "FHCommand.h"

class PushServerChangesRequest : public FHBasicCommand {
public:
    static const Guid CLASS_ID;

    PushServerChangesRequest();

    const LiteArray<Change>& getChanges() const { return m_changes; }
    void setChanges(const LiteArray<Change>& changes) { m_changes = changes; }
    const std::string& getFolderId() const { return m_folderIdText.getString(); }
    void setFolderId(const std::string& id) { m_folderIdText.setString(id); }
    const std::string& getLastSyncAnchor() const { return m_lastSyncAnchor.getString(); }
    void setLastSyncAnchor(const std::string& anchor) { m_lastSyncAnchor.setString(anchor); }
    const std::string& getNextSyncAnchor() const { return m_nextSyncAnchor.getString(); }
    void setNextSyncAnchor(const std::string& anchor) { m_nextSyncAnchor.setString(anchor); }
    int64_t getCurrentTime() const { return m_currentTime.getTime(); }
    void setCurrentTime(int64_t ms) { m_currentTime.setTime(ms); }
    int getReserved() const { return m_reserved.getValue(); }
    void setReserved(int reserved) { m_reserved.setValue(reserved); }
    bool getFlagA() const { return m_flagA.getValue() != 0; }
    void setFlagA(int value) { m_flagA.setValue(static_cast<unsigned char>(value)); }
    bool getFlagB() const { return m_flagB.getValue() != 0; }
    void setFlagB(int value) { m_flagB.setValue(static_cast<unsigned char>(value)); }

    void write(CMGOutputStream& out) const override;
    void read(CMGInputStream& in) override;
    const Guid& getClassID() const override { return CLASS_ID; }
    // Neither flag is printed.
    std::string toString() const override;

private:
    CDateVariant m_currentTime;
    CStringVariant m_folderIdText;
    TVariant<int> m_reserved;
    CStringVariant m_nextSyncAnchor;
    CStringVariant m_lastSyncAnchor;
    LiteArray<Change> m_changes;
    TVariant<unsigned char> m_flagA;
    TVariant<unsigned char> m_flagB;
};

#endif
