#ifndef CORVANE_FERNHOOK_PUSHSERVERCHANGESRESPONSE_H
#define CORVANE_FERNHOOK_PUSHSERVERCHANGESRESPONSE_H

// The client's answer to pushed changes: the folder by the same number in
// decimal text and the keys collected while applying them. Of the inherited
// ids only the session id travels.
#include <memory>
#include <string>
#include <vector>

#include "Change.h"
#include "FHCommand.h"
#include "KeyList.h"
#include "LiteMap.h"

class PushServerChangesResponse : public FHBasicCommand {
public:
    static const Guid CLASS_ID;

    PushServerChangesResponse();

    const std::string& getFolderId() const { return m_folderIdText.getString(); }
    void setFolderId(const std::string& id) { m_folderIdText.setString(id); }
    // The number as decimal text.
    void setFolderId(int id) { m_folderIdText.setString(std::to_string(id)); }
    const LiteArray<Change>& getChanges() const { return m_changes; }
    void setChanges(const LiteArray<Change>& changes) { m_changes = changes; }
    const CKeyList& getAddedKeys() const { return m_addedKeys.keys(); }
    // Keys always travel in form 1.
    void setAddedKeys(const std::vector<std::string>& keys) { m_addedKeys.assign(keys); }
    // Takes the keys, leaving the given list empty.
    void takeAddedKeys(CKeyList& keys) { m_addedKeys.take(keys); }
    const LiteMap<std::string>& getUpdatedKeys() const { return m_updatedKeys; }
    // Takes the value; one stored under the key before is deleted.
    void setUpdatedKey(const std::string& key, std::unique_ptr<CVariant> value)
    {
        m_updatedKeys.set(key, std::move(value));
    }

    void write(CMGOutputStream& out) const override;
    void read(CMGInputStream& in) override;
    const Guid& getClassID() const override { return CLASS_ID; }
    std::string toString() const override;

private:
    CStringVariant m_folderIdText;
    LiteArray<Change> m_changes;
    KeyArray m_addedKeys;
    LiteMap<std::string> m_updatedKeys;
};

#endif
