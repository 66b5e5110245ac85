#ifndef CORVANE_FERNHOOK_LOCATIONINFO_H
#define CORVANE_FERNHOOK_LOCATIONINFO_H

// The device as the session start describes it: locations, each with its
// applications, each with its folders. Texts always travel in form 1.
#include <string>

#include "FolderInfo.h"
#include "LiteArray.h"

class ApplicationInfo {
public:
    ApplicationInfo();
    ApplicationInfo(const std::string& clientApplicationId, const std::string& description,
                    int needsConfiguration);

    const std::string& getClientApplicationId() const { return m_clientApplicationId.getString(); }
    void setClientApplicationId(const std::string& id) { m_clientApplicationId.setString(id); }
    const std::string& getDescription() const { return m_description.getString(); }
    void setDescription(const std::string& text) { m_description.setString(text); }
    bool getNeedsConfiguration() const { return m_needsConfiguration.getValue() != 0; }
    void setNeedsConfiguration(int value) { m_needsConfiguration.setValue(static_cast<unsigned char>(value)); }
    const LiteArray<FolderInfo>& getFolderInfos() const { return m_folderInfos; }
    void setFolderInfos(const LiteArray<FolderInfo>& folders) { m_folderInfos = folders; }

    // Bytes that write produces; raises the exception write would (a text
    // too long for its form), without writing anything.
    int getSize() const;
    void write(CMGOutputStream& out) const;
    void read(CMGInputStream& in);
    std::string toString() const;

private:
    CStringVariant m_clientApplicationId;
    CStringVariant m_description;
    TVariant<unsigned char> m_needsConfiguration;
    LiteArray<FolderInfo> m_folderInfos;
};

class LocationInfo {
public:
    LocationInfo();
    LocationInfo(int locationType, const std::string& clientLocationId,
                 const std::string& clientDescription, int needsConfiguration);

    int getLocationType() const { return m_locationType.getValue(); }
    void setLocationType(int type) { m_locationType.setValue(static_cast<unsigned char>(type)); }
    const std::string& getClientLocationId() const { return m_clientLocationId.getString(); }
    void setClientLocationId(const std::string& id) { m_clientLocationId.setString(id); }
    const std::string& getClientDescription() const { return m_clientDescription.getString(); }
    void setClientDescription(const std::string& text) { m_clientDescription.setString(text); }
    bool getNeedsConfiguration() const { return m_needsConfiguration.getValue() != 0; }
    void setNeedsConfiguration(int value) { m_needsConfiguration.setValue(static_cast<unsigned char>(value)); }
    const LiteArray<ApplicationInfo>& getApplicationInfos() const { return m_applicationInfos; }
    void setApplicationInfos(const LiteArray<ApplicationInfo>& applications) { m_applicationInfos = applications; }

    // Bytes that write produces; raises the exception write would (a text
    // too long for its form), without writing anything.
    int getSize() const;
    void write(CMGOutputStream& out) const;
    void read(CMGInputStream& in);
    std::string toString() const;

private:
    TVariant<unsigned char> m_locationType;
    CStringVariant m_clientLocationId;
    CStringVariant m_clientDescription;
    TVariant<unsigned char> m_needsConfiguration;
    LiteArray<ApplicationInfo> m_applicationInfos;
};

#endif
