/*
 * Builds a folder record, takes over its settings and filters, and carries it to and from the
 * stream. write and read visit the twelve members in the same order and getSize adds up the same
 * twelve, so a change to the layout has to be made in all three. The members travel without tags,
 * so one out of place shifts the meaning of everything after it.
 */
#include "FolderInfo.h"

#include <glib.h>

#include "StringUtils.h"

FolderInfo::FolderInfo()
    : m_clientFolderId("", 1),
      m_description("", 1),
      m_folderType(255),
      m_lastSyncAnchor("", 1),
      m_nextSyncAnchor("", 1),
      m_needsConfiguration(1),
      m_config(4, 1, 0)
{
}

// Delegates first, so the string forms and defaults are in place before the setters run; the dirty
// flag, lock, anchors, settings and filters keep those defaults. The setters keep the low byte of
// an int: a folderType of -1 is stored as 255.
FolderInfo::FolderInfo(const std::string& clientFolderId, const std::string& description,
                       int folderType, int pendingChanges, int needsConfiguration)
    : FolderInfo()
{
    setClientFolderId(clientFolderId);
    setDescription(description);
    setFolderType(folderType);
    setPendingChanges(pendingChanges);
    setNeedsConfiguration(needsConfiguration);
}

int FolderInfo::getClientFolderIdAsInt() const
{
    return ParseDecimalInt(m_clientFolderId.getString());
}

void FolderInfo::addConfig(const std::string& key, std::unique_ptr<CVariant> value)
{
    if (!value) {
        g_warning("addConfig: no config to add");
        return;
    }
    m_config.set(key, std::move(value));
}

void FolderInfo::setFilters(std::vector<std::unique_ptr<Filter>> filters)
{
    m_filters.clear();
    for (std::unique_ptr<Filter>& filter : filters) {
        // An empty pointer would be dereferenced as soon as the record is copied, sized or
        // written.
        if (filter)
            m_filters.add(std::move(filter));
    }
}

int FolderInfo::getSize() const
{
    size_t size = static_cast<size_t>(m_folderId.getSize());
    for (const CStringVariant* text : {&m_clientFolderId, &m_description, &m_lastSyncAnchor, &m_nextSyncAnchor})
        size += static_cast<size_t>(text->getSize());
    // The 5 stands for the one-byte members: folder type, dirty flag, pending changes, lock and
    // needsConfiguration. An empty filter list still adds 4 bytes for its count.
    size += 5 + static_cast<size_t>(m_config.getSize()) + static_cast<size_t>(m_filters.getSize());
    return CheckedSize(size);
}

void FolderInfo::write(CMGOutputStream& out) const
{
    m_folderId.write(out);
    m_clientFolderId.write(out);
    m_description.write(out);
    m_folderType.write(out);
    m_dirtyFlag.write(out);
    m_pendingChanges.write(out);
    m_folderLocked.write(out);
    m_lastSyncAnchor.write(out);
    m_nextSyncAnchor.write(out);
    m_needsConfiguration.write(out);
    m_config.write(out);
    m_filters.write(out);
}

// Members are replaced in place, so an exception midway leaves the earlier ones new and the later
// ones as they were.
void FolderInfo::read(CMGInputStream& in)
{
    m_folderId.read(in);
    m_clientFolderId.read(in);
    m_description.read(in);
    m_folderType.read(in);
    m_dirtyFlag.read(in);
    m_pendingChanges.read(in);
    m_folderLocked.read(in);
    m_lastSyncAnchor.read(in);
    m_nextSyncAnchor.read(in);
    m_needsConfiguration.read(in);
    m_config.read(in);
    m_filters.read(in);
}

std::string FolderInfo::toString() const
{
    return "[ FolderInfo: folderType = " + m_folderType.toString() + "," +
           "\nfolderId = " + m_folderId.toString() + "," +
           "\nclientFolderId = " + m_clientFolderId.getString() + "," +
           "\ndescription = " + m_description.getString() + "," +
           "\ndirtyFlag = " + m_dirtyFlag.toString() + "," +
           "\npendingChanges = " + m_pendingChanges.toString() + "," +
           "\nfolderLocked = " + m_folderLocked.toString() + "," +
           "\nlastSyncAnchor = " + m_lastSyncAnchor.getString() + "," +
           "\nnextSyncAnchor = " + m_nextSyncAnchor.getString() + "," +
           "\nneedsConfiguration = " + m_needsConfiguration.toString() + "," +
           "\nconfig = " + m_config.toString() + "," +
           "\nfilters = " + m_filters.toString() +
           "\n/ FolderInfo ]";
}
