#ifndef CORVANE_FERNHOOK_FOLDERINFO_H
#define CORVANE_FERNHOOK_FOLDERINFO_H

// One mail folder as the client and the sync server describe it to each
// other: the server's opaque id, the client's id, name and type, state
// flags, the anchors, named settings and filters. Members travel bare, in
// declaration order; only the settings' values carry type codes.
#include <memory>
#include <string>
#include <vector>

#include "ByteArrayVariant.h"
#include "Filter.h"
#include "LiteArray.h"
#include "LiteMap.h"

class FolderInfo {
public:
    FolderInfo();
    FolderInfo(const std::string& clientFolderId, const std::string& description, int folderType,
               int pendingChanges, int needsConfiguration);
    FolderInfo(const FolderInfo&) = default;
    FolderInfo& operator=(const FolderInfo&) = default;

    const CByteArrayVariant& getFolderId() const { return m_folderId; }
    void setFolderId(const CByteArrayVariant& folderId) { m_folderId = folderId; }
    const std::string& getClientFolderId() const { return m_clientFolderId.getString(); }
    void setClientFolderId(const std::string& id) { m_clientFolderId.setString(id); }
    void setClientFolderId(int id) { m_clientFolderId.setString(std::to_string(id)); }
    int getClientFolderIdAsInt() const;
    const std::string& getDescription() const { return m_description.getString(); }
    void setDescription(const std::string& text) { m_description.setString(text); }
    int getFolderType() const { return m_folderType.getValue(); }
    // The low 8 bits.
    void setFolderType(int type) { m_folderType.setValue(static_cast<unsigned char>(type)); }
    bool getDirtyFlag() const { return m_dirtyFlag.getValue() != 0; }
    void setDirtyFlag(int value) { m_dirtyFlag.setValue(static_cast<unsigned char>(value)); }
    bool getPendingChanges() const { return m_pendingChanges.getValue() != 0; }
    void setPendingChanges(int value) { m_pendingChanges.setValue(static_cast<unsigned char>(value)); }
    bool getFolderLocked() const { return m_folderLocked.getValue() != 0; }
    void setFolderLocked(int value) { m_folderLocked.setValue(static_cast<unsigned char>(value)); }
    const std::string& getLastSyncAnchor() const { return m_lastSyncAnchor.getString(); }
    void setLastSyncAnchor(const std::string& anchor) { m_lastSyncAnchor.setString(anchor); }
    const std::string& getNextSyncAnchor() const { return m_nextSyncAnchor.getString(); }
    void setNextSyncAnchor(const std::string& anchor) { m_nextSyncAnchor.setString(anchor); }
    bool getNeedsConfiguration() const { return m_needsConfiguration.getValue() != 0; }
    void setNeedsConfiguration(int value) { m_needsConfiguration.setValue(static_cast<unsigned char>(value)); }

    const LiteMap<std::string>& getConfig() const { return m_config; }
    // The value stored under the key, or none.
    CVariant* getConfig(const std::string& key) const { return m_config.get(key); }
    // Takes the value; one stored under the key before is deleted. Without a
    // value the map stays as it was and a warning is logged.
    void addConfig(const std::string& key, std::unique_ptr<CVariant> value);

    const LiteArray<std::unique_ptr<Filter>>& getFilters() const { return m_filters; }
    // Exactly these filters, which the record takes over; empty ones are
    // skipped.
    void setFilters(std::vector<std::unique_ptr<Filter>> filters);

    // Bytes that write produces; raises the exception write would (a text
    // too long for its form), without writing anything.
    int getSize() const;
    void write(CMGOutputStream& out) const;
    void read(CMGInputStream& in);
    std::string toString() const;

private:
    CByteArrayVariant m_folderId;
    CStringVariant m_clientFolderId;
    CStringVariant m_description;
    TVariant<unsigned char> m_folderType;
    TVariant<unsigned char> m_dirtyFlag;
    TVariant<unsigned char> m_pendingChanges;
    TVariant<unsigned char> m_folderLocked;
    CStringVariant m_lastSyncAnchor;
    CStringVariant m_nextSyncAnchor;
    TVariant<unsigned char> m_needsConfiguration;
    LiteMap<std::string> m_config;
    LiteArray<std::unique_ptr<Filter>> m_filters;
};

#endif
